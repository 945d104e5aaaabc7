#pragma once

#include "core/BinaryStream.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace kelm::files
{
/** The output side of the chunked PCM encoders (Wave64, AIFF): integer fields in either byte order and seeks,
    every one checked, with a failure remembered until cleared, so that finishing can write on and still report
    a file the stream did not take whole. Holds no stream of its own; one thread. */
class ChunkWriter
{
public:
    void setStream(std::shared_ptr<BinaryOutputStream> output)
    {
        stream = std::move(output);
        failed = false;
    }
    /** Writes on to another stream, keeping the failure state (to build closing chunks aside in memory). */
    void redirect(std::shared_ptr<BinaryOutputStream> output) { stream = std::move(output); }
    const std::shared_ptr<BinaryOutputStream>& getStream() const { return stream; }
    void releaseStream() { stream.reset(); }

    /** True once a write or seek was refused since the stream was set. */
    bool hasFailed() const { return failed; }

    void writeBytes(const void* data, std::size_t count);
    void writeZeros(std::size_t count);
    void writeLE16(std::uint16_t value);
    void writeLE32(std::uint32_t value);
    void writeLE64(std::uint64_t value);
    void writeBE16(std::uint16_t value);
    void writeBE32(std::uint32_t value);
    void seek(std::int64_t position);
    std::int64_t position() const { return stream->getPosition(); }

private:
    std::shared_ptr<BinaryOutputStream> stream;
    bool failed = false;
};
} // namespace kelm::files
