#include "editing/TemporaryAudio.h"

#include "core/BinaryStream.h"
#include "core/MappedStream.h"
#include "editing/EnvelopeDecoder.h"
#include "editing/EnvelopeEncoder.h"
#include "editing/PeakEnvelope.h"
#include "editing/TemporarySegmentManager.h"
#include "editing/WriteBehind.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>

namespace kelm::audio
{
namespace
{
// Blocks of just under 64 Ki frames that hold a whole number of envelope blocks, so the envelope is computed on
// the fly without carrying frames from one file write to the next.
constexpr int maximumBlockFrames = 65536;
// The writer's block never holds more than this, whatever the channel count: with many channels the block is
// shortened to whole envelope blocks within it, and a format whose one envelope block would not fit gets no
// writer.
constexpr std::size_t maximumBlockBytes = std::size_t(8) << 20;

// Staged frames are the file's bytes and, read as floats, the envelope's input, which holds only where the
// file's little-endian floats are the machine's own.
static_assert(std::endian::native == std::endian::little, "the store's samples are written as they lie in memory");
} // namespace

int getStoredBytesPerSample(int sampleFormat) noexcept
{
    switch (sampleFormat)
    {
    case 0:
    case 1:
        return 1;
    case 2:
        return 2;
    case 3:
        return 3;
    case 4:
    case 5:
        return 4;
    case 6:
        return 8;
    default:
        return 255;
    }
}

TemporaryAudio::TemporaryAudio(std::shared_ptr<TemporarySegmentManager> store, std::int64_t audioByteOffset,
                               std::int64_t envelopeByteOffset)
    : manager(std::move(store)), audioOffset(audioByteOffset), envelopeOffset(envelopeByteOffset)
{
}

TemporaryAudio::~TemporaryAudio()
{
    if (writerMade && !committed.load() && manager)
        manager->giveBackDroppedRegion(audioOffset, envelopeOffset);
}

std::shared_ptr<BaseAudioReader> TemporaryAudio::createAudioReader()
{
    return std::make_shared<AudioReader>(*this);
}

std::shared_ptr<BaseEnvelopeReader> TemporaryAudio::createEnvelopeReader()
{
    return std::make_shared<EnvelopeDecoder>(manager->createEnvelopeInputStream(*this), format);
}

std::shared_ptr<BaseAudioWriter> TemporaryAudio::createAudioWriter()
{
    {
        std::lock_guard guard(writerLock);
        if (writerMade || committed.load() || format.getNumChannels() == 0 || getFramesPerEnvelopeValue() <= 0 ||
            static_cast<std::size_t>(getFramesPerEnvelopeValue()) * static_cast<std::size_t>(getBytesPerFrame()) >
                maximumBlockBytes)
            return {};
        writerMade = true;
    }
    return std::make_shared<AudioWriter>(shared_from_this());
}

void TemporaryAudio::setFormat(const AudioFormat& newFormat)
{
    std::lock_guard guard(writerLock);
    if (!writerMade)
        format = newFormat;
}

bool TemporaryAudio::flush()
{
    std::lock_guard guard(writerLock);
    return flushLocked();
}

bool TemporaryAudio::flushLocked()
{
    if (currentWriter != nullptr)
        return currentWriter->flushLocked();
    return !writeFailed.load();
}

bool TemporaryAudio::save(const std::shared_ptr<files::BinaryOutputStream>& stream) const
{
    unsigned char record[34];
    const auto storedFormat = static_cast<std::int16_t>(sampleFormat);
    const std::int64_t values[4] = {audioOffset, envelopeOffset, length.load(), envelopeLength.load()};
    std::memcpy(record, &storedFormat, 2);
    std::memcpy(record + 2, values, sizeof values);
    return files::writeExactly(*stream, record, sizeof record);
}

int TemporaryAudio::getFramesPerEnvelopeValue() const noexcept
{
    return framesPerEnvelopeValue(format.sampleRate);
}

int TemporaryAudio::getBytesPerFrame() const noexcept
{
    return format.getNumChannels() * getStoredBytesPerSample(sampleFormat);
}

TemporaryAudio::AudioWriter::AudioWriter(std::shared_ptr<TemporaryAudio> writtenRegion)
    : region(std::move(writtenRegion))
{
    const auto& store = *region->manager;
    audioStream = store.createAudioOutputStream(*region);
    encoder = std::make_unique<EnvelopeEncoder>(store.createEnvelopeOutputStream(*region), region->format);
    writeBehind = std::make_unique<editing::WriteBehind>(store.getAudioPath(), region->audioOffset);
    channels = region->format.getNumChannels();
    bytesPerSample = sizeof(float);
    const int framesPerValue = region->getFramesPerEnvelopeValue();
    const auto budgetFrames = static_cast<int>(std::min<std::size_t>(
        maximumBlockFrames, maximumBlockBytes / (static_cast<std::size_t>(channels) * sizeof(float))));
    // createAudioWriter made sure one envelope block fits the budget; a rate above 6.5 MHz gives F > 65,536, and
    // one envelope block then makes the file block.
    blockFrames = framesPerValue * std::max(1, budgetFrames / framesPerValue);
    converter.setFormat(static_cast<NumberFormat>(region->sampleFormat), false);

    std::lock_guard guard(region->writerLock);
    region->currentWriter = this;
}

TemporaryAudio::AudioWriter::~AudioWriter()
{
    std::lock_guard guard(region->writerLock);
    if (!region->committed.load())
        flushLocked();
    region->currentWriter = nullptr;
}

int TemporaryAudio::AudioWriter::write(const Signal32& block)
{
    std::lock_guard guard(region->writerLock);
    if (block.isEmpty() || block.getNumChannels() != channels || region->committed.load() || region->writeFailed.load())
        return 0;

    const int frames = block.getNumFrames();
    int offset = 0;
    while (offset < frames)
    {
        // A full block leaves only once more frames arrive, so a writer flushed right after holds the last
        // block, as it would in a first-in first-out queue that writes only while it holds more than a block.
        if (stagedFrames == blockFrames)
        {
            if (!writeBlock(stagedFrames))
                return 0;
            stagedFrames = 0;
        }
        const int take = std::min(frames - offset, blockFrames - stagedFrames);
        reserveStaged(stagedFrames + take);
        converter.interleaveFrames(block, offset, take,
                                   staged.data() +
                                       static_cast<std::size_t>(stagedFrames) * static_cast<std::size_t>(channels));
        stagedFrames += take;
        offset += take;
    }
    return frames;
}

void TemporaryAudio::AudioWriter::reserveStaged(int frames)
{
    const std::size_t needed = static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels);
    if (staged.size() >= needed)
        return;
    // Sized by what arrives, not by the format: a file of one frame takes one frame of memory. Doubling keeps
    // a writer fed in small pieces from growing at every call.
    const std::size_t block = static_cast<std::size_t>(blockFrames) * static_cast<std::size_t>(channels);
    staged.resize(std::min(block, std::max(needed, 2 * staged.size())));
}

bool TemporaryAudio::AudioWriter::flush()
{
    std::lock_guard guard(region->writerLock);
    return flushLocked();
}

bool TemporaryAudio::AudioWriter::flushLocked()
{
    if (stagedFrames > 0 && !region->writeFailed.load() && !region->committed.load())
    {
        const int frames = stagedFrames;
        stagedFrames = 0;
        writeBlock(frames);
    }
    return !region->writeFailed.load();
}

bool TemporaryAudio::AudioWriter::writeBlock(int frames)
{
    bool ok = encoder->writeInterleaved(staged.data(), frames) == frames;
    region->envelopeLength = encoder->getNumRecords();
    if (ok)
    {
        const std::size_t byteCount = static_cast<std::size_t>(channels) * static_cast<std::size_t>(bytesPerSample) *
                                      static_cast<std::size_t>(frames);
        region->length += frames;
        ok = files::writeExactly(*audioStream, staged.data(), static_cast<std::int64_t>(byteCount));
        if (ok)
            writeBehind->written(region->audioOffset + region->length.load() * channels * bytesPerSample);
    }
    if (!ok)
        region->writeFailed = true;
    return ok;
}

TemporaryAudio::AudioReader::AudioReader(const TemporaryAudio& region)
    : channels(region.format.getNumChannels()), bytesPerSample(getStoredBytesPerSample(region.sampleFormat)),
      stream(region.manager->createAudioInputStream(region))
{
    converter.setFormat(static_cast<NumberFormat>(region.sampleFormat), false);
}

bool TemporaryAudio::AudioReader::setPosition(std::int64_t frame)
{
    return stream->setPosition(frame * bytesPerSample * channels);
}

int TemporaryAudio::AudioReader::read(Signal32& block)
{
    if (block.getNumChannels() != channels || channels == 0)
        return 0;
    const int frames = block.getNumFrames();
    const std::size_t byteCount = static_cast<std::size_t>(channels) * static_cast<std::size_t>(bytesPerSample) *
                                  static_cast<std::size_t>(frames);
    if (bytes.size() < byteCount)
        bytes.resize(byteCount);

    std::size_t got = 0;
    while (got < byteCount)
    {
        const int piece = static_cast<int>(std::min<std::size_t>(byteCount - got, INT_MAX / 64 * 64));
        const int delivered = stream->read(bytes.data() + got, piece);
        got += static_cast<std::size_t>(std::max(delivered, 0));
        // A window advances by what was asked, so a short piece cannot be completed by asking again.
        if (delivered < piece)
            break;
    }
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(got), bytes.begin() + static_cast<std::ptrdiff_t>(byteCount),
              std::uint8_t{0});
    converter.convertToFloat(bytes.data(), byteCount, block);
    return frames;
}
} // namespace kelm::audio
