/*
 * Wraps a convolution so that its impulse response files can be saved, restored and edited in a
 * window. The processor half turns the slot paths into one named data segment and back, relocating
 * paths before it loads them. The editor half builds and places its children from a single table,
 * then refreshes them all through updateControls after each user action. That refresh also sets
 * the time axis from the response's duration, takes the grid lines from the axis ticks and redraws
 * the level envelope.
 */
#include "processor_ui/effects/ConvolveProcessor.h"

#include "core/FileDialog.h"
#include "formats/AudioFileOpener.h"
#include "processor_ui/effects/EffectEditorSupport.h"
#include "ui/ModalInteractions.h"
#include "ui/Strings.h"
#include "ui/graphs/Curve.h"
#include "ui/themes/EmbeddedFonts.h"

#include <algorithm>

namespace kelm::audio
{
Guid ConvolveProcessor::classId()
{
    return Guid::fromString("{0922739A-7B01-4447-92E4-6B77066E79B7}");
}

ConvolveProcessor::ConvolveProcessor() : Convolution(files::makeAudioFileOpener())
{
    // These formats are what getReadableFileTypes reports, and so what the file dialog offers.
    registry.registerDefaultFormats();
    initialise(*this);
}

ConvolveProcessor::~ConvolveProcessor() = default;

ProcessorUI* ConvolveProcessor::createEditor()
{
    return new ConvolveUI(*this);
}

// Stores paths, not audio, so restoring needs the files to be found again. Only trailing empty
// slots are trimmed: {"a", ""} becomes {"a"}, while {"", "b"} keeps both entries, since an entry's
// position is its slot number.
void ConvolveProcessor::getCustomData(std::vector<CustomDataSegment>& segments)
{
    std::vector<std::string> list;
    for (int slot = 0; slot < getNumSlots(); ++slot)
        list.push_back(getImpulseResponseFile(slot));
    // Slots emptied by a list that was cleared stay in the convolution; they are not part of the list.
    while (!list.empty() && list.back().empty())
        list.pop_back();
    std::vector<char> bytes;
    // If writing fails the segment is still added, but with no bytes rather than a partial list.
    if (!writeImpulseResponseFileList(list, bytes))
        bytes.clear();
    segments.emplace_back(impulseResponseFilesSegment, bytes.data(), static_cast<int>(bytes.size()));
}

void ConvolveProcessor::setCustomData(const std::vector<CustomDataSegment>& segments)
{
    std::vector<std::string> list;
    for (const auto& segment : segments)
    {
        // Segments with other names are ignored. If the name occurs more than once, the last one
        // decides the list.
        if (segment.name != impulseResponseFilesSegment)
            continue;
        // A size of zero or below is passed on as 0, because a negative value converted to size_t
        // would become huge.
        const auto size = segment.stream->getSize();
        const auto parsed =
            parseImpulseResponseFileList(segment.stream->getData(), size > 0 ? static_cast<std::size_t>(size) : 0);
        // A damaged list is handled as one naming a missing file: nothing of it is loaded.
        list = parsed ? relocateImpulseResponseFiles(*parsed, fileSystem) : std::vector<std::string>{};
    }
    // Called even if no segment matched: the empty list then replaces the files of the previous
    // state. Listeners are told only afterwards, so they see the new files.
    setImpulseResponseFiles(list);
    notifyStateLoaded();
}

std::vector<files::FileTypeDescription> ConvolveProcessor::getReadableFileTypes() const
{
    return registry.getReadableFileTypes();
}
} // namespace kelm::audio

using kelm::audio::Convolution;
using kelm::effects::labelOptions;

// One row per child: member, name, optional text, bounds and optional label options. The
// constructor builds from it and resized lays out from it, so a new child needs a row here. The
// table is static and shared by all editors of this type, so it must hold nothing that belongs to
// one instance.
const kelm::ui::ChildTable<ConvolveUI>& ConvolveUI::table()
{
    using namespace kelm::ui::layout;
    static const auto centred = labelOptions();
    static const auto left = labelOptions(juce::Justification::centredLeft);
    static const auto error = []
    {
        auto options = labelOptions(juce::Justification::centred, 15.0f);
        options.fontStyle = juce::Font::bold;
        return options;
    }();
    // W and H anchor a row to the right and bottom edges. The path field starts at 344 with width
    // W - 408, so it ends at W - 64, 8 px before its button at W - 56.
    static const kelm::ui::ChildTable<ConvolveUI> rows{
        {&ConvolveUI::dryLevelSlider, "dryLevelSlider", nullptr, {8, 88, 64, H - 204}},
        {&ConvolveUI::dryLevelLabel, "dryLevelLabel", "Dry level\n(dB)", {8, 56, 64, 32}, centred},
        {&ConvolveUI::reverbLevelLabel, "reverbLevelLabel", "Reverb\nlevel (dB)", {80, 56, 64, 32}, centred},
        {&ConvolveUI::gainCurveEditor, "gainCurveEditor", nullptr, {192, 96, W - 208, H - 208}},
        {&ConvolveUI::preDelaySlider, "preDelaySlider", nullptr, {32, H - 88, 80, 72}},
        {&ConvolveUI::preDelayLabel, "preDelayLabel", "Pre-delay (ms)", {8, H - 114, 128, 32}, centred},
        {&ConvolveUI::timeAxis, "timeAxis", nullptr, {176, 48, W - 176, 48}},
        {&ConvolveUI::reverbLevelSlider, "reverbLevelSlider", nullptr, {80, 88, 64, H - 204}},
        {&ConvolveUI::loadButton1, "loadButton1", nullptr, {W - 56, H - 72, 32, 24}},
        {&ConvolveUI::fileLabel1, "fileLabel1", "-", {192, H - 72, 136, 24}, left},
        {&ConvolveUI::topologyCombo, "topologyCombo", nullptr, {344, H - 104, W - 368, 24}},
        {&ConvolveUI::topologyLabel, "topologyLabel", "Topology:", {192, H - 104, 150, 24}, left},
        {&ConvolveUI::levelAxis, "levelAxis", nullptr, {144, 80, 48, H - 176}},
        {&ConvolveUI::sourceFileEditor1, "sourceFileEditor1", nullptr, {344, H - 72, W - 408, 24}},
        {&ConvolveUI::loadButton2, "loadButton2", nullptr, {W - 56, H - 40, 32, 24}},
        {&ConvolveUI::fileLabel2, "fileLabel2", "-", {192, H - 40, 136, 24}, left},
        {&ConvolveUI::sourceFileEditor2, "sourceFileEditor2", nullptr, {344, H - 40, W - 408, 24}},
        {&ConvolveUI::errorLabel,
         "errorLabel",
         "No files loaded or incorrect channel format",
         {208, 112, W - 240, H - 240},
         error},
        {&ConvolveUI::header, "header", nullptr, {0, 0, W, 48}},
    };
    return rows;
}

ConvolveUI::ConvolveUI(kelm::audio::ConvolveProcessor& processor) : ProcessorUI(processor), convolve(processor)
{
    // Both buttons are constructed here with their arguments, ahead of buildChildren, whose table
    // has a row for each.
    loadButton1 = std::make_unique<kelm::ui::IconButton>("loadButton1", juce::String());
    loadButton2 = std::make_unique<kelm::ui::IconButton>("loadButton2", juce::String());
    kelm::ui::buildChildren(*this, table());
    kelm::effects::styleLabels(*this);
    // Follows styleLabels, so that nothing this call does to the labels can replace the error
    // colour.
    errorLabel->setColour(juce::Label::textColourId, juce::Colour(0xffa52a2a));
    for (auto* fader : {dryLevelSlider.get(), reverbLevelSlider.get()})
    {
        kelm::effects::styleFader(*fader);
        fader->setRange(-48.0, 0.0);
    }
    kelm::effects::styleKnob(*preDelaySlider);
    preDelaySlider->setRange(0.0, 1000.0, 1.0);
    // A skew below 1 gives short delays more of the knob's travel: the middle position is 1000 *
    // 0.5^(1 / 0.4), about 177 ms instead of 500.
    preDelaySlider->setSkewFactor(0.4, false);
    // The item index is written to the topology parameter as it is and compared with the Topology
    // values in updateControls, so the order here must match that enumeration.
    kelm::effects::fillCombo(*topologyCombo, {"Mono input", "Parallel channels", "Matrix processing (true stereo)"});
    for (auto* editor : {sourceFileEditor1.get(), sourceFileEditor2.get()})
    {
        // The path fields only display text; files are chosen with the buttons. The popup menu
        // stays enabled.
        editor->setMultiLine(false);
        editor->setReadOnly(true);
        editor->setScrollbarsShown(false);
        editor->setCaretVisible(false);
        editor->setPopupMenuEnabled(true);
    }

    // Sizing lays the children out through resized, so it has to come before the final
    // updateControls, which takes the curve's resolution from the width of gainCurveEditor.
    setSize(designWidth, designHeight);
    header->setProcessorUI(this);
    dryLevelSlider->attachToParameter(processor, Convolution::dryLevelIndex);
    reverbLevelSlider->attachToParameter(processor, Convolution::reverbLevelIndex);
    preDelaySlider->attachToParameter(processor, Convolution::preDelayIndex);
    timeAxis->setOrientation(kelm::ui::Axis::Above);
    timeAxis->setTitle(kelm::ui::translate("Time (s)"));
    levelAxis->setOrientation(kelm::ui::Axis::Left);
    // Uses the same floor as the envelope scaling in updateImpulseResponseCurve; the two must
    // agree or the curve would not line up with the axis.
    levelAxis->setRange(minimumLevelDb, 0.0);
    levelAxis->setTitle(kelm::ui::translate("Level (dB)"));
    for (auto* button : {loadButton1.get(), loadButton2.get()})
        button->setLabelText(juce::String::charToString(kelm::ui::IconGlyphs::folder));
    updateControls();
}

ConvolveUI::~ConvolveUI()
{
    // Releases the children in the order of the table's rows, with the header last.
    dryLevelSlider = nullptr;
    dryLevelLabel = nullptr;
    reverbLevelLabel = nullptr;
    gainCurveEditor = nullptr;
    preDelaySlider = nullptr;
    preDelayLabel = nullptr;
    timeAxis = nullptr;
    reverbLevelSlider = nullptr;
    loadButton1 = nullptr;
    fileLabel1 = nullptr;
    topologyCombo = nullptr;
    topologyLabel = nullptr;
    levelAxis = nullptr;
    sourceFileEditor1 = nullptr;
    loadButton2 = nullptr;
    fileLabel2 = nullptr;
    sourceFileEditor2 = nullptr;
    errorLabel = nullptr;
    header = nullptr;
}

void ConvolveUI::updateControls()
{
    for (auto* slider : {dryLevelSlider.get(), reverbLevelSlider.get(), preDelaySlider.get()})
        slider->updateFromProcessor();
    // Paths are held as UTF-8, hence the explicit conversion. The false argument sets the text
    // without a change message.
    auto showPath = [this](juce::TextEditor& editor, int slot)
    {
        const auto path = convolve.getImpulseResponseFile(slot);
        editor.setText(path.empty() ? kelm::ui::translate("(No file loaded)") : juce::String::fromUTF8(path.c_str()),
                       false);
    };
    showPath(*sourceFileEditor1, 0);
    showPath(*sourceFileEditor2, 1);
    const int topology = kelm::effects::roundedParameter(convolve, Convolution::topologyIndex);
    kelm::effects::selectComboIndex(*topologyCombo, topology);
    // Only matrix processing uses the second file row, so it is hidden for the other topologies
    // and the first label is reworded to match.
    const bool matrix = topology == static_cast<int>(Convolution::Topology::matrixProcessing);
    sourceFileEditor2->setVisible(matrix);
    loadButton2->setVisible(matrix);
    fileLabel2->setVisible(matrix);
    fileLabel1->setText(kelm::ui::translate(matrix ? "IR file (L to L and R to L):" : "IR file:"),
                        juce::dontSendNotification);
    fileLabel2->setText(kelm::ui::translate("IR file (L to R and R to R):"), juce::dontSendNotification);
    const double duration = convolve.getImpulseResponseDuration();
    // Without a loaded response the duration can be 0, which would give the axis an empty range,
    // so it falls back to one second.
    timeAxis->setRange(0.0, duration > 0.0 ? duration : 1.0);
    // Ticks must be recomputed before updateGridLines reads them, or the vertical lines would
    // still follow the old duration.
    timeAxis->updateTicks();
    timeAxis->repaint();
    updateGridLines();
    errorLabel->setVisible(!convolve.isValid());
    updateImpulseResponseCurve();
}

void ConvolveUI::updateGridLines()
{
    gainCurveEditor->setGridLines(levelAxis->getTickPositions(), timeAxis->getTickPositions());
}

// Draws one envelope value per pixel column of the curve area. Each path ends in a repaint, either
// with a new curve in slot 0 or with that slot removed, so the envelope of a response that is no
// longer valid does not stay on screen.
void ConvolveUI::updateImpulseResponseCurve()
{
    const int width = gainCurveEditor->getWidth();
    if (convolve.isValid() && width > 1)
    {
        kelm::audio::Signal32 envelope(1, width, minimumLevelDb);
        convolve.prepareImpulseResponse(envelope);
        // An envelope that comes back empty falls through to the removal below.
        if (!envelope.isEmpty())
        {
            float* values = envelope.getWritePointer(0);
            // Maps decibels to the 0 to 1 height of the curve: the floor gives 0, half the floor
            // 0.5 and 0 dB gives 1. Values outside are clamped, so a peak above 0 dB stays at the
            // top edge.
            for (int i = 0; i < envelope.getNumFrames(); ++i)
                values[i] = std::clamp((values[i] - minimumLevelDb) / -minimumLevelDb, 0.0f, 1.0f);
            gainCurveEditor->setCurve(
                0, kelm::ui::Curve(envelope, juce::Colour(0x00000000), juce::Colour(0x7fffa500), 1.5f));
            gainCurveEditor->repaint();
            return;
        }
    }
    gainCurveEditor->removeCurve(0);
    gainCurveEditor->repaint();
}

void ConvolveUI::openImpulseResponseFile(int slot)
{
    kelm::ui::FileDialogOptions options(kelm::ui::translate("Open File").toStdString(), std::string(),
                                        convolve.getReadableFileTypes());
    // Uses this component's own window or else its parent's; with neither, the dialog is opened
    // with a null owner.
    auto* peer = getPeer() != nullptr ? getPeer()
                                      : (getParentComponent() != nullptr ? getParentComponent()->getPeer() : nullptr);
    void* owner = peer != nullptr ? peer->getNativeHandle() : nullptr;
    // A cancelled dialog or an empty result leaves the slot as it was.
    if (!kelm::ui::getModalInteractions().showFileDialog(options, kelm::ui::FileDialogMode::open, owner) ||
        options.results.empty())
        return;
    std::string error;
    // Only the first chosen file is used, because a slot holds one path. A failure is reported
    // with the text the convolution put into error.
    if (!convolve.setImpulseResponseFile(slot, options.results.front(), error))
        kelm::ui::showErrorMessage(juce::String::fromUTF8(error.c_str()), this);
}

void ConvolveUI::resized()
{
    ProcessorUI::resized();
    kelm::ui::layoutChildren(*this, table());
    // Comes after the layout, so that the grid lines are taken from axes that already have their
    // new bounds.
    updateGridLines();
}

void ConvolveUI::paint(juce::Graphics& g)
{
    fillBackground(g, getWidth(), getHeight());
}

void ConvolveUI::buttonClicked(juce::Button* button)
{
    // Comes before the dialog and the load, because once the slot has changed its former path is
    // no longer there to record.
    pushUndoState();
    if (button == loadButton1.get())
        openImpulseResponseFile(0);
    else if (button == loadButton2.get())
        openImpulseResponseFile(1);
    else
        return;
    // Also reached after a cancelled or failed load, so the fields show what the processor really
    // holds.
    updateControls();
}

void ConvolveUI::comboBoxChanged(juce::ComboBox* combo)
{
    pushUndoState();
    // Writes the parameter first and refreshes afterwards, since updateControls reads the topology
    // back from the processor to decide which file rows are visible.
    if (combo == topologyCombo.get())
        kelm::effects::writeParameter(convolve, Convolution::topologyIndex,
                                      static_cast<float>(combo->getSelectedItemIndex()));
    updateControls();
}
