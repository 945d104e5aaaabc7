#pragma once

#include "core/Anchor.h"
#include "core/BinaryStream.h"
#include "core/MemoryStream.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

/** Byte-building helpers and test streams shared by the file-format tests. */
namespace kelm::test
{
using Bytes = std::vector<std::uint8_t>;

inline void put(Bytes& out, const std::string& text)
{
    out.insert(out.end(), text.begin(), text.end());
}

inline void putLE16(Bytes& out, std::uint16_t v)
{
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

inline void putLE32(Bytes& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

inline void putBE32(Bytes& out, std::uint32_t v)
{
    for (int i = 3; i >= 0; --i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

inline std::uint32_t readLE32(const Bytes& b, std::size_t at)
{
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

inline std::uint16_t readLE16(const Bytes& b, std::size_t at)
{
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

/** A chunk: id, declared size (the payload's own when not given), payload, pad byte after an odd payload. */
inline Bytes chunk(const std::string& id, const Bytes& payload, std::int64_t declaredSize = -1)
{
    Bytes out;
    put(out, id);
    putLE32(out,
            declaredSize < 0 ? static_cast<std::uint32_t>(payload.size()) : static_cast<std::uint32_t>(declaredSize));
    out.insert(out.end(), payload.begin(), payload.end());
    if (payload.size() % 2 != 0)
        out.push_back(0);
    return out;
}

inline Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

/** "RIFF", size, "WAVE" and the chunks. */
inline Bytes riff(std::initializer_list<Bytes> chunks)
{
    Bytes body = concat(chunks);
    Bytes out;
    put(out, "RIFF");
    putLE32(out, static_cast<std::uint32_t>(body.size() + 4));
    put(out, "WAVE");
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

/** A 16-byte "fmt " payload; block align defaults to channels × bits / 8. */
inline Bytes fmtPayload(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                        int blockAlign = -1)
{
    const auto align = static_cast<std::uint16_t>(blockAlign < 0 ? channels * bits / 8 : blockAlign);
    Bytes out;
    putLE16(out, tag);
    putLE16(out, channels);
    putLE32(out, rate);
    putLE32(out, rate * align);
    putLE16(out, align);
    putLE16(out, bits);
    return out;
}

inline Bytes text(const std::string& s, bool terminate = true)
{
    Bytes out(s.begin(), s.end());
    if (terminate)
        out.push_back(0);
    return out;
}

inline std::shared_ptr<files::MemoryStream> memoryStream(const Bytes& bytes)
{
    auto stream = std::make_shared<files::MemoryStream>();
    stream->write(bytes.data(), static_cast<int>(bytes.size()));
    stream->setPosition(0);
    return stream;
}

inline Bytes contents(const files::MemoryStream& stream)
{
    const auto data = stream.toVector();
    return Bytes(data.begin(), data.end());
}

/** An output stream that keeps only its first bytes (the head, where sizes are patched) and its position,
    for tests of size limits and of allocation; skipAhead pretends that many bytes were already written. */
class DiscardingStream : public files::OutputStream
{
public:
    static constexpr std::int64_t keptBytes = 256;

    int write(const void* data, int count) override
    {
        if (count <= 0)
            return 0;
        for (int i = 0; i < count && position + i < keptBytes; ++i)
            head[static_cast<std::size_t>(position + i)] = static_cast<const std::uint8_t*>(data)[i];
        position += count;
        size = std::max(size, position);
        return count;
    }
    bool setPosition(std::int64_t p) override
    {
        position = p;
        return p >= 0;
    }
    std::int64_t getPosition() override { return position; }
    void skipAhead(std::int64_t bytes)
    {
        position += bytes;
        size = std::max(size, position);
    }
    std::int64_t getSize() const { return size; }

    Bytes head = Bytes(keptBytes, 0);

private:
    std::int64_t position = 0;
    std::int64_t size = 0;
};

/** A stream over the bytes that counts the reads and seeks made on it, for tests of the work an open does. */
class CountingStream : public files::BinaryInputStream
{
public:
    explicit CountingStream(const Bytes& bytes) : inner(memoryStream(bytes)) {}
    int read(void* buffer, int count) override
    {
        ++reads;
        return inner->read(buffer, count);
    }
    bool setPosition(std::int64_t p) override
    {
        ++seeks;
        return inner->setPosition(p);
    }
    std::int64_t getPosition() override { return inner->getPosition(); }
    std::int64_t getSize() override { return inner->getSize(); }

    int reads = 0;
    int seeks = 0;

private:
    std::shared_ptr<files::MemoryStream> inner;
};

/** An anchor of that type, range and name. */
inline std::shared_ptr<Anchor> makeAnchor(AnchorType type, std::int64_t position, std::int64_t length,
                                          const std::string& name)
{
    auto anchor = std::make_shared<Anchor>(type, position, length);
    anchor->setName(name);
    return anchor;
}

/** A test-name suffix from a table row's `what` text: letters and digits kept, the rest "_". */
struct CaseName
{
    template <typename Info>
    std::string operator()(const Info& info) const
    {
        std::string name = info.param.what;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    }
};
} // namespace kelm::test
