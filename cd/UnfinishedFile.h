#pragma once

#include <string>

namespace kelm::cd
{
/** A line of text naming a file a write made for its unfinished output (a disc image's .part file) by its path and
    what no file made later at that path shares: its device, its inode, and the inode's generation and birth time
    where the file system keeps them (a deleted file's inode may be given to the next file made). A write given up
    at a quit leaves its file, and the next start removes that very file through the line, never a file the user
    has put under the name since. descriptor: the file as the write made it; path absolute. Empty when descriptor
    is no regular file or path is not absolute. Any thread; no exception. */
std::string recordUnfinishedFile(int descriptor, const std::string& path);

/** Whether text is a line recordUnfinishedFile made (as a settings file gives it back). */
bool isUnfinishedFileRecord(const std::string& text);

/** Removes the file record names when it is still that very file: a regular file, no symbolic link followed, of
    the recorded identity. True when it removed it; false for any other file or text. Any thread; no exception. */
bool removeUnfinishedFile(const std::string& record);
} // namespace kelm::cd
