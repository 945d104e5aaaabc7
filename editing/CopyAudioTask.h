#pragma once

#include "core/BaseTask.h"
#include "dsp/io/BaseAudioReader.h"
#include "dsp/io/BaseAudioWriter.h"
#include "dsp/processors/AudioFormatConversion.h"
#include "dsp/signals/AudioFormat.h"

#include <cstdint>
#include <memory>
#include <string>

namespace kelm::editing
{
/** Copies the whole of a reader into a writer, converting to the target format on the way (a time-stretched
    clip's render, for instance). A converter exists only when the source's rate or channel list differs from the
    target's; its resampler runs with "FilterLength" 20, "CutOffScaling" 99, "UpSamplingFactor" 1,024 and linear
    interpolation on. The destination gets exactly round((end - begin) x target rate / source rate) frames, the
    converter's delay skipped at the start and its tail flushed at the end; without a converter the blocks pass
    unchanged. Blocks of the smallest power of two not below the source's rate.

    Runs once on a worker. Events: taskStarted with the name; before each block read, progress at the frames
    written so far of the destination's length (0 % first); then taskCompleted (at
    once for an empty source), taskAborted "Error occurred while encoding audio." when the destination takes
    fewer frames than it is given (nothing more is read) or when the converter refuses a rate (not finite or not
    above 0), or the cancel event (what was written stays). */
class CopyAudioTask : public BaseTask
{
public:
    /** Null source or destination throw std::invalid_argument. Registers no listener. */
    CopyAudioTask(std::string name, std::shared_ptr<audio::BaseAudioReader> source,
                  std::shared_ptr<audio::BaseAudioWriter> destination, const audio::AudioFormat& targetFormat);
    ~CopyAudioTask() override;

    void run() override;

    /** The converter, or null when the formats agree. */
    const audio::AudioFormatConversion* getConverter() const noexcept { return converter.get(); }

private:
    std::string name;
    std::shared_ptr<audio::BaseAudioReader> source;
    std::shared_ptr<audio::BaseAudioWriter> destination;
    audio::AudioFormat targetFormat;
    std::int64_t begin = 0;
    std::int64_t end = 0;
    std::unique_ptr<audio::AudioFormatConversion> converter;
    bool formatsAccepted = true;
};
} // namespace kelm::editing
