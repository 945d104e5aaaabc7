#pragma once

#include "dsp/io/SampleFormatConverter.h"
#include "dsp/signals/AudioFormat.h"
#include "dsp/signals/Signal.h"
#include "editing/Timeline.h"
#include "editing/TimelineClip.h"
#include "editing/TimelineTrack.h"
#include "formats/AudioFileProperty.h"
#include "formats/WaveEncoder.h"
#include "tests/editing/EditingTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace kelm::test
{
/** A signal whose sample (c, f) is value(c, f). */
inline audio::Signal32 makeSignal(int channels, int frames, const std::function<float(int, int)>& value)
{
    audio::Signal32 signal(channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int f = 0; f < frames; ++f)
            signal.getWritePointer(c)[f] = value(c, f);
    return signal;
}

/** A ramp that tells every frame apart: frame f of channel c holds (f + 1) / 2^17, negated on odd channels. */
inline float rampValue(int channel, int frame)
{
    const float value = static_cast<float>(frame + 1) / 131072.0f;
    return channel % 2 == 0 ? value : -value;
}

/** The signal as a 32-bit float WAV file, which reads back bit for bit. */
inline void writeFloatWave(const std::string& path, const audio::Signal32& signal, const audio::AudioFormat& format)
{
    files::WaveEncoder encoder;
    files::setNumberFormat(encoder, audio::NumberFormat::float32, false);
    ASSERT_TRUE(encoder.openFile(path, format));
    ASSERT_EQ(encoder.write(signal), signal.getNumFrames());
    ASSERT_TRUE(encoder.finish());
}

/** A timeline of the format with trackCount empty tracks, each sending 1 to the master. */
inline std::unique_ptr<editing::Timeline> makeTimeline(const audio::AudioFormat& format, int trackCount)
{
    auto timeline = std::make_unique<editing::Timeline>();
    timeline->setFormat(format);
    for (int i = 0; i < trackCount; ++i)
    {
        auto track = std::make_shared<editing::TimelineTrack>(format);
        track->setSend(editing::Timeline::masterBus, 1.0f);
        timeline->insertTrack(i, track);
    }
    return timeline;
}

/** A clip over a WAV file holding the signal, at start on the track, added to the timeline. */
inline std::shared_ptr<editing::TimelineClip> addWaveClip(editing::Timeline& timeline, int track, std::int64_t start,
                                                          const std::string& path, const audio::Signal32& signal,
                                                          const audio::AudioFormat& format)
{
    writeFloatWave(path, signal, format);
    auto clip =
        std::make_shared<editing::TimelineClip>(track, start, path, path + ".peaks", format, signal.getNumFrames());
    timeline.addClip(clip);
    return clip;
}
} // namespace kelm::test
