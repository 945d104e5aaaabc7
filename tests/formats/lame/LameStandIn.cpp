// A stand-in for the LAME library that the MP3 encoder's tests load in its place: it exports the fourteen entry
// points the encoder looks up, records every call with its values in one line of text, and produces recognisable
// bytes. Loaded with dlopen, never linked.
#include <lame/lame.h>

#include <cstring>
#include <string>

namespace
{
std::string calls;
int encodeResult = -2; // below -1: a byte per frame; otherwise that result
lame_global_flags* const handle = reinterpret_cast<lame_global_flags*>(&calls);

int record(const std::string& call)
{
    calls += call + ";";
    return 0;
}
} // namespace

extern "C"
{
    /** The calls since the last reset, "name(values);" each. */
    const char* kelm_lame_standin_calls()
    {
        return calls.c_str();
    }

    /** Forgets the calls; the next lame_encode_buffer_ieee_float returns result (below -1: a byte per frame). */
    void kelm_lame_standin_reset(int result)
    {
        calls.clear();
        encodeResult = result;
    }

    lame_global_flags* lame_init()
    {
        record("lame_init()");
        return handle;
    }

    int lame_set_in_samplerate(lame_global_flags*, int rate)
    {
        return record("lame_set_in_samplerate(" + std::to_string(rate) + ")");
    }

    int lame_set_num_channels(lame_global_flags*, int channels)
    {
        return record("lame_set_num_channels(" + std::to_string(channels) + ")");
    }

    int lame_set_VBR(lame_global_flags*, vbr_mode mode)
    {
        return record("lame_set_VBR(" + std::to_string(static_cast<int>(mode)) + ")");
    }

    int lame_set_brate(lame_global_flags*, int rate)
    {
        return record("lame_set_brate(" + std::to_string(rate) + ")");
    }

    int lame_set_preset(lame_global_flags*, int preset)
    {
        return record("lame_set_preset(" + std::to_string(preset) + ")");
    }

    int lame_set_VBR_q(lame_global_flags*, int quality)
    {
        return record("lame_set_VBR_q(" + std::to_string(quality) + ")");
    }

    void lame_set_write_id3tag_automatic(lame_global_flags*, int automatic)
    {
        record("lame_set_write_id3tag_automatic(" + std::to_string(automatic) + ")");
    }

    int lame_set_mode(lame_global_flags*, MPEG_mode mode)
    {
        return record("lame_set_mode(" + std::to_string(static_cast<int>(mode)) + ")");
    }

    int lame_init_params(lame_global_flags*)
    {
        return record("lame_init_params()");
    }

    int lame_encode_buffer_ieee_float(lame_t, const float left[], const float right[], const int frames,
                                      unsigned char* buffer, const int size)
    {
        record("lame_encode_buffer_ieee_float(" + std::to_string(frames) + "," + (right ? "stereo" : "mono") + "," +
               std::to_string(size) + ")");
        if (encodeResult >= -1)
            return encodeResult;
        const int bytes = frames < size ? frames : size;
        std::memset(buffer, left[0] > 0.0f ? 0xAA : 0x55, static_cast<std::size_t>(bytes));
        return bytes;
    }

    int lame_encode_flush(lame_global_flags*, unsigned char* buffer, int size)
    {
        record("lame_encode_flush(" + std::to_string(size) + ")");
        std::memcpy(buffer, "FLUSH", 5);
        return 5;
    }

    size_t lame_get_lametag_frame(const lame_global_flags*, unsigned char* buffer, size_t size)
    {
        record("lame_get_lametag_frame()");
        if (size < 4)
            return 4;
        std::memcpy(buffer, "LTAG", 4);
        return 4;
    }

    int lame_close(lame_global_flags*)
    {
        return record("lame_close()");
    }
}
