/*
 * Encodes blocks of float samples to MP3 with a LAME library loaded at run time and writes them to
 * a stream between two tags. Call openStream, then write for each block, then finish; the
 * destructor finishes a file left open. openStream takes the settings and texts from the
 * properties, writes the ID3v2 tag and notes where the audio begins. finish needs that position to
 * go back and overwrite the first audio frame once the totals are known, so the stream must be
 * able to seek.
 */
#include "formats/LameEncoder.h"

#include "core/StringHelpers.h"

#include <lame/lame.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <exception>

namespace kelm::files
{
// These values are cast straight to LAME's own enum and reach the loaded library as bare numbers,
// so a mismatch has to stop the build.
static_assert(static_cast<int>(MPEG_mode_e::Stereo) == STEREO &&
              static_cast<int>(MPEG_mode_e::JointStereo) == JOINT_STEREO &&
              static_cast<int>(MPEG_mode_e::Mono) == MONO);
static_assert(vbr_off == 0 && vbr_mtrh == 4);

namespace
{
/** LAME's recommended room for one call's output beyond the samples' own share. */
constexpr std::size_t frameReserve = 7200;
} // namespace

/** The loaded library and its entry points, with the prototypes of LAME's header. */
struct LameEncoder::Library
{
    // Null also stands for a library that could not be used, which isLibraryLoaded reports.
    void* handle = nullptr;
    // Taking only the type of the header's function makes no reference to its symbol, so the
    // program needs no linking against LAME.
    decltype(&::lame_init) init = nullptr;
    decltype(&::lame_set_in_samplerate) setInSampleRate = nullptr;
    decltype(&::lame_set_num_channels) setNumChannels = nullptr;
    decltype(&::lame_set_VBR) setVbr = nullptr;
    decltype(&::lame_set_brate) setBitRate = nullptr;
    decltype(&::lame_set_preset) setPreset = nullptr;
    decltype(&::lame_set_VBR_q) setVbrQuality = nullptr;
    decltype(&::lame_set_write_id3tag_automatic) setWriteId3TagAutomatic = nullptr;
    decltype(&::lame_set_mode) setMode = nullptr;
    decltype(&::lame_init_params) initParams = nullptr;
    decltype(&::lame_encode_buffer_ieee_float) encodeFloat = nullptr;
    decltype(&::lame_encode_flush) flush = nullptr;
    decltype(&::lame_get_lametag_frame) getLameTagFrame = nullptr;
    decltype(&::lame_close) close = nullptr;

    explicit Library(const std::string& name)
    {
        // RTLD_NOW makes unresolved symbols fail here rather than at a later call; RTLD_LOCAL
        // keeps LAME's names from being offered to libraries loaded afterwards.
        handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            return;
        const bool complete = find(init, "lame_init") && find(setInSampleRate, "lame_set_in_samplerate") &&
                              find(setNumChannels, "lame_set_num_channels") && find(setVbr, "lame_set_VBR") &&
                              find(setBitRate, "lame_set_brate") && find(setPreset, "lame_set_preset") &&
                              find(setVbrQuality, "lame_set_VBR_q") &&
                              find(setWriteId3TagAutomatic, "lame_set_write_id3tag_automatic") &&
                              find(setMode, "lame_set_mode") && find(initParams, "lame_init_params") &&
                              find(encodeFloat, "lame_encode_buffer_ieee_float") && find(flush, "lame_encode_flush") &&
                              find(getLameTagFrame, "lame_get_lametag_frame") && find(close, "lame_close");
        // A library without every entry point would be called through a null pointer later.
        if (!complete)
        {
            dlclose(handle);
            // Clearing the handle also keeps the destructor from closing it a second time.
            handle = nullptr;
        }
    }

    ~Library()
    {
        if (handle)
            dlclose(handle);
    }

    // A copy would close the same handle twice.
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // The pointer type comes from the member passed in, and the compiler cannot check it against
    // the name. A wrong pairing compiles and fails only when called.
    template <typename F>
    bool find(F& function, const char* name)
    {
        function = reinterpret_cast<F>(dlsym(handle, name));
        return function != nullptr;
    }
};

LameEncoder::LameEncoder(const std::string& libraryName) : library(std::make_unique<Library>(libraryName)) {}

LameEncoder::~LameEncoder()
{
    // finish closes the encoder and releases the stream itself. The library member is destroyed
    // after this body, so LAME's code is still loaded for these calls.
    if (lame && stream && !finish())
        outputDebugString("LameEncoder: the file was not finished completely\n");
    closeLame();
}

bool LameEncoder::isLibraryLoaded() const
{
    return library->handle != nullptr;
}

// May be called repeatedly: the pointer is cleared after closing. The library must still be loaded
// at that point.
void LameEncoder::closeLame()
{
    if (lame)
        library->close(static_cast<lame_global_flags*>(lame));
    lame = nullptr;
}

bool LameEncoder::writeExactlyToStream(const std::uint8_t* data, int count)
{
    // No bytes counts as success, because LAME often keeps samples back until it has a full frame.
    // Callers check for negative error codes before coming here.
    return count <= 0 || writeExactly(*stream, data, count);
}

bool LameEncoder::openStream(std::shared_ptr<BinaryOutputStream> output, const audio::AudioFormat& audioFormat)
{
    // An encoding still open is dropped here without its flush or closing tag; call finish first
    // to keep that file complete.
    closeLame();
    stream = std::move(output);
    format = audioFormat;
    const int channels = format.getNumChannels();
    // The upper limit on the rate keeps the rounded value well within an int.
    if (!stream || !isLibraryLoaded() || (channels != 1 && channels != 2) || !audio::isUsableRate(format.sampleRate) ||
        format.sampleRate > 1.0e6)
    {
        stream.reset();
        return false;
    }

    auto* flags = library->init();
    if (!flags)
    {
        stream.reset();
        return false;
    }
    lame = flags;
    library->setInSampleRate(flags, static_cast<int>(std::lround(format.sampleRate)));
    library->setNumChannels(flags, channels);
    // Properties 0 to 3 are the settings: bit rate, bit rate mode, channel mode and variable bit
    // rate quality. Defaults apply where they are not set.
    const int bitRate = getValue<int>(0, 128);
    switch (getValue<BitRateMode>(1, BitRateMode::Constant))
    {
    case BitRateMode::Constant:
        library->setVbr(flags, vbr_off);
        library->setBitRate(flags, bitRate);
        break;
    case BitRateMode::Average:
        // LAME reads a preset from 8 to 320 as an average bit rate in kbit/s.
        library->setPreset(flags, bitRate);
        break;
    case BitRateMode::Variable:
        library->setVbr(flags, vbr_mtrh);
        library->setVbrQuality(flags, getValue<int>(3, 5));
        break;
    default:
        break;
    }
    // LAME would otherwise add ID3 tags of its own to the output, beside those written by
    // tagWriter.
    library->setWriteId3TagAutomatic(flags, 0);
    // The channel mode property counts only for two channels; one channel is encoded as mono
    // whatever it says.
    library->setMode(flags,
                     channels == 1 ? MONO : static_cast<MPEG_mode>(getValue<MPEG_mode_e>(2, MPEG_mode_e::Stereo)));
    // A refused set-up (a rate or bit rate MPEG audio cannot carry) would make every later call fail.
    if (library->initParams(flags) < 0)
    {
        closeLame();
        stream.reset();
        return false;
    }

    // A fresh writer keeps texts of an earlier file out of this one. It is filled once here and
    // used again for the ID3v1 block in finish.
    tagWriter = ID3TagWriter();
    tagWriter.takeTagsFrom(*this);
    const std::int64_t tagStart = stream->getPosition();
    tagWriter.write(stream, ID3TagWriter::id3v2);
    audioStart = stream->getPosition();
    // The tag writer does not report stream failures, but a tag has at least its ten-byte header,
    // so a position that has not moved means nothing was written.
    if (audioStart <= tagStart)
    {
        closeLame();
        stream.reset();
        return false;
    }
    return true;
}

int LameEncoder::write(const audio::Signal32& block)
{
    const int frames = block.getNumFrames();
    if (!lame || !stream || frames <= 0 || block.getNumChannels() != format.getNumChannels())
        return 0;
    // LAME advises 1.25 bytes a frame plus the reserve, and this leaves more: 1152 frames get 2304
    // + 7200 = 9504 bytes, where 8640 would do.
    const std::size_t needed = 2 * static_cast<std::size_t>(frames) + frameReserve;
    if (mp3Buffer.size() < needed)
        mp3Buffer.resize(needed);
    // LAME takes samples within full scale: far beyond it (a processing chain's gain) its quantiser fails an
    // assertion and ends the process, and NaN is no sample at all.
    const int channels = block.getNumChannels();
    if (limited.size() < static_cast<std::size_t>(channels * frames))
        limited.resize(static_cast<std::size_t>(channels * frames));
    for (int c = 0; c < channels; ++c)
    {
        const float* in = block.getReadPointer(c);
        // The channels lie one after the other, not interleaved: with 3 frames, the left takes 0
        // to 2 and the right 3 to 5.
        float* out = limited.data() + static_cast<std::size_t>(c) * frames;
        // NaN has to be caught first, since clamp would pass it through unchanged. A sample of 1.5
        // becomes 1.0.
        for (int i = 0; i < frames; ++i)
            out[i] = std::isnan(in[i]) ? 0.0f : std::clamp(in[i], -1.0f, 1.0f);
    }
    const float* right = channels == 2 ? limited.data() + frames : nullptr;
    const int bytes = library->encodeFloat(static_cast<lame_global_flags*>(lame), limited.data(), right, frames,
                                           mp3Buffer.data(), static_cast<int>(mp3Buffer.size()));
    if (bytes < 0)
        return 0;
    // The result counts the frames taken, not the bytes written, so a block that LAME only stored
    // still returns frames.
    return writeExactlyToStream(mp3Buffer.data(), bytes) ? frames : 0;
}

bool LameEncoder::finish()
{
    if (!lame || !stream)
        return false;
    bool complete = false;
    // The destructor calls this method, and an exception leaving a destructor would end the
    // process. Catching it here also lets the clean-up below run in every case.
    try
    {
        auto* flags = static_cast<lame_global_flags*>(lame);
        // The buffer may still be empty when no block was written, and the flush needs the whole
        // reserve.
        if (mp3Buffer.size() < frameReserve)
            mp3Buffer.resize(frameReserve);
        const int flushed = library->flush(flags, mp3Buffer.data(), static_cast<int>(frameReserve));
        complete = flushed >= 0 && writeExactlyToStream(mp3Buffer.data(), flushed);

        const std::int64_t tagStart = stream->getPosition();
        tagWriter.write(stream, ID3TagWriter::id3v1);
        // Again the position stands in for a result: an ID3v1 block is exactly 128 bytes.
        complete = complete && stream->getPosition() - tagStart == 128;

        // A result larger than the buffer is the size LAME would need, not bytes it wrote.
        const std::size_t tagFrame = library->getLameTagFrame(flags, mp3Buffer.data(), mp3Buffer.size());
        if (tagFrame > 0 && tagFrame <= mp3Buffer.size())
        {
            // LAME leaves room for this frame at the start of its output, and its final content is
            // known only after the flush. It replaces those bytes at audioStart, and then the
            // position returns to the end. After an earlier failure the chain skips the seek.
            const std::int64_t end = stream->getPosition();
            complete = complete && stream->setPosition(audioStart) &&
                       writeExactlyToStream(mp3Buffer.data(), static_cast<int>(tagFrame)) && stream->setPosition(end);
        }
    }
    catch (const std::exception& e)
    {
        outputDebugString(std::string("LameEncoder: could not finish the file: ") + e.what() + "\n");
        complete = false;
    }
    // With both cleared, a second finish returns false and the destructor does not repeat the
    // work.
    closeLame();
    stream.reset();
    return complete;
}
} // namespace kelm::files
