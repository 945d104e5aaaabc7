// Time stretch, formant scaling and pitch shifting: throughput on 44.1 kHz stereo in 512-frame blocks (input
// seconds per CPU second of this process), then the stretch and the pitch shifter beside peer programs (CPU of the
// tool's filter: with it minus without it, fastest of three; a sine's frequency and level error; clicks heard twice).
// Printed only; without a tool its benchmark is skipped.
#include "bench/support/BenchSignals.h"
#include "bench/support/PeerTools.h"
#include "bench/support/ToolTiming.h"
#include "dsp/effects/FormantScaling.h"
#include "dsp/effects/PitchScaleModification.h"
#include "dsp/effects/TimeScaleModification.h"
#include "dsp/maths/RealFft.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace
{
using kelm::audio::BaseAudioProcessor;
using kelm::audio::PitchScaleModification;
using kelm::audio::Signal32;
using kelm::audio::TimeScaleModification;
using kelm::bench::ffmpeg;
using kelm::bench::processCpuSeconds;
using kelm::bench::runTool;
using kelm::bench::sox;
using kelm::bench::toolFilterSeconds;
using Command = kelm::bench::ToolCommand;

constexpr double rate = 44100.0;
constexpr int blockFrames = 512;
constexpr int runs = 3;

/** The raw files of this benchmark below $TMPDIR start with this. */
const std::string filePrefix = "kelm-timepitch-bench-";

/** Clicks of 0.8 every 250 ms from 100 ms on, in silence. */
Signal32 makeClickTrain(int count)
{
    const int spacing = static_cast<int>(0.25 * rate);
    // A click is one sample, at 4,410 + k x 11,025. The extra spacing in the length leaves 0.4 s
    // of silence after the last one.
    Signal32 s(2, (count + 1) * spacing, 0.0f);
    for (int k = 0; k < count; ++k)
        for (int c = 0; c < 2; ++c)
            s.getWritePointer(c)[static_cast<int>(0.1 * rate) + k * spacing] = 0.8f;
    return s;
}

/** Everything the processor gives for the input in 512-frame blocks, then silence until ratio x input frames came
    out; the CPU seconds of the whole run. */
Signal32 runOurs(BaseAudioProcessor& p, const Signal32& input, double* cpuSeconds = nullptr)
{
    const auto format = kelm::audio::makeChannelLayout(2, rate);
    p.setFormats(format, format);
    p.setIntSetting(blockFrames);
    p.reset();
    // rateRatio is output frames per input frame and is read after the setup calls. At a ratio of
    // 2, 88,200 input frames ask for 176,400.
    const auto wanted = static_cast<int>(input.getNumFrames() * p.getLatencyInfo().rateRatio);
    std::vector<float> rows[2];
    Signal32 block(2, blockFrames);
    // Setup stays outside the measured time; copying blocks in and gathering the output are
    // inside.
    const double start = processCpuSeconds();
    // Runs on the output's length, not the input's. Once the input is used up the blocks stay
    // silent, which pushes out what the processor still holds back. The processor must therefore
    // give output in the end, and in two channels, since wanted frames are copied from each row
    // below.
    for (int at = 0; static_cast<int>(rows[0].size()) < wanted; at += blockFrames)
    {
        // Cleared first because the last input block can be short: of 441,000 frames, 168 remain
        // for block 862 and the other 344 must be silence.
        block.fill(0.0f);
        if (at < input.getNumFrames())
            block.copyRangeFrom(0, input, at, std::min(at + blockFrames, input.getNumFrames()));
        const Signal32 y = p.process(block, false);
        for (int c = 0; c < y.getNumChannels() && c < 2; ++c)
            rows[c].insert(rows[c].end(), y.getReadPointer(c), y.getReadPointer(c) + y.getNumFrames());
    }
    if (cpuSeconds != nullptr)
        *cpuSeconds = processCpuSeconds() - start;
    Signal32 out(2, wanted);
    for (int c = 0; c < 2; ++c)
        std::copy_n(rows[c].begin(), wanted, out.getWritePointer(c));
    return out;
}

/** Frequency of the strongest component of channel 0 over [start, start + count): Hann-windowed FFT peak refined
    by a parabola through the log magnitudes. */
double peakFrequency(const Signal32& s, int start, int count)
{
    // Smallest power of two that holds count, then four times that. The zeros after the signal
    // make the bins finer: 44,100 samples go into 262,144 points, a bin every 0.17 Hz.
    int n = 1;
    while (n < count)
        n *= 2;
    n *= 4;
    Signal32 frame(1, n, 0.0f);
    for (int t = 0; t < count; ++t)
        frame.getWritePointer(0)[t] =
            s.getReadPointer(0)[start + t] *
            static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (t + 0.5) / count));
    kelm::audio::RealFft fft;
    fft.setSize(n);
    kelm::audio::ComplexSignal32 spectrum(1, n / 2 + 1);
    fft.forward(frame, spectrum);
    const std::complex<float>* z = spectrum.getReadPointer(0);
    int best = 1;
    // Leaves out the first and last bin so that the peak has a neighbour on either side for the
    // parabola.
    for (int k = 1; k < n / 2; ++k)
        if (std::abs(z[k]) > std::abs(z[best]))
            best = k;
    const double a = std::log(std::abs(z[best - 1])), b = std::log(std::abs(z[best])),
                 c = std::log(std::abs(z[best + 1]));
    // Offset of the parabola's top from the peak bin. With a = 1, b = 2 and c = 1.5 it is 0.5 x
    // (-0.5) / (-1.5), about 0.17 bins towards the higher neighbour.
    return (best + 0.5 * (a - c) / (a - 2.0 * b + c)) * rate / n;
}

/** Least-squares amplitude of the component at hz in channel 0 over [start, end), in dB. */
double toneLevelDb(const Signal32& s, int start, int end, double hz)
{
    // Sums of the normal equations for x = p sin(w) + q cos(w). Fitting both makes the phase
    // irrelevant, and the cross term sc corrects for a range that isn't a whole number of periods.
    double ss = 0, cc = 0, sc = 0, xs = 0, xc = 0;
    for (int t = start; t < end; ++t)
    {
        const double w = 2.0 * std::numbers::pi * hz * t / rate;
        const double x = s.getReadPointer(0)[t];
        ss += std::sin(w) * std::sin(w);
        cc += std::cos(w) * std::cos(w);
        sc += std::sin(w) * std::cos(w);
        xs += x * std::sin(w);
        xc += x * std::cos(w);
    }
    // Solves the two equations by Cramer's rule; the hypotenuse of p and q is the amplitude, so
    // 0.5 comes out as about -6.02 dB.
    const double det = ss * cc - sc * sc;
    return 20.0 * std::log10(std::hypot((xs * cc - xc * sc) / det, (xc * ss - xs * sc) / det));
}

/** Clicks heard: maxima of the 5 ms RMS (1 ms steps) within 12 dB of the loudest, at least 50 ms apart. */
int countClicks(const Signal32& s)
{
    std::vector<double> level;
    for (int t = 0; t + 220 <= s.getNumFrames(); t += 44)
    {
        double sum = 0.0;
        for (int i = t; i < t + 220; ++i)
            sum += static_cast<double>(s.getReadPointer(0)[i]) * s.getReadPointer(0)[i];
        level.push_back(std::sqrt(sum / 220.0));
    }
    if (level.empty())
        return 0;
    const double loudest = *std::max_element(level.begin(), level.end());
    int clicks = 0;
    // Far enough back that the first click passes the distance test.
    int last = -1000;
    for (int i = 1; i + 1 < static_cast<int>(level.size()); ++i)
    {
        const double v = level[static_cast<std::size_t>(i)];
        // A quarter of the loudest is 12 dB down. Equality is allowed only on the left, so a flat
        // top counts once, at its right end: a one-sample click lies in five overlapping windows
        // with equal levels, and just the last of them passes. In silence nothing passes.
        if (v >= loudest / 4.0 && v >= level[static_cast<std::size_t>(i - 1)] &&
            v > level[static_cast<std::size_t>(i + 1)] && i - last >= 50)
        {
            ++clicks;
            last = i;
        }
    }
    return clicks;
}

void measureThroughput(benchmark::State& state, const std::function<std::unique_ptr<BaseAudioProcessor>()>& make)
{
    const int frames = static_cast<int>(10.0 * rate);
    const Signal32 programme = kelm::bench::noisyTone(frames, 440.0, 0.3, rate);
    for (auto _ : state)
    {
        double best = 1e300;
        // A new processor for each run, so none starts with state left by the last. The minimum is
        // the run least disturbed by other load.
        for (int run = 0; run < runs; ++run)
        {
            auto p = make();
            double seconds = 0.0;
            runOurs(*p, programme, &seconds);
            best = std::min(best, seconds);
        }
        state.counters["xRealTime"] = 10.0 / best;
    }
}

// factor is a percentage: the comparison below sets 200 against a tempo of 0.5 in the peer
// programs.
std::unique_ptr<BaseAudioProcessor> makeStretch(float factor)
{
    auto p = std::make_unique<TimeScaleModification>();
    p->setParameterValue(TimeScaleModification::timeScaleFactorIndex, factor, nullptr, false);
    return p;
}

// Voices take their intervals in semitones from the table, which limits them to four; the first is
// the 7 semitones the peer comparison uses. Voices beyond the count keep their defaults.
std::unique_ptr<BaseAudioProcessor> makePitch(int voices, bool timbre)
{
    auto p = std::make_unique<PitchScaleModification>();
    const float intervals[] = {7.0f, 12.0f, 4.0f, 5.0f};
    for (int v = 0; v < voices; ++v)
    {
        p->setParameterValue(PitchScaleModification::enableVoiceIndex + v, 1.0f, nullptr, false);
        p->setParameterValue(PitchScaleModification::transposeIntervalIndex + v, intervals[v], nullptr, false);
    }
    p->setParameterValue(PitchScaleModification::maintainTimbreIndex, timbre ? 1.0f : 0.0f, nullptr, false);
    return p;
}

void TimeStretchThroughput(benchmark::State& state)
{
    measureThroughput(state, [&] { return makeStretch(static_cast<float>(state.range(0))); });
}
BENCHMARK(TimeStretchThroughput)->ArgName("factor")->Arg(200)->Arg(400)->Iterations(1)->Unit(benchmark::kMillisecond);

void FormantScalingThroughput(benchmark::State& state)
{
    measureThroughput(state,
                      []
                      {
                          auto p = std::make_unique<kelm::audio::FormantScaling>();
                          p->setParameterValue(kelm::audio::FormantScaling::formantScalingIndex, 120.0f, nullptr,
                                               false);
                          return p;
                      });
}
BENCHMARK(FormantScalingThroughput)->Iterations(1)->Unit(benchmark::kMillisecond);

void PitchShiftThroughput(benchmark::State& state)
{
    const int voices = static_cast<int>(state.range(0));
    measureThroughput(state, [&] { return makePitch(voices, voices > 1); });
}
BENCHMARK(PitchShiftThroughput)->ArgName("voices")->Arg(1)->Arg(4)->Iterations(1)->Unit(benchmark::kMillisecond);

/** CPU of ours and of the tool's filter on a 20 s programme, as counters. */
bool timeBoth(benchmark::State& state, const std::function<std::unique_ptr<BaseAudioProcessor>()>& make,
              const Command& with, const Command& without)
{
    const int frames = static_cast<int>(20.0 * rate);
    const Signal32 programme = kelm::bench::noisyTone(frames, 440.0, 0.3, rate);
    double ours = 1e300;
    for (int run = 0; run < runs; ++run)
    {
        auto p = make();
        double seconds = 0.0;
        runOurs(*p, programme, &seconds);
        ours = std::min(ours, seconds);
    }
    const double tool = toolFilterSeconds(programme, with, without, filePrefix, runs);
    // A negative time reports failure. The caller must then return at once; our own figure is
    // dropped too, so these two counters appear only as a pair.
    if (tool < 0.0)
    {
        state.SkipWithError("the peer program failed or is missing");
        return false;
    }
    state.counters["ourXRealTime"] = 20.0 / ours;
    state.counters["toolXRealTime"] = 20.0 / tool;
    return true;
}

/** Frequency error (cents) and level error (dB) of a 440 Hz sine at -6 dBFS, measured over 1 s from 0.5 s on. */
void sineErrors(const Signal32& s, double expectedHz, double* centsError, double* levelError)
{
    // Skips the onset. The window ends at 1.5 s, so s needs at least 66,150 frames, which callers
    // check for a tool's output.
    const int start = static_cast<int>(0.5 * rate);
    // The level below is fitted at the frequency found, not the expected one, so a pitch error
    // doesn't also show up as a level error. 441 Hz for 440 would be about 3.9 cents.
    const double hz = peakFrequency(s, start, static_cast<int>(rate));
    *centsError = 1200.0 * std::log2(hz / expectedHz);
    *levelError = toneLevelDb(s, start, start + static_cast<int>(rate), hz) - 20.0 * std::log10(0.5);
}

void TimeStretchBesidePeers(benchmark::State& state)
{
    const bool useSox = state.range(0) == 1;
    // The same program without an effect: its time for starting and for file handling is
    // subtracted from the filtered run.
    const Command bare = [=](const std::string& in, const std::string& out)
    { return useSox ? sox(in, out, {}) : ffmpeg(in, out, "anull"); };
    const Command stretch = [=](const std::string& in, const std::string& out) {
        return useSox ? sox(in, out, {"tempo", "0.5"}) : ffmpeg(in, out, "atempo=0.5");
    };
    for (auto _ : state)
    {
        if (!timeBoth(
                state, [] { return makeStretch(200.0f); }, stretch, bare))
            return;
        const Signal32 sine = kelm::bench::stereoSine(static_cast<int>(2 * rate), 440.0, 0.5, rate);
        double cents = 0.0, level = 0.0;
        auto ours = makeStretch(200.0f);
        sineErrors(runOurs(*ours, sine), 440.0, &cents, &level);
        state.counters["ourCents"] = cents;
        state.counters["ourLevelDb"] = level;
        const Signal32 theirs = runTool(stretch, sine, filePrefix);
        // Too short an output leaves the tool's sine counters out but keeps ours.
        if (theirs.getNumFrames() >= static_cast<int>(1.5 * rate))
        {
            sineErrors(theirs, 440.0, &cents, &level);
            state.counters["toolCents"] = cents;
            state.counters["toolLevelDb"] = level;
        }
        const Signal32 clicks = makeClickTrain(8);
        auto forClicks = makeStretch(200.0f);
        // Clicks above the 8 put in were doubled; a negative figure means some were lost.
        state.counters["ourDoubledClicks"] = countClicks(runOurs(*forClicks, clicks)) - 8;
        state.counters["toolDoubledClicks"] = countClicks(runTool(stretch, clicks, filePrefix)) - 8;
    }
}
BENCHMARK(TimeStretchBesidePeers)->ArgName("sox")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

void PitchShiftBesidePeers(benchmark::State& state)
{
    const bool useSox = state.range(0) == 1;
    // Seven semitones, about 1.498, which takes 440 Hz to 659.3 Hz.
    const double ratio = std::pow(2.0, 7.0 / 12.0);
    const Command bare = [=](const std::string& in, const std::string& out)
    { return useSox ? sox(in, out, {}) : ffmpeg(in, out, "anull"); };
    const Command shift = [=](const std::string& in, const std::string& out)
    {
        // sox takes cents: 700 is seven semitones.
        if (useSox)
            return sox(in, out, {"pitch", "700"});
        // ffmpeg does it in three steps: asetrate relabels the samples as about 66,075 Hz, which
        // raises the pitch and shortens the sound, aresample goes back to 44,100 Hz, and atempo at
        // about 0.667 restores the length.
        return ffmpeg(in, out,
                      "asetrate=" + std::to_string(rate * ratio) +
                          ",aresample=44100,atempo=" + std::to_string(1.0 / ratio));
    };
    const auto ours = [] { return makePitch(1, false); };
    for (auto _ : state)
    {
        if (!timeBoth(state, ours, shift, bare))
            return;
        const Signal32 sine = kelm::bench::stereoSine(static_cast<int>(2 * rate), 440.0, 0.5, rate);
        double cents = 0.0, level = 0.0;
        auto p = ours();
        sineErrors(runOurs(*p, sine), 440.0 * ratio, &cents, &level);
        state.counters["ourCents"] = cents;
        state.counters["ourLevelDb"] = level;
        const Signal32 theirs = runTool(shift, sine, filePrefix);
        if (theirs.getNumFrames() >= static_cast<int>(1.5 * rate))
        {
            sineErrors(theirs, 440.0 * ratio, &cents, &level);
            state.counters["toolCents"] = cents;
            state.counters["toolLevelDb"] = level;
        }
    }
}
BENCHMARK(PitchShiftBesidePeers)->ArgName("sox")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);
} // namespace
