#pragma once

#include "dsp/effects/Convolution.h"
#include "dsp/effects/ImpulseResponseFileList.h"
#include "dsp/processors/CustomData.h"
#include "formats/MediaFormatRegistry.h"
#include "processors/ProcessorHeaderComponent.h"
#include "processors/ProcessorParameterSlider.h"
#include "processors/ProcessorSettingsManager.h"
#include "processors/ProcessorUI.h"
#include "ui/graphs/Axis.h"
#include "ui/graphs/CurveEditor.h"
#include "ui/layout/ChildTable.h"
#include "ui/widgets/IconButton.h"

#include <memory>
#include <string>
#include <vector>

namespace kelm::audio
{
/** "Convolve": the convolution reverb with undo, A/B settings and presets, which carry the impulse-response
    file list as the custom-data segment "ImpulseResponseFiles". Created by the factory with
    {0922739A-7B01-4447-92E4-6B77066E79B7}; its editor is a ConvolveUI. Threads as Convolution's; the custom data
    and the file operations on the message thread. */
class ConvolveProcessor : public Convolution, public BaseCustomData, public ProcessorSettingsManager
{
public:
    static Guid classId();

    ConvolveProcessor();
    ~ConvolveProcessor() override;

    Guid getProcessorId() const override { return classId(); }
    bool hasEditor() const override { return true; }
    /** A new ConvolveUI; the caller owns it. Message thread. */
    ProcessorUI* createEditor() override;

    /** The file list (trailing empty slots left out). */
    void getCustomData(std::vector<CustomDataSegment>& segments) override;
    /** Loads the list the segments carry: every file found, at its path or under its name in the current folder,
        or none at all (a damaged segment, or any file found nowhere, empties the list). Then tells the listeners
        stateLoaded. */
    void setCustomData(const std::vector<CustomDataSegment>& segments) override;

    /** The file types the open dialog offers ("All Known Media Files" first). */
    std::vector<files::FileTypeDescription> getReadableFileTypes() const;
    /** Where relocation looks; tests give their own folder. */
    void setFileSystem(ImpulseResponseFileSystem newFileSystem) { fileSystem = std::move(newFileSystem); }

    using BaseAudioProcessor::addListener;
    using BaseAudioProcessor::removeListener;
    using ProcessorSettingsManager::addListener;
    using ProcessorSettingsManager::removeListener;

private:
    files::MediaFormatRegistry registry;
    ImpulseResponseFileSystem fileSystem = defaultImpulseResponseFileSystem();
};
} // namespace kelm::audio

/** The Convolve editor: dry and reverb levels, pre-delay and topology, one or (matrix) two impulse-response file
    rows, and the level envelope of the loaded responses. Message thread only. */
class ConvolveUI final : public kelm::audio::ProcessorUI,
                         public juce::Slider::Listener,
                         public juce::Button::Listener,
                         public juce::ComboBox::Listener
{
public:
    static constexpr int designWidth = 680;
    static constexpr int designHeight = 400;
    /** Bottom of the level display. */
    static constexpr float minimumLevelDb = -80.0f;

    explicit ConvolveUI(kelm::audio::ConvolveProcessor& processor);
    ~ConvolveUI() override;

    static const kelm::ui::ChildTable<ConvolveUI>& table();

    void updateControls() override;
    void updateImpulseResponseCurve();
    /** Asks for a file and loads it into slot; a file that gives nothing shows the decoder's error. */
    void openImpulseResponseFile(int slot);
    void resized() override;
    void paint(juce::Graphics& g) override;

    /** Nothing: the parameter slider records the drag's undo step itself. */
    void sliderDragStarted(juce::Slider*) override {}
    void sliderValueChanged(juce::Slider*) override {}
    void buttonClicked(juce::Button* button) override;
    void comboBoxChanged(juce::ComboBox* combo) override;

private:
    void updateGridLines();

    kelm::audio::ConvolveProcessor& convolve;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> dryLevelSlider;
    std::unique_ptr<juce::Label> dryLevelLabel;
    std::unique_ptr<juce::Label> reverbLevelLabel;
    std::unique_ptr<kelm::ui::CurveEditor> gainCurveEditor;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> preDelaySlider;
    std::unique_ptr<juce::Label> preDelayLabel;
    std::unique_ptr<kelm::ui::Axis> timeAxis;
    std::unique_ptr<kelm::audio::ProcessorParameterSlider> reverbLevelSlider;
    std::unique_ptr<kelm::ui::IconButton> loadButton1;
    std::unique_ptr<juce::Label> fileLabel1;
    std::unique_ptr<juce::ComboBox> topologyCombo;
    std::unique_ptr<juce::Label> topologyLabel;
    std::unique_ptr<kelm::ui::Axis> levelAxis;
    std::unique_ptr<juce::TextEditor> sourceFileEditor1;
    std::unique_ptr<kelm::ui::IconButton> loadButton2;
    std::unique_ptr<juce::Label> fileLabel2;
    std::unique_ptr<juce::TextEditor> sourceFileEditor2;
    std::unique_ptr<juce::Label> errorLabel;
    std::unique_ptr<kelm::audio::ProcessorHeaderComponent> header;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ConvolveUI)
};
