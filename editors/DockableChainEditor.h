#pragma once

#include "audio_io/AudioIO.h"
#include "dsp/processors/CompositeAudioProcessor.h"
#include "dsp/processors/ProcessorFactory.h"
#include "editors/BaseEditor.h"
#include "editors/ChainEditor.h"
#include "ui/MessageThread.h"
#include "ui/docking/DockableComponent.h"
#include "ui/widgets/IconButton.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace kelm
{
/** A copy of a processor made through the factory: same type, formats, state, properties and custom data (a chain
    copy also gets the source's factory). Null when the factory does not know the source's id, or when the source
    refuses to save its state (a chain past its member limit) or the copy to load it. Message thread. */
std::shared_ptr<audio::BaseAudioProcessor> cloneProcessor(audio::ProcessorFactory& factory,
                                                          const std::shared_ptr<audio::BaseAudioProcessor>& source);

/** A dockable panel for auditioning and applying a monitoring chain: a chain editor under a toolbar that loads and
    saves the chain, plays the attached editor's audio through it (looping the selection or from the cursor),
    compares with the unprocessed audio (bypass), listens in mono and applies a copy of the chain to the clip's
    selection as an undoable edit. No window of the application creates it.

    Threads: message thread, but for the transport notification, which arrives on the audio thread holding the
    audio I/O's locks: it only raises a flag that the message thread picks up to reset the play and stop buttons.
    The reader's bypass flag and the chain's mono flag are read by the audio thread. */
class DockableChainEditor : public ui::DockableComponent, public juce::Button::Listener, public AudioIO::Listener
{
public:
    /** editor may be null (the panel then affects no audio); io may be null when editor is. */
    DockableChainEditor(AudioIO* io, BaseEditor* editor, juce::AudioPluginFormatManager& formatManager,
                        juce::KnownPluginList& knownPlugins, int catalogueVariant = 4);
    ~DockableChainEditor() override;

    std::shared_ptr<audio::CompositeAudioProcessor> getProcessorChain() const;

    /** Stops playback when it runs, else plays through the chain; a refused start shows the error. */
    void play();
    /** Stops the editor's transport; the stop button lights either way. */
    void stop();
    /** Flips bypass; a playing processing reader follows from its next block. */
    void setBypassed();
    /** Flips the chain's mono downmix. */
    void setMono();
    /** Releases the transport's source and applies a copy of the chain to the clip editor's selection. */
    void applyToSelection();

    void buttonClicked(juce::Button* button) override;
    void transportStateChanged(std::shared_ptr<audio::BaseAudioReader> source, AudioIO::TransportState state) override;
    void paint(juce::Graphics& g) override;
    void resized() override;

    ChainEditor& getChainEditor() const noexcept { return *chainEditor; }
    juce::Button& getLoadButton() const noexcept { return *loadButton; }
    juce::Button& getSaveButton() const noexcept { return *saveButton; }
    juce::Button& getPlayButton() const noexcept { return *playButton; }
    juce::Button& getStopButton() const noexcept { return *stopButton; }
    juce::Button& getBypassButton() const noexcept { return *bypassButton; }
    juce::Button& getMonoButton() const noexcept { return *monoButton; }
    ui::IconButton& getApplyButton() const noexcept { return *applyButton; }

private:
    void showStopped();

    AudioIO* const audioIO;
    BaseEditor* const editor;
    audio::ProcessorFactory& processorFactory;
    std::shared_ptr<audio::CompositeAudioProcessor> chain;
    std::unique_ptr<ChainEditor> chainEditor;
    std::unique_ptr<juce::Button> loadButton, saveButton, playButton, stopButton, bypassButton, monoButton;
    std::unique_ptr<ui::IconButton> applyButton;
    /** Raised by the transport notification, run on the message thread. */
    ui::CoalescedCall stoppedCall{[this] { showStopped(); }};
};
} // namespace kelm
