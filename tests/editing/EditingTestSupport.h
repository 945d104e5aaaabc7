#pragma once

#include "dsp/signals/AudioFormat.h"
#include "dsp/signals/Signal.h"
#include "editing/GlobalEditingSettings.h"
#include "editing/TemporaryAudio.h"
#include "editing/TemporarySegmentManager.h"
#include "tests/support/ScopedFileSizeLimit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kelm::test
{
/** A folder of its own inside the test's private temporary folder. */
inline std::string makeTestFolder(const std::string& name)
{
    const std::string folder = std::string(std::getenv("TMPDIR")) + "/" + name;
    std::filesystem::create_directories(folder);
    return folder;
}

/** Points the store folder (global editing property 0) somewhere for one test and restores it afterwards. */
class ScopedTemporaryFolder
{
public:
    explicit ScopedTemporaryFolder(const std::string& folder)
        : previous(editing::getGlobalProperties().getString(editing::GlobalProperty::temporaryFolderPath, {}))
    {
        editing::getGlobalProperties().setString(editing::GlobalProperty::temporaryFolderPath, folder);
    }
    ~ScopedTemporaryFolder()
    {
        editing::getGlobalProperties().setString(editing::GlobalProperty::temporaryFolderPath, previous);
    }
    ScopedTemporaryFolder(const ScopedTemporaryFolder&) = delete;
    ScopedTemporaryFolder& operator=(const ScopedTemporaryFolder&) = delete;

private:
    std::string previous;
};

/** Sample value that names its frame and channel exactly (float holds integers up to 2^24). */
inline float markedSample(int channel, std::int64_t frame)
{
    return static_cast<float>(frame + 1 + channel * 1000000);
}

/** channels × frames of marked samples, frames counted from firstFrame. */
inline audio::Signal32 makeMarkedSignal(int channels, int frames, std::int64_t firstFrame = 0)
{
    audio::Signal32 signal(channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int f = 0; f < frames; ++f)
            signal.getWritePointer(c)[f] = markedSample(c, firstFrame + f);
    return signal;
}

inline audio::AudioFormat makeFormat(int channels, double rate = 44100.0)
{
    return audio::makeChannelLayout(channels, rate);
}

struct CommittedRegion
{
    std::shared_ptr<audio::TemporaryAudio> region;
    std::vector<audio::AudioSegment> segments;
};

/** Writes the signal into a new region of the store in pieces of pieceFrames and commits it. */
inline CommittedRegion writeRegion(const std::shared_ptr<audio::TemporarySegmentManager>& store,
                                   const audio::Signal32& signal, double rate = 44100.0, int pieceFrames = 4096)
{
    CommittedRegion result;
    result.region = store->createTemporaryAudio(store);
    EXPECT_NE(result.region, nullptr);
    if (!result.region)
        return result;
    result.region->setFormat(makeFormat(signal.getNumChannels(), rate));
    auto writer = result.region->createAudioWriter();
    EXPECT_NE(writer, nullptr);
    for (int start = 0; start < signal.getNumFrames(); start += pieceFrames)
    {
        const int count = std::min(pieceFrames, signal.getNumFrames() - start);
        EXPECT_EQ(writer->write(signal.getRegion(start, count)), count);
    }
    writer.reset();
    result.segments = store->commitTemporaryAudio(result.region);
    return result;
}
} // namespace kelm::test
