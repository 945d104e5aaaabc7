/*
 * Encodes blocks of float audio to Ogg Vorbis with libvorbis and writes the pages to an output
 * stream. Opening sets up the library's states in order and writes the three header packets. Each
 * write then hands samples to the analysis, and drain carries what is ready through blocks,
 * packets and pages to the stream. Finishing marks the end, drains once more and releases the
 * library's states.
 */
#include "formats/OggVorbisEncoder.h"

#include "core/StringHelpers.h"
#include "formats/CodecStreams.h"
#include "formats/VorbisChannelOrder.h"
#include "formats/VorbisComments.h"

#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>

namespace kelm::files
{
struct OggVorbisEncoder::Library
{
    vorbis_info info{};
    vorbis_comment comment{};
    vorbis_dsp_state dsp{};
    vorbis_block block{};
    ogg_stream_state ogg{};
    ogg_page page{};
    ogg_packet packet{};
    // Each flag is set once its state is initialised, so clear() can release a set-up that stopped
    // halfway.
    bool infoReady = false;
    bool commentReady = false;
    bool dspReady = false;
    bool blockReady = false;
    bool oggReady = false;
};

OggVorbisEncoder::OggVorbisEncoder() : library(std::make_unique<Library>()) {}

OggVorbisEncoder::~OggVorbisEncoder()
{
    finish();
}

// Gives true when nothing is open, so the destructor may call it again after an explicit finish.
bool OggVorbisEncoder::finish()
{
    bool finished = true;
    if (isOpen)
    {
        // Zero frames mark the end of the stream; the last pages carry the end-of-stream flag.
        vorbis_analysis_wrote(&library->dsp, 0);
        finished = drain();
        if (!finished)
            outputDebugString("OggVorbisEncoder: could not finish the file\n");
    }
    clear();
    return finished;
}

// Releases in the reverse order of set-up: the dsp state points to the info and reads it while
// being cleared.
void OggVorbisEncoder::clear()
{
    Library& l = *library;
    if (l.oggReady)
        ogg_stream_clear(&l.ogg);
    if (l.blockReady)
        vorbis_block_clear(&l.block);
    if (l.dspReady)
        vorbis_dsp_clear(&l.dsp);
    if (l.commentReady)
        vorbis_comment_clear(&l.comment);
    if (l.infoReady)
        vorbis_info_clear(&l.info);
    l.oggReady = l.blockReady = l.dspReady = l.commentReady = l.infoReady = false;
    isOpen = false;
}

// A failure sticks until the next openStream, so a later page that does get written still gives
// false.
bool OggVorbisEncoder::writePage()
{
    const ogg_page& page = library->page;
    if (!writeAll(*stream, page.header, static_cast<std::size_t>(page.header_len)) ||
        !writeAll(*stream, page.body, static_cast<std::size_t>(page.body_len)))
        streamFailed = true;
    return !streamFailed;
}

bool OggVorbisEncoder::openStream(std::shared_ptr<BinaryOutputStream> output, const audio::AudioFormat& audioFormat)
{
    clear();
    stream = std::move(output);
    format = audioFormat;
    streamFailed = false;
    const auto fail = [this]
    {
        clear();
        stream.reset();
        return false;
    };
    const int channels = format.getNumChannels();
    const double rate = std::nearbyint(format.sampleRate);
    // The rate test is negated so that NaN fails it too. The Vorbis identification header stores
    // the channel count in one byte, hence 255.
    if (!stream || channels < 1 || channels > 255 || !(rate >= 1.0 && rate <= 1000000.0))
        return fail();

    Library& l = *library;
    vorbis_info_init(&l.info);
    l.infoReady = true;
    const long sampleRate = static_cast<long>(rate);
    int status = 0;
    if (getBool(1, true))
    {
        // Kilobits to bits per second: 128 gives 128000. Passing it as maximum, nominal and
        // minimum asks for a constant rate.
        const long bitrate = static_cast<long>(getInt(0, 128)) * 1000;
        status = vorbis_encode_init(&l.info, channels, sampleRate, bitrate, bitrate, bitrate);
    }
    else
        status = vorbis_encode_init_vbr(&l.info, channels, sampleRate, getFloat(2, 50.0f) / 100.0f);
    // A refused set-up leaves the info unusable for analysis.
    if (status != 0)
        return fail();

    vorbis_comment_init(&l.comment);
    l.commentReady = true;
    for (const auto& [name, value] : makeVorbisComments(*this))
        vorbis_comment_add_tag(&l.comment, name.c_str(), value.c_str());

    if (vorbis_analysis_init(&l.dsp, &l.info) != 0)
        return fail();
    l.dspReady = true;
    if (vorbis_block_init(&l.dsp, &l.block) != 0)
        return fail();
    l.blockReady = true;
    if (ogg_stream_init(&l.ogg, 0) != 0)
        return fail();
    l.oggReady = true;

    ogg_packet identification;
    ogg_packet comments;
    ogg_packet codebooks;
    if (vorbis_analysis_headerout(&l.dsp, &l.comment, &identification, &comments, &codebooks) != 0)
        return fail();
    // Decoders need the three headers in this order, before any audio packet.
    ogg_stream_packetin(&l.ogg, &identification);
    ogg_stream_packetin(&l.ogg, &comments);
    ogg_stream_packetin(&l.ogg, &codebooks);
    // Flushing (rather than paging out) ends the last header page here, so the audio starts on a fresh page.
    while (ogg_stream_flush(&l.ogg, &l.page) != 0)
        if (!writePage())
            return fail();
    isOpen = true;
    return true;
}

// One write may yield no page or several, since the library holds samples back until a block is
// complete and packets until a page is full.
bool OggVorbisEncoder::drain()
{
    Library& l = *library;
    bool ended = false;
    while (!ended && vorbis_analysis_blockout(&l.dsp, &l.block) == 1)
    {
        // With bitrate management the packet comes from the flush below, so none is taken here.
        vorbis_analysis(&l.block, nullptr);
        vorbis_bitrate_addblock(&l.block);
        while (!ended && vorbis_bitrate_flushpacket(&l.dsp, &l.packet) == 1)
        {
            ogg_stream_packetin(&l.ogg, &l.packet);
            while (!ended && ogg_stream_pageout(&l.ogg, &l.page) != 0)
            {
                writePage();
                ended = ogg_page_eos(&l.page) != 0;
            }
        }
    }
    return !streamFailed;
}

// Returns the frames taken, which may still be queued in the library, or 0 once the stream has
// failed.
int OggVorbisEncoder::write(const audio::Signal32& block)
{
    const int frames = block.getNumFrames();
    const int channels = format.getNumChannels();
    // Zero frames would tell the library the stream has ended.
    if (!isOpen || frames <= 0 || block.getNumChannels() != channels)
        return 0;
    float** buffers = vorbis_analysis_buffer(&library->dsp, frames);
    for (int c = 0; c < channels; ++c)
    {
        const float* in = block.getReadPointer(c);
        // The library expects Vorbis's channel order, so each channel goes to its mapped buffer.
        std::copy(in, in + frames, buffers[vorbisChannelFor(channels, c)]);
    }
    vorbis_analysis_wrote(&library->dsp, frames);
    return drain() ? frames : 0;
}
} // namespace kelm::files
