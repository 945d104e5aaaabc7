#pragma once

#include "dsp/signals/Signal.h"
#include "formats/AudioFileProperty.h"
#include "formats/WaveDecoder.h"
#include "formats/WaveEncoder.h"

#include <cstdlib>
#include <string>

/** Float WAV files in the temporary folder for benchmarks that hand audio to a peer program and read its answer. */
namespace kelm::bench
{
inline std::string tempPath(const std::string& name)
{
    const char* folder = std::getenv("TMPDIR");
    return std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/" + name;
}

inline void writeFloatWave(const std::string& path, const audio::Signal32& s, double rate)
{
    files::WaveEncoder encoder;
    files::setNumberFormat(encoder, audio::NumberFormat::float32, false);
    encoder.openFile(path, audio::makeChannelLayout(s.getNumChannels(), rate));
    encoder.write(s);
    encoder.finish();
}

/** The whole file, or an empty signal when it cannot be read. */
inline audio::Signal32 readWave(const std::string& path)
{
    files::WaveDecoder decoder;
    if (!decoder.openFile(path))
        return {};
    audio::Signal32 s(decoder.getFormat().getNumChannels(), static_cast<int>(decoder.getLength()));
    decoder.read(s);
    return s;
}
} // namespace kelm::bench
