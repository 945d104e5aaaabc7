#include "audio_io/AudioIO.h"
#include "core/Range.h"
#include "dsp/processors/CompositeAudioProcessor.h"
#include "dsp/restoration/FilterFile.h"
#include "dsp/restoration/NoiseProfileFile.h"
#include "editing/AudioProcessingReader.h"
#include "formats/AudioFileProperty.h"
#include "formats/WaveEncoder.h"
#include "processor_ui/effects/EffectProcessors.h"
#include "processors/ProcessorUI.h"
#include "processors/VolumeProcessor.h"
#include "tests/audio_io/AudioIOTestSupport.h"
#include "tests/editing/TimelineReadersTestSupport.h"
#include "tests/processor_ui/DeviceCallbackBracket.h"
#include "tests/processor_ui/DeviceThreadWatch.h"
#include "tests/processor_ui/restoration/RestorationTestSupport.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/ProcessorCatalogueTable.h"
#include "tests/support/SignalTestSupport.h"
#include "tests/support/gui/ButtonClicks.h"
#include "tests/support/gui/ChildLookup.h"
#include "tests/support/gui/GuiTestSupport.h"
#include "tests/support/gui/ScriptedModals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kelm::test::cataloguedevicethreadtest
{
namespace
{
constexpr double rate = 44100.0;
constexpr int deviceBlock = 256;
constexpr int preparedBlock = audio::AudioProcessingReader::defaultBlockSize;
/** Longer than the 4,096 frames the effects hold before a block size is announced, so that the first long block
    already goes beyond every processor's buffers, as every later one does. */
constexpr int longBlock = 5 * preparedBlock;

/** One device block: the most work (CPU time of the holder) that may be done under a lock the device thread
    waits for. Measured as the holder's CPU time inside the hold, not as the wait: on a loaded machine a holder
    that is merely preempted keeps the device thread waiting for several blocks without working. Each run prints
    both. */
constexpr double blockSeconds = deviceBlock / rate;
#if defined(__SANITIZE_THREAD__)
/** The thread sanitizer ran the same holds 11 to 18 times as long as the address sanitizer did (Plurion 1.6 ms of
    work there, 18.9 ms here; Limit 0.56 and 10.1; Balancia 0.30 and 5.2), which takes legitimately short work to
    a block. Here the bound is ten blocks of that slower work; the address-sanitized pass holds work to three. */
constexpr double sanitizerWorkScale = 10.0;
constexpr double responseSeconds = 0.25;
#else
/** The rule is one block of work in the build that ships, which runs these holds two to three times as fast as the
    address sanitizer does; and while the whole test stage runs (dozens of sanitized processes, bound by memory) the
    same hold reads many times its CPU time alone (Balancia 0.3-1.3 ms alone, 11.4 ms in the stage; Silvane 7.4
    ms). Three blocks here still fail the long holds this test was made for (a design of 50 ms, Reverb's reset of
    110 ms). */
constexpr double sanitizerWorkScale = 3.0;
/** Convolve builds a whole engine for its response at every Topology change (on the worker that sweeps it and again
    in its editor's refresh), at every restart's setFormats and every reset: a two-second response took its case 50
    to 70 s here, 100 s under the thread sanitizer. The length proves nothing but that a rebuild is long work, and
    a rebuild of half a second's response is still several blocks of it; the thread sanitizer's pass, which holds
    work to ten blocks, keeps the same races with a quarter of a second. */
constexpr double responseSeconds = 0.5;
#endif
constexpr double heldWorkSeconds = sanitizerWorkScale * blockSeconds;

/** Callbacks in which the device thread gave up the processor outside the counted calls and slept for less than the
    watch's long sleep, and holds it waited for in which the holder did: the kernel's (a page fault: first runs of
    code pages, the sanitizers' shadow), which a wait for a lock let go of within that time cannot be told from; and
    callbacks in which it slept longer with a page fault, which on a loaded machine now and then waited for the memory
    map's lock while the thread that held it was preempted, though a wait of its own beside a fault looks the same
    (once buffers were mapped when they are made: at most 1 in a case, Roomcast's 4.9 ms beside stress-ng --cpu 16 at
    a load of 80 on 8 cores; before, 1 to 3 in cases of Limit and Multiband Dynamics, 9 to 42 ms). Each is bounded as
    a share of the callbacks or of the lock waits, several times the most seen: a block in every callback, or in every
    hold of a lock the device thread takes, is far past them. */
constexpr double briefSleepShare = 1.0 / 500.0;
constexpr double longSleepWithAFaultShare = 1.0 / 1000.0;
constexpr double holderBriefSleepShare = 1.0 / 20.0;
#if defined(__SANITIZE_THREAD__)
/** Callbacks with a long sleep, without a page fault, whose every voluntary switch outside the counted calls the
    kernel placed in the thread sanitizer's runtime. The runtime keeps a mutex of its own for each of our mutexes and
    atomics, taken in its hooks of their operations (unlocks and atomic operations too, which never wait without it),
    and waits for it on a raw futex once a short spin fails: on 2 loaded cores its holder, another thread in the same
    hook, is now and then preempted for milliseconds (the device thread's switches caught in __sanitizer::FutexWait
    under __tsan::MutexPreLock; a wait of its own in 1 of 1,478 to 7,056 callbacks, once in a few full passes).
    Bounded as a share of the callbacks, as the faults are: a wait of the runtime in one callback of a hundred, or in
    every one, fails; a wait of our own (its switch elsewhere, or not reported) fails the zero bound of waits. */
constexpr double runtimeWaitShare = 1.0 / 1000.0;
#else
constexpr double runtimeWaitShare = 0.0;
#endif

/** The most of count that a share of total allows: a share of none allows none, of a few at least one. */
std::int64_t shareOf(double share, std::int64_t total)
{
    return static_cast<std::int64_t>(std::ceil(share * static_cast<double>(total)));
}

/** The catalogue's factory with every family the application adds at start-up, once per process. */
audio::ProcessorFactory& catalogueFactory()
{
    addRestorationFamily();
    static std::once_flag added;
    std::call_once(added,
                   []
                   {
                       audio::addProcessorFamily("Effects", audio::registerEffectProcessors);
                       audio::registerEffectEditors();
                   });
    static juce::AudioPluginFormatManager formats;
    static juce::KnownPluginList known;
    return audio::makeProcessorFactory(formats, known);
}

/** What the device thread did while the engine played through the chain. */
struct DeviceThreadFindings : DeviceCallbackCounts
{
    std::atomic<std::int64_t> nonFiniteSamples{0};
    std::atomic<std::int64_t> longBlocks{0};
    /** Allocations in the first long block that allocated (counted in the totals too): it may grow the returned
        block. */
    std::atomic<std::int64_t> firstLongBlockAllocations{0};
    /** Allocations and frees in every long block after it (counted in the totals too). */
    std::atomic<std::int64_t> laterLongBlockAllocations{0};
    std::atomic<std::int64_t> reads{0};
};

/** The engine's source: the chain's reader, as a preview plays it (reset at every repositioning). On request it also
    hands the chain one block longer than it was prepared for, on the device thread. */
class WatchedChainReader final : public audio::BaseAudioReader
{
public:
    WatchedChainReader(std::shared_ptr<audio::AudioProcessingReader> chainReader,
                       std::shared_ptr<audio::BaseAudioProcessor> chainProcessor, DeviceThreadFindings& deviceFindings)
        : findings(deviceFindings), reader(std::move(chainReader)), chain(std::move(chainProcessor)),
          longInput(makeSine(2, longBlock, 440.0, rate))
    {
        format = reader->getFormat();
    }

    bool isSeekable() const override { return true; }
    std::int64_t getPosition() const override { return reader->getPosition(); }

    int read(audio::Signal32& block) override
    {
        const int got = reader->read(block);
        if (longBlockWanted.exchange(false))
        {
            // The prepared size is the caller's promise, which this block breaks: one may grow the block the chain
            // returns to a length it never had, and nothing else (frees are held against it like any other; a
            // processor that took the first ones whole, as its buffers were then large enough, grows it at the
            // first it slices); every later one, restarts and format changes between them, allocates and frees
            // nothing. What it loses (its state) the effects' own tests hear.
            std::size_t allocations = 0;
            std::size_t frees = 0;
            {
                AllocationCounter counter;
                countNonFinite(chain->process(longInput, false));
                allocations = counter.allocations();
                frees = counter.frees();
            }
            ++findings.longBlocks;
            if (!longBlockAllocated && allocations > 0)
                findings.firstLongBlockAllocations += static_cast<std::int64_t>(allocations);
            else
                findings.laterLongBlockAllocations += static_cast<std::int64_t>(allocations + frees);
            longBlockAllocated = longBlockAllocated || allocations > 0;
        }
        countNonFinite(block);
        ++findings.reads;
        return got;
    }

    bool setPosition(std::int64_t frame) override { return reader->setPosition(frame); }

    void setIdle(bool goIdle) override
    {
        BaseAudioReader::setIdle(goIdle);
        reader->setIdle(goIdle);
    }

    void requestLongBlock() { longBlockWanted = true; }

private:
    void countNonFinite(const audio::Signal32& block)
    {
        std::int64_t bad = 0;
        for (int c = 0; c < block.getNumChannels(); ++c)
            for (int i = 0; i < block.getNumFrames(); ++i)
                bad += std::isfinite(block.getReadPointer(c)[i]) ? 0 : 1;
        findings.nonFiniteSamples += bad;
    }

    DeviceThreadFindings& findings;
    std::shared_ptr<audio::AudioProcessingReader> reader;
    std::shared_ptr<audio::BaseAudioProcessor> chain;
    const audio::Signal32 longInput;
    std::atomic<bool> longBlockWanted{false};
    /** Whether a long block has allocated; the device thread's own. */
    bool longBlockAllocated = false;
};

/** A decaying stereo response (half a second, a quarter under the thread sanitizer) as a WAV file: what Convolve
    loads while it plays. */
std::string writeResponseFile(const std::filesystem::path& folder)
{
    const auto path = (folder / "response.wav").string();
    audio::Signal32 response = makeGaussianNoise(2, static_cast<int>(responseSeconds * rate), 0.3, 5u);
    for (int c = 0; c < 2; ++c)
        for (int t = 0; t < response.getNumFrames(); ++t)
            response.getWritePointer(c)[t] *= static_cast<float>(std::pow(10.0, -2.0 * t / rate));
    files::WaveEncoder encoder;
    files::setNumberFormat(encoder, audio::NumberFormat::float32, false);
    EXPECT_TRUE(encoder.openFile(path, audio::makeChannelLayout(2, rate)));
    EXPECT_EQ(encoder.write(response), response.getNumFrames());
    EXPECT_TRUE(encoder.finish());
    return path;
}

/** The files the editors load, each as the user picks it: a response, Unveil's correction filter, a noise profile
    and a user preset (written by the editor itself before it is loaded). */
struct LoadedFiles
{
    std::string response;
    std::string filter;
    std::string profile;
    std::string preset;
};

LoadedFiles writeLoadedFiles(const std::filesystem::path& folder)
{
    LoadedFiles files{writeResponseFile(folder), (folder / "correction.filter").string(),
                      (folder / "noise.profile").string(), (folder / "user.xml").string()};
    audio::Signal32 curve(1, 1024);
    for (int k = 0; k < curve.getNumFrames(); ++k)
        curve.getWritePointer(0)[k] = static_cast<float>(1.0 + 0.5 * std::sin(0.01 * k));
    std::ofstream(files.filter, std::ios::binary) << audio::encodeFilterFile(curve, rate);
    audio::Signal32 profile(2, 1025);
    for (int c = 0; c < 2; ++c)
        std::fill_n(profile.getWritePointer(c), profile.getNumFrames(), 1.0e-3f);
    EXPECT_EQ(audio::saveNoiseProfileFile(files.profile, profile), audio::NoiseProfileFileResult::ok);
    return files;
}

/** A file an editor loads besides the user preset: the control the user loads it through (a button of the editor,
    or an item of its header's menu, by name) and which of the written files is picked in what it opens. */
enum class Control
{
    button,
    menuItem,
};
enum class Picked
{
    response,
    filter,
    profile,
};
struct FileLoad
{
    Control control;
    const char* name;
    Picked file;
    /** What the user does first to show the button, or null. */
    void (*show)(juce::Component& editor) = nullptr;
};

/** How a row is reset at each turn: through its editor's header, the "Reset" preset (an editor with presets, which
    also saves and loads a user preset at each turn), or, with no such editor, by the processor's reset as the chain
    calls it. */
enum class ResetBy
{
    presetMenu,
    processor,
};

/** The Resets and loads a catalogue row performs at each of the case's two turns: besides its reset, the editor's own
    Reset button where it has one, and the files its editor loads. */
struct StatedActions
{
    const char* name;
    ResetBy reset;
    const char* resetButton = nullptr;
    std::vector<FileLoad> loads = {};

    int resetsPerTurn() const { return 1 + (resetButton != nullptr ? 1 : 0); }
    int loadsPerTurn() const { return (reset == ResetBy::presetMenu ? 1 : 0) + static_cast<int>(loads.size()); }
};

/** Picks the item with this text in the editor's combo box of that name, as a user picks it. */
void chooseComboItem(juce::Component& editor, const char* comboName, const juce::String& text)
{
    auto* combo = findChildByName<juce::ComboBox>(editor, comboName);
    ASSERT_NE(combo, nullptr) << comboName;
    for (int index = 0; index < combo->getNumItems(); ++index)
        if (combo->getItemText(index) == text)
        {
            combo->setSelectedItemIndex(index, juce::sendNotificationSync);
            return;
        }
    ADD_FAILURE() << comboName << " offers no " << text;
}

/** Every catalogue row's actions, in catalogue order. */
const std::vector<StatedActions>& statedActions()
{
    const auto preset = ResetBy::presetMenu;
    const auto profile = FileLoad{Control::menuItem, "Load noise profile...", Picked::profile};
    static const std::vector<StatedActions> rows{
        // The second response is the right output's, whose row the matrix topology shows.
        {"Convolve",
         preset,
         nullptr,
         {{Control::button, "loadButton1", Picked::response},
          {Control::button, "loadButton2", Picked::response,
           [](juce::Component& editor)
           { chooseComboItem(editor, "topologyCombo", "Matrix processing (true stereo)"); }}}},
        {"Processor Chain", ResetBy::processor},
        {"Silvane", preset},
        {"Normalize", preset},
        {"Reference Canceller", preset, "resetButton"},
        {"Limit", preset},
        {"Volume", preset},
        {"Remove DC Offset", ResetBy::processor},
        {"Plurion", preset},
        {"Echo", preset},
        {"Balancia", preset},
        {"Time Stretch", preset},
        {"Multiband Dynamics", preset},
        {"Signal Generator", preset},
        {"Fade", preset},
        {"Unavailable Plug-in", ResetBy::processor},
        {"Zestora", preset},
        {"Calmira", preset, nullptr, {profile}},
        {"DeRoomcast", preset},
        {"Dynamics", preset},
        {"Pristel", preset},
        {"Transpose", preset},
        {"Modulate", preset},
        {"Fullcrest", preset},
        {"Unveil", preset, nullptr, {{Control::button, "loadFilterButton", Picked::filter}}},
        {"Phono Filter", preset},
        {"Harmonize", preset},
        {"Reverb", preset},
        {"Balancia Light", preset},
        {"Channel Mixer", preset},
        {"Volume Curve", preset},
        {"Dither", preset},
        {"Calmira Light", preset, nullptr, {profile}},
        {"Roomcast", preset},
    };
    return rows;
}

/** The visible buttons at any depth whose names start with one of the prefixes: what an editor offers to load or
    reset. */
void findButtonsNamed(juce::Component& root, const std::vector<juce::String>& prefixes,
                      std::vector<juce::Button*>& found)
{
    for (auto* child : root.getChildren())
    {
        if (auto* button = dynamic_cast<juce::Button*>(child); button != nullptr && button->isVisible())
            for (const auto& prefix : prefixes)
                if (button->getName().startsWith(prefix))
                {
                    found.push_back(button);
                    break;
                }
        findButtonsNamed(*child, prefixes, found);
    }
}

/** Values across a parameter's range: both ends, the middle and the default. */
std::vector<float> sweepOf(const audio::BaseAudioProcessor& processor, int index)
{
    float minimum = 0.0f;
    float maximum = 0.0f;
    processor.getParameterRange(index, &minimum, &maximum);
    return {maximum, minimum, 0.5f * (minimum + maximum), processor.getParameterInfo(index).defaultValue};
}

class CatalogueDeviceThreadTest : public VirtualDeviceTest, public testing::WithParamInterface<CatalogueRow>
{
protected:
    /** Pumps the message loop until the device ran count more callbacks; a hang fails after a minute. */
    void waitForCallbacks(int count)
    {
        const auto target = device->getCallbackCount() + count;
        pumping = true;
        const bool reached = pumpMessagesUntil([&] { return device->getCallbackCount() >= target; }, 60000);
        pumping = false;
        ASSERT_TRUE(reached) << "the device thread stalled";
    }

    /** Waits until the device ran count more callbacks, leaving the message loop alone: an editor's refresh for
        every parameter write costs many device blocks under the sanitizers on a loaded machine (Balancia's 91
        parameters took its case past five minutes). Called on the message thread too, from a step run as a
        message. */
    void waitForDeviceCallbacks(int count)
    {
        const auto target = device->getCallbackCount() + count;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (device->getCallbackCount() < target)
        {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the device thread stalled";
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    /** Runs each step as a message on the message thread, the next once the device ran callbacksBetween more
        callbacks, while this thread pumps the loop. JUCE runs every message posted during its drain of the queue in
        that same drain, and its timer thread posts once more for every 300 ms that a round of timers takes: a shown
        editor whose paint outlasts that (Multiband Dynamics' curves, under the thread sanitizer on a loaded machine)
        kept the message thread in one drain for as long as it stayed on the desktop, and waits checked between
        messages took its case past the five-minute watchdog. A step posted from another thread runs within the
        drain. */
    void runStepsAsMessages(int steps, int callbacksBetween, const std::function<void(int)>& step)
    {
        struct Progress
        {
            std::atomic<int> stepsRun{0};
            std::atomic<bool> abandoned{false};
        };
        const auto progress = std::make_shared<Progress>();
        std::atomic<bool> finished{false};
        std::atomic<bool> stalled{false};
        std::atomic<bool> deviceStalled{false};
        std::thread stepper(
            [&]
            {
                const auto waitFor = [&](const std::function<bool()>& condition, std::chrono::minutes bound)
                {
                    const auto deadline = std::chrono::steady_clock::now() + bound;
                    while (!condition())
                    {
                        if (std::chrono::steady_clock::now() >= deadline)
                            return false;
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    }
                    return true;
                };
                for (int index = 0; index < steps && !stalled; ++index)
                {
                    juce::MessageManager::callAsync(
                        [&step, progress, index]
                        {
                            if (progress->abandoned)
                                return;
                            step(index);
                            progress->stepsRun = index + 1;
                        });
                    // The message thread's turn is bounded only as a hang, by the test's watchdog: under the thread
                    // sanitizer beside stress-ng, with a shown editor painting through an X server without shared
                    // memory, the transport took Dynamics 417 s and stopped at a one-minute bound. The device
                    // thread is held to a minute.
                    if (!waitFor([&] { return progress->stepsRun.load() > index; }, std::chrono::minutes(30)))
                        stalled = true;
                    const auto target = device->getCallbackCount() + callbacksBetween;
                    if (!stalled &&
                        !waitFor([&] { return device->getCallbackCount() >= target; }, std::chrono::minutes(1)))
                        stalled = deviceStalled = true;
                }
                finished = true;
            });
        pumping = true;
        pumpMessagesUntil([&] { return finished.load(); }, 30 * 60 * 1000);
        pumping = false;
        progress->abandoned = true;
        stepper.join();
        ASSERT_FALSE(stalled) << (deviceStalled ? "the device thread" : "a step") << " stalled after "
                              << progress->stepsRun << " steps";
    }

    PrivateTestFolders folders;
    /** True while the test pumps the message loop. */
    std::atomic<bool> pumping{false};
    /** Static: the device thread keeps pointing at it until it ends. */
    static inline DeviceThreadRecord record;
};

// Every processor of the catalogue, in a chain played by the engine on the device's own thread with its editor
// shown and painted: the message thread and a worker drive the transport (play, pause, stop, a looped range that
// wraps, seeks, a range that ends), sweep every parameter across its range, set the processing range and reset,
// press the editor's Reset and load every file it loads (twice, the second time while parameters change), start
// playback anew as the clip editor does (the chain prepared, a new reader replacing the engine's source),
// play a multitrack timeline between previews and clear the source, and the device thread is now and then handed a
// block longer than the prepared size. Inside its callbacks the device thread allocates and frees nothing (but for
// the first long block's returned block), calls nothing of the file system, waits for nothing but a mutex, and never
// waits for a mutex whose holder blocked in its hold or worked there for as long as a device block lasts; every sample
// it plays is finite.
TEST_P(CatalogueDeviceThreadTest, TheDeviceThreadNeverAllocatesFreesBlocksOrTouchesTheFileSystem)
{
    const auto& row = GetParam();
    auto& factory = catalogueFactory();
    auto processor = factory.createProcessor(Guid::fromString(row.id));
    ASSERT_NE(processor, nullptr) << row.name;
    if (auto nested = std::dynamic_pointer_cast<audio::CompositeAudioProcessor>(processor))
        nested->insertProcessor(-1, factory.createProcessor(audio::VolumeProcessor::classId()));

    addDeviceType();
    device->setTimed(2.0);
    record.clear();
    DeviceThreadFindings findings;
    const DeviceCallbackBracket bracket(manager, record, findings);
    AudioIO& audio = createAudioIO();
    const LockHoldTiming holdTiming;

    const auto stereo = stereoFormat(rate);
    auto chain = std::make_shared<audio::CompositeAudioProcessor>();
    chain->setProcessorFactory(&factory);
    chain->insertProcessor(-1, processor);
    ASSERT_TRUE(chain->setFormats(stereo, stereo)) << row.name;
    processor->setIntSetting(preparedBlock);
    chain->setIntSetting(preparedBlock);
    processor->setProperty(audio::BaseAudioProcessor::processingRangePropertyId,
                           Variant(types::Range<long long>{0, 20 * 44100}));
    chain->reset();
    // A preview's reader over the chain, reset at every repositioning; a new one each time playback starts anew.
    const auto makeSource = [&]
    {
        auto chainReader =
            std::make_shared<audio::AudioProcessingReader>(std::make_shared<SineSource>(stereo, 997.0, 0.5), chain);
        chainReader->setAlwaysReset();
        return std::make_shared<WatchedChainReader>(chainReader, chain, findings);
    };
    auto source = makeSource();
    ASSERT_TRUE(audio.setSource(source));
    // A multitrack timeline of one clip, played between previews: its reader mixes on a thread of its own.
    auto timeline = makeTimeline(stereo, 1);
    addWaveClip(*timeline, 0, 0, (folders.path() / "clip.wav").string(), makeSine(2, 44100, 330.0, rate), stereo);

    // The editor is shown in a window of its own and painted while the device plays.
    std::unique_ptr<audio::ProcessorUI> editor;
    if (row.hasEditor)
    {
        editor.reset(processor->createEditor());
        ASSERT_NE(editor, nullptr) << row.name;
        editor->setBounds(0, 0, std::max(editor->getWidth(), 400), std::max(editor->getHeight(), 300));
        editor->setVisible(true);
    }
    const auto paintEditor = [&]
    {
        if (editor != nullptr)
            (void)editor->createComponentSnapshot(editor->getLocalBounds());
    };
    std::cout << "[ catalogue ] " << row.name << ": " << processor->getNumParameters() << " parameters"
              << (editor != nullptr ? ", editor open" : "") << std::endl;

    // What a user does in the editor while it plays, as the user does it and as the row states it: Reset (the
    // header's "Reset" preset, and the editor's own button where it has one), a user preset saved and loaded again,
    // and every file the editor loads (a response, a correction filter, a noise profile) picked in its chooser. Each
    // wants what it asks for answered before the device plays on. Each control is found by its stated name: one gone
    // or renamed fails the case, and so does one the editor offers to load or reset with that unstated.
    const auto& table = statedActions();
    ASSERT_EQ(table.size(), processorCatalogue.size());
    ASSERT_EQ(std::count_if(table.begin(), table.end(),
                            [&row](const StatedActions& entry) { return std::string(entry.name) == row.name; }),
              1)
        << row.name;
    const StatedActions& stated = *std::find_if(
        table.begin(), table.end(), [&row](const StatedActions& entry) { return std::string(entry.name) == row.name; });
    const LoadedFiles files = writeLoadedFiles(folders.path());
    ScriptedModals modals;
    const auto pickFile = [&modals](const std::string& path)
    {
        modals.answerFileChooser(
            [path](const ui::FileChooserRequest&, juce::Array<juce::File>& chosen)
            {
                chosen.add(juce::File(path));
                return true;
            });
    };
    const auto pick = [&](Picked file)
    {
        if (file == Picked::response)
            modals.answerFileDialog(
                [&files](ui::FileDialogOptions& options, ui::FileDialogMode)
                {
                    options.results.push_back(files.response);
                    return true;
                });
        else
            pickFile(file == Picked::filter ? files.filter : files.profile);
    };
    // True when the button was clicked and its editor asked for everything scripted for it.
    const auto press = [&](juce::Button* button)
    {
        if (button == nullptr)
            return false;
        if (!clickButton(*button))
        {
            ADD_FAILURE() << row.name << ": " << button->getName() << " was not clicked";
            return false;
        }
        pumping = true;
        const bool answered = pumpMessagesUntil([&] { return modals.pending() == 0; }, 60000);
        pumping = false;
        EXPECT_TRUE(answered) << row.name << ": " << button->getName() << " asked for nothing it was given";
        waitForCallbacks(2);
        return answered;
    };
    // The editor's visible button of that name, or null with the case failed.
    const auto shownButton = [&](const char* name) -> juce::Button*
    {
        auto* button = findChildByName<juce::Button>(*editor, name);
        if (button == nullptr || !button->isVisible())
        {
            ADD_FAILURE() << row.name << ": no button " << name << " is shown";
            return nullptr;
        }
        return button;
    };
    const auto statedLoad = [&stated](Control control, const juce::String& name)
    {
        return std::any_of(stated.loads.begin(), stated.loads.end(),
                           [&](const FileLoad& load) { return load.control == control && name == load.name; });
    };
    // Fails the case for each button or menu item of the editor that loads or resets while its row does not say so.
    const auto unstatedControls = [&](const std::vector<juce::String>& menuItems)
    {
        std::vector<juce::Button*> offered;
        if (editor != nullptr)
            findButtonsNamed(*editor, {"load", "reset"}, offered);
        for (auto* button : offered)
            if (!statedLoad(Control::button, button->getName()) &&
                (stated.resetButton == nullptr || button->getName() != stated.resetButton))
                ADD_FAILURE() << row.name << " offers " << button->getName() << ", which its row does not state";
        for (const auto& item : menuItems)
            if (item.startsWith("Load") && !statedLoad(Control::menuItem, item))
                ADD_FAILURE() << row.name << " offers the menu item " << item << ", which its row does not state";
    };
    int resets = 0;
    int loads = 0;
    // Held by the worker below for each parameter it writes, and by a load that must first show its control: a user
    // who picks a topology to show a button clicks it while it shows, and the worker's sweep of the same parameter
    // would hide it again between the pick and the click.
    std::mutex sweepWrite;
    const auto userActions = [&]
    {
        const bool hasPresets = editor != nullptr && editor->getSettingsManager() != nullptr;
        EXPECT_EQ(hasPresets, stated.reset == ResetBy::presetMenu) << row.name << ": presets";
        if (!hasPresets)
        {
            // An editor without presets (a plug-in's stand-in) offers no Reset: the processor's reset, as the chain's
            // own is called.
            processor->reset();
            ++resets;
            waitForCallbacks(2);
            unstatedControls({});
            return;
        }
        if (stated.resetButton != nullptr && press(shownButton(stated.resetButton)))
            ++resets;
        auto* presets = shownButton("currentPresetButton");
        modals.chooseMenuItem("Reset");
        if (press(presets))
            ++resets;
        modals.chooseMenuItem("Save user preset file...");
        pickFile(files.preset);
        press(presets);
        modals.chooseMenuItem("Load user preset file...");
        pickFile(files.preset);
        if (press(presets))
            ++loads;
        // The header's menu as it shows, for the items the row loads through and any that loads a file unstated.
        auto* menu = shownButton("menuButton");
        std::vector<juce::String> menuItems;
        modals.answerMenu(
            [&menuItems](const juce::PopupMenu& shown)
            {
                for (juce::PopupMenu::MenuItemIterator item(shown, true); item.next();)
                    menuItems.push_back(item.getItem().text);
                return 0;
            });
        press(menu);
        for (const FileLoad& load : stated.loads)
        {
            std::unique_lock<std::mutex> shown(sweepWrite, std::defer_lock);
            if (load.show != nullptr)
            {
                shown.lock();
                load.show(*editor);
            }
            if (load.control == Control::button)
            {
                if (auto* button = shownButton(load.name))
                {
                    pick(load.file);
                    if (press(button))
                        ++loads;
                }
                continue;
            }
            if (std::find(menuItems.begin(), menuItems.end(), juce::String(load.name)) == menuItems.end())
            {
                ADD_FAILURE() << row.name << ": no menu item " << load.name;
                continue;
            }
            modals.chooseMenuItem(load.name);
            pick(load.file);
            if (press(menu))
                ++loads;
        }
        unstatedControls(menuItems);
    };

    audio.play(0, {}, false);
    waitForCallbacks(4);
    // Convolve's response among the loads, so that its topology changes and resets have an engine.
    userActions();

    std::atomic<bool> working{true};
    std::thread worker(
        [&]
        {
            // JUCE runs every message posted while it drains its queue: writes that come faster than the editor
            // refreshes (Balancia's refresh takes tens of milliseconds under the sanitizers) kept the message
            // thread in one drain for ever, and the test's waits for the device, made between messages, lasted
            // minutes. While the message thread is pumped, each write waits until the message thread has come to
            // what the write before posted.
            auto caughtUp = std::make_shared<std::atomic<bool>>(true);
            for (int round = 0; working; ++round)
            {
                for (int index = processor->getNumParameters() - 1; index >= 0 && working; --index)
                {
                    if (!processor->isParameterValid(index))
                        continue;
                    while (pumping && working && !caughtUp->load())
                        std::this_thread::sleep_for(std::chrono::microseconds(200));
                    const auto values = sweepOf(*processor, index);
                    {
                        const std::lock_guard<std::mutex> writing(sweepWrite);
                        processor->setParameterValue(index, values[static_cast<std::size_t>(round) % values.size()],
                                                     nullptr, true);
                    }
                    if (caughtUp->load())
                    {
                        caughtUp = std::make_shared<std::atomic<bool>>(false);
                        juce::MessageManager::callAsync([caughtUp] { caughtUp->store(true); });
                    }
                    std::this_thread::sleep_for(std::chrono::microseconds(300));
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });

    const auto transport = [&](int step)
    {
        // Now and then: a paint of a large editor under the sanitizers costs many device blocks.
        if (step % 8 == 0)
            paintEditor();
        switch (step % 11)
        {
        case 0:
            audio.stop();
            // A short looped range: it wraps every dozen callbacks.
            audio.play(2000, {2000, 2000 + 3 * preparedBlock + 77}, true);
            break;
        case 1:
            audio.setPlaybackPosition(2500);
            break;
        case 2:
            chain->reset();
            break;
        case 3:
            source->requestLongBlock();
            break;
        case 4:
            audio.pause();
            break;
        case 5:
            audio.play(1000, {}, false);
            break;
        case 6:
            processor->setProperty(audio::BaseAudioProcessor::processingRangePropertyId,
                                   Variant(types::Range<long long>{step * 100, 20 * 44100 + step}));
            break;
        case 7:
            audio.stop();
            // A range that ends: the device thread stops the transport.
            audio.play(0, {0, 2 * preparedBlock}, false);
            break;
        case 8:
        {
            // Playback starts anew, as the clip editor starts it: the engine's previous source let go, the chain
            // prepared for the new reader, which becomes the engine's source.
            audio.stop();
            audio.clearSource();
            chain->setFormats(stereo, stereo);
            chain->setPosition(1500);
            source = makeSource();
            ASSERT_TRUE(audio.setSource(source));
            audio.play(1500, {}, false);
            break;
        }
        case 9:
            // The multitrack editor plays: its timeline's reader replaces the preview, and is replaced in turn.
            audio.stop();
            ASSERT_TRUE(audio.setSource(timeline->createPlaybackReader()));
            audio.play(0, {}, false);
            waitForDeviceCallbacks(4);
            audio.stop();
            ASSERT_TRUE(audio.setSource(source));
            audio.play(0, {}, false);
            break;
        default:
            // A closed editor leaves no source; the next play sets one.
            audio.stop();
            audio.clearSource();
            waitForDeviceCallbacks(2);
            ASSERT_TRUE(audio.setSource(source));
            audio.play(0, {}, false);
            break;
        }
    };

    const auto sweepStart = std::chrono::steady_clock::now();
    int step = 0;
    for (int index = 0; index < processor->getNumParameters(); ++index)
    {
        if (!processor->isParameterValid(index))
            continue;
        // The device plays each value; the transport moves and the editor refreshes once a parameter (processors
        // with a hundred parameters would otherwise take minutes under the sanitizers).
        for (const float value : sweepOf(*processor, index))
        {
            processor->setParameterValue(index, value, nullptr, true);
            waitForDeviceCallbacks(1);
        }
        waitForCallbacks(1);
        transport(step++);
    }
    // Again while the worker sweeps the parameters.
    audio.play(0, {}, false);
    userActions();
    const auto transportStart = std::chrono::steady_clock::now();
    juce::Rectangle<int> shownBounds;
    runStepsAsMessages(33, 6,
                       [&](int more)
                       {
                           // On the desktop at a quarter of its width and height: each paint of a shown window
                           // crosses the X socket whole (no shared memory under the thread sanitizer), and at full
                           // size each step shown waited 3.5 to 29 s behind them on two processors beside
                           // stress-ng, a tenth of a second off the desktop (Multiband Dynamics' transport: 122 s,
                           // 881 s with stress-ng on the same two processors; 7 s at a quarter).
                           if (editor != nullptr && more == 0)
                           {
                               shownBounds = editor->getBounds();
                               editor->setSize(std::max(1, shownBounds.getWidth() / 4),
                                               std::max(1, shownBounds.getHeight() / 4));
                               editor->addToDesktop(juce::ComponentPeer::windowIsTemporary);
                           }
                           if (editor != nullptr && more == 11)
                           {
                               editor->removeFromDesktop();
                               editor->setBounds(shownBounds);
                           }
                           transport(step++);
                       });
    const auto transportEnd = std::chrono::steady_clock::now();
    working = false;
    worker.join();
    audio.stop();
    waitForCallbacks(4);

    const double engineWait = audio.getLongestCallbackLockWaitMicroseconds() * 1.0e-6;
    const double longestWait =
        std::max(static_cast<double>(record.longestLockWaitNanoseconds.load()) * 1.0e-9, engineWait);
    const double heldWork = static_cast<double>(record.longestHeldWorkNanoseconds.load()) * 1.0e-9;
    const auto seconds = [](auto duration) { return std::chrono::duration<double>(duration).count(); };
    std::cout << "[ catalogue ] " << row.name << ": " << resets << " resets, " << loads
              << " files loaded, parameters swept in " << seconds(transportStart - sweepStart)
              << " s, the transport driven in " << seconds(transportEnd - transportStart) << " s" << std::endl;
    std::cout << "[ catalogue ] " << row.name << ": " << findings.callbacks << " callbacks, " << findings.reads
              << " reads, " << findings.allocations << " allocations and " << findings.frees << " frees ("
              << findings.firstLongBlockAllocations << " in the first long block that allocated, "
              << findings.laterLongBlockAllocations << " in the others of " << findings.longBlocks << "), "
              << record.fileSystemCalls << " file-system calls (last " << record.lastCall.load() << "), "
              << record.waits << " waits of its own (last " << record.lastWait.load() << "), " << record.briefSleeps
              << " callbacks with a brief sleep outside the counted calls (bound "
              << shareOf(briefSleepShare, findings.callbacks.load()) << ", the longest "
              << static_cast<double>(record.longestBriefSleepNanoseconds.load()) * 1.0e-3 << " us), "
              << record.longSleepsWithAFault << " with a longer one and a page fault (bound "
              << shareOf(longSleepWithAFaultShare, findings.callbacks.load()) << ", the longest "
              << static_cast<double>(record.longestSleepWithAFaultNanoseconds.load()) * 1.0e-6 << " ms), "
              << record.runtimeWaits << " with a longer one in the thread sanitizer's runtime (bound "
              << shareOf(runtimeWaitShare, findings.callbacks.load()) << ", the longest "
              << static_cast<double>(record.longestRuntimeWaitNanoseconds.load()) * 1.0e-6
              << " ms; the kernel reported "
              << "the switches of " << record.attributedCallbacks << " callbacks), " << record.lockWaits
              << " lock waits, the longest " << longestWait * 1000.0 << " ms, the most work under a lock it waited for "
              << heldWork * 1000.0 << " ms of CPU (a block lasts " << blockSeconds * 1000.0 << " ms, the bound is "
              << heldWorkSeconds * 1000.0 << " ms), " << record.holderBriefSleeps
              << " holds it waited for in which the holder slept briefly (bound "
              << shareOf(holderBriefSleepShare, record.lockWaits.load()) << ", the longest "
              << static_cast<double>(record.longestHolderBriefSleepNanoseconds.load()) * 1.0e-3 << " us), "
              << record.blockedHolds << " in which the holder blocked (last in " << record.lastHolderBlock.load() << ")"
              << std::endl;
    ASSERT_TRUE(AllocationCounter::seesCAllocations());
    EXPECT_GE(findings.longBlocks.load(), 3) << row.name;
    EXPECT_GT(findings.callbacks.load(), 0) << row.name;
    EXPECT_EQ(findings.nonFiniteSamples.load(), 0) << row.name;
    EXPECT_EQ(record.fileSystemCalls.load(), 0) << row.name << ", last call " << record.lastCall.load();
    EXPECT_EQ(findings.allocations.load() - findings.firstLongBlockAllocations.load(), 0) << row.name;
    EXPECT_EQ(findings.frees.load(), 0) << row.name;
    EXPECT_EQ(findings.laterLongBlockAllocations.load(), 0) << row.name;
    EXPECT_EQ(record.waits.load(), 0) << row.name << ", last " << record.lastWait.load();
    EXPECT_LE(heldWork, heldWorkSeconds) << row.name << " waited " << longestWait * 1000.0 << " ms";
    EXPECT_EQ(record.blockedHolds.load(), 0) << row.name << ": the holder blocked in " << record.lastHolderBlock.load();
    EXPECT_LE(record.briefSleeps.load(), shareOf(briefSleepShare, findings.callbacks.load())) << row.name;
    EXPECT_LE(record.longSleepsWithAFault.load(), shareOf(longSleepWithAFaultShare, findings.callbacks.load()))
        << row.name;
    EXPECT_LE(record.holderBriefSleeps.load(), shareOf(holderBriefSleepShare, record.lockWaits.load())) << row.name;
    EXPECT_LE(record.runtimeWaits.load(), shareOf(runtimeWaitShare, findings.callbacks.load())) << row.name;
    // Both turns did all the row states.
    EXPECT_EQ(resets, 2 * stated.resetsPerTurn()) << row.name;
    EXPECT_EQ(loads, 2 * stated.loadsPerTurn()) << row.name;
    EXPECT_TRUE(audio.getLastError().isEmpty()) << row.name << ": " << audio.getLastError();

    editor.reset();
    audio.clearSource();
    source.reset();
    io.reset();
    manager.closeAudioDevice();
}

INSTANTIATE_TEST_SUITE_P(Catalogue, CatalogueDeviceThreadTest, testing::ValuesIn(processorCatalogue),
                         [](const testing::TestParamInfo<CatalogueRow>& entry)
                         {
                             std::string name;
                             for (const char* c = entry.param.name; *c != '\0'; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c)) != 0)
                                     name += *c;
                             return name;
                         });
} // namespace
} // namespace kelm::test::cataloguedevicethreadtest
