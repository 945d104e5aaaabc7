#pragma once

#include "processors/ProcessorHeaderComponent.h"
#include "processors/ProcessorParameterSlider.h"
#include "processors/ProcessorUI.h"
#include "ui/graphs/Axis.h"
#include "ui/graphs/CurveEditor.h"
#include "ui/graphs/EqualizerCurveEditor.h"
#include "ui/layout/ChildTable.h"

#include <memory>
#include <vector>

namespace kelm::audio
{
class UnveilProcessor;

/** The editor of "Unveil": a curve display over a logarithmic frequency axis (20 Hz to half the sample rate) with
    the live correction (curve 1, in dB of gain correction), the input and output spectra (16 and 17, in dB of
    level) and the emphasis curve (2) with up to twelve draggable points (handles 0 to 11, point k = handle k - 1);
    the estimation controls (Learn, threshold, filter length, Save), the target model with Load, master gain, two
    switches, and two buttons choosing the displayed gain and level ranges.

    The emphasis points are the processor's parameters; every add and remove keeps the active ones packed in the
    lowest slots in ascending frequency. Filter files are read and written through the modal seam's choosers; a
    file that cannot be read changes nothing and says so in a warning box. Message thread only. */
class UnveilUI : public ProcessorUI,
                 public juce::Timer,
                 public ui::EqualizerCurveEditor::Listener,
                 public ui::CurveEditor::Listener,
                 public ProcessorHeaderComponent::Listener,
                 public juce::Slider::Listener,
                 public juce::Button::Listener,
                 public juce::ComboBox::Listener
{
public:
    static constexpr int editorWidth = 760;
    static constexpr int editorHeight = 480;
    static constexpr int timerPeriodMs = 50;
    static constexpr int correctionCurveKey = 1;
    static constexpr int emphasisCurveKey = 2;
    static constexpr int inputSpectrumKey = 16;
    static constexpr int outputSpectrumKey = 17;
    static constexpr int gainMenuBaseId = 12288;
    static constexpr int analyzerMenuBaseId = 12544;
    static constexpr int customTargetItemId = 6;

    explicit UnveilUI(UnveilProcessor& processor);
    ~UnveilUI() override;

    static const ui::ChildTable<UnveilUI>& table();

    /** Relative x of a frequency on the display and back: log10(f / 20) / log10(fs / 40). 0 (and 20 Hz) without
        a format. */
    float position(double frequency) const;
    double frequency(float x) const;

    /** Saves the source filter estimate (learnt or held) to a file the user names. */
    void saveFilter();
    /** Makes a filter file the user picks the custom target and selects the custom model. */
    void loadFilter();
    /** "Kelm Digital/Unveil/Filters" in the configuration folder, created on first use; the home folder when it
        cannot be created. */
    static juce::File getFilterFolder();

    /** The handles of the active points (while emphasis is on), then updateEmphasisCurve. */
    void updateEmphasisHandles();
    /** Curve 2 through the active points (or (0.5, 1) without any) while emphasis is on; none otherwise. */
    void updateEmphasisCurve();
    /** The grid lines and both axes' ticks for the current ranges and sample rate. */
    void updateGrid();
    /** What choosing a range menu's item does; other ids (0: dismissed) do nothing. */
    void gainRangeChosen(int itemId);
    void analyzerRangeChosen(int itemId);

    double getGainRange() const noexcept { return gainRange; }
    double getAnalyzerRange() const noexcept { return analyzerRange; }

    void resized() override;
    void paint(juce::Graphics& g) override;
    void updateControls() override;
    /** Copies the correction and, with the analyzers on, the spectra, and draws them. */
    void timerCallback() override;

    void sliderValueChanged(juce::Slider* slider) override;
    void buttonClicked(juce::Button* button) override;
    void comboBoxChanged(juce::ComboBox* comboBox) override;
    void handleDragStarted(ui::CurveEditor* editor, int id, ui::CurveEditor::Handle& handle) override;
    void handleMoved(ui::CurveEditor* editor, int id, ui::CurveEditor::Handle& handle) override;
    void handleDoubleClicked(ui::CurveEditor* editor, int id, ui::CurveEditor::Handle& handle) override;
    void backgroundDoubleClicked(ui::CurveEditor* editor, juce::Point<float> value) override;
    void getLabelText(ui::CurveEditor* editor, juce::Point<float> value, juce::String& text) override;
    void parameterChanged(int index, float value, const void* source) override;

    std::unique_ptr<juce::GroupComponent> targetGroup;
    std::unique_ptr<juce::GroupComponent> filterEstimationGroup;
    std::unique_ptr<ui::CurveEditor> filterCurveEditor;
    std::unique_ptr<ProcessorParameterSlider> masterGainSlider;
    std::unique_ptr<juce::Label> masterGainLabel;
    std::unique_ptr<ui::Axis> gainAxis;
    std::unique_ptr<ui::Axis> frequencyAxis;
    std::unique_ptr<ui::Axis> spectrumAxis;
    std::unique_ptr<ProcessorParameterSlider> filterLengthSlider;
    std::unique_ptr<juce::Label> detailsSlider;
    std::unique_ptr<juce::TextButton> saveFilterButton;
    std::unique_ptr<juce::TextButton> loadFilterButton;
    std::unique_ptr<juce::ToggleButton> emphasisToggle;
    std::unique_ptr<juce::Label> estimationThresholdLabel;
    std::unique_ptr<ProcessorParameterSlider> estimationThresholdSlider;
    std::unique_ptr<juce::ToggleButton> analyzerToggle;
    std::unique_ptr<juce::TextButton> learnButton;
    std::unique_ptr<juce::TextButton> gainRangeButton;
    std::unique_ptr<juce::TextButton> analyzerRangeButton;
    std::unique_ptr<juce::ComboBox> targetProfileCombo;
    std::unique_ptr<ProcessorHeaderComponent> header;

private:
    double getSampleRate() const;
    float parameter(int index) const;
    bool isEmphasisEnabled() const;
    bool isPointActive(int slot) const;
    /** Rewrites the active points into slots 1 .. m in ascending frequency and switches the rest off. */
    void sortPoints();
    /** A curve of a magnitude spectrum (channels x bins up to fs / 2) over columns points, in dB from minDb
        (y 0) to maxDb (y 1): per band of a geometric split of 20 Hz .. fs / 2, the largest channel mean. */
    ui::Curve makeSpectrumCurve(const Signal32& spectrum, juce::Colour line, juce::Colour fill, int columns,
                                double minDb, double maxDb) const;
    void showRangeMenu(juce::Button& button, const std::vector<int>& values, int baseId, bool gain);
    void showError(const juce::String& message);

    double gainRange = 24.0;
    double analyzerRange = 90.0;
    UnveilProcessor& unveil;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(UnveilUI)
};
} // namespace kelm::audio
