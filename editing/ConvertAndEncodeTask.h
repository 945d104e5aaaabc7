#pragma once

#include "dsp/io/BaseAudioReader.h"
#include "dsp/io/BaseAudioWriter.h"
#include "dsp/processors/AudioFormatConversion.h"
#include "dsp/processors/BaseAudioProcessor.h"
#include "dsp/signals/AudioFormat.h"
#include "editing/BasePreAnalysisTask.h"

#include <memory>
#include <string>

namespace kelm::editing
{
/** Converts the whole of a reader to a target format (channel layout and rate), runs it through an optional
    processing chain, with the analysis passes its members need, and encodes it.

    The output has exactly round(source length x converter ratio [x chain ratio]) frames, aligned with the
    source: the chain's and the converter's output delays are dropped at the start, and the source is read on
    past its end (frames it does not deliver count as silence) until the processors' tails are out.

    Events: taskStarted with the name; the analysis passes' progress; per written block 100 / (passes + 1) x
    (written / output length + passes) percent (a block dropped whole while skipping the delay repeats the
    last value); then taskCompleted, or taskAborted with "Unable to convert audio format." or "Processing chain
    doesn't accept target format." (both untranslated), "Error occurred while encoding audio." (translated) when
    the encoder takes another frame count than given or its file could not be finished, or the cancel event.
    The file is ended as ExportAudioTask ends it: committed or finished on completion, an ExportFileWriter
    discarded when the task fails or is cancelled (after a cancel during the analysis passes, as run returns). */
class ConvertAndEncodeTask : public BasePreAnalysisTask
{
public:
    static constexpr int defaultBlockFrames = 65536;

    /** encoder and source must not be null (std::invalid_argument); chain may be. The source's format is taken
        now. */
    ConvertAndEncodeTask(std::string name, std::shared_ptr<audio::BaseAudioWriter> encoder,
                         std::shared_ptr<audio::BaseAudioReader> source,
                         std::shared_ptr<audio::BaseAudioProcessor> chain, const audio::AudioFormat& targetFormat,
                         int blockSize = defaultBlockFrames, Listener* firstListener = nullptr);
    ~ConvertAndEncodeTask() override = default;

    /** The job; runs once on a worker thread. Sets the converter's and the chain's formats. */
    void run() override;

    const std::string& getName() const { return name; }

private:
    std::string name;
    std::shared_ptr<audio::BaseAudioWriter> encoder;
    std::shared_ptr<audio::BaseAudioReader> source;
    std::shared_ptr<audio::BaseAudioProcessor> chain;
    audio::AudioFormat targetFormat;
    audio::AudioFormat sourceFormat;
    std::shared_ptr<audio::AudioFormatConversion> converter;
};
} // namespace kelm::editing
