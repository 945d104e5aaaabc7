/*
 * Converts a list of impulse-response paths to and from its saved byte layout, and finds the files
 * again when they have moved. Writing and parsing mirror each other through the two little-endian
 * helpers. Relocation works on the parsed paths and reaches the disk through the functions it is
 * given, so it can run against a substitute. Failure is reported through the return value: false,
 * no list, or an empty list.
 */
#include "dsp/effects/ImpulseResponseFileList.h"

#include <cstdint>
#include <filesystem>
#include <system_error>

namespace kelm::audio
{
namespace
{
void appendLittleEndian(std::vector<char>& bytes, std::uint32_t value, int width)
{
    // The lowest byte goes first: 300 in two bytes becomes 0x2C, 0x01.
    for (int i = 0; i < width; ++i)
        bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xffu));
}

std::uint32_t readLittleEndian(const char* data, int width)
{
    std::uint32_t value = 0;
    // The step through unsigned char matters where char is signed: a byte of 0x80 or more would
    // otherwise extend its sign into the higher bytes.
    for (int i = 0; i < width; ++i)
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(data[i])) << (8 * i);
    return value;
}
} // namespace

bool writeImpulseResponseFileList(const std::vector<std::string>& paths, std::vector<char>& bytes)
{
    if (paths.size() > 0xffffu)
        return false;
    // All paths are checked before bytes is cleared, so a refused list leaves the caller's buffer
    // as it was.
    for (const auto& path : paths)
        if (path.size() > maximumImpulseResponsePathBytes)
            return false;
    bytes.clear();
    appendLittleEndian(bytes, static_cast<std::uint32_t>(paths.size()), 2);
    for (const auto& path : paths)
    {
        appendLittleEndian(bytes, static_cast<std::uint32_t>(path.size()), 4);
        bytes.insert(bytes.end(), path.begin(), path.end());
    }
    return true;
}

std::optional<std::vector<std::string>> parseImpulseResponseFileList(const char* data, std::size_t size)
{
    if (data == nullptr || size < 2)
        return std::nullopt;
    const std::size_t count = readLittleEndian(data, 2);
    std::size_t position = 2;
    // Every entry needs at least its four length bytes: a count the bytes cannot hold is refused before the list
    // is sized.
    if (count > (size - position) / 4)
        return std::nullopt;
    std::vector<std::string> paths;
    paths.reserve(count);
    for (std::size_t entry = 0; entry < count; ++entry)
    {
        // position never passes size, so this subtraction cannot wrap around. The length is
        // likewise compared with the bytes left rather than added to position, which could
        // overflow where size_t has 32 bits.
        if (size - position < 4)
            return std::nullopt;
        const std::size_t length = readLittleEndian(data + position, 4);
        position += 4;
        if (length > maximumImpulseResponsePathBytes || length > size - position)
            return std::nullopt;
        paths.emplace_back(data + position, length);
        position += length;
    }
    return paths;
}

ImpulseResponseFileSystem defaultImpulseResponseFileSystem()
{
    return {[](const std::string& path)
            {
                std::error_code error;
                // The error_code overload turns a failed query into false instead of an exception.
                return !path.empty() && std::filesystem::is_regular_file(std::filesystem::path(path), error);
            },
            []
            {
                std::error_code error;
                // On an error the path is empty, which relocateImpulseResponseFiles treats as
                // having no folder to search.
                return std::filesystem::current_path(error).string();
            }};
}

std::vector<std::string> relocateImpulseResponseFiles(const std::vector<std::string>& paths,
                                                      const ImpulseResponseFileSystem& files)
{
    std::vector<std::string> found;
    found.reserve(paths.size());
    for (const auto& path : paths)
    {
        if (files.exists(path))
        {
            found.push_back(path);
            continue;
        }
        // Both separators count on any platform, so a path saved on Windows such as C:\ir\hall.wav
        // still yields hall.wav elsewhere. A path ending in a separator yields an empty name and
        // cannot be relocated.
        const auto slash = path.find_last_of("/\\");
        const auto name = slash == std::string::npos ? path : path.substr(slash + 1);
        auto folder = files.currentFolder();
        if (!name.empty() && !folder.empty())
        {
            if (folder.back() != '/')
                folder += '/';
            if (files.exists(folder + name))
            {
                found.push_back(folder + name);
                continue;
            }
        }
        return {};
    }
    // Same order and length as paths, so entries can be matched by index. An empty input list also
    // ends here, with an empty result.
    return found;
}
} // namespace kelm::audio
