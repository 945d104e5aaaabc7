#pragma once

#include "core/PropertyContainer.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

/** The Vorbis comment fields that FLAC and Ogg Vorbis files share, and their AudioFileProperty ids. Pure
    functions; any thread. */
namespace kelm::files
{
/** Reads one comment entry "NAME=value": the name is compared without regard to case with the nine known
    names, and on a match the value, with every invalid UTF-8 byte made U+FFFD, is stored as text under its id
    (a later entry of the same name replaces an earlier one). An entry without "=" or starting with "=" and
    unknown names are ignored. Returns whether a value was stored. */
bool readVorbisComment(std::string_view entry, PropertyContainer& metadata);

/** The (NAME, value) pairs to write for the text properties present, in the order TITLE, ARTIST, ALBUM,
    GENRE, DATE, COPYRIGHT, DESCRIPTION, ISRC, TRACK. Values are made valid UTF-8 (invalid bytes as U+FFFD) and
    end at their first zero byte; a property that is not text is left out. */
std::vector<std::pair<std::string, std::string>> makeVorbisComments(const PropertyContainer& metadata);
} // namespace kelm::files
