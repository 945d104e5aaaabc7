#pragma once

#include "dsp/processors/BaseAudioProcessor.h"
#include "processors/ProcessorSettingsManager.h"
#include "ui/MessageThread.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace kelm::audio
{
/** The base of every processor editor: bound to one processor for its whole life (the processor must outlive
    it), it keeps its controls in step with the processor's parameters, has a resize corner whose smallest size is
    its first laid-out size, paints its background through the theme and offers the preset menu.

    An editor is its controls, its layout, updateControls and its handlers: the constructor creates the controls
    and a ProcessorHeaderComponent, sets the design size and calls the header's setProcessorUI; resized calls this
    resized first; paint calls fillBackground first.

    Refreshes: any change with notification whose source is not this editor, a state load and a format change ask
    for one updateControls on the message thread. Requests from any thread but the audio thread are coalesced: a
    burst refreshes once, with the final values, and nothing runs once the editor is gone. Everything else is
    message thread only. */
class ProcessorUI : public juce::Component, public BaseAudioProcessor::Listener
{
public:
    /** Preset menu ids: preset n is presetItemBase + n (0 is the reset entry). */
    static constexpr int exportPresetItemId = 8208;
    static constexpr int importPresetItemId = 8209;
    static constexpr int presetItemBase = 8448;

    /** Names the component after the processor (untranslated), adds the resize corner and listens to the
        processor. The editor has no size yet. */
    explicit ProcessorUI(BaseAudioProcessor& processor);
    ~ProcessorUI() override;

    BaseAudioProcessor* getProcessor() const noexcept { return editedProcessor; }
    /** The processor's settings manager; null for a processor without one (hosted plug-ins, chains). */
    ProcessorSettingsManager* getSettingsManager() const;
    /** Records an undo step through the settings manager before a change the user makes; nothing without one. */
    void pushUndoState();

    /** The first call fixes the current size as the smallest one; every call places the resize corner. */
    void resized() override;

    /** Sets every control from the processor's current values without writing them back. Message thread only. */
    virtual void updateControls() = 0;
    /** Paints the background through the theme; nothing under a look-and-feel that is not a BaseTheme. */
    virtual void fillBackground(juce::Graphics& g, int width, int height);

    /** Rescans the preset folders and rebuilds the preset menu from the tree. Needs a settings manager. */
    void buildPresetMenu();
    /** Builds the menu and shows it after the current event, attached to target; the choice goes to
        presetMenuItemChosen unless the editor is gone by then. */
    void showPresetMenu(juce::Component& target);
    /** 8208 exports, 8209 imports, 8448 + n selects preset n; anything else (0: dismissed) does nothing. */
    void presetMenuItemChosen(int result);
    /** Saves the current settings into a preset file the user names; a failure shows the error box. */
    void exportPresetFile();
    /** Loads a preset file the user chooses, after an undo step; a file that is not a preset shows the error box
        and changes nothing. */
    void importPresetFile();
    const juce::PopupMenu& getPresetMenu() const noexcept { return presetMenu; }

    juce::ComponentBoundsConstrainer& getConstrainer() noexcept { return constrainer; }

    void parameterChanged(int index, float value, const void* source) override;
    void stateLoaded() override;
    void formatChanged(const AudioFormat& input, const AudioFormat& output) override;

private:
    void runUpdateControls();

    bool minimumSizeCaptured = false;
    /** Named apart from the subclasses' constructor parameters, which are usually "processor". */
    BaseAudioProcessor* editedProcessor;
    juce::ComponentBoundsConstrainer constrainer;
    std::unique_ptr<juce::ResizableCornerComponent> resizeCorner;
    juce::PopupMenu presetMenu;
    /** Last member, so a pending refresh is dropped first. */
    ui::CoalescedCall refresh{[this] { runUpdateControls(); }};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ProcessorUI)
};
} // namespace kelm::audio
