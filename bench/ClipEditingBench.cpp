#include "dsp/restoration/RetouchProcessor.h"
#include "dsp/signals/AudioFormat.h"
#include "editing/AudioClip.h"
#include "editing/Clipboard.h"
#include "editing/RetouchTask.h"
#include "editing/Selection.h"
#include "editing/TemporaryAudio.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>

namespace
{
using namespace kelm;
using namespace kelm::audio;

constexpr double rate = 44100.0;

/** Writes the block's frames, repeated until frames are written, into a new region of the clip's store and
    returns its segments. */
std::vector<AudioSegment> writeRegion(AudioClip& clip, const Signal32& block, std::int64_t frames)
{
    auto region = clip.createTemporaryAudio();
    region->setFormat(makeChannelLayout(block.getNumChannels(), rate));
    {
        auto writer = region->createAudioWriter();
        for (std::int64_t written = 0; written < frames; written += block.getNumFrames())
            writer->write(
                block.getRegion(0, static_cast<int>(std::min<std::int64_t>(block.getNumFrames(), frames - written))));
    }
    return clip.commitTemporaryAudio(region);
}

/** Stereo noise with a tone, of the given length, as one region of a new clip. */
std::shared_ptr<AudioClip> makeRecording(std::int64_t frames)
{
    auto clip = std::make_shared<AudioClip>();
    clip->setFormat(makeChannelLayout(2, rate));
    Signal32 block(2, 44100);
    std::mt19937 random(3);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    for (int c = 0; c < 2; ++c)
        for (int f = 0; f < block.getNumFrames(); ++f)
            block.getWritePointer(c)[f] =
                0.3f * std::sin(2.0f * 3.14159265f * 440.0f * static_cast<float>(f) / 44100.0f) + noise(random);
    const auto segments = writeRegion(*clip, block, frames);
    for (int c = 0; c < 2; ++c)
        clip->insertSegment(clip->makeChannelSelection(c), 0, segments[static_cast<std::size_t>(c)], false);
    return clip;
}

// The retouch task over 10 s of stereo with a 2 kHz wide region, run to its commit; the counter is how many
// times faster than real time it ran (target: at least 50).
void RetouchTaskTenSeconds(benchmark::State& state)
{
    const std::int64_t frames = 441000;
    auto clip = makeRecording(frames);
    Selection selection({0, frames});
    selection.setFrequencyRange({3000.0f, 5000.0f});
    for (auto _ : state)
    {
        RetouchTask task(clip.get(), selection);
        task.getProcessor()->setParameterValue(0, 100.0f, nullptr, true);
        task.getProcessor()->setParameterValue(1, 1.0f, nullptr, true);
        task.getProcessor()->setReference(Signal32(), 6000.0f);
        task.execute();
        if (task.getProgress() < 100.0f)
            state.SkipWithError("the retouch did not complete");
    }
    state.counters["realTimeFactor"] =
        benchmark::Counter(10.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(RetouchTaskTenSeconds)->Unit(benchmark::kMillisecond)->UseRealTime();

/** One hour of stereo as 1,000 segments of 3.6 s over one region, with splice repair on. */
std::shared_ptr<AudioClip> makeHourOfSegments()
{
    constexpr std::int64_t segmentFrames = 158760;
    auto clip = makeRecording(0);
    Signal32 block(2, 44100);
    std::mt19937 random(5);
    std::uniform_real_distribution<float> noise(-0.3f, 0.3f);
    for (int c = 0; c < 2; ++c)
        for (int f = 0; f < block.getNumFrames(); ++f)
            block.getWritePointer(c)[f] = noise(random);
    const auto segments = writeRegion(*clip, block, segmentFrames);
    for (int k = 0; k < 1000; ++k)
        for (int c = 0; c < 2; ++c)
            clip->insertSegment(clip->makeChannelSelection(c), k * segmentFrames, segments[static_cast<std::size_t>(c)],
                                false);
    return clip;
}

// A plain cut of 10 s in the middle of an hour-long clip of 1,000 segments, its splice repair and its undo step
// included, as the message thread waits for it (target: at most 20 ms). The undo between runs is not timed.
void PlainCutOfAnHourLongClip(benchmark::State& state)
{
    auto clip = makeHourOfSegments();
    auto clipboard = std::make_shared<editing::Clipboard>();
    const std::int64_t middle = clip->getLength() / 2 + 12345;
    for (auto _ : state)
    {
        if (!clip->cut(Selection({middle, middle + 441000}), clipboard, true))
            state.SkipWithError("the cut was refused");
        state.PauseTiming();
        clip->undo();
        state.ResumeTiming();
    }
}
BENCHMARK(PlainCutOfAnHourLongClip)->Unit(benchmark::kMillisecond)->UseRealTime();

// A plain paste of 10 s into the middle of the same clip, both splice repairs included (target: at most 20 ms).
void PlainPasteIntoAnHourLongClip(benchmark::State& state)
{
    auto clip = makeHourOfSegments();
    auto clipboard = std::make_shared<editing::Clipboard>();
    clip->copyToClipboard(Selection({1000000, 1441000}), clipboard);
    const std::int64_t middle = clip->getLength() / 2 + 12345;
    for (auto _ : state)
    {
        if (!clip->paste(Selection(), middle, *clipboard, true))
            state.SkipWithError("the paste was refused");
        state.PauseTiming();
        clip->undo();
        state.ResumeTiming();
    }
}
BENCHMARK(PlainPasteIntoAnHourLongClip)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace
