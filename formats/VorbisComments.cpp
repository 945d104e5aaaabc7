/*
 * Maps Vorbis comment entries to metadata properties and back through one table of names and ids.
 * Reading looks an entry's name up in the table and stores its value under the id found; writing
 * walks the same table, so the table's order is the output's order. Both directions pass values
 * through sanitizeUtf8.
 */
#include "formats/VorbisComments.h"

#include "formats/AudioFileProperty.h"
#include "formats/TextEncoding.h"

#include <algorithm>
#include <cctype>

namespace kelm::files
{
namespace
{
struct CommentName
{
    const char* name;
    int id;
};

/** In the order the writers emit them. */
constexpr CommentName commentNames[] = {
    {"TITLE", AudioFileProperty::Title},
    {"ARTIST", AudioFileProperty::Artist},
    {"ALBUM", AudioFileProperty::Album},
    {"GENRE", AudioFileProperty::Genre},
    {"DATE", AudioFileProperty::Date},
    {"COPYRIGHT", AudioFileProperty::Copyright},
    {"DESCRIPTION", AudioFileProperty::Description},
    {"ISRC", AudioFileProperty::Isrc},
    {"TRACK", AudioFileProperty::Track},
};

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    // The sizes must agree before std::equal runs, as it reads b for the length of a. The casts
    // matter too: std::toupper is undefined for negative char values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) {
                                                  return std::toupper(static_cast<unsigned char>(x)) ==
                                                         std::toupper(static_cast<unsigned char>(y));
                                              });
}
} // namespace

bool readVorbisComment(std::string_view entry, PropertyContainer& metadata)
{
    // Only the first "=" splits, so "TITLE=a=b" gives the value "a=b".
    const std::size_t equals = entry.find('=');
    if (equals == std::string_view::npos || equals == 0)
        return false;
    const std::string_view name = entry.substr(0, equals);
    for (const auto& comment : commentNames)
        if (equalsIgnoringCase(name, comment.name))
        {
            metadata.setString(comment.id, sanitizeUtf8(entry.substr(equals + 1)));
            return true;
        }
    return false;
}

std::vector<std::pair<std::string, std::string>> makeVorbisComments(const PropertyContainer& metadata)
{
    std::vector<std::pair<std::string, std::string>> comments;
    for (const auto& comment : commentNames)
    {
        if (!metadata.isString(comment.id))
            continue;
        const std::string& value = metadata.getStringRef(comment.id);
        // Building the view from c_str() measures the text up to its first zero byte instead of
        // taking value.size().
        comments.emplace_back(comment.name, sanitizeUtf8(std::string_view(value.c_str())));
    }
    return comments;
}
} // namespace kelm::files
