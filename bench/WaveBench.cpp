#include "formats/AiffDecoder.h"
#include "formats/AiffEncoder.h"
#include "formats/Wave64Decoder.h"
#include "formats/Wave64Encoder.h"
#include "formats/WaveDecoder.h"
#include "formats/WaveEncoder.h"

#include "core/MemoryStream.h"
#include "formats/AudioFileProperty.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

namespace
{
constexpr int blockFrames = 65536;
constexpr double sampleRate = 48000.0;
constexpr int blocksPerFile = 16;

kelm::audio::Signal32 makeTone()
{
    kelm::audio::Signal32 block(2, blockFrames);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < blockFrames; ++i)
            block.getWritePointer(c)[i] = 0.5f * std::sin(0.01f * static_cast<float>(i * (c + 1)));
    return block;
}

/** An output stream that only counts, so the benchmark measures the encoder and not memory growth. */
class NullStream : public kelm::files::OutputStream
{
public:
    int write(const void*, int count) override
    {
        position += count;
        return count;
    }
    bool setPosition(std::int64_t p) override
    {
        position = p;
        return true;
    }
    std::int64_t getPosition() override { return position; }

private:
    std::int64_t position = 0;
};

void reportRealTime(benchmark::State& state, std::int64_t framesPerIteration)
{
    state.SetItemsProcessed(state.iterations() * framesPerIteration);
    // Seconds of audio per second of processing, as a counter that benchmark divides by the elapsed time.
    state.counters["xRealTime"] = benchmark::Counter(
        static_cast<double>(state.iterations() * framesPerIteration) / sampleRate, benchmark::Counter::kIsRate);
}

/** Decoding 24-bit stereo at 48 kHz in 65,536-frame blocks from a file held in memory. */
template <typename Encoder, typename Decoder>
void decode24BitStereo(benchmark::State& state)
{
    auto file = std::make_shared<kelm::files::MemoryStream>();
    {
        Encoder encoder;
        kelm::files::setNumberFormat(encoder, kelm::audio::NumberFormat::pcm24, false);
        encoder.openStream(file, kelm::audio::makeChannelLayout(2, sampleRate));
        const auto tone = makeTone();
        for (int i = 0; i < blocksPerFile; ++i)
            encoder.write(tone);
    }
    Decoder decoder;
    if (!decoder.openStream(file))
    {
        state.SkipWithError("the encoded file did not open");
        return;
    }
    kelm::audio::Signal32 block(2, blockFrames);
    for (auto _ : state)
    {
        if (decoder.read(block) < blockFrames)
            decoder.setPosition(0);
        benchmark::DoNotOptimize(block.getReadPointer(0));
    }
    reportRealTime(state, blockFrames);
}

/** Encoding 24-bit stereo at 48 kHz in 65,536-frame blocks. */
template <typename Encoder>
void encode24BitStereo(benchmark::State& state)
{
    const auto tone = makeTone();
    auto stream = std::make_shared<NullStream>();
    Encoder encoder;
    kelm::files::setNumberFormat(encoder, kelm::audio::NumberFormat::pcm24, false);
    encoder.openStream(stream, kelm::audio::makeChannelLayout(2, sampleRate));
    std::int64_t written = 0;
    for (auto _ : state)
    {
        // Stay well inside the 4 GiB of the 32-bit formats: start a new file now and then.
        if (written > (std::int64_t{1} << 31))
        {
            state.PauseTiming();
            stream->setPosition(0);
            encoder.openStream(stream, kelm::audio::makeChannelLayout(2, sampleRate));
            written = 0;
            state.ResumeTiming();
        }
        written += static_cast<std::int64_t>(encoder.write(tone)) * 6;
    }
    reportRealTime(state, blockFrames);
}

void BM_WaveDecode24BitStereo(benchmark::State& state)
{
    decode24BitStereo<kelm::files::WaveEncoder, kelm::files::WaveDecoder>(state);
}
BENCHMARK(BM_WaveDecode24BitStereo);

void BM_WaveEncode24BitStereo(benchmark::State& state)
{
    encode24BitStereo<kelm::files::WaveEncoder>(state);
}
BENCHMARK(BM_WaveEncode24BitStereo);

/** Target: at least 300 times real time. */
void BM_Wave64Decode24BitStereo(benchmark::State& state)
{
    decode24BitStereo<kelm::files::Wave64Encoder, kelm::files::Wave64Decoder>(state);
}
BENCHMARK(BM_Wave64Decode24BitStereo);

/** Target: at least 200 times real time. */
void BM_Wave64Encode24BitStereo(benchmark::State& state)
{
    encode24BitStereo<kelm::files::Wave64Encoder>(state);
}
BENCHMARK(BM_Wave64Encode24BitStereo);

/** Big-endian samples. Target: at least 300 times real time. */
void BM_AiffDecode24BitStereo(benchmark::State& state)
{
    decode24BitStereo<kelm::files::AiffEncoder, kelm::files::AiffDecoder>(state);
}
BENCHMARK(BM_AiffDecode24BitStereo);

/** Target: at least 200 times real time. */
void BM_AiffEncode24BitStereo(benchmark::State& state)
{
    encode24BitStereo<kelm::files::AiffEncoder>(state);
}
BENCHMARK(BM_AiffEncode24BitStereo);

/** Opening a file of 200,000 empty chunks (1.6 MB) from disk, with an anchor target, so every chunk search of
    the open runs: one walk through a window of the file, where it used to take about 8 s of unbuffered
    reads. */
void BM_WaveOpenManyEmptyChunks(benchmark::State& state)
{
    const char* folder = std::getenv("TMPDIR");
    const std::string path = std::string(folder != nullptr ? folder : "/tmp") + "/kelm-bench-chunks.wav";
    {
        auto put32 = [](std::ofstream& out, std::uint32_t v)
        {
            const char bytes[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                                   static_cast<char>(v >> 24)};
            out.write(bytes, 4);
        };
        constexpr std::uint32_t chunks = 200000;
        std::ofstream out(path, std::ios::binary);
        out.write("RIFF", 4);
        put32(out, 4 + 24 + 8 * chunks + 8 + 4);
        out.write("WAVEfmt ", 8);
        put32(out, 16);
        put32(out, 1 | (2u << 16)); // PCM, two channels
        put32(out, 44100);
        put32(out, 44100 * 4);
        put32(out, 4 | (16u << 16)); // block align 4, 16 bits
        for (std::uint32_t i = 0; i < chunks; ++i)
        {
            out.write("junk", 4);
            put32(out, 0);
        }
        out.write("data", 4);
        put32(out, 4);
        put32(out, 0);
    }
    for (auto _ : state)
    {
        auto decoder = std::make_shared<kelm::files::WaveDecoder>();
        decoder->setAnchorTarget(std::make_shared<kelm::AnchorSupport>());
        if (!decoder->openFile(path))
        {
            state.SkipWithError("the file did not open");
            break;
        }
        decoder->close();
    }
    std::remove(path.c_str());
}
BENCHMARK(BM_WaveOpenManyEmptyChunks)->Unit(benchmark::kMillisecond);
} // namespace
