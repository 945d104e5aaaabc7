/*
 * Holds what decoders share: wording errors for a named file or a stream without a name, running
 * the optional open check, and opening a file. openFile records the path and clears old errors
 * before it hands the stream to openStream, and the messages depend on that path. Problems in the
 * audio data go to reportReadError; reasons for refusing to open are kept in openError and
 * limitError.
 */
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
    // The template is translated before the name goes in, so the lookup sees the fixed text.
    return replacePlaceholder(translateText(withName), "#FILE#", getFileName(path));
}
} // namespace

void BaseAudioDecoder::reportEndBefore(std::int64_t frame)
{
    // Audio that reaches its stated length is complete, so nothing is reported.
    if (frame >= length)
        return;
    const double rate = format.sampleRate;
    auto text = describeStream(path, "The file #FILE# ends after #TIME# of #LENGTH#.",
                               "The audio data ends after #TIME# of #LENGTH#.");
    text = replacePlaceholder(std::move(text), "#TIME#", audio::formatMessageTime(frame, rate));
    reportReadError(replacePlaceholder(std::move(text), "#LENGTH#", audio::formatMessageTime(length, rate)));
}

void BaseAudioDecoder::reportAtTime(std::int64_t frame, const char* withName, const char* withoutName)
{
    // The frame becomes a time through format.sampleRate, so the format must be set before a
    // report.
    reportReadError(replacePlaceholder(describeStream(path, withName, withoutName), "#TIME#",
                                       audio::formatMessageTime(frame, format.sampleRate)));
}

void BaseAudioDecoder::reportDamageAt(std::int64_t frame)
{
    reportAtTime(frame, "The file #FILE# has a damaged frame at #TIME#.",
                 "The audio data has a damaged frame at #TIME#.");
}

void BaseAudioDecoder::reportBreaksOffAt(std::int64_t frame)
{
    reportAtTime(frame, "The file #FILE# breaks off after #TIME#.", "The audio data breaks off after #TIME#.");
}

void BaseAudioDecoder::reportNotAudioAfter(std::int64_t frame, std::int64_t bytes)
{
    auto text = describeStream(path, "The audio of #FILE# ends at #TIME#; the #BYTES# bytes after it are not audio.",
                               "The audio data ends at #TIME#; the #BYTES# bytes after it are not audio.");
    text = replacePlaceholder(std::move(text), "#TIME#", audio::formatMessageTime(frame, format.sampleRate));
    reportReadError(replacePlaceholder(std::move(text), "#BYTES#", std::to_string(bytes)));
}

void BaseAudioDecoder::reportOtherKindOfFramesAt(std::int64_t frame)
{
    reportAtTime(frame, "The file #FILE# changes to another layer of MPEG audio at #TIME#.",
                 "The audio data changes to another layer of MPEG audio at #TIME#.");
}

void BaseAudioDecoder::reportBytesBetweenFrames(std::int64_t frame)
{
    reportAtTime(frame, "The file #FILE# has bytes between two whole frames at #TIME#.",
                 "The audio data has bytes between two whole frames at #TIME#.");
}

void BaseAudioDecoder::refuseOverLimit(const char* withName, const char* withoutName, std::int64_t limit)
{
    // Stored, not passed to reportReadError; openFile clears it on the next try.
    limitError = replacePlaceholder(describeStream(path, withName, withoutName), "#LIMIT#", std::to_string(limit));
}

bool BaseAudioDecoder::passesOpenCheck(openCheck::Decoder decoder, std::shared_ptr<BinaryInputStream>& stream)
{
    if (!openCheck::isEnabled())
        return true;
    // A file is checked by its path, a stream without one by itself.
    auto verdict = path.empty() ? openCheck::checkStream(decoder, stream) : openCheck::checkFile(decoder, path);
    if (verdict.read)
        return true;
    openError = std::move(verdict.openError);
    limitError = std::move(verdict.limitError);
    return false;
}

bool BaseAudioDecoder::openFile(const std::string& filePath)
{
    // Set before opening, so that passesOpenCheck and the messages see the new path during
    // openStream.
    path = filePath;
    openError.clear();
    limitError.clear();
    clearReadError();
    auto file = std::make_shared<FileStream>();
    if (!file->open(filePath, FileStream::accessRead, FileStream::openExisting))
        return false;
    // Shares ownership with file while pointing at its input side, so the FileStream lives as long
    // as this pointer or a copy.
    std::shared_ptr<BinaryInputStream> input(file, static_cast<InputStream*>(file.get()));
    if (openStream(input))
        return true;
    // Closed explicitly, since a copy of the pointer kept during openStream would otherwise hold
    // the file open.
    input->close();
    return false;
}

bool BaseAudioDecoder::openStream(std::shared_ptr<BinaryInputStream> stream)
{
    // This version reads no format: it lets go of its reference and refuses.
    stream.reset();
    return false;
}
} // namespace kelm::files
