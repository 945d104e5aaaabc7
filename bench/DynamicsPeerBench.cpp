// The dynamics processors beside peer programs, printed only (their algorithms are not ours to match): CPU on one
// 60 s stereo file (ours: process CPU through 512-frame blocks; the tool's: user + system time from wait4 with the
// filter minus the same run without it, each the fastest of three), then one quality figure of each side on a
// signal with a known answer. Without a tool its benchmark is skipped.
#include "bench/support/BenchSignals.h"
#include "bench/support/PeerTools.h"
#include "bench/support/ToolTiming.h"
#include "dsp/effects/Dynamics.h"
#include "dsp/effects/Limiter.h"
#include "dsp/effects/MultibandDynamics.h"
#include "dsp/signals/NoiseGenerator.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

namespace
{
using kelm::audio::Signal32;
using kelm::bench::ffmpeg;
using kelm::bench::processCpuSeconds;
using kelm::bench::runTool;
using kelm::bench::sox;
using kelm::bench::toolFilterSeconds;

constexpr double rate = 44100.0;
constexpr int blockFrames = 512;
constexpr int runs = 3;

/** The raw files of this benchmark below $TMPDIR start with this. */
const std::string filePrefix = "kelm-dynamics-bench-";

/** Pink-ish noise (Paul Kellet's economy filter) at the given RMS. */
Signal32 makePink(int frames, double rms)
{
    // The level chosen here does not matter, because the result is rescaled to the wanted RMS
    // after filtering.
    kelm::audio::NoiseGenerator generator(2, kelm::audio::gaussianDistribution, 1.0f, 0.0f, 7);
    Signal32 s = generator.generate(frames);
    double sum = 0.0;
    for (int c = 0; c < 2; ++c)
    {
        float* x = s.getWritePointer(c);
        // Filter state starts at zero for each channel, so nothing leaks from the left into the
        // right. The filtering is in place: x[t] has to feed all three one-pole sections and the
        // direct term before it is overwritten.
        double b0 = 0, b1 = 0, b2 = 0;
        for (int t = 0; t < frames; ++t)
        {
            b0 = 0.99765 * b0 + x[t] * 0.0990460;
            b1 = 0.96300 * b1 + x[t] * 0.2965164;
            b2 = 0.57000 * b2 + x[t] * 1.0526913;
            x[t] = static_cast<float>(b0 + b1 + b2 + x[t] * 0.1848);
            sum += static_cast<double>(x[t]) * x[t];
        }
    }
    // One factor for both channels, from the RMS over all 2 * frames samples, so the balance
    // between them is kept. Needs a signal that is neither empty nor silent, or the division has
    // no finite result.
    const auto scale = static_cast<float>(rms / std::sqrt(sum / (2.0 * frames)));
    return s.multiplyByConstant(scale);
}

/** The processor's time-aligned output for a whole signal (blocks of 512, then silence for the delay). */
Signal32 runOurs(kelm::audio::BaseAudioProcessor& p, const Signal32& input, double* cpuSeconds = nullptr)
{
    const auto format = kelm::audio::makeChannelLayout(2, rate);
    p.setFormats(format, format);
    p.setIntSetting(blockFrames);
    p.reset();
    // Read after formats, block size and reset, so that the delay belongs to this configuration.
    const auto info = p.getLatencyInfo();
    // The aligned result starts outputDelay frames in, so that many extra frames have to be
    // produced. The two spare blocks in the buffer and the clamp on n below keep a last call that
    // overshoots from writing past the end.
    const int wanted = input.getNumFrames() + info.outputDelay;
    Signal32 out(2, wanted + 2 * blockFrames, 0.0f);
    int produced = 0;
    Signal32 block(2, blockFrames);
    const double start = processCpuSeconds();
    // Runs until enough output has arrived, not until the input is used up, so it relies on
    // process() continuing to return frames while it is fed silence.
    for (int at = 0; produced < wanted; at += blockFrames)
    {
        // Clearing first pads a partial last block with zeros and turns the blocks after the input
        // into the silence that flushes the delay.
        block.fill(0.0f);
        if (at < input.getNumFrames())
            block.copyRangeFrom(0, input, at, std::min(at + blockFrames, input.getNumFrames()));
        const Signal32 y = p.process(block, false);
        const int n = std::min(y.getNumFrames(), out.getNumFrames() - produced);
        for (int c = 0; c < 2; ++c)
            std::copy_n(y.getReadPointer(c), n, out.getWritePointer(c) + produced);
        produced += n;
    }
    if (cpuSeconds != nullptr)
        *cpuSeconds = processCpuSeconds() - start;
    return out.getRegion(info.outputDelay, input.getNumFrames());
}

/** Least-squares 1 kHz amplitude and the residual's power relative to it (THD+N, dB) over frames [start, end). */
void fitTone(const Signal32& s, int start, int end, double* amplitudeDb, double* thdNoiseDb)
{
    const float* x = s.getReadPointer(0);
    // Sums for the 2x2 normal equations of a * sin + b * cos. Fitting both parts makes the
    // amplitude independent of phase, so a leftover delay in a tool's output does not disturb it.
    // Only channel 0 is read.
    double ss = 0, cc = 0, sc = 0, xs = 0, xc = 0;
    for (int t = start; t < end; ++t)
    {
        const double w = 2.0 * std::numbers::pi * 1000.0 * t / rate;
        ss += std::sin(w) * std::sin(w);
        cc += std::cos(w) * std::cos(w);
        sc += std::sin(w) * std::cos(w);
        xs += x[t] * std::sin(w);
        xc += x[t] * std::cos(w);
    }
    // Over whole cycles sc is almost zero and this is nearly ss * cc; keeping the cross term makes
    // the fit right for other window lengths too.
    const double det = ss * cc - sc * sc;
    const double a = (xs * cc - xc * sc) / det;
    const double b = (xc * ss - xs * sc) / det;
    // Whatever the fitted sine does not explain counts as distortion plus noise: a residual with
    // 1/10000 of the tone's power gives -40 dB.
    double residual = 0.0, tone = 0.0;
    for (int t = start; t < end; ++t)
    {
        const double w = 2.0 * std::numbers::pi * 1000.0 * t / rate;
        const double e = a * std::sin(w) + b * std::cos(w);
        residual += (x[t] - e) * (x[t] - e);
        tone += e * e;
    }
    *amplitudeDb = 20.0 * std::log10(std::hypot(a, b));
    *thdNoiseDb = 10.0 * std::log10(residual / tone);
}

// Highest sample magnitude of both channels from start to the end of the signal. Full scale is 0
// dB, so a positive result is the overshoot; silence gives minus infinity.
double peakDb(const Signal32& s, int start)
{
    double peak = 0.0;
    for (int c = 0; c < 2; ++c)
        for (int t = start; t < s.getNumFrames(); ++t)
            peak = std::max(peak, static_cast<double>(std::abs(s.getReadPointer(c)[t])));
    return 20.0 * std::log10(peak);
}

/** The largest magnitude of the 4x band-limited interpolation (windowed sinc, 33 taps), in dBFS. */
double truePeakDb(const Signal32& s, int start, int end)
{
    double peak = 0.0;
    for (int c = 0; c < 2; ++c)
        for (int t = start; t < end; ++t)
            for (int phase = 0; phase < 4; ++phase)
            {
                double sum = 0.0;
                for (int k = -16; k <= 16; ++k)
                {
                    const int i = t + k;
                    // Taps beyond the signal count as zero.
                    if (i < 0 || i >= s.getNumFrames())
                        continue;
                    // Distance from the tap to the point t + phase / 4. Phase 0 falls on the
                    // sample itself, so the result also covers the plain sample peaks of the
                    // range. The distance stays below 17, where the raised-cosine window reaches
                    // zero.
                    const double v = k - phase / 4.0;
                    const double sinc = v == 0.0 ? 1.0 : std::sin(std::numbers::pi * v) / (std::numbers::pi * v);
                    sum += s.getReadPointer(c)[i] * sinc * (0.5 + 0.5 * std::cos(std::numbers::pi * v / 17.0));
                }
                peak = std::max(peak, std::abs(sum));
            }
    return 20.0 * std::log10(peak);
}

/** Largest deviation in dB of the impulse response's magnitude from 1 over 20 Hz .. 20 kHz. */
double flatnessDb(const Signal32& response, int impulseAt)
{
    double worst = 0.0;
    // Steps of 10 percent give 73 frequencies, the last near 19.1 kHz.
    for (double hz = 20.0; hz <= 20000.0; hz *= 1.1)
    {
        std::complex<double> sum;
        // A direct Fourier sum over up to 4096 frames either side of the impulse. Its magnitude
        // ignores delay, so an output that is a few frames late still reads as flat, but a
        // response outside this window is not counted.
        for (int t = std::max(0, impulseAt - 4096); t < std::min(response.getNumFrames(), impulseAt + 4096); ++t)
            sum += static_cast<double>(response.getReadPointer(0)[t]) *
                   std::polar(1.0, -2.0 * std::numbers::pi * hz * t / rate);
        worst = std::max(worst, std::abs(20.0 * std::log10(std::abs(sum))));
    }
    return worst;
}

/** CPU of ours and the tool's filter on the 60 s programme file, as counters. */
bool timeBoth(benchmark::State& state, kelm::audio::BaseAudioProcessor& ours, const kelm::bench::ToolCommand& with,
              const kelm::bench::ToolCommand& without)
{
    const int frames = static_cast<int>(60.0 * rate);
    const Signal32 programme = kelm::bench::noisyTone(frames, 1000.0, 0.316, rate);
    double ourSeconds = 1e300;
    for (int run = 0; run < runs; ++run)
    {
        double seconds = 0.0;
        // The same processor object is used for each run; runOurs() configures and resets it
        // first.
        runOurs(ours, programme, &seconds);
        ourSeconds = std::min(ourSeconds, seconds);
    }
    const double toolSeconds = toolFilterSeconds(programme, with, without, filePrefix, runs);
    // A negative time is the failure signal. No counters are set in that case, and the caller has
    // to return at once on false.
    if (toolSeconds < 0.0)
    {
        state.SkipWithError("the peer program failed or is missing");
        return false;
    }
    state.counters["ourSeconds"] = ourSeconds;
    state.counters["ourXRealTime"] = 60.0 / ourSeconds;
    state.counters["toolSeconds"] = toolSeconds;
    state.counters["toolXRealTime"] = 60.0 / toolSeconds;
    return true;
}

void DynamicsBesidePeers(benchmark::State& state)
{
    const bool useSox = state.range(0) == 1;
    const auto bare = [&](const std::string& in, const std::string& out)
    { return useSox ? sox(in, out, {}) : ffmpeg(in, out, "anull"); };
    const auto compressor = [&](double thresholdDb, double ratio)
    {
        // Captures by value, because the returned command is called after thresholdDb and ratio
        // have gone out of scope.
        return [=](const std::string& in, const std::string& out)
        {
            if (useSox)
            {
                // Hard-knee transfer: the threshold, then 1/ratio above it up to 0 dB.
                const std::string points = std::to_string(thresholdDb) + "," + std::to_string(thresholdDb) + ",0," +
                                           std::to_string(thresholdDb - thresholdDb / ratio);
                // For -20 dB and 4:1 the points are -20 to -20 and 0 to -15, since -20 - (-20 / 4)
                // = -15.
                return sox(in, out, {"compand", "0.001,0.2", points});
            }
            // acompressor takes its threshold as a linear amplitude: -20 dB becomes 0.1.
            return ffmpeg(in, out,
                          "acompressor=threshold=" + std::to_string(std::pow(10.0, thresholdDb / 20.0)) + ":ratio=" +
                              std::to_string(ratio) + ":knee=1:attack=1:release=200:makeup=1:detection=peak");
        };
    };
    for (auto _ : state)
    {
        kelm::audio::Dynamics dynamics;
        if (!timeBoth(state, dynamics, compressor(-20.0, 4.0), bare))
            return;
        const Signal32 sine =
            kelm::bench::stereoSine(static_cast<int>(3 * rate), 1000.0, std::pow(10.0, -6.0 / 20.0), rate);
        // The third second only, after two seconds of settling; its 44100 frames hold exactly 1000
        // cycles of the tone.
        const int start = static_cast<int>(2 * rate), end = static_cast<int>(3 * rate);
        double level = 0.0, thdNoise = 0.0;

        kelm::audio::Dynamics settled;
        settled.setParameterValue(kelm::audio::Dynamics::thresholdLevelIndex, -20.0f, nullptr, false);
        settled.setParameterValue(kelm::audio::Dynamics::ratioIndex, 4.0f, nullptr, false);
        settled.setParameterValue(kelm::audio::Dynamics::kneeIndex, 0.0f, nullptr, false);
        // Make-up gain would shift the output level and hide the error of the transfer curve
        // itself.
        settled.setParameterValue(kelm::audio::Dynamics::autoMakeUpLevelIndex, 0.0f, nullptr, false);
        fitTone(runOurs(settled, sine), start, end, &level, &thdNoise);
        // The known answer: -6 dB is 14 dB over the threshold, 4:1 leaves 3.5 dB of that, and -20
        // + 3.5 = -16.5. A positive error means too little gain reduction.
        state.counters["ourSettledErrorDb"] = level - (-16.5);
        const Signal32 theirs = runTool(compressor(-20.0, 4.0), sine, filePrefix);
        // Too short a result leaves the tool's counter out, as fitTone() would read past its end.
        if (theirs.getNumFrames() >= end)
        {
            fitTone(theirs, start, end, &level, &thdNoise);
            state.counters["toolSettledErrorDb"] = level - (-16.5);
        }

        // Distortion is measured with threshold and ratio at our defaults, beside -12 dB and 2:1
        // in the tool.
        kelm::audio::Dynamics halfRatio;
        halfRatio.setParameterValue(kelm::audio::Dynamics::kneeIndex, 0.0f, nullptr, false);
        fitTone(runOurs(halfRatio, sine), start, end, &level, &thdNoise);
        state.counters["ourThdNoiseDb"] = thdNoise;
        const Signal32 theirsHalf = runTool(compressor(-12.0, 2.0), sine, filePrefix);
        if (theirsHalf.getNumFrames() >= end)
        {
            fitTone(theirsHalf, start, end, &level, &thdNoise);
            state.counters["toolThdNoiseDb"] = thdNoise;
        }
    }
}
// One iteration is enough, since timeBoth() repeats its runs itself; the results are the counters,
// not the reported time.
BENCHMARK(DynamicsBesidePeers)->ArgName("sox")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

void LimiterBesideFfmpeg(benchmark::State& state)
{
    const auto bare = [](const std::string& in, const std::string& out) { return ffmpeg(in, out, "anull"); };
    // level_in=3.981 is 10^(12/20), the same 12 dB as our input level below; level=0 turns off the
    // filter's automatic output levelling.
    const auto limiter = [](const std::string& in, const std::string& out)
    { return ffmpeg(in, out, "alimiter=level_in=3.981:limit=1:attack=5:release=50:level=0"); };
    for (auto _ : state)
    {
        kelm::audio::Limiter ours;
        ours.setParameterValue(kelm::audio::Limiter::inputLevelIndex, 12.0f, nullptr, false);
        if (!timeBoth(state, ours, limiter, bare))
            return;
        // RMS 0.2 is -14 dBFS, so the 12 dB of input gain brings it to about -2 dBFS and the noise
        // peaks well over full scale.
        const Signal32 pink = makePink(static_cast<int>(5 * rate), 0.2);
        // Leaves the first 50 ms out of both peak figures. The true peak covers just one second
        // because it costs 4 x 33 taps for each frame and channel.
        const int start = static_cast<int>(0.05 * rate);
        const int end = start + static_cast<int>(rate);
        const Signal32 limited = runOurs(ours, pink);
        state.counters["ourPeakOverDb"] = peakDb(limited, start);
        state.counters["ourTruePeakOverDb"] = truePeakDb(limited, start, end);
        const Signal32 theirs = runTool(limiter, pink, filePrefix);
        if (theirs.getNumFrames() >= end)
        {
            state.counters["toolPeakOverDb"] = peakDb(theirs, start);
            state.counters["toolTruePeakOverDb"] = truePeakDb(theirs, start, end);
        }
    }
}
BENCHMARK(LimiterBesideFfmpeg)->Iterations(1)->Unit(benchmark::kMillisecond);

void MultibandBesideFfmpeg(benchmark::State& state)
{
    const auto bare = [](const std::string& in, const std::string& out) { return ffmpeg(in, out, "anull"); };
    // Neutral bands at our default crossovers: the transfer is the identity in every band.
    const auto neutral = [](const std::string& in, const std::string& out)
    {
        // Attack and decay, knee, then a transfer through -90/-90 and 0/0, a line of slope one.
        // With no gain change, what is left to measure is the band splitting and summing.
        const std::string band = "0.001,0.2 6 -90/-90,0/0";
        // The last band's crossover must lie below Nyquist; the arguments are quoted for the filtergraph parser.
        return ffmpeg(in, out,
                      "mcompand=args='" + band + " 200|" + band + " 632.5|" + band + " 2000|" + band + " 22000'");
    };
    for (auto _ : state)
    {
        // This one object serves both the timing and the flatness run, so parameters 8 to 11 are
        // set to 1 before either.
        kelm::audio::MultibandDynamics ours;
        for (int k = 0; k < 4; ++k)
            ours.setParameterValue(8 + k, 1.0f, nullptr, false);
        if (!timeBoth(state, ours, neutral, bare))
            return;
        // Far enough in that the window of flatnessDb(), frames 4096 to 12288, lies inside the
        // 32768-frame signal.
        const int at = 8192;
        Signal32 impulse(2, 4 * 8192, 0.0f);
        impulse.getWritePointer(0)[at] = 1.0f;
        impulse.getWritePointer(1)[at] = 1.0f;
        state.counters["ourFlatnessDb"] = flatnessDb(runOurs(ours, impulse), at);
        const Signal32 theirs = runTool(neutral, impulse, filePrefix);
        if (theirs.getNumFrames() >= impulse.getNumFrames())
            state.counters["toolFlatnessDb"] = flatnessDb(theirs, at);
    }
}
BENCHMARK(MultibandBesideFfmpeg)->Iterations(1)->Unit(benchmark::kMillisecond);
} // namespace
