// The readers of length-prefixed data (strings, blocks, signals, custom-data segments and segment lists) on a
// memory stream, on a window onto a longer stream, and on a stream that cannot tell its size. The low three bits
// of the first byte pick the stream (0-3 memory, 4-6 window, 7 unsized); every reader then starts on a fresh
// one. Whatever a reader accepts must write back as exactly the bytes it consumed.
#include "fuzz/FuzzSupport.h"

#include "core/MappedStream.h"
#include "dsp/processors/CustomData.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace kelm;

namespace
{
enum class Kind
{
    memory,
    window,
    unsized,
};

std::shared_ptr<files::BinaryInputStream> makeStream(Kind kind, const std::uint8_t* data, std::size_t size)
{
    switch (kind)
    {
    case Kind::memory:
        return fuzz::memoryStreamOf(data, size);
    case Kind::window:
    {
        // The parent goes on past the window, as a chunk's container does.
        std::vector<std::uint8_t> parentBytes(data, data + size);
        parentBytes.insert(parentBytes.end(), 64, 0xAA);
        auto parent = fuzz::memoryStreamOf(parentBytes.data(), parentBytes.size());
        return std::make_shared<files::MappedInputStream>(parent, 0, static_cast<std::int64_t>(size));
    }
    case Kind::unsized:
        return std::make_shared<fuzz::UnsizedStream>(data, size);
    }
    return nullptr;
}

/** The bytes a writer produces. */
std::vector<std::uint8_t> written(const std::function<bool(files::BinaryOutputStream&)>& write)
{
    files::MemoryStream out;
    fuzz::check(write(out), "what was read can be written");
    const std::vector<char> bytes = out.toVector();
    return {bytes.begin(), bytes.end()};
}

void checkPrefix(const std::vector<std::uint8_t>& bytes, const std::uint8_t* data, std::size_t size, const char* what)
{
    fuzz::check(bytes.size() <= size && std::equal(bytes.begin(), bytes.end(), data), what);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t inputSize)
{
    if (inputSize == 0)
        return 0;
    // The unsized stream gets one value in eight: a bogus length on it costs a 1 MiB piece, which under the
    // address sanitizer is slow enough to starve the other two.
    const std::uint8_t selector = input[0] & 7;
    const Kind kind = selector < 4 ? Kind::memory : selector < 7 ? Kind::window : Kind::unsized;
    const std::uint8_t* data = input + 1;
    const std::size_t size = inputSize - 1;

    {
        std::string text;
        if (files::readString(*makeStream(kind, data, size), text))
            checkPrefix(written([&](auto& out) { return files::writeString(out, text); }), data, size,
                        "a string writes back as read");
        else
            fuzz::check(text.empty(), "a refused string is empty");
    }
    if (size >= 4)
    {
        std::int32_t count = 0;
        std::memcpy(&count, data, 4);
        std::vector<char> bytes;
        const auto stream = makeStream(kind, data + 4, size - 4);
        if (files::readBlock(*stream, count, bytes))
            fuzz::check(bytes.size() == static_cast<std::size_t>(count) &&
                            (count == 0 || std::memcmp(bytes.data(), data + 4, bytes.size()) == 0),
                        "a block holds the stream's bytes");
        else
            fuzz::check(bytes.empty(), "a refused block is empty");
    }
    {
        audio::Signal32 signal(1, 1, 1.0f);
        if (audio::readSignal(*makeStream(kind, data, size), signal))
            checkPrefix(written([&](auto& out) { return audio::writeSignal(out, signal); }), data, size,
                        "a signal writes back as read");
        else
            fuzz::check(signal.getNumChannels() == 0, "a refused signal is empty");
    }
    {
        const auto segment = audio::readCustomDataSegment(*makeStream(kind, data, size));
        if (segment)
        {
            fuzz::check(segment->stream->getPosition() == 0, "a segment is read positioned at 0");
            checkPrefix(written([&](auto& out) { return audio::writeCustomDataSegment(out, *segment); }), data, size,
                        "a segment writes back as read");
        }
    }
    {
        std::vector<audio::CustomDataSegment> segments;
        segments.emplace_back("kept");
        if (audio::readCustomDataSegments(*makeStream(kind, data, size), segments))
        {
            segments.erase(segments.begin());
            checkPrefix(written([&](auto& out) { return audio::writeCustomDataSegments(out, segments); }), data, size,
                        "a segment list writes back as read");
        }
        else
            fuzz::check(segments.size() == 1 && segments[0].name == "kept", "a refused list changes nothing");
    }
    {
        audio::CustomDataSegment segment("Curve", data, static_cast<int>(size));
        const audio::Signal32 signal = segment.readSignal();
        if (signal.getNumChannels() > 0)
            checkPrefix(written([&](auto& out) { return audio::writeSignal(out, signal); }), data, size,
                        "a segment's signal writes back as read");
    }
    return 0;
}
