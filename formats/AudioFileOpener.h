#pragma once

#include "dsp/io/AudioFileOpener.h"

namespace kelm::files
{
/** An opener over a registry of its own, filled with registerDefaultFormats: createDecoderForFile with its
    messages. A path that exists but is not a regular file (a folder, a named pipe, a device) is refused with
    "Unable to parse the file #FILE#" before anything opens it, so a pipe cannot block the caller. Copies share
    the registry, which is only read, so they may run on several threads at once. */
audio::AudioFileOpener makeAudioFileOpener();
} // namespace kelm::files
