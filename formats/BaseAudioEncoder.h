#pragma once

#include "core/Anchor.h"
#include "core/BinaryStream.h"
#include "core/PropertyContainer.h"
#include "dsp/io/BaseAudioWriter.h"
#include "dsp/signals/AudioFormat.h"

#include <memory>
#include <string>

namespace kelm::files
{
/** An audio writer that creates a file or takes an output stream. Its property container holds the encoding
    options (copied from the format's settings, ids 0 to 3 and AudioFileProperty::NumberFormat) and the
    metadata to write (AudioFileProperty ids, set before opening).

    Callers' order: create, set options and metadata, optionally setAnchorSource, openFile or openStream with
    the format of the blocks to come, write blocks, finish, release. finish completes the file (closing chunks,
    sizes, tags) and says whether that worked; an encoder released unfinished finishes in its destructor, where
    a failure cannot be reported, so callers that present the file as good call finish first.
    One thread at a time; no lock. */
class BaseAudioEncoder : public audio::BaseAudioWriter, public PropertyContainer
{
public:
    /** Replaces any file or folder of that name (the deletion is not checked), creates the file and hands it
        to openStream. False when the file cannot be created; when openStream fails the new file stays on
        disk. */
    virtual bool openFile(const std::string& path, const audio::AudioFormat& format);

    /** Keeps the stream and writes the file's head. Base: releases the stream and returns false. */
    virtual bool openStream(std::shared_ptr<BinaryOutputStream> stream, const audio::AudioFormat& format);

    /** Completes the file and releases it. True when every byte of the closing writes reached the stream;
        false when one failed (a full disk: the file is then incomplete and must not be used) or the encoder was
        not open. Later calls return false and write nothing. Never throws. Base: true, for encoders whose files
        need no finishing. */
    virtual bool finish();

    /** When set before the encoder is finished, WAV-family encoders write its markers, regions and loops. */
    void setAnchorSource(std::shared_ptr<AnchorSupport> source) { anchorSource = std::move(source); }
    const std::shared_ptr<AnchorSupport>& getAnchorSource() const { return anchorSource; }

protected:
    std::shared_ptr<AnchorSupport> anchorSource;
};
} // namespace kelm::files
