/*
 * Common behaviour for denoiser editors: a spectrum display with level, emphasis and frequency
 * axes, draggable emphasis bands and menu items for noise profiles. setUpDisplay configures
 * widgets that must already exist, fills them from the processor and only then starts the timer.
 * Band edits are written straight to the processor's parameters, and updateEmphasisDisplay reads
 * those parameters back into the handles. drawDenoiserCurves stands apart as a free function that
 * puts the denoiser's spectrum and threshold into a curve editor.
 */
#include "processor_ui/restoration/CalmiraEditorBase.h"

#include "core/ValueMapping.h"
#include "dsp/restoration/Denoiser.h"
#include "dsp/restoration/NoiseProfileFile.h"
#include "processor_ui/restoration/EmphasisBands.h"
#include "processor_ui/restoration/NoiseProfileDialogs.h"
#include "processor_ui/restoration/SpectrumCurve.h"
#include "ui/Strings.h"

#include <algorithm>

namespace kelm::audio
{
namespace
{
const juce::Colour thresholdColour(0xffeeac18);
const juce::Colour noColour(0x00000000);
} // namespace

// Each curve is replaced only when the denoiser returns data for it, so an empty result leaves the
// curve drawn last on display.
void drawDenoiserCurves(ui::EqualizerCurveEditor& editor, const Denoiser& denoiser, double binSampleRate,
                        float minFrequency, float maxFrequency)
{
    // One column per pixel of plot width: 600 pixels between x = 0 and x = 1 give 600 columns. The
    // lower limit of 1 covers an editor that has no width yet.
    const int columns = std::max(1, static_cast<int>(editor.xToPixel(1.0f) - editor.xToPixel(0.0f)));
    const auto spectrum = denoiser.getInputSpectrum();
    if (!spectrum.isEmpty())
    {
        editor.setCurve(CalmiraEditorBase::inputSpectrumCurve,
                        createSpectrumCurve(spectrum, noColour, spectrumFillColour, binSampleRate, columns,
                                            minFrequency, maxFrequency, CalmiraEditorBase::minLevel,
                                            CalmiraEditorBase::maxLevel));
        editor.repaint();
    }
    const auto threshold = denoiser.getNoiseProfile(true);
    if (!threshold.isEmpty())
    {
        // The colour pair is the reverse of the spectrum's: here the first is visible and the
        // second transparent, so the two curves stay distinguishable where they overlap.
        editor.setCurve(CalmiraEditorBase::thresholdCurve,
                        createSpectrumCurve(threshold, thresholdColour, noColour, binSampleRate, columns, minFrequency,
                                            maxFrequency, CalmiraEditorBase::minLevel, CalmiraEditorBase::maxLevel));
        editor.repaint();
    }
}

// Leaves setUpDisplay to a later call. While this constructor runs, a virtual updateControls would
// not reach the override of a derived class.
CalmiraEditorBase::CalmiraEditorBase(Denoiser& processor) : ProcessorUI(processor), denoiser(processor) {}

CalmiraEditorBase::~CalmiraEditorBase()
{
    // The timer stops first, so no tick can arrive during teardown. The header and the curve
    // editor are dereferenced next, so a derived destructor, which runs earlier, must not have
    // released them.
    stopTimer();
    header->removeListener(this);
    // The cast selects the same listener base as in setUpDisplay, so the pointer removed is the
    // one that was added.
    spectrumCurveEditor->removeListener(static_cast<ui::EqualizerCurveEditor::Listener*>(this));
}

void CalmiraEditorBase::setUpDisplay()
{
    setSize(editorWidth, editorHeight);
    // Needed before the first updateEmphasisDisplay below. The same value goes into showing and
    // writing a band, which keeps handles and parameters consistent.
    peakBandSlope = 12.0f;
    minFrequency = 20.0f;

    float gainMinimum = 0.0f;
    float gainMaximum = 0.0f;
    // The low shelf's gain range sets the limits of both the emphasis axis and the curve editor,
    // so the two follow the parameter together.
    denoiser.getParameterRange(Denoiser::lowShelfGainIndex, &gainMinimum, &gainMaximum);
    spectrumAxis->setRange(minLevel, maxLevel);
    spectrumAxis->setTitle(ui::translate("Spectral level (dB)"));
    emphasisAxis->setOrientation(ui::Axis::Right);
    emphasisAxis->setRange(gainMinimum, gainMaximum);
    emphasisAxis->setTitle(ui::translate("Emphasis filter (dB)"));
    horizontalAxis->setValueMapping(makeLogarithmicValueMapping());
    horizontalAxis->setOrientation(ui::Axis::Below);
    horizontalAxis->setTitle(ui::translate("Frequency (Hz)"));

    spectrumCurveEditor->setMinimumFrequency(minFrequency);
    spectrumCurveEditor->setGainRange(gainMinimum, gainMaximum);
    spectrumCurveEditor->setSecondaryRange(minLevel, maxLevel);
    spectrumCurveEditor->setGainGridStep(0.1f);
    // The two level axes keep their own ticks, which fall on the grid's tenths.
    spectrumCurveEditor->setAxes(horizontalAxis.get(), nullptr, nullptr);
    spectrumAxis->updateTicks();
    emphasisAxis->updateTicks();
    // Follows setAxes and the tick updates, so the grid is built with the frequency axis already
    // assigned.
    spectrumCurveEditor->updateGrid();
    spectrumCurveEditor->addListener(static_cast<ui::EqualizerCurveEditor::Listener*>(this));
    spectrumCurveEditor->setColour(ui::EqualizerCurveEditor::bandFillColourId, juce::Colour(0x00000000));
    updateControls();
    updateEmphasisDisplay();

    header->setProcessorUI(this);
    restoration::addNoiseProfileMenuItems(*header);
    header->addListener(this);
    noiseProfileMagic = noiseProfileFileMagic;
    noiseProfileVersion = noiseProfileFileVersion;
    // Started last, when the widgets, listeners and profile fields are all in place.
    startTimer(timerPeriodMs);
}

void CalmiraEditorBase::updateSharedControls()
{
    auto& processor = *getProcessor();
    // Switch parameters are floats: above 0.5 is on, and 0.5 itself is off. Without
    // dontSendNotification, copying the value into the toggle would notify its listeners as if the
    // user had clicked.
    residualToggle->setToggleState(processor.getParameterValue(Denoiser::residualModeIndex) > 0.5f,
                                   juce::dontSendNotification);
    toggleEmphasis->setToggleState(processor.getParameterValue(Denoiser::enableEmphasisFilterIndex) > 0.5f,
                                   juce::dontSendNotification);

    const double sampleRate = getSampleRate();
    // 48000 Hz gives an upper limit of 24000 Hz. A rate of 0 gives 0, which fails the test below
    // and leaves the axis with its previous range.
    maxFrequency = static_cast<float>(sampleRate * 0.5);
    // Without a format there is no frequency range yet; the logarithmic axis needs an increasing one.
    if (maxFrequency > minFrequency)
    {
        horizontalAxis->setRange(minFrequency, maxFrequency);
        horizontalAxis->updateTicks();
        horizontalAxis->repaint();
    }
    spectrumCurveEditor->setMaximumFrequency(static_cast<float>(sampleRate));
    spectrumCurveEditor->repaint();
    // Undo, presets and A/B change the band parameters too; the handles follow them.
    updateEmphasisDisplay();
}

double CalmiraEditorBase::getSampleRate() const
{
    return denoiser.getInputFormat().sampleRate;
}

void CalmiraEditorBase::updateEmphasisDisplay()
{
    auto& processor = *getProcessor();
    // Showing, writing and resetting bands all start from lowShelfFrequencyIndex. They must keep
    // the same base, or a handle would edit a different band from the one it displays.
    restoration::showEmphasisBands(*spectrumCurveEditor, processor, Denoiser::lowShelfFrequencyIndex,
                                   processor.getParameterValue(Denoiser::enableEmphasisFilterIndex) > 0.5f,
                                   peakBandSlope);
}

void CalmiraEditorBase::loadNoiseProfile()
{
    restoration::loadNoiseProfile(denoiser, this);
}

void CalmiraEditorBase::saveNoiseProfile()
{
    restoration::saveNoiseProfile(denoiser, this);
}

void CalmiraEditorBase::paint(juce::Graphics& g)
{
    fillBackground(g, getWidth(), getHeight());
}

void CalmiraEditorBase::sliderDragStarted(juce::Slider*)
{
    // Pushed when the drag starts, so undo returns to the values before the drag and not to one in
    // the middle of it.
    pushUndoState();
}

void CalmiraEditorBase::sliderValueChanged(juce::Slider*) {}

void CalmiraEditorBase::handleDragStarted(ui::CurveEditor*, int, ui::CurveEditor::Handle&)
{
    pushUndoState();
}

void CalmiraEditorBase::bandChanged(ui::EqualizerCurveEditor*, int index, ui::EqualizerCurveEditor::Band& band)
{
    // Called repeatedly while a handle moves, so it records no undo state; handleDragStarted has
    // already done that once.
    restoration::writeEmphasisBand(*getProcessor(), Denoiser::lowShelfFrequencyIndex, index, band, peakBandSlope);
}

void CalmiraEditorBase::bandDoubleClicked(ui::EqualizerCurveEditor*, int index)
{
    restoration::resetEmphasisBand(*getProcessor(), Denoiser::lowShelfFrequencyIndex, index);
    // Resetting alters parameters only, so the handles need this refresh to jump to the restored
    // values.
    updateEmphasisDisplay();
}

void CalmiraEditorBase::headerMenuItemSelected(int itemId)
{
    // Other item ids are ignored, so the header's menu can hold entries that do not concern noise
    // profiles.
    if (itemId == restoration::loadNoiseProfileItemId)
        loadNoiseProfile();
    else if (itemId == restoration::saveNoiseProfileItemId)
        saveNoiseProfile();
}
} // namespace kelm::audio
