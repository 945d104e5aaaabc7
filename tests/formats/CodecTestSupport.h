#pragma once

#include "core/MemoryStream.h"
#include "dsp/signals/Signal.h"
#include "formats/BaseAudioDecoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <string>
#include <vector>

/** Signals, files and measures shared by the tests of the compressed-audio codecs. */
namespace kelm::test
{
/** A file name in the test's private temporary folder. */
inline std::string codecTempPath(const std::string& name)
{
    return (std::filesystem::path(std::getenv("TMPDIR")) / name).string();
}

inline std::vector<std::uint8_t> readWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void writeWholeFile(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::uint8_t> streamBytes(const files::MemoryStream& stream)
{
    const auto data = stream.toVector();
    return std::vector<std::uint8_t>(data.begin(), data.end());
}

inline std::shared_ptr<files::MemoryStream> streamOf(const std::vector<std::uint8_t>& bytes)
{
    auto stream = std::make_shared<files::MemoryStream>();
    stream->write(bytes.data(), static_cast<int>(bytes.size()));
    stream->setPosition(0);
    return stream;
}

/** A tone per channel (frequency 220·(channel + 1) Hz) with noise, every sample on the grid of a bits-deep
    integer format and inside its range, so a lossless round trip must give it back exactly. */
inline audio::Signal32 makeGridSignal(int channels, int frames, int bits, unsigned seed = 1, double rate = 44100.0)
{
    const double scale = std::ldexp(1.0, bits - 1);
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> noise(-0.2, 0.2);
    audio::Signal32 signal(channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
        {
            const double v = 0.6 * std::sin(2.0 * std::numbers::pi * 220.0 * (c + 1) * i / rate) + noise(random);
            signal.getWritePointer(c)[i] =
                static_cast<float>(std::clamp(std::round(v * scale), -scale, scale - 1.0) / scale);
        }
    return signal;
}

/** One sine per channel: channel c at frequencies[c], amplitude each. */
inline audio::Signal32 makeTones(const std::vector<double>& frequencies, int frames, double rate, double amplitude)
{
    audio::Signal32 signal(static_cast<int>(frequencies.size()), frames);
    for (int c = 0; c < signal.getNumChannels(); ++c)
        for (int i = 0; i < frames; ++i)
            signal.getWritePointer(c)[i] =
                static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * frequencies[c] * i / rate));
    return signal;
}

/** Every frame the decoder delivers from its position, read in blocks of blockFrames (at most maxFrames). */
inline audio::Signal32 decodeAll(files::BaseAudioDecoder& decoder, int blockFrames = 65536,
                                 std::int64_t maxFrames = 1 << 26)
{
    const int channels = decoder.getFormat().getNumChannels();
    std::vector<std::vector<float>> rows(static_cast<std::size_t>(channels));
    audio::Signal32 block(channels, blockFrames);
    std::int64_t total = 0;
    for (int got; total < maxFrames && (got = decoder.read(block)) > 0; total += got)
        for (int c = 0; c < channels; ++c)
            rows[static_cast<std::size_t>(c)].insert(rows[static_cast<std::size_t>(c)].end(), block.getReadPointer(c),
                                                     block.getReadPointer(c) + got);
    audio::Signal32 all(channels, static_cast<int>(total));
    for (int c = 0; c < channels; ++c)
        std::copy(rows[static_cast<std::size_t>(c)].begin(), rows[static_cast<std::size_t>(c)].end(),
                  all.getWritePointer(c));
    return all;
}

/** A damaged file for a decoder's table: whether it opens, and then the length and anchors it gives. */
struct CorruptFileCase
{
    const char* what;
    std::vector<std::uint8_t> file;
    bool opens;
    std::int64_t length;
    std::size_t anchors;
};

/** Opens the row's file with an anchor target and checks it is refused, or opens with the row's length and
    anchors and reads exactly that many frames. */
template <typename Decoder>
void expectRefusedOrClamped(const CorruptFileCase& row)
{
    auto anchors = std::make_shared<AnchorSupport>();
    Decoder decoder;
    decoder.setAnchorTarget(anchors);
    ASSERT_EQ(decoder.openStream(streamOf(row.file)), row.opens);
    EXPECT_EQ(decoder.getLength(), row.length);
    EXPECT_EQ(anchors->anchors.size(), row.anchors);
    if (row.opens)
    {
        EXPECT_EQ(decodeAll(decoder).getNumFrames(), row.length);
    }
}

/** Interleaved little-endian signed integers of the given byte width as floats scaled by 2^-(bits - 1). */
inline audio::Signal32 rawToSignal(const std::vector<std::uint8_t>& raw, int channels, int bytesPerSample, int bits)
{
    const int frames = static_cast<int>(raw.size() / static_cast<std::size_t>(channels * bytesPerSample));
    audio::Signal32 signal(channels, frames);
    const float scale = static_cast<float>(std::ldexp(1.0, -(bits - 1)));
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
        {
            const std::uint8_t* p = raw.data() + (static_cast<std::size_t>(i) * channels + c) * bytesPerSample;
            std::uint32_t u = 0;
            for (int b = 0; b < bytesPerSample; ++b)
                u |= static_cast<std::uint32_t>(p[b]) << (8 * b);
            const int shift = 32 - 8 * bytesPerSample;
            const auto v = static_cast<std::int32_t>(u << shift) >> shift;
            signal.getWritePointer(c)[i] = static_cast<float>(v) * scale;
        }
    return signal;
}

/** Level of one channel over [from, to) in dB relative to full scale (RMS). */
inline double rmsDb(const audio::Signal32& s, int channel, int from, int to)
{
    double sum = 0.0;
    for (int i = from; i < to; ++i)
        sum += static_cast<double>(s.getReadPointer(channel)[i]) * s.getReadPointer(channel)[i];
    return 10.0 * std::log10(std::max(sum / std::max(1, to - from), 1e-30));
}

/** Normalised correlation of a[t] and b[t + lag] over t in [from, to) of one channel. */
inline double correlation(const audio::Signal32& a, const audio::Signal32& b, int channel, int from, int to, int lag)
{
    double ab = 0.0;
    double aa = 0.0;
    double bb = 0.0;
    for (int t = from; t < to; ++t)
    {
        const double x = a.getReadPointer(channel)[t];
        const double y = b.getReadPointer(channel)[t + lag];
        ab += x * y;
        aa += x * x;
        bb += y * y;
    }
    return aa > 0.0 && bb > 0.0 ? ab / std::sqrt(aa * bb) : 0.0;
}

/** The best correlation of a against b over lags in [-maxLag, maxLag]. */
inline double bestCorrelation(const audio::Signal32& a, const audio::Signal32& b, int channel, int from, int to,
                              int maxLag)
{
    double best = -1.0;
    for (int lag = -maxLag; lag <= maxLag; ++lag)
        if (from + lag >= 0 && to + lag <= b.getNumFrames())
            best = std::max(best, correlation(a, b, channel, from, to, lag));
    return best;
}

/** The largest absolute difference between two signals over their common frames. */
inline double maxDifference(const audio::Signal32& a, const audio::Signal32& b)
{
    double worst = 0.0;
    const int frames = std::min(a.getNumFrames(), b.getNumFrames());
    for (int c = 0; c < std::min(a.getNumChannels(), b.getNumChannels()); ++c)
        for (int i = 0; i < frames; ++i)
            worst = std::max(worst, std::abs(static_cast<double>(a.getReadPointer(c)[i]) - b.getReadPointer(c)[i]));
    return worst;
}

/** Whether two signals hold the same floats, bit for bit, over the first frames of a; reports the first
    difference. */
inline ::testing::AssertionResult sameSamples(const audio::Signal32& expected, const audio::Signal32& actual)
{
    if (expected.getNumChannels() != actual.getNumChannels() || expected.getNumFrames() > actual.getNumFrames())
        return ::testing::AssertionFailure()
               << "shape " << actual.getNumChannels() << " x " << actual.getNumFrames() << ", expected "
               << expected.getNumChannels() << " x " << expected.getNumFrames();
    for (int c = 0; c < expected.getNumChannels(); ++c)
        for (int i = 0; i < expected.getNumFrames(); ++i)
            if (expected.getReadPointer(c)[i] != actual.getReadPointer(c)[i])
                return ::testing::AssertionFailure()
                       << "channel " << c << " frame " << i << ": " << actual.getReadPointer(c)[i] << " instead of "
                       << expected.getReadPointer(c)[i];
    return ::testing::AssertionSuccess();
}
} // namespace kelm::test

namespace kelm::test
{
/** The amplitude of the sine at frequencyHz in one channel over [from, to), by a single-bin DFT. */
inline double toneAmplitude(const audio::Signal32& s, int channel, double frequencyHz, double rate, int from, int to)
{
    double re = 0.0;
    double im = 0.0;
    for (int t = from; t < to; ++t)
    {
        const double phase = 2.0 * std::numbers::pi * frequencyHz * t / rate;
        re += s.getReadPointer(channel)[t] * std::cos(phase);
        im += s.getReadPointer(channel)[t] * std::sin(phase);
    }
    return 2.0 * std::sqrt(re * re + im * im) / std::max(1, to - from);
}

/** Each channel c carries frequencies[c] at least 20 dB above every other channel's frequency. */
inline ::testing::AssertionResult eachToneOnItsChannel(const audio::Signal32& s, const std::vector<double>& frequencies,
                                                       double rate, int from, int to)
{
    if (s.getNumChannels() != static_cast<int>(frequencies.size()))
        return ::testing::AssertionFailure() << s.getNumChannels() << " channels";
    for (int c = 0; c < s.getNumChannels(); ++c)
    {
        const double own = toneAmplitude(s, c, frequencies[static_cast<std::size_t>(c)], rate, from, to);
        for (std::size_t other = 0; other < frequencies.size(); ++other)
            if (static_cast<int>(other) != c && toneAmplitude(s, c, frequencies[other], rate, from, to) * 10.0 > own)
                return ::testing::AssertionFailure() << "channel " << c << " carries " << frequencies[other]
                                                     << " Hz (own tone amplitude " << own << ")";
    }
    return ::testing::AssertionSuccess();
}
} // namespace kelm::test
