#pragma once

#include "dsp/effects/ReverbEarlyReflections.h"
#include "dsp/effects/ReverbLateNetwork.h"
#include "dsp/effects/ReverbPreDelay.h"
#include "dsp/filters/FirFilter.h"
#include "dsp/maths/RandomPhaseFilter.h"
#include "dsp/processors/BaseAudioProcessor.h"
#include "dsp/processors/ModulatedDelay.h"
#include "dsp/processors/ProcessorParameter.h"

#include <array>
#include <mutex>
#include <string>
#include <vector>

/** Algorithmic reverb ("Roomcast"): early reflections rendered as a multichannel FIR from one of eleven
    reflection patterns, plus a late reverberation from a 16-line feedback delay network per processing channel
    with frequency-dependent decay, an optional slow random delay modulation and per-channel 100 ms random-phase
    filters shaped by a four-band post equaliser. A pre-delay, a stereo spread, dry and reverb levels with
    click-free (half-cosine) changes and three bypass switches complete it. The catalogue's Roomcast and Reverb
    processors derive from it.

    Channels: the late network runs on P processing channels at front-left, front-right, back-left and back-right.
    Identical layouts of one or two channels need no mapping (P = the channel count); any other pair mixes the
    input onto P channels (P = 4 for more than two outputs, else the output count) and the result back onto the
    output layout by position weights; low-frequency-effects channels get no wet signal. The dry path copies
    channels by type (a Mono input feeds Left and Right; a Mono output with no Mono input takes the mean of the
    Left and Right inputs).

    Latency 0: the wet signal is not compensated for the delays of its filters. While the input has been silent
    (max |x| <= 2.5e-6) for longer than twice the longest decay plus the pre-delay, blocks cost only the dry
    mapping at unity and the network stands still. Non-finite input samples count as 0.

    Threads: editors set parameters from any thread and call getReverbTimeResponse on the message thread. A write
    of ReverbTime, RoomSize, StereoSpread, EarlyReflectionsLevel, EarlyReflectionsType or a post-equaliser
    parameter builds the new early responses (and, for the equaliser, the late output filter's response) on the
    writing thread, outside the processing lock, and hands them over under it; the next block loads them into
    its filters, whose shapes never change between formats (early responses are padded to the longest any type
    and room size gives), so nothing is allocated or freed there: the responses it replaces go back to the next
    writer. A modulation write recomputes the modulation under the lock on the writing thread. The loop
    filters, the pre-delay and the delay lines (RoomSize; their rings hold the largest room) are updated by the
    next block in place. setFormats, setIntSetting, reset, process and getReverbTimeResponse hold the
    processor's recursive lock for their whole run. Allocation: setFormats and setIntSetting size everything for
    blocks of up to the block size (4096 frames before setIntSetting); process allocates only the output of a
    block longer than the prepared size, the first time it is that long. Not copyable. */
namespace kelm::audio
{
class Reverberation : public BaseAudioProcessor
{
public:
    enum EarlyReflectionsType : int
    {
        room1 = 0,
        room2 = 1,
        hall1 = 2,
        hall2 = 3,
        chamber = 4,
        monoPlate = 5,
        stereoPlate = 6,
        outdoor = 7,
        digital1Short = 8,
        digital2Long = 9,
        tiles = 10,
    };

    enum ParameterIndex : int
    {
        dryLevelIndex = 0,
        reverbLevelIndex = 1,
        reverbTimeIndex = 2,
        lowBoostIndex = 3,
        crossOverFrequencyIndex = 4,
        cutOffFrequencyIndex = 5,
        preDelayIndex = 6,
        roomSizeIndex = 7,
        stereoSpreadIndex = 8,
        modulationRateIndex = 9,
        modulationDepthIndex = 10,
        earlyReflectionsLevelIndex = 11,
        earlyReflectionsTypeIndex = 12,
        postHighPassCutOffIndex = 13,
        postHighPassSlopeIndex = 14,
        postLowShelfCutOffIndex = 15,
        postLowShelfGainIndex = 16,
        postLowShelfSlopeIndex = 17,
        postHighShelfCutOffIndex = 18,
        postHighShelfGainIndex = 19,
        postHighShelfSlopeIndex = 20,
        postLowPassCutOffIndex = 21,
        postLowPassSlopeIndex = 22,
        bypassDryIndex = 23,
        bypassLateReverbIndex = 24,
        bypassEarlyReflectionsIndex = 25,
        parameterCount = 26,
    };

    /** The editor's labels of the reflection patterns, in type order ("Room 1" ... "Tiles"). */
    static const std::array<const char*, reflectionPatternCount>& getEarlyReflectionsTypeNames() noexcept;

    /** Registers the 26 parameters and configures mono at 48000 Hz (P = 1, no mapping). */
    Reverberation();
    ~Reverberation() override;

    /** Accepts formats of equal sample rates with at least one channel each that describeUnsupportedFormat passes;
        otherwise false and nothing changes (the formats are checked before they are stored). Rebuilds everything
        and resets. Allocates; not on the audio thread. */
    bool setFormats(const AudioFormat& input, const AudioFormat& output) override;

    /** The largest block process will get: buffers and filters are sized for it, and a reset runs one silent block
        of that many frames through the late output filter. Allocates. */
    void setIntSetting(int newBlockSize) override;

    /** Clears the loop filters, refills the delay lines with silence, resets the modulation and the pre-delay,
        and takes the current levels as the ramps' starting points; the late output filter and the early FIR are
        reset by the next block before it uses them. The silence time is kept. */
    void reset() override;

    /** One block: rows = output channels, frames = the input's. Missing input rows count as silence. bypass
        passes the input mapped to the output layout at unity and advances nothing. A block longer than the
        prepared size runs in slices of that size (a level change then ramps over the first slice). */
    Signal32 process(const Signal32& input, bool bypass) override;

    std::string getName() const override;

    /** Writes the parameter, then builds what it changes off the audio thread (see the class note). */
    void setParameterValue(int index, float value, const void* source, bool notify) override;
    void resetParameter(int index, bool notify, const void* source) override;

    /** The late decay time in seconds at each frequency (Hz), one row; empty without a format. Recomputes the loop
        filters from the current parameters, under the lock. Allocates; message thread. */
    Signal32 getReverbTimeResponse(const std::vector<float>& frequencies);

    /** The post equaliser's magnitude at n bins f_i = i fs / (2n - 2): high-pass x low shelf x high shelf x
        low-pass (a shelf at 0 dB contributes exactly 1). Allocates. */
    Signal32 getOutputEqMagnitude(int n) const;

    /** P, the processing channel count of the late network (1, 2 or 4). */
    int getProcessingChannelCount() const noexcept { return processingChannels; }
    /** True when the input is mixed onto the processing channels and the result back onto the output layout. */
    bool isChannelMapping() const noexcept { return channelMapping; }
    const ReverbLateNetwork& getLateNetwork() const noexcept { return network; }
    /** The responses last loaded into the early FIR: one per output channel, one row per input channel, padded
        with zeros to the longest early response of the rate. */
    const std::vector<Signal32>& getEarlyResponses() const noexcept { return earlyResponses; }
    /** The late output filter's response: one row per output channel. */
    const Signal32& getLateOutputResponse() const noexcept { return lateOutputResponse; }
    int getPreDelaySamples() const noexcept { return preDelay.getDelaySamples(); }
    /** Seconds of silent input counted so far. */
    float getSilenceTime() const noexcept { return silenceTime; }

protected:
    void applyParameterChanges();
    void updateDelayLines();
    void updateLoopFilters();
    void updateModulation();
    void updateEarlyReflections();
    void updateOutputFilter();

private:
    struct DrySource
    {
        int first = -1;  // input channel copied, or -1 for silence
        int second = -1; // with first: the output takes their mean
    };

    /** The work of a parameter write at index: early responses, late output response or modulation. */
    void rebuildAfterWrite(int index);
    /** The early responses of the current parameters, padded to the longest of the rate; empty for an unknown
        type. Called with designLock. Allocates. */
    std::vector<Signal32> buildEarlyResponses();
    /** The late output filter's response of the current post equaliser. Called with designLock. Allocates. */
    Signal32 buildLateOutputResponse();
    /** What reset leaves to the next block: the network's lines and filters, the delays, the late output filter
        and the early FIR emptied. */
    void finishReset();
    /** process for a block of at most the prepared size (larger ones grow the buffers). */
    Signal32 processBlock(const Signal32& input, bool bypass);
    LateReverbSettings lateSettings() const;
    int preDelayFrames() const;
    enum class Priming
    {
        none,
        primeAndReset,
    };
    /** Buffers for blocks of up to frames (never shrinking); primeAndReset also runs one silent block through the
        engines that size themselves on first use (only where a reset follows). */
    void sizeBuffers(int frames, Priming priming);
    /** Copies the input's rows into clean, non-finite samples as 0; returns the largest magnitude. */
    float sanitizeInput(const Signal32& input, int frames);
    /** The dry path into dest (output rows); source rows beyond its channel count count as silence. */
    void mapToOutputLayout(const Signal32& source, Signal32& dest, int frames) const;
    void mixToProcessingChannels(const Signal32& source, Signal32& dest, int frames) const;
    void mixToOutputChannels(const Signal32& source, Signal32& dest, int frames) const;
    void applyStereoSpread(Signal32& signal, int frames, float spread);
    /** Per-sample gains of applyLevel into ramp; returns false when the level is constant (gain in *constant). */
    bool makeLevelRamp(float newDb, float oldDb, int frames, std::vector<float>& ramp, float* constant) const;

    /** Serialises the builds of writers; taken before the processing lock where both are held. */
    std::mutex designLock;
    mutable std::recursive_mutex lock;

    TypedProcessorParameter<float> dryLevel, reverbLevel, reverbTime, lowBoost, crossOverFrequency, cutOffFrequency,
        preDelayTime, roomSize, stereoSpread, modulationRate, modulationDepth, earlyReflectionsLevel;
    TypedProcessorParameter<EarlyReflectionsType> earlyReflectionsType;
    TypedProcessorParameter<float> postHighPassCutOff, postHighPassSlope, postLowShelfCutOff, postLowShelfGain,
        postLowShelfSlope, postHighShelfCutOff, postHighShelfGain, postHighShelfSlope, postLowPassCutOff,
        postLowPassSlope;
    BoolProcessorParameter bypassDry, bypassLateReverb, bypassEarlyReflections;

    FirFilter earlyFir;
    FirFilter lateOutputFilter;
    ReverbLateNetwork network;
    ModulatedDelay modulatedDelay;
    ReverbPreDelay preDelay;
    RandomPhaseFilter decorrelationFilter;
    EarlyReflectionsBuilder earlyBuilder;
    std::vector<Signal32> earlyResponses;
    Signal32 lateOutputResponse;
    /** Built by a writer, loaded by the next block while the flag is set (under the lock); after loading they
        hold the replaced responses until the next writer takes them back. */
    std::vector<Signal32> pendingEarlyResponses;
    Signal32 pendingLateOutputResponse;
    bool earlyResponsesPending = false;
    bool resetPending = false;
    bool lateOutputResponsePending = false;

    int processingChannels = 1;
    bool channelMapping = false;
    float silenceTime = 0.0f;
    float lastDryLevel = 0.0f;
    float lastReverbLevel = -15.0f;

    std::vector<ReverbChannelPosition> inputPositions;
    std::vector<ReverbChannelPosition> outputPositions;
    std::vector<std::array<float, ReverbLateNetwork::maxChannels>> inputWeights;
    std::vector<std::array<float, ReverbLateNetwork::maxChannels>> outputWeights;
    std::vector<DrySource> drySources;

    int capacityFrames = 0;
    Signal32 clean, early, lateInput, late, lateMapped, wet, dry, result, silentBlock;
    /** The slice buffer and the whole output of a block longer than the prepared size. */
    Signal32 sliceInput, longOutput;
    std::vector<float> dryRamp, wetRamp, monoSum;
};
} // namespace kelm::audio
