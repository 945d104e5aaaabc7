/*
 * Turns blocks of float samples into FLAC data by driving libFLAC's stream encoder, which hands
 * its bytes back through callbacks that write to the output stream. Opening closes whatever was
 * open, configures a new library encoder and initialises it, and the callbacks already run during
 * that step to write the file's head. Each later write scales and interleaves one block and passes
 * it on. Finishing lets the library seek back to complete the head, so the stream has to outlive
 * the library encoder. The callbacks, the open step and the finish step share the library state
 * and the place of the last metadata block.
 */
#include "formats/FlacEncoder.h"

#include "core/StringHelpers.h"
#include "formats/AudioFileProperty.h"
#include "formats/CodecStreams.h"
#include "formats/VorbisComments.h"

#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace kelm::files
{
namespace
{
// The top bit of a metadata block's first byte marks the last block; the other seven bits hold its
// type, so 0x84 is a final VORBIS_COMMENT.
constexpr std::uint8_t lastBlockFlag = 0x80;
constexpr std::uint8_t vorbisCommentType = 4;

/** Bits written for a sample format; 0 for the formats FLAC files here do not hold. */
unsigned bitsFor(audio::NumberFormat format)
{
    switch (format)
    {
    // Both 8-bit formats give the same depth, since the input is float and FLAC stores signed
    // samples either way.
    case audio::NumberFormat::pcm8:
    case audio::NumberFormat::pcm8Signed:
        return 8;
    case audio::NumberFormat::pcm16:
        return 16;
    case audio::NumberFormat::pcm24:
        return 24;
    default:
        return 0;
    }
}
} // namespace

// Holds raw libFLAC objects without a destructor of its own; finish() is what frees them.
struct FlacEncoder::Library
{
    FLAC__StreamEncoder* encoder = nullptr;
    FLAC__StreamMetadata* comments = nullptr;
    // True only inside the init call. Finishing also writes with a sample count of 0, but those
    // bytes patch STREAMINFO and do not start with a block header, so write must not inspect them.
    bool initialising = false;
    bool open = false;
};

struct FlacEncoder::Callbacks
{
    static FlacEncoder& self(void* client) { return *static_cast<FlacEncoder*>(client); }

    static FLAC__StreamEncoderWriteStatus write(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes,
                                                uint32_t samples, uint32_t, void* client)
    {
        auto& encoder = self(client);
        if (!encoder.stream)
            return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
        // While initialising, the library writes the marker and then one metadata block per call.
        if (encoder.library->initialising && samples == 0 && bytes >= 4 && std::memcmp(buffer, "fLaC", 4) != 0)
        {
            const std::uint8_t header = buffer[0];
            // The type is compared without the last-block flag: 0x84 & 0x7F is 4.
            if (encoder.dropLibraryComment && (header & ~lastBlockFlag) == vorbisCommentType)
            {
                // Dropping the final block would leave no block flagged as last, and a reader
                // would take the first audio frame for metadata.
                if ((header & lastBlockFlag) != 0 && !markLastBlock(encoder))
                    return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
                // The library is told the write succeeded, so it carries on as if the block were
                // in the file.
                return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
            }
            // Taken before the bytes go out, so it is the block's first byte; -1 after a failed
            // tell makes markLastBlock refuse.
            encoder.lastMetadataOffset = tellOf(*encoder.stream);
            encoder.lastMetadataHeader = header;
        }
        return writeAll(*encoder.stream, buffer, bytes) ? FLAC__STREAM_ENCODER_WRITE_STATUS_OK
                                                        : FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
    }

    // Catches everything, because an exception must not pass through the C library's frames.
    static FLAC__StreamEncoderSeekStatus seek(const FLAC__StreamEncoder*, FLAC__uint64 offset, void* client)
    {
        auto& encoder = self(client);
        try
        {
            // Unsupported is no error to the library: it then leaves STREAMINFO as first written.
            if (!encoder.stream || !encoder.stream->isSeekable())
                return FLAC__STREAM_ENCODER_SEEK_STATUS_UNSUPPORTED;
            // The range is checked before the cast, which would turn larger offsets negative.
            return offset <= static_cast<FLAC__uint64>(INT64_MAX) &&
                           encoder.stream->setPosition(static_cast<std::int64_t>(offset))
                       ? FLAC__STREAM_ENCODER_SEEK_STATUS_OK
                       : FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
        }
        catch (...)
        {
            return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
        }
    }

    static FLAC__StreamEncoderTellStatus tell(const FLAC__StreamEncoder*, FLAC__uint64* offset, void* client)
    {
        auto& encoder = self(client);
        const std::int64_t position = encoder.stream ? tellOf(*encoder.stream) : -1;
        if (position < 0)
            return FLAC__STREAM_ENCODER_TELL_STATUS_ERROR;
        *offset = static_cast<FLAC__uint64>(position);
        return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
    }

    static std::int64_t tellOf(BinaryOutputStream& output) noexcept
    {
        try
        {
            return output.getPosition();
        }
        catch (...)
        {
            return -1;
        }
    }

    /** The block written before the dropped one becomes the last metadata block. */
    static bool markLastBlock(FlacEncoder& encoder)
    {
        auto& output = *encoder.stream;
        const std::int64_t end = tellOf(output);
        if (end < 0 || encoder.lastMetadataOffset < 0)
            return false;
        const std::uint8_t header = encoder.lastMetadataHeader | lastBlockFlag;
        try
        {
            // Only the header byte is overwritten, for example 0x00 becomes 0x80 for STREAMINFO.
            // Going back to the end matters as much as the write: the first audio frame would
            // otherwise land on the metadata.
            return output.setPosition(encoder.lastMetadataOffset) && writeAll(output, &header, 1) &&
                   output.setPosition(end);
        }
        catch (...)
        {
            return false;
        }
    }
};

FlacEncoder::FlacEncoder() : library(std::make_unique<Library>()) {}

FlacEncoder::~FlacEncoder()
{
    finish();
}

// May be called repeatedly: with nothing open it does nothing and returns true. It keeps the
// stream.
bool FlacEncoder::finish()
{
    bool finished = true;
    if (library->encoder != nullptr)
    {
        // Writes the last frame and rewrites STREAMINFO with the length and MD5 through the seek callback.
        if (library->open && !FLAC__stream_encoder_finish(library->encoder))
        {
            finished = false;
            outputDebugString(std::string("FlacEncoder: could not finish the file: ") +
                              FLAC__StreamEncoderStateString[FLAC__stream_encoder_get_state(library->encoder)] + "\n");
        }
        FLAC__stream_encoder_delete(library->encoder);
        library->encoder = nullptr;
    }
    // The library keeps pointers to the metadata until it is finished.
    if (library->comments != nullptr)
    {
        FLAC__metadata_object_delete(library->comments);
        library->comments = nullptr;
    }
    library->open = false;
    return finished;
}

bool FlacEncoder::openStream(std::shared_ptr<BinaryOutputStream> output, const audio::AudioFormat& audioFormat)
{
    // Comes before the stream is replaced, so the previous file's last bytes still go to its own
    // stream.
    finish();
    stream = std::move(output);
    format = audioFormat;
    lastMetadataOffset = -1;
    const auto fail = [this]
    {
        finish();
        stream.reset();
        return false;
    };
    if (!stream)
        return fail();

    const int level = getInt(0, 5);
    const unsigned bits = bitsFor(getNumberFormat(*this, audio::NumberFormat::pcm16));
    const int channels = format.getNumChannels();
    const double rate = std::nearbyint(format.sampleRate);
    // The rate test is negated so that NaN fails it too; a rate of 0.4 has been rounded to 0 and
    // is refused.
    if (bits == 0 || channels < 1 || channels > 8 || !(rate >= 1.0 && rate <= 655350.0))
        return fail();

    library->encoder = FLAC__stream_encoder_new();
    if (library->encoder == nullptr)
        return fail();
    FLAC__StreamEncoder* encoder = library->encoder;
    FLAC__stream_encoder_set_verify(encoder, true);
    // Limited before the cast, as a level of -1 would become a huge unsigned number.
    FLAC__stream_encoder_set_compression_level(encoder, static_cast<unsigned>(std::clamp(level, 0, 8)));
    FLAC__stream_encoder_set_channels(encoder, static_cast<unsigned>(channels));
    FLAC__stream_encoder_set_bits_per_sample(encoder, bits);
    FLAC__stream_encoder_set_sample_rate(encoder, static_cast<unsigned>(rate));

    const auto comments = makeVorbisComments(*this);
    // Has to be set before the init call, during which the write callback reads it.
    dropLibraryComment = comments.empty();
    if (!comments.empty())
    {
        library->comments = FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT);
        if (library->comments == nullptr)
            return fail();
        for (const auto& [name, value] : comments)
        {
            FLAC__StreamMetadata_VorbisComment_Entry entry;
            // A pair the library rejects is skipped, and the other comments are still written.
            if (!FLAC__metadata_object_vorbiscomment_entry_from_name_value_pair(&entry, name.c_str(), value.c_str()))
                continue;
            // Without a copy the block takes over the entry's memory; only when appending fails is
            // it still ours to free.
            if (!FLAC__metadata_object_vorbiscomment_append_comment(library->comments, entry, /*copy=*/false))
                std::free(entry.entry);
        }
        // Passes the member's address, not a local's, so the pointer stays valid until finish().
        FLAC__stream_encoder_set_metadata(encoder, &library->comments, 1);
    }

    library->initialising = true;
    const auto status =
        FLAC__stream_encoder_init_stream(encoder, &Callbacks::write, &Callbacks::seek, &Callbacks::tell, nullptr, this);
    library->initialising = false;
    if (status != FLAC__STREAM_ENCODER_INIT_STATUS_OK)
        return fail();
    library->open = true;
    // Full scale for the depth: 16 bits give 1 << 15, or 32768.
    sampleScale = static_cast<float>(1u << (bits - 1));
    return true;
}

int FlacEncoder::write(const audio::Signal32& block)
{
    const int frames = block.getNumFrames();
    const int channels = format.getNumChannels();
    if (!library->open || frames <= 0 || block.getNumChannels() != channels)
        return 0;
    const std::size_t needed = static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels);
    // The buffer only grows; after a larger block its tail holds old samples, which the frame
    // count keeps the library from reading.
    if (interleaved.size() < needed)
        interleaved.resize(needed);

    // One below full scale, as the positive side is one step shorter: at 16 bits 1.0 becomes 32768
    // and is limited to 32767, while -1.0 gives -32768.
    const float highest = sampleScale - 1.0f;
    for (int c = 0; c < channels; ++c)
    {
        const float* in = block.getReadPointer(c);
        // Each channel starts at its own slot and steps by the channel count: in stereo, frame 2
        // of channel 1 goes to index 1 + 2 * 2 = 5.
        std::int32_t* out = interleaved.data() + c;
        for (int i = 0; i < frames; ++i, out += channels)
        {
            const float v = in[i] * sampleScale;
            // NaN fails both comparisons and is written as 0.
            *out = v >= -sampleScale
                       ? (v <= highest ? static_cast<std::int32_t>(v) : static_cast<std::int32_t>(highest))
                   : v < -sampleScale ? static_cast<std::int32_t>(-sampleScale)
                                      : 0;
        }
    }
    return FLAC__stream_encoder_process_interleaved(library->encoder, interleaved.data(), static_cast<unsigned>(frames))
               ? frames
               : 0;
}
} // namespace kelm::files
