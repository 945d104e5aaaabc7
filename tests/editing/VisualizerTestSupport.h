/*
 * Supplies the visualizer tests with a media source held in memory, small signal builders and
 * pixel access to a rendered bitmap. A test hands a SignalSource to the code it checks, which
 * reads it through the audio and envelope readers the source creates. Each reader keeps its own
 * position, while read counts and audio read positions go to one ReadLog that the test can inspect
 * afterwards. The readers refer back to their source, so it must outlive them.
 */
#pragma once

#include "core/graphics/BitmapImage.h"
#include "dsp/io/BaseAudioReader.h"
#include "dsp/signals/AudioFormat.h"
#include "dsp/signals/Signal.h"
#include "editing/BaseEnvelopeReader.h"
#include "editing/BaseMediaSource.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <numbers>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kelm::test
{
/** What the readers of a SignalSource saw, shared with the test. */
struct ReadLog
{
    std::atomic<int> audioReads{0};
    std::atomic<int> envelopeReads{0};
    // Raised on entry to an audio read and lowered after its delay, so two threads inside read at
    // once make it 2; mostInFlight keeps the highest value reached.
    std::atomic<int> inFlight{0};
    std::atomic<int> mostInFlight{0};
    // Guards positions. The counters are atomic, while failure and readDelayMicroseconds are plain
    // fields, to be set while no read is running.
    std::mutex mutex;
    std::vector<std::int64_t> positions;
    /** When set, every audio read throws this text. */
    std::string failure;
    /** Microseconds each audio read takes, so reads overlap with the transform when they could. */
    int readDelayMicroseconds = 0;
};

/** A media source over a signal in memory: frames outside it read as silence; its envelope holds the minimum and
    maximum of every samplesPerPeak frames (no envelope reader when samplesPerPeak is 0). */
class SignalSource : public editing::BaseMediaSource
{
public:
    SignalSource(audio::Signal32 samples, double rate, int peakFrames = 441)
        : signal(std::move(samples)), format(audio::makeChannelLayout(signal.getNumChannels(), rate)),
          samplesPerPeak(peakFrames), log(std::make_shared<ReadLog>())
    {
    }
    SignalSource(audio::Signal32 samples, audio::AudioFormat sourceFormat, int peakFrames)
        : signal(std::move(samples)), format(std::move(sourceFormat)), samplesPerPeak(peakFrames),
          log(std::make_shared<ReadLog>())
    {
    }

    class Reader : public audio::BaseAudioReader
    {
    public:
        explicit Reader(const SignalSource& owner) : source(owner) { format = owner.format; }
        bool isSeekable() const override { return true; }
        bool setPosition(std::int64_t frame) override
        {
            position = frame;
            return true;
        }
        std::int64_t getPosition() const override { return position; }
        std::int64_t getLength() const override { return source.getLength(); }
        int read(audio::Signal32& block) override
        {
            auto& readLog = *source.log;
            const int now = ++readLog.inFlight;
            int seen = readLog.mostInFlight.load();
            // Raises the maximum without losing a concurrent update: a failed exchange reloads
            // seen, and the loop ends once the stored value is at least now. With now at 2, a
            // stored 1 becomes 2 and a stored 3 stays.
            while (now > seen && !readLog.mostInFlight.compare_exchange_weak(seen, now))
            {
            }
            {
                // The lock ends with this block, before the delay; held any longer, it would keep
                // delayed reads from overlapping.
                std::lock_guard guard(readLog.mutex);
                readLog.positions.push_back(position);
            }
            ++readLog.audioReads;
            if (readLog.readDelayMicroseconds > 0)
                std::this_thread::sleep_for(std::chrono::microseconds(readLog.readDelayMicroseconds));
            // Lowered before the throw, or a failing read would leave the count one too high. A
            // failing read is still logged, but position stays where it was.
            --readLog.inFlight;
            if (!readLog.failure.empty())
                throw std::runtime_error(readLog.failure);
            const int n = block.getNumFrames();
            for (int c = 0; c < block.getNumChannels(); ++c)
            {
                float* out = block.getWritePointer(c);
                for (int i = 0; i < n; ++i)
                {
                    const std::int64_t frame = position + i;
                    // Checks channel and frame before touching the samples, so negative positions,
                    // frames past the end and surplus channels yield 0. With a signal of 100
                    // frames, a block of 4 read at 98 gets two samples and two zeros, and still
                    // counts as 4 frames read.
                    const bool inside =
                        c < source.signal.getNumChannels() && frame >= 0 && frame < source.signal.getNumFrames();
                    out[i] = inside ? source.signal.getReadPointer(c)[frame] : 0.0f;
                }
            }
            position += n;
            return n;
        }

    private:
        const SignalSource& source;
        std::int64_t position = 0;
    };

    class EnvelopeReader : public BaseEnvelopeReader
    {
    public:
        explicit EnvelopeReader(const SignalSource& owner) : source(owner) {}
        bool read(audio::Signal32& minima, audio::Signal32& maxima) override
        {
            ++source.log->envelopeReads;
            const int spp = source.samplesPerPeak;
            for (int c = 0; c < minima.getNumChannels(); ++c)
                for (int p = 0; p < minima.getNumFrames(); ++p)
                {
                    float low = 0.0f;
                    float high = 0.0f;
                    for (int i = 0; i < spp; ++i)
                    {
                        // The position counts peaks here, not frames: with 4 frames per peak,
                        // position 1 and p 0 cover frames 4 to 7.
                        const std::int64_t frame = (position + p) * spp + i;
                        const bool inside =
                            c < source.signal.getNumChannels() && frame >= 0 && frame < source.signal.getNumFrames();
                        const float v = inside ? source.signal.getReadPointer(c)[frame] : 0.0f;
                        // The first frame replaces the starting 0, so a peak made only of 0.5 has
                        // a minimum of 0.5, not 0.
                        low = i == 0 ? v : std::min(low, v);
                        high = i == 0 ? v : std::max(high, v);
                    }
                    minima.getWritePointer(c)[p] = low;
                    maxima.getWritePointer(c)[p] = high;
                }
            position += minima.getNumFrames();
            return true;
        }
        std::int64_t setPosition(std::int64_t value) override
        {
            position = value;
            return value;
        }
        int getSamplesPerPeak() const override { return source.samplesPerPeak; }

    private:
        const SignalSource& source;
        std::int64_t position = 0;
    };

    std::shared_ptr<audio::BaseAudioReader> createAudioReader() override { return std::make_shared<Reader>(*this); }
    std::shared_ptr<BaseEnvelopeReader> createEnvelopeReader() override
    {
        if (samplesPerPeak == 0)
            return nullptr;
        return std::make_shared<EnvelopeReader>(*this);
    }
    audio::AudioFormat getFormat() const override { return format; }
    std::int64_t getLength() const override { return signal.getNumFrames(); }

    ReadLog& getLog() { return *log; }

private:
    // Must stay declared before format: members are initialised in declaration order, and the
    // first constructor takes the channel count from this member after samples has been moved into
    // it.
    audio::Signal32 signal;
    audio::AudioFormat format;
    int samplesPerPeak;
    std::shared_ptr<ReadLog> log;
};

/** channels x frames of one value per channel. */
inline audio::Signal32 makeConstantSignal(std::vector<float> values, int frames)
{
    audio::Signal32 signal(static_cast<int>(values.size()), frames);
    for (int c = 0; c < signal.getNumChannels(); ++c)
        signal.fill(values[static_cast<std::size_t>(c)], 0, -1, c);
    return signal;
}

/** One channel of a sine. */
inline audio::Signal32 makeSine(double frequencyHz, double amplitude, int frames, double rate = 44100.0)
{
    audio::Signal32 signal(1, frames);
    for (int i = 0; i < frames; ++i)
        signal.getWritePointer(0)[i] =
            static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * frequencyHz * i / rate));
    return signal;
}

/** The 32-bit pixel at (x, y), 0xAARRGGBB premultiplied. */
inline std::uint32_t pixelAt(graphics::BitmapImage& image, int x, int y)
{
    const std::uint8_t* pixels = image.lock();
    std::uint32_t value = 0;
    // Rows lie one stride apart, which need not equal width times 4, and memcpy reads the four
    // bytes without requiring an aligned pointer.
    std::memcpy(&value, pixels + static_cast<std::ptrdiff_t>(y) * image.getStrideBytes() + x * 4, sizeof value);
    image.unlock();
    return value;
}

// The shift works on the unsigned pixel, so the result lies between 0 and 255: 0x80402010 gives
// 128.
inline int alphaAt(graphics::BitmapImage& image, int x, int y)
{
    return static_cast<int>(pixelAt(image, x, y) >> 24);
}

/** Every pixel, row by row. */
inline std::vector<std::uint32_t> allPixels(graphics::BitmapImage& image)
{
    std::vector<std::uint32_t> result;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            result.push_back(pixelAt(image, x, y));
    return result;
}
} // namespace kelm::test
