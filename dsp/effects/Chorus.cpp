/*
 * Mixes the input with several delayed, modulated and decorrelated copies of itself. process
 * writes the dry part from the undelayed input, then passes the pre-delayed block to
 * processEffect, which filters it into one signal per voice, modulates amplitude and delay, and
 * sums the voices. New voice filters are designed on the thread that changes a parameter and reach
 * the audio thread through pendingResponses. Locks are taken in the order lock, designLock,
 * handoffLock; a new path must keep that order. setFormats has to succeed before process produces
 * output of its own.
 */
#include "dsp/effects/Chorus.h"

#include "dsp/filters/FilterDesign.h"
#include "dsp/maths/DecibelHelpers.h"
#include "dsp/processors/BlockSlicing.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kelm::audio
{
namespace
{
// Buffer length used while no block size has been set; longer input is cut into slices.
constexpr int defaultCapacityFrames = 4096;
// Sets both the length of the decorrelation impulses and the input history kept for rewinding the
// filter bank, so the history covers what the filters remember.
constexpr float historySeconds = 0.015f;
constexpr float maxPreDelayMs = 500.0f;
// Serves as the lower limit of the modulation rate parameter and as the worst case for the lead
// below, 2 × (5 / 0.5 / 1000) / 0.5 = 0.04 s. Lowering it enlarges the delay memory reserved per
// voice.
constexpr float minModulationRateHz = 0.5f;
/** The longest lead a voice line keeps: the widest swing, at full depth and the slowest rate. */
constexpr double maxVoiceLeadSeconds = 2.0 * (5.0 / minModulationRateHz / 1000.0) / minModulationRateHz;
} // namespace

// Registers each parameter under its index constant. The same indices address the table in
// processEffect and the range test in shapesResponses, so a new or moved parameter has to be
// changed in all three places.
Chorus::Chorus()
{
    const auto add = [this](int index, TypedProcessorParameter<float>& p, const char* name, const char* unit,
                            float minimum, float maximum, float value)
    {
        p.configure(name, unit, {minimum, maximum}, value, 1);
        addParameter(index, &p);
    };
    voiceCount.configure("VoiceCount", "", {1, maxVoices}, 4, 0);
    addParameter(voiceCountIndex, &voiceCount);
    add(dryLevelIndex, dryLevel, "DryLevel", "dB", -48.0f, 18.0f, 0.0f);
    add(effectLevelIndex, effectLevel, "EffectLevel", "dB", -48.0f, 18.0f, 0.0f);
    add(frequencyModulationRateIndex, frequencyModulationRate, "FrequencyModulationRate", "Hz", minModulationRateHz,
        10.0f, 1.0f);
    add(frequencyModulationDepthIndex, frequencyModulationDepth, "FrequencyModulationDepth", "%", 0.0f, 100.0f, 20.0f);
    add(amplitudeModulationRateIndex, amplitudeModulationRate, "AmplitudeModulationRate", "Hz", 0.5f, 10.0f, 1.0f);
    add(amplitudeModulationDepthIndex, amplitudeModulationDepth, "AmplitudeModulationDepth", "%", 0.0f, 100.0f, 50.0f);
    add(preDelayIndex, preDelayTime, "PreDelay", "ms", 0.0f, maxPreDelayMs, 0.0f);
    add(stereoSpreadIndex, stereoSpread, "StereoSpread", "%", 0.0f, 100.0f, 100.0f);
    equalizerEnabled.configure("EqualizerEnabled", "", false);
    addParameter(equalizerEnabledIndex, &equalizerEnabled);
    add(postHighPassCutOffIndex, postHighPassCutOff, "PostHighPassCutOff", "Hz", 1.0f, 5000.0f, 10.0f);
    add(postHighPassSlopeIndex, postHighPassSlope, "PostHighPassSlope", "dB/oct.", 3.0f, 24.0f, 24.0f);
    add(postLowShelfCutOffIndex, postLowShelfCutOff, "PostLowShelfCutOff", "Hz", 20.0f, 20000.0f, 200.0f);
    add(postLowShelfGainIndex, postLowShelfGain, "PostLowShelfGain", "dB", -12.0f, 12.0f, 0.0f);
    add(postLowShelfSlopeIndex, postLowShelfSlope, "PostLowShelfSlope", "dB/oct.", 3.0f, 24.0f, 24.0f);
    add(postHighShelfCutOffIndex, postHighShelfCutOff, "PostHighShelfCutOff", "Hz", 20.0f, 20000.0f, 2000.0f);
    add(postHighShelfGainIndex, postHighShelfGain, "PostHighShelfGain", "dB", -12.0f, 12.0f, 0.0f);
    add(postHighShelfSlopeIndex, postHighShelfSlope, "PostHighShelfSlope", "dB/oct.", 3.0f, 24.0f, 12.0f);
    add(postLowPassCutOffIndex, postLowPassCutOff, "PostLowPassCutOff", "Hz", 200.0f, 25000.0f, 16000.0f);
    add(postLowPassSlopeIndex, postLowPassSlope, "PostLowPassSlope", "dB/oct.", 3.0f, 24.0f, 12.0f);
    bypassDry.configure("BypassDry", "", false);
    bypassEffect.configure("BypassEffect", "", false);
    addParameter(bypassDryIndex, &bypassDry);
    addParameter(bypassEffectIndex, &bypassEffect);
}

Chorus::~Chorus() = default;

std::string Chorus::getName() const
{
    return "Plurion";
}

// Truncates to whole frames: 12.5 ms at 44100 Hz is 551.25, giving 551.
int Chorus::preDelayFrames() const
{
    return static_cast<int>(static_cast<double>(preDelayTime.get()) * inputFormat.sampleRate / 1000.0);
}

// Refuses a rate change, an unusable rate or differing channel counts before anything is modified,
// so after false the earlier setup still stands. Otherwise it redesigns the filters, sizes the
// buffers, installs the responses and resets.
bool Chorus::setFormats(const AudioFormat& input, const AudioFormat& output)
{
    // Held until the end, while reset below locks it again, so this lock has to be recursive.
    std::lock_guard guard(lock);
    const int channels = output.getNumChannels();
    if (input.sampleRate != output.sampleRate || !isUsableRate(input.sampleRate) || channels < 1 ||
        input.getNumChannels() != channels)
        return false;
    // Designs on a setting thread read the format and the decorrelation filters.
    std::lock_guard design(designLock);
    BaseAudioProcessor::setFormats(input, output);
    const double fs = input.sampleRate;
    // The float 0.015 lies slightly below the decimal value, so 48000 Hz gives 719.99998 and a
    // length of 719.
    historyLength = static_cast<int>(fs * static_cast<double>(historySeconds));
    for (int i = 0; i < maxVoices; ++i)
    {
        const auto v = static_cast<std::size_t>(i);
        voiceDelays[v].prepare(channels, fs);
        voiceDelaySnapshots[v].prepare(channels, fs);
        amplitudeGenerators[v].setFormat(channels, fs);
        amplitudeGeneratorSnapshots[v].setFormat(channels, fs);
        // The voice index is the noise seed: voices differ from one another, yet each gets the
        // same filter whenever the format is set again.
        decorrelationFilters[v].design(static_cast<double>(historySeconds), 0.5, output, i);
    }
    voiceBlockCounts.fill(0);
    // sizeBuffers never goes below the present capacity; clearing it lets a new format start from
    // the block size alone.
    capacityFrames = 0;
    configureVoices();
    sizeBuffers(blockSize > 0 ? blockSize : defaultCapacityFrames, Priming::prime);
    voiceResponses = designVoiceResponses();
    {
        // A design still pending was made for the previous format.
        std::lock_guard handoff(handoffLock);
        responsesPending = false;
    }
    voiceBank.setImpulseResponses(voiceResponses);
    bankVoices = voiceCount.get();
    reset();
    preDelay.setDelaySamples(preDelayFrames());
    return true;
}

void Chorus::setIntSetting(int newBlockSize)
{
    std::lock_guard guard(lock);
    BaseAudioProcessor::setIntSetting(newBlockSize);
    // Without a format there are no channels to size for; the stored block size is then picked up
    // by setFormats.
    if (newBlockSize > 0 && outputFormat.getNumChannels() > 0)
    {
        sizeBuffers(newBlockSize, Priming::prime);
        reset();
    }
}

// Gives every voice line and generator a setting, those in use from the parameters and the rest a
// zero depth.
void Chorus::configureVoices()
{
    updateModulation();
    // Voices above the current count get a defined, still modulation until the count reaches them.
    for (int i = voiceCount.get(); i < maxVoices; ++i)
    {
        const auto v = static_cast<std::size_t>(i);
        voiceDelays[v].setParameters(0.0f, sinusoidalModulation, 0.0f, 1.0f, 0.0f, 1.0f);
        amplitudeGenerators[v].setParameters(sinusoidalModulation, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f);
    }
}

// Allocates everything the audio path writes into, for blocks of up to frames samples. The size
// only grows, so a smaller block size keeps the larger buffers. Existing contents are lost, and
// the callers reset afterwards.
void Chorus::sizeBuffers(int frames, Priming priming)
{
    frames = std::max(frames, capacityFrames);
    const int channels = std::max(outputFormat.getNumChannels(), 1);
    clean = Signal32(channels, frames, 0.0f);
    wet = Signal32(channels, frames, 0.0f);
    mixed = Signal32(channels, frames, 0.0f);
    voiceInput = Signal32(channels, frames, 0.0f);
    amplitude = Signal32(channels, frames, 0.0f);
    result = Signal32(channels, frames, 0.0f);
    sliceInput = Signal32(std::max(inputFormat.getNumChannels(), channels), frames, 0.0f);
    for (Signal32& s : voiceSignals)
        s = Signal32(channels, frames, 0.0f);
    historyBlock = Signal32(channels, std::max(historyLength, 1), 0.0f);
    // The history briefly holds both parts, since processEffect pushes a whole block before it
    // trims back to historyLength.
    history.prepare(channels, historyLength + frames);
    for (std::size_t v = 0; v < maxVoices; ++v)
    {
        voiceDelays[v].reserve(maxVoiceLeadSeconds, frames);
        voiceDelaySnapshots[v].reserve(maxVoiceLeadSeconds, frames);
    }
    ramp.assign(static_cast<std::size_t>(frames), 0.0f);
    // The table was just zeroed, so the cached length is invalidated to force getCrossfadeRamp to
    // fill it again.
    rampFrames = -1;
    voiceBank.prepare(frames);
    // prepare runs with the longest possible pre-delay in place, 24000 frames at 48 kHz, and only
    // then is the current setting restored. The parameter can therefore move over its full range
    // later.
    preDelay.setDelaySamples(static_cast<int>(std::ceil(maxPreDelayMs * inputFormat.sampleRate / 1000.0)));
    preDelay.prepare(channels, frames);
    preDelay.setDelaySamples(preDelayFrames());
    capacityFrames = frames;
    if (priming == Priming::none)
        return;
    // One block of the largest length and one of the block size through each voice line, so their history and
    // interpolator plans are in place before the audio thread needs them; the modulation then restarts and a
    // reset follows.
    const Signal32 silence(channels, frames, 0.0f);
    const Signal32 shortSilence(channels, blockSize > 0 && blockSize < frames ? blockSize : 1, 0.0f);
    for (std::size_t v = 0; v < maxVoices; ++v)
    {
        voiceDelays[v].process(silence);
        voiceDelays[v].process(shortSilence);
        // The copies take the live settings first: a line never configured has no modulation source.
        voiceDelaySnapshots[v].copyStateFrom(voiceDelays[v]);
        voiceDelaySnapshots[v].process(silence);
        voiceDelaySnapshots[v].process(shortSilence);
        amplitudeGeneratorSnapshots[v].copyStateFrom(amplitudeGenerators[v]);
    }
    configureVoices();
}

// Clears the audio memory and the gain state. The snapshot delays are left alone because
// copyStateFrom overwrites them before each use.
void Chorus::reset()
{
    std::lock_guard guard(lock);
    for (ModulatedDelay& line : voiceDelays)
        line.reset();
    voiceBank.reset();
    preDelay.reset();
    history.clear();
    // Starting from 0 makes the first block after a reset fade the effect in, while the dry path
    // starts at unity.
    currentEffectGain = 0.0f;
    currentDryGain = 1.0f;
}

// Translates the modulation parameters into per-voice settings for the voices in use. Calling it
// changes the live voices at once, so processEffect first copies them for the crossfade.
void Chorus::updateModulation()
{
    const int count = voiceCount.get();
    const float fmRate = frequencyModulationRate.get();
    // Depth in seconds, divided by the rate so that the steepness of the sweep, and with it the
    // detuning, does not grow with the rate. 20 % at 1 Hz gives 0.001 s, at 10 Hz 0.0001 s.
    const float fmDepth = (frequencyModulationDepth.get() / 100.0f) * (5.0f / fmRate) / 1000.0f;
    const float amRate = amplitudeModulationRate.get();
    const float amDepth = amplitudeModulationDepth.get() / 100.0f;
    // Full spread means uncorrelated channels (0), no spread identical ones (1).
    const float correlation = 1.0f - stereoSpread.get() / 100.0f;
    for (int i = 0; i < count; ++i)
    {
        const auto v = static_cast<std::size_t>(i);
        // Spreads the voices evenly over one modulation cycle: four voices start at 0, π/2, π and
        // 3π/2.
        const float phase = 2.0f * std::numbers::pi_v<float> * static_cast<float>(i) / static_cast<float>(count);
        voiceDelays[v].setParameters(0.0f, sinusoidalModulation, fmDepth, fmRate, phase, 1.0f);
        amplitudeGenerators[v].setParameters(sinusoidalModulation, 1.0f, amRate, amDepth, phase, correlation);
    }
}

// Multiplies the four filter magnitudes bin by bin, which equals running the filters in series.
Signal32 Chorus::computePostFilterResponse(int n) const
{
    const auto fs = static_cast<float>(inputFormat.sampleRate);
    std::vector<float> frequencies(static_cast<std::size_t>(std::max(n, 0)));
    // Bin k of n lies at k × fs / (2n - 2), so the last one is half the sample rate: n = 1025 at
    // 48000 Hz has steps of 23.4375 Hz. A single bin is placed at 0 Hz to avoid dividing by zero.
    for (int k = 0; k < n; ++k)
        frequencies[static_cast<std::size_t>(k)] =
            n > 1 ? static_cast<float>(k) * fs / static_cast<float>(2 * n - 2) : 0.0f;
    // Slopes are divided by 6 because one filter order falls 6 dB per octave: 24 becomes order 4
    // and 3 becomes 0.5.
    Signal32 magnitude =
        makeHighPassResponse(frequencies, postHighPassCutOff.get(), postHighPassSlope.get() / 6.0f, 0.0f);
    magnitude.multiplyInPlace(makeLowShelfResponse(frequencies, postLowShelfGain.get(), postLowShelfCutOff.get(),
                                                   postLowShelfSlope.get() / 6.0f, 0.0f));
    magnitude.multiplyInPlace(makeHighShelfResponse(frequencies, postHighShelfGain.get(), postHighShelfCutOff.get(),
                                                    postHighShelfSlope.get() / 6.0f, 0.0f));
    magnitude.multiplyInPlace(
        makeLowPassResponse(frequencies, postLowPassCutOff.get(), postLowPassSlope.get() / 6.0f, 0.0f));
    return magnitude;
}

// Stereo spread belongs here because it is baked into the impulse responses. The post filters are
// tested as one range, so their indices must stay contiguous.
bool Chorus::shapesResponses(int index) noexcept
{
    return index == stereoSpreadIndex || index == equalizerEnabledIndex ||
           (index >= postHighPassCutOffIndex && index <= postLowPassSlopeIndex);
}

// Both callers hold designLock, which is required: the decorrelation filters use their own
// transform while building a response, and setFormats replaces them. Returns an empty set while
// the filters are too short or not yet designed.
std::vector<Signal32> Chorus::designVoiceResponses()
{
    std::vector<Signal32> responses;
    if (decorrelationFilters[0].getFftSize() < 2)
        return responses;
    const int n = decorrelationFilters[0].getFftSize() / 2 + 1;
    const Signal32 magnitude = equalizerEnabled.get() ? computePostFilterResponse(n) : Signal32(1, n, 1.0f);
    const float s = stereoSpread.get();
    // Every voice, whatever the count: the filters then keep their shape, and a count change designs nothing.
    responses.reserve(maxVoices);
    for (int i = 0; i < maxVoices; ++i)
    {
        Signal32 response = decorrelationFilters[static_cast<std::size_t>(i)].makeImpulseResponse(magnitude);
        // At 100 % spread the mix below would be the identity, and it is defined for two channels
        // only.
        if (s < 100.0f && response.getNumChannels() == 2)
        {
            // u² + t² = 1, so uncorrelated channels keep their power. A spread of 50 gives u =
            // 0.866 and t = 0.5; a spread of 0 gives 0.707 for both, making left and right equal.
            const float u = std::sqrt(0.5f + s * 0.005f);
            const float t = std::sqrt(0.5f - s * 0.005f);
            float* left = response.getWritePointer(0);
            float* right = response.getWritePointer(1);
            for (int k = 0; k < response.getNumFrames(); ++k)
            {
                const float l = left[k];
                const float r = right[k];
                left[k] = u * l + t * r;
                right[k] = t * l + u * r;
            }
        }
        responses.push_back(std::move(response));
    }
    return responses;
}

// Designs under designLock alone and takes handoffLock just for the swap, so the slow part never
// blocks the handoff. If two designs finish before the audio thread looks, the later one replaces
// the earlier.
void Chorus::scheduleVoiceResponses()
{
    std::vector<Signal32> fresh;
    {
        std::lock_guard design(designLock);
        fresh = designVoiceResponses();
        if (fresh.empty())
            return;
        std::lock_guard handoff(handoffLock);
        pendingResponses.swap(fresh);
        responsesPending = true;
    }
    // fresh now holds the set the audio thread retired, or a design it never took: freed here, on this thread.
}

// Installs a waiting design and returns true if it did. It never waits: when a setting thread
// holds the handoff lock the design stays pending and a later block tries again.
bool Chorus::takePendingResponses(Rewind rewind)
{
    std::unique_lock handoff(handoffLock, std::try_to_lock);
    if (!handoff.owns_lock() || !responsesPending)
        return false;
    if (rewind == Rewind::toHistory)
    {
        historyBlock.setSize(clean.getNumChannels(), historyLength);
        // Reads the history without consuming it, as it is still needed for the blocks to come.
        history.peekInto(historyBlock);
        voiceBank.resetWithHistory(historyBlock);
    }
    // The retired set stays in pendingResponses, so the filters let go of it without freeing it here.
    voiceResponses.swap(pendingResponses);
    responsesPending = false;
    voiceBank.setImpulseResponses(voiceResponses);
    return true;
}

void Chorus::setParameterValue(int index, float value, const void* source, bool notify)
{
    const float before = getParameterValue(index);
    BaseAudioProcessor::setParameterValue(index, value, source, notify);
    // Compares the stored values rather than the argument, so a set that ends at the same value
    // starts no costly design.
    if (shapesResponses(index) && getParameterValue(index) != before)
        scheduleVoiceResponses();
}

void Chorus::resetParameter(int index, bool notify, const void* source)
{
    BaseAudioProcessor::resetParameter(index, notify, source);
    if (shapesResponses(index))
        scheduleVoiceResponses();
}

// Runs a single design from the current values, whichever parameters have changed.
void Chorus::parametersChanged()
{
    scheduleVoiceResponses();
}

// Returns the shared table, recomputed only when the length differs from the last call. The
// pointer stays usable until a call with another length. For 4 frames the values are 0, 0.146,
// 0.5, 0.854; the following block then starts at the full new value.
const float* Chorus::getCrossfadeRamp(int frames)
{
    if (static_cast<int>(ramp.size()) < frames)
        ramp.resize(static_cast<std::size_t>(frames));
    if (rampFrames != frames)
    {
        // The half-cosine of makeCosineRamp from 0 to 1, stopping one step short of 1.
        for (int i = 0; i < frames; ++i)
            ramp[static_cast<std::size_t>(i)] =
                0.5f *
                (1.0f - std::cos(std::numbers::pi_v<float> * static_cast<float>(i) / static_cast<float>(frames)));
        rampFrames = frames;
    }
    return ramp.data();
}

// Overwrites target with the sum of the first u voices and advances their generators and delays by
// one block. It takes the voice state as arguments so that processEffect can run it on the live
// voices or on the snapshots; counted is true for the live run, so each block is counted once.
void Chorus::mixVoices(std::array<ModulationGenerator, maxVoices>& generators,
                       std::array<ModulatedDelay, maxVoices>& delays, int u, int frames, Signal32& target, bool counted)
{
    const int channels = target.getNumChannels();
    for (int c = 0; c < channels; ++c)
        zeroSamples(target.getWritePointer(c), frames);
    amplitude.setSize(channels, frames);
    voiceInput.setSize(channels, frames);
    for (int i = 0; i < u; ++i)
    {
        const auto v = static_cast<std::size_t>(i);
        generators[v].generateInto(amplitude);
        const Signal32& source = voiceSignals[v];
        for (int c = 0; c < channels; ++c)
        {
            const float* a = amplitude.getReadPointer(c);
            const float* x = source.getReadPointer(c);
            float* d = voiceInput.getWritePointer(c);
            // The generator's value acts as a power, hence the root; the max keeps a negative one
            // from producing NaN. The gain is applied before the delay, so it travels with the
            // delayed sound.
            for (int t = 0; t < frames; ++t)
                d[t] = x[t] * std::sqrt(std::max(a[t], 0.0f));
        }
        const Signal32 delayed = delays[v].process(voiceInput);
        if (counted)
            ++voiceBlockCounts[v];
        for (int c = 0; c < channels && c < delayed.getNumChannels(); ++c)
        {
            const float* y = delayed.getReadPointer(c);
            float* out = target.getWritePointer(c);
            for (int t = 0; t < frames; ++t)
                out[t] += y[t];
        }
    }
}

// Expects the pre-delayed block in clean and leaves the scaled sum of voices in wet. The bank
// first runs with the old responses, parameter changes are then collected, and each kind of change
// is crossfaded by running the old and the new state over the same block.
void Chorus::processEffect(int frames)
{
    const int channels = clean.getNumChannels();
    const std::vector<Signal32>& outs = voiceBank.processToOutputs(clean);
    // bankVoices is updated further down, so added voices join from the next block, while a lower
    // count takes effect at once. Going from 2 to 4 still mixes 2 voices here.
    const int u = std::min({static_cast<int>(outs.size()), bankVoices, voiceCount.get()});
    for (int i = 0; i < u; ++i)
    {
        Signal32& dest = voiceSignals[static_cast<std::size_t>(i)];
        dest.setSize(channels, frames);
        // Copied out because the bank may run again over this block, and the crossfade needs both
        // results.
        for (int c = 0; c < channels; ++c)
            copySamples(outs[static_cast<std::size_t>(i)].getReadPointer(c), dest.getWritePointer(c), frames);
    }

    // Must list the parameters in index order, since the flags gathered from it are read through
    // the index constants.
    ProcessorParameter* const table[parameterCount] = {&voiceCount,
                                                       &dryLevel,
                                                       &effectLevel,
                                                       &frequencyModulationRate,
                                                       &frequencyModulationDepth,
                                                       &amplitudeModulationRate,
                                                       &amplitudeModulationDepth,
                                                       &preDelayTime,
                                                       &stereoSpread,
                                                       &equalizerEnabled,
                                                       &postHighPassCutOff,
                                                       &postHighPassSlope,
                                                       &postLowShelfCutOff,
                                                       &postLowShelfGain,
                                                       &postLowShelfSlope,
                                                       &postHighShelfCutOff,
                                                       &postHighShelfGain,
                                                       &postHighShelfSlope,
                                                       &postLowPassCutOff,
                                                       &postLowPassSlope,
                                                       &bypassDry,
                                                       &bypassEffect};
    // All flags are read and cleared in one pass, so a change arriving later in the block is seen
    // by the next one.
    std::array<bool, parameterCount> changed{};
    for (int i = 0; i < parameterCount; ++i)
        changed[static_cast<std::size_t>(i)] = table[i]->testAndClearChanged();

    if (changed[preDelayIndex])
        preDelay.setDelaySamples(preDelayFrames());
    // The filter parameters' own flags are not needed: their setter leaves a design, taken here.
    if (changed[voiceCountIndex])
        bankVoices = voiceCount.get();
    const bool modulationChange = changed[voiceCountIndex] || changed[frequencyModulationRateIndex] ||
                                  changed[frequencyModulationDepthIndex] || changed[amplitudeModulationRateIndex] ||
                                  changed[amplitudeModulationDepthIndex];

    if (history.size() >= historyLength && historyLength > 0)
    {
        // Rewind the bank to the history before this block, run the block through the new responses and
        // crossfade to them.
        if (takePendingResponses(Rewind::toHistory))
        {
            // Having been rewound, the bank sees this block as new, and ends up as if it had
            // processed the block once with the new responses.
            const std::vector<Signal32>& news = voiceBank.processToOutputs(clean);
            const float* r = getCrossfadeRamp(frames);
            for (int i = 0; i < u && i < static_cast<int>(news.size()); ++i)
                for (int c = 0; c < channels; ++c)
                {
                    float* y = voiceSignals[static_cast<std::size_t>(i)].getWritePointer(c);
                    const float* z = news[static_cast<std::size_t>(i)].getReadPointer(c);
                    for (int t = 0; t < frames; ++t)
                        y[t] = y[t] * (1.0f - r[t]) + z[t] * r[t];
                }
        }
    }
    else
    {
        // Too little history to crossfade (just after reset): the new responses apply from the next block
        // instead of being lost.
        takePendingResponses(Rewind::none);
    }

    wet.setSize(channels, frames);
    if (!modulationChange)
        mixVoices(amplitudeGenerators, voiceDelays, u, frames, wet, true);
    else
    {
        // The old settings run on copies of the voices, the new ones on the live voices: each live voice delay and
        // generator takes the block once and the crossfade hides the change.
        for (std::size_t v = 0; v < maxVoices; ++v)
        {
            // The copies are taken before updateModulation, while the live voices still hold the
            // old settings.
            voiceDelaySnapshots[v].copyStateFrom(voiceDelays[v]);
            amplitudeGeneratorSnapshots[v].copyStateFrom(amplitudeGenerators[v]);
        }
        mixVoices(amplitudeGeneratorSnapshots, voiceDelaySnapshots, u, frames, wet, false);
        updateModulation();
        mixed.setSize(channels, frames);
        mixVoices(amplitudeGenerators, voiceDelays, u, frames, mixed, true);
        const float* r = getCrossfadeRamp(frames);
        for (int c = 0; c < channels; ++c)
        {
            float* y = wet.getWritePointer(c);
            const float* z = mixed.getReadPointer(c);
            for (int t = 0; t < frames; ++t)
                y[t] = y[t] * (1.0f - r[t]) + z[t] * r[t];
        }
    }

    // Pushed only now, because the rewind above needs the history as it was before this block.
    // Trimming then leaves the latest historyLength frames.
    history.push(clean, 0, frames);
    if (history.size() > historyLength)
        history.skip(history.size() - historyLength);

    // The power of uncorrelated voices adds up, so dividing by the root of their number keeps the
    // level steady: four voices are scaled by 0.5.
    const float scale = std::sqrt(1.0f / static_cast<float>(voiceCount.get()));
    for (int c = 0; c < channels; ++c)
    {
        float* y = wet.getWritePointer(c);
        for (int t = 0; t < frames; ++t)
            y[t] *= scale;
    }
}

// Returns the input itself on bypass, without advancing any state. Otherwise it writes the dry
// signal first and adds the effect on top, returning a handle to the member result.
Signal32 Chorus::process(const Signal32& input, bool bypass)
{
    std::lock_guard guard(lock);
    if (bypass)
        return input;
    const int channels = outputFormat.getNumChannels();
    const int frames = input.isEmpty() ? 0 : input.getNumFrames();
    if (channels == 0 || frames == 0)
        return Signal32(channels, frames, 0.0f);
    // Longer input is processed in pieces of at most the capacity, each through a nested call that
    // locks again. The pieces are collected in longResult because every nested call rewrites
    // result.
    if (frames > capacityFrames)
        return processInSlices(input, capacityFrames, sliceInput, longResult,
                               [this](const Signal32& slice) { return process(slice, false); });

    // The undelayed input, format rows only, non-finite samples as 0.
    result.makeWritable(channels, frames);
    clean.setSize(channels, frames);
    for (int c = 0; c < channels; ++c)
    {
        float* d = clean.getWritePointer(c);
        if (c >= input.getNumChannels())
        {
            zeroSamples(d, frames);
            continue;
        }
        const float* x = input.getReadPointer(c);
        // A single NaN would otherwise enter the delay lines, the history and the filters and
        // spread from there.
        for (int t = 0; t < frames; ++t)
            d[t] = std::isfinite(x[t]) ? x[t] : 0.0f;
    }

    // A bypassed dry path is a target of 0, so it fades out over one block instead of stopping
    // abruptly. From gain 1 and 4 frames the gains are 1, 0.854, 0.5, 0.146, and the next block is
    // 0.
    const float dryTarget = bypassDry.get() ? 0.0f : decibelsToGain(dryLevel.get());
    const float* r = getCrossfadeRamp(frames);
    for (int c = 0; c < channels; ++c)
    {
        const float* x = clean.getReadPointer(c);
        float* y = result.getWritePointer(c);
        if (dryTarget == currentDryGain)
            for (int t = 0; t < frames; ++t)
                y[t] = x[t] * dryTarget;
        else
            for (int t = 0; t < frames; ++t)
                y[t] = x[t] * (currentDryGain + (dryTarget - currentDryGain) * r[t]);
    }
    currentDryGain = dryTarget;

    // The pre-delayed block replaces the clean input from here on.
    const Signal32 delayed = preDelay.process(clean);
    for (int c = 0; c < channels; ++c)
        copySamples(delayed.getReadPointer(c), clean.getWritePointer(c), frames);

    const float effectTarget = decibelsToGain(effectLevel.get());
    // Leaves with the dry signal alone. The bank, voices and history stand still, and pending
    // parameter flags remain set until processEffect next runs.
    if (bypassEffect.get())
    {
        currentEffectGain = effectTarget;
        return result;
    }
    processEffect(frames);
    r = getCrossfadeRamp(frames);
    for (int c = 0; c < channels; ++c)
    {
        const float* w = wet.getReadPointer(c);
        float* y = result.getWritePointer(c);
        // A steady level uses a plain gain; a changed one moves from the old gain to the new along
        // the ramp.
        if (effectTarget == currentEffectGain)
            for (int t = 0; t < frames; ++t)
                y[t] += w[t] * effectTarget;
        else
            for (int t = 0; t < frames; ++t)
                y[t] += w[t] * (currentEffectGain + (effectTarget - currentEffectGain) * r[t]);
    }
    // The ramp stops one step short of its target, so the next block continues from exactly this
    // value.
    currentEffectGain = effectTarget;
    return result;
}
} // namespace kelm::audio
