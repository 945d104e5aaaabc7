/*
 * Shows two processor parameters, level and inversion, through controls that are attached to them
 * directly. Edits therefore travel through the attached controls and the listener overrides have
 * nothing to do. In the other direction updateControls makes both controls read their parameters
 * again. One static table drives both the creation of the children and their layout on each
 * resize.
 */
#include "processor_ui/effects/VolumeUI.h"

#include "processor_ui/effects/EffectEditorSupport.h"
#include "ui/Strings.h"

using kelm::audio::VolumeProcessor;

const kelm::ui::ChildTable<VolumeUI>& VolumeUI::table()
{
    using namespace kelm::ui::layout;
    // Each rectangle is x, y, width and height. At the design width of 680 the slider is 680 - 32
    // = 648 pixels wide.
    static const kelm::ui::ChildTable<VolumeUI> rows{
        {&VolumeUI::volumeSlider, "volumeSlider", nullptr, {16, 80, W - 32, 24}},
        {&VolumeUI::volumeLevelLabel,
         "volumeLevelLabel",
         "Volume level (dB)",
         {16, 56, 640, 24},
         kelm::effects::labelOptions(juce::Justification::centredLeft)},
        {&VolumeUI::invertToggle, "invertToggle", nullptr, {16, 112, W - 40, 24}},
        {&VolumeUI::header, "header", nullptr, {0, 0, W, 48}},
    };
    return rows;
}

VolumeUI::VolumeUI(VolumeProcessor& processor) : ProcessorUI(processor)
{
    kelm::ui::buildChildren(*this, table());
    kelm::effects::styleLabels(*this);
    kelm::effects::styleHorizontal(*volumeSlider);
    // The polarity sign is the same in every language; only the words are translated.
    invertToggle->setButtonText(kelm::ui::translate("Invert phase") + juce::String::fromUTF8(" (\xc3\x98)"));

    setSize(designWidth, designHeight);
    header->setProcessorUI(this);
    // Both controls must be attached before updateControls at the end, which asks them to read the
    // parameters they are bound to.
    volumeSlider->attachToParameter(processor, VolumeProcessor::volumeLevelIndex);
    invertToggle->attachToParameter(processor, VolumeProcessor::invertIndex);
    updateControls();
}

VolumeUI::~VolumeUI()
{
    volumeSlider = nullptr;
    volumeLevelLabel = nullptr;
    invertToggle = nullptr;
    header = nullptr;
}

void VolumeUI::updateControls()
{
    volumeSlider->updateFromProcessor();
    invertToggle->updateFromProcessor();
}

void VolumeUI::resized()
{
    ProcessorUI::resized();
    kelm::ui::layoutChildren(*this, table());
}

void VolumeUI::paint(juce::Graphics& g)
{
    fillBackground(g, getWidth(), getHeight());
}

void VolumeUI::buttonClicked(juce::Button*) {}

void VolumeUI::sliderDragStarted(juce::Slider*) {}

void VolumeUI::sliderValueChanged(juce::Slider*) {}
