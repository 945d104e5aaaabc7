#include "formats/BaseAudioDecoder.h"

#include "core/FileStream.h"
#include "core/Paths.h"
#include "core/TranslationHook.h"

namespace kelm::files
{
namespace
{
/** The template for a file with a name, or the one for a stream without, filled in. */
std::string describeStream(const std::string& path, const char* withName, const char* withoutName)
{
    if (path.empty())
        return translateText(withoutName);
    return replacePlaceholder(translateText(withName), "#FILE#", getFileName(path));
}
} // namespace

void BaseAudioDecoder::reportEndBefore(std::int64_t frame)
{
    if (frame >= length)
        return;
    const double rate = format.sampleRate;
    auto text = describeStream(path, "The file #FILE# ends after #TIME# of #LENGTH#.",
                               "The audio data ends after #TIME# of #LENGTH#.");
    text = replacePlaceholder(std::move(text), "#TIME#", audio::formatMessageTime(frame, rate));
    reportReadError(replacePlaceholder(std::move(text), "#LENGTH#", audio::formatMessageTime(length, rate)));
}

void BaseAudioDecoder::reportDamageAt(std::int64_t frame)
{
    auto text = describeStream(path, "The file #FILE# has a damaged frame at #TIME#.",
                               "The audio data has a damaged frame at #TIME#.");
    reportReadError(replacePlaceholder(std::move(text), "#TIME#", audio::formatMessageTime(frame, format.sampleRate)));
}

void BaseAudioDecoder::reportBreaksOffAt(std::int64_t frame)
{
    auto text =
        describeStream(path, "The file #FILE# breaks off after #TIME#.", "The audio data breaks off after #TIME#.");
    reportReadError(replacePlaceholder(std::move(text), "#TIME#", audio::formatMessageTime(frame, format.sampleRate)));
}

void BaseAudioDecoder::reportGoesOnPast(std::int64_t frame)
{
    auto text = describeStream(path, "The file #FILE# goes on past its estimated length of #TIME#.",
                               "The audio data goes on past its estimated length of #TIME#.");
    reportReadError(replacePlaceholder(std::move(text), "#TIME#", audio::formatMessageTime(frame, format.sampleRate)));
}

bool BaseAudioDecoder::openFile(const std::string& filePath)
{
    path = filePath;
    openError.clear();
    clearReadError();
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
