#pragma once

#include "cd/AudioStream.h"
#include "cd/CdBurnBackend.h"
#include "core/BaseTask.h"
#include "dsp/io/SampleFormatConverter.h"
#include "editing/AudioCdLayout.h"
#include "editing/BaseMediaSource.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kelm::test
{
/** A document whose readers compute a known stereo pattern at 44.1 kHz on the fly (so long tracks cost no
    memory); a reader may be slowed per read or throw once it reaches a frame. */
class GeneratedSource : public editing::BaseMediaSource
{
public:
    struct Options
    {
        std::int64_t frames = 44100;
        std::chrono::milliseconds delayPerRead{0};
        /** A read that reaches this frame throws "Reader failed at frame 10000" (-1: never). */
        std::int64_t throwAtFrame = -1;
    };

    explicit GeneratedSource(Options sourceOptions) : options(sourceOptions) {}

    static float sampleAt(int channel, std::int64_t frame)
    {
        return static_cast<float>((frame * 37 + channel * 1001) % 20001 - 10000) / 32768.0f;
    }

    std::shared_ptr<audio::BaseAudioReader> createAudioReader() override { return std::make_shared<Reader>(options); }
    audio::AudioFormat getFormat() const override { return audio::makeChannelLayout(2, 44100.0); }
    std::int64_t getLength() const override { return options.frames; }

private:
    class Reader : public audio::BaseAudioReader
    {
    public:
        explicit Reader(Options readerOptions) : options(readerOptions)
        {
            format = audio::makeChannelLayout(2, 44100.0);
            length = options.frames;
        }
        bool isSeekable() const override { return true; }
        bool setPosition(std::int64_t frame) override
        {
            position = frame;
            return true;
        }
        std::int64_t getPosition() const override { return position; }
        int read(audio::Signal32& block) override
        {
            if (options.delayPerRead.count() > 0)
                std::this_thread::sleep_for(options.delayPerRead);
            const int frames = block.getNumFrames();
            if (options.throwAtFrame >= 0 && position + frames > options.throwAtFrame)
                throw std::runtime_error("Reader failed at frame " + std::to_string(options.throwAtFrame));
            for (int c = 0; c < block.getNumChannels(); ++c)
                for (int f = 0; f < frames; ++f)
                    block.getWritePointer(c)[f] = position + f < length ? sampleAt(c, position + f) : 0.0f;
            position += frames;
            return frames;
        }

    private:
        Options options;
        std::int64_t position = 0;
    };

    Options options;
};

inline std::shared_ptr<editing::AudioCdTrack> makeTrack(std::shared_ptr<editing::BaseMediaSource> source,
                                                        double pauseBefore = 2.0, const std::string& isrc = {})
{
    auto track = std::make_shared<editing::AudioCdTrack>();
    track->setSource("Track", std::move(source), nullptr);
    track->setPauseBeforeTrack(pauseBefore);
    track->setIsrc(isrc);
    return track;
}

inline std::shared_ptr<editing::AudioCdTrack> makeGeneratedTrack(GeneratedSource::Options options,
                                                                 double pauseBefore = 2.0, const std::string& isrc = {})
{
    return makeTrack(std::make_shared<GeneratedSource>(options), pauseBefore, isrc);
}

/** Everything a task told its listener, in order; waitForEnd blocks until it ended. */
class TaskEvents : public BaseTask::Listener
{
public:
    struct Event
    {
        std::string kind;
        std::string text;
        float percent = 0.0f;
    };

    void taskStarted(BaseTask*, const std::string& description) override { record({"started", description, 0.0f}); }
    void taskCompleted(BaseTask*) override { record({"completed", {}, 0.0f}, true); }
    void taskAborted(BaseTask*, const std::string& message) override { record({"aborted", message, 0.0f}, true); }
    void taskProgress(BaseTask*, const std::string& status, float percent) override
    {
        record({"progress", status, percent});
    }

    bool waitForEnds(int count, std::chrono::milliseconds timeout = std::chrono::seconds(60))
    {
        std::unique_lock lock(mutex);
        return wake.wait_for(lock, timeout, [&] { return ends >= count; });
    }
    std::vector<Event> events() const
    {
        std::lock_guard lock(mutex);
        return recorded;
    }
    std::vector<Event> ofKind(const std::string& kind) const
    {
        std::vector<Event> found;
        for (const auto& e : events())
            if (e.kind == kind)
                found.push_back(e);
        return found;
    }
    float lastPercent() const
    {
        std::lock_guard lock(mutex);
        return latestPercent;
    }

private:
    void record(Event event, bool ending = false)
    {
        std::lock_guard lock(mutex);
        if (event.kind == "progress")
            latestPercent = event.percent;
        recorded.push_back(std::move(event));
        if (ending)
        {
            ++ends;
            wake.notify_all();
        }
    }

    mutable std::mutex mutex;
    std::condition_variable wake;
    std::vector<Event> recorded;
    int ends = 0;
    float latestPercent = 0.0f;
};

inline std::vector<std::uint8_t> readBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string readText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/** The track's CD reader read whole from frame 0 as 16-bit little-endian PCM. */
inline std::vector<std::uint8_t> expectedTrackBytes(const editing::AudioCdTrack& track)
{
    auto reader = track.createCdReader();
    EXPECT_NE(reader, nullptr);
    if (!reader)
        return {};
    reader->setPosition(0);
    const auto frames = static_cast<int>(reader->getLength());
    audio::Signal32 block(2, frames);
    reader->read(block);
    audio::SampleFormatConverter converter;
    converter.setFormat(audio::NumberFormat::pcm16, false);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(frames) * 4);
    converter.convertFromFloat(block, bytes.data(), bytes.size());
    return bytes;
}
/** Drives and speeds as a test says; writes wait for a gate and record their order. As the libburn backend, a scan
    holds the service's lock throughout and a write takes it to start, so a write waits behind a held scan. */
class FakeBackend : public cd::CdBurnBackend
{
public:
    bool initialise() override { return available; }
    std::vector<cd::CdDriveDescription> scanDrives() override
    {
        const std::lock_guard serviceLock(service);
        {
            // A held scan answers after releaseScans (or after a minute, so that a test that waits for it on the
            // same thread fails instead of hanging).
            std::unique_lock lock(mutex);
            ++scansStarted;
            wake.notify_all();
            wake.wait_for(lock, std::chrono::seconds(60), [&] { return !scansHeld; });
            ++scansEnded;
        }
        if (failScan)
            throw std::runtime_error("scan failed");
        return drives;
    }
    std::vector<int> getWriteSpeeds(const std::string& address) override
    {
        const auto found = speeds.find(address);
        return found == speeds.end() ? std::vector<int>{} : found->second;
    }
    /** Waits for the service's lock (behind a held scan), reports writing at 25 %, then waits for release,
        reporting again at each sendUpdate; throws failText when set, as a failed write. A cancel is the code's
        under test to heed: this backend never asks the listener for it. */
    void write(const cd::CdWriteRequest& request, cd::CdWriteListener& listener) override
    {
        struct NoControl : cd::CdWriteControl
        {
            void cancelWrite() override {}
        } control;
        {
            const std::lock_guard lock(mutex);
            ++writesAsked;
            wake.notify_all();
        }
        {
            const std::lock_guard serviceLock(service);
        }
        listener.Update(control, 2, 1, 3);
        std::unique_lock lock(mutex);
        writes.push_back(request.address);
        ++running;
        wake.notify_all();
        for (;;)
        {
            wake.wait(lock, [&] { return open || updatesSent < updatesAsked; });
            if (updatesSent == updatesAsked)
                break;
            lock.unlock();
            listener.Update(control, 2, 2, 2);
            lock.lock();
            ++updatesSent;
            wake.notify_all();
        }
        --running;
        if (!failText.empty())
            throw std::runtime_error(failText);
    }

    /** Makes the running write report once more and waits until it has. */
    bool sendUpdate()
    {
        std::unique_lock lock(mutex);
        const int wanted = ++updatesAsked;
        wake.notify_all();
        return wake.wait_for(lock, std::chrono::seconds(60), [&] { return updatesSent >= wanted; });
    }
    bool waitForWritesAsked(int count)
    {
        std::unique_lock lock(mutex);
        return wake.wait_for(lock, std::chrono::seconds(60), [&] { return writesAsked >= count; });
    }

    void release()
    {
        std::lock_guard lock(mutex);
        open = true;
        wake.notify_all();
    }
    void holdScans()
    {
        std::lock_guard lock(mutex);
        scansHeld = true;
    }
    void releaseScans()
    {
        std::lock_guard lock(mutex);
        scansHeld = false;
        wake.notify_all();
    }
    bool waitForScans(int count)
    {
        std::unique_lock lock(mutex);
        return wake.wait_for(lock, std::chrono::seconds(60), [&] { return scansStarted >= count; });
    }
    int endedScans()
    {
        std::lock_guard lock(mutex);
        return scansEnded;
    }
    bool waitForWrites(std::size_t count)
    {
        std::unique_lock lock(mutex);
        return wake.wait_for(lock, std::chrono::seconds(10), [&] { return writes.size() >= count; });
    }

    bool available = true;
    bool failScan = false;
    std::vector<cd::CdDriveDescription> drives;
    std::map<std::string, std::vector<int>> speeds;
    /** The service's lock, taken before mutex. */
    std::mutex service;
    std::mutex mutex;
    std::condition_variable wake;
    /** The writes begun, in order. */
    std::vector<std::string> writes;
    int writesAsked = 0;
    int updatesAsked = 0;
    int updatesSent = 0;
    int running = 0;
    bool open = false;
    bool scansHeld = false;
    int scansStarted = 0;
    int scansEnded = 0;
    std::string failText;
};

} // namespace kelm::test
