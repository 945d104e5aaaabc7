#include "editing/EnvelopeEncoder.h"

#include "core/BinaryStream.h"
#include "editing/PeakEnvelope.h"

#include <algorithm>

namespace kelm::audio
{
namespace
{
/** Of channel c in samples interleaved by channels (count frames), the first sample equal to 0, kept with its
    sign; 0 when none is (never reached: called only when an extreme is 0). */
float firstZero(const float* samples, int count, int channels, int c) noexcept
{
    for (int f = 0; f < count; ++f)
        if (samples[static_cast<std::size_t>(f) * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] ==
            0.0f)
            return samples[static_cast<std::size_t>(f) * static_cast<std::size_t>(channels) +
                           static_cast<std::size_t>(c)];
    return 0.0f;
}

/** The extremes of channel c of count frames interleaved by channels, as a scan from the first sample that
    keeps x when x < minimum (x > maximum) gives them: a NaN first sample stays, later NaNs are passed over,
    and of equal extremes the first is kept (which matters only for 0 and -0). */
void scanChannel(const float* samples, int count, int channels, int c, float& minimum, float& maximum) noexcept
{
    const std::size_t step = static_cast<std::size_t>(channels);
    const float* p = samples + c;
    float low = p[0];
    float high = p[0];
    for (int f = 1; f < count; ++f)
    {
        const float x = p[static_cast<std::size_t>(f) * step];
        low = x < low ? x : low;
        high = x > high ? x : high;
    }
    minimum = low;
    maximum = high;
}

/** Ends a lane scan: lanes [0, laneCount) hold the extremes of the samples before done, lane k those of
    channel k % channels; the samples from done on are taken one by one. */
void finishLanes(const float* lows, const float* highs, int laneCount, const float* samples, int done, int count,
                 int channels, float* minima, float* maxima) noexcept
{
    const int total = count * channels;
    for (int c = 0; c < channels; ++c)
    {
        float low = lows[c];
        float high = highs[c];
        for (int k = c + channels; k < laneCount; k += channels)
        {
            low = lows[k] < low ? lows[k] : low;
            high = highs[k] > high ? highs[k] : high;
        }
        for (int j = done + c; j < total; j += channels)
        {
            const float x = samples[j];
            low = x < low ? x : low;
            high = x > high ? x : high;
        }
        // Lanes see the samples in another order than a plain scan, which changes only which zero wins.
        minima[c] = low == 0.0f ? firstZero(samples, count, channels, c) : low;
        maxima[c] = high == 0.0f ? firstZero(samples, count, channels, c) : high;
    }
}

#ifdef KELM_SIMD_X86
// _mm_min_ps(x, low) is x < low ? x : low, NaNs included, and so are its wider forms; two pairs of
// accumulators hide the latency.
void scanLanesSse2(const float* samples, int count, int channels, float* minima, float* maxima) noexcept
{
    const int total = count * channels;
    const __m128 first = _mm_setr_ps(samples[0], samples[1 % channels], samples[2 % channels], samples[3 % channels]);
    __m128 low0 = first, high0 = first, low1 = first, high1 = first;
    int i = 0;
    for (; i + 8 <= total; i += 8)
    {
        const __m128 x0 = _mm_loadu_ps(samples + i);
        const __m128 x1 = _mm_loadu_ps(samples + i + 4);
        low0 = _mm_min_ps(x0, low0);
        high0 = _mm_max_ps(x0, high0);
        low1 = _mm_min_ps(x1, low1);
        high1 = _mm_max_ps(x1, high1);
    }
    for (; i + 4 <= total; i += 4)
    {
        const __m128 x = _mm_loadu_ps(samples + i);
        low0 = _mm_min_ps(x, low0);
        high0 = _mm_max_ps(x, high0);
    }
    alignas(16) float lows[8];
    alignas(16) float highs[8];
    _mm_store_ps(lows, low0);
    _mm_store_ps(lows + 4, low1);
    _mm_store_ps(highs, high0);
    _mm_store_ps(highs + 4, high1);
    finishLanes(lows, highs, 8, samples, i, count, channels, minima, maxima);
}

KELM_TARGET_AVX2 void scanLanesAvx2(const float* samples, int count, int channels, float* minima,
                                    float* maxima) noexcept
{
    const int total = count * channels;
    const __m256 first =
        _mm256_setr_ps(samples[0], samples[1 % channels], samples[2 % channels], samples[3 % channels],
                       samples[4 % channels], samples[5 % channels], samples[6 % channels], samples[7 % channels]);
    __m256 low0 = first, high0 = first, low1 = first, high1 = first;
    int i = 0;
    for (; i + 16 <= total; i += 16)
    {
        const __m256 x0 = _mm256_loadu_ps(samples + i);
        const __m256 x1 = _mm256_loadu_ps(samples + i + 8);
        low0 = _mm256_min_ps(x0, low0);
        high0 = _mm256_max_ps(x0, high0);
        low1 = _mm256_min_ps(x1, low1);
        high1 = _mm256_max_ps(x1, high1);
    }
    for (; i + 8 <= total; i += 8)
    {
        const __m256 x = _mm256_loadu_ps(samples + i);
        low0 = _mm256_min_ps(x, low0);
        high0 = _mm256_max_ps(x, high0);
    }
    alignas(32) float lows[16];
    alignas(32) float highs[16];
    _mm256_store_ps(lows, low0);
    _mm256_store_ps(lows + 8, low1);
    _mm256_store_ps(highs, high0);
    _mm256_store_ps(highs + 8, high1);
    // finishLanes and whatever runs afterwards are SSE code: dirty upper halves would slow each of their vector
    // instructions.
    _mm256_zeroupper();
    finishLanes(lows, highs, 16, samples, i, count, channels, minima, maxima);
}
#endif

} // namespace

void findInterleavedExtremes(const float* samples, int frames, int channels, float* minima, float* maxima,
                             ExtremesKernel kernel) noexcept
{
    if (frames < 1 || channels < 1)
        return;
#ifdef KELM_SIMD_X86
    // Lane k holds channel k % channels, which needs a channel count that divides the lanes of every kernel.
    if (4 % channels == 0)
    {
        if (kernel == ExtremesKernel::avx2 && getFastestExtremesKernel() == ExtremesKernel::avx2)
            return scanLanesAvx2(samples, frames, channels, minima, maxima);
        if (kernel != ExtremesKernel::scalar)
            return scanLanesSse2(samples, frames, channels, minima, maxima);
    }
#else
    (void)kernel;
#endif
    for (int c = 0; c < channels; ++c)
        scanChannel(samples, frames, channels, c, minima[c], maxima[c]);
}

EnvelopeEncoder::EnvelopeEncoder(std::shared_ptr<files::BinaryOutputStream> outputStream,
                                 const AudioFormat& audioFormat)
    : stream(std::move(outputStream)), format(audioFormat), framesPerValue(framesPerEnvelopeValue(format.sampleRate))
{
    if (framesPerValue > 0 && format.getNumChannels() > 0)
        pending = Signal32(format.getNumChannels(), framesPerValue);
}

void EnvelopeEncoder::addRecord(const Signal32& source, int start, float* record) const noexcept
{
    const int channels = format.getNumChannels();
    for (int c = 0; c < channels; ++c)
        findInterleavedExtremes(source.getReadPointer(c) + start, framesPerValue, 1, record + c, record + channels + c);
}

bool EnvelopeEncoder::prepare(int frames)
{
    const int channels = format.getNumChannels();
    if (frames <= 0 || framesPerValue <= 0 || channels == 0)
        return false;
    const std::int64_t recordsNow = (static_cast<std::int64_t>(pendingFrames) + frames) / framesPerValue;
    const std::size_t floatsPerRecord = 2 * static_cast<std::size_t>(channels);
    if (records.size() < static_cast<std::size_t>(recordsNow) * floatsPerRecord)
        records.resize(static_cast<std::size_t>(recordsNow) * floatsPerRecord);
    return true;
}

bool EnvelopeEncoder::finish(std::int64_t written)
{
    recordCount += written;
    const std::int64_t bytes =
        written * 2 * static_cast<std::int64_t>(format.getNumChannels()) * static_cast<std::int64_t>(sizeof(float));
    return bytes == 0 || files::writeExactly(*stream, records.data(), bytes);
}

int EnvelopeEncoder::write(const Signal32& block)
{
    const int channels = format.getNumChannels();
    const int frames = block.getNumFrames();
    if (block.isEmpty() || block.getNumChannels() != channels || !prepare(frames))
        return 0;

    const std::size_t floatsPerRecord = 2 * static_cast<std::size_t>(channels);
    std::int64_t written = 0;
    int offset = 0;
    if (pendingFrames > 0)
    {
        const int take = std::min(framesPerValue - pendingFrames, frames);
        for (int c = 0; c < channels; ++c)
            copySamples(block.getReadPointer(c), pending.getWritePointer(c) + pendingFrames, take);
        pendingFrames += take;
        offset = take;
        if (pendingFrames == framesPerValue)
        {
            addRecord(pending, 0, records.data());
            ++written;
            pendingFrames = 0;
        }
    }
    for (; frames - offset >= framesPerValue; offset += framesPerValue)
        addRecord(block, offset, records.data() + static_cast<std::size_t>(written++) * floatsPerRecord);
    if (offset < frames)
    {
        pendingFrames = frames - offset;
        for (int c = 0; c < channels; ++c)
            copySamples(block.getReadPointer(c) + offset, pending.getWritePointer(c), pendingFrames);
    }
    return finish(written) ? frames : 0;
}

int EnvelopeEncoder::writeInterleaved(const float* samples, int frames)
{
    const int channels = format.getNumChannels();
    if (samples == nullptr || !prepare(frames))
        return 0;

    const std::size_t floatsPerRecord = 2 * static_cast<std::size_t>(channels);
    const auto at = [&](int frame)
    { return samples + static_cast<std::size_t>(frame) * static_cast<std::size_t>(channels); };
    const auto keep = [&](int from, int count)
    {
        for (int c = 0; c < channels; ++c)
        {
            float* row = pending.getWritePointer(c) + pendingFrames;
            for (int f = 0; f < count; ++f)
                row[f] = at(from + f)[c];
        }
        pendingFrames += count;
    };

    std::int64_t written = 0;
    int offset = 0;
    if (pendingFrames > 0)
    {
        offset = std::min(framesPerValue - pendingFrames, frames);
        keep(0, offset);
        if (pendingFrames == framesPerValue)
        {
            addRecord(pending, 0, records.data());
            ++written;
            pendingFrames = 0;
        }
    }
    for (; frames - offset >= framesPerValue; offset += framesPerValue)
    {
        float* record = records.data() + static_cast<std::size_t>(written++) * floatsPerRecord;
        findInterleavedExtremes(at(offset), framesPerValue, channels, record, record + channels);
    }
    if (offset < frames)
        keep(offset, frames - offset);
    return finish(written) ? frames : 0;
}
} // namespace kelm::audio
