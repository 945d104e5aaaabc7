#pragma once

#include "audio_io/AudioIO.h"
#include "audio_io/analyzers/BaseAnalyzer.h"
#include "dsp/io/BaseAudioReader.h"
#include "tests/support/MemoryAudioReader.h"
#include "tests/support/audio_io/VirtualAudioDeviceType.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <numbers>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kelm::test
{
/** Sample = frame number on every channel (channel c adds c * 100000 when distinct is set); zeros while idle, like
    the processing reader, without moving. Optionally unseekable or throwing from read. */
class RampSource final : public audio::BaseAudioReader
{
public:
    explicit RampSource(audio::AudioFormat sourceFormat, bool seekable = true) : canSeek(seekable)
    {
        format = std::move(sourceFormat);
        length = 1 << 24;
    }

    audio::AudioFormat getFormat() const override { return format; }
    bool isSeekable() const override { return canSeek; }
    bool setPosition(std::int64_t frame) override
    {
        if (!canSeek)
            return false;
        position = frame;
        return true;
    }
    std::int64_t getPosition() const override
    {
        return canSeek ? position.load() : audio::BaseAudioReader::getPosition();
    }
    int read(audio::Signal32& block) override
    {
        ++reads;
        if (!readError.empty())
            throw std::runtime_error(readError);
        const int frames = block.getNumFrames();
        for (int c = 0; c < block.getNumChannels(); ++c)
        {
            float* row = block.getWritePointer(c);
            for (int i = 0; i < frames; ++i)
                row[i] = isIdle() ? 0.0f : static_cast<float>(position + i + (distinct ? c * 100000 : 0));
        }
        if (!isIdle())
            position += frames;
        return frames;
    }

    std::atomic<std::int64_t> position{0};
    std::atomic<int> reads{0};
    std::string readError;
    bool distinct = false;

private:
    const bool canSeek;
};

/** The in-memory reader of a tone of known frequency and amplitude on every channel, endless. */
class SineSource final : public MemoryAudioReader
{
public:
    SineSource(audio::AudioFormat sourceFormat, double frequencyHz, double amplitude)
        : MemoryAudioReader(sourceFormat, endless,
                            [amplitude, step = 2.0 * std::numbers::pi * frequencyHz /
                                               sourceFormat.sampleRate](int, std::int64_t frame)
                            { return static_cast<float>(amplitude * std::sin(step * static_cast<double>(frame))); })
    {
    }
};

/** An analyzer that counts what the base hands it. */
class CountingAnalyzer : public BaseAnalyzer
{
public:
    bool processQueuedBlock(const audio::Signal32& block, std::int64_t blockPosition) override
    {
        windows.push_back(block.getNumFrames());
        positions.push_back(blockPosition);
        return keepActive;
    }
    void transportStateChanged(int oldState, int newState) override { changes.emplace_back(oldState, newState); }

    std::vector<int> windows;
    std::vector<std::int64_t> positions;
    std::vector<std::pair<int, int>> changes;
    bool keepActive = true;
};

/** Records every notification with the thread it came on (the audio thread's too, hence the lock). */
class RecordingListener final : public AudioIO::Listener
{
public:
    void sourceChanged(std::shared_ptr<audio::BaseAudioReader> source) override { sources.push_back(source); }
    void transportStateChanged(std::shared_ptr<audio::BaseAudioReader>, AudioIO::TransportState state) override
    {
        std::lock_guard lock(mutex);
        states.push_back(state);
        threads.push_back(std::this_thread::get_id());
    }

    std::vector<std::shared_ptr<audio::BaseAudioReader>> sources;
    std::vector<AudioIO::TransportState> states;
    std::vector<std::thread::id> threads;
    std::mutex mutex;
};

/** A mouse release at the centre of the component. */
inline juce::MouseEvent mouseUpOver(juce::Component& component)
{
    const auto centre = component.getLocalBounds().getCentre().toFloat();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), centre, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                            &component, &component, juce::Time::getCurrentTime(), centre, juce::Time::getCurrentTime(),
                            1, false);
}

inline audio::AudioFormat stereoFormat(double rate)
{
    return {{audio::ChannelType::Left, audio::ChannelType::Right}, rate};
}

inline audio::AudioFormat monoFormat(double rate)
{
    return {{audio::ChannelType::Mono}, rate};
}

/** A device manager that lists only the virtual type, with the capture sized for a few seconds. */
class VirtualDeviceTest : public ::testing::Test
{
protected:
    void addDeviceType(std::vector<VirtualDeviceSpec> specs = {VirtualDeviceSpec{}}, bool separate = true)
    {
        auto type = std::make_unique<VirtualAudioDeviceType>(std::move(specs), separate);
        device = type.get();
        manager.addAudioDeviceType(std::move(type));
        device->setOutputCapture(4 * 48000);
    }

    /** One device that offers only this rate. */
    void addSingleRateDevice(double rate)
    {
        VirtualDeviceSpec spec;
        spec.sampleRates = {rate};
        addDeviceType({spec});
    }

    AudioIO& createAudioIO(const juce::XmlElement* saved = nullptr)
    {
        if (device == nullptr)
            addDeviceType();
        io = std::make_unique<AudioIO>(manager, saved);
        return *io;
    }

    const float* captured(int channel) const { return device->getCapturedOutput().getReadPointer(channel); }

    juce::AudioDeviceManager manager;
    VirtualAudioDeviceType* device = nullptr;
    std::unique_ptr<AudioIO> io;
};
} // namespace kelm::test
