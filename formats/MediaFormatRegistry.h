#pragma once

#include "core/Anchor.h"
#include "core/FileTypeDescription.h"
#include "formats/BaseAudioDecoder.h"
#include "formats/BaseMediaFileFormat.h"

#include <memory>
#include <string>
#include <vector>

namespace kelm::files
{
/** The file formats the system knows, in registration order, and the place where a file name becomes an opened
    decoder with a worded error when it cannot. The application fills one at start-up (before it restores the
    format options) and uses it for import, export and the media browser; every convolution processor fills one
    of its own for its impulse-response files.

    Lists and lookups share the format objects, so an option changed through one is seen by every later encoder
    of that format. Filled before it is shared and not changed afterwards: every other operation only reads, so
    reads may run on several threads at once. No lock. */
class MediaFormatRegistry
{
public:
    /** Appends Wave, Ogg Vorbis, AAC, MP3, FLAC, AIFF, Wave64 and WMA, in this order, giving Wave, AIFF and
        Wave64 their number format (16 bit PCM, "NUMBER-FORMAT") and AAC and WMA their bit rate (128,
        "BITRATE"). Existing entries stay: calling it twice lists every format twice. */
    void registerDefaultFormats();

    void addFormat(std::shared_ptr<BaseMediaFileFormat> format);

    /** The first format listing the path's extension (the text after the last "." of the file name), compared
        without regard to ASCII case; empty when none does. */
    std::shared_ptr<BaseMediaFileFormat> findFormatForFile(const std::string& path) const;

    /** True when a readable format lists the extension (given without the dot) in lower case. */
    bool isReadableExtension(const std::string& extension) const;

    /** "All Known Media Files" with the extensions of every readable format in order, then each readable format's
        file type. */
    std::vector<FileTypeDescription> getReadableFileTypes() const;

    /** Each writable format's file type, in order: the export's list. */
    std::vector<FileTypeDescription> getWritableFileTypes() const;

    /** The format at that position among the writable ones; empty for a position outside them. */
    std::shared_ptr<BaseMediaFileFormat> getWritableFormat(int index) const;

    /** The file opened by the decoder of its format, or empty with error replaced by the reason, translated and
        naming the file (its name without the folder) or the format: "The file #FILE# does not exist.", "Unable
        to determine the format of #FILE#", "Unable to create #FORMAT# decoder", "The file #FILE# cannot be read:
        permission denied." when this process may not read it, or, when the decoder refuses the file for any
        other reason (its getOpenError included), "Unable to parse the file #FILE#", except that a file refused
        for holding too much is told by the decoder's getLimitError.
        error is not touched on success. With an anchor target the decoder adds the file's markers to it.
        Nothing is thrown for a missing, unknown or unreadable file. */
    std::shared_ptr<BaseAudioDecoder> createDecoderForFile(const std::string& path, std::string& error,
                                                           std::shared_ptr<AnchorSupport> anchorTarget = {}) const;

    /** The formats in registration order; the owner walks them to save and restore their options. */
    std::vector<std::shared_ptr<BaseMediaFileFormat>> formats;
};
} // namespace kelm::files
