#pragma once

#include "dsp/io/BaseAudioReader.h"

#include <functional>
#include <memory>
#include <string>

namespace kelm::audio
{
/** Opens an audio file for reading: the path in, an opened reader out, or an empty pointer with error set to the
    reason (translated, naming the file). Lets the signal-processing layer load files (impulse responses)
    through the decoders of a layer above it. Must not throw for a missing, unknown or unreadable file; any
    thread. */
using AudioFileOpener = std::function<std::shared_ptr<BaseAudioReader>(const std::string& path, std::string& error)>;
} // namespace kelm::audio
