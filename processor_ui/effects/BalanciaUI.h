#pragma once

#include "processor_ui/effects/BalanciaProcessor.h"
#include "processor_ui/effects/BandGroup.h"
#include "processors/ProcessorHeaderComponent.h"
#include "processors/ProcessorParameterSlider.h"
#include "processors/ProcessorUI.h"
#include "ui/graphs/Axis.h"
#include "ui/graphs/EqualizerCurveEditor.h"
#include "ui/layout/ChildTable.h"
#include "ui/widgets/IconButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

/** What the two equaliser editors share: the children, the three views of the twelve bands kept in step (the
    processor's parameters are the truth, the curve editor's band records what the graph draws and drags, the band
    group's tabs), band editing, solo and bypass, the range menus and the analyzer display. The editions differ
    only in child set, layout and size. Message thread only; the equaliser designs on its own worker and fills the
    spectra on the audio thread. */
class BalanciaEditorBase : public kelm::audio::ProcessorUI,
                           public juce::Timer,
                           public kelm::ui::CurveEditor::Listener,
                           public kelm::ui::EqualizerCurveEditor::Listener,
                           public juce::Slider::Listener,
                           public juce::Button::Listener,
                           public juce::ComboBox::Listener
{
public:
    using Band = kelm::ui::EqualizerCurveEditor::Band;

    static constexpr int offType = 8;
    static constexpr juce::uint32 analyzer1Fill = 0x40ffaacc;
    static constexpr juce::uint32 analyzer2Fill = 0x40aaffcc;
    static constexpr juce::uint32 analyzerLine = 0x4cffffff;
    static constexpr juce::uint32 swatchOutline = 0x4dffffff;
    /** Curve keys of the two spectra, behind the editor's own curves. */
    static constexpr int analyzerCurveKey1 = 1;
    static constexpr int analyzerCurveKey2 = 2;

    ~BalanciaEditorBase() override;

    /** The children of an edition in creation order (light: without phase and latency controls). */
    static const kelm::ui::ChildTable<BalanciaEditorBase>& table(bool light);

    void updateControls() override;
    /** Rebuilds the twelve band records of the curve editor from the parameters. */
    void refreshBands();
    /** Switches on the first band that is off at frequency (Hz; <= 0 for a default) and gain (dB). */
    void addBand(float frequency, float gain);
    void removeSelectedBand();
    void toggleSoloBand();
    void toggleBypassBand();
    /** Carries an edit of band over to the other selected bands (relative to band's current parameters). */
    void applyToSelectedBands(int band, const Band& edited);
    /** The graph's gain range becomes (value, -value); the button shows value. */
    void setGainDisplayRange(int value);
    /** The spectrum scale becomes (value, 0); the button shows value. */
    void setAnalyzerFloor(int value);
    /** Answer of a range menu: 12288 ... 12294 gain ranges, 12544 ... 12546 analyzer floors; others nothing. */
    void rangeMenuFinished(int result);

    /** The band record the editor builds for band b from the parameters. */
    Band bandFromParameters(int b) const;
    static juce::Colour bandColour(int b);
    int getSelectedBandIndex() const noexcept { return selectedBand; }
    kelm::ui::EqualizerCurveEditor& getCurveEditor() noexcept { return *equalizerCurveEditor; }
    BandGroup& getBandGroup() noexcept { return *bandGroup; }

    /** The curve of one analyzer spectrum (linear magnitudes summed over its rows, bins from 0 Hz to rate / 2)
        across width pixel columns of the graph, 20 Hz to rate / 2 on the graph's secondary level range: at most one
        point per column, where the column reaches a new bin, at the largest magnitude of the bins it passed. A
        column whose magnitude is 0 sits just below the plot. No points without a rate above 40 Hz, a width or
        bins. */
    kelm::ui::Curve buildAnalyzerCurve(const kelm::audio::Signal32& spectrum, juce::Colour line, juce::Colour fill,
                                       double rate, int width) const;

    void resized() override;
    void paint(juce::Graphics& g) override;
    /** Every 10 ms: with new spectra, redraws the curve of each analyzer that is on (an empty spectrum keeps the
        old curve); removes the curve of an analyzer that is off. */
    void timerCallback() override;

    void handleDragStarted(kelm::ui::CurveEditor* editor, int id, kelm::ui::CurveEditor::Handle& handle) override;
    void backgroundClicked(kelm::ui::CurveEditor* editor, juce::Point<float> value,
                           juce::ModifierKeys modifiers) override;
    void bandChanged(kelm::ui::EqualizerCurveEditor* editor, int index, Band& band) override;
    void bandDoubleClicked(kelm::ui::EqualizerCurveEditor* editor, int index) override;
    void bandSelected(kelm::ui::EqualizerCurveEditor* editor, int index) override;
    void addBandRequested(kelm::ui::EqualizerCurveEditor* editor, float frequency, float gain) override;
    void dragModifiersChanged(kelm::ui::EqualizerCurveEditor* editor, bool solo, bool bypass) override;

    void sliderDragStarted(juce::Slider* slider) override;
    void sliderValueChanged(juce::Slider* slider) override;
    void buttonClicked(juce::Button* button) override;
    void comboBoxChanged(juce::ComboBox* combo) override;

protected:
    BalanciaEditorBase(kelm::audio::FirEqualizer& processor, bool lightEdition, int width, int height);

private:
    void showRangeMenu(const std::vector<int>& values, juce::Button& button, int firstId);
    void applySolo(int band);
    void applyBypass(int band);
    void setSwitch(juce::Button& button, bool on);
    void writeBand(int index, float value, bool notify);

    kelm::audio::FirEqualizer& equalizer;
    const bool light;
    int selectedBand = -1;
    bool soloByModifierEnabled = true;
    bool bypassByModifierEnabled = true;
    bool refreshingBands = false;

public:
    // Children in creation order; the band group first (behind every other child), deleted before the curve
    // editor it listens to.
    std::unique_ptr<BandGroup> bandGroup;
    std::unique_ptr<kelm::ui::EqualizerCurveEditor> equalizerCurveEditor;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> bandWidthSlider;
    std::unique_ptr<juce::Label> bandWidthLabel;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> filterSlopeSlider;
    std::unique_ptr<juce::Label> filterSlopeLabel;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> gainSlider;
    std::unique_ptr<juce::Label> gainLabel;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> frequencySlider;
    std::unique_ptr<juce::Label> centerFrequencyLabel;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> masterGainSlider;
    std::unique_ptr<juce::Label> masterGainLabel;
    std::unique_ptr<kelm::ui::IconButton> lowCutButton;
    std::unique_ptr<kelm::ui::IconButton> lowShelfButton;
    std::unique_ptr<kelm::ui::IconButton> peakButton;
    std::unique_ptr<kelm::ui::IconButton> notchButton;
    std::unique_ptr<kelm::ui::IconButton> highShelfButton;
    std::unique_ptr<kelm::ui::IconButton> highCutButton;
    std::unique_ptr<juce::TextButton> midButton;
    std::unique_ptr<kelm::ui::IconButton> bothButton;
    std::unique_ptr<juce::TextButton> sideButton;
    std::unique_ptr<juce::ComboBox> phaseModeComboBox;
    std::unique_ptr<juce::ComboBox> analyzer2ComboBox;
    std::unique_ptr<juce::Label> phaseModeLabel;
    std::unique_ptr<juce::Label> analyzerModeLabel;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> latencySlider;
    std::unique_ptr<juce::Label> latencyLabel;
    std::unique_ptr<kelm::ui::Axis> gainAxis;
    std::unique_ptr<kelm::ui::Axis> frequencyAxis;
    std::unique_ptr<kelm::ui::Axis> spectrumAxis;
    std::unique_ptr<juce::Label> dropOffLabel;
    std::unique_ptr<juce::ComboBox> dropOffComboBox;
    std::unique_ptr<kelm::ui::IconButton> soloBandButton;
    std::unique_ptr<kelm::ui::IconButton> addBandButton;
    std::unique_ptr<kelm::ui::IconButton> cutBandButton;
    std::unique_ptr<kelm::ui::IconButton> autoGainButton;
    std::unique_ptr<kelm::ui::IconButton> linkButton;
    std::unique_ptr<juce::TextButton> gainRangeButton;
    std::unique_ptr<juce::Label> analyzerLabel2;
    std::unique_ptr<juce::ComboBox> analyzer1ComboBox;
    std::unique_ptr<juce::TextButton> analyzerRangeButton;
    std::unique_ptr<juce::TextButton> leftButton;
    std::unique_ptr<juce::TextButton> rightButton;
    std::unique_ptr<kelm::ui::IconButton> bypassBandButton;
    std::unique_ptr<kelm::ui::IconButton> previousBandButton;
    std::unique_ptr<kelm::ui::IconButton> nextBandButton;
    std::unique_ptr<kelm::audio::ProcessorHeaderComponent> header;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(BalanciaEditorBase)
};

/** The Balancia editor, 720 x 516. */
class BalanciaUI final : public BalanciaEditorBase
{
public:
    static constexpr int designWidth = 720;
    static constexpr int designHeight = 516;
    explicit BalanciaUI(kelm::audio::BalanciaProcessor& processor);
};

/** The Balancia Light editor, 688 x 516: no phase or latency controls, a vertical master gain fader. */
class BalanciaLightUI final : public BalanciaEditorBase
{
public:
    static constexpr int designWidth = 688;
    static constexpr int designHeight = 516;
    explicit BalanciaLightUI(kelm::audio::BalanciaLightProcessor& processor);
};
