/*
 * Connects equaliser graphs with a fixed set of handles to processor parameters, and keeps two
 * level faders a constant distance apart. A FixedBand names the parameter behind each field:
 * showBands turns parameters into band records for the graph, and writeBand carries an edited
 * record back, correcting it to what the parameter accepts. Band numbers are positions in the
 * caller's span, so the same span order must be used for showing, writing and resetting. LevelLock
 * is separate from the bands and holds only its captured offset.
 */
#include "processor_ui/effects/FixedBands.h"

#include "core/ValueMapping.h"
#include "processors/ProcessorParameterSlider.h"
#include "ui/Strings.h"

#include <algorithm>
#include <cmath>

namespace kelm::effects
{
namespace
{
// Lets a band leave out a field: index -1 reads as 0 and the processor is not asked.
float parameterOrZero(const audio::BaseAudioProcessor& processor, int index)
{
    return index >= 0 ? processor.getParameterValue(index) : 0.0f;
}

/** Clamps field to the parameter's range (a value that is not finite goes to the parameter's current value),
    stores the result back and sets the parameter. */
void writeField(audio::BaseAudioProcessor& processor, int index, float& field, bool notify)
{
    // A field without a usable parameter is left exactly as the caller passed it.
    if (index < 0 || !processor.isParameterValid(index))
        return;
    float minimum = 0.0f;
    float maximum = 0.0f;
    processor.getParameterRange(index, &minimum, &maximum);
    // The finite test is needed because std::clamp returns NaN unchanged. With a range of -12 to
    // 12, a field of 15 becomes 12, both in the record and in the parameter.
    field = std::isfinite(field) ? std::clamp(field, minimum, maximum) : processor.getParameterValue(index);
    processor.setParameterValue(index, field, nullptr, notify);
}
} // namespace

void setUpFrequencyAxis(ui::Axis& axis)
{
    axis.setOrientation(ui::Axis::Below);
    axis.setValueMapping(makeLogarithmicValueMapping());
    axis.setTitle(ui::translate("Frequency (Hz)"));
}

// Axis and graph get the same two limits from one parameter, so a handle's height matches the
// printed scale. Bands with other gain limits would not fit this scale.
void setUpGainRange(ui::EqualizerCurveEditor& editor, ui::Axis& gainAxis, const audio::BaseAudioProcessor& processor,
                    int gainIndex)
{
    float minimumGain = 0.0f;
    float maximumGain = 0.0f;
    processor.getParameterRange(gainIndex, &minimumGain, &maximumGain);
    gainAxis.setRange(minimumGain, maximumGain);
    gainAxis.setTitle(ui::translate("Gain (dB)"));
    editor.setGainRange(minimumGain, maximumGain);
}

void showFrequencyRange(ui::EqualizerCurveEditor& editor, ui::Axis& frequencyAxis, float minimumFrequency,
                        float sampleRate)
{
    // The two objects are given different figures: the editor takes the sample rate itself, the
    // axis half of it. At 48000 Hz that is 48000 here and 24000 for the axis.
    editor.setMaximumFrequency(sampleRate);
    editor.setMinimumFrequency(minimumFrequency);
    editor.repaint();
    frequencyAxis.setRange(minimumFrequency, sampleRate * 0.5f);
}

// Missing parameters are filled in two ways: frequency and gain become 0, while width and slope
// come from the constants in the band. A pass filter with gainIndex -1 and no width parameter
// therefore shows gain 0 and, by default, width 1.
ui::EqualizerCurveEditor::Band bandFromParameters(const audio::BaseAudioProcessor& processor, const FixedBand& band)
{
    ui::EqualizerCurveEditor::Band record;
    record.type = band.type;
    record.frequency = parameterOrZero(processor, band.frequencyIndex);
    record.gain = parameterOrZero(processor, band.gainIndex);
    record.bandwidth = band.bandwidthIndex >= 0 ? processor.getParameterValue(band.bandwidthIndex) : band.bandwidth;
    record.slope = band.slopeIndex >= 0 ? processor.getParameterValue(band.slopeIndex) : band.fixedSlope;
    record.resonance = 0.0f;
    record.channel = 0;
    record.slopeLocked = band.slopeLocked;
    record.colour = band.colour;
    return record;
}

void showBands(ui::EqualizerCurveEditor& editor, const audio::BaseAudioProcessor& processor,
               std::span<const FixedBand> bands)
{
    for (std::size_t i = 0; i < bands.size(); ++i)
        editor.setBand(static_cast<int>(i), bandFromParameters(processor, bands[i]), true);
    editor.repaint();
}

void writeBand(audio::BaseAudioProcessor& processor, const FixedBand& band, ui::EqualizerCurveEditor::Band& record,
               bool notify)
{
    writeField(processor, band.frequencyIndex, record.frequency, notify);
    writeField(processor, band.gainIndex, record.gain, notify);
    writeField(processor, band.bandwidthIndex, record.bandwidth, notify);
    // writeField would leave a slope without a parameter as the drag set it. This branch puts it
    // back: with the default fixedSlope, a slope dragged to 24 returns to 12.
    if (band.slopeIndex >= 0)
        writeField(processor, band.slopeIndex, record.slope, notify);
    else
        record.slope = band.fixedSlope;
}

void resetBandPosition(audio::BaseAudioProcessor& processor, const FixedBand& band, bool notify)
{
    for (const auto index : {band.frequencyIndex, band.gainIndex})
        if (index >= 0 && processor.isParameterValid(index))
            processor.resetParameter(index, notify, nullptr);
}

// The index is signed, so a negative one is rejected before the cast to size_t could turn it into
// a huge number. With four bands, 0 to 3 are accepted.
void writeBandAt(audio::BaseAudioProcessor& processor, std::span<const FixedBand> bands, int index,
                 ui::EqualizerCurveEditor::Band& record, bool notify)
{
    if (index >= 0 && index < static_cast<int>(bands.size()))
        writeBand(processor, bands[static_cast<std::size_t>(index)], record, notify);
}

bool resetBandPositionAt(audio::BaseAudioProcessor& processor, std::span<const FixedBand> bands, int index, bool notify)
{
    if (index < 0 || index >= static_cast<int>(bands.size()))
        return false;
    resetBandPosition(processor, bands[static_cast<std::size_t>(index)], notify);
    return true;
}

// Resets in the order writeBand uses: frequency, gain, width, slope. Fields without a parameter
// are skipped.
void resetBand(audio::BaseAudioProcessor& processor, const FixedBand& band, bool notify)
{
    resetBandPosition(processor, band, notify);
    for (const auto index : {band.bandwidthIndex, band.slopeIndex})
        if (index >= 0 && processor.isParameterValid(index))
            processor.resetParameter(index, notify, nullptr);
}

// Keeps references only, so the faders and the button must outlive this object. It registers no
// listeners; the editor has to forward clicks and slider moves.
LevelLock::LevelLock(juce::Slider& dryFader, juce::Slider& effectFader, juce::Button& lockButton)
    : dry(dryFader), effect(effectFader), button(lockButton)
{
}

// Flips the state itself, so the button must not also toggle on a click, or the two changes would
// cancel out.
void LevelLock::clicked()
{
    button.setToggleState(!button.getToggleState(), juce::dontSendNotification);
    capture();
}

void LevelLock::capture()
{
    offset = static_cast<float>(dry.getValue() - effect.getValue());
}

void LevelLock::sliderMoved(juce::Slider* slider)
{
    if (!isLocked())
        return;
    if (slider != &effect && slider != &dry)
        return;
    auto& partner = slider == &effect ? dry : effect;
    // The offset is dry minus effect, so its sign depends on which fader moved. With dry -3 and
    // effect -9 it is 6: effect moved to -12 puts dry at -6, and dry moved to 0 puts effect at -6.
    const auto shift = slider == &effect ? static_cast<double>(offset) : -static_cast<double>(offset);
    const auto target = slider->getValue() + shift;
    const auto reachable = std::clamp(target, partner.getMinimum(), partner.getMaximum());
    // The moved fader records the one undo step of the move (the whole settings, both levels in it): the partner
    // follows inside it, else every mouse event of a drag added a step and cleared the redo list.
    if (auto* bound = dynamic_cast<audio::ProcessorParameterSlider*>(&partner); bound != nullptr)
        bound->followValue(reachable);
    else
        partner.setValue(reachable, juce::sendNotificationAsync);
    // The partner stopped at its limit (and may not have moved at all, so it will not call back): the moved fader
    // goes back to where the difference holds.
    if (reachable != target)
        slider->setValue(reachable - shift, juce::sendNotificationAsync);
}
} // namespace kelm::effects
