/*
 * Supplies the shared opening path for encoders: clear the name, create the file, then pass a
 * stream over it to the virtual openStream.
 */
#include "formats/BaseAudioEncoder.h"

#include "core/FileStream.h"
#include "core/Paths.h"

namespace kelm::files
{
bool BaseAudioEncoder::openFile(const std::string& path, const audio::AudioFormat& format)
{
    if (fileExists(path))
        deleteFile(path);
    auto file = std::make_shared<FileStream>();
    if (!file->open(path, FileStream::accessWrite, FileStream::createNew))
        return false;
    // Shares ownership of the file object while pointing at its output side.
    std::shared_ptr<BinaryOutputStream> output(file, static_cast<OutputStream*>(file.get()));
    return openStream(std::move(output), format);
}

bool BaseAudioEncoder::finish()
{
    return true;
}

bool BaseAudioEncoder::openStream(std::shared_ptr<BinaryOutputStream> stream, const audio::AudioFormat&)
{
    stream.reset();
    return false;
}
} // namespace kelm::files
