#pragma once

#include "dsp/processors/BaseAudioProcessor.h"
#include "dsp/processors/SampleRateConversion.h"
#include "dsp/signals/Signal.h"

#include <mutex>
#include <string>

/** Processors that adapt audio from one AudioFormat to another: ChannelFormatConversion maps one channel layout
    onto another at the same rate through a gain matrix from the speakers' positions; AudioFormatConversion
    combines it with a SampleRateConversion to change layout and rate at once (file import, pasting audio of
    another format, impulse-response loading). */
namespace kelm::audio
{
/** Gain matrix (rows = outputs, columns = inputs) from speaker positions: gain from input i to output j is
    (1 - |x_i - x_j| / 2), further multiplied by (1 - |y_i - y_j| / 2) when the output layout has speakers at
    different depths (|max y - min y| > 0.01 over the outputs, with min y taken no higher than 1 and max y no
    lower than -1). Single precision. Stereo to mono gives 0.5 / 0.5; 5.1 to stereo gives
    L = L + 0.5 C + 0.5 LFE + LS. Allocates. */
Signal32 makeChannelMixMatrix(const AudioFormat& input, const AudioFormat& output);

/** "Channel format converter": output channel i = sum over input channels j of mixMatrix[i][j] x input j.
    No parameters, no latency. Threads: setFormats, setMixMatrix and process take the recursive mutex. */
class ChannelFormatConversion : public BaseAudioProcessor
{
public:
    ChannelFormatConversion() = default;
    ~ChannelFormatConversion() override;

    /** With both formats equal to the current ones: at once, true unless their rates differ. Otherwise stores them;
       different sample rates then give false (and an empty matrix); equal rates build the matrix from the speaker
       positions, true. Either way the output block is sized for the block size (4096 frames before one is set).
       Allocates. */
    bool setFormats(const AudioFormat& input, const AudioFormat& outFormat) override;

    /** Sizes the output block for blocks of that many frames. Allocates. */
    void setIntSetting(int newBlockSize) override;

    /** Replaces the matrix (rows = outputs, columns = inputs) until the next setFormats with new formats. A
        matrix of another shape is used where it overlaps the formats; missing gains count as 0. */
    void setMixMatrix(const Signal32& matrix);

    /** A copy of the matrix in use (empty until formats are set). */
    Signal32 getMixMatrix() const;

    /** (output format's channels) x frames of the mix. Block rows beyond the input format's channels are ignored.
        With bypass, an input without frames, or no matrix (formats refused or never set) the block is returned
        unchanged. Audio thread: no exception; allocates only when the caller still holds the previous output or
        for a block longer than the block size. */
    Signal32 process(const Signal32& input, bool bypass) override;

    std::string getName() const override { return "Channel format converter"; }

private:
    /** The output block at its full size with its row pointers, so that the first block allocates nothing. */
    void prepareOutput();

    mutable std::recursive_mutex lock;
    Signal32 mixMatrix;
    Signal32 output;
    /** The output of a block longer than the prepared size; kept across format changes, so that it grows once
        instead of the prepared buffer growing (and freeing its old memory) at every such block. */
    Signal32 longOutput;
};

/** "Audio format converter": channel converter and resampler in the order that resamples the fewer channels.
    Equal rates with equal channel counts pass blocks through unchanged (latency 0), whatever the layouts; equal
    rates with different counts only mix; different rates resample (with the resampler's latency) and mix when
    the counts differ. Parameter indices 1 to 4 reach the resampler's "FilterLength", "CutOffScaling",
    "UpSamplingFactor" and "LinearInterpolation"; getNumParameters reports 0 and any other index throws
    std::out_of_range "Parameter index". Threads: setFormats, process and reset take the recursive mutex. */
class AudioFormatConversion : public BaseAudioProcessor
{
public:
    AudioFormatConversion() = default;
    ~AudioFormatConversion() override;

    /** Stores the formats, configures the members (see the class note) and resets; true. False (formats kept)
        only for sample rates that are not finite and positive. Allocates. */
    bool setFormats(const AudioFormat& input, const AudioFormat& output) override;

    /** The resampler's when the rates differ, else streaming with latency 0 and rate ratio 1. */
    LatencyInfo getLatencyInfo() override;

    void reset() override;
    void flush() override {}

    Signal32 process(const Signal32& input, bool bypass) override;

    void getParameterRange(int index, float* minimum, float* maximum) const override;
    float getParameterValue(int index) const override;
    void setParameterValue(int index, float value, const void* source, bool notify) override;

    std::string getName() const override { return "Audio format converter"; }

private:
    static void checkForwardedIndex(int index);

    mutable std::recursive_mutex lock;
    SampleRateConversion resampler;
    ChannelFormatConversion channelConverter;
};
} // namespace kelm::audio
