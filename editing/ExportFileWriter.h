#pragma once

#include "dsp/io/BaseAudioWriter.h"
#include "dsp/signals/AudioFormat.h"
#include "formats/BaseAudioEncoder.h"

#include <memory>
#include <string>

namespace kelm::editing
{
/** An encoder writing an export into a new temporary file beside its destination, renamed over the destination
    only when the export completed and the encoder finished the file: a failed or cancelled export, or one whose
    closing writes failed (a full disk), never leaves a half-written file and never destroys the file that was
    there. ExportAudioTask and ConvertAndEncodeTask commit it when they complete and discard it when they end
    otherwise, so the hidden temporary file goes when the task ends; the destructor discards as a last resort.

    The writer should be the encoder's only owner, so that the file is closed before the rename. One thread at a
    time. */
class ExportFileWriter : public audio::BaseAudioWriter
{
public:
    /** Opens the encoder on a new temporary file in the destination's folder. Null when the encoder is null,
        the file cannot be created or the encoder refuses the format (the temporary file is then removed). */
    static std::shared_ptr<ExportFileWriter> create(std::shared_ptr<files::BaseAudioEncoder> encoder,
                                                    const std::string& destinationPath,
                                                    const audio::AudioFormat& format);

    /** Makes commit refuse to replace a file that exists at the destination by then (one made after the caller
        checked): that file keeps its bytes, the temporary file goes and destinationExisted becomes true. */
    void setNoReplace() noexcept { noReplace = true; }
    /** True when a no-replace commit found a file at the destination. */
    bool destinationExisted() const noexcept { return foundExisting; }

    /** Discards the export unless committed. Never throws. */
    ~ExportFileWriter() override;

    /** The encoder's answer; 0 once committed. */
    int write(const audio::Signal32& block) override;

    /** Finishes the encoder (closing chunks, sizes), releases it and renames the temporary file over the
        destination. True on success; false, with the temporary file removed and the destination left as it
        was, when the encoder's finish or the rename failed, or when already committed or discarded. */
    bool commit();

    /** Abandons the export: releases the encoder unfinished and removes the temporary file; the destination
        stays as it was. Nothing happens once committed or discarded. Never throws. */
    void discard() noexcept;

    /** The system's text for the first write, finish or rename that failed ("No space left on device"); empty
        when none failed or the system gave no reason. */
    const std::string& getFailureReason() const { return failureReason; }

    const std::string& getDestinationPath() const { return destinationPath; }
    const std::string& getTemporaryPath() const { return temporaryPath; }

private:
    ExportFileWriter(std::shared_ptr<files::BaseAudioEncoder> encoder, std::string destinationPath,
                     std::string temporaryPath);

    void noteSystemFailure(int error);

    std::shared_ptr<files::BaseAudioEncoder> encoder;
    std::string failureReason;
    std::string destinationPath;
    std::string temporaryPath;
    bool committed = false;
    bool noReplace = false;
    bool foundExisting = false;
};
/** Ends an export that completed: commits an ExportFileWriter, finishes any other encoder (a writer that is no
    encoder needs nothing). False when that failed: the export must be reported as an encoding error. */
bool completeExport(audio::BaseAudioWriter& encoder);

/** Ends an export that failed or was cancelled: an ExportFileWriter is discarded at once (its temporary file
    removed); other writers are left to their owners. Never throws. */
void abandonExport(audio::BaseAudioWriter& encoder) noexcept;

/** Abandons the export when a task's run leaves without completing it, an exception included (after a commit
    it does nothing). */
class ExportEndGuard
{
public:
    explicit ExportEndGuard(audio::BaseAudioWriter& exportEncoder) : encoder(exportEncoder) {}
    ~ExportEndGuard() { abandonExport(encoder); }
    ExportEndGuard(const ExportEndGuard&) = delete;
    ExportEndGuard& operator=(const ExportEndGuard&) = delete;

private:
    audio::BaseAudioWriter& encoder;
};
} // namespace kelm::editing
