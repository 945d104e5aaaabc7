/*
 * Plays a clip's source range as a loop in the timeline's channel layout. setPosition only works
 * out where in the range to start; read then seeks the source, collects pieces up to the range's
 * end, wraps to its start and goes on until the block is full. Each piece passes through the
 * mixing matrix when the formats differ and is then copied into the block. The range is taken from
 * the clip on every call, so changes to it take effect without a new reader.
 */
#include "editing/ClipAudioReader.h"

#include "dsp/processors/AudioFormatConversion.h"
#include "editing/BaseMediaSource.h"
#include "editing/TimelineClip.h"

#include <algorithm>
#include <cmath>

namespace kelm::editing
{
namespace
{
/** dest rows [destStart, destStart + frames) := source rows [0, frames) for the rows both have; dest rows the
    source lacks are zeroed there. */
void copyRows(audio::Signal32& dest, int destStart, const audio::Signal32& source, int frames)
{
    const int shared = std::min(dest.getNumChannels(), source.getNumChannels());
    for (int c = 0; c < dest.getNumChannels(); ++c)
    {
        float* row = dest.getWritePointer(c) + destStart;
        if (c < shared)
            std::copy_n(source.getReadPointer(c), frames, row);
        else
            std::fill_n(row, frames, 0.0f);
    }
}
} // namespace

ClipAudioReader::ClipAudioReader(TimelineClip& timelineClip, const audio::AudioFormat& output)
    : clip(&timelineClip), outputFormat(output)
{
    // Without a media source both the reader and its format stay empty, and read then gives
    // silence.
    if (const auto& mediaSource = clip->getMediaSource())
    {
        source = mediaSource->createAudioReader();
        sourceFormat = mediaSource->getFormat();
    }
    // With equal formats conversion stays null, and read copies the source rows directly.
    if (sourceFormat.sampleRate != outputFormat.sampleRate || sourceFormat.channelTypes != outputFormat.channelTypes)
    {
        conversion = std::make_unique<audio::ChannelFormatConversion>();
        // Refused for different rates, which is expected: the matrix below is what counts.
        conversion->setFormats(sourceFormat, outputFormat);
        conversion->setMixMatrix(makeMixMatrix(sourceFormat, outputFormat));
    }
}

ClipAudioReader::~ClipAudioReader() = default;

audio::Signal32 ClipAudioReader::makeMixMatrix(const audio::AudioFormat& input, const audio::AudioFormat& output)
{
    const int sources = input.getNumChannels();
    const int outputs = output.getNumChannels();
    audio::Signal32 matrix(outputs, sources, 0.0f);
    for (int j = 0; j < outputs; ++j)
    {
        const float outputX = audio::makeChannelDescription(output.channelTypes[static_cast<std::size_t>(j)]).x;
        float* row = matrix.getWritePointer(j);
        for (int i = 0; i < sources; ++i)
        {
            const float sourceX = audio::makeChannelDescription(input.channelTypes[static_cast<std::size_t>(i)]).x;
            // Gain falls with horizontal distance: x values 0 and -1 give 1 - 0.5 = 0.5, and -1
            // and 1 give 0. The rows are not normalised, so several sources at one output can add
            // up to more than 1.
            row[i] = 1.0f - 0.5f * std::abs(sourceX - outputX);
        }
    }
    return matrix;
}

bool ClipAudioReader::setPosition(std::int64_t frame)
{
    const auto range = clip->getSourceRange();
    const std::int64_t rangeLength = range.end - range.start;
    // Leaving early also keeps the modulo below from dividing by zero.
    if (rangeLength <= 0)
    {
        position = range.start;
        return true;
    }
    // The remainder takes the sign of the dividend, hence the correction below. For range [100,
    // 400), offset 50 and frame -80, the remainder is -30, wrapped becomes 270 and the position
    // 370.
    std::int64_t wrapped = (frame + clip->getSourceOffset()) % rangeLength;
    if (wrapped < 0)
        wrapped += rangeLength;
    position = range.start + wrapped;
    return true;
}

std::int64_t ClipAudioReader::getPosition() const
{
    return source ? source->getPosition() : 0;
}

std::int64_t ClipAudioReader::getLength() const
{
    return source ? source->getLength() : 0;
}

int ClipAudioReader::read(audio::Signal32& block)
{
    const int frames = block.getNumFrames();
    const auto range = clip->getSourceRange();
    if (!source || range.end <= range.start)
    {
        block.clear();
        return 0;
    }
    // The range may have changed since the last positioning (a growing recording): start the loop afresh.
    if (position < range.start || position >= range.end)
        position = range.start;
    if (!source->setPosition(position))
    {
        block.clear();
        return 0;
    }
    const int sourceChannels = sourceFormat.getNumChannels();
    int collected = 0;
    while (collected < frames)
    {
        // A piece never crosses the loop point: at position 370 in [100, 400), a block of 64
        // frames takes 30, then 34 from frame 100. A range shorter than the block is repeated as
        // often as needed.
        const int piece = static_cast<int>(std::min<std::int64_t>(range.end - position, frames - collected));
        buffer.setSize(sourceChannels, piece);
        const int delivered = std::clamp(source->read(buffer), 0, piece);
        if (delivered < piece)
            buffer.fill(0.0f, delivered, piece);
        if (conversion)
        {
            audio::Signal32 converted = conversion->process(buffer, false);
            copyRows(block, collected, converted, piece);
        }
        else
            copyRows(block, collected, buffer, piece);
        collected += piece;
        // Advances by the whole piece, not by the delivered frames, so a source that ends early
        // leaves silence and the loop keeps its length.
        position += piece;
        if (position >= range.end)
        {
            position = range.start;
            if (!source->setPosition(position))
            {
                // What was collected stays; only the rest is silenced, and the full frame count is
                // still returned.
                block.fill(0.0f, collected, frames);
                break;
            }
        }
    }
    return frames;
}
} // namespace kelm::editing
