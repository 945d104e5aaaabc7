#pragma once

#include "core/MemoryStream.h"
#include "dsp/processors/BaseAudioProcessor.h"
#include "processor_ui/effects/EffectProcessors.h"
#include "processors/ProcessorCatalogue.h"
#include "processors/ProcessorSettingsManager.h"
#include "processors/ProcessorUI.h"
#include "tests/processors/PresetTestSupport.h"
#include "tests/support/SignalTestSupport.h"
#include "tests/support/gui/ChildLookup.h"
#include "tests/support/gui/GuiTestSupport.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

/** What the tests of every effect editor share: processors made by the catalogue's factory with the effect family
    registered, an event counter, the preset round trip and a worker thread that automates parameters or processes
    blocks while the editor is open. */
namespace kelm::test
{
/** The catalogue's factory with the effect family and the simple processors' editors registered, once per
    process. */
inline audio::ProcessorFactory& effectFactory()
{
    static std::once_flag registered;
    std::call_once(registered,
                   []
                   {
                       audio::addProcessorFamily("Effects", audio::registerEffectProcessors);
                       audio::registerEffectEditors();
                   });
    static juce::AudioPluginFormatManager formats;
    static juce::KnownPluginList known;
    return audio::makeProcessorFactory(formats, known);
}

/** Counts the processor's events, from any thread. */
class ProcessorEventCounter final : public audio::BaseAudioProcessor::Listener
{
public:
    explicit ProcessorEventCounter(audio::BaseAudioProcessor& watched) : processor(watched)
    {
        processor.addListener(this);
    }
    ~ProcessorEventCounter() override { processor.removeListener(this); }

    void parameterChanged(int, float, const void*) override { ++parameterChanges; }
    void stateLoaded() override { ++stateLoads; }

    std::atomic<int> parameterChanges{0};
    std::atomic<int> stateLoads{0};

private:
    audio::BaseAudioProcessor& processor;
};

/** The processor's saved state as bytes. */
inline std::vector<char> savedState(audio::BaseAudioProcessor& processor)
{
    auto stream = std::make_shared<files::MemoryStream>();
    EXPECT_TRUE(processor.saveState(stream));
    return stream->toVector();
}

/** A worker that runs job over and over (or count times) until stopped or destroyed. */
class ProcessorWorker
{
public:
    ProcessorWorker(std::function<void(int)> job, int count)
        : thread(
              [job, count]
              {
                  for (int i = 0; i < count; ++i)
                      job(i);
              })
    {
    }
    ~ProcessorWorker() { join(); }
    void join()
    {
        if (thread.joinable())
            thread.join();
    }

private:
    std::thread thread;
};

/** A device thread's stand-in: plays block after block (job(0), job(1), ...) with a device's pause between them
    until stopped or destroyed, and counts them, so that a test waits for it to reach a point (a close, a few
    blocks after it) instead of guessing how far it gets in a given time on a machine of unknown load. */
class BlockPlayer
{
public:
    explicit BlockPlayer(std::function<void(std::int64_t)> job,
                         std::chrono::microseconds pause = std::chrono::microseconds(11610))
        : thread(
              [this, job, pause]
              {
                  for (std::int64_t i = 0; !stopping; ++i)
                  {
                      job(i);
                      ++count;
                      std::this_thread::sleep_for(pause);
                  }
              })
    {
    }
    ~BlockPlayer() { stop(); }
    BlockPlayer(const BlockPlayer&) = delete;
    BlockPlayer& operator=(const BlockPlayer&) = delete;

    std::int64_t played() const { return count.load(); }

    /** Runs the message loop until the player has played more blocks than when called; false when a minute
        passed first, far longer than a few blocks take on a loaded machine. */
    bool pumpUntilPlayed(std::int64_t more)
    {
        const std::int64_t target = played() + more;
        return pumpMessagesUntil([&] { return played() >= target; }, 60000);
    }

    void stop()
    {
        stopping = true;
        if (thread.joinable())
            thread.join();
    }

private:
    std::atomic<bool> stopping{false};
    std::atomic<std::int64_t> count{0};
    std::thread thread;
};

/** Sets the processor's formats (two channels at sampleRate) here, then runs count blocks of 512 frames of a
    1 kHz sine through it on a worker, as the audio thread would while the editor is open. Every output sample
    must be finite; join (or destroy) the worker before looking. */
inline std::unique_ptr<ProcessorWorker> processBlocks(audio::BaseAudioProcessor& processor, double sampleRate,
                                                      int count, std::atomic<bool>& allFinite)
{
    const auto format = audio::makeChannelLayout(2, sampleRate);
    EXPECT_TRUE(processor.setFormats(format, format));
    processor.setIntSetting(512);
    allFinite = true;
    return std::make_unique<ProcessorWorker>(
        [&processor, &allFinite, block = makeSine(2, 512, 1000.0, sampleRate)](int)
        {
            const auto output = processor.process(block, false);
            for (int c = 0; c < output.getNumChannels(); ++c)
                for (int i = 0; i < output.getNumFrames(); ++i)
                    if (!std::isfinite(output.getReadPointer(c)[i]))
                        allFinite = false;
        },
        count);
}

/** Fixture of the effect editor tests: private preset folders and the factory. */
class EffectEditorTest : public PresetFolderTest
{
protected:
    std::shared_ptr<audio::BaseAudioProcessor> makeProcessor(const char* guid)
    {
        auto made = effectFactory().createProcessor(Guid::fromString(guid));
        EXPECT_NE(made, nullptr) << guid;
        return made;
    }

    static ProcessorSettingsManager& settings(audio::BaseAudioProcessor& processor)
    {
        auto* manager = dynamic_cast<ProcessorSettingsManager*>(&processor);
        EXPECT_NE(manager, nullptr);
        return *manager;
    }

    static std::unique_ptr<audio::ProcessorUI> openEditor(audio::BaseAudioProcessor& processor)
    {
        return std::unique_ptr<audio::ProcessorUI>(processor.createEditor());
    }

    /** Posted refreshes run. */
    static void settle() { pumpMessages(30); }

    /** 1,000 notified writes of index from a worker, alternating between two values and ending on last; the editor
        then refreshes once (counted by refreshes) with last. */
    static void automate(audio::BaseAudioProcessor& processor, int index, float other, float last)
    {
        ProcessorWorker worker(
            [&](int i) { processor.setParameterValue(index, i % 2 == 0 ? other : last, nullptr, true); }, 1000);
        worker.join();
    }

    /** Sets values through the editor (set), saves a preset, loads it into a new processor made by the factory and
        compares the saved states; check then sees the new processor's editor. */
    void presetRoundTrip(const char* guid, const std::function<void(audio::ProcessorUI&)>& set,
                         const std::function<void(audio::ProcessorUI&)>& check)
    {
        auto source = makeProcessor(guid);
        ASSERT_NE(source, nullptr);
        {
            auto editor = openEditor(*source);
            ASSERT_NE(editor, nullptr);
            set(*editor);
            settle();
        }
        const auto file = root.getChildFile("round-trip.preset");
        ASSERT_TRUE(settings(*source).savePresetFile(file));
        auto target = makeProcessor(guid);
        ASSERT_TRUE(settings(*target).loadPresetFile(file, {}));
        EXPECT_EQ(savedState(*source), savedState(*target));
        auto editor = openEditor(*target);
        settle();
        check(*editor);
    }
};

/** Fixture of the tests of one effect editor at a time: the processor, its editor (closed before the processor on
    tear-down) and lookups of the editor's children. */
class EffectEditorFixture : public EffectEditorTest
{
protected:
    void TearDown() override
    {
        editor.reset();
        processor.reset();
        EffectEditorTest::TearDown();
    }

    /** The editor's child of that name and kind; a failure when there is none. */
    template <typename T = juce::Component>
    T& child(const char* name)
    {
        auto* found = findChildByName<T>(*editor, name);
        EXPECT_NE(found, nullptr) << name;
        return *found;
    }

    ProcessorSettingsManager& manager() { return settings(*processor); }
    float value(int index) const { return processor->getParameterValue(index); }

    std::shared_ptr<audio::BaseAudioProcessor> processor;
    std::unique_ptr<audio::ProcessorUI> editor;
};

/** The fixture with the processor the factory makes for one id and its editor open from set-up on. */
class OpenEffectEditorTest : public EffectEditorFixture
{
protected:
    explicit OpenEffectEditorTest(const char* processorId) : editedProcessorId(processorId) {}

    void SetUp() override
    {
        EffectEditorFixture::SetUp();
        processor = makeProcessor(editedProcessorId);
        ASSERT_NE(processor, nullptr);
        editor = openEditor(*processor);
        ASSERT_NE(editor, nullptr);
        settle();
    }

private:
    const char* editedProcessorId;
};
} // namespace kelm::test
