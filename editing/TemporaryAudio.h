#pragma once

#include "dsp/io/BaseAudioReader.h"
#include "dsp/io/BaseAudioWriter.h"
#include "dsp/io/SampleFormatConverter.h"
#include "dsp/signals/AudioFormat.h"
#include "dsp/signals/Signal.h"
#include "editing/BaseAudioTarget.h"
#include "editing/BaseMediaSource.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace kelm::editing
{
class WriteBehind;

/** The message (untranslated) that every task and clip save reports when its temporary audio cannot be written. */
inline constexpr const char* temporaryFileFailure =
    "Unable to write to temporary file. Please check your temporary file folder setting in the Preferences "
    "(Edit menu)";
} // namespace kelm::editing

namespace kelm::files
{
class BinaryOutputStream;
class MappedInputStream;
class MappedOutputStream;
} // namespace kelm::files

namespace kelm::audio
{
class EnvelopeEncoder;
class TemporarySegmentManager;

/** One region of a temporary store: audio written once through one writer, then shared by segments, undo
    snapshots and clipboard copies. Its samples lie in the store's sample file from audioOffset on, interleaved
    32-bit IEEE floats, little-endian (frame f at audioOffset + f × channels × 4); its peak envelope lies in the
    envelope file from envelopeOffset on (record k at envelopeOffset + k × channels × 8, one per whole F frames).

    Made only by TemporarySegmentManager::createTemporaryAudio; keeps its store alive. setFormat, then one writer,
    then the store's commit. After the commit the region never changes. */
class TemporaryAudio : public editing::BaseMediaSource,
                       public BaseAudioTarget,
                       public std::enable_shared_from_this<TemporaryAudio>
{
public:
    /** Appends blocks to the region: samples to the sample file, envelope records to the envelope file.

        Frames are gathered into blocks of getBlockFrames() (the largest multiple of F not above 65,536: 65,268
        at 44,100 Hz; for more than 32 channels the largest multiple of F within 8 MiB of samples) and a full
        block is written only when a further frame arrives or on flush, so every block but the last is a whole
        number of envelope blocks. The writer keeps its region alive; destroying it flushes. Thread-safe
        against the region's flush and commit (a mutex per call). Its block buffer grows with the frames it is
        given, up to one block, so a short region takes little memory whatever its format; beyond that it
        allocates nothing, but for one helper thread once 32 MiB are written: it asks the system to start
        putting the written samples on the disk (WriteBehind), so a long import leaves few dirty pages for a
        later flush. */
    class AudioWriter : public BaseAudioWriter
    {
    public:
        explicit AudioWriter(std::shared_ptr<TemporaryAudio> region);
        ~AudioWriter() override;

        /** Takes the block; returns its frame count. Returns 0, taking nothing, for an empty block, a block
            whose channel count differs from the region's, a committed region, or once any write to the files
            has failed (disk full): the region then refuses to be committed. */
        int write(const Signal32& block) override;

        /** Writes out what the writer holds; false when that or any earlier write failed. */
        bool flush();

        std::int64_t getBlockFrames() const noexcept { return blockFrames; }

    private:
        friend class TemporaryAudio;
        bool flushLocked();
        bool writeBlock(int frames);
        /** Grows the block buffer to hold frames frames (at most one block). */
        void reserveStaged(int frames);

        std::shared_ptr<TemporaryAudio> region;
        SampleFormatConverter converter;
        std::shared_ptr<files::MappedOutputStream> audioStream;
        std::unique_ptr<EnvelopeEncoder> encoder;
        std::unique_ptr<editing::WriteBehind> writeBehind;
        int channels = 0;
        int bytesPerSample = 0;
        int blockFrames = 0;
        /** The block being gathered, already interleaved as the file holds it. */
        std::vector<float> staged;
        int stagedFrames = 0;
    };

    /** Reads the region's samples from a frame on. It does not stop at the region's end (its users ask only for
        frames inside it); bytes the file does not hold read as 0. Keeps the base's empty format, zero length
        and non-seekable answers: its users take format and length from the region. One thread at a time. */
    class AudioReader : public BaseAudioReader
    {
    public:
        explicit AudioReader(const TemporaryAudio& region);

        /** Moves to the frame; false for a negative one. */
        bool setPosition(std::int64_t frame) override;

        /** Fills the block from the position on and advances; returns its frame count. Returns 0, block
            untouched, when its channel count differs from the region's. Allocates only when a block is larger
            than every one before. */
        int read(Signal32& block) override;

    private:
        int channels;
        int bytesPerSample;
        SampleFormatConverter converter;
        std::shared_ptr<files::MappedInputStream> stream;
        std::vector<std::uint8_t> bytes;
    };

    /** A region dropped uncommitted after its writer was made gives its bytes' space back to the file system
        (TemporarySegmentManager). */
    ~TemporaryAudio() override;

    std::shared_ptr<BaseAudioReader> createAudioReader() override;
    /** An EnvelopeDecoder over the region's envelope records. */
    std::shared_ptr<BaseEnvelopeReader> createEnvelopeReader() override;
    AudioFormat getFormat() const override { return format; }
    /** Frames written so far. */
    std::int64_t getLength() const override { return length.load(); }

    /** The region's one writer. An empty pointer when a writer was made before, the region is committed, the
        format has no channels or its rate gives F = 0 (below 50 Hz, or setFormat not called), or one envelope
        block of the format (F frames) takes more than the writer's 8 MiB block budget. */
    std::shared_ptr<BaseAudioWriter> createAudioWriter() override;

    /** Copies the format; call it before createAudioWriter. Ignored once a writer has been made. */
    void setFormat(const AudioFormat& newFormat) override;

    /** Flushes the writer when there is one; false when a write failed. */
    bool flush();

    /** Writes the region record (34 bytes): sample format as int16, then audioOffset, envelopeOffset, length
        and envelopeLength as int64. True when the stream took it all. */
    bool save(const std::shared_ptr<files::BinaryOutputStream>& stream) const;

    const std::shared_ptr<TemporarySegmentManager>& getManager() const noexcept { return manager; }
    std::int64_t getEnvelopeLength() const noexcept { return envelopeLength.load(); }
    /** F of the region's rate (0 without a usable rate). */
    int getFramesPerEnvelopeValue() const noexcept;
    int getBytesPerFrame() const noexcept;
    int getBytesPerEnvelopeValue() const noexcept { return format.getNumChannels() * 8; }
    std::int64_t getAudioOffset() const noexcept { return audioOffset; }
    std::int64_t getEnvelopeOffset() const noexcept { return envelopeOffset; }
    /** Always 5 (NumberFormat::float32). */
    int getSampleFormat() const noexcept { return sampleFormat; }
    bool isCommitted() const noexcept { return committed.load(); }
    bool hasWriteFailed() const noexcept { return writeFailed.load(); }

private:
    friend class TemporarySegmentManager;
    TemporaryAudio(std::shared_ptr<TemporarySegmentManager> store, std::int64_t audioByteOffset,
                   std::int64_t envelopeByteOffset);
    /** flush with writerLock already held. */
    bool flushLocked();

    std::shared_ptr<TemporarySegmentManager> manager;
    AudioFormat format;
    // The writer gathers blocks as floats that are at once the file's bytes and the envelope's input.
    static constexpr int sampleFormat = static_cast<int>(NumberFormat::float32);
    std::int64_t audioOffset = 0;
    std::int64_t envelopeOffset = 0;
    std::atomic<std::int64_t> length{0};
    std::atomic<std::int64_t> envelopeLength{0};

    std::mutex writerLock;
    AudioWriter* currentWriter = nullptr;
    bool writerMade = false;
    std::atomic<bool> committed{false};
    std::atomic<bool> writeFailed{false};
};

/** Bytes per stored sample by number format: 0 and 1 give 1, 2 gives 2, 3 gives 3, 4 and 5 give 4, 6 gives 8,
    any other value 255. */
int getStoredBytesPerSample(int sampleFormat) noexcept;
} // namespace kelm::audio
