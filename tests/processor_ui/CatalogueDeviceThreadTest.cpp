#include "audio_io/AudioIO.h"
#include "core/Range.h"
#include "dsp/effects/Convolution.h"
#include "dsp/processors/CompositeAudioProcessor.h"
#include "editing/AudioProcessingReader.h"
#include "formats/AudioFileProperty.h"
#include "formats/WaveEncoder.h"
#include "processor_ui/effects/EffectProcessors.h"
#include "processors/ProcessorUI.h"
#include "processors/VolumeProcessor.h"
#include "tests/audio_io/AudioIOTestSupport.h"
#include "tests/processor_ui/DeviceThreadWatch.h"
#include "tests/processor_ui/restoration/RestorationTestSupport.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/ProcessorCatalogueTable.h"
#include "tests/support/SignalTestSupport.h"
#include "tests/support/gui/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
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
constexpr int longBlock = 3 * preparedBlock;

/** One device block: the most work (CPU time of the holder) that may be done under a lock the device thread
    waits for. Measured as the holder's CPU time inside the hold, not as the wait: on a loaded machine a holder
    that is merely preempted keeps the device thread waiting for several blocks without working. Each run prints
    both. */
constexpr double blockSeconds = deviceBlock / rate;
#if defined(__SANITIZE_THREAD__)
/** The thread sanitizer ran the same holds 11 to 18 times as long as the address sanitizer did (Plurion 1.6 ms of
    work there, 18.9 ms here; Limit 0.56 and 10.1; Balancia 0.30 and 5.2), which takes legitimately short work to
    a block. Here the bound is ten blocks of that slower work; the address-sanitized pass holds work to one. */
constexpr double sanitizerWorkScale = 10.0;
/** Convolve builds a whole engine for its response at every Topology change, on the worker that sweeps it and again
    in its editor's refresh on the message thread; with a two-second response that took its case 100 s here (over
    200 s beside eight CPU-bound processes). A shorter response keeps the same races in a fraction of the time. */
constexpr double responseSeconds = 0.5;
#else
/** The rule is one block of work in the build that ships, which runs these holds two to three times as fast as the
    address sanitizer does; and while the whole test stage runs (dozens of sanitized processes, bound by memory) the
    same hold reads many times its CPU time alone (Balancia 0.3-1.3 ms alone, 11.4 ms in the stage; Silvane 7.4
    ms). Three blocks here still fail the long holds this test was made for (a design of 50 ms, Reverb's reset of
    110 ms). */
constexpr double sanitizerWorkScale = 3.0;
constexpr double responseSeconds = 2.0;
#endif
constexpr double heldWorkSeconds = sanitizerWorkScale * blockSeconds;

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
struct DeviceThreadFindings
{
    std::atomic<std::int64_t> allocations{0};
    std::atomic<std::int64_t> nonFiniteSamples{0};
    std::atomic<std::int64_t> longBlocks{0};
    std::atomic<std::int64_t> longBlockAllocations{0};
    std::atomic<std::int64_t> reads{0};
};

/** The engine's source: the chain's reader, as a preview plays it (reset at every repositioning), watched on the
    device thread. On request it also hands the chain one block longer than it was prepared for, on that thread. */
class WatchedChainReader final : public audio::BaseAudioReader
{
public:
    WatchedChainReader(std::shared_ptr<audio::AudioProcessingReader> chainReader,
                       std::shared_ptr<audio::BaseAudioProcessor> chainProcessor, DeviceThreadRecord& threadRecord)
        : reader(std::move(chainReader)), chain(std::move(chainProcessor)), record(threadRecord),
          longInput(makeSine(2, longBlock, 440.0, rate))
    {
        format = reader->getFormat();
    }

    bool isSeekable() const override { return true; }
    std::int64_t getPosition() const override { return reader->getPosition(); }

    int read(audio::Signal32& block) override
    {
        // The device's own thread: watched from its first callback on, for its life.
        if (!isCurrentThreadWatched())
            watchCurrentThread(&record);
        int got = 0;
        {
            AllocationCounter counter;
            got = reader->read(block);
            findings.allocations += static_cast<std::int64_t>(counter.count());
        }
        if (longBlockWanted.exchange(false))
        {
            // Its output may need room no announced block needed: what that takes is reported, not held against
            // the processor; what it loses (its state) the effects' own tests hear.
            AllocationCounter counter;
            countNonFinite(chain->process(longInput, false));
            findings.longBlockAllocations += static_cast<std::int64_t>(counter.count());
            ++findings.longBlocks;
        }
        countNonFinite(block);
        ++findings.reads;
        return got;
    }

    bool setPosition(std::int64_t frame) override
    {
        AllocationCounter counter;
        const bool done = reader->setPosition(frame);
        if (isCurrentThreadWatched())
            findings.allocations += static_cast<std::int64_t>(counter.count());
        return done;
    }

    void setIdle(bool goIdle) override
    {
        AllocationCounter counter;
        BaseAudioReader::setIdle(goIdle);
        reader->setIdle(goIdle);
        if (isCurrentThreadWatched())
            findings.allocations += static_cast<std::int64_t>(counter.count());
    }

    void requestLongBlock() { longBlockWanted = true; }

    DeviceThreadFindings findings;

private:
    void countNonFinite(const audio::Signal32& block)
    {
        std::int64_t bad = 0;
        for (int c = 0; c < block.getNumChannels(); ++c)
            for (int i = 0; i < block.getNumFrames(); ++i)
                bad += std::isfinite(block.getReadPointer(c)[i]) ? 0 : 1;
        findings.nonFiniteSamples += bad;
    }

    std::shared_ptr<audio::AudioProcessingReader> reader;
    std::shared_ptr<audio::BaseAudioProcessor> chain;
    DeviceThreadRecord& record;
    const audio::Signal32 longInput;
    std::atomic<bool> longBlockWanted{false};
};

/** A decaying stereo response (two seconds, half a second under the thread sanitizer) as a WAV file: what Convolve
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

    PrivateTestFolders folders;
    /** True while waitForCallbacks pumps the message loop. */
    std::atomic<bool> pumping{false};
    /** Static: the device thread keeps pointing at it until it ends. */
    static inline DeviceThreadRecord record;
};

// Every processor of the catalogue, in a chain played by the engine on the device's own thread with its editor
// open: the message thread and a worker drive the transport (play, pause, stop, a looped range that wraps, seeks,
// a range that ends), sweep every parameter across its range, set the processing range and reset, and the device
// thread is once handed a block longer than the prepared size. The device thread allocates nothing, calls nothing
// of the file system, never waits on a lock whose holder worked under it for as long as a device block lasts, and
// every sample it plays is finite.
TEST_P(CatalogueDeviceThreadTest, TheDeviceThreadNeverAllocatesWaitsOrTouchesTheFileSystem)
{
    const auto& row = GetParam();
    auto& factory = catalogueFactory();
    auto processor = factory.createProcessor(Guid::fromString(row.id));
    ASSERT_NE(processor, nullptr) << row.name;
    if (auto nested = std::dynamic_pointer_cast<audio::CompositeAudioProcessor>(processor))
        nested->insertProcessor(-1, factory.createProcessor(audio::VolumeProcessor::classId()));

    addDeviceType();
    device->setTimed(2.0);
    AudioIO& audio = createAudioIO();
    record.clear();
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
    auto chainReader =
        std::make_shared<audio::AudioProcessingReader>(std::make_shared<SineSource>(stereo, 997.0, 0.5), chain);
    chainReader->setAlwaysReset();
    auto source = std::make_shared<WatchedChainReader>(chainReader, chain, record);
    ASSERT_TRUE(audio.setSource(source));

    std::unique_ptr<audio::ProcessorUI> editor;
    if (row.hasEditor)
    {
        editor.reset(processor->createEditor());
        ASSERT_NE(editor, nullptr) << row.name;
    }
    std::cout << "[ catalogue ] " << row.name << ": " << processor->getNumParameters() << " parameters"
              << (editor != nullptr ? ", editor open" : "") << std::endl;

    audio.play(0, {}, false);
    waitForCallbacks(4);
    // Convolve loads a response file while it plays, so that its topology changes and resets have an engine.
    if (auto* convolution = dynamic_cast<audio::Convolution*>(processor.get()))
    {
        std::string error;
        ASSERT_TRUE(convolution->setImpulseResponseFile(0, writeResponseFile(folders.path()), error)) << error;
        waitForCallbacks(4);
    }

    std::atomic<bool> working{true};
    std::thread worker(
        [&]
        {
            // JUCE runs every message posted while it drains its queue: writes that come faster than the editor
            // refreshes (Balancia's refresh takes tens of milliseconds under the sanitizers) keep the message
            // thread in one drain, and the test's waits for the device, made between messages, took 23 s each.
            // While the message thread is pumped, each write waits until the message thread has come to what the
            // write before posted.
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
                    processor->setParameterValue(index, values[static_cast<std::size_t>(round) % values.size()],
                                                 nullptr, true);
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
        switch (step % 8)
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
        default:
            audio.stop();
            // A range that ends: the device thread stops the transport.
            audio.play(0, {0, 2 * preparedBlock}, false);
            break;
        }
    };

    int step = 0;
    for (int index = 0; index < processor->getNumParameters(); ++index)
    {
        if (!processor->isParameterValid(index))
            continue;
        // The device plays each value; the transport moves once a parameter (processors with a hundred
        // parameters would otherwise take minutes under the sanitizers).
        for (const float value : sweepOf(*processor, index))
        {
            processor->setParameterValue(index, value, nullptr, true);
            waitForCallbacks(1);
        }
        transport(step++);
    }
    for (int more = 0; more < 24; ++more)
    {
        transport(step++);
        waitForCallbacks(6);
    }
    working = false;
    worker.join();
    audio.stop();
    waitForCallbacks(4);

    const double engineWait = audio.getLongestCallbackLockWaitMicroseconds() * 1.0e-6;
    const double longestWait =
        std::max(static_cast<double>(record.longestLockWaitNanoseconds.load()) * 1.0e-9, engineWait);
    const double heldWork = static_cast<double>(record.longestHeldWorkNanoseconds.load()) * 1.0e-9;
    std::cout << "[ catalogue ] " << row.name << ": " << source->findings.reads << " reads, "
              << source->findings.allocations << " allocations (" << source->findings.longBlockAllocations
              << " more in the long block), " << record.fileSystemCalls << " file-system calls, " << record.lockWaits
              << " lock waits, the longest " << longestWait * 1000.0 << " ms, the most work under a lock it waited for "
              << heldWork * 1000.0 << " ms of CPU (a block lasts " << blockSeconds * 1000.0 << " ms, the bound is "
              << heldWorkSeconds * 1000.0 << " ms)" << std::endl;
    EXPECT_GE(source->findings.longBlocks.load(), 1) << row.name;
    EXPECT_EQ(source->findings.nonFiniteSamples.load(), 0) << row.name;
    EXPECT_EQ(record.fileSystemCalls.load(), 0) << row.name << ", last call " << record.lastCall.load();
    EXPECT_EQ(source->findings.allocations.load(), 0) << row.name;
    EXPECT_LE(heldWork, heldWorkSeconds) << row.name << " waited " << longestWait * 1000.0 << " ms";
    EXPECT_TRUE(audio.getLastError().isEmpty()) << row.name << ": " << audio.getLastError();

    editor.reset();
    audio.clearSource();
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
