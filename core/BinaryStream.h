#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

/** The byte-stream interfaces every binary reader and writer of the library works on,
    with typed helpers. Short reads and writes are reported by counts (or false from
    the helpers), never by exceptions. Streams have no lock of their own unless a class
    says otherwise; a stream shared between threads is guarded by its users. */
namespace kelm::files
{
/** A readable byte stream with an absolute position. */
class BinaryInputStream
{
public:
    virtual ~BinaryInputStream() = default;

    /** Reads up to count bytes at the position; returns the bytes delivered (0 at the
        end, on failure or for count <= 0). */
    virtual int read(void* buffer, int count) = 0;

    /** Sets the absolute position from the start; false when it cannot be set. */
    virtual bool setPosition(std::int64_t position) = 0;

    virtual std::int64_t getPosition() = 0;

    /** Total length in bytes. */
    virtual std::int64_t getSize() = 0;

    virtual bool isSeekable() { return true; }

    virtual void close() {}
};

/** A writable byte stream with an absolute position. */
class BinaryOutputStream
{
public:
    virtual ~BinaryOutputStream() = default;

    /** Writes count bytes at the position; returns the bytes accepted. */
    virtual int write(const void* buffer, int count) = 0;

    virtual void flush() {}

    virtual bool setPosition(std::int64_t position) = 0;

    virtual std::int64_t getPosition() = 0;

    virtual bool isSeekable() { return true; }

    virtual void close() {}
};

/** Bytes from the position to the end, or -1 when the stream cannot tell (not
    seekable, or its position or size query failed). Never throws. A window stream
    reports its window, which its parent may not fill: callers still check what
    reads deliver. */
std::int64_t getBytesLeft(BinaryInputStream& stream);

/** Reads exactly count bytes into buffer (in as many calls as needed); false when the
    stream delivered fewer. No allocation. */
bool readExactly(BinaryInputStream& stream, void* buffer, std::int64_t count);

/** Writes exactly count bytes; false when the stream accepted fewer. */
bool writeExactly(BinaryOutputStream& stream, const void* buffer, std::int64_t count);

/** Reads a block of count bytes whose count came from the stream itself: fails at once
    (reading nothing) when count is negative or larger than the bytes left, and
    otherwise reads in bounded pieces, so a corrupt count never causes an allocation
    larger than what the stream really delivers. false on any shortfall; bytes is
    then empty. */
bool readBlock(BinaryInputStream& stream, std::int64_t count, std::vector<char>& bytes);

/** A trivially copyable value as its in-memory (little-endian) bytes. */
template <typename T>
bool readValue(BinaryInputStream& stream, T& value)
{
    static_assert(std::is_trivially_copyable_v<T>, "values are read as their in-memory bytes");
    return readExactly(stream, &value, sizeof(T));
}

template <typename T>
bool writeValue(BinaryOutputStream& stream, const T& value)
{
    static_assert(std::is_trivially_copyable_v<T>, "values are written as their in-memory bytes");
    return writeExactly(stream, &value, sizeof(T));
}

/** A 32-bit signed byte count followed by that many bytes. false (text empty) when
    the count is negative, larger than the bytes left, or not delivered in full. */
bool readString(BinaryInputStream& stream, std::string& text);

/** The byte count as a 32-bit integer, then the characters (no terminator). false
    when the text is longer than a 32-bit count allows (nothing written) or the stream
    accepted fewer bytes. */
bool writeString(BinaryOutputStream& stream, const std::string& text);

/** An input stream with typed helpers; adds no virtual operations. */
class InputStream : public BinaryInputStream
{
public:
    template <typename T>
    bool readValue(T& value)
    {
        return files::readValue(*this, value);
    }

    /** The value, or a value-initialised T when the stream ran short. */
    template <typename T>
    T readValue()
    {
        T value{};
        if (!files::readValue(*this, value))
            value = T{};
        return value;
    }

    bool readString(std::string& text) { return files::readString(*this, text); }

    /** The string, or the empty string when it could not be read in full. */
    std::string readString()
    {
        std::string text;
        files::readString(*this, text);
        return text;
    }
};

/** An output stream with typed helpers; adds no virtual operations. */
class OutputStream : public BinaryOutputStream
{
public:
    template <typename T>
    bool writeValue(const T& value)
    {
        return files::writeValue(*this, value);
    }

    bool writeString(const std::string& text) { return files::writeString(*this, text); }
};
} // namespace kelm::files
