#pragma once

#include "core/BinaryStream.h"

#include <string>

namespace kelm::files
{
/** A stream over one open file, readable and writable through one shared file
    position (the system's file offset). Other openers may read and write the same
    file at the same time. Owns its descriptor: not copyable; close or the destructor
    closes it. Not thread-safe. */
class FileStream : public InputStream, public OutputStream
{
public:
    /** Access modes: which transfers the stream allows. Any other value asks for no
        rights: the file must exist, and reads and writes fail. */
    enum Access : int
    {
        accessRead = 0,
        accessWrite = 1,
        accessReadWrite = 2,
    };

    /** What happens when the file exists or not. Any other value fails to open. */
    enum Disposition : int
    {
        openExisting = 0, ///< the file must exist
        openAlways = 1,   ///< opens an existing file without emptying it, or creates it
        createNew = 2,    ///< creates the file; fails when it exists
    };

    /** No file; open() later and look at its result. */
    FileStream() = default;

    /** Opens the file as open() does; throws std::invalid_argument "Invalid file name"
        when it cannot be opened (no half-open object is left). */
    FileStream(const std::string& path, int access, int disposition);

    ~FileStream() override;

    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    /** Opens path (UTF-8; any byte string the system accepts) for the access and
        disposition above, closing any file held before. True when the file is open.
        A folder, an empty path or one with a zero byte is not a file and fails. */
    bool open(const std::string& path, int access, int disposition);

    bool isOpen() const { return descriptor >= 0; }

    /** Bytes read at the file position; 0 at the end, on failure or with no file. */
    int read(void* buffer, int count) override;

    /** Bytes written at the file position; 0 on failure or with no file. */
    int write(const void* buffer, int count) override;

    /** Sets the file position from the start; false on failure (negative, no file). */
    bool setPosition(std::int64_t position) override;

    /** Throws std::runtime_error "Unable to get file position from WIN32 API" on failure
        (also with no file). */
    std::int64_t getPosition() override;

    /** Throws std::runtime_error "Unable to get file size from WIN32 API" on failure. */
    std::int64_t getSize() override;

    bool isSeekable() override { return true; }

    /** Asks the system to put the file's data on disk (blocks until it has). Failures are not reported. */
    void flush() override;

    /** As flush, reporting the outcome: false when the system could not put the data on disk (a write-back
        that failed, a full disk on some file systems) or no file is open. */
    bool sync();

    /** Cuts the file to bytes (or extends it with zeros), giving the space past it back to the file system;
        the position is not moved. False on failure, for a negative size or with no file. */
    bool setSize(std::int64_t bytes);

    /** Closes the file when one is open and forgets it. */
    void close() override;

private:
    int descriptor = -1;
};
} // namespace kelm::files
