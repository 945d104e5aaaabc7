#include "formats/BaseAudioDecoder.h"

#include "core/FileStream.h"

namespace kelm::files
{
bool BaseAudioDecoder::openFile(const std::string& filePath)
{
    path = filePath;
    openError.clear();
    auto file = std::make_shared<FileStream>();
    if (!file->open(filePath, FileStream::accessRead, FileStream::openExisting))
        return false;
    std::shared_ptr<BinaryInputStream> input(file, static_cast<InputStream*>(file.get()));
    if (openStream(input))
        return true;
    input->close();
    return false;
}

bool BaseAudioDecoder::openStream(std::shared_ptr<BinaryInputStream> stream)
{
    stream.reset();
    return false;
}
} // namespace kelm::files
