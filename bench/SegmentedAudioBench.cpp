/*
 * Measures sequential reading of an edited document whose segments lie scattered over one region.
 * The document is built once, on first use: a region is filled and committed, then its pieces are
 * inserted in random order into both channels. The three registered block sizes read this same
 * document, so they differ only in how often the reader is called and how many segments a block
 * spans.
 */
#include "dsp/signals/AudioFormat.h"
#include "editing/SegmentedAudio.h"
#include "editing/TemporaryAudio.h"
#include "editing/TemporarySegmentManager.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

namespace
{
using namespace kelm::audio;

constexpr double rate = 44100.0;
constexpr int segmentCount = 1000;
constexpr int segmentFrames = 26460; // 0.6 s: ten minutes of audio in all

/** Ten minutes of stereo in one region, assembled as 1,000 segments in shuffled order, so that a sequential
    read of the document jumps around the sample file as an edited clip does. */
struct ShuffledDocument
{
    ShuffledDocument()
    {
        store = std::make_shared<TemporarySegmentManager>();
        auto region = store->createTemporaryAudio(store);
        region->setFormat(makeChannelLayout(2, rate));
        auto writer = region->createAudioWriter();
        Signal32 block(2, segmentFrames);
        for (int k = 0; k < segmentCount; ++k)
        {
            block.fill(static_cast<float>(k) / segmentCount);
            writer->write(block);
        }
        writer.reset();
        store->commitTemporaryAudio(region);

        std::vector<int> order(segmentCount);
        std::iota(order.begin(), order.end(), 0);
        // The seed is fixed, so repeated runs read the pieces in the same order and stay
        // comparable.
        std::shuffle(order.begin(), order.end(), std::mt19937(7));
        audio.setFormat(makeChannelLayout(2, rate));
        std::int64_t position = 0;
        for (int k : order)
        {
            // Piece k = 3 covers frames 79,380 to 105,840 of the region. Both channels go in at
            // the same position, which moves on only afterwards, so they stay aligned.
            const std::int64_t start = static_cast<std::int64_t>(k) * segmentFrames;
            for (int c = 0; c < 2; ++c)
                audio.insertSegment(audio.makeChannelSelection(c), position,
                                    AudioSegment(start, start + segmentFrames, c, region), false);
            position += segmentFrames;
        }
    }

    std::shared_ptr<TemporarySegmentManager> store;
    SegmentedAudio audio;
};

ShuffledDocument& document()
{
    // Built by the first caller, before its timed loop starts, and kept until the program ends.
    static ShuffledDocument shared;
    return shared;
}

// Reads the whole document from start to end in blocks of the given size.
void SegmentedAudioSequentialRead(benchmark::State& state)
{
    auto& doc = document();
    const int blockFrames = static_cast<int>(state.range(0));
    const std::int64_t length = doc.audio.getLength();
    Signal32 block(2, blockFrames);
    for (auto _ : state)
    {
        auto reader = doc.audio.createAudioReader();
        // The block keeps its size to the end, so the last read may reach past the document: at
        // 65,536 frames, 404 reads cover the 26,460,000 frames. The byte count uses the document's
        // length instead.
        for (std::int64_t position = 0; position < length; position += blockFrames)
            reader->read(block);
        benchmark::DoNotOptimize(block.getReadPointer(0));
    }
    const double audioSeconds = static_cast<double>(length) / rate * static_cast<double>(state.iterations());
    state.counters["segments"] = static_cast<double>(doc.audio.getSegments(0).size());
    state.counters["xRealTime"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * length * 8);
}
BENCHMARK(SegmentedAudioSequentialRead)->Arg(512)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace
