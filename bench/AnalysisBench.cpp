/*
 * Times the editing tasks and the scrub reader under Google Benchmark. The ten-minute benchmarks
 * share one clip, imported from a synthetic reader on first use, and build a new task for each
 * pass. A benchmark that edits the clip must undo the edit before its next pass, since later
 * passes and later benchmarks work on the same object. The scrub benchmarks use their own source
 * of periodic tones and leave the clip alone.
 */
#include "core/BaseTask.h"
#include "editing/AudioClip.h"
#include "editing/CopyAudioTask.h"
#include "editing/ImportAudioTask.h"
#include "editing/NoiseAnalysisTask.h"
#include "editing/ReverseTask.h"
#include "editing/ScrubAudioReader.h"
#include "editing/SpectralAnalysisTasks.h"
#include "editing/StatisticsTask.h"
#include "editing/TrackSplitAnalysisTask.h"
#include "editing/WaveletAnalysisTask.h"
#include "editing/visualizers/FrequencyScale.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <stdexcept>
#include <vector>

// The wizard's analyses over ten minutes of stereo 44.1 kHz held in a clip's temporary store (noise profile,
// track splitting), and the scrub reader the waveform editor plays while the user drags: one 512-frame block
// with 200 partials a channel, and the analysis at a new position. "xRealTime" is seconds of audio per second.
namespace
{
using namespace kelm;
using namespace kelm::audio;

constexpr double rate = 44100.0;
// 26,460,000 frames; the product is computed as int before it is widened, and still fits.
constexpr std::int64_t clipFrames = 10 * 60 * 44100;

/** Tones with pauses over a little noise, made on the fly: a 30 s track, then 3 s of near silence. */
class AlbumReader : public BaseAudioReader
{
public:
    AlbumReader()
    {
        format = makeChannelLayout(2, rate);
        length = clipFrames;
    }

    bool isSeekable() const override { return true; }
    bool setPosition(std::int64_t frame) override
    {
        position = frame;
        return true;
    }
    std::int64_t getPosition() const override { return position; }

    // Fills the whole block wherever the position is and does not stop at the length; the import
    // is given the range that ends it. The noise comes from a running generator that setPosition
    // does not rewind, so reading a stretch twice gives the same tones with different noise.
    int read(Signal32& block) override
    {
        std::uniform_real_distribution<float> noise(-0.001f, 0.001f);
        for (int c = 0; c < block.getNumChannels(); ++c)
        {
            float* out = block.getWritePointer(c);
            for (int i = 0; i < block.getNumFrames(); ++i)
            {
                const std::int64_t t = position + i;
                // One cycle is 1,455,300 frames and its pause starts at frame 1,323,000. Ten
                // minutes hold 18 full cycles and 6 s of a nineteenth, hence 18 pauses.
                const bool pause = t % (33 * 44100) >= 30 * 44100;
                const double x = 2.0 * std::numbers::pi * 440.0 * static_cast<double>(t) / rate;
                // The two tones together peak near 0.283, so the sum with the noise stays well
                // inside full scale. In a pause only the noise is left, at most 0.001.
                out[i] = noise(random) + (pause ? 0.0f : static_cast<float>(0.3 * std::sin(x) + 0.1 * std::sin(3 * x)));
            }
        }
        position += block.getNumFrames();
        return block.getNumFrames();
    }

private:
    std::int64_t position = 0;
    std::mt19937 random{1};
};

// The static is filled by the first caller, whichever benchmark a filter lets run first. Callers
// fetch the clip before their timing loop, so the import is not measured. If the import throws,
// the static stays unset and the next call tries again.
std::shared_ptr<AudioClip> tenMinuteClip()
{
    static const std::shared_ptr<AudioClip> clip = []
    {
        auto made = std::make_shared<AudioClip>();
        editing::ImportAudioTask import("import", std::make_shared<AlbumReader>(),
                                        types::Range<long long>(0, clipFrames), made, 0, nullptr);
        import.execute();
        if (made->getLength() != clipFrames)
            throw std::runtime_error("the benchmark clip could not be imported");
        return made;
    }();
    return clip;
}

// Call it after the loop, when the iteration count is final. The library divides a rate counter by
// the measured time, which is CPU time unless a benchmark asks for another clock: two passes of
// 600 s measured at 4 s give 300.
void reportRealTime(benchmark::State& state, double secondsPerIteration)
{
    state.counters["xRealTime"] =
        benchmark::Counter(secondsPerIteration * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void NoiseAnalysisTenMinutes(benchmark::State& state)
{
    const auto clip = tenMinuteClip();
    for (auto _ : state)
    {
        editing::NoiseAnalysisTask task(clip, Selection(), 1);
        task.execute();
        benchmark::DoNotOptimize(task.getResult());
    }
    reportRealTime(state, static_cast<double>(clipFrames) / rate);
}
// The fixed count replaces the library's search for a suitable number of iterations, which would
// be slow with passes this long.
BENCHMARK(NoiseAnalysisTenMinutes)->Unit(benchmark::kSecond)->Iterations(2);

void TrackSplitTenMinutes(benchmark::State& state)
{
    const auto clip = tenMinuteClip();
    for (auto _ : state)
    {
        editing::TrackSplitAnalysisTask task(0, clip);
        task.execute();
        benchmark::DoNotOptimize(task.getTracks().size());
        // Keeps the undo out of the measured time; the result has been read by now.
        state.PauseTiming();
        // Each run adds its anchors and an undo step; start the next one from the bare clip.
        clip->undo();
        state.ResumeTiming();
    }
    reportRealTime(state, static_cast<double>(clipFrames) / rate);
}
BENCHMARK(TrackSplitTenMinutes)->Unit(benchmark::kSecond)->Iterations(2);

/** 200 tones a channel on every fifth bin of a 2048-point frame: 200 partials after the analysis. The tones repeat
    every 2048 frames, so one period is computed up front and the reads cost next to nothing. */
std::shared_ptr<BaseAudioReader> manyTones()
{
    class TonesReader : public BaseAudioReader
    {
    public:
        TonesReader() : period(2048)
        {
            format = makeChannelLayout(2, rate);
            length = 10 * 44100;
            for (int t = 0; t < 2048; ++t)
            {
                double sum = 0.0;
                // Tone k makes 5k whole cycles in 2048 frames, so the period joins without a step.
                // The highest, k = 200, falls on bin 1000, about 21.5 kHz and below the Nyquist
                // bin 1024. The phase k keeps the crests from lining up at frame 0.
                for (int k = 1; k <= 200; ++k)
                    sum += 0.002 * std::cos(2.0 * std::numbers::pi * 5 * k * t / 2048.0 + k);
                period[static_cast<std::size_t>(t)] = static_cast<float>(sum);
            }
        }
        bool isSeekable() const override { return true; }
        bool setPosition(std::int64_t frame) override
        {
            position = frame;
            return true;
        }
        int read(Signal32& block) override
        {
            for (int c = 0; c < block.getNumChannels(); ++c)
            {
                float* out = block.getWritePointer(c);
                // The mask is a modulo that works because the period is a power of two: frame
                // 44100 reads entry 1092. A negative frame also lands inside the table, -1 on
                // entry 2047.
                for (int i = 0; i < block.getNumFrames(); ++i)
                    out[i] = period[static_cast<std::size_t>((position + i) & 2047)];
            }
            position += block.getNumFrames();
            return block.getNumFrames();
        }

    private:
        std::vector<float> period;
        std::int64_t position = 0;
    };
    return std::make_shared<TonesReader>();
}

// Counts the partials of the first channel only. The threshold is a twentieth of the 0.002 each
// tone is made with, so weak residue is not counted; the figure shows how much work the timing
// stands for.
int loudPartials(const ScrubAudioReader& scrub)
{
    int count = 0;
    for (const auto& partial : scrub.getPartials(0))
        count += partial.amplitude > 1e-4f ? 1 : 0;
    return count;
}

void ScrubRead512(benchmark::State& state)
{
    ScrubAudioReader scrub;
    scrub.setSource(manyTones());
    // Done before the loop, so that only the synthesis of blocks is timed and not the analysis at
    // a new position.
    scrub.setPosition(44100);
    Signal32 block(2, 512);
    for (auto _ : state)
    {
        scrub.read(block);
        benchmark::DoNotOptimize(block.getReadPointer(0)[0]);
    }
    state.counters["partials"] = loudPartials(scrub);
    // Each pass yields 512 frames, about 11.6 ms of audio.
    reportRealTime(state, 512.0 / rate);
}
// Without a fixed iteration count the library may call the function several times with growing
// counts; the setup then runs again, untimed.
BENCHMARK(ScrubRead512)->Unit(benchmark::kMicrosecond);

void ScrubSetPosition(benchmark::State& state)
{
    ScrubAudioReader scrub;
    scrub.setSource(manyTones());
    std::int64_t position = 10000;
    for (auto _ : state)
    {
        scrub.setPosition(position);
        // Moves on by 997 frames and wraps, staying between 997 and 300,996 after the first pass,
        // inside the source's 441,000 frames. The odd step also changes the place within the
        // 2048-frame period each time.
        position = position % 300000 + 997;
    }
    state.counters["partials"] = loudPartials(scrub);
}
BENCHMARK(ScrubSetPosition)->Unit(benchmark::kMillisecond);

void SpectrogramTenMinutes(benchmark::State& state)
{
    const auto clip = tenMinuteClip();
    for (auto _ : state)
    {
        editing::SpectrogramAnalysisTask task(clip, Selection());
        // Parameters are addressed by index and set before execute, so the workload does not hang
        // on the task's defaults. The indices differ between the analyses: the frequency scale is
        // 4 here, 3 for the spectrum and 5 for the histogram, so these lines cannot be copied from
        // one to another.
        task.setInt(0, 4096);
        task.setInt(1, 512);
        task.setInt(2, 1000);
        task.setFloat(3, 150.0f);
        task.setEnum(4, FrequencyScale::mel);
        task.setFloat(5, 20.0f);
        task.setFloat(6, 20000.0f);
        task.setFloat(7, -120.0f);
        task.setFloat(8, 0.0f);
        task.execute();
        benchmark::DoNotOptimize(task.getResult());
    }
    reportRealTime(state, static_cast<double>(clipFrames) / rate);
}
BENCHMARK(SpectrogramTenMinutes)->Unit(benchmark::kSecond)->Iterations(2);

void SpectrumTenMinutes(benchmark::State& state)
{
    const auto clip = tenMinuteClip();
    for (auto _ : state)
    {
        editing::SpectrumAnalysisTask task(clip, Selection());
        task.setInt(0, 4096);
        task.setInt(1, 512);
        task.setFloat(2, 150.0f);
        task.setEnum(3, FrequencyScale::logarithmic);
        task.setFloat(4, 20.0f);
        task.setFloat(5, 20000.0f);
        task.setFloat(6, -120.0f);
        task.setFloat(7, 0.0f);
        task.execute();
        benchmark::DoNotOptimize(task.getResult());
    }
    reportRealTime(state, static_cast<double>(clipFrames) / rate);
}
BENCHMARK(SpectrumTenMinutes)->Unit(benchmark::kSecond)->Iterations(2);

void SpectralHistogramTenMinutes(benchmark::State& state)
{
    const auto clip = tenMinuteClip();
    for (auto _ : state)
    {
        editing::SpectralHistogramAnalysisTask task(clip, Selection());
        task.setInt(0, 512);
        task.setInt(1, 120);
        task.setInt(2, 4096);
        task.setFloat(3, 150.0f);
        task.setFloat(4, 1.0f);
        task.setEnum(5, FrequencyScale::logarithmic);
        task.setFloat(6, 20.0f);
        task.setFloat(7, 20000.0f);
        task.setFloat(8, -120.0f);
        task.setFloat(9, 0.0f);
        task.execute();
        benchmark::DoNotOptimize(task.getResult());
    }
    reportRealTime(state, static_cast<double>(clipFrames) / rate);
}
BENCHMARK(SpectralHistogramTenMinutes)->Unit(benchmark::kSecond)->Iterations(2);

void StatisticsTenMinutes(benchmark::State& state)
{
    const auto clip = tenMinuteClip();
    for (auto _ : state)
    {
        editing::StatisticsTask task(clip, Selection(), 4);
        task.execute();
        benchmark::DoNotOptimize(task.getRms());
    }
    reportRealTime(state, static_cast<double>(clipFrames) / rate);
}
BENCHMARK(StatisticsTenMinutes)->Unit(benchmark::kSecond)->Iterations(2);

void WaveletTenMinutes(benchmark::State& state)
{
    const auto clip = tenMinuteClip();
    for (auto _ : state)
    {
        editing::WaveletAnalysisTask task(clip, Selection());
        task.setInt(0, 1000);
        task.setInt(1, 64);
        task.setFloat(2, 6.0f);
        task.setFloat(3, 20.0f);
        task.setFloat(4, 20000.0f);
        task.setFloat(5, -120.0f);
        task.setFloat(6, 0.0f);
        task.execute();
        benchmark::DoNotOptimize(task.getResult());
    }
    reportRealTime(state, static_cast<double>(clipFrames) / rate);
}
BENCHMARK(WaveletTenMinutes)->Unit(benchmark::kSecond)->Iterations(2);

void ReverseTenMinutes(benchmark::State& state)
{
    const auto clip = tenMinuteClip();
    for (auto _ : state)
    {
        // The task gets a bare pointer; the local shared pointer keeps the clip alive throughout.
        // The range is spelled out as the whole clip.
        editing::ReverseTask task(clip.get(), Selection({0, clipFrames}));
        task.execute();
        state.PauseTiming();
        // Without this the second pass would start from reversed audio, and so would the
        // benchmarks that follow.
        clip->undo();
        state.ResumeTiming();
    }
    reportRealTime(state, static_cast<double>(clipFrames) / rate);
}
BENCHMARK(ReverseTenMinutes)->Unit(benchmark::kSecond)->Iterations(2);

/** Takes every block and keeps nothing: the copy's own cost. */
class DiscardingWriter : public BaseAudioWriter
{
public:
    // Reports the full block as written, so the copy sees no short write.
    int write(const Signal32& block) override { return block.getNumFrames(); }
};

void CopyTenMinutesTo48k(benchmark::State& state)
{
    const auto clip = tenMinuteClip();
    for (auto _ : state)
    {
        // Reader and writer are new for each pass, because a used reader would stand where the
        // last copy left it; creating them is part of the time. Ten minutes are 28,800,000 frames
        // at 48 kHz against 26,460,000 in the clip, and the reported rate counts seconds of the
        // source.
        editing::CopyAudioTask task("copy", clip->createAudioReader(), std::make_shared<DiscardingWriter>(),
                                    makeChannelLayout(2, 48000.0));
        task.execute();
    }
    reportRealTime(state, static_cast<double>(clipFrames) / rate);
}
BENCHMARK(CopyTenMinutesTo48k)->Unit(benchmark::kSecond)->Iterations(2);
} // namespace
