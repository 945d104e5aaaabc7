/*
 * Converts float blocks to the file's sample format, appends them to the open sound chunk and
 * closes the file once. write and finish both depend on isOpen, which needs an open chunk and a
 * stream, so a concrete encoder must begin its chunks before the first write.
 */
#include "formats/PcmFileEncoder.h"

#include "core/StringHelpers.h"

#include <algorithm>
#include <exception>

namespace kelm::files
{
void PcmFileEncoder::finishOnRelease()
{
    if (isOpen() && !finish())
        outputDebugString(std::string(encoderName) + ": the file was not finished completely\n");
}

bool PcmFileEncoder::canAppend(std::size_t)
{
    return true;
}

bool PcmFileEncoder::finish()
{
    if (!isOpen())
        return false;
    bool complete = false;
    try
    {
        writeClosingChunks();
        complete = !out.hasFailed();
    }
    catch (const std::exception& e)
    {
        outputDebugString(std::string(encoderName) + ": could not finish the file: " + e.what() + "\n");
    }
    // Done after a failure or exception too: isOpen then turns false, so a second finish or
    // finishOnRelease cannot write the closing chunks again.
    openChunks.clear();
    out.releaseStream();
    return complete;
}

int PcmFileEncoder::write(const audio::Signal32& block)
{
    const int frames = block.getNumFrames();
    if (!isOpen() || frames <= 0 || block.getNumChannels() != channels)
        return 0;
    const std::size_t byteCount = static_cast<std::size_t>(frames) * blockAlign;
    // Asked for the whole block before any byte goes out, so a block that does not fit is refused
    // entirely.
    if (!canAppend(byteCount))
        return 0;
    if (writeBuffer.size() < byteCount)
        writeBuffer.resize(byteCount);
    converter.convertFromFloat(block, writeBuffer.data(), byteCount);
    std::size_t written = 0;
    while (written < byteCount)
    {
        const int accepted = out.getStream()->write(
            writeBuffer.data() + written, static_cast<int>(std::min<std::size_t>(byteCount - written, 1 << 30)));
        if (accepted <= 0)
            break;
        written += static_cast<std::size_t>(accepted);
    }
    const int framesAccepted = static_cast<int>(written / blockAlign);
    framesWritten += framesAccepted;
    return framesAccepted;
}
} // namespace kelm::files
