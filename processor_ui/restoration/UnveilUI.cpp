/*
 * Runs the editor for a filter-correction processor: its controls write the processor's
 * parameters, and a timer polls the processor for the curves to draw. Emphasis points are kept in
 * the parameters, and the handles and the emphasis curve are rebuilt from them. Adding or removing
 * a point packs the active ones into the first slots by rising frequency, an order that dragging
 * relies on. Plots use unit coordinates: x is logarithmic from 20 Hz to half the sample rate, y
 * runs from 0 to 1 and is scaled by percent, gainRange or analyzerRange. Those two ranges belong
 * to the view and are not parameters.
 */
#include "processor_ui/restoration/UnveilUI.h"

#include "core/StandardFolders.h"
#include "core/ValueMapping.h"
#include "dsp/maths/Interpolation.h"
#include "dsp/restoration/FilterFile.h"
#include "processor_ui/restoration/EditorSupport.h"
#include "processor_ui/restoration/UnveilProcessor.h"
#include "processors/PresetFileFormat.h"
#include "ui/MessageThread.h"
#include "ui/ModalInteractions.h"
#include "ui/Strings.h"

#include <algorithm>
#include <cmath>

namespace kelm::audio
{
namespace
{
constexpr ui::ChildOptions topCaption{13.0f, juce::Font::plain, juce::Justification::centredTop};
// Left end of the frequency axis, where position() gives 0. The right end is half the sample rate,
// so it moves with the input format.
constexpr double lowestFrequency = 20.0;
const juce::Colour correctionColour(0xffeeac18);
const juce::Colour spectrumLineColour = juce::Colour::fromRGBA(255, 255, 255, 76);
const juce::Colour inputFillColour(0x40ffaacc);
const juce::Colour outputFillColour(0x40aaffcc);
const juce::Colour emphasisColour(0xffffffff);
const juce::Colour pointColour(0xff69a62a);
// Negative because the menu and the button show them as they stand; the chosen handler flips the
// sign. Keep them multiples of 6: updateGrid puts a tick at each twelfth of the full span, so 24
// gives steps of 4 dB and 30 gives steps of 5 dB, and the whole-number labels stay exact.
const std::vector<int> gainRangeValues{-6, -12, -18, -24, -30, -36};
const std::vector<int> analyzerRangeValues{-60, -90, -120};
// The position in this list is both the combo index and the value written to the target model
// parameter, so the order must not change. The loop that fills the combo and the clamp in
// updateControls carry the count of six as literals and must follow any change here.
const char* const targetModelNames[] = {"Automatic", "Music", "Music (dark)", "Music (less harsh)", "Speech", "Custom"};

// Slots count from 1, while the handle keys in the curve editor count from 0, so key = slot - 1
// throughout. Parameters of one kind lie side by side: slot 3 has its flag two places after the
// first.
int activeIndex(int slot)
{
    return Deconvolution::firstPointActiveIndex + slot - 1;
}
int frequencyIndex(int slot)
{
    return Deconvolution::firstPointFrequencyIndex + slot - 1;
}
int levelIndex(int slot)
{
    return Deconvolution::firstPointLevelIndex + slot - 1;
}

// Builds a handle for a point the curve editor does not hold yet. A known point keeps its own
// handle, see updateEmphasisHandles.
ui::CurveEditor::Handle pointHandle(float x, float y)
{
    ui::CurveEditor::Handle handle(x, y, 10.0f, 2, 2, 0, pointColour, {});
    handle.selectable = true;
    return handle;
}

/** Ticks at 0, step, 2 step, ... 1, labelled by label(t). */
std::vector<ui::Axis::Tick> makeTicks(double step, const std::function<double(double)>& label)
{
    std::vector<ui::Axis::Tick> ticks;
    // The step has to divide 1 evenly. Rounding absorbs the error in 1.0 / (1.0 / 12.0), so that a
    // twelfth gives exactly 12 steps and 13 ticks.
    const int count = static_cast<int>(std::lround(1.0 / step));
    for (int k = 0; k <= count; ++k)
    {
        // Multiplied afresh rather than summed up, so rounding errors do not build up towards the
        // last tick.
        const double t = k * step;
        ticks.push_back({juce::String(static_cast<int>(std::lround(label(t)))), static_cast<float>(t)});
    }
    return ticks;
}
} // namespace

const ui::ChildTable<UnveilUI>& UnveilUI::table()
{
    using namespace ui::layout;
    using E = UnveilUI;
    // Built once on the first call and shared by all editors, which works because the rows hold
    // member pointers and not components. The same table serves to create the children in the
    // constructor and to place them in resized().
    static const ui::ChildTable<UnveilUI> rows{
        {&E::targetGroup, "targetGroup", "Target EQ profile", {360, H - 160, 304, 96}},
        {&E::filterEstimationGroup, "filterEstimationGroup", "Filter estimation", {16, H - 160, 328, 152}},
        {&E::filterCurveEditor, "filterCurveEditor", nullptr, {48, 56, W - 104, H - 260}},
        {&E::masterGainSlider,
         "masterGainSlider",
         nullptr,
         {672, H - 92, 72, 80},
         {.tooltip = "The master gain in dB"}},
        {&E::masterGainLabel, "masterGainLabel", "Master gain (dB):\n", {664, H - 124, 88, 32}, topCaption},
        {&E::gainAxis, "gainAxis", nullptr, {8, 40, 40, H - 228}},
        {&E::frequencyAxis, "frequencyAxis", nullptr, {32, H - 204, W - 72, 40}},
        {&E::spectrumAxis, "spectrumAxis", nullptr, {W - 56, 40, 52, H - 228}},
        {&E::filterLengthSlider,
         "filterLengthSlider",
         nullptr,
         {248, H - 96, 72, 72},
         {.tooltip = "Length of the deconvolution filter in milliseconds"}},
        {&E::detailsSlider, "detailsSlider", "Filter\nlength (ms)", {240, H - 128, 88, 32}, topCaption},
        {&E::saveFilterButton,
         "saveFilterButton",
         "Save...",
         {32, H - 88, 104, 24},
         {.tooltip = "Save the correction filter to a file"}},
        {&E::loadFilterButton,
         "loadFilterButton",
         "Load...",
         {560, H - 124, 88, 24},
         {.tooltip = "Load a correction filter from file"}},
        {&E::emphasisToggle,
         "emphasisToggle",
         "Enable emphasis curve",
         {356, H - 58, 296, 24},
         {.tooltip = "Show or hide an emphasis curve in the filter curve display that allows you to choose a "
                     "weighting for the correction filters."}},
        {&E::estimationThresholdLabel,
         "estimationThresholdLabel",
         "Signal level\nthreshold (dB)",
         {152, H - 128, 88, 32},
         topCaption},
        {&E::estimationThresholdSlider,
         "estimationThresholdSlider",
         nullptr,
         {160, H - 96, 72, 72},
         {.tooltip = "The source filter is only estimated when the signal level is above the threshold level"}},
        {&E::analyzerToggle,
         "analyzerToggle",
         "Enable spectrum analyzer",
         {356, H - 34, 296, 24},
         {.tooltip = "Show or hide the real-time spectrum analyzers"}},
        {&E::learnButton,
         "learnButton",
         "Learn",
         {32, H - 124, 104, 24},
         {.tooltip = "Click to enable or disable the estimation of the correction filter."}},
        {&E::gainRangeButton,
         "gainRangeButton",
         nullptr,
         {17, H - 217, 26, 18},
         {.tooltip = "Click to modify the maximum and minimum gain"}},
        {&E::analyzerRangeButton,
         "analyzerRangeButton",
         nullptr,
         {W - 50, H - 217, 32, 18},
         {.tooltip = "Click to modify the minium spectral level in the analyzer"}},
        {&E::targetProfileCombo,
         "targetProfileCombo",
         nullptr,
         {376, H - 124, 168, 24},
         {.tooltip = "Allows you to choose the desired frequency distribution. You can optimize for music or speech. "
                     "The automatic mode extracts the frequency distribution from the input audio or you can use "
                     "custom profiles based on measurement."}},
        {&E::header, "header", nullptr, {0, 0, W, 48}},
    };
    return rows;
}

UnveilUI::UnveilUI(UnveilProcessor& processor) : ProcessorUI(processor), unveil(processor)
{
    // Must come first: everything below reaches through the child pointers that this fills.
    ui::buildChildren(*this, table());
    // detailsSlider is a caption in spite of its name: it holds the text above filterLengthSlider.
    for (auto* label : {masterGainLabel.get(), detailsSlider.get(), estimationThresholdLabel.get()})
    {
        restoration::configureCaption(*label);
        label->setFont(juce::Font(13.0f, juce::Font::plain).withTypefaceStyle("Regular"));
    }
    for (auto* knob : {masterGainSlider.get(), filterLengthSlider.get(), estimationThresholdSlider.get()})
        restoration::configureSlider(*knob, juce::Slider::RotaryVerticalDrag, 60);
    targetProfileCombo->setEditableText(false);
    targetProfileCombo->setJustificationType(juce::Justification::centredLeft);
    targetProfileCombo->setTextWhenNothingSelected({});
    targetProfileCombo->setTextWhenNoChoicesAvailable(ui::translate("(no choices)"));
    // Item ids are index + 1, because JUCE keeps the id 0 for "nothing selected".
    for (int i = 0; i < 6; ++i)
        targetProfileCombo->addItem(ui::translate(targetModelNames[i]), i + 1);

    // Calls resized(), which places the children, so they have to exist by now. The emphasis curve
    // further down takes its number of samples from the width set here.
    setSize(editorWidth, editorHeight);

    // The view ranges start at 24 and 90 dB in each new editor; a choice made in an earlier one is
    // not kept. Both must be set before updateControls(), which works out the axis ticks from
    // them.
    gainRange = 24.0;
    gainRangeButton->setButtonText(juce::String(-static_cast<int>(gainRange)));
    gainAxis->setOrientation(ui::Axis::Left);
    gainAxis->setTitle(ui::translate("Gain correction (dB)"));
    gainAxis->setRange(-gainRange, gainRange);
    gainAxis->setInset(21);
    analyzerRange = 90.0;
    analyzerRangeButton->setButtonText(juce::String(-static_cast<int>(analyzerRange)));
    spectrumAxis->setOrientation(ui::Axis::Right);
    spectrumAxis->setTitle(ui::translate("Spectral level (dB)"));
    spectrumAxis->setRange(-analyzerRange, 0.0);
    spectrumAxis->setInset(21);
    frequencyAxis->setOrientation(ui::Axis::Below);
    frequencyAxis->setValueMapping(makeLogarithmicValueMapping());
    frequencyAxis->setTitle(ui::translate("Frequency (Hz)"));
    frequencyAxis->setInset(21);
    filterCurveEditor->selectionEnabled = true;
    filterCurveEditor->crosshairEnabled = true;
    filterCurveEditor->addListener(this);

    header->setProcessorUI(this);
    header->showPresetControls(0);
    header->addListener(this);
    updateControls();
    filterCurveEditor->setMargins(5.0f, 5.0f);
    updateEmphasisHandles();
    updateGrid();
    // Started last, so the first tick finds the children, ranges and axes ready.
    startTimer(timerPeriodMs);
}

UnveilUI::~UnveilUI()
{
    // The timer and the listener registrations end while the children still exist, so no callback
    // can reach a half-destroyed editor.
    stopTimer();
    filterCurveEditor->removeListener(this);
    header->removeListener(this);
}

double UnveilUI::getSampleRate() const
{
    return unveil.getInputFormat().sampleRate;
}

float UnveilUI::parameter(int index) const
{
    return unveil.getParameterValue(index);
}

bool UnveilUI::isEmphasisEnabled() const
{
    return parameter(Deconvolution::enableEmphasisIndex) > 0.5f;
}

bool UnveilUI::isPointActive(int slot) const
{
    return parameter(activeIndex(slot)) > 0.5f;
}

// Maps a frequency to the x of the plots: 0 at 20 Hz, 1 at half the sample rate. At 48 kHz, 1000
// Hz gives log10(50) / log10(1200), about 0.55. The result is not clamped, so a frequency below 20
// Hz comes out negative.
float UnveilUI::position(double frequencyHz) const
{
    const double nyquist = getSampleRate() / 2.0;
    // Written as negated comparisons so that NaN is caught too. Without a usable sample rate every
    // frequency lands at 0 instead of dividing by a zero or undefined logarithm.
    if (!(nyquist > lowestFrequency) || !(frequencyHz > 0.0))
        return 0.0f;
    return static_cast<float>(std::log10(frequencyHz / lowestFrequency) / std::log10(nyquist / lowestFrequency));
}

// Inverse of position(): at 48 kHz an x of 0.5 gives 20 * sqrt(1200), about 693 Hz. Without a
// usable sample rate it gives 20 Hz for any x.
double UnveilUI::frequency(float x) const
{
    const double nyquist = getSampleRate() / 2.0;
    if (!(nyquist > lowestFrequency))
        return lowestFrequency;
    return lowestFrequency * std::pow(10.0, x * std::log10(nyquist / lowestFrequency));
}

juce::File UnveilUI::getFilterFolder()
{
    const auto folder = juce::File(juce::String(files::getUserConfigFolder()))
                            .getChildFile(files::makerFolderName)
                            .getChildFile("Unveil")
                            .getChildFile("Filters");
    // The folder is created on first use. If that fails, the file dialogs open in the user's home
    // folder, so the caller can use the result without a check.
    if (!folder.isDirectory() && !folder.createDirectory().wasOk())
        return juce::File::getSpecialLocation(juce::File::userHomeDirectory);
    return folder;
}

void UnveilUI::showError(const juce::String& message)
{
    ui::showMessageBox(juce::MessageBoxIconType::WarningIcon, ui::translate("Error occured"), message, this);
}

// Waits in the file dialog, then writes the learnt estimate. Cancelling changes nothing, and a
// failed write is reported in a message box.
void UnveilUI::saveFilter()
{
    ui::FileChooserRequest request;
    request.title = ui::translate("Please choose a file name for the filter you want to save...");
    request.initialFileOrDirectory = getFilterFolder();
    request.filePatterns = "*.filter";
    request.browserFlags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles |
                           juce::FileBrowserComponent::warnAboutOverwriting;
    juce::Array<juce::File> chosen;
    if (!ui::getModalInteractions().browseForFiles(request, chosen) || chosen.isEmpty())
        return;
    const juce::File file = chosen.getFirst();
    // Fetched after the dialog has closed, so the file gets the estimate as it is then, not as it
    // was at the click. Coefficients and rate come from one call and belong together.
    const auto estimate = unveil.getSourceFilter();
    // Written beside the target and renamed over it, so a failure leaves the old file as it was.
    if (!presets::replaceFileContent(file, encodeFilterFile(estimate.coefficients, estimate.sampleRate)))
        showError(ui::translate("Unable to create the file ") + file.getFileName() + ".");
}

// Reads a filter file and makes it the custom target. The file is read in full into a local object
// first, so a cancelled dialog or an unreadable file leaves the present target and model as they
// were.
void UnveilUI::loadFilter()
{
    ui::FileChooserRequest request;
    request.title = ui::translate("Please select the filter file you want to load...");
    request.initialFileOrDirectory = getFilterFolder();
    request.filePatterns = "*.filter";
    request.browserFlags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
    juce::Array<juce::File> chosen;
    if (!ui::getModalInteractions().browseForFiles(request, chosen) || chosen.isEmpty())
        return;
    const juce::File file = chosen.getFirst();
    FilterFileContent content;
    const auto status = readFilterFile(file.getFullPathName().toStdString(), content);
    if (status == FilterFileStatus::cannotOpen)
    {
        showError(ui::translate("Unable to open the file ") + file.getFileName() + ".");
        return;
    }
    if (status != FilterFileStatus::ok)
    {
        showError(ui::translate("The file ") + file.getFileName() +
                  ui::translate(" does not seem to be a valid filter file."));
        return;
    }
    // The filter goes in before the model is switched to custom, so that the custom model does not
    // become active with no target or with the previous one.
    unveil.setTargetFilter(content.curve, content.sampleRate);
    unveil.setParameterValue(Deconvolution::targetModelIndex, static_cast<float>(Deconvolution::TargetModel::custom),
                             nullptr, true);
    // Needed for the combo as well: its "Custom" entry is enabled only when the processor has a
    // target filter, which may have just become true.
    updateControls();
}

void UnveilUI::resized()
{
    ProcessorUI::resized();
    ui::layoutChildren(*this, table());
}

void UnveilUI::paint(juce::Graphics& g)
{
    fillBackground(g, getWidth(), getHeight());
    const int h = getHeight();
    // Draws one legend entry. The text box starts 2 above the 12 high swatch and is 16 high, so
    // both are centred on y + 6. The fills are the ones the analyzer curves use, so the legend
    // follows a change of colour.
    const auto legend = [&g](int y, juce::Colour fill, const juce::String& text)
    {
        g.setColour(fill);
        g.fillRect(674, y, 12, 12);
        g.setColour(juce::Colour(0x4dffffff));
        g.drawRect(674, y, 12, 12, 1);
        g.setColour(juce::Colours::white);
        g.setFont(juce::Font(12.0f).withTypefaceStyle("Regular"));
        g.drawText(text, juce::Rectangle<int>(690, y - 2, 45, 16), juce::Justification::centredLeft);
    };
    legend(h - 168, inputFillColour, ui::translate("Input"));
    legend(h - 152, outputFillColour, ui::translate("Output"));
}

// Copies the processor's state into the controls. The toggles and the combo are set without
// notifications, so showing a value does not write it back as if the user had changed it.
void UnveilUI::updateControls()
{
    // Parameters are floats, so a stepped one is rounded before it is compared or used as an
    // index. Mode 1 is the one in which the Learn button appears pressed.
    const int mode = static_cast<int>(std::lround(parameter(Deconvolution::estimationModeIndex)));
    learnButton->setToggleState(mode == 1, juce::dontSendNotification);
    const int model = std::clamp(static_cast<int>(std::lround(parameter(Deconvolution::targetModelIndex))), 0, 5);
    // Takes the item id, which is index + 1, whereas setSelectedItemIndex below takes the index
    // itself.
    targetProfileCombo->setItemEnabled(customTargetItemId, unveil.hasTargetFilter());
    // Shown without a notification: an asynchronous one would only write the same value back, or, when the
    // parameter changed again meanwhile, overwrite the newer value with this one.
    targetProfileCombo->setSelectedItemIndex(model, juce::dontSendNotification);
    restoration::bindSlider(*filterLengthSlider, unveil, Deconvolution::filterLengthIndex);
    restoration::bindSlider(*estimationThresholdSlider, unveil, Deconvolution::estimationThresholdIndex);
    restoration::bindSlider(*masterGainSlider, unveil, Deconvolution::masterGainIndex);
    analyzerToggle->setToggleState(parameter(Deconvolution::enableAnalyzersIndex) > 0.5f, juce::dontSendNotification);
    emphasisToggle->setToggleState(isEmphasisEnabled(), juce::dontSendNotification);
    // The grid and the handle positions depend on the sample rate through position(), so they are
    // worked out again here along with the axis range.
    updateGrid();
    updateEmphasisHandles();
    const double nyquist = getSampleRate() / 2.0;
    // Without a format the axis stays empty rather than mapping through log10(0).
    frequencyAxis->setRange(lowestFrequency, nyquist > lowestFrequency ? nyquist : lowestFrequency);
}

// Places the grid lines and axis ticks for the present sample rate and view ranges. Vertical lines
// fall on the multiples 1 to 9 of each power of ten, starting at 20 Hz because 10 Hz lies left of
// the axis. At 48 kHz the last ones are 10000 and 20000 Hz.
void UnveilUI::updateGrid()
{
    std::vector<float> vertical;
    const double nyquist = getSampleRate() / 2.0;
    if (nyquist > lowestFrequency)
        for (double decade = 10.0; decade * 2.0 < nyquist; decade *= 10.0)
            for (int digit = decade < 20.0 ? 2 : 1; digit <= 9 && digit * decade < nyquist; ++digit)
                vertical.push_back(position(digit * decade));
    std::vector<float> horizontal;
    for (int k = 1; k <= 5; ++k)
        horizontal.push_back(static_cast<float>(k) / 6.0f);
    filterCurveEditor->setGridLines(horizontal, vertical);

    // Copied to a local so that the label function does not need the editor. A position t stands
    // for (2t - 1) * range: with 24 dB, 0 gives -24, 0.5 gives 0 and 1 gives 24.
    const double range = gainRange;
    gainAxis->setCustomTicks(
        makeTicks(range < 6.0 ? 1.0 / 6.0 : 1.0 / 12.0, [range](double t) { return (2.0 * t - 1.0) * range; }));
    // 90 dB is cut into six steps of 15 dB, because twelve would give 7.5 dB and rounded labels.
    // 60 and 120 dB divide evenly by twelve, into 5 and 10 dB.
    const double levels = analyzerRange;
    spectrumAxis->setCustomTicks(
        makeTicks(levels == 90.0 ? 1.0 / 6.0 : 1.0 / 12.0, [levels](double t) { return (t - 1.0) * levels; }));
    filterCurveEditor->repaint();
}

// Turns a spectrum of linear magnitudes into a curve with at most one point per pixel column. The
// columns are equally wide on the logarithmic axis; each point takes the mean of the bins its
// column covers, then the largest channel, in dB between minDb and maxDb. An empty spectrum, a
// zero width or a missing sample rate gives a curve without points.
ui::Curve UnveilUI::makeSpectrumCurve(const Signal32& spectrum, juce::Colour line, juce::Colour fill, int columns,
                                      double minDb, double maxDb) const
{
    ui::Curve curve(std::vector<juce::Point<float>>{}, line, fill, 1.5f);
    const double fs = getSampleRate();
    const int bins = spectrum.getNumFrames();
    const int channels = spectrum.getNumChannels();
    if (spectrum.isEmpty() || channels < 1 || bins < 1 || columns < 1 || !(fs / 2.0 > lowestFrequency) ||
        !(maxDb > minDb))
        return curve;
    // With 1000 bins at 48 kHz, 20 Hz falls in bin 1 and 12000 Hz in bin 500. The top frequency
    // rounds to 1000, which the clamp brings back to the last bin, 999.
    const auto binOf = [&](double f)
    { return std::clamp(static_cast<int>(std::lround(f / (fs / 2.0 + 1.0) * bins)), 0, bins - 1); };
    // Each column's upper edge is this factor above its lower one. For 600 columns at 48 kHz it is
    // 1200^(1/600), about 1.0119, and the last edge comes out at half the sample rate.
    const double ratio = std::pow(fs / (2.0 * lowestFrequency), 1.0 / columns);
    int reached = binOf(lowestFrequency);
    double lower = lowestFrequency;
    curve.points.reserve(static_cast<std::size_t>(columns));
    for (int band = 0; band < columns; ++band)
    {
        const double upper = lowestFrequency * std::pow(ratio, band + 1);
        const int upperBin = binOf(upper);
        // At low frequencies many columns share a bin. Those that reach no new bin give no point,
        // so the curve runs straight between real values instead of in stairs. With 1000 bins at
        // 48 kHz, bin 1 lasts up to about 36 Hz. The first column is exempt, so the curve starts
        // at the left edge.
        if (band > 0 && upperBin == reached)
        {
            lower = upper;
            continue;
        }
        // At least one bin is averaged, even when the first column begins and ends in the same
        // bin.
        const int end = std::max(upperBin, reached + 1);
        double largest = 0.0;
        for (int c = 0; c < channels; ++c)
        {
            const float* s = spectrum.getReadPointer(c);
            double sum = 0.0;
            for (int k = reached; k < end && k < bins; ++k)
                sum += s[k];
            // The louder channel decides: means of 0.5 and 0.25 give 0.5, about -6 dB. Averaging
            // happens on the linear values, before the conversion to dB.
            largest = std::max(largest, sum / std::max(1, std::min(end, bins) - reached));
        }
        // Silence has no logarithm. A level of -1000 dB stays finite and puts the point far below
        // the visible range.
        const double level = largest > 0.0 ? 20.0 * std::log10(largest) : -1000.0;
        // The height is not clamped. In a range of -24 to 24 dB a magnitude of 2, about 6 dB,
        // lands at (6 + 24) / 48, or 0.625.
        curve.points.emplace_back(position(lower), static_cast<float>((level - minDb) / (maxDb - minDb)));
        reached = upperBin;
        lower = upper;
    }
    return curve;
}

// Fetches and redraws the correction curve and the analyzer spectra on each tick. The curves are
// rebuilt from the current width, range and sample rate, so the code that changes a range does not
// have to redraw them itself.
void UnveilUI::timerCallback()
{
    const int columns = filterCurveEditor->getWidth();
    // When there is no correction curve, the last one drawn stays on display.
    const auto correction = unveil.getCorrectionCurve();
    if (!correction.isEmpty())
        filterCurveEditor->setCurve(
            correctionCurveKey,
            makeSpectrumCurve(correction, correctionColour, juce::Colour(0x00000000), columns, -gainRange, gainRange));
    bool spectraShown = false;
    if (parameter(Deconvolution::enableAnalyzersIndex) > 0.5f)
    {
        const auto [input, output] = unveil.getAnalyzerSpectra();
        // Input and output are shown as a pair. If either is empty, or the analyzer is off, both
        // are removed below, so no frozen spectrum stays behind.
        if (!input.isEmpty() && !output.isEmpty())
        {
            filterCurveEditor->setCurve(inputSpectrumKey, makeSpectrumCurve(input, spectrumLineColour, inputFillColour,
                                                                            columns, -analyzerRange, 0.0));
            filterCurveEditor->setCurve(
                outputSpectrumKey,
                makeSpectrumCurve(output, spectrumLineColour, outputFillColour, columns, -analyzerRange, 0.0));
            spectraShown = true;
        }
    }
    if (!spectraShown)
    {
        filterCurveEditor->removeCurve(inputSpectrumKey);
        filterCurveEditor->removeCurve(outputSpectrumKey);
    }
    filterCurveEditor->repaint();
}

// Left empty because the knobs are handed to restoration::bindSlider in updateControls().
void UnveilUI::sliderValueChanged(juce::Slider*) {}

void UnveilUI::buttonClicked(juce::Button* button)
{
    // Comes before the branches, so the undo state is pushed before any of them writes a
    // parameter.
    pushUndoState();
    if (button == saveFilterButton.get())
        saveFilter();
    else if (button == loadFilterButton.get())
        loadFilter();
    else if (button == emphasisToggle.get())
    {
        unveil.setParameterValue(Deconvolution::enableEmphasisIndex, emphasisToggle->getToggleState() ? 1.0f : 0.0f,
                                 nullptr, true);
        updateEmphasisHandles();
    }
    else if (button == analyzerToggle.get())
        unveil.setParameterValue(Deconvolution::enableAnalyzersIndex, analyzerToggle->getToggleState() ? 1.0f : 0.0f,
                                 nullptr, true);
    else if (button == learnButton.get())
    {
        // Decided from the parameter and not from the button's own state. Mode 1 changes to 2 and
        // any other mode to 1, so this button does not write 0. updateControls() at the end then
        // sets the button to match.
        const bool learning = std::lround(parameter(Deconvolution::estimationModeIndex)) == 1;
        unveil.setParameterValue(Deconvolution::estimationModeIndex, learning ? 2.0f : 1.0f, nullptr, true);
    }
    else if (button == gainRangeButton.get())
        showRangeMenu(*gainRangeButton, gainRangeValues, gainMenuBaseId, true);
    else if (button == analyzerRangeButton.get())
        showRangeMenu(*analyzerRangeButton, analyzerRangeValues, analyzerMenuBaseId, false);
    updateControls();
}

// Offers the values as menu items numbered from baseId, so that the chosen handler can get the
// list index back by subtraction. The base ids must be above 0, since JUCE returns 0 for a menu
// closed without a choice.
void UnveilUI::showRangeMenu(juce::Button& button, const std::vector<int>& values, int baseId, bool gain)
{
    juce::PopupMenu menu;
    for (std::size_t i = 0; i < values.size(); ++i)
        menu.addItem(baseId + static_cast<int>(i), juce::String(values[i]), true, false);
    // Shown after the click returns; the choice lands only while the editor still exists.
    ui::postToMessageThread(
        *this,
        [menu, gain, target = juce::Component::SafePointer<juce::Component>(&button)](UnveilUI& editor)
        {
            // The menu runs while the lambda waits, and the editor may be closed in that time.
            // After the menu returns, the editor may be reached only through this pointer, not
            // through the reference.
            const juce::Component::SafePointer<UnveilUI> safeEditor(&editor);
            const auto options = juce::PopupMenu::Options().withTargetComponent(target.getComponent());
            const int chosen = ui::getModalInteractions().showPopupMenu(menu, options);
            if (safeEditor == nullptr)
                return;
            if (gain)
                safeEditor->gainRangeChosen(chosen);
            else
                safeEditor->analyzerRangeChosen(chosen);
        });
}

void UnveilUI::gainRangeChosen(int itemId)
{
    // An id outside this menu's items, such as the 0 of a dismissed menu, leaves the range as it
    // is.
    const int item = itemId - gainMenuBaseId;
    if (item < 0 || item >= static_cast<int>(gainRangeValues.size()))
        return;
    const int value = gainRangeValues[static_cast<std::size_t>(item)];
    // The list holds the lower limit: choosing -12 sets gainRange to 12 and the axis to -12 to 12.
    // The correction curve takes up the new scale at the next timer tick.
    gainRange = -value;
    gainAxis->setRange(value, -value);
    gainRangeButton->setButtonText(juce::String(value));
    updateGrid();
}

void UnveilUI::analyzerRangeChosen(int itemId)
{
    const int item = itemId - analyzerMenuBaseId;
    if (item < 0 || item >= static_cast<int>(analyzerRangeValues.size()))
        return;
    const int value = analyzerRangeValues[static_cast<std::size_t>(item)];
    // Choosing -60 sets analyzerRange to 60 and the axis to -60 to 0 dB. The spectra follow at the
    // next timer tick.
    analyzerRange = -value;
    spectrumAxis->setRange(value, 0.0);
    analyzerRangeButton->setButtonText(juce::String(value));
    updateGrid();
}

void UnveilUI::comboBoxChanged(juce::ComboBox* comboBox)
{
    if (comboBox != targetProfileCombo.get())
        return;
    const int index = targetProfileCombo->getSelectedItemIndex();
    // An index of -1 means that nothing is selected, and that must not reach the parameter.
    if (index >= 0)
        unveil.setParameterValue(Deconvolution::targetModelIndex, static_cast<float>(index), nullptr, true);
}

// Brings the handles into line with the parameters: an active slot gets or keeps a handle, and the
// others lose theirs, as do all of them when emphasis is off. The curve is redrawn last, from the
// same parameters.
void UnveilUI::updateEmphasisHandles()
{
    const bool enabled = isEmphasisEnabled();
    for (int slot = 1; slot <= Deconvolution::pointCount; ++slot)
    {
        const int key = slot - 1;
        if (!enabled || !isPointActive(slot))
        {
            filterCurveEditor->removeHandle(key);
            continue;
        }
        const float x = position(parameter(frequencyIndex(slot)));
        const float y = parameter(levelIndex(slot)) / 100.0f;
        // An existing handle is reused and only moved, so that whatever else it holds, such as its
        // selection, is kept.
        auto handle = filterCurveEditor->hasHandle(key) ? filterCurveEditor->getHandle(key) : pointHandle(x, y);
        handle.x = x;
        handle.y = y;
        filterCurveEditor->setHandle(key, handle);
    }
    updateEmphasisCurve();
}

void UnveilUI::updateEmphasisCurve()
{
    if (!isEmphasisEnabled())
    {
        filterCurveEditor->removeCurve(emphasisCurveKey);
        return;
    }
    std::vector<BaseInterpolation::Point> points;
    for (int slot = 1; slot <= Deconvolution::pointCount; ++slot)
        if (isPointActive(slot))
            points.emplace_back(position(parameter(frequencyIndex(slot))), parameter(levelIndex(slot)) / 100.0);
    // With no active point, a single one at 100 % gives the interpolation something to work on.
    if (points.empty())
        points.emplace_back(0.5, 1.0);
    // At least two samples are taken, even while the editor has no width yet.
    const int columns = std::max(filterCurveEditor->getWidth(), 2);
    const TrigonometricInterpolation curve(std::move(points));
    filterCurveEditor->setCurve(emphasisCurveKey, ui::Curve(curve.sample(columns, 0.0f, 1.0f), emphasisColour));
    filterCurveEditor->repaint();
}

// Packs the active points into slots 1 to n by rising frequency and switches the rest off. All
// points are read before any is written, because the writes overwrite the slots being read. With
// 500, 2000 and a new 1000 Hz in slots 1 to 3, the result is 500, 1000, 2000. Points with equal
// frequencies keep their order.
void UnveilUI::sortPoints()
{
    std::vector<std::pair<float, float>> points;
    for (int slot = 1; slot <= Deconvolution::pointCount; ++slot)
        if (isPointActive(slot))
            points.emplace_back(parameter(frequencyIndex(slot)), parameter(levelIndex(slot)));
    std::stable_sort(points.begin(), points.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    int slot = 1;
    for (const auto& [frequencyHz, level] : points)
    {
        unveil.setParameterValue(activeIndex(slot), 1.0f, nullptr, true);
        unveil.setParameterValue(frequencyIndex(slot), frequencyHz, nullptr, true);
        unveil.setParameterValue(levelIndex(slot), level, nullptr, false);
        ++slot;
    }
    for (; slot <= Deconvolution::pointCount; ++slot)
        unveil.setParameterValue(activeIndex(slot), 0.0f, nullptr, true);
}

// Adds an emphasis point at the clicked place, in the first inactive slot. It does nothing while
// emphasis is off or when all slots are taken. A height of 0.8 is stored as a level of 80 %.
void UnveilUI::backgroundDoubleClicked(ui::CurveEditor*, juce::Point<float> value)
{
    if (!isEmphasisEnabled())
        return;
    int freeSlot = 0;
    for (int slot = 1; slot <= Deconvolution::pointCount && freeSlot == 0; ++slot)
        if (!isPointActive(slot))
            freeSlot = slot;
    if (freeSlot == 0)
        return;
    unveil.setParameterValue(activeIndex(freeSlot), 1.0f, nullptr, true);
    unveil.setParameterValue(frequencyIndex(freeSlot), static_cast<float>(frequency(value.x)), nullptr, true);
    unveil.setParameterValue(levelIndex(freeSlot), 100.0f * value.y, nullptr, true);
    // Sorting may move the new point and others to different slots. As handle keys follow the
    // slots, the handles are refreshed only afterwards.
    sortPoints();
    updateEmphasisHandles();
}

void UnveilUI::handleDoubleClicked(ui::CurveEditor*, int id, ui::CurveEditor::Handle&)
{
    if (id < 0 || id >= Deconvolution::pointCount)
        return;
    // Switching the point off can leave a gap, which sortPoints() closes: when slot 2 of three is
    // removed, the point in slot 3 moves to slot 2.
    unveil.setParameterValue(activeIndex(id + 1), 0.0f, nullptr, true);
    sortPoints();
    updateEmphasisHandles();
}

void UnveilUI::handleDragStarted(ui::CurveEditor*, int, ui::CurveEditor::Handle&)
{
    pushUndoState();
}

// Moves the dragged point and the others in the group by one common shift. The first loop cuts the
// shift down until it suits every point, and the second writes it to the parameters and reads the
// handle positions back. The handle arrives at its new place while the parameters still hold the
// old one, and the difference is the shift asked for.
void UnveilUI::handleMoved(ui::CurveEditor*, int id, ui::CurveEditor::Handle& handle)
{
    if (id < 0 || id >= Deconvolution::pointCount)
        return;
    const float x0 = position(parameter(frequencyIndex(id + 1)));
    const float y0 = parameter(levelIndex(id + 1)) / 100.0f;
    float dx = handle.x - x0;
    float dy = handle.y - y0;

    std::vector<int> moving;
    for (const int key : filterCurveEditor->getHandles())
        if (key >= 0 && key < Deconvolution::pointCount)
            moving.push_back(key);
    // A handle dragged without being selected still moves its own point.
    if (std::find(moving.begin(), moving.end(), id) == moving.end())
        moving.insert(std::upper_bound(moving.begin(), moving.end(), id), id);

    // Each point can only shorten the shift, so what is left at the end fits them all. With points
    // at x 0.3 and 0.5 and a shift of 0.4, the first may go no further than its neighbour at 0.5,
    // so both move by 0.2. Vertically, a point at 0.9 cuts a rise of 0.3 to 0.1.
    for (const int key : moving)
    {
        const auto current =
            key == id ? ui::CurveEditor::Handle(x0, y0, 0.0f, 0, 0, 0, {}, {}) : filterCurveEditor->getHandle(key);
        float nx = std::clamp(current.x + dx, 0.0f, 1.0f);
        // Slot number key is the lower neighbour and key + 2 the upper one. The lower is used
        // without asking whether it is active, because active slots are packed from the first; the
        // upper may be unused, so it is checked. Stopping at the neighbours keeps the slots in
        // order of frequency during a drag.
        if (key > 0)
            nx = std::max(nx, position(parameter(frequencyIndex(key))));
        if (key < Deconvolution::pointCount - 1 && isPointActive(key + 2))
            nx = std::min(nx, position(parameter(frequencyIndex(key + 2))));
        dx = nx - current.x;
        dy = std::clamp(current.y + dy, 0.0f, 1.0f) - current.y;
    }

    handle.x = x0 + dx;
    handle.y = y0 + dy;
    // The editor as the source: these writes need no refresh of its own controls.
    const void* source = static_cast<const ProcessorUI*>(this);
    for (std::size_t i = 0; i < moving.size(); ++i)
    {
        const int key = moving[i];
        const int slot = key + 1;
        // The shift is applied on the logarithmic axis, so all moved points change by the same
        // frequency ratio and not by the same number of Hz.
        const float f = static_cast<float>(frequency(position(parameter(frequencyIndex(slot))) + dx));
        const float l = parameter(levelIndex(slot)) + 100.0f * dy;
        const bool last = i + 1 == moving.size();
        // One notification for the whole move, from the last point's level, or from its frequency when a sideways
        // drag leaves the level as it was (an unchanged value tells nobody).
        const bool levelUnchanged = !(std::abs(l - parameter(levelIndex(slot))) > 0.001f);
        unveil.setParameterValue(activeIndex(slot), 1.0f, source, false);
        unveil.setParameterValue(frequencyIndex(slot), f, source, last && levelUnchanged);
        unveil.setParameterValue(levelIndex(slot), l, source, last);
        auto moved = key == id ? handle : filterCurveEditor->getHandle(key);
        // Read back from the parameters, so that the handle shows the value the processor holds,
        // even if it differs from the one written.
        moved.x = position(parameter(frequencyIndex(slot)));
        moved.y = parameter(levelIndex(slot)) / 100.0f;
        // The dragged handle is returned through the caller's reference; the others are set in the
        // editor directly.
        if (key == id)
            handle = moved;
        else
            filterCurveEditor->setHandle(key, moved);
    }
    updateEmphasisCurve();
    filterCurveEditor->setLabelText(juce::String::formatted("%.1f Hz, %.1f %%", frequency(handle.x), 100.0 * handle.y));
}

void UnveilUI::getLabelText(ui::CurveEditor*, juce::Point<float> value, juce::String& text)
{
    text = juce::String::formatted("%.1f Hz, %.1f dB", frequency(value.x), (2.0 * value.y - 1.0) * gainRange);
}

// A change that comes from one of the three knobs is not passed on, so the knob being turned is
// not refreshed by its own write. Changes from other sources go to the base class.
void UnveilUI::parameterChanged(int index, float value, const void* source)
{
    if (!restoration::isOwnSliderWrite(
            {masterGainSlider.get(), filterLengthSlider.get(), estimationThresholdSlider.get()}, source))
        ProcessorUI::parameterChanged(index, value, source);
}
} // namespace kelm::audio
