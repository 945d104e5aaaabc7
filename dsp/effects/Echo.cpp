/*
 * Mixes a block of audio with up to eight parallel feedback delays of it. Parameter setters only
 * store values and raise changed flags; the next processed block consumes those flags, moves the
 * delay lines or redesigns the loop filters, then writes the dry signal and adds each enabled tap.
 * Each delay line calls back into the processor for its loop step, which may swap the channels and
 * filter. Setting the formats has to come first for full preparation, because tap delays, filters
 * and line memory all depend on the sample rate.
 */
#include "dsp/effects/Echo.h"

#include "dsp/maths/DecibelHelpers.h"
#include "dsp/processors/BlockSlicing.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kelm::audio
{
namespace
{
constexpr int echoDefaultCapacityFrames = 4096;

// Keeps zero, negative and non-finite tempos out of the divisions by tempo further down.
float usableTempo(float bpm)
{
    return std::isfinite(bpm) && bpm > 0.0f ? bpm : Echo::defaultTempo;
}

/** The tap delays' upper limits in seconds and in beats. */
constexpr double longestDelaySeconds = 5.0;
constexpr double longestDelayBeats = 8.0;

/** Second-order low-pass of quality 0.7071 into a held set of three taps each (no allocation). The corner is
    kept below half the sample rate: above it the formula gives an unstable filter (at 8 or 16 kHz). */
void writeHighCut(FilterCoefficients& set, double frequencyHz, double sampleRate)
{
    const double w = 2.0 * std::numbers::pi * std::min(frequencyHz, 0.49 * sampleRate) / sampleRate;
    const double a = std::sin(w) / 1.414213562373;
    const double c = std::cos(w);
    set.numerator.resize(3);
    set.denominator.resize(3);
    // Numerator and denominator both sum to 2 (1 - c), so the gain at 0 Hz is 1 and the filter
    // does not lift the lowest frequencies on each pass round the loop.
    set.numerator[0] = (1.0 - c) / 2.0;
    set.numerator[1] = 1.0 - c;
    set.numerator[2] = (1.0 - c) / 2.0;
    set.denominator[0] = 1.0 + a;
    set.denominator[1] = -2.0 * c;
    set.denominator[2] = 1.0 - a;
}
} // namespace

// Leaves the value alone, so callers follow with setValue, which clamps to the range just stored.
// The four stores are separate: another thread can see the new unit beside the old value.
void Echo::TapDelayParameter::relabel(TimeUnit newUnit, float newMinimum, float newMaximum, float newDefault)
{
    timeUnit.store(newUnit);
    minimum.store(newMinimum);
    maximum.store(newMaximum);
    defaultValue.store(newDefault);
}

const std::string& Echo::TapDelayParameter::getUnitText() const noexcept
{
    static const std::string secondsUnit = "s";
    static const std::string beatsUnit = "beats";
    return timeUnit.load() == beats ? beatsUnit : secondsUnit;
}

std::string Echo::TapDelayParameter::toText() const
{
    return formatFixed(value.load(), precision);
}

void Echo::TapDelayParameter::setValue(float v)
{
    // std::clamp would let NaN through, and it would end up in the delay length.
    if (std::isnan(v))
        return;
    // The value is stored before the flag is raised, so a block that sees the flag reads the new
    // value.
    value.store(std::clamp(v, minimum.load(), maximum.load()));
    markChanged();
}

void Echo::TapDelayParameter::getRange(float* outMinimum, float* outMaximum) const
{
    *outMinimum = minimum.load();
    *outMaximum = maximum.load();
}

Echo::Echo()
{
    dryLevel.configure("DryLevel", "dB", {-60.0f, 6.0f}, 0.0f, 2);
    echoLevel.configure("EchoLevel", "dB", {-60.0f, 6.0f}, 0.0f, 2);
    addParameter(dryLevelIndex, &dryLevel);
    addParameter(echoLevelIndex, &echoLevel);
    // Parameters lie in banks of eight, one bank per kind: the gain of the third tap (n = 2) has
    // index 18 + 2 = 20 and the name "TapGain3". Only the first tap starts enabled.
    for (int n = 0; n < tapCount; ++n)
    {
        Tap& tap = taps[static_cast<std::size_t>(n)];
        const std::string number = std::to_string(n + 1);
        tap.enabled.configure("EnableTap" + number, "", n == 0);
        tap.delay.setName("TapDelay" + number);
        tap.delay.relabel(seconds, 0.001f, 5.0f, 0.1f);
        tap.delay.setValue(0.1f);
        tap.delay.testAndClearChanged();
        tap.gain.configure("TapGain" + number, "dB", {-60.0f, 0.0f}, -6.0f, 1);
        tap.feedback.configure("TapFeedback" + number, "dB", {-60.0f, 0.0f}, -60.0f, 1);
        tap.highCutEnabled.configure("TapHighCutEnabled" + number, "", false);
        tap.highCutFrequency.configure("TapHighCutFrequency" + number, "Hz", {1000.0f, 20000.0f}, 10000.0f, 1);
        tap.channelBounce.configure("TapChannelBounce" + number, "", true);
        addParameter(enableTapIndex + n, &tap.enabled);
        addParameter(tapDelayIndex + n, &tap.delay);
        addParameter(tapGainIndex + n, &tap.gain);
        addParameter(tapFeedbackIndex + n, &tap.feedback);
        addParameter(tapHighCutEnabledIndex + n, &tap.highCutEnabled);
        addParameter(tapHighCutFrequencyIndex + n, &tap.highCutFrequency);
        addParameter(tapChannelBounceIndex + n, &tap.channelBounce);
    }
    timeUnit.configure("TimeUnit", "", {seconds, beats}, seconds, 0);
    addParameter(timeUnitIndex, &timeUnit);
}

Echo::~Echo() = default;

std::string Echo::getName() const
{
    return "Echo";
}

int Echo::getTapDelaySamples(int tap) const
{
    if (tap < 0 || tap >= tapCount)
        return -1;
    const double fs = inputFormat.sampleRate;
    const double value = taps[static_cast<std::size_t>(tap)].delay.getValue();
    // Within the unit's range: a time-unit change from another thread relabels the range before it converts the
    // value, and a block read between the two would take 8 beats for 8 s, longer than the lines hold.
    switch (timeUnit.get())
    {
    case seconds:
        return static_cast<int>(std::nearbyint(std::min(value, longestDelaySeconds) * fs));
    case beats:
        // One beat at 120 and 48000 Hz is 24000 samples. The cap keeps a very slow tempo from
        // overflowing int in the cast.
        return static_cast<int>(
            std::nearbyint(std::min(fs * 60.0 * std::min(value, longestDelayBeats) / tempo.load(), 1.0e9)));
    }
    return -1;
}

void Echo::installHighCut(int n)
{
    Tap& tap = taps[static_cast<std::size_t>(n)];
    // One identical set per channel; the vector is kept in the tap, so redesigning at an unchanged
    // channel count does not resize it.
    tap.highCutSets.resize(static_cast<std::size_t>(std::max(inputFormat.getNumChannels(), 1)));
    for (FilterCoefficients& set : tap.highCutSets)
        writeHighCut(set, tap.highCutFrequency.get(), inputFormat.sampleRate);
    tap.highCut.setCoefficients(tap.highCutSets);
}

void Echo::configureTap(int n)
{
    Tap& tap = taps[static_cast<std::size_t>(n)];
    // At least one sample, because a short delay can round to 0 and an unknown time unit gives -1.
    tap.line.setDelaySamples(std::max(1, getTapDelaySamples(n)));
    tap.line.setFeedbackGain(decibelsToGain(tap.feedback.get()));
    installHighCut(n);
    // The callback holds this and the tap's index, so the processor must stay at its address while
    // the line keeps it.
    tap.line.setLoopProcessor([this, n](Signal32& loop) { runLoopStep(n, loop); });
}

void Echo::runLoopStep(int n, Signal32& loop)
{
    Tap& tap = taps[static_cast<std::size_t>(n)];
    // Swapped in place, and only for exactly two channels; other layouts pass unswapped. A sound
    // on the left alone changes side on each pass. Both switches are read at every call, so
    // toggling them needs no reinstallation.
    if (tap.channelBounce.get() && loop.getNumChannels() == 2)
    {
        float* left = loop.getWritePointer(0);
        float* right = loop.getWritePointer(1);
        std::swap_ranges(left, left + loop.getNumFrames(), right);
    }
    if (tap.highCutEnabled.get())
        tap.highCut.process(loop, loop);
}

bool Echo::setFormats(const AudioFormat& input, const AudioFormat& output)
{
    std::lock_guard guard(lock);
    if (input.sampleRate != output.sampleRate || !isUsableRate(input.sampleRate) || input.getNumChannels() < 1 ||
        output.getNumChannels() < 1)
        return false;
    // The taps and line sizes below are worked out from the stored input format, so this comes
    // first.
    BaseAudioProcessor::setFormats(input, output);
    for (int n = 0; n < tapCount; ++n)
        configureTap(n);
    // Must precede reserveLines, which reads the capacity set here.
    sizeBuffers(input.getNumChannels(), blockSize > 0 ? blockSize : echoDefaultCapacityFrames);
    reserveLines();
    return true;
}

void Echo::setIntSetting(int newBlockSize)
{
    std::lock_guard guard(lock);
    BaseAudioProcessor::setIntSetting(newBlockSize);
    if (newBlockSize > 0)
    {
        sizeBuffers(inputFormat.getNumChannels(), newBlockSize);
        reserveLines();
    }
}

void Echo::reserveLines()
{
    // Every tap's line holds the longest delay of either unit from here on, so that moving a delay (or enabling
    // a tap) allocates nothing on the audio thread.
    const double fs = inputFormat.sampleRate;
    // At a tempo of 120, 8 beats last 4 s and the 5 s limit wins; at 60 they need 8 s; below 24
    // the 20 s cap holds. The tempo is the one held at this call.
    const double longestSeconds =
        std::max(longestDelaySeconds, std::min(longestDelayBeats * 60.0 / static_cast<double>(tempo.load()), 20.0));
    const int longest = static_cast<int>(std::ceil(longestSeconds * fs)) + 1;
    for (Tap& tap : taps)
        tap.line.reserve(inputFormat.getNumChannels(), longest, capacityFrames);
}

// Replaces the working buffers with silent ones of at least one row. The capacity stored here is
// also the length at which process starts slicing.
void Echo::sizeBuffers(int channels, int frames)
{
    capacityFrames = frames;
    clean = Signal32(std::max(channels, 1), frames, 0.0f);
    result = Signal32(std::max(channels, 1), frames, 0.0f);
    sliceInput = Signal32(std::max(channels, 1), frames, 0.0f);
}

void Echo::setParameterValue(int index, float value, const void* source, bool notify)
{
    const TimeUnit before = timeUnit.get();
    BaseAudioProcessor::setParameterValue(index, value, source, notify);
    // Compares the stored unit rather than the argument, so setting the same unit again leaves the
    // delays alone. Without conversion 0.5 s becomes 0.5 beats.
    if (index == timeUnitIndex && timeUnit.get() != before)
        updateTapDelayUnits(false);
}

void Echo::propertyChanged(int id, const Variant& value)
{
    BaseAudioProcessor::propertyChanged(id, value);
    if (id != 0)
        return;
    const float bpm = value.is<float>()    ? value.get<float>()
                      : value.is<double>() ? static_cast<float>(value.get<double>())
                                           : defaultTempo;
    // Tempo first, flag second: a block that takes the flag then computes its delays from the new
    // tempo.
    tempo.store(usableTempo(bpm));
    tempoChanged.store(true);
}

void Echo::updateTapDelayUnits(bool convert)
{
    const float bpm = usableTempo(getFloat(0, defaultTempo));
    tempo.store(bpm);
    const bool inBeats = timeUnit.get() == beats;
    for (Tap& tap : taps)
    {
        // Read before relabelling, and written back after it, since setValue clamps to the range
        // in force.
        const float v = tap.delay.getValue();
        if (inBeats)
            tap.delay.relabel(beats, 0.001f, 8.0f, 1.0f);
        else
            tap.delay.relabel(seconds, 0.001f, 5.0f, 0.1f);
        // Takes v to be in the other unit, so a second converting call would convert again. At
        // 120, 0.5 s becomes 1 beat and 8 beats become 4 s.
        const float converted = !convert ? v : (inBeats ? v * bpm / 60.0f : v * 60.0f / bpm);
        tap.delay.setValue(converted);
    }
}

ParameterInfo Echo::getParameterInfo(int index) const
{
    ParameterInfo info = BaseAudioProcessor::getParameterInfo(index);
    if (index >= tapDelayIndex && index < tapDelayIndex + tapCount)
        info.unit = taps[static_cast<std::size_t>(index - tapDelayIndex)].delay.getUnitText();
    return info;
}

std::string Echo::getParameterText(int index) const
{
    if (index < tapDelayIndex || index >= tapDelayIndex + tapCount)
        return BaseAudioProcessor::getParameterText(index);
    const TapDelayParameter& delay = taps[static_cast<std::size_t>(index - tapDelayIndex)].delay;
    return formatFixed(delay.getValue(), delay.getPrecision()) + " " + delay.getUnitText();
}

void Echo::reset()
{
    std::lock_guard guard(lock);
    for (Tap& tap : taps)
    {
        // The lines keep their memory: a reset at every play start or loop wrap must not free and refill it.
        tap.line.reset();
        // The filter's memory lies outside the line, so without this the old sound would ring on
        // into the new one.
        tap.highCut.reset();
    }
}

Signal32 Echo::process(const Signal32& input, bool bypass)
{
    std::lock_guard guard(lock);
    // Returns before any flag is consumed, so changes made during bypass take effect at the next
    // processed block.
    if (bypass)
        return input;
    const int channels = input.getNumChannels();
    const int frames = input.isEmpty() ? 0 : input.getNumFrames();
    if (channels == 0 || frames == 0)
        return Signal32(channels, frames, 0.0f);
    // Unprepared, or more rows than the format's: sized here, as nothing was announced for them.
    if (capacityFrames == 0 || !clean.hasCapacity(channels, 1) || !result.hasCapacity(channels, 1))
        sizeBuffers(channels, std::max(capacityFrames, echoDefaultCapacityFrames));
    // Longer than the buffers were sized for: slices of that size, so that neither the buffers nor the lines grow
    // (and free their old memory) on the audio thread; the lines run on as if the frames had come in those slices.
    if (frames > capacityFrames)
        return processInSlices(input, capacityFrames, sliceInput, longResult,
                               [this](const Signal32& slice) { return process(slice, false); });

    // Taken once before the loop, because all eight taps need the answer and testing it inside
    // would clear it at the first.
    const bool unitChanged = timeUnit.testAndClearChanged();
    // The exchange comes first, so the flag is cleared in seconds mode too. Nothing is lost: a
    // later switch to beats recomputes every delay from the current tempo.
    const bool tempoMoved = tempoChanged.exchange(false) && timeUnit.get() == beats;
    for (int n = 0; n < tapCount; ++n)
    {
        Tap& tap = taps[static_cast<std::size_t>(n)];
        // The tap's own flag is tested first so that it is always cleared; placed last, it could
        // be skipped and repeat the work a block later.
        if (tap.delay.testAndClearChanged() || unitChanged || tempoMoved)
            tap.line.setDelaySamples(std::max(1, getTapDelaySamples(n)));
        if (tap.feedback.testAndClearChanged())
            tap.line.setFeedbackGain(decibelsToGain(tap.feedback.get()));
        if (tap.highCutFrequency.testAndClearChanged())
            installHighCut(n);
        tap.enabled.testAndClearChanged();
        tap.gain.testAndClearChanged();
        tap.highCutEnabled.testAndClearChanged();
        tap.channelBounce.testAndClearChanged();
    }
    dryLevel.testAndClearChanged();
    echoLevel.testAndClearChanged();

    // Holds the input before the dry gain, so that "DryLevel" does not change what the taps
    // receive.
    clean.setSize(channels, frames);
    result.makeWritable(channels, frames);
    const float dryGain = decibelsToGain(dryLevel.get());
    for (int c = 0; c < channels; ++c)
    {
        const float* x = input.getReadPointer(c);
        float* d = clean.getWritePointer(c);
        float* y = result.getWritePointer(c);
        for (int t = 0; t < frames; ++t)
        {
            d[t] = std::isfinite(x[t]) ? x[t] : 0.0f;
            y[t] = d[t] * dryGain;
        }
    }

    const float echoGain = decibelsToGain(echoLevel.get());
    for (Tap& tap : taps)
    {
        // A disabled tap's line does not advance: it takes in no audio and keeps its content until
        // it is enabled again.
        if (!tap.enabled.get())
            continue;
        const Signal32 echo = tap.line.process(clean);
        // Applied after the line, so neither level alters the feedback; two settings of -6 dB give
        // about 0.25.
        const float gain = decibelsToGain(tap.gain.get()) * echoGain;
        for (int c = 0; c < channels; ++c)
        {
            const float* e = echo.getReadPointer(c);
            float* y = result.getWritePointer(c);
            for (int t = 0; t < frames; ++t)
                y[t] += e[t] * gain;
        }
    }
    return result;
}
} // namespace kelm::audio
