#include "formats/OggVorbisDecoder.h"

#include "formats/AudioFileProperty.h"
#include "formats/CodecStreams.h"
#include "formats/OggHeaderScan.h"
#include "formats/VorbisChannelOrder.h"
#include "formats/VorbisComments.h"

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <string_view>
#include <vector>

namespace kelm::files
{
struct OggVorbisDecoder::Library
{
    OggVorbis_File file{};
    ov_callbacks callbacks{};
};

struct OggVorbisDecoder::Callbacks
{
    static BinaryInputStream* input(void* source) { return static_cast<OggVorbisDecoder*>(source)->stream.get(); }

    static size_t read(void* buffer, size_t size, size_t count, void* source)
    {
        // The library tells an error from the end by errno after a read of 0.
        errno = 0;
        BinaryInputStream* in = input(source);
        if (in == nullptr || size == 0)
            return 0;
        const std::size_t wanted = size * std::min<std::size_t>(count, SIZE_MAX / size);
        return readWithin(*in, buffer, wanted) / size;
    }

    static int seek(void* source, ogg_int64_t offset, int whence)
    {
        BinaryInputStream* in = input(source);
        if (in == nullptr || !in->isSeekable())
            return -1;
        std::int64_t base = 0;
        switch (whence)
        {
        case SEEK_SET:
            break;
        case SEEK_CUR:
            base = tellWithin(*in);
            break;
        case SEEK_END:
            base = sizeOf(*in);
            break;
        default:
            return -1;
        }
        if (base < 0 || (offset > 0 && base > INT64_MAX - offset))
            return -1;
        return seekWithin(*in, base + offset) ? 0 : -1;
    }

    static int close(void* source)
    {
        BinaryInputStream* in = input(source);
        if (in != nullptr)
        {
            try
            {
                in->close();
            }
            catch (...)
            {
            }
        }
        return 0;
    }

    static long tell(void* source)
    {
        BinaryInputStream* in = input(source);
        if (in == nullptr || !in->isSeekable())
            return -1;
        const std::int64_t position = tellWithin(*in);
        return position <= LONG_MAX ? static_cast<long>(position) : -1;
    }
};

OggVorbisDecoder::OggVorbisDecoder() : library(std::make_unique<Library>())
{
    library->callbacks = {&Callbacks::read, &Callbacks::seek, &Callbacks::close, &Callbacks::tell};
}

OggVorbisDecoder::~OggVorbisDecoder()
{
    close();
}

bool OggVorbisDecoder::openStream(std::shared_ptr<BinaryInputStream> input)
{
    close();
    stream = std::move(input);
    position = 0;
    decodedUpTo = 0;
    resynchronising = false;
    pending.clear();
    length = 0;
    format = {};
    clearReadError();
    limitError.clear();
    if (!stream)
        return false;
    // The library is asked to read the data only once the worker has read it within its bounds.
    if (!passesOpenCheck(openCheck::Decoder::oggVorbis, stream))
    {
        stream.reset();
        return false;
    }

    OggHeaderScan scan;
    std::vector<std::uint8_t> scanned;
    if (!scanBeforeTheLibrary(scan, scanned))
    {
        stream.reset();
        return false;
    }

    OggVorbis_File* file = &library->file;
    // A stream that cannot seek back gives the library the bytes the scan read first.
    if (ov_test_callbacks(this, file, reinterpret_cast<const char*>(scanned.data()), static_cast<long>(scanned.size()),
                          library->callbacks) != 0)
    {
        // A failed test leaves the stream to the caller; nothing of the library's remains to clear.
        stream.reset();
        return false;
    }
    isOpen = true;
    const auto fail = [this]
    {
        close();
        format = {};
        length = 0;
        return false;
    };
    if (ov_test_open(file) != 0)
        return fail();

    // The library finds links by bisection; a link the scan did not see (pages hidden inside another page's body) is
    // none a real file has, and its headers went unchecked.
    for (long link = 0; link < ov_streams(file); ++link)
        if (!scan.sawVorbisStream(static_cast<std::uint32_t>(ov_serialnumber(file, static_cast<int>(link)))))
            return fail();

    const vorbis_info* info = ov_info(file, 0);
    if (info == nullptr || info->channels < 1 || info->rate < 1)
        return fail();
    // One format for the whole file: reading links of another layout would run past the block's channels.
    for (long link = 1; link < ov_streams(file); ++link)
    {
        const vorbis_info* other = ov_info(file, static_cast<int>(link));
        if (other == nullptr || other->channels != info->channels || other->rate != info->rate)
            return fail();
    }
    format = audio::makeChannelLayout(info->channels, static_cast<double>(info->rate));
    length = std::max<ogg_int64_t>(0, ov_pcm_total(file, -1));
    // After mapping a chain the library would start decoding at its last link.
    if (ov_streams(file) > 1 && ov_pcm_seek(file, 0) != 0)
        return fail();

    if (const vorbis_comment* comments = ov_comment(file, 0); comments != nullptr)
        for (int i = 0; i < comments->comments; ++i)
            if (comments->user_comments[i] != nullptr && comments->comment_lengths[i] > 0)
                readVorbisComment(std::string_view(comments->user_comments[i],
                                                   static_cast<std::size_t>(comments->comment_lengths[i])),
                                  *this);
    setNumberFormat(*this, audio::NumberFormat::pcm16, true);
    return true;
}

bool OggVorbisDecoder::scanBeforeTheLibrary(OggHeaderScan& scan, std::vector<std::uint8_t>& scanned)
{
    // A stream that can seek is scanned whole, since the library then maps every link; otherwise the library reads
    // the first link's headers at open and no further, and the scan reads as far.
    const bool whole = stream->isSeekable();
    const std::int64_t start = whole ? tellWithin(*stream) : 0;
    if (start < 0)
        return false;
    std::vector<std::uint8_t> chunk(std::size_t{1} << 16);
    bool within = true;
    while (within && (whole || !scan.firstVorbisSetupRead()))
    {
        const std::size_t got = readWithin(*stream, chunk.data(), chunk.size());
        if (got == 0)
            break;
        within = scan.feed(chunk.data(), got);
        if (!whole)
            scanned.insert(scanned.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got));
    }
    if (within && whole)
        within = scan.finish();
    if (!within)
    {
        using Excess = OggHeaderScan::Excess;
        switch (scan.excess())
        {
        case Excess::unreadableLink:
            // The library would fail the file too; it says nothing more than that the file cannot be parsed.
            break;
        case Excess::groupedStreams:
            refuseOverLimit("The file #FILE# holds more than #LIMIT# streams grouped together.",
                            "The audio data holds more than #LIMIT# streams grouped together.", scan.limit());
            break;
        case Excess::links:
            refuseOverLimit("The file #FILE# holds more than #LIMIT# chained links.",
                            "The audio data holds more than #LIMIT# chained links.", scan.limit());
            break;
        case Excess::codebookEntries:
            refuseOverLimit("The file #FILE# holds a Vorbis codebook of more than #LIMIT# entries.",
                            "The audio data holds a Vorbis codebook of more than #LIMIT# entries.", scan.limit());
            break;
        case Excess::setupEntries:
            refuseOverLimit("The file #FILE# holds a Vorbis setup header of more than #LIMIT# codebook entries.",
                            "The audio data holds a Vorbis setup header of more than #LIMIT# codebook entries.",
                            scan.limit());
            break;
        case Excess::codebookValues:
            refuseOverLimit("The file #FILE# holds a Vorbis codebook of more than #LIMIT# entries times dimensions.",
                            "The audio data holds a Vorbis codebook of more than #LIMIT# entries times dimensions.",
                            scan.limit());
            break;
        case Excess::setupValues:
            refuseOverLimit(
                "The file #FILE# holds a Vorbis setup header of more than #LIMIT# codebook entries times dimensions.",
                "The audio data holds a Vorbis setup header of more than #LIMIT# codebook entries times dimensions.",
                scan.limit());
            break;
        case Excess::brokenPages:
            refuseOverLimit("The file #FILE# holds too many broken pages.",
                            "The audio data holds too many broken pages.", scan.limit());
            break;
        case Excess::fileEntries:
        case Excess::none:
            refuseOverLimit("The file #FILE# holds more than #LIMIT# Vorbis codebook entries for its size.",
                            "The audio data holds more than #LIMIT# Vorbis codebook entries for its size.",
                            scan.limit());
            break;
        }
        return false;
    }
    return !whole || seekWithin(*stream, start);
}

int OggVorbisDecoder::read(audio::Signal32& block)
{
    const int frames = block.getNumFrames();
    if (frames <= 0)
        return 0;
    const int channels = format.getNumChannels();
    if (!isOpen || block.getNumChannels() != channels)
    {
        block.clear();
        return 0;
    }

    const int wanted = static_cast<int>(std::clamp<std::int64_t>(length - position, 0, frames));
    while (pending.size() < wanted && decodeMore())
    {
    }
    const int delivered = static_cast<int>(std::min<std::int64_t>(pending.size(), wanted));
    pending.peekInto(block);
    pending.skip(delivered);
    if (delivered < frames)
        block.fill(0.0f, delivered, frames);
    position += delivered;
    if (delivered < wanted)
        reportEndBefore(position);
    return delivered;
}

bool OggVorbisDecoder::decodeMore()
{
    OggVorbis_File* file = &library->file;
    const int channels = format.getNumChannels();
    for (;;)
    {
        float** pcm = nullptr;
        int link = 0;
        const ogg_int64_t before = ov_pcm_tell(file);
        const long got = ov_read_float(file, &pcm, 1 << 16, &link);
        if (got == OV_HOLE)
        {
            // Pages were lost (a damaged page fails its check sum and is dropped whole).
            if (!resynchronising)
                reportDamageAt(decodedUpTo);
            resynchronising = true;
            continue;
        }
        if (got <= 0)
            return false;
        const vorbis_info* info = ov_info(file, link);
        if (info == nullptr || info->channels != channels)
            return false;
        std::int64_t at = decodedUpTo;
        if (resynchronising)
        {
            // After a hole the library counts on from where it was until a page's granule position tells where
            // its audio belongs; until then the audio cannot be placed and is dropped (silence stands in).
            const ogg_int64_t after = ov_pcm_tell(file);
            if (after - got == before)
                continue;
            resynchronising = false;
            at = after - got;
            if (at > decodedUpTo && !fillGapTo(at))
                return false;
        }
        const long skip = std::clamp<std::int64_t>(decodedUpTo - at, 0, got);
        if (skip == got)
            continue;
        const int count = static_cast<int>(got - skip);
        sampleBlock = audio::Signal32(channels, count);
        for (int c = 0; c < channels; ++c)
        {
            const float* in = pcm[vorbisChannelFor(channels, c)] + skip;
            std::copy(in, in + count, sampleBlock.getWritePointer(c));
        }
        pending.push(sampleBlock);
        decodedUpTo += count;
        return true;
    }
}

bool OggVorbisDecoder::fillGapTo(std::int64_t frame)
{
    // A gap beyond the length or of minutes is no lost page but a stream beyond repair: the reads end there.
    constexpr std::int64_t largestGap = std::int64_t{1} << 22;
    if (frame > length || frame - decodedUpTo > largestGap)
        return false;
    constexpr std::int64_t chunk = 65536;
    while (decodedUpTo < frame)
    {
        const auto frames = static_cast<int>(std::min(chunk, frame - decodedUpTo));
        sampleBlock = audio::Signal32(format.getNumChannels(), frames);
        sampleBlock.clear();
        pending.push(sampleBlock);
        decodedUpTo += frames;
    }
    return true;
}

bool OggVorbisDecoder::setPosition(std::int64_t frame)
{
    if (frame == position)
        return true;
    position = frame;
    pending.clear();
    decodedUpTo = frame;
    resynchronising = false;
    return isOpen && ov_pcm_seek(&library->file, frame) == 0;
}

std::vector<std::int64_t> OggVorbisDecoder::getLinkStarts()
{
    if (!isOpen)
        return {};
    std::vector<std::int64_t> starts{0};
    OggVorbis_File* file = &library->file;
    for (long link = 0; link + 1 < ov_streams(file); ++link)
        starts.push_back(starts.back() + std::max<ogg_int64_t>(0, ov_pcm_total(file, static_cast<int>(link))));
    return starts;
}

void OggVorbisDecoder::close()
{
    if (isOpen)
    {
        // Also closes the stream through the close callback.
        ov_clear(&library->file);
        isOpen = false;
    }
    pending.clear();
    stream.reset();
}
} // namespace kelm::files
