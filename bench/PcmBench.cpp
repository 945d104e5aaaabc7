/*
 * Measures how fast SampleFormatConverter turns stereo floats into interleaved PCM and back, for
 * 16-bit and 24-bit samples. Each benchmark sizes a byte buffer from the converter's chosen
 * format, then repeats one conversion on the same 4096 frames. The decoding side first encodes the
 * test tone, so it reads real sample data. Both report samples per second, counting each channel
 * separately.
 */
#include "dsp/io/SampleFormatConverter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
using kelm::audio::NumberFormat;
using kelm::audio::SampleFormatConverter;
using kelm::audio::Signal32;

constexpr int kFrames = 4096;
constexpr int kChannels = 2;

// The peak of 0.9 stays below full scale, and the second channel runs one radian ahead so the
// channels differ.
Signal32 tone()
{
    Signal32 s(kChannels, kFrames);
    for (int c = 0; c < kChannels; ++c)
        for (int t = 0; t < kFrames; ++t)
            s.getWritePointer(c)[t] = 0.9f * std::sin(0.01f * static_cast<float>(t) + static_cast<float>(c));
    return s;
}

void countSamples(benchmark::State& state)
{
    state.counters["samples"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kFrames * kChannels, benchmark::Counter::kIsRate);
}

// Interleaved stereo, float to PCM; range(0) is the number format.
void PcmFromFloatStereo(benchmark::State& state)
{
    SampleFormatConverter converter;
    converter.setFormat(static_cast<NumberFormat>(state.range(0)), false);
    const Signal32 in = tone();
    // The format must be set before this, since it decides the size: two bytes per sample need
    // 4096 * 2 * 2 = 16384 bytes.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(kFrames * kChannels * converter.getBytesPerSample()));
    for (auto _ : state)
    {
        converter.convertFromFloat(in, bytes.data(), bytes.size());
        benchmark::DoNotOptimize(bytes.data());
    }
    countSamples(state);
}
BENCHMARK(PcmFromFloatStereo)->Arg(static_cast<int>(NumberFormat::pcm16))->Arg(static_cast<int>(NumberFormat::pcm24));

void PcmToFloatStereo(benchmark::State& state)
{
    SampleFormatConverter converter;
    converter.setFormat(static_cast<NumberFormat>(state.range(0)), false);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(kFrames * kChannels * converter.getBytesPerSample()));
    converter.convertFromFloat(tone(), bytes.data(), bytes.size());
    Signal32 out(kChannels, kFrames);
    for (auto _ : state)
    {
        converter.convertToFloat(bytes.data(), bytes.size(), out);
        benchmark::DoNotOptimize(out.getReadPointer(0));
    }
    countSamples(state);
}
BENCHMARK(PcmToFloatStereo)->Arg(static_cast<int>(NumberFormat::pcm16))->Arg(static_cast<int>(NumberFormat::pcm24));
} // namespace
