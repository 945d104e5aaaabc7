#pragma once

#include "ui/graphs/CurveEditor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <vector>

namespace kelm::ui
{
class Axis;

/** A curve editor for parametric filter bands on a logarithmic frequency axis. The owner
    (a processor editor) feeds it band records; the editor draws one handle per band, the
    combined magnitude response of each channel group (left, right, side, mid), the
    selected band's own response and extra handles for its bandwidth, slope and resonance.
    Drags and wheel turns change the records and are reported to listeners, which write
    them back to the processor.

    x = 0 is minimumFrequency and x = 1 half the sample rate (logarithmic); y = 0 is
    minimumGain and y = 1 maximumGain (linear in dB). A secondary dB scale serves a
    spectrum drawn behind the curves.

    The editor does not limit band values (its owner clamps them in bandChanged); it
    never stores a value that is not finite from its own gestures, and a degenerate band
    (bandwidth or slope <= 0, frequency <= 0) leaves the group curves finite.
    Message thread only; curves reach the base editor through its locked setCurve. */
class EqualizerCurveEditor : public CurveEditor
{
public:
    /** One filter band. A plain record compared field by field (floats exactly). */
    struct Band
    {
        /** 0 low shelf, 1 peak, 2 high shelf, 3 high-pass, 4 notch, 5 band-pass, 6 low-pass;
            any other value is a flat band without handle ("off"). */
        int type = 1;
        float frequency = 0.0f; ///< Hz, centre or cut-off
        float gain = 0.0f;      ///< dB
        float bandwidth = 1.0f; ///< octaves
        float slope = 12.0f;    ///< dB per octave; the response order is slope / 6
        float resonance = 0.0f; ///< dB
        /** 0 both channels, 1 mid, 2 side, 3 left, 4 right. */
        int channel = 0;
        /** No slope handles and the wheel leaves the slope. */
        bool slopeLocked = false;
        juce::Colour colour{0xff000000};

        bool operator==(const Band& other) const = default;
    };

    /** Hears band edits on the message thread, last added first; one may remove itself
        during a call. Every operation does nothing by default. */
    class Listener
    {
    public:
        virtual ~Listener();
        /** The band's new values. From a drag or a wheel turn the band is the editor's
            working record: what the listener leaves in it (clamped to its parameter
            ranges, say) is what the editor stores next. From setBand it is a copy. */
        virtual void bandChanged(EqualizerCurveEditor* editor, int index, Band& band);
        virtual void bandDoubleClicked(EqualizerCurveEditor* editor, int index);
        virtual void bandSelected(EqualizerCurveEditor* editor, int index);
        /** A double click on empty space, with the frequency (Hz) and gain (dB) under it. */
        virtual void addBandRequested(EqualizerCurveEditor* editor, float frequency, float gain);
        /** solo: Ctrl held without Shift; bypass: Shift held without Ctrl. */
        virtual void dragModifiersChanged(EqualizerCurveEditor* editor, bool solo, bool bypass);
    };

    enum ColourIds
    {
        groupLineColourId = 0x2001400, ///< line of the mid group's curve
        bandFillColourId = 0x2001401   ///< fill under the mid group's curve
    };

    /** Keys of the curves the editor draws; owners use other keys. */
    enum CurveKeys
    {
        selectedBandCurveKey = 4096,
        leftCurveKey = 4097,
        rightCurveKey = 4098,
        sideCurveKey = 4099,
        midCurveKey = 4100
    };

    /** Handle ids: a band's handle has the band index as id; the selected band's
        auxiliary handles have these; ids above lastEditorHandleId belong to the owner. */
    enum HandleIds
    {
        lowerBandwidthHandleId = 8192,
        upperBandwidthHandleId = 8193,
        lowerSlopeHandleId = 8194,
        upperSlopeHandleId = 8195,
        resonanceHandleId = 8196,
        lastEditorHandleId = 12286
    };

    /** Gain -10 ... 10 dB, secondary -90 ... 0 dB, 20 Hz up to half of 44,100 Hz, grid step 1/12. */
    EqualizerCurveEditor();
    ~EqualizerCurveEditor() override;

    /** Stores the band under index 0 ... 8190 (others are ignored) unless it equals the
        stored one (or the default band for a new index); then, with notify, tells every
        listener (with a copy) and rebuilds handles and curves. No repaint. */
    void setBand(int index, const Band& band, bool notify);
    /** A copy of the stored band, or the default band. */
    Band getBand(int index) const;
    bool hasBand(int index) const;
    int getNumBands() const { return static_cast<int>(bands.size()); }
    /** Removes every band, its handles and the editor's curves; no band stays selected. */
    void clearBands();

    /** Does nothing for the current index; otherwise clears the handle selection, selects
        the band (-1 none), rebuilds and tells every listener. */
    void setSelectedBand(int index);
    int getSelectedBand() const { return selectedBand; }
    /** The band auditioned alone (-1 none): group curves hidden, types drawn as their
        auditioning filters. Rebuilds and repaints. */
    void setSoloBand(int index);
    int getSoloBand() const { return soloBand; }
    /** The band auditioned as bypassed (-1 none): grey, in no group. Rebuilds and repaints. */
    void setBypassedBand(int index);
    int getBypassedBand() const { return bypassedBand; }

    /** The vertical range in dB; ignored unless maximum > minimum. */
    void setGainRange(float minimum, float maximum);
    /** The secondary range in dB; ignored unless maximum > minimum. */
    void setSecondaryRange(float minimum, float maximum);
    /** The left end in Hz; ignored unless 0 < frequency < sampleRate / 2. Repaints. */
    void setMinimumFrequency(float frequency);
    /** The sample rate in Hz: the display ends at half of it; ignored unless
        minimumFrequency < sampleRate / 2. Repaints. */
    void setMaximumFrequency(float newSampleRate);
    /** The relative distance of the horizontal grid lines; ignored unless finite and > 0. */
    void setGainGridStep(float step);
    /** Borrowed axes: the frequency axis is only kept for the owner; the gain and secondary
        axes get custom ticks from the ranges. Null detaches. */
    void setAxes(juce::Component* newFrequencyAxis, Axis* newGainAxis, Axis* newSecondaryAxis);

    float getMinimumGain() const { return minimumGain; }
    float getMaximumGain() const { return maximumGain; }
    float getSecondaryMinimum() const { return secondaryMinimum; }
    float getSecondaryMaximum() const { return secondaryMaximum; }
    float getMinimumFrequency() const { return minimumFrequency; }
    float getSampleRate() const { return sampleRate; }
    float getGainGridStep() const { return gainGridStep; }
    /** Relative x distance of the auxiliary handles from the band edges: 9 / width once sized. */
    float getHandleOffset() const { return handleOffset; }
    juce::Component* getFrequencyAxis() const { return frequencyAxis; }

    /** Null and duplicates are ignored; a listener that is also a CurveEditor::Listener is
        registered there as well. (An object that only hears the curve editor registers
        through CurveEditor::addListener, which this one hides.) */
    void addListener(Listener* listener);
    /** Removes the listener from both lists. */
    void removeListener(Listener* listener);

    /** Rebuild steps, for owners that changed several things at once. */
    void updateHandles();
    void updateResponseCurve();
    void updateGrid();
    void updateLabelText();

    /** f = minimumFrequency (sampleRate / (2 minimumFrequency))^x. */
    float xToFrequency(float x) const;
    float frequencyToX(float frequency) const;
    /** g = minimumGain + (maximumGain - minimumGain) y. */
    float yToGain(float y) const;
    float gainToY(float gain) const;
    float yToSecondary(float y) const;
    float secondaryToY(float value) const;

    /** "440.0 Hz (A4)": the frequency with one decimal and, from 27.5 Hz (A0, rounded to
        the nearest semitone) up, the note name and octave. */
    static juce::String formatFrequency(float frequency);

    /** Shapes the cut handles (triangles on the top edge, else squares at mid-height) and
        the slope handles (triangles, else arrows). Set by the owner. */
    bool cutHandlesOnTop = true;
    /** Shows the selected shelf or cut band's resonance handle. Set by the owner. */
    bool resonanceHandleEnabled = false;

    void resized() override;
    void colourChanged() override;
    void lookAndFeelChanged() override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void modifierKeysChanged(const juce::ModifierKeys& modifiers) override;

protected:
    void handleDragged(int id, Handle& handle) override;
    void handleSelected(int id) override;
    void handleDoubleClicked(int id, Handle& handle) override;
    void backgroundDoubleClicked(juce::Point<float> value) override;
    void getLabelText(juce::Point<float> value, juce::String& text) override;

private:
    /** The band's handle colour: grey while it is the bypassed band. */
    juce::Colour bandColour(int index, const Band& band) const;
    void addAuxiliaryHandles(const Band& band, juce::Colour colour);
    void dragBandHandle(int id, Handle& handle);
    void dragAuxiliaryHandle(int id, Handle& handle);
    void notifyDragModifiers(juce::ModifierKeys modifiers);
    /** Calls each listener, last added first; one removed meanwhile is skipped. */
    template <typename Call>
    void callListeners(Call&& call);

    std::vector<Listener*> listeners;
    int selectedBand = -1;
    int soloBand = -1;
    int bypassedBand = -1;
    float minimumGain = -10.0f;
    float maximumGain = 10.0f;
    float secondaryMinimum = -90.0f;
    float secondaryMaximum = 0.0f;
    float minimumFrequency = 20.0f;
    float sampleRate = 44100.0f;
    float handleOffset = 0.0f;
    float gainGridStep = 1.0f / 12.0f;
    juce::Component* frequencyAxis = nullptr;
    Axis* gainAxis = nullptr;
    Axis* secondaryAxis = nullptr;
    std::map<int, Band> bands;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(EqualizerCurveEditor)
};
} // namespace kelm::ui
