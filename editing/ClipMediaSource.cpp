/*
 * Opens a recorded clip's wave file and peak file on demand. Each call makes its own decoder, so
 * readers do not share a position, and a file that does not open gives an empty pointer.
 */
#include "editing/ClipMediaSource.h"

#include "core/FileStream.h"
#include "editing/EnvelopeDecoder.h"
#include "formats/WaveDecoder.h"

#include <utility>

namespace kelm::editing
{
ClipMediaSource::ClipMediaSource(std::string wave, std::string peaks, const audio::AudioFormat& audioFormat,
                                 std::int64_t frames)
    : wavePath(std::move(wave)), peaksPath(std::move(peaks)), format(audioFormat), length(frames)
{
}

std::shared_ptr<audio::BaseAudioReader> ClipMediaSource::createAudioReader()
{
    auto decoder = std::make_shared<files::WaveDecoder>();
    if (!decoder->openFile(wavePath))
        return nullptr;
    return decoder;
}

std::shared_ptr<BaseEnvelopeReader> ClipMediaSource::createEnvelopeReader()
{
    auto stream = std::make_shared<files::FileStream>();
    if (!stream->open(peaksPath, files::FileStream::accessRead, files::FileStream::openExisting))
        return nullptr;
    // The decoder is given the source's format along with the stream, which is handed over and not
    // kept here.
    return std::make_shared<audio::EnvelopeDecoder>(std::move(stream), format);
}
} // namespace kelm::editing
