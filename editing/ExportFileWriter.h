#pragma once

#include "dsp/signals/AudioFormat.h"
#include "dsp/io/BaseAudioWriter.h"
#include "formats/BaseAudioEncoder.h"

#include <memory>
#include <string>

namespace kelm::editing
{
/** An encoder writing an export into a new temporary file beside its destination, renamed over the destination
    only when the export completed: a failed or cancelled export never leaves a half-written file and never
    destroys the file that was there. ExportAudioTask and ConvertAndEncodeTask commit it when they complete;
    otherwise the temporary file is removed when the writer goes away.

    The writer should be the encoder's only owner, so that releasing the encoder in commit finishes the file
    (closing chunks, sizes) before the rename. One thread at a time. */
class ExportFileWriter : public audio::BaseAudioWriter
{
public:
    /** Opens the encoder on a new temporary file in the destination's folder. Null when the encoder is null,
        the file cannot be created or the encoder refuses the format (the temporary file is then removed). */
    static std::shared_ptr<ExportFileWriter> create(std::shared_ptr<files::BaseAudioEncoder> encoder,
                                                    const std::string& destinationPath,
                                                    const audio::AudioFormat& format);

    /** Removes the temporary file unless committed. Never throws. */
    ~ExportFileWriter() override;

    /** The encoder's answer; 0 once committed. */
    int write(const audio::Signal32& block) override;

    /** Releases the encoder, which completes the temporary file, and renames the file over the destination.
        True on success; false when the rename failed (the temporary file is removed, the destination is left
        as it was) or when already committed. */
    bool commit();

    const std::string& getDestinationPath() const { return destinationPath; }
    const std::string& getTemporaryPath() const { return temporaryPath; }

private:
    ExportFileWriter(std::shared_ptr<files::BaseAudioEncoder> encoder, std::string destinationPath,
                     std::string temporaryPath);

    std::shared_ptr<files::BaseAudioEncoder> encoder;
    std::string destinationPath;
    std::string temporaryPath;
    bool committed = false;
};
} // namespace kelm::editing
