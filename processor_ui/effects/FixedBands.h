#pragma once

#include "dsp/processors/BaseAudioProcessor.h"
#include "ui/graphs/Axis.h"
#include "ui/graphs/EqualizerCurveEditor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <span>

/** What the editors with a fixed set of equaliser bands (one handle per band, each field a parameter) and a
    dry/effect level pair share. Message thread only. */
namespace kelm::effects
{
/** One fixed band: its filter type, colour and the parameters behind its fields (-1: the field has none and
    stays 0, e.g. the gain of a pass filter). */
struct FixedBand
{
    int type = 1;
    int frequencyIndex = -1;
    int gainIndex = -1;
    int slopeIndex = -1;
    juce::Colour colour;
    bool slopeLocked = false;
    /** The width when no parameter holds it. */
    float bandwidth = 1.0f;
    int bandwidthIndex = -1;
    /** The slope when no parameter holds it: a drag that changes it is put back. */
    float fixedSlope = 12.0f;
};

/** The four bands of a post-equaliser whose parameters are named as Chorus and Reverberation name theirs:
    high-pass, low shelf, high shelf and low-pass, in the given colours. */
template <typename Effect>
std::array<FixedBand, 4> postEqualizerBands(const std::array<juce::Colour, 4>& colours)
{
    return {{
        {3, Effect::postHighPassCutOffIndex, -1, Effect::postHighPassSlopeIndex, colours[0]},
        {0, Effect::postLowShelfCutOffIndex, Effect::postLowShelfGainIndex, Effect::postLowShelfSlopeIndex, colours[1]},
        {2, Effect::postHighShelfCutOffIndex, Effect::postHighShelfGainIndex, Effect::postHighShelfSlopeIndex,
         colours[2]},
        {6, Effect::postLowPassCutOffIndex, -1, Effect::postLowPassSlopeIndex, colours[3]},
    }};
}

/** The logarithmic frequency axis below an equaliser graph, titled "Frequency (Hz)". */
void setUpFrequencyAxis(ui::Axis& axis);

/** The graph's gain range and its gain axis (titled "Gain (dB)") from the range of the parameter at gainIndex. */
void setUpGainRange(ui::EqualizerCurveEditor& editor, ui::Axis& gainAxis, const audio::BaseAudioProcessor& processor,
                    int gainIndex);

/** The graph and its frequency axis span minimumFrequency ... sampleRate / 2 (Hz). */
void showFrequencyRange(ui::EqualizerCurveEditor& editor, ui::Axis& frequencyAxis, float minimumFrequency,
                        float sampleRate);

/** The band record of the processor's current values. */
ui::EqualizerCurveEditor::Band bandFromParameters(const audio::BaseAudioProcessor& processor, const FixedBand& band);

/** Hands every band to the editor (stored with notification only where it changed) and repaints it. */
void showBands(ui::EqualizerCurveEditor& editor, const audio::BaseAudioProcessor& processor,
               std::span<const FixedBand> bands);

/** Writes the band's fields in the order frequency, gain, width, slope: each is clamped to its parameter's range, the
    clamped value is stored back in the record (so the display shows where the parameter really is) and the
    parameter is set with notification, or silently when notify is false. */
void writeBand(audio::BaseAudioProcessor& processor, const FixedBand& band, ui::EqualizerCurveEditor::Band& record,
               bool notify = true);

/** writeBand for bands[index]; an index outside the bands writes nothing. */
void writeBandAt(audio::BaseAudioProcessor& processor, std::span<const FixedBand> bands, int index,
                 ui::EqualizerCurveEditor::Band& record, bool notify = true);

/** A double click: the band's position (frequency and gain) goes back to its defaults, its slope stays. */
void resetBandPosition(audio::BaseAudioProcessor& processor, const FixedBand& band, bool notify = true);

/** resetBandPosition for bands[index]; false (and nothing reset) for an index outside the bands. */
bool resetBandPositionAt(audio::BaseAudioProcessor& processor, std::span<const FixedBand> bands, int index,
                         bool notify = true);

/** A double click where the whole band goes back to its defaults, slope included. */
void resetBand(audio::BaseAudioProcessor& processor, const FixedBand& band, bool notify = true);

/** The lock that keeps the dry level minus the effect level constant. The offset is captured by capture() (each
    click on the lock button, and a drag start where an editor wants it); while the button is on, moving one
    fader sets the other with an asynchronous notification, so the partner writes its own parameter a moment
    later and, clamped to its range, pulls the pair back to where the difference holds. */
class LevelLock
{
public:
    LevelLock(juce::Slider& dryFader, juce::Slider& effectFader, juce::Button& lockButton);

    /** The lock button was clicked: flips its state without notification and captures the offset. */
    void clicked();
    /** The offset becomes dry - effect as the faders show them now. */
    void capture();
    /** Follows a moved fader while locked; other sliders are ignored. */
    void sliderMoved(juce::Slider* slider);

    bool isLocked() const { return button.getToggleState(); }
    float getOffset() const { return offset; }

private:
    juce::Slider& dry;
    juce::Slider& effect;
    juce::Button& button;
    float offset = 0.0f;
};
} // namespace kelm::effects
