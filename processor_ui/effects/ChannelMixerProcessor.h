#pragma once

#include "dsp/processors/AudioFormatConversion.h"
#include "dsp/processors/ProcessorParameter.h"
#include "processors/ProcessorHeaderComponent.h"
#include "processors/ProcessorParameterSlider.h"
#include "processors/ProcessorSettingsManager.h"
#include "processors/ProcessorUI.h"
#include "ui/MessageThread.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>
#include <mutex>
#include <vector>

namespace kelm::audio
{
/** "Channel Mixer": every output channel is a weighted sum of the input channels, one level (0-100 %) and one
    polarity switch per pair, for up to eight channels. Parameter 8 (o - 1) + (i - 1) is "Ch<i>->Ch<o>Level",
    64 + the same "Ch<i>->Ch<o>Invert". Inputs beyond eight get no parameters (their gains are 0); outputs beyond
    the input count are silent.

    Threads: process on the audio thread, allocation-free after setFormats: the matrix is rebuilt into one of two
    n x n matrices sized there and handed to the converter, whose lock guards it; setFormats may run on another
    thread (a mutex of the mixer keeps it and process apart). */
class ChannelMixerProcessor : public ChannelFormatConversion, public ProcessorSettingsManager
{
public:
    static constexpr int maximumChannels = 8;
    static constexpr int invertOffset = maximumChannels * maximumChannels;

    static Guid classId();
    /** Index of the level of input to output (both zero-based); add invertOffset for its switch. */
    static constexpr int levelIndex(int input, int output) { return maximumChannels * output + input; }

    ChannelMixerProcessor();
    ~ChannelMixerProcessor() override;

    std::string getName() const override { return "Channel Mixer"; }
    Guid getProcessorId() const override { return classId(); }
    bool hasEditor() const override { return true; }
    /** A new ChannelMixerUI; the caller owns it. Message thread. */
    ProcessorUI* createEditor() override;

    /** The converter's formats; when it accepts them the matrix is rebuilt from the parameters. False (matrix
        untouched) when the rates differ. Allocates. */
    bool setFormats(const AudioFormat& input, const AudioFormat& output) override;
    /** Rebuilds the matrix when a parameter changed since the last block, then mixes. */
    Signal32 process(const Signal32& input, bool bypass) override;

    using BaseAudioProcessor::addListener;
    using BaseAudioProcessor::removeListener;
    using ProcessorSettingsManager::addListener;
    using ProcessorSettingsManager::removeListener;

private:
    /** Fills the matrix not in use from the parameters and hands it to the converter. Called with mixerLock. */
    void updateMatrix();

    std::recursive_mutex mixerLock;
    std::array<TypedProcessorParameter<float>, invertOffset> levels;
    std::array<BoolProcessorParameter, invertOffset> inverts;
    std::array<Signal32, 2> matrices;
    int nextMatrix = 0;
};
} // namespace kelm::audio

class ChannelMixerUI;

/** One tab of the mixer editor: a label, a level fader and an invert switch per input channel, all writing the
    cells of one output channel. Message thread only. */
class OutputChannelControls final : public juce::Component, public juce::Slider::Listener, public juce::Button::Listener
{
public:
    OutputChannelControls(ChannelMixerUI& editor, kelm::audio::ChannelMixerProcessor& processor, int outputIndex,
                          const kelm::audio::AudioFormat& inputFormat);
    ~OutputChannelControls() override;

    void updateControls();
    void resized() override;
    void paint(juce::Graphics&) override {}

    /** Nothing: the parameter slider records the drag's undo step itself. */
    void sliderDragStarted(juce::Slider*) override {}
    void sliderValueChanged(juce::Slider*) override {}
    /** Writes the switch's invert cell; no undo step (the click joins the next one). */
    void buttonClicked(juce::Button* button) override;

private:
    ChannelMixerUI& mixerEditor;
    kelm::audio::ChannelMixerProcessor& mixer;
    int output;
    kelm::audio::AudioFormat format;
    std::vector<std::unique_ptr<juce::Label>> labels;
    std::vector<std::unique_ptr<kelm::audio::ProcessorParameterSlider>> sliders;
    std::vector<std::unique_ptr<juce::ToggleButton>> switches;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(OutputChannelControls)
};

/** The Channel Mixer editor: one tab per output channel, rebuilt only when the input channel count changes.
    Message thread only. */
class ChannelMixerUI final : public kelm::audio::ProcessorUI
{
public:
    static constexpr int designWidth = 840;
    static constexpr int designHeight = 400;

    explicit ChannelMixerUI(kelm::audio::ChannelMixerProcessor& processor);
    ~ChannelMixerUI() override;

    void updateControls() override;
    void resized() override;
    void paint(juce::Graphics& g) override;
    /** A change of the channel count rebuilds the tabs after the notification (new strips listen to the
        processor, whose listener list must not grow while it is telling its listeners); any other format change
        refreshes at once as every editor does. */
    void formatChanged(const kelm::audio::AudioFormat& input, const kelm::audio::AudioFormat& output) override;

private:
    kelm::audio::ChannelMixerProcessor& mixer;
    std::unique_ptr<kelm::audio::ProcessorHeaderComponent> header;
    std::unique_ptr<juce::TabbedComponent> tabs;
    /** Last member, so a pending rebuild is dropped first. */
    kelm::ui::CoalescedCall rebuild{[this] { updateControls(); }};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ChannelMixerUI)
};
