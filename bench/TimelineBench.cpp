#include "bench/support/ResidentMemory.h"
#include "core/MemoryStream.h"
#include "dsp/signals/AudioFormat.h"
#include "editing/GlobalEditingSettings.h"
#include "editing/Timeline.h"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace
{
using namespace kelm;
using namespace kelm::editing;

/** tracks x clips of 1 s each, 2 s apart, with the properties a session carries. */
std::unique_ptr<Timeline> makeSession(int trackCount, int clipsPerTrack)
{
    auto timeline = std::make_unique<Timeline>();
    const auto format = audio::makeChannelLayout(2, 44100.0);
    timeline->setFormat(format);
    for (int t = 0; t < trackCount; ++t)
    {
        auto track = std::make_shared<TimelineTrack>(format);
        track->setString(TimelineTrack::nameProperty, "Track " + std::to_string(t + 1));
        track->setFloat(TimelineTrack::gainProperty, -1.0f);
        track->setBool(TimelineTrack::muteProperty, false);
        track->setAuxSend(0.25f);
        for (int c = 0; c < clipsPerTrack; ++c)
        {
            const std::string stem = "/session/Audio Files/take " + std::to_string(t) + "-" + std::to_string(c);
            auto clip = std::make_shared<TimelineClip>(t, 88200LL * c, stem + ".wav", stem + ".peaks", format, 44100);
            clip->setString(TimelineClip::nameProperty, "Take");
            track->addClip(std::move(clip));
        }
        timeline->insertTrack(t, std::move(track));
    }
    return timeline;
}

// Gathering the state file of 100 tracks x 100 clips in memory (target: the whole save within 100 ms).
void TimelineStateFileGather100x100(benchmark::State& state)
{
    const auto timeline = makeSession(100, 100);
    std::int64_t bytes = 0;
    for (auto _ : state)
    {
        auto stream = std::make_shared<files::MemoryStream>();
        if (!Timeline::writeStateFile(*timeline, stream))
            state.SkipWithError("the state was not written");
        bytes = stream->getSize();
    }
    state.counters["fileMB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(TimelineStateFileGather100x100)->Unit(benchmark::kMillisecond)->UseRealTime();

// One change of 100 tracks x 100 clips from beginChange to the state file renamed into place: the snapshot,
// the gathering and the disk write (target: 100 ms).
void TimelineChangeWithStateFile100x100(benchmark::State& state)
{
    const auto timeline = makeSession(100, 100);
    int step = 0;
    for (auto _ : state)
    {
        timeline->beginChange(true, "Tempo");
        timeline->setTimelineProperty(Timeline::tempoProperty, Variant(100.0f + static_cast<float>(++step % 50)));
        timeline->endChange();
    }
}
BENCHMARK(TimelineChangeWithStateFile100x100)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// 1,000 clip moves on a session of 10 tracks x 10 clips, then 1,000 single undos and 1,000 single redos, each
// rewriting the state file (target: undo and redo within 2 s, resident growth within 50 MB). historyMB is what the
// 1,000 snapshots of the moves hold (a step copies only the moved clip and its track, about 6 KB with the snapshot's
// own timeline object; the other tracks and clips are shared with the step before); undoRedoGrowthMB what undoing and
// redoing them adds. Resident figures read 0 when an earlier benchmark freed enough memory for these to reuse;
// historyHeapMB, the heap the snapshots take, does not depend on what ran before.
void TimelineUndoRedoThousandMoves(benchmark::State& state)
{
    for (auto _ : state)
    {
        state.PauseTiming();
        const double before = bench::residentBytes();
        const auto timeline = makeSession(10, 10);
        const double built = bench::residentBytes();
        const double builtHeap = static_cast<double>(mallinfo2().uordblks);
        for (int i = 0; i < 1000; ++i)
        {
            timeline->beginChange(true, "Move clip");
            const auto clip = timeline->getTrack(i % 10)->getClips()[static_cast<std::size_t>(i % 7)];
            timeline->moveClips({clip}, i % 2 == 0 ? 441 : -441, 0);
            timeline->endChange();
        }
        const double moved = bench::residentBytes();
        const double movedHeap = static_cast<double>(mallinfo2().uordblks);
        state.ResumeTiming();
        for (int i = 0; i < 1000; ++i)
            timeline->undo();
        for (int i = 0; i < 1000; ++i)
            timeline->redo();
        state.PauseTiming();
        state.counters["historyMB"] = (moved - built) / 1e6;
        state.counters["historyHeapMB"] = (movedHeap - builtHeap) / 1e6;
        state.counters["undoRedoGrowthMB"] = (bench::residentBytes() - moved) / 1e6;
        state.counters["sessionMB"] = (built - before) / 1e6;
        state.ResumeTiming();
    }
}
BENCHMARK(TimelineUndoRedoThousandMoves)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
} // namespace
