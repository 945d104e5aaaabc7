/*
 * Keeps the formats in one ordered list and turns a file path into an opened decoder or a
 * translated reason for the failure. The order carries meaning: the first format listing an
 * extension wins, and the index given to getWritableFormat counts the same entries as
 * getWritableFileTypes. registerDefaultFormats and addFormat fill the list; the const methods only
 * walk it, asking each format for its file type anew.
 */
#include "formats/MediaFormatRegistry.h"

#include "core/Paths.h"
#include "core/TranslationHook.h"
#include "formats/AudioFileProperty.h"
#include "formats/MediaFileFormats.h"

#include <algorithm>
#include <cctype>
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace kelm::files
{
namespace
{
/** Whether opening the file for reading is refused for want of permission (a pipe is not waited on). */
bool deniedToThisProcess(const std::string& path)
{
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor >= 0)
    {
        ::close(descriptor);
        return false;
    }
    // errno must be read straight after the failed open, before another call can change it. Other
    // causes, such as a file that has vanished meanwhile, give false.
    return errno == EACCES || errno == EPERM;
}

bool equalIgnoringAsciiCase(const std::string& a, const std::string& b)
{
    // The sizes are compared first because std::equal reads as many characters from b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) {
                                                  // The casts keep bytes above 127, as in UTF-8 names,
                                                  // from reaching std::tolower as negative values,
                                                  // which is undefined.
                                                  return std::tolower(static_cast<unsigned char>(x)) ==
                                                         std::tolower(static_cast<unsigned char>(y));
                                              });
}

// Value, limits and saved key share one id, the one the PcmFileFormat page edits. The key is
// appended, so a second call on the same format would list it twice.
void givePcmOptions(BaseMediaFileFormat& format)
{
    setNumberFormat(format.settings, audio::NumberFormat::pcm16, true);
    setNumberFormatLimits(format.settings);
    format.settingsKeys.push_back({"NUMBER-FORMAT", AudioFileProperty::NumberFormat});
}

void giveBitRateOption(BaseMediaFileFormat& format)
{
    // Id 1 is the one the MfFileFormat page offers its bit rates for.
    format.settings.setInt(1, 128);
    format.settingsKeys.push_back({"BITRATE", 1});
}
} // namespace

void MediaFormatRegistry::registerDefaultFormats()
{
    // These five get their options from outside, before the pointers are moved into the list; Ogg
    // Vorbis, MP3 and FLAC set theirs in their constructors and can be added directly.
    auto wave = std::make_shared<WaveFileFormat>();
    givePcmOptions(*wave);
    auto aac = std::make_shared<AacFileFormat>();
    giveBitRateOption(*aac);
    auto aiff = std::make_shared<AiffFileFormat>();
    givePcmOptions(*aiff);
    auto wave64 = std::make_shared<Wave64FileFormat>();
    givePcmOptions(*wave64);
    auto wma = std::make_shared<WmaFileFormat>();
    giveBitRateOption(*wma);

    addFormat(std::move(wave));
    addFormat(std::make_shared<OggFileFormat>());
    addFormat(std::move(aac));
    addFormat(std::make_shared<Mp3FileFormat>());
    addFormat(std::make_shared<FlacFileFormat>());
    addFormat(std::move(aiff));
    addFormat(std::move(wave64));
    addFormat(std::move(wma));
}

void MediaFormatRegistry::addFormat(std::shared_ptr<BaseMediaFileFormat> format)
{
    formats.push_back(std::move(format));
}

std::shared_ptr<BaseMediaFileFormat> MediaFormatRegistry::findFormatForFile(const std::string& path) const
{
    const std::string extension = getFileExtension(path);
    for (const auto& format : formats)
        for (const auto& candidate : format->getFileType().extensions)
            if (equalIgnoringAsciiCase(candidate, extension))
                return format;
    return {};
}

bool MediaFormatRegistry::isReadableExtension(const std::string& extension) const
{
    // Only the argument is lowered, not the listed extensions, so a format has to list its own in
    // lower case to be found here; "WAV" becomes "wav" and matches Wave.
    std::string lower = extension;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return std::any_of(formats.begin(), formats.end(),
                       [&lower](const std::shared_ptr<BaseMediaFileFormat>& format)
                       {
                           if (!format->canRead())
                               return false;
                           // Held in a local because getFileType returns by value: begin and end
                           // taken from two calls would belong to different vectors.
                           const auto extensions = format->getFileType().extensions;
                           return std::find(extensions.begin(), extensions.end(), lower) != extensions.end();
                       });
}

std::vector<FileTypeDescription> MediaFormatRegistry::getReadableFileTypes() const
{
    std::vector<FileTypeDescription> types{{translateText("All Known Media Files"), {}}};
    for (const auto& format : formats)
    {
        if (!format->canRead())
            continue;
        auto type = format->getFileType();
        // The extensions are copied into the first entry before the type is moved away. front() is
        // fetched anew each time since push_back may relocate the entries.
        types.front().extensions.insert(types.front().extensions.end(), type.extensions.begin(), type.extensions.end());
        types.push_back(std::move(type));
    }
    return types;
}

std::vector<FileTypeDescription> MediaFormatRegistry::getWritableFileTypes() const
{
    std::vector<FileTypeDescription> types;
    for (const auto& format : formats)
        if (format->canWrite())
            types.push_back(format->getFileType());
    return types;
}

std::shared_ptr<BaseMediaFileFormat> MediaFormatRegistry::getWritableFormat(int index) const
{
    if (index < 0)
        return {};
    // The index counts down only at writable formats. With all writable, index 1 becomes 0 at the
    // first and matches at the second; one too large runs off the end and gives an empty pointer.
    for (const auto& format : formats)
        if (format->canWrite() && index-- == 0)
            return format;
    return {};
}

std::shared_ptr<BaseAudioDecoder>
MediaFormatRegistry::createDecoderForFile(const std::string& path, std::string& error,
                                          std::shared_ptr<AnchorSupport> anchorTarget) const
{
    const std::string fileName = getFileName(path);
    // Checked before the extension, so a missing file of unknown type is reported as missing.
    if (!fileExists(path))
    {
        // The name is inserted after translation, so the text looked up is the same for every
        // file.
        error = replacePlaceholder(translateText("The file #FILE# does not exist."), "#FILE#", fileName);
        return {};
    }
    const auto format = findFormatForFile(path);
    if (!format)
    {
        error = replacePlaceholder(translateText("Unable to determine the format of #FILE#"), "#FILE#", fileName);
        return {};
    }
    auto decoder = format->createDecoder();
    if (!decoder)
    {
        error = replacePlaceholder(translateText("Unable to create #FORMAT# decoder"), "#FORMAT#", format->getName());
        return {};
    }
    // Handed over before opening, so the target is in place while the decoder reads the file.
    if (anchorTarget)
        decoder->setAnchorTarget(std::move(anchorTarget));
    if (!decoder->openFile(path))
    {
        // A file refused for holding too much is told as such: the user learns why a file players may open is not.
        if (!decoder->getLimitError().empty())
        {
            error = decoder->getLimitError();
            return {};
        }
        // Permission is probed only once opening has failed, to choose the message; it does not
        // affect whether a file is tried.
        const char* reason = deniedToThisProcess(path) ? "The file #FILE# cannot be read: permission denied."
                                                       : "Unable to parse the file #FILE#";
        error = replacePlaceholder(translateText(reason), "#FILE#", fileName);
        return {};
    }
    return decoder;
}
} // namespace kelm::files
