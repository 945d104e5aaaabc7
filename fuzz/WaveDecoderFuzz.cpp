// A whole WAV file from a memory stream: open with an anchor target, every metadata value, the anchors, and
// reads of the audio in blocks, after seeks and into a block of the wrong shape.
#include "fuzz/FuzzSupport.h"

#include "core/Anchor.h"
#include "formats/AudioFileProperty.h"
#include "formats/MetaPicture.h"
#include "formats/WaveDecoder.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

using namespace kelm;

namespace
{
void readAll(files::WaveDecoder& decoder, int channels, int blockFrames)
{
    audio::Signal32 block(channels, blockFrames);
    std::int64_t total = 0;
    for (;;)
    {
        const int got = decoder.read(block);
        fuzz::check(got >= 0 && got <= blockFrames, "read returns at most the block's frames");
        for (int c = 0; c < channels; ++c)
            for (int i = got; i < blockFrames; ++i)
                fuzz::check(block.getReadPointer(c)[i] == 0.0f, "frames past a short read are silent");
        if (got == 0)
            break;
        total += got;
    }
    fuzz::check(total <= decoder.getLength(), "no more frames than the length");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto anchors = std::make_shared<AnchorSupport>();
    files::WaveDecoder decoder;
    decoder.setAnchorTarget(anchors);
    if (!decoder.openStream(fuzz::memoryStreamOf(data, size)))
    {
        fuzz::check(anchors->anchors.empty(), "a refused file adds no anchors");
        return 0;
    }

    const int channels = decoder.getFormat().getNumChannels();
    const std::int64_t length = decoder.getLength();
    fuzz::check(channels > 0 && length >= 0, "an opened file has channels and a length");
    fuzz::check(length <= static_cast<std::int64_t>(size), "the length is backed by the stream");

    for (const auto& [id, value] : decoder.getProperties())
    {
        if (id >= files::AudioFileProperty::Picture)
            (void)decoder.getValue<files::MetaPicture>(id, {});
        else if (value.is<std::string>())
            (void)decoder.getString(id);
    }
    (void)files::getNumberFormat(decoder, audio::NumberFormat::pcm16);
    // Each name must read as text; read in place, since many cue points may share one long label.
    for (const auto& anchor : anchors->anchors)
        if (anchor->hasProperty(Anchor::nameProperty))
            (void)anchor->getProperty(Anchor::nameProperty).get<std::string>().size();

    readAll(decoder, channels, 64);
    decoder.setPosition(length / 2);
    readAll(decoder, channels, 7);
    decoder.setPosition(-1);
    readAll(decoder, channels, 1000);

    audio::Signal32 wrongShape(channels + 1, 16, 1.0f);
    fuzz::check(decoder.read(wrongShape) == 0, "a block of another channel count reads nothing");

    decoder.close();
    audio::Signal32 afterClose(channels, 16);
    fuzz::check(decoder.read(afterClose) == 0, "a closed decoder reads nothing");
    return 0;
}
