/*
 * Returns a callable that opens audio files through a decoder registry, after turning away paths
 * that exist but are not regular files.
 */
#include "formats/AudioFileOpener.h"

#include "core/TranslationHook.h"
#include "formats/MediaFormatRegistry.h"

#include <filesystem>
#include <memory>
#include <system_error>

namespace kelm::files
{
namespace
{
std::string fileNameOf(const std::string& path)
{
    const auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
} // namespace

audio::AudioFileOpener makeAudioFileOpener()
{
    auto registry = std::make_shared<MediaFormatRegistry>();
    registry->registerDefaultFormats();
    // The captured pointer keeps the registry alive as long as a copy of the opener exists.
    return [registry](const std::string& path, std::string& error) -> std::shared_ptr<audio::BaseAudioReader>
    {
        std::error_code code;
        const auto status = std::filesystem::status(path, code);
        // A missing path or a failed status query passes on and is left to createDecoderForFile.
        if (!code && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
        {
            error = translateTemplate("Unable to parse the file #FILE#", "#FILE#", fileNameOf(path));
            return {};
        }
        return registry->createDecoderForFile(path, error);
    };
}
} // namespace kelm::files
