#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

/** The impulse-response file list a convolution saves with its state (segment "ImpulseResponseFiles"), little
    endian: uint16 count, then count times uint32 length and that many path bytes (UTF-8, no terminator). The
    bytes come from presets and chain files, so the parser trusts no count or length. */
namespace kelm::audio
{
/** Name of the segment that carries the list. */
inline constexpr const char* impulseResponseFilesSegment = "ImpulseResponseFiles";
/** The longest path the list takes; longer ones make the list damaged. */
inline constexpr std::size_t maximumImpulseResponsePathBytes = 4096;

/** The list in the layout above. More than 65,535 paths or a path over the limit is not written: false. */
bool writeImpulseResponseFileList(const std::vector<std::string>& paths, std::vector<char>& bytes);

/** The paths, or nothing when the bytes are damaged: shorter than the count, a length past the bytes left, a path
    over the limit. Every count and length is checked against the bytes left before anything is allocated; bytes
    after the last path are ignored. */
std::optional<std::vector<std::string>> parseImpulseResponseFileList(const char* data, std::size_t size);

/** How relocation looks at the file system; replaceable so that tests need no current directory of their own. */
struct ImpulseResponseFileSystem
{
    std::function<bool(const std::string& path)> exists;
    /** The folder a moved file is looked for in (the process's current directory). */
    std::function<std::string()> currentFolder;
};

/** The file system itself (std::filesystem). */
ImpulseResponseFileSystem defaultImpulseResponseFileSystem();

/** Every path that exists stays; a missing one is replaced by the file of the same name (after the last '/' or
    '\') in the current folder when that exists. All or nothing: when any path is found in neither place the result
    is empty. */
std::vector<std::string> relocateImpulseResponseFiles(const std::vector<std::string>& paths,
                                                      const ImpulseResponseFileSystem& files);
} // namespace kelm::audio
