#include "dsp/signals/AudioFormat.h"
#include "editing/AudioClip.h"
#include "editing/RecordedTake.h"
#include "editing/TemporaryAudio.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>

#include <unistd.h>

namespace
{
using namespace kelm;
using namespace kelm::audio;

constexpr double rate = 48000.0;

/** An hour of stereo at 48 kHz as 1,000 segments of 3.6 s over one region. */
std::shared_ptr<AudioClip> makeHourOfSegments()
{
    constexpr int segmentFrames = 172800;
    auto clip = std::make_shared<AudioClip>();
    clip->setFormat(makeChannelLayout(2, rate));
    auto region = clip->createTemporaryAudio();
    region->setFormat(clip->getFormat());
    {
        Signal32 block(2, segmentFrames);
        for (int c = 0; c < 2; ++c)
            for (int f = 0; f < segmentFrames; ++f)
                block.getWritePointer(c)[f] = 0.25f * std::sin(0.01f * static_cast<float>(f + c));
        region->createAudioWriter()->write(block);
    }
    const auto segments = clip->commitTemporaryAudio(region);
    for (int k = 0; k < 1000; ++k)
        for (int c = 0; c < 2; ++c)
            clip->insertSegment(clip->makeChannelSelection(c), std::int64_t{k} * segmentFrames,
                                segments[static_cast<std::size_t>(c)], false);
    return clip;
}

/** A take as the recorder leaves it when the user presses Insert: the region written through its writer in the
    engine's blocks (65,536 frames), the writer still holding its last block. */
struct Take
{
    std::shared_ptr<TemporaryAudio> region;
    std::shared_ptr<BaseAudioWriter> writer;
};

Take recordTake(AudioClip& clip, std::int64_t frames)
{
    Take take{clip.createTemporaryAudio(), nullptr};
    take.region->setFormat(clip.getFormat());
    take.writer = take.region->createAudioWriter();
    Signal32 block(2, 65536);
    for (int c = 0; c < 2; ++c)
        for (int f = 0; f < block.getNumFrames(); ++f)
            block.getWritePointer(c)[f] = 0.1f * std::sin(0.003f * static_cast<float>(f));
    for (std::int64_t written = 0; written < frames; written += block.getNumFrames())
        take.writer->write(
            block.getRegion(0, static_cast<int>(std::min<std::int64_t>(block.getNumFrames(), frames - written))));
    return take;
}

// Insert of a 60-minute stereo take at 48 kHz into the middle of an hour-long clip of 1,000 segments, as the
// recorder commits it on the message thread: the writer's last block, the region's commit, the undo step "Record
// audio" and the rewritten state file (target: at most 50 ms). Recording the take is not timed.
void RecorderInsertOfAnHourLongTake(benchmark::State& state)
{
    constexpr std::int64_t takeFrames = std::int64_t{60} * 60 * 48000;
    AnchorSupport labels;
    for (int k = 0; k < 10; ++k)
        labels.addAnchor(std::make_shared<Anchor>(AnchorType::Label, k * 48000 * 300, 0));
    for (auto _ : state)
    {
        state.PauseTiming();
        auto clip = makeHourOfSegments();
        auto take = recordTake(*clip, takeFrames);
        const std::int64_t position = clip->getLength() / 2 + 12345;
        // A real take arrives over an hour, long enough for the system to put it on the disk as it goes (the
        // writer's write-behind asks for that); written here in seconds, it is settled before the clock runs.
        ::sync();
        state.ResumeTiming();

        take.writer.reset();
        const auto result = editing::commitRecordedTake(*clip, take.region, position, false, labels, "Record audio");

        state.PauseTiming();
        if (result != editing::TakeCommitResult::committed || clip->getLength() != 1000 * 172800 + takeFrames ||
            !clip->getStateFileError().empty())
            state.SkipWithError("the take was not committed");
        take.region.reset();
        clip.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(RecorderInsertOfAnHourLongTake)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
} // namespace
