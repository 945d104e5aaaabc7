/*
 * Reads the text of a cue sheet into a list of files and a list of tracks, each track with its
 * file and start sector. The parser goes line by line: wordsOf splits a line, the first word
 * selects the entry, and small helpers turn times and numbers into values or nullopt. Order
 * matters, since a TRACK needs a FILE before it and an INDEX applies to the latest TRACK. The
 * first error ends the parse with a CueSheetError that carries the line to blame.
 */
#include "cd/CueSheet.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace kelm::cd
{
namespace
{
std::string upper(std::string text)
{
    // The cast matters: std::toupper is undefined for negative values, which a char above 127 may
    // have.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
    return text;
}

/** The words of a line; a word in double quotes may hold blanks. nullopt when a quote is not closed. */
std::optional<std::vector<std::string>> wordsOf(const std::string& line)
{
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < line.size())
    {
        if (line[at] == ' ' || line[at] == '\t')
        {
            ++at;
            continue;
        }
        if (line[at] == '"')
        {
            // There is no escape for a quote: the next one closes the word. An empty pair gives an
            // empty word, which still counts as one, so callers must test for it.
            const auto end = line.find('"', at + 1);
            if (end == std::string::npos)
                return std::nullopt;
            words.push_back(line.substr(at + 1, end - at - 1));
            at = end + 1;
            continue;
        }
        // Without a blank ahead, find_first_of gives npos and min turns it into the line's end. A
        // quote inside such a word is kept as an ordinary character.
        const auto end = std::min(line.find_first_of(" \t", at), line.size());
        words.push_back(line.substr(at, end - at));
        at = end;
    }
    return words;
}

// Limits what a message may repeat from the input: at most 40 characters, all printable ASCII.
bool isPlain(const std::string& word)
{
    return word.size() <= 40 && std::all_of(word.begin(), word.end(),
                                            [](char c)
                                            {
                                                const auto u = static_cast<unsigned char>(c);
                                                return u >= 32 && u < 127;
                                            });
}

/** A word for a message: quoted as written when it is plain text. */
std::string shown(const std::string& word)
{
    return isPlain(word) ? "\"" + word + "\"" : "(unreadable text)";
}

/** mm:ss:ff (75 frames a second) as sectors; nullopt when malformed. */
std::optional<std::int32_t> sectorsOf(const std::string& time)
{
    int fields[3] = {};
    std::size_t at = 0;
    for (int i = 0; i < 3; ++i)
    {
        const auto start = at;
        // At most four digits a field, which keeps the sum far inside 32 bits: 9999:59:74 is
        // 44999999 sectors. A fifth digit is left over and fails the test for the colon or for the
        // end.
        while (at < time.size() && std::isdigit(static_cast<unsigned char>(time[at])) && at - start < 4)
            fields[i] = fields[i] * 10 + (time[at++] - '0');
        // Each field needs a digit, and the first two a colon, which the test also steps over.
        if (at == start || (i < 2 && (at >= time.size() || time[at++] != ':')))
            return std::nullopt;
    }
    if (at != time.size() || fields[1] >= 60 || fields[2] >= 75)
        return std::nullopt;
    // 02:10:30 is 130 seconds, so 130 * 75 + 30 = 9780 sectors.
    return (fields[0] * 60 + fields[1]) * 75 + fields[2];
}

std::optional<int> numberOf(const std::string& word)
{
    // One or two digits only, so std::stoi cannot throw and the result is at most 99; callers need
    // to test just the lower bound.
    if (word.empty() || word.size() > 2 ||
        !std::all_of(word.begin(), word.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
        return std::nullopt;
    return std::stoi(word);
}
} // namespace

CueSheet parseCueSheet(const std::string& text, const std::filesystem::path& folder)
{
    CueSheet sheet;
    // Whether the latest track has its INDEX 01. True at first, as no track is waiting for one
    // yet.
    bool hasStart = true;
    // Steps over a UTF-8 byte order mark, which would otherwise become part of the first keyword.
    std::size_t at = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    int line = 0;
    while (at < text.size())
    {
        ++line;
        auto end = text.find_first_of("\r\n", at);
        if (end == std::string::npos)
            end = text.size();
        const auto content = text.substr(at, end - at);
        // A CR LF pair is one line break, so line numbers match an editor's. On a last line
        // without a break, at becomes size + 1 and the loop ends.
        at = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);

        const auto parsed = wordsOf(content);
        if (!parsed)
            throw CueSheetError(line, "a quotation mark is not closed");
        const auto& words = *parsed;
        if (words.empty())
            continue;
        const auto keyword = upper(words[0]);
        auto expect = [&](std::size_t count, const char* form)
        {
            if (words.size() != count)
                throw CueSheetError(line, std::string("expected ") + form);
        };
        auto needTrack = [&]
        {
            if (sheet.tracks.empty())
                throw CueSheetError(line, keyword + " comes before the first TRACK");
        };

        if (keyword == "FILE")
        {
            expect(3, "FILE \"name\" BINARY");
            const auto type = upper(words[2]);
            if (type != "BINARY")
                throw CueSheetError(line, "only raw disc images (FILE ... BINARY) can be read, not " + shown(words[2]));
            if (words[1].empty())
                throw CueSheetError(line, "the FILE entry names no file");
            std::filesystem::path path(words[1]);
            // A relative name is looked up in the given folder; the name as written is kept beside
            // the path.
            sheet.files.push_back({words[1], path.is_absolute() ? path : folder / path, line});
        }
        else if (keyword == "TRACK")
        {
            expect(3, "TRACK number mode");
            if (sheet.files.empty())
                throw CueSheetError(line, "TRACK comes before the first FILE");
            // A missing INDEX 01 shows only when the next TRACK arrives, so the error names the
            // earlier track's line.
            if (!hasStart)
                throw CueSheetError(sheet.tracks.back().line,
                                    "track " + std::to_string(sheet.tracks.back().number) + " has no INDEX 01");
            const auto number = numberOf(words[1]);
            if (!number || *number < 1)
                throw CueSheetError(line, "the track number " + shown(words[1]) + " is not one from 1 to 99");
            // Numbers must rise but may skip: 3 then 7 is accepted, 3 then 3 is not.
            if (!sheet.tracks.empty() && *number <= sheet.tracks.back().number)
                throw CueSheetError(line, "track " + std::to_string(*number) + " follows track " +
                                              std::to_string(sheet.tracks.back().number));
            const auto mode = upper(words[2]);
            if (mode != "AUDIO" && mode != "MODE1/2352" && mode != "MODE2/2352")
                throw CueSheetError(line, "tracks of the kind " + shown(words[2]) + " cannot be read");
            // File and start are provisional until INDEX 01 sets them.
            sheet.tracks.push_back({*number, sheet.files.size() - 1, 0, mode == "AUDIO", line});
            hasStart = false;
        }
        else if (keyword == "INDEX")
        {
            expect(3, "INDEX number mm:ss:ff");
            needTrack();
            const auto number = numberOf(words[1]);
            const auto sectors = sectorsOf(words[2]);
            if (!number || !sectors)
                throw CueSheetError(line, "expected INDEX number mm:ss:ff");
            auto& track = sheet.tracks.back();
            // Other index numbers, such as the 00 of a gap, are checked for form and then dropped.
            if (*number != 1)
                continue;
            if (hasStart)
                throw CueSheetError(line, "track " + std::to_string(track.number) + " has two INDEX 01 entries");
            // A track starts in the file named last, which may follow its TRACK entry (a gap kept at the end
            // of the file before).
            track.file = sheet.files.size() - 1;
            track.start = *sectors;
            hasStart = true;
            if (sheet.tracks.size() > 1)
            {
                const auto& before = sheet.tracks[sheet.tracks.size() - 2];
                // Starts count from the beginning of their own file, so only tracks in the same
                // file can be compared. Equal starts are refused too, as the earlier track would
                // be empty.
                if (before.file == track.file && before.start >= track.start)
                    throw CueSheetError(line, "track " + std::to_string(track.number) +
                                                  " starts before the end of track " + std::to_string(before.number));
            }
        }
        else if (keyword == "PREGAP" || keyword == "POSTGAP")
        {
            // Silence that the image does not hold: the tracks are read as the file holds them.
            expect(2, (keyword + " mm:ss:ff").c_str());
            needTrack();
            if (!sectorsOf(words[1]))
                throw CueSheetError(line, "expected " + keyword + " mm:ss:ff");
        }
        else if (keyword == "CATALOG" || keyword == "CDTEXTFILE" || keyword == "FLAGS" || keyword == "ISRC" ||
                 keyword == "PERFORMER" || keyword == "SONGWRITER" || keyword == "TITLE" || keyword == "REM")
        {
            // Known entries that do not affect where the tracks lie; their operands are not
            // checked.
            continue;
        }
        else
        {
            // A first word that is not plain text suggests the input is no cue sheet at all, so
            // the message does not repeat it.
            throw CueSheetError(line, isPlain(words[0]) ? "unknown entry " + shown(words[0])
                                                        : std::string("the line is not text of a cue sheet"));
        }
    }
    if (sheet.tracks.empty())
        throw CueSheetError(0, "it lists no tracks");
    // The last track has no later TRACK to trigger the check above, so it is made here.
    if (!hasStart)
        throw CueSheetError(sheet.tracks.back().line,
                            "track " + std::to_string(sheet.tracks.back().number) + " has no INDEX 01");
    return sheet;
}
} // namespace kelm::cd
