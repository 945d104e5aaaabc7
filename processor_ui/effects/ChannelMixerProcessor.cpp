/*
 * Mixes input channels into output channels through a square gain matrix built from level and
 * invert parameters, and provides the editor for those parameters. The controls write parameters
 * only; process notices the change flags at the next block, refills the spare matrix and passes it
 * to the base converter, which does the mixing. A format change resizes both matrices first, under
 * the same mutex that process takes. In the editor, each output channel has a tab whose strips
 * stand for the inputs. Tabs are refreshed in place while the channel count stays the same and
 * rebuilt otherwise.
 */
#include "processor_ui/effects/ChannelMixerProcessor.h"

#include "processor_ui/effects/EffectEditorSupport.h"
#include "ui/Strings.h"

#include <string>

namespace kelm::audio
{
Guid ChannelMixerProcessor::classId()
{
    return Guid::fromString("{DC7A3AC0-C897-4907-9568-132C837C3CD8}");
}

ChannelMixerProcessor::ChannelMixerProcessor()
{
    // Input 2 into row 1 has index 8 * 1 + 2 = 10: its level is "Ch3->Ch2Level" at 10 and its
    // switch "Ch3->Ch2Invert" at 64 + 10 = 74.
    for (int row = 0; row < maximumChannels; ++row)
        for (int input = 0; input < maximumChannels; ++input)
        {
            const int index = levelIndex(input, row);
            const auto pair = "Ch" + std::to_string(input + 1) + "->Ch" + std::to_string(row + 1);
            auto& level = levels[static_cast<std::size_t>(index)];
            // Only the diagonal starts at 100 %, so the default mix passes each channel straight
            // to the output of the same number.
            level.configure(pair + "Level", "%", {0.0f, 100.0f}, input == row ? 100.0f : 0.0f, 1);
            addParameter(index, &level);
            auto& invert = inverts[static_cast<std::size_t>(index)];
            invert.configure(pair + "Invert", "", false);
            addParameter(invertOffset + index, &invert);
        }
    initialise(*this);
}

ChannelMixerProcessor::~ChannelMixerProcessor() = default;

ProcessorUI* ChannelMixerProcessor::createEditor()
{
    return new ChannelMixerUI(*this);
}

bool ChannelMixerProcessor::setFormats(const AudioFormat& input, const AudioFormat& outFormat)
{
    std::lock_guard guard(mixerLock);
    // The converter decides first, so a refused format leaves the matrices as they were.
    if (!ChannelFormatConversion::setFormats(input, outFormat))
        return false;
    // Both matrices are sized here so that the audio thread only ever refills one that nobody else holds.
    const int n = input.getNumChannels();
    // Matrices that already have the right size are kept, which avoids allocating again when only
    // other parts of the format change.
    for (auto& matrix : matrices)
        if (matrix.getNumChannels() != n || matrix.getNumFrames() != n)
            matrix = Signal32(n, n, 0.0f);
    // Runs even if no size changed and no parameter flag is set, because a newly sized matrix
    // holds only zeros.
    updateMatrix();
    return true;
}

Signal32 ChannelMixerProcessor::process(const Signal32& input, bool bypass)
{
    std::lock_guard guard(mixerLock);
    bool changed = false;
    // The flag call stands left of || on purpose. With the operands swapped, the first changed
    // parameter would short-circuit the rest, their flags would stay set and later blocks would
    // rebuild the matrix again.
    for (std::size_t index = 0; index < levels.size(); ++index)
    {
        changed = levels[index].testAndClearChanged() || changed;
        changed = inverts[index].testAndClearChanged() || changed;
    }
    if (changed)
        updateMatrix();
    return ChannelFormatConversion::process(input, bypass);
}

void ChannelMixerProcessor::updateMatrix()
{
    // Writes the matrix that was not handed over last time, so the one given to the converter most
    // recently is left alone while this one is filled.
    auto& matrix = matrices[static_cast<std::size_t>(nextMatrix)];
    const int n = matrix.getNumChannels();
    for (int out = 0; out < n; ++out)
    {
        // A matrix channel is an output and a frame within it is an input, so row[input] is the
        // gain from that input to this output.
        float* row = matrix.getWritePointer(out);
        for (int input = 0; input < n; ++input)
        {
            // Channels past the parameter table have no cells: they neither feed nor receive anything.
            if (out >= maximumChannels || input >= maximumChannels)
            {
                row[input] = 0.0f;
                continue;
            }
            const auto index = static_cast<std::size_t>(levelIndex(input, out));
            // A level of 25 % becomes 0.25, or -0.25 with the switch on.
            const float gain = levels[index].get() / 100.0f;
            row[input] = inverts[index].get() ? -gain : gain;
        }
    }
    setMixMatrix(matrix);
    // Alternates 0, 1, 0 and so on; it must follow the hand-over so that the next call fills the
    // other matrix.
    nextMatrix = 1 - nextMatrix;
}
} // namespace kelm::audio

using kelm::audio::ChannelMixerProcessor;

namespace
{
juce::String channelName(const kelm::audio::AudioFormat& format, int channel)
{
    return juce::String(
        kelm::audio::makeChannelDescription(format.channelTypes[static_cast<std::size_t>(channel)]).longName);
}

/** Channels that get strips and tabs: those the parameter table covers. */
int shownChannels(const kelm::audio::AudioFormat& format)
{
    // Twelve input channels give eight tabs of eight strips, which keeps each index passed to
    // levelIndex inside the parameter table.
    return std::min(format.getNumChannels(), ChannelMixerProcessor::maximumChannels);
}
} // namespace

OutputChannelControls::OutputChannelControls(ChannelMixerUI& editor, ChannelMixerProcessor& processor, int outputIndex,
                                             const kelm::audio::AudioFormat& inputFormat)
    : mixerEditor(editor), mixer(processor), output(outputIndex), format(inputFormat)
{
    // Each pass appends one label, one fader and one switch, so the same index in all three arrays
    // means the same input channel. The other methods rely on this.
    for (int input = 0; input < shownChannels(format); ++input)
    {
        auto& label = *labels.emplace_back(std::make_unique<juce::Label>());
        label.setText(channelName(format, input) + " (%)", juce::dontSendNotification);
        label.setFont(juce::Font(13.0f));
        label.setJustificationType(juce::Justification::centred);
        label.setMinimumHorizontalScale(1.0f);
        kelm::effects::styleLabel(label);
        addAndMakeVisible(label);

        auto& slider = *sliders.emplace_back(std::make_unique<kelm::audio::ProcessorParameterSlider>());
        kelm::effects::styleFader(slider, 60);
        slider.addListener(this);
        addAndMakeVisible(slider);
        // The fader reads and writes its cell through this attachment, which is why the slider
        // callbacks of this class can stay empty.
        slider.attachToParameter(mixer, ChannelMixerProcessor::levelIndex(input, output));

        auto& invert = *switches.emplace_back(std::make_unique<juce::ToggleButton>(
            kelm::ui::translate("Invert") + " (" + juce::String::charToString(juce::juce_wchar(0x00d8)) + ")"));
        invert.addListener(this);
        addAndMakeVisible(invert);
    }
    updateControls();
    setSize(800, 400);
}

OutputChannelControls::~OutputChannelControls()
{
    // Each array from its last strip to its first, labels before faders before switches.
    while (!labels.empty())
        labels.pop_back();
    while (!sliders.empty())
        sliders.pop_back();
    while (!switches.empty())
        switches.pop_back();
}

void OutputChannelControls::updateControls()
{
    for (std::size_t input = 0; input < sliders.size(); ++input)
    {
        const int cell = ChannelMixerProcessor::levelIndex(static_cast<int>(input), output);
        // Set without notification, so refreshing from the processor does not come back through
        // buttonClicked as a write.
        switches[input]->setToggleState(kelm::effects::isParameterOn(mixer, ChannelMixerProcessor::invertOffset + cell),
                                        juce::dontSendNotification);
        sliders[input]->updateFromProcessor();
    }
}

void OutputChannelControls::resized()
{
    for (std::size_t input = 0; input < sliders.size(); ++input)
    {
        // Strips are 96 px wide after a 16 px margin, so input 2 starts at 208. At a height of 400
        // the fader covers 40 to 352 and the switch starts at 360.
        const int x = 16 + 96 * static_cast<int>(input);
        labels[input]->setBounds(x, 12, 96, 32);
        sliders[input]->setBounds(x, 40, 96, getHeight() - 88);
        switches[input]->setBounds(x + 12, getHeight() - 40, 96, 24);
    }
}

void OutputChannelControls::buttonClicked(juce::Button* button)
{
    juce::ignoreUnused(mixerEditor);
    // The position of the clicked button in the array is its input channel; together with output
    // it selects the invert cell.
    for (std::size_t input = 0; input < switches.size(); ++input)
        if (switches[input].get() == button)
            kelm::effects::writeParameter(mixer,
                                          ChannelMixerProcessor::invertOffset +
                                              ChannelMixerProcessor::levelIndex(static_cast<int>(input), output),
                                          button->getToggleState() ? 1.0f : 0.0f);
}

ChannelMixerUI::ChannelMixerUI(ChannelMixerProcessor& processor) : ProcessorUI(processor), mixer(processor)
{
    header = std::make_unique<kelm::audio::ProcessorHeaderComponent>();
    header->setName("header");
    addAndMakeVisible(*header);
    tabs = std::make_unique<juce::TabbedComponent>(juce::TabbedButtonBar::TabsAtTop);
    tabs->setName("tabs");
    addAndMakeVisible(*tabs);
    tabs->setTabBarDepth(32);
    setSize(designWidth, designHeight);
    header->setProcessorUI(this);
    updateControls();
}

ChannelMixerUI::~ChannelMixerUI()
{
    header = nullptr;
    tabs = nullptr;
}

void ChannelMixerUI::updateControls()
{
    const auto format = mixer.getInputFormat();
    const int n = shownChannels(format);
    // Equal counts mean the strips can stay, so their values are refreshed and the current tab
    // remains selected. In the constructor there are no tabs yet, so any channel count above zero
    // goes on to build them.
    if (n == tabs->getNumTabs())
    {
        for (int tab = 0; tab < n; ++tab)
            if (auto* strip = dynamic_cast<OutputChannelControls*>(tabs->getTabContentComponent(tab)))
                strip->updateControls();
        return;
    }
    tabs->clearTabs();
    // The final true makes the tabbed component own the new page and delete it, so clearTabs above
    // also destroys the old strips.
    for (int output = 0; output < n; ++output)
        tabs->addTab(channelName(format, output), juce::Colour(0x19ffffff),
                     new OutputChannelControls(*this, mixer, output, format), true);
    if (n > 0)
        tabs->setCurrentTabIndex(0);
}

void ChannelMixerUI::formatChanged(const kelm::audio::AudioFormat& input, const kelm::audio::AudioFormat& output)
{
    auto* messages = juce::MessageManager::getInstanceWithoutCreating();
    // Only a changed tab count on the message thread is deferred. A null manager or another thread
    // goes to the base class, as does an unchanged count.
    if (messages != nullptr && messages->isThisTheMessageThread() && shownChannels(input) != tabs->getNumTabs())
        rebuild.request();
    else
        ProcessorUI::formatChanged(input, output);
}

void ChannelMixerUI::resized()
{
    ProcessorUI::resized();
    header->setBounds(0, 0, getWidth(), 56);
    // Leaves 16 px free on the left, right and bottom; the top edge lies 8 px inside the header's
    // area.
    tabs->setBounds(16, 48, getWidth() - 32, getHeight() - 64);
}

void ChannelMixerUI::paint(juce::Graphics& g)
{
    fillBackground(g, getWidth(), getHeight());
}
