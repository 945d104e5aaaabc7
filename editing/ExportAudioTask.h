#pragma once

#include "core/BaseTask.h"
#include "dsp/io/BaseAudioReader.h"
#include "dsp/io/BaseAudioWriter.h"
#include "editing/AudioProcessingReader.h"

#include <cstdint>
#include <memory>
#include <string>

namespace kelm::editing
{
/** Copies the frames [begin, end) of a reader into an already opened encoder in blocks of 65,536 frames. The
    cleaning wizard exports every track with one, reading the clip through the restoration chain (an
    audio::AudioProcessingReader) on the clip's worker.

    Given as an audio::AudioProcessingReader (the constructor that takes one), the source is read through its
    processor aligned: the task switches the reader to dropping the processor's output delay before positioning
    it, so the exported track starts with the frame at begin and, since the reader pulls on past end for the
    processor's tail, has exactly end - begin frames aligned with the source. Any other reader is read as it
    stands, a processing reader handed over as a plain reader included.

    Frames the reader does not deliver are written as silence: every block is written with the length asked
    for. When every block is written the task ends the file (completeExport): an ExportFileWriter is committed
    (finished, then renamed over its destination), any other encoder finished, so a failed closing write is
    reported instead of a completed export. An ExportFileWriter of an export that fails or is cancelled is
    discarded before the end event (its temporary file removed); another encoder is then left to its owner.

    Events: taskStarted with the name; one taskProgress per block with (p - begin) x 100 / (end - begin)
    percent; then taskCompleted, taskAborted with "Error occurred while encoding audio." (translated) when the
    encoder takes another frame count than it was given (no further block is read) or its file could not be
    finished, or the cancel event. The cancel flag is looked at before anything is read (a task cancelled in its
    queue ends with the cancel event alone, having read and encoded nothing), after each block is read (that
    block is not encoded) and after each block's progress: a cancel costs at most the block being read. */
class ExportAudioTask : public BaseTask
{
public:
    static constexpr int exportBlockFrames = 65536;

    /** name: the task's description (the wizard passes the output file's path). encoder and source must not be
        null (std::invalid_argument). */
    ExportAudioTask(std::string name, std::shared_ptr<audio::BaseAudioWriter> encoder,
                    std::shared_ptr<audio::BaseAudioReader> source, std::int64_t begin, std::int64_t end,
                    Listener* firstListener = nullptr);
    /** Exports through a processing reader, aligned with its source (the export of a track through the
        restoration chain). */
    ExportAudioTask(std::string name, std::shared_ptr<audio::BaseAudioWriter> encoder,
                    std::shared_ptr<audio::AudioProcessingReader> source, std::int64_t begin, std::int64_t end,
                    Listener* firstListener = nullptr);
    ~ExportAudioTask() override = default;

    /** The job; runs once on a worker thread. Allocates one block. */
    void run() override;

    const std::string& getName() const { return name; }

private:
    std::string name;
    std::shared_ptr<audio::BaseAudioWriter> encoder;
    std::shared_ptr<audio::BaseAudioReader> source;
    /** The source again when it was given as a processing reader, else null. */
    std::shared_ptr<audio::AudioProcessingReader> processingSource;
    std::int64_t begin;
    std::int64_t end;
};
} // namespace kelm::editing
