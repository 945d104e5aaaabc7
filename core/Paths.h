#pragma once

#include "core/Guid.h"

#include <cstdint>
#include <string>

/** Random identifiers, unique temporary file names, the temporary folder and the
    small path operations the system needs. Paths are UTF-8 strings; the separator is
    "/". All functions may be called from any thread. */
namespace kelm::files
{
/** A random version-4 GUID: byte 6 of its 16-byte form has 0x4 in the high nibble,
    byte 8 has 10 in its top two bits. The generator is seeded once per process from
    std::random_device, so processes started together still differ. */
Guid makeRandomGuid();

/** A path folder + "/" + prefix + decimal number + ".tmp" that names no existing file
    at the time of the call (the separator is not doubled when folder ends in "/").
    The number comes from the clock and the address of prefix; on a collision it grows
    by a random step of 0..32767 until the name is free. Nothing is created: callers
    that must not collide create the file exclusively. */
std::string makeTempFileName(const std::string& folder, const std::string& prefix);

/** The same probing from a given start number: the name for number, and while that
    file exists, number + a random step of 0..32767 (unsigned, wrapping). */
std::string makeTempFileNameFrom(const std::string& folder, const std::string& prefix, std::uint64_t number);

/** True when fileName (a name without its folder) is one makeTempFileName gives for the prefix: the prefix, one or
    more decimal digits and ".tmp". */
bool isTempFileName(const std::string& fileName, const std::string& prefix);

/** $TMPDIR when set and not empty, else "/tmp"; always ending in "/". */
std::string getTempDirectory();

/** True when the path names anything (a folder counts as existing). */
bool fileExists(const std::string& path);

/** Removes a file (not a folder); true on success. */
bool deleteFile(const std::string& path);

/** The text after the last "." of the last path component, or "" when it has none
    ("a.b/file" gives "", "song.flac" gives "flac"). */
std::string getFileExtension(const std::string& path);

/** The text after the last "/", or the whole path when it has none. */
std::string getFileName(const std::string& path);

/** folder + "/" + name with exactly one "/" between them however many the folder ends in and the name starts
    with; the name alone for an empty folder. */
std::string joinPath(const std::string& folder, const std::string& name);

/** The path itself when it names nothing; otherwise the first of folder + stem + " " + n + extension, n = 2, 3,
    ..., that names nothing, where the stem is the file name before its last "." with its trailing decimal digits
    removed ("Take 1.wav" gives "Take  2.wav", two blanks). Nothing is created, so a caller racing another process
    creates the file exclusively. */
std::string makeUniquePath(const std::string& path);
} // namespace kelm::files
