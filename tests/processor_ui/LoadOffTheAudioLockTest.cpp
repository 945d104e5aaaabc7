#include "dsp/processors/LongWorkProbe.h"
#include "dsp/restoration/FilterFile.h"
#include "formats/AudioFileProperty.h"
#include "formats/WaveEncoder.h"
#include "processor_ui/effects/ConvolveProcessor.h"
#include "processor_ui/restoration/UnveilProcessor.h"
#include "tests/processor_ui/DeviceThreadWatch.h"
#include "tests/support/PrivateTestFolders.h"
#include "tests/support/SignalTestSupport.h"
#include "tests/support/gui/ButtonClicks.h"
#include "tests/support/gui/ChildLookup.h"
#include "tests/support/gui/GuiTestSupport.h"
#include "tests/support/gui/ScriptedModals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

namespace kelm::test::loadofftheaudiolocktest
{
namespace
{
constexpr double rate = 44100.0;
constexpr int block = 512;

/** A load in an editor that does long work (a design, an engine build) on the message thread: the processor, the
    button the user presses and the file picked in what it opens (written into the folder first). */
struct EditorLoadRow
{
    const char* name;
    std::function<std::shared_ptr<audio::BaseAudioProcessor>()> make;
    const char* button;
    std::function<void(ScriptedModals&, const std::filesystem::path& folder)> pickFile;
};

void PrintTo(const EditorLoadRow& row, std::ostream* out)
{
    *out << row.name;
}

/** The audio thread's blocks: it processes one whenever one more is granted than it has processed, and nothing
    else, so that it waits for a mutex only while the loading thread holds it. */
struct AudioBlocks
{
    std::atomic<std::int64_t> granted{0};
    std::atomic<std::int64_t> processed{0};
};

/** Keeps the loading thread at the start of each piece of its long work until the audio thread, granted two blocks
    there, has processed them, or waits for a mutex: the work then holds a lock the audio thread takes, since no other
    thread touches the processor. Neither outcome is decided by a clock. */
class HeldLongWork final : public audio::LongWorkObserver
{
public:
    HeldLongWork(AudioBlocks& audioBlocks, const DeviceThreadRecord& audioRecord)
        : blocks(audioBlocks), record(audioRecord)
    {
    }

    void longWorkStarts() override
    {
        const std::int64_t target = blocks.processed.load() + 2;
        blocks.granted = target;
        while (blocks.processed.load() < target && record.waitingOn.load() == nullptr)
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        if (blocks.processed.load() >= target)
            ++playedThrough;
        else
            ++waitedFor;
    }

    int playedThrough = 0;
    int waitedFor = 0;

private:
    AudioBlocks& blocks;
    const DeviceThreadRecord& record;
};

class LoadOffTheAudioLockTest : public testing::TestWithParam<EditorLoadRow>
{
protected:
    PrivateTestFolders folders;
    static inline DeviceThreadRecord record;
};

// Regression: a design of Unveil's loaded filter, or an engine build for Convolve's loaded response, moved under the
// lock the audio thread takes for every block keeps the audio thread waiting for all of it, and a check of the work
// done under that lock by CPU clocks cannot tell a 2 ms design from a copy on a loaded machine. The user loads the
// file through the editor while a thread processes blocks; each piece of long work the load starts is held until the
// audio thread has played two blocks through it.
TEST_P(LoadOffTheAudioLockTest, TheAudioThreadPlaysThroughTheLoadsLongWork)
{
    const EditorLoadRow& row = GetParam();
    const auto processor = row.make();
    const auto stereo = audio::makeChannelLayout(2, rate);
    ASSERT_TRUE(processor->setFormats(stereo, stereo));
    processor->setIntSetting(block);
    std::unique_ptr<audio::ProcessorUI> editor(processor->createEditor());
    ASSERT_NE(editor, nullptr);
    auto* button = findChildByName<juce::Button>(*editor, row.button);
    ASSERT_NE(button, nullptr) << row.button;

    record.clear();
    const LockHoldTiming timing;
    AudioBlocks blocks;
    std::atomic<bool> stop{false};
    std::thread audioThread(
        [&]
        {
            watchCurrentThread(&record);
            const audio::Signal32 input = makeSine(2, block, 440.0, rate);
            while (!stop)
            {
                if (blocks.processed.load() < blocks.granted.load())
                {
                    processor->process(input, false);
                    ++blocks.processed;
                }
                else
                    std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
            watchCurrentThread(nullptr);
        });
    const auto playedAll = [&] { return blocks.processed.load() == blocks.granted.load(); };
    // Playing before the load.
    blocks.granted = 8;
    EXPECT_TRUE(pumpMessagesUntil(playedAll, 60000));

    ScriptedModals modals;
    row.pickFile(modals, folders.path());
    HeldLongWork held(blocks, record);
    audio::observeLongWork(&held);
    const bool clicked = clickButton(*button, 60000);
    audio::observeLongWork(nullptr);
    EXPECT_TRUE(clicked);
    EXPECT_EQ(modals.pending(), 0u) << row.name << ": the editor asked for no file";
    EXPECT_TRUE(pumpMessagesUntil(playedAll, 60000));
    stop = true;
    audioThread.join();

    std::cout << "[ load ] " << row.name << ": " << held.playedThrough + held.waitedFor
              << " pieces of long work, the audio thread waited for " << held.waitedFor << std::endl;
    EXPECT_GT(held.playedThrough + held.waitedFor, 0) << row.name << ": the load started no long work";
    EXPECT_EQ(held.waitedFor, 0) << row.name << ": the audio thread waited for the loading thread's long work";
}

INSTANTIATE_TEST_SUITE_P(
    EditorLoads, LoadOffTheAudioLockTest,
    testing::Values(
        EditorLoadRow{"UnveilFilter", [] { return std::make_shared<audio::UnveilProcessor>(); }, "loadFilterButton",
                      [](ScriptedModals& modals, const std::filesystem::path& folder)
                      {
                          audio::Signal32 curve(1, 1024);
                          for (int k = 0; k < curve.getNumFrames(); ++k)
                              curve.getWritePointer(0)[k] = static_cast<float>(1.0 + 0.5 * std::sin(0.01 * k));
                          const auto path = folder / "correction.filter";
                          std::ofstream(path, std::ios::binary) << audio::encodeFilterFile(curve, rate);
                          modals.answerFileChooser(
                              [path](const ui::FileChooserRequest&, juce::Array<juce::File>& chosen)
                              {
                                  chosen.add(juce::File(path.string()));
                                  return true;
                              });
                      }},
        EditorLoadRow{"ConvolveResponse", [] { return std::make_shared<audio::ConvolveProcessor>(); }, "loadButton1",
                      [](ScriptedModals& modals, const std::filesystem::path& folder)
                      {
                          const auto path = (folder / "response.wav").string();
                          const audio::Signal32 response = makeGaussianNoise(2, 11025, 0.3, 5u);
                          files::WaveEncoder encoder;
                          files::setNumberFormat(encoder, audio::NumberFormat::float32, false);
                          ASSERT_TRUE(encoder.openFile(path, audio::makeChannelLayout(2, rate)));
                          ASSERT_EQ(encoder.write(response), response.getNumFrames());
                          ASSERT_TRUE(encoder.finish());
                          modals.answerFileDialog(
                              [path](ui::FileDialogOptions& options, ui::FileDialogMode)
                              {
                                  options.results.push_back(path);
                                  return true;
                              });
                      }}),
    [](const testing::TestParamInfo<EditorLoadRow>& row) { return std::string(row.param.name); });
} // namespace
} // namespace kelm::test::loadofftheaudiolocktest
