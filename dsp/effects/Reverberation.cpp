/*
 * Turns an input block into dry sound plus early reflections and a late tail, converting between
 * channel layouts on the way. Early convolution and the feedback network run side by side and are
 * summed, then pre-delay, spread and level ramps follow. Parameter writes arrive by two routes:
 * cheap changes are picked up from changed flags at the start of a block, while impulse responses
 * are built by the writer and handed over in pending slots. designLock guards building and lock
 * guards processing; code that needs both takes designLock first.
 */
#include "dsp/effects/Reverberation.h"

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
// About -112 dB relative to 1.0. A block whose peak is no higher adds its length to silenceTime;
// one louder sample sets that time back to 0.
constexpr float silenceThreshold = 2.5e-6f;
// Buffer length while no block size is set. process cuts longer blocks into slices of the
// capacity.
constexpr int reverbDefaultCapacityFrames = 4096;
} // namespace

// The formatter indexes this list with the numeric value of EarlyReflectionsType, so the order
// must follow the enumerators. A missing name would leave a null pointer at the end, which
// std::string must not be given.
const std::array<const char*, reflectionPatternCount>& Reverberation::getEarlyReflectionsTypeNames() noexcept
{
    static const std::array<const char*, reflectionPatternCount> names{
        "Room 1",           "Room 2",  "Hall 1",
        "Hall 2",           "Chamber", "Mono plate",
        "Stereo plate",     "Outdoor", "Digital 1 (short)",
        "Digital 2 (long)", "Tiles"};
    return names;
}

Reverberation::Reverberation()
{
    const auto add = [this](int index, TypedProcessorParameter<float>& p, const char* name, const char* unit,
                            float minimum, float maximum, float value, int precision)
    {
        p.configure(name, unit, {minimum, maximum}, value, precision);
        addParameter(index, &p);
    };
    add(dryLevelIndex, dryLevel, "DryLevel", "dB", -48.0f, 18.0f, 0.0f, 1);
    add(reverbLevelIndex, reverbLevel, "ReverbLevel", "dB", -48.0f, 18.0f, -15.0f, 1);
    add(reverbTimeIndex, reverbTime, "ReverbTime", "s", 0.1f, 32.0f, 2.0f, 1);
    add(lowBoostIndex, lowBoost, "LowBoost", "%", 20.0f, 200.0f, 100.0f, 1);
    add(crossOverFrequencyIndex, crossOverFrequency, "CrossOverFrequency", "Hz", 50.0f, 20000.0f, 250.0f, 1);
    add(cutOffFrequencyIndex, cutOffFrequency, "CutOffFrequency", "Hz", 1000.0f, 20000.0f, 12000.0f, 1);
    add(preDelayIndex, preDelayTime, "PreDelay", "ms", 0.0f, 500.0f, 0.0f, 1);
    add(roomSizeIndex, roomSize, "RoomSize", "%", 0.0f, 100.0f, 30.0f, 1);
    add(stereoSpreadIndex, stereoSpread, "StereoSpread", "%", 0.0f, 100.0f, 100.0f, 1);
    // The minimum must stay above 0: updateModulation divides by the rate, and sizeBuffers takes
    // this minimum as the slowest rate when it reserves the delay history.
    add(modulationRateIndex, modulationRate, "ModulationRate", "Hz", 0.1f, 5.0f, 1.0f, 1);
    // The depth acts as a percentage; its unit text is "Hz" as the saved presets have it.
    add(modulationDepthIndex, modulationDepth, "ModulationDepth", "Hz", 0.0f, 100.0f, 20.0f, 1);
    add(earlyReflectionsLevelIndex, earlyReflectionsLevel, "EarlyReflectionsLevel", "dB", -48.0f, 18.0f, 0.0f, 1);
    // Configured apart from the others because its value type is the enumeration, not float. The
    // range ends also bound the index the formatter uses.
    earlyReflectionsType.configure("EarlyReflectionsType", "", {room1, tiles}, hall1, 0);
    earlyReflectionsType.setFormatter(
        [](EarlyReflectionsType t)
        { return std::string(getEarlyReflectionsTypeNames()[static_cast<std::size_t>(t)]); });
    addParameter(earlyReflectionsTypeIndex, &earlyReflectionsType);
    add(postHighPassCutOffIndex, postHighPassCutOff, "PostHighPassCutOff", "Hz", 1.0f, 5000.0f, 10.0f, 0);
    add(postHighPassSlopeIndex, postHighPassSlope, "PostHighPassSlope", "dB/oct.", 3.0f, 48.0f, 24.0f, 0);
    add(postLowShelfCutOffIndex, postLowShelfCutOff, "PostLowShelfCutOff", "Hz", 20.0f, 20000.0f, 200.0f, 0);
    add(postLowShelfGainIndex, postLowShelfGain, "PostLowShelfGain", "dB", -12.0f, 12.0f, 0.0f, 0);
    add(postLowShelfSlopeIndex, postLowShelfSlope, "PostLowShelfSlope", "dB/oct.", 3.0f, 48.0f, 12.0f, 0);
    add(postHighShelfCutOffIndex, postHighShelfCutOff, "PostHighShelfCutOff", "Hz", 20.0f, 20000.0f, 2000.0f, 0);
    add(postHighShelfGainIndex, postHighShelfGain, "PostHighShelfGain", "dB", -12.0f, 12.0f, 0.0f, 0);
    add(postHighShelfSlopeIndex, postHighShelfSlope, "PostHighShelfSlope", "dB/oct.", 3.0f, 48.0f, 12.0f, 0);
    add(postLowPassCutOffIndex, postLowPassCutOff, "PostLowPassCutOff", "Hz", 20.0f, 25000.0f, 8000.0f, 0);
    add(postLowPassSlopeIndex, postLowPassSlope, "PostLowPassSlope", "dB/oct.", 3.0f, 48.0f, 6.0f, 0);
    bypassDry.configure("BypassDry", "", false);
    bypassLateReverb.configure("BypassLateReverb", "", false);
    bypassEarlyReflections.configure("BypassEarlyReflections", "", false);
    addParameter(bypassDryIndex, &bypassDry);
    addParameter(bypassLateReverbIndex, &bypassLateReverb);
    addParameter(bypassEarlyReflectionsIndex, &bypassEarlyReflections);

    // Comes after the parameters are configured, since setFormats reads their values to design the
    // filters, the delay lines and the responses.
    setFormats(makeChannelLayout(1, 48000.0), makeChannelLayout(1, 48000.0));
}

Reverberation::~Reverberation() = default;

std::string Reverberation::getName() const
{
    return "Roomcast";
}

// The fields are filled by position and are floats throughout, so a changed order here or in
// LateReverbSettings would still compile and feed, say, a frequency in as a percentage.
LateReverbSettings Reverberation::lateSettings() const
{
    return {reverbTime.get(), lowBoost.get(), crossOverFrequency.get(), cutOffFrequency.get(), roomSize.get()};
}

// Truncates to whole frames: 12.5 ms at 44100 Hz is 551.25 and gives 551. It reads inputFormat, so
// in setFormats it may run only after the base class has taken the new formats.
int Reverberation::preDelayFrames() const
{
    return static_cast<int>(static_cast<double>(preDelayTime.get()) * inputFormat.sampleRate / 1000.0);
}

// Rejects unusable formats before anything is changed, so after a false return the previous setup
// goes on working. On success both locks are held to the end: no writer can build responses for
// half-changed formats and no block can run on them. reset takes lock again on the same thread, so
// that mutex has to be recursive.
bool Reverberation::setFormats(const AudioFormat& input, const AudioFormat& output)
{
    std::lock_guard designGuard(designLock);
    std::lock_guard guard(lock);
    if (input.getNumChannels() < 1 || output.getNumChannels() < 1 || input.sampleRate != output.sampleRate ||
        !isUsableRate(input.sampleRate) || !describeUnsupportedFormat(input).empty() ||
        !describeUnsupportedFormat(output).empty())
        return false;
    BaseAudioProcessor::setFormats(input, output);

    const int inputs = input.getNumChannels();
    const int outputs = output.getNumChannels();
    // Without mapping, the input channels go straight through the network, which is possible for
    // one or two channels of identical layout. Otherwise the network runs on 1, 2 or 4 channels
    // chosen by the output: 2 channels to 6 gives 4, 6 to 2 gives 2.
    channelMapping = !(input.channelTypes == output.channelTypes && inputs <= 2);
    processingChannels = channelMapping ? (outputs > 2 ? 4 : outputs) : inputs;

    // Position weights on the processing channels front-left, front-right, back-left, back-right.
    inputPositions = getReverbChannelPositions(input);
    outputPositions = getReverbChannelPositions(output);
    // Splits a position between left and right (c from 0 to 1) and between back and front (g from
    // 0 to 1) with square-root gains, so that the squares of the four weights add up to 1. A
    // position x = 0, y = 1 gives c = 0.5, g = 1 and the weights 0.707, 0.707, 0, 0. An LFE
    // channel gets zeros and so neither feeds the late network nor receives from it when mapping
    // is on.
    const auto weightsOf = [this](const ReverbChannelPosition& p)
    {
        std::array<float, ReverbLateNetwork::maxChannels> w{};
        if (p.lfe)
            return w;
        const float c = (p.x + 1.0f) / 2.0f;
        const float g = (p.y + 1.0f) / 2.0f;
        const float all[4] = {std::sqrt(g) * std::sqrt(1.0f - c), std::sqrt(g) * std::sqrt(c),
                              std::sqrt(1.0f - g) * std::sqrt(1.0f - c), std::sqrt(1.0f - g) * std::sqrt(c)};
        // Written as a test for greater than 0 so that a NaN, from the square root of a slightly
        // negative number, also becomes 0.
        for (int j = 0; j < processingChannels; ++j)
            w[static_cast<std::size_t>(j)] = all[j] > 0.0f ? all[j] : 0.0f;
        return w;
    };
    inputWeights.clear();
    for (const ReverbChannelPosition& p : inputPositions)
        inputWeights.push_back(weightsOf(p));
    outputWeights.clear();
    for (const ReverbChannelPosition& p : outputPositions)
        outputWeights.push_back(weightsOf(p));

    // The dry path: channels copied by type, a Mono input into every Left and Right output.
    drySources.assign(static_cast<std::size_t>(outputs), DrySource{});
    // These stay -1 when the input has no such channel. With one side present, a Mono output
    // copies that side at full level; with both it takes half of each; with neither its source is
    // -1 and mapToOutputLayout writes silence.
    int leftInput = -1;
    int rightInput = -1;
    bool monoInput = false;
    for (int i = 0; i < inputs; ++i)
    {
        const ChannelType type = input.channelTypes[static_cast<std::size_t>(i)];
        leftInput = type == ChannelType::Left ? i : leftInput;
        rightInput = type == ChannelType::Right ? i : rightInput;
        monoInput = monoInput || type == ChannelType::Mono;
        // If several inputs match an output, the last one wins, because each match overwrites
        // first.
        for (int o = 0; o < outputs; ++o)
        {
            const ChannelType outType = output.channelTypes[static_cast<std::size_t>(o)];
            const bool monoToSide =
                type == ChannelType::Mono && (outType == ChannelType::Left || outType == ChannelType::Right);
            if (monoToSide || outType == type)
                drySources[static_cast<std::size_t>(o)].first = i;
        }
    }
    // A Mono output fed by no Mono input takes the mean of the Left and Right inputs, mirroring Mono -> Left/Right.
    if (!monoInput)
        for (int o = 0; o < outputs; ++o)
            if (output.channelTypes[static_cast<std::size_t>(o)] == ChannelType::Mono)
                drySources[static_cast<std::size_t>(o)] = {leftInput >= 0 ? leftInput : rightInput,
                                                           leftInput >= 0 ? rightInput : -1};

    // Must precede updateOutputFilter, which asks this filter for its FFT size to choose the
    // number of EQ bins.
    decorrelationFilter.design(0.1, 0.6, output, 1);
    // Sized for 500 ms, the maximum of the PreDelay parameter, so 24000 frames at 48 kHz. A larger
    // parameter range would need the same change here, or setDelaySamples would clamp it.
    preDelay.prepare(outputs, static_cast<int>(500.0 * input.sampleRate / 1000.0));
    // prepare has put the delay at 0, so the parameter's value must be set again. The pending
    // reset later makes it current without a crossfade.
    preDelay.setDelaySamples(preDelayFrames());
    modulatedDelay.prepare(processingChannels, static_cast<double>(static_cast<float>(input.sampleRate)));
    network.setFormat(processingChannels, input.sampleRate, lateSettings());
    // Responses built for the old formats have the old shapes.
    pendingEarlyResponses.clear();
    pendingLateOutputResponse = Signal32();
    earlyResponsesPending = false;
    lateOutputResponsePending = false;
    updateModulation();
    updateEarlyReflections();
    updateOutputFilter();
    // sizeBuffers never goes below the present capacity; clearing it first lets a format change
    // shrink the buffers back to the block size.
    capacityFrames = 0;
    sizeBuffers(blockSize > 0 ? blockSize : reverbDefaultCapacityFrames, Priming::primeAndReset);
    reset();
    return true;
}

// Replaces the work buffers for the current formats and processingChannels. The capacity only
// grows here, so a smaller block size keeps the longer buffers. This allocates, and callers hold
// lock because a running block uses the same buffers.
void Reverberation::sizeBuffers(int frames, Priming priming)
{
    frames = std::max(frames, capacityFrames);
    const int inputs = inputFormat.getNumChannels();
    const int outputs = outputFormat.getNumChannels();
    const int p = processingChannels;
    clean = Signal32(inputs, frames, 0.0f);
    sliceInput = Signal32(inputs, frames, 0.0f);
    early = Signal32(outputs, frames, 0.0f);
    lateInput = Signal32(p, frames, 0.0f);
    late = Signal32(p, frames, 0.0f);
    lateMapped = Signal32(outputs, frames, 0.0f);
    wet = Signal32(outputs, frames, 0.0f);
    dry = Signal32(outputs, frames, 0.0f);
    result = Signal32(outputs, frames, 0.0f);
    dryRamp.assign(static_cast<std::size_t>(frames), 0.0f);
    monoSum.assign(static_cast<std::size_t>(frames), 0.0f);
    if (blockSize > 0)
        silentBlock = Signal32(outputs, blockSize, 0.0f);
    wetRamp.assign(static_cast<std::size_t>(frames), 0.0f);
    earlyFir.prepare(frames);
    lateOutputFilter.prepare(frames);
    // The modulation's longest swing, the deepest depth at the slowest rate (updateModulation's formula): a
    // modulation change on the writer then never makes the audio thread grow the history.
    const double slowest = modulationRate.getMinimum();
    const double deepestSeconds = (modulationDepth.getMaximum() / 100.0) * (3.0 / slowest) / 1000.0;
    modulatedDelay.reserve(2.0 * deepestSeconds / slowest, frames);
    capacityFrames = frames;
    if (priming == Priming::primeAndReset)
    {
        // One block of the largest length through the engines that size themselves on first use; the caller
        // resets them afterwards.
        modulatedDelay.process(Signal32(p, frames, 0.0f));
        // Its interpolator plans a partition per power-of-two block length on first use: the block size too.
        if (blockSize > 0 && blockSize < frames)
            modulatedDelay.process(Signal32(p, blockSize, 0.0f));
        earlyFir.process(clean, early);
    }
}

// A block size of 0 or less leaves the buffers as they are. The reset is needed in either case,
// and after sizeBuffers also because priming has run blocks through the engines.
void Reverberation::setIntSetting(int newBlockSize)
{
    std::lock_guard guard(lock);
    BaseAudioProcessor::setIntSetting(newBlockSize);
    if (newBlockSize > 0)
        sizeBuffers(newBlockSize, Priming::primeAndReset);
    reset();
}

// Cheap enough for any caller: it marks the engines for finishReset and makes the last levels
// equal to the current ones, so the first block afterwards starts at its final gains instead of
// ramping from old ones.
void Reverberation::reset()
{
    std::lock_guard guard(lock);
    // Emptying the filters' histories, the delay lines, the modulated delay and the pre-delay (all sized for the
    // largest room) takes longer than a block under the lock: the next block does it, before it reads them.
    resetPending = true;
    lastDryLevel = dryLevel.get();
    lastReverbLevel = reverbLevel.get();
}

// Runs at the head of processBlock with lock held. Refilling the delay lines also takes up the
// current room size.
void Reverberation::finishReset()
{
    network.clearLoopFilters();
    updateDelayLines();
    modulatedDelay.reset();
    preDelay.reset();
    lateOutputFilter.reset();
    // The silent block is run through the filter only if it still matches the block size and the
    // output count, as sizeBuffers creates it just for a block size above 0.
    if (blockSize > 0 && silentBlock.getNumFrames() == blockSize &&
        silentBlock.getNumChannels() == outputFormat.getNumChannels())
        lateOutputFilter.processToOutputs(silentBlock);
    earlyFir.reset();
    resetPending = false;
}

void Reverberation::updateDelayLines()
{
    network.updateDelayLines(lateSettings());
}

void Reverberation::updateLoopFilters()
{
    network.updateLoopFilters(lateSettings());
}

// The swing shrinks as the rate rises: 20 % at 1 Hz gives 0.2 x 3 / 1000 = 0.0006 s, and the same
// depth at 2 Hz gives half of that. Callers hold lock, as the modulated delay is in use by
// process.
void Reverberation::updateModulation()
{
    const float rate = modulationRate.get();
    const float depthSeconds = (modulationDepth.get() / 100.0f) * (3.0f / rate) / 1000.0f;
    modulatedDelay.setParameters(0.0f, randomModulation, depthSeconds, rate, 0.0f, 0.0f);
}

// The direct route for setFormats, where the shapes may change and allocation is allowed.
// Parameter writes use the pending slots instead. If the builder returns nothing, the loaded
// responses stay in place.
void Reverberation::updateEarlyReflections()
{
    std::vector<Signal32> responses = buildEarlyResponses();
    if (responses.empty())
        return;
    earlyFir.setImpulseResponses(responses);
    earlyResponses = std::move(responses);
}

void Reverberation::updateOutputFilter()
{
    lateOutputResponse = buildLateOutputResponse();
    lateOutputFilter.setImpulseResponse(lateOutputResponse);
}

// The output EQ is handed to the builder as a magnitude per bin, so the early responses are
// rebuilt when a post filter changes. It reads both formats, so callers hold designLock, which
// keeps setFormats from changing them meanwhile.
std::vector<Signal32> Reverberation::buildEarlyResponses()
{
    const EarlyReflectionSettings settings{static_cast<int>(earlyReflectionsType.get()), roomSize.get(),
                                           reverbTime.get(), earlyReflectionsLevel.get()};
    std::vector<Signal32> responses = earlyBuilder.build(settings, inputFormat, outputFormat,
                                                         [this](int bins) { return getOutputEqMagnitude(bins); });
    // One length for every type and room size: loading responses of an unchanged shape allocates nothing and
    // the zeros add nothing.
    const int longest = getLongestEarlyResponseLength(inputFormat.sampleRate);
    for (Signal32& response : responses)
        if (response.getNumFrames() < longest)
        {
            Signal32 padded(response.getNumChannels(), longest, 0.0f);
            padded.copyFrom(0, response);
            response = padded;
        }
    return responses;
}

// Folds the output EQ into the decorrelation responses, so that the late signal gets both from a
// single convolution. A real FFT of N points has N / 2 + 1 bins: 513 for N = 1024.
Signal32 Reverberation::buildLateOutputResponse()
{
    const int bins = decorrelationFilter.getFftSize() / 2 + 1;
    return decorrelationFilter.makeImpulseResponse(getOutputEqMagnitude(bins));
}

// The value is read back and compared after the base class has stored it, so a write that changes
// nothing costs no rebuild, and the builders see the new value when they run.
void Reverberation::setParameterValue(int index, float value, const void* source, bool notify)
{
    const float before = getParameterValue(index);
    BaseAudioProcessor::setParameterValue(index, value, source, notify);
    if (getParameterValue(index) != before)
        rebuildAfterWrite(index);
}

// Follows the same scheme as setParameterValue: a reset to the value already held rebuilds
// nothing.
void Reverberation::resetParameter(int index, bool notify, const void* source)
{
    const float before = getParameterValue(index);
    BaseAudioProcessor::resetParameter(index, notify, source);
    if (getParameterValue(index) != before)
        rebuildAfterWrite(index);
}

// Does the writer's share of a change. Modulation is redesigned at once under lock, and parameters
// that shape an impulse response get new responses built without holding up the audio. The others
// return early and are applied by applyParameterChanges. Reverb time and room size use both
// routes: the responses here, the network there.
void Reverberation::rebuildAfterWrite(int index)
{
    if (index == modulationRateIndex || index == modulationDepthIndex)
    {
        // A filter design of a few coefficients: short enough to hold the block back for.
        std::lock_guard guard(lock);
        updateModulation();
        return;
    }
    // Depends on the twelve...
    const bool postEq = index >= postHighPassCutOffIndex && index <= postLowPassSlopeIndex;
    const bool reflections = postEq || index == reverbTimeIndex || index == roomSizeIndex ||
                             index == stereoSpreadIndex || index == earlyReflectionsLevelIndex ||
                             index == earlyReflectionsTypeIndex;
    if (!reflections)
        return;
    // Held across build and hand-over, so writers take turns. Whoever builds last reads the
    // parameters after the earlier writers stored theirs, and the newest responses therefore
    // replace the older ones. Taking it before lock matches setFormats; the opposite order could
    // deadlock.
    std::lock_guard designGuard(designLock);
    std::vector<Signal32> responses = buildEarlyResponses();
    Signal32 lateResponse = postEq ? buildLateOutputResponse() : Signal32();
    // Only the hand-over under the processing lock; what it swaps out is freed here, after the lock is let go.
    std::lock_guard guard(lock);
    // A pending set that no block has collected yet is simply replaced, so quick successive writes
    // do not queue up. The guard is declared after the local responses and is therefore destroyed
    // before them, which puts the freeing outside the lock.
    if (!responses.empty())
    {
        std::swap(pendingEarlyResponses, responses);
        earlyResponsesPending = true;
    }
    if (postEq)
    {
        std::swap(pendingLateOutputResponse, lateResponse);
        lateOutputResponsePending = true;
    }
}

// Samples the four post filters at n evenly spaced frequencies from 0 Hz to half the sample rate
// and multiplies the magnitudes, as for filters in series. With n = 513 at 48 kHz the step is
// 48000 / 1024 = 46.875 Hz and the last bin is 24000 Hz. A single bin is put at 0 Hz, as the
// formula would divide by zero.
Signal32 Reverberation::getOutputEqMagnitude(int n) const
{
    const double fs = inputFormat.sampleRate;
    std::vector<float> frequencies(static_cast<std::size_t>(std::max(n, 0)));
    for (int i = 0; i < n; ++i)
        frequencies[static_cast<std::size_t>(i)] = n > 1 ? static_cast<float>(i * fs / (2.0 * n - 2.0)) : 0.0f;
    // Slopes are divided by 6 because one filter order falls by 6 dB per octave: 24 becomes 4 and
    // the minimum of 3 becomes 0.5.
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

// Updates the loop filters first, so the curve matches parameter values that no block has picked
// up yet. The filters keep their state, so a running tail carries on with the new decay.
Signal32 Reverberation::getReverbTimeResponse(const std::vector<float>& frequencies)
{
    if (!(inputFormat.sampleRate > 0.0))
        return {};
    std::lock_guard guard(lock);
    updateLoopFilters();
    return network.getReverbTimeResponse(frequencies);
}

// Called once per block with lock held, before any engine runs, so a block uses one set of network
// settings from start to end.
void Reverberation::applyParameterChanges()
{
    std::array<bool, parameterCount> changed{};
    // Entry i must be the parameter registered under index i, because the changed flags are looked
    // up below by those index constants. A new parameter needs its place here as well.
    ProcessorParameter* const table[parameterCount] = {&dryLevel,
                                                       &reverbLevel,
                                                       &reverbTime,
                                                       &lowBoost,
                                                       &crossOverFrequency,
                                                       &cutOffFrequency,
                                                       &preDelayTime,
                                                       &roomSize,
                                                       &stereoSpread,
                                                       &modulationRate,
                                                       &modulationDepth,
                                                       &earlyReflectionsLevel,
                                                       &earlyReflectionsType,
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
                                                       &bypassLateReverb,
                                                       &bypassEarlyReflections};
    // Clears every flag, including those of parameters that processBlock or the writer handles, so
    // none of them is seen as changed again in the next block.
    for (int i = 0; i < parameterCount; ++i)
        changed[static_cast<std::size_t>(i)] = table[i]->testAndClearChanged();
    const auto any = [&changed](std::initializer_list<int> indices)
    {
        for (int i : indices)
            if (changed[static_cast<std::size_t>(i)])
                return true;
        return false;
    };
    if (any({reverbTimeIndex, lowBoostIndex, crossOverFrequencyIndex, cutOffFrequencyIndex}))
        updateLoopFilters();
    if (any({preDelayIndex}))
        preDelay.setDelaySamples(preDelayFrames());
    // Responses a writer built: their shapes are the loaded ones', so loading allocates nothing, and the replaced
    // ones stay in the pending slots for the next writer to free.
    if (earlyResponsesPending)
    {
        earlyFir.setImpulseResponses(pendingEarlyResponses);
        std::swap(earlyResponses, pendingEarlyResponses);
        earlyResponsesPending = false;
    }
    // Line lengths depend on the room size, so the lines are refilled with silence and the running
    // tail is cut. The network can take the new size some blocks before the matching early
    // responses, which wait for the writer to finish building.
    if (any({roomSizeIndex}))
        updateDelayLines();
    if (lateOutputResponsePending)
    {
        lateOutputFilter.setImpulseResponse(pendingLateOutputResponse);
        std::swap(lateOutputResponse, pendingLateOutputResponse);
        lateOutputResponsePending = false;
    }
}

// Copies the input into clean, which the caller has already set to frames, and returns the peak
// used for silence detection. Rows the input lacks become silence, and surplus rows are ignored.
// Since bad samples are zeroed before the peak is taken, a block of NaNs counts as silent.
float Reverberation::sanitizeInput(const Signal32& input, int frames)
{
    float peak = 0.0f;
    const int rows = std::min(input.getNumChannels(), clean.getNumChannels());
    for (int c = 0; c < clean.getNumChannels(); ++c)
    {
        float* dest = clean.getWritePointer(c);
        if (c >= rows)
        {
            std::fill_n(dest, frames, 0.0f);
            continue;
        }
        const float* source = input.getReadPointer(c);
        for (int t = 0; t < frames; ++t)
        {
            // A NaN or infinity would circulate in the feedback loop for good.
            const float v = std::isfinite(source[t]) ? source[t] : 0.0f;
            dest[t] = v;
            peak = std::max(peak, std::abs(v));
        }
    }
    return peak;
}

// Serves both the dry path and the pass-through of bypassed or silent blocks. The source can be
// the caller's own block with fewer rows than the format, so each row is checked before it is read
// and a missing one gives silence.
void Reverberation::mapToOutputLayout(const Signal32& source, Signal32& dest, int frames) const
{
    const int rows = source.getNumChannels();
    const auto readable = [rows](int channel) { return channel >= 0 && channel < rows; };
    for (int o = 0; o < dest.getNumChannels(); ++o)
    {
        float* d = dest.getWritePointer(o);
        if (!channelMapping)
        {
            if (readable(o))
                std::copy_n(source.getReadPointer(o), frames, d);
            else
                std::fill_n(d, frames, 0.0f);
            continue;
        }
        const DrySource& s = drySources[static_cast<std::size_t>(o)];
        // The mean of two inputs: 0.8 and 0.4 give 0.6. If the second row is missing from the
        // source, the first is still halved, as though the other were silent.
        if (readable(s.first) && s.second >= 0)
        {
            const float* a = source.getReadPointer(s.first);
            const float* b = readable(s.second) ? source.getReadPointer(s.second) : nullptr;
            for (int t = 0; t < frames; ++t)
                d[t] = 0.5f * (a[t] + (b != nullptr ? b[t] : 0.0f));
        }
        else if (readable(s.first))
            std::copy_n(source.getReadPointer(s.first), frames, d);
        else
            std::fill_n(d, frames, 0.0f);
    }
}

// Accumulates, so the destination is cleared first. Used when channelMapping is set; an input with
// weights 0.707, 0.707 enters both front channels equally.
void Reverberation::mixToProcessingChannels(const Signal32& source, Signal32& dest, int frames) const
{
    for (int j = 0; j < processingChannels; ++j)
    {
        float* d = dest.getWritePointer(j);
        std::fill_n(d, frames, 0.0f);
        for (int i = 0; i < source.getNumChannels() && i < static_cast<int>(inputWeights.size()); ++i)
        {
            const float w = inputWeights[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
            if (w <= 0.0f)
                continue;
            const float* s = source.getReadPointer(i);
            for (int t = 0; t < frames; ++t)
                d[t] += w * s[t];
        }
    }
}

// The way back from the network: weights are now looked up by output first, then by processing
// channel. An output whose weights are zero, such as LFE, is left at the silence written first.
void Reverberation::mixToOutputChannels(const Signal32& source, Signal32& dest, int frames) const
{
    for (int o = 0; o < dest.getNumChannels(); ++o)
    {
        float* d = dest.getWritePointer(o);
        std::fill_n(d, frames, 0.0f);
        for (int j = 0; j < processingChannels && j < source.getNumChannels(); ++j)
        {
            const float w = outputWeights[static_cast<std::size_t>(o)][static_cast<std::size_t>(j)];
            if (w <= 0.0f)
                continue;
            const float* s = source.getReadPointer(j);
            for (int t = 0; t < frames; ++t)
                d[t] += w * s[t];
        }
    }
}

// Blends each full-range row with the common sum; spread runs from 0 (the same sum in those rows)
// to 1 (unchanged). The factor 1 / sqrt(n) keeps the power of two equally loud, unrelated rows.
// For rows 1 and 0 at spread 0.5, the results are 0.5 + 0.5 x 0.707 = 0.854 and 0.354. The sum is
// finished before any row is overwritten, or later rows would blend with altered samples.
void Reverberation::applyStereoSpread(Signal32& signal, int frames, float spread)
{
    const int n = signal.getNumChannels();
    if (n < 2)
        return;
    const float norm = std::sqrt(1.0f / static_cast<float>(n));
    // Row 0 always enters the sum, then every full-range row after it.
    float* mono = monoSum.data();
    std::copy_n(signal.getReadPointer(0), frames, mono);
    for (int r = 1; r < n; ++r)
    {
        if (outputPositions[static_cast<std::size_t>(r)].lfe)
            continue;
        const float* s = signal.getReadPointer(r);
        for (int t = 0; t < frames; ++t)
            mono[t] += s[t];
    }
    for (int r = 0; r < n; ++r)
    {
        if (outputPositions[static_cast<std::size_t>(r)].lfe)
            continue;
        float* s = signal.getWritePointer(r);
        for (int t = 0; t < frames; ++t)
            s[t] = spread * s[t] + (1.0f - spread) * (mono[t] * norm);
    }
}

// Returns false and sets constant when the level is unchanged, otherwise returns true, fills ramp
// and leaves constant alone, so the caller must look at the result before choosing. ramp must
// already hold frames values.
bool Reverberation::makeLevelRamp(float newDb, float oldDb, int frames, std::vector<float>& ramp, float* constant) const
{
    if (newDb == oldDb)
    {
        *constant = decibelsToGain(newDb);
        return false;
    }
    // makeCosineRamp's half-cosine, per sample into storage sized beforehand.
    const double a = decibelsToGain(oldDb);
    const double d = (static_cast<double>(decibelsToGain(newDb)) - a) / 2.0;
    for (int t = 0; t < frames; ++t)
        ramp[static_cast<std::size_t>(t)] =
            static_cast<float>((a + d) - d * std::cos(std::numbers::pi * t / static_cast<double>(frames)));
    return true;
}

// Holds lock for the whole call, slices included, so no format change or hand-over can fall
// between two slices of one input.
Signal32 Reverberation::process(const Signal32& input, bool bypass)
{
    std::lock_guard guard(lock);
    // A block longer than the buffers runs in slices of their size: growing them here would allocate.
    if (input.getNumFrames() > capacityFrames && capacityFrames > 0)
        return processInSlices(input, capacityFrames, sliceInput, longOutput,
                               [&](const Signal32& slice) { return processBlock(slice, bypass); });
    return processBlock(input, bypass);
}

// Expects lock to be held. The order at the top matters: the pending reset first, then parameter
// changes, then sizes, since the signal path below relies on all three.
Signal32 Reverberation::processBlock(const Signal32& input, bool bypass)
{
    if (resetPending)
        finishReset();
    applyParameterChanges();
    const int frames = input.getNumFrames();
    const int outputs = outputFormat.getNumChannels();
    // Reached just while the capacity is still 0, because process slices longer blocks otherwise.
    if (frames > capacityFrames)
        sizeBuffers(frames, Priming::none);
    result.makeWritable(outputs, frames);
    clean.setSize(inputFormat.getNumChannels(), frames);
    // An empty block has had its reset and parameter changes applied, but stops before the ramps,
    // which divide by the frame count.
    if (frames == 0)
        return result;

    const float peak = sanitizeInput(input, frames);
    if (peak > silenceThreshold)
        silenceTime = 0.0f;
    else
        silenceTime += static_cast<float>(frames) / static_cast<float>(inputFormat.sampleRate);
    // Twice the longest decay plus twice the pre-delay. Two 60 dB decays bring the tail down by
    // 120 dB. At 2 s, 200 % low boost and 500 ms this is 2 x (4 + 0.5) = 9 s; a low boost under
    // 100 % counts as 100 %.
    const float longestDecay =
        2.0f * (reverbTime.get() * std::max(lowBoost.get() / 100.0f, 1.0f) + preDelayTime.get() / 1000.0f);
    // The engines stand still during such blocks and the last levels are kept, so a level changed
    // meanwhile is ramped in by the next full block. The output is the mapped input without the
    // dry gain.
    if (bypass || silenceTime > longestDecay)
    {
        mapToOutputLayout(bypass ? input : clean, result, frames);
        return result;
    }

    const float dryDb = dryLevel.get();
    const float reverbDb = reverbLevel.get();
    const float spread = stereoSpread.get();
    early.setSize(outputs, frames);
    // Filled with zeros rather than skipped, because the sum with the late signal below still
    // reads this buffer.
    if (bypassEarlyReflections.get())
        early.fill(0.0f);
    else
        earlyFir.process(clean, early);

    wet.setSize(outputs, frames);
    if (bypassLateReverb.get())
        wet.copySamplesFrom(early);
    else
    {
        const Signal32* source = &clean;
        // Without mapping, the input rows are the processing channels, so the network can read
        // clean directly.
        if (channelMapping)
        {
            lateInput.setSize(processingChannels, frames);
            mixToProcessingChannels(clean, lateInput, frames);
            source = &lateInput;
        }
        network.process(*source, late);
        Signal32 lateSignal = late;
        // At depth 0 the modulated delay is left out and the network's output goes on directly.
        if (modulationDepth.get() > 0.0f)
            lateSignal = modulatedDelay.process(late);
        if (channelMapping)
        {
            lateMapped.setSize(outputs, frames);
            mixToOutputChannels(lateSignal, lateMapped, frames);
            lateSignal = lateMapped;
        }
        // The late signal gets its output EQ here, while the early one already carries it in its
        // impulse responses, so their sum needs no further filtering.
        const Signal32& filtered = lateOutputFilter.processToOutputs(lateSignal).front();
        for (int o = 0; o < outputs; ++o)
        {
            const float* e = early.getReadPointer(o);
            const float* l = filtered.getReadPointer(o);
            float* w = wet.getWritePointer(o);
            for (int t = 0; t < frames; ++t)
                w[t] = e[t] + l[t];
        }
    }
    // Delays early and late sound together; the dry signal is mixed in afterwards and stays
    // undelayed. Writing in place is fine because wet is built afresh for each block.
    preDelay.process(wet, frames);
    if (spread < 100.0f)
        applyStereoSpread(wet, frames, spread / 100.0f);

    // Each level has its own ramp, so a change of one leaves the other at constant gain.
    float wetGain = 1.0f;
    const bool wetRamped = makeLevelRamp(reverbDb, lastReverbLevel, frames, wetRamp, &wetGain);
    float dryGain = 0.0f;
    bool dryRamped = false;
    const bool withDry = !bypassDry.get();
    if (withDry)
    {
        dryRamped = makeLevelRamp(dryDb, lastDryLevel, frames, dryRamp, &dryGain);
        dry.setSize(outputs, frames);
        mapToOutputLayout(clean, dry, frames);
    }
    for (int o = 0; o < outputs; ++o)
    {
        const float* w = wet.getReadPointer(o);
        // Fetched even when the dry path is off, which is valid because sizeBuffers gave dry its
        // rows; the samples are read just when withDry is set.
        const float* d = dry.getReadPointer(o);
        float* out = result.getWritePointer(o);
        for (int t = 0; t < frames; ++t)
        {
            const float gw = wetRamped ? wetRamp[static_cast<std::size_t>(t)] : wetGain;
            float y = gw * w[t];
            if (withDry)
                y += (dryRamped ? dryRamp[static_cast<std::size_t>(t)] : dryGain) * d[t];
            out[t] = y;
        }
    }
    // Stored after the ramps have used the old values. The next block compares against them, so
    // each change of level is ramped once.
    lastDryLevel = dryDb;
    lastReverbLevel = reverbDb;
    return result;
}
} // namespace kelm::audio
