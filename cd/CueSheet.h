#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelm::cd
{
/** A cue sheet's description of a disc image: the data files in order and the tracks in them. Only raw images
    (FILE ... BINARY) of 2,352-byte sectors are described; sector n of a file lies at byte n x 2,352 of it. */
struct CueSheet
{
    struct File
    {
        /** As the cue sheet names it, and resolved against the cue sheet's folder. */
        std::string name;
        std::filesystem::path path;
        /** The cue sheet's line of its FILE entry (1 is the first). */
        int line = 0;
    };

    struct Track
    {
        int number = 0;
        /** Index into files. */
        std::size_t file = 0;
        /** INDEX 01 as a sector of its file. */
        std::int32_t start = 0;
        bool audio = true;
        /** The line of its TRACK entry. */
        int line = 0;
    };

    std::vector<File> files;
    std::vector<Track> tracks;
};

/** A cue sheet that cannot describe a disc: what is wrong and on which line (0: the sheet as a whole). */
class CueSheetError : public std::runtime_error
{
public:
    CueSheetError(int lineNumber, const std::string& text) : std::runtime_error(text), line(lineNumber) {}
    const int line;
};

/** Reads a cue sheet's text (a UTF-8 byte-order mark and either line ending allowed). Keywords that describe the
    disc's text or gaps outside the data (TITLE, PERFORMER, REM, PREGAP, ...) are passed over; everything else
    must be well formed. Throws CueSheetError. */
CueSheet parseCueSheet(const std::string& text, const std::filesystem::path& folder);
} // namespace kelm::cd
