/*
 * Converts between interleaved sample bytes and separate float channels. setFormat installs a
 * matching pair of converters, readChannel and writeChannel built for one codec and byte order, so
 * the format is chosen once and not per sample. convertToFloat and convertFromFloat check the byte
 * count and that a converter is installed, then walk the block channel by channel, stepping one
 * whole frame at a time. On x86, little-endian stereo takes vector loops instead for reading
 * 16-bit and float and for writing float; these must give the same values as the codecs.
 */
#include "dsp/io/SampleFormatConverter.h"

#include "core/TranslationHook.h"
#include "dsp/maths/DecibelHelpers.h"
#include "dsp/signals/SimdDispatch.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace kelm::audio
{
namespace
{
// The last branch is for 8-byte words. The one-byte codecs access p[0] directly and the 24-bit
// codec orders its own bytes, so neither comes here.
template <typename U>
U byteSwap(U v) noexcept
{
    if constexpr (sizeof(U) == 2)
        return __builtin_bswap16(v);
    else if constexpr (sizeof(U) == 4)
        return __builtin_bswap32(v);
    else
        return __builtin_bswap64(v);
}

template <typename U, bool BigEndian>
U loadWord(const std::uint8_t* p) noexcept
{
    U v;
    // memcpy allows any alignment, which a direct read through a U pointer would not.
    std::memcpy(&v, p, sizeof v);
    // Swaps only when the data's order differs from the machine's: bytes 12 34 (hex) read as
    // big-endian on a little-endian machine load as 0x3412 and become 0x1234.
    if constexpr ((std::endian::native == std::endian::big) != BigEndian)
        v = byteSwap(v);
    return v;
}

template <typename U, bool BigEndian>
void storeWord(U v, std::uint8_t* p) noexcept
{
    if constexpr ((std::endian::native == std::endian::big) != BigEndian)
        v = byteSwap(v);
    std::memcpy(p, &v, sizeof v);
}

/** scale x + offset limited to [lo, hi], then rounded to nearest with ties to even (the default rounding mode,
    which nearbyint follows). Computed in double, where every step up to the rounding is exact. A NaN sample
    becomes the zero level (offset). */
inline std::int64_t toCode(float x, double scale, double offset, double lo, double hi) noexcept
{
    // x == x is false only for NaN. Without the test a NaN would fail both comparisons of the
    // limit below and reach the integer cast, where the result is undefined.
    double y = x == x ? scale * static_cast<double>(x) + offset : offset;
    // Limiting before the cast keeps infinities and overloads in range. With the 16-bit scale, 1.0
    // gives 32768 and is cut to 32767, while -1.0 gives -32768 and fits.
    y = y < lo ? lo : (y > hi ? hi : y);
    return static_cast<std::int64_t>(std::nearbyint(y));
}

// The upper limit 2147483647 has no exact float value, so the limit works only because toCode
// computes in double.
inline std::int32_t toCode32(float x) noexcept
{
    return static_cast<std::int32_t>(toCode(x, 2147483648.0, 0.0, -2147483648.0, 2147483647.0));
}

// Code 127 is the zero level in both directions, so decode and encode must keep the same offset.
// 0.5 encodes to 64 + 127 = 191 and decodes to 64 / 128 = 0.5; -1.0 is limited to code 0 and
// returns as -127 / 128.
struct Unsigned8
{
    static constexpr int bytes = 1;
    // Byte order means nothing for one byte, but the unnamed parameter lets readChannel and
    // writeChannel call each codec in the same way.
    template <bool>
    static float decode(const std::uint8_t* p) noexcept
    {
        return static_cast<float>(static_cast<int>(p[0]) - 127) * (1.0f / 128.0f);
    }
    template <bool>
    static void encode(float x, std::uint8_t* p) noexcept
    {
        p[0] = static_cast<std::uint8_t>(toCode(x, 128.0, 127.0, 0.0, 255.0));
    }
};

struct Signed8
{
    static constexpr int bytes = 1;
    template <bool>
    static float decode(const std::uint8_t* p) noexcept
    {
        // The cast to int8_t restores the sign: byte 0xFF becomes -1 and not 255.
        return static_cast<float>(static_cast<std::int8_t>(p[0])) * (1.0f / 128.0f);
    }
    template <bool>
    static void encode(float x, std::uint8_t* p) noexcept
    {
        p[0] = static_cast<std::uint8_t>(static_cast<std::int8_t>(toCode(x, 128.0, 0.0, -128.0, 127.0)));
    }
};

struct Int16
{
    static constexpr int bytes = 2;
    template <bool BigEndian>
    static float decode(const std::uint8_t* p) noexcept
    {
        // The word is swapped as unsigned and only then read as signed, so the sign bit is taken
        // from its final place.
        const auto v = static_cast<std::int16_t>(loadWord<std::uint16_t, BigEndian>(p));
        return static_cast<float>(v) * (1.0f / 32768.0f);
    }
    template <bool BigEndian>
    static void encode(float x, std::uint8_t* p) noexcept
    {
        const auto v = static_cast<std::int16_t>(toCode(x, 32768.0, 0.0, -32768.0, 32767.0));
        storeWord<std::uint16_t, BigEndian>(static_cast<std::uint16_t>(v), p);
    }
};

// Handles 24-bit samples as the top of a 32-bit code, which puts the sign bit in place without a
// separate sign extension. Little-endian bytes 00 00 40 (hex) form 0x40000000 and decode to 0.5.
// The low eight bits of the code are zero, so the conversion to float is exact.
struct Int24
{
    static constexpr int bytes = 3;
    template <bool BigEndian>
    static float decode(const std::uint8_t* p) noexcept
    {
        const std::uint8_t low = BigEndian ? p[2] : p[0];
        const std::uint8_t high = BigEndian ? p[0] : p[2];
        // The three bytes are the upper 24 bits of a 32-bit code.
        const auto code =
            static_cast<std::int32_t>(static_cast<std::uint32_t>(low) << 8 | static_cast<std::uint32_t>(p[1]) << 16 |
                                      static_cast<std::uint32_t>(high) << 24);
        return static_cast<float>(code) * (1.0f / 2147483648.0f);
    }
    // The floor shows on small negative samples: a 32-bit code of -1 shifts to -1, not 0, and is
    // stored as FF FF FF.
    template <bool BigEndian>
    static void encode(float x, std::uint8_t* p) noexcept
    {
        // The upper three bytes of the 32-bit code: a floor division by 256, not a rounding to 24 bits.
        const auto code = static_cast<std::uint32_t>(toCode32(x) >> 8);
        // Bits 8 to 15 go to p[1] in either order; only the outer two bytes trade places.
        const auto low = static_cast<std::uint8_t>(code);
        const auto high = static_cast<std::uint8_t>(code >> 16);
        p[0] = BigEndian ? high : low;
        p[1] = static_cast<std::uint8_t>(code >> 8);
        p[2] = BigEndian ? low : high;
    }
};

// Float holds 24 significant bits, so larger codes are rounded on decoding and a round trip may
// change the low bits. Code 2147483647 decodes to 1.0, which encode limits back to 2147483647.
struct Int32
{
    static constexpr int bytes = 4;
    template <bool BigEndian>
    static float decode(const std::uint8_t* p) noexcept
    {
        const auto v = static_cast<std::int32_t>(loadWord<std::uint32_t, BigEndian>(p));
        return static_cast<float>(v) * (1.0f / 2147483648.0f);
    }
    template <bool BigEndian>
    static void encode(float x, std::uint8_t* p) noexcept
    {
        storeWord<std::uint32_t, BigEndian>(static_cast<std::uint32_t>(toCode32(x)), p);
    }
};

// Copies the bit pattern without scaling or limiting, so values beyond 1.0 and NaN pass through in
// both directions. The swap is done on the integer word, so a reversed pattern is not handled as a
// float.
struct Float32
{
    static constexpr int bytes = 4;
    template <bool BigEndian>
    static float decode(const std::uint8_t* p) noexcept
    {
        return std::bit_cast<float>(loadWord<std::uint32_t, BigEndian>(p));
    }
    template <bool BigEndian>
    static void encode(float x, std::uint8_t* p) noexcept
    {
        storeWord<std::uint32_t, BigEndian>(std::bit_cast<std::uint32_t>(x), p);
    }
};

// Decoding narrows to float and can lose precision; encoding widens exactly, so a finite float
// written here reads back unchanged.
struct Float64
{
    static constexpr int bytes = 8;
    template <bool BigEndian>
    static float decode(const std::uint8_t* p) noexcept
    {
        return static_cast<float>(std::bit_cast<double>(loadWord<std::uint64_t, BigEndian>(p)));
    }
    template <bool BigEndian>
    static void encode(float x, std::uint8_t* p) noexcept
    {
        storeWord<std::uint64_t, BigEndian>(std::bit_cast<std::uint64_t>(static_cast<double>(x)), p);
    }
};

template <typename Codec, bool BigEndian>
void readChannel(const std::uint8_t* source, float* dest, int frames, int step)
{
    // step is the channel count, so stride spans one frame. For 16-bit stereo it is 2 * 2 = 4
    // bytes, and the second channel, passed in starting at byte 2, is read at bytes 2, 6 and 10.
    const std::size_t stride = static_cast<std::size_t>(step) * Codec::bytes;
    for (int t = 0; t < frames; ++t)
        dest[t] = Codec::template decode<BigEndian>(source + static_cast<std::size_t>(t) * stride);
}

template <typename Codec, bool BigEndian>
void writeChannel(const float* source, std::uint8_t* dest, int frames, int step)
{
    const std::size_t stride = static_cast<std::size_t>(step) * Codec::bytes;
    for (int t = 0; t < frames; ++t)
        Codec::template encode<BigEndian>(source[t], dest + static_cast<std::size_t>(t) * stride);
}

#ifdef KELM_SIMD_X86
/** Little-endian 16-bit stereo to two rows: the bulk of every CD-quality import, so it gets a loop of its own
    (the per-channel path reads with a stride the compiler does not vectorise). Same values as Int16::decode:
    the int to float conversion and the power-of-two scale are exact. */
void readStereo16Sse2(const std::uint8_t* source, float* left, float* right, int frames) noexcept
{
    const __m128 scale = _mm_set1_ps(1.0f / 32768.0f);
    int t = 0;
    for (; t + 4 <= frames; t += 4)
    {
        // Each 32-bit lane holds one frame, left in the lower half and right in the upper.
        // Shifting left and then arithmetically right extends the sign of the left sample; the
        // right one needs only the second shift. Lane 0xFFFF0001 gives left 1 and right -1.
        const __m128i pairs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 4 * t));
        const __m128i l = _mm_srai_epi32(_mm_slli_epi32(pairs, 16), 16);
        const __m128i r = _mm_srai_epi32(pairs, 16);
        _mm_storeu_ps(left + t, _mm_mul_ps(_mm_cvtepi32_ps(l), scale));
        _mm_storeu_ps(right + t, _mm_mul_ps(_mm_cvtepi32_ps(r), scale));
    }
    for (; t < frames; ++t)
    {
        left[t] = Int16::decode<false>(source + 4 * t);
        right[t] = Int16::decode<false>(source + 4 * t + 2);
    }
}

// Does the same with eight frames per step and leaves at most seven to the SSE2 loop. It may run
// only where the processor has AVX2, which convertToFloat establishes through getSimdLevel.
KELM_TARGET_AVX2 void readStereo16Avx2(const std::uint8_t* source, float* left, float* right, int frames) noexcept
{
    const __m256 scale = _mm256_set1_ps(1.0f / 32768.0f);
    int t = 0;
    for (; t + 8 <= frames; t += 8)
    {
        // The shifts and conversions work lane by lane, so the frames stay in order and no permute
        // is needed.
        const __m256i pairs = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + 4 * t));
        const __m256i l = _mm256_srai_epi32(_mm256_slli_epi32(pairs, 16), 16);
        const __m256i r = _mm256_srai_epi32(pairs, 16);
        _mm256_storeu_ps(left + t, _mm256_mul_ps(_mm256_cvtepi32_ps(l), scale));
        _mm256_storeu_ps(right + t, _mm256_mul_ps(_mm256_cvtepi32_ps(r), scale));
    }
    // The tail is a call into SSE code the compiler does not mark: without clearing the upper halves here they
    // stay dirty, and every SSE routine that runs afterwards (libvorbis, for one) pays for it on each vector
    // instruction; encoding Ogg Vorbis from a WAV file ran 2.5 times slower.
    _mm256_zeroupper();
    readStereo16Sse2(source + 4 * t, left + t, right + t, frames - t);
}

/** Little-endian float stereo to two rows (the temporary store's layout, read on every playback). */
void readStereoFloat(const std::uint8_t* source, float* left, float* right, int frames) noexcept
{
    int t = 0;
    for (; t + 4 <= frames; t += 4)
    {
        const __m128 first = _mm_loadu_ps(reinterpret_cast<const float*>(source + 8 * t));
        const __m128 second = _mm_loadu_ps(reinterpret_cast<const float*>(source + 8 * t + 16));
        // first holds L0 R0 L1 R1 and second L2 R2 L3 R3. Taking elements 0 and 2 of each gives
        // the four left samples, and elements 1 and 3 the four right ones.
        _mm_storeu_ps(left + t, _mm_shuffle_ps(first, second, _MM_SHUFFLE(2, 0, 2, 0)));
        _mm_storeu_ps(right + t, _mm_shuffle_ps(first, second, _MM_SHUFFLE(3, 1, 3, 1)));
    }
    for (; t < frames; ++t)
    {
        left[t] = Float32::decode<false>(source + 8 * t);
        right[t] = Float32::decode<false>(source + 8 * t + 4);
    }
}

void writeStereoFloatSse2(const float* left, const float* right, std::uint8_t* dest, int frames) noexcept
{
    int t = 0;
    for (; t + 4 <= frames; t += 4)
    {
        const __m128 l = _mm_loadu_ps(left + t);
        const __m128 r = _mm_loadu_ps(right + t);
        // The low unpack gives L0 R0 L1 R1 and the high one L2 R2 L3 R3, which is already file
        // order.
        _mm_storeu_ps(reinterpret_cast<float*>(dest + 8 * t), _mm_unpacklo_ps(l, r));
        _mm_storeu_ps(reinterpret_cast<float*>(dest + 8 * t + 16), _mm_unpackhi_ps(l, r));
    }
    for (; t < frames; ++t)
    {
        Float32::encode<false>(left[t], dest + 8 * t);
        Float32::encode<false>(right[t], dest + 8 * t + 4);
    }
}

KELM_TARGET_AVX2 void writeStereoFloatAvx2(const float* left, const float* right, std::uint8_t* dest,
                                           int frames) noexcept
{
    int t = 0;
    for (; t + 8 <= frames; t += 8)
    {
        const __m256 l = _mm256_loadu_ps(left + t);
        const __m256 r = _mm256_loadu_ps(right + t);
        // The unpacks work within 128-bit halves: frames 0, 1, 4, 5 and 2, 3, 6, 7; the permutes restore order.
        const __m256 low = _mm256_unpacklo_ps(l, r);
        const __m256 high = _mm256_unpackhi_ps(l, r);
        // 0x20 joins the lower halves, giving frames 0 to 3, and 0x31 joins the upper halves,
        // giving frames 4 to 7.
        _mm256_storeu_ps(reinterpret_cast<float*>(dest + 8 * t), _mm256_permute2f128_ps(low, high, 0x20));
        _mm256_storeu_ps(reinterpret_cast<float*>(dest + 8 * t + 32), _mm256_permute2f128_ps(low, high, 0x31));
    }
    // As above: clean upper halves before the SSE tail and whatever SSE code follows.
    _mm256_zeroupper();
    writeStereoFloatSse2(left + t, right + t, dest + 8 * t, frames - t);
}
#endif

// Sets both directions together, so reading and writing cannot end up with different codecs or
// byte orders.
template <typename Codec>
void install(bool bigEndian, SampleFormatConverter::ToFloat& toFloat, SampleFormatConverter::FromFloat& fromFloat)
{
    if (bigEndian)
    {
        toFloat = &readChannel<Codec, true>;
        fromFloat = &writeChannel<Codec, true>;
    }
    else
    {
        toFloat = &readChannel<Codec, false>;
        fromFloat = &writeChannel<Codec, false>;
    }
}
} // namespace

int getBytesPerSample(NumberFormat format) noexcept
{
    switch (format)
    {
    case NumberFormat::pcm8:
    case NumberFormat::pcm8Signed:
        return 1;
    case NumberFormat::pcm16:
        return 2;
    case NumberFormat::pcm24:
        return 3;
    case NumberFormat::pcm32:
    case NumberFormat::float32:
        return 4;
    case NumberFormat::float64:
        return 8;
    }
    // Reached only for a value outside the enumerators. setFormat leaves such a format without
    // converters, so a conversion throws although requiredBytes is then 0.
    return 0;
}

std::vector<std::pair<std::string, NumberFormat>> getNumberFormatNames()
{
    // Signed 8-bit and 64-bit float can be converted too but are not in this list.
    return {{translateText("8 bit PCM"), NumberFormat::pcm8},
            {translateText("16 bit PCM"), NumberFormat::pcm16},
            {translateText("24 bit PCM"), NumberFormat::pcm24},
            {translateText("32 bit PCM"), NumberFormat::pcm32},
            {translateText("32 bit IEEE"), NumberFormat::float32}};
}

void SampleFormatConverter::setFormat(NumberFormat newFormat, bool newBigEndian)
{
    format = newFormat;
    bigEndian = newBigEndian;
    bytesPerSample = kelm::audio::getBytesPerSample(newFormat);
    switch (newFormat)
    {
    case NumberFormat::pcm8:
        install<Unsigned8>(false, toFloat, fromFloat);
        break;
    case NumberFormat::pcm8Signed:
        install<Signed8>(false, toFloat, fromFloat);
        break;
    case NumberFormat::pcm16:
        install<Int16>(newBigEndian, toFloat, fromFloat);
        break;
    case NumberFormat::pcm24:
        install<Int24>(newBigEndian, toFloat, fromFloat);
        break;
    case NumberFormat::pcm32:
        install<Int32>(newBigEndian, toFloat, fromFloat);
        break;
    case NumberFormat::float32:
        install<Float32>(newBigEndian, toFloat, fromFloat);
        break;
    case NumberFormat::float64:
        install<Float64>(newBigEndian, toFloat, fromFloat);
        break;
    default:
        // Converters of an earlier format would read with the wrong sample size.
        toFloat = nullptr;
        fromFloat = nullptr;
        break;
    }
}

// A depth of 32 selects integer PCM; float has to be requested through setFormat. An unsupported
// depth returns false and keeps the previous format.
bool SampleFormatConverter::setBitDepth(int bits, bool newBigEndian)
{
    switch (bits)
    {
    case 8:
        setFormat(NumberFormat::pcm8, false);
        return true;
    case 16:
        setFormat(NumberFormat::pcm16, newBigEndian);
        return true;
    case 24:
        setFormat(NumberFormat::pcm24, newBigEndian);
        return true;
    case 32:
        setFormat(NumberFormat::pcm32, newBigEndian);
        return true;
    default:
        return false;
    }
}

std::size_t SampleFormatConverter::requiredBytes(int channels, int frames) const noexcept
{
    if (channels <= 0 || frames <= 0)
        return 0;
    // Each factor is widened before multiplying, so a large block does not overflow int. Two
    // channels of 1000 frames at 3 bytes need 6000 bytes.
    return static_cast<std::size_t>(channels) * static_cast<std::size_t>(frames) *
           static_cast<std::size_t>(bytesPerSample);
}

void SampleFormatConverter::convertToFloat(const void* bytes, std::size_t byteCount, Signal32& out) const
{
    const int channels = out.getNumChannels();
    const int frames = out.getNumFrames();
    if (byteCount < requiredBytes(channels, frames))
        throw std::invalid_argument("SampleFormatConverter: " + std::to_string(byteCount) +
                                    " bytes cannot hold the block");
    // Tested before the return for an empty block, so a converter without a format throws even
    // when there is nothing to convert.
    if (!toFloat)
        throw std::bad_function_call();
    if (frames <= 0)
        return;
    const auto* source = static_cast<const std::uint8_t*>(bytes);
#ifdef KELM_SIMD_X86
    // The vector loops have no byte swap and a fixed two-channel layout, so every other shape must
    // go to the codec loop below.
    if (channels == 2 && !bigEndian && (format == NumberFormat::pcm16 || format == NumberFormat::float32))
    {
        float* left = out.getWritePointer(0);
        float* right = out.getWritePointer(1);
        if (format == NumberFormat::pcm16)
            (getSimdLevel() == SimdLevel::avx2 ? readStereo16Avx2 : readStereo16Sse2)(source, left, right, frames);
        else
            readStereoFloat(source, left, right, frames);
        return;
    }
#endif
    // Each channel starts at its own sample within the first frame: for 24-bit data, channel 1
    // begins at byte 3.
    for (int c = 0; c < channels; ++c)
        toFloat(source + static_cast<std::size_t>(c) * static_cast<std::size_t>(bytesPerSample), out.getWritePointer(c),
                frames, channels);
}

void SampleFormatConverter::convertFromFloat(const Signal32& in, void* bytes, std::size_t byteCount) const
{
    const int channels = in.getNumChannels();
    const int frames = in.getNumFrames();
    if (byteCount < requiredBytes(channels, frames))
        throw std::invalid_argument("SampleFormatConverter: " + std::to_string(byteCount) +
                                    " bytes cannot hold the block");
    if (!fromFloat)
        throw std::bad_function_call();
    if (frames <= 0)
        return;
    interleaveFrames(in, 0, frames, bytes);
}

// Checks nothing itself: the caller must have set a format, keep startFrame + frames within the
// signal and provide room for the output. convertFromFloat makes its checks before calling.
void SampleFormatConverter::interleaveFrames(const Signal32& in, int startFrame, int frames, void* bytes) const
{
    const int channels = in.getNumChannels();
    auto* dest = static_cast<std::uint8_t*>(bytes);
#ifdef KELM_SIMD_X86
    // Only float has a vector writer; 16-bit stereo goes through the codec loop, which limits and
    // rounds each sample.
    if (channels == 2 && !bigEndian && format == NumberFormat::float32)
        return (getSimdLevel() == SimdLevel::avx2 ? writeStereoFloatAvx2 : writeStereoFloatSse2)(
            in.getReadPointer(0) + startFrame, in.getReadPointer(1) + startFrame, dest, frames);
#endif
    for (int c = 0; c < channels; ++c)
        fromFloat(in.getReadPointer(c) + startFrame,
                  dest + static_cast<std::size_t>(c) * static_cast<std::size_t>(bytesPerSample), frames, channels);
}
} // namespace kelm::audio
