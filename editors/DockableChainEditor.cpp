/*
 * Connects a processing chain to a toolbar, a transport and an attached editor. Button clicks are
 * dispatched to handlers that play, stop, bypass, downmix or apply; playback hands the editor the
 * chain itself, while applying hands the clip a clone, made by saving the chain's state to memory
 * and loading it into a new processor. Transport changes come back through a polled call that
 * resets the play and stop buttons. The toggle states of the bypass and mono buttons are the
 * panel's record of those two settings.
 */
#include "editors/DockableChainEditor.h"

#include "core/MemoryStream.h"
#include "dsp/processors/CustomData.h"
#include "editing/AudioProcessingReader.h"
#include "editing/GlobalEditingSettings.h"
#include "editors/ClipEditor.h"
#include "processors/ProcessorCatalogue.h"
#include "ui/ModalInteractions.h"
#include "ui/Strings.h"

namespace kelm
{
std::shared_ptr<audio::BaseAudioProcessor> cloneProcessor(audio::ProcessorFactory& factory,
                                                          const std::shared_ptr<audio::BaseAudioProcessor>& source)
{
    // A null source gives null, the same answer as a failed copy, so callers need one check.
    if (source == nullptr)
        return nullptr;
    auto copy = factory.createProcessor(source->getProcessorId());
    if (copy == nullptr)
        return nullptr;
    // Formats and, for a chain, the factory are set before loadState runs, so the state is read by
    // a processor that already has both.
    copy->setFormats(source->getInputFormat(), source->getOutputFormat());
    if (source->getProcessorId() == audio::CompositeAudioProcessor::processorId)
    {
        auto* from = dynamic_cast<audio::CompositeAudioProcessor*>(source.get());
        auto* to = dynamic_cast<audio::CompositeAudioProcessor*>(copy.get());
        if (from != nullptr && to != nullptr)
            to->setProcessorFactory(from->getProcessorFactory());
    }
    auto stream = std::make_shared<files::MemoryStream>();
    // A refused state is no copy: a chain past its member limit would otherwise come back empty and pass as one.
    if (!source->saveState(stream))
        return nullptr;
    // Saving leaves the position behind the last byte written; without the rewind, loadState would
    // start reading there.
    stream->setPosition(0);
    if (!copy->loadState(stream))
        return nullptr;
    copy->copyPropertiesFrom(*source, false);
    // Repeats what the saved state already carries for processors that keep custom data in it: harmless.
    auto* fromData = dynamic_cast<audio::BaseCustomData*>(source.get());
    // Either cast may give null for a processor without custom data; the segments are copied when
    // both sides support them.
    auto* toData = dynamic_cast<audio::BaseCustomData*>(copy.get());
    if (fromData != nullptr && toData != nullptr)
    {
        std::vector<audio::CustomDataSegment> segments;
        fromData->getCustomData(segments);
        toData->setCustomData(segments);
    }
    return copy;
}

namespace
{
std::unique_ptr<ui::IconButton> makeButton(juce::juce_wchar glyph, const char* tooltip)
{
    auto button = std::make_unique<ui::IconButton>(juce::String(), ui::translate(tooltip));
    button->setLabelText(juce::String::charToString(glyph));
    return button;
}
} // namespace

DockableChainEditor::DockableChainEditor(AudioIO* io, BaseEditor* attachedEditor,
                                         juce::AudioPluginFormatManager& formatManager,
                                         juce::KnownPluginList& knownPlugins, int catalogueVariant)
    : ui::DockableComponent(ui::translate("Processing Chain")), audioIO(io), editor(attachedEditor),
      processorFactory(audio::makeProcessorFactory(formatManager, knownPlugins)),
      chain(std::make_shared<audio::CompositeAudioProcessor>())
{
    // The chain holds a pointer to the factory, not a copy. It is set before the chain editor gets
    // the chain, so the editor never sees the chain without one.
    chain->setProcessorFactory(&processorFactory);
    chainEditor = std::make_unique<ChainEditor>(formatManager, knownPlugins, chain, catalogueVariant);
    loadButton = makeButton(0xf07c, "Load Processing Chain");
    saveButton = makeButton(0xf0c7, "Save Processing Chain");
    playButton = makeButton(0xf04b, "Play through the chain");
    stopButton = makeButton(0xf04d, "Stop");
    bypassButton = makeButton(0xf05e, "Bypass the chain");
    monoButton = makeButton(0xf111, "Listen in mono");
    applyButton = std::make_unique<ui::IconButton>(ui::translate("Apply"), ui::translate("Apply to the selection"));
    applyButton->setLabelText(juce::String::charToString(0xf00c));
    applyButton->setFlags(ui::IconButton::TextBesideIcon);
    // The panel opens as stopped. The state is set without notification, here and in the handlers,
    // so buttonClicked answers clicks and not the panel's own changes.
    stopButton->setToggleState(true, juce::dontSendNotification);
    // The cast gives the list a single element type: applyButton is held as an IconButton, the
    // others as plain buttons.
    for (juce::Button* button : {loadButton.get(), saveButton.get(), playButton.get(), stopButton.get(),
                                 bypassButton.get(), monoButton.get(), static_cast<juce::Button*>(applyButton.get())})
    {
        button->addListener(this);
        addAndMakeVisible(button);
    }
    addAndMakeVisible(*chainEditor);
    if (audioIO != nullptr)
        audioIO->addListener(this);
    // Polling starts last, when the buttons that showStopped changes exist.
    stoppedCall.startPolling(20);
}

DockableChainEditor::~DockableChainEditor()
{
    // The listener goes first, so no transport notification can raise the flag once polling has
    // ended. The chain editor is then freed before the chain it was given.
    if (audioIO != nullptr)
        audioIO->removeListener(this);
    stoppedCall.stopPolling();
    chainEditor.reset();
    chain.reset();
}

std::shared_ptr<audio::CompositeAudioProcessor> DockableChainEditor::getProcessorChain() const
{
    // Asks the chain editor rather than the chain member, so playback, mono and applying act on
    // the chain the editor holds at that moment.
    return chainEditor->getProcessorChain();
}

void DockableChainEditor::play()
{
    if (editor == nullptr || audioIO == nullptr)
        return;
    // A second press only stops the transport. The buttons are not touched here:
    // transportStateChanged raises the flag and showStopped resets them.
    if (audioIO->getTransportState() == AudioIO::Playing)
    {
        audioIO->stop();
        return;
    }
    // Looping is on when either the global setting or the editor asks for it. The setting defaults
    // to true, so while it is unset playback loops whatever the editor says.
    const bool loop =
        editing::getGlobalProperties().getBool(editing::GlobalProperty::loopPlayback, true) || editor->isLooping();
    juce::String error;
    if (editor->togglePlayback(loop ? 1 : 0, error, getProcessorChain()))
    {
        // The cast is checked because the transport's source need not be a processing reader.
        if (auto* reader = dynamic_cast<audio::AudioProcessingReader*>(audioIO->getSource().get()))
            reader->setAlwaysReset();
        playButton->setToggleState(true, juce::dontSendNotification);
        stopButton->setToggleState(false, juce::dontSendNotification);
    }
    else
        ui::getModalInteractions().showNotice({juce::MessageBoxIconType::WarningIcon,
                                               ui::translate("Sorry, an error occured :("), error,
                                               juce::StringArray{ui::translate("OK")}, this});
    // The button's state is sent again after the start, so a bypass chosen while stopped holds for
    // the playback that has just begun.
    editor->setPlaybackBypassed(bypassButton->getToggleState());
}

void DockableChainEditor::stop()
{
    if (editor != nullptr && audioIO != nullptr)
        audioIO->stop();
    // Called directly rather than left to the poll, so the buttons change even without an editor
    // or audio device. A later polled call sets the same states again.
    showStopped();
}

void DockableChainEditor::showStopped()
{
    playButton->setToggleState(false, juce::dontSendNotification);
    stopButton->setToggleState(true, juce::dontSendNotification);
}

void DockableChainEditor::setBypassed()
{
    const bool bypassed = !bypassButton->getToggleState();
    bypassButton->setToggleState(bypassed, juce::dontSendNotification);
    if (editor != nullptr)
        editor->setPlaybackBypassed(bypassed);
}

void DockableChainEditor::setMono()
{
    const bool mono = !monoButton->getToggleState();
    monoButton->setToggleState(mono, juce::dontSendNotification);
    getProcessorChain()->setMonoOutput(mono);
}

void DockableChainEditor::applyToSelection()
{
    // The cast of a null editor is null too, so this one test covers both a missing editor and one
    // that edits no clip.
    auto* clipEditor = dynamic_cast<ClipEditor*>(editor);
    if (clipEditor == nullptr)
        return;
    // The transport lets go of its source before the chain is copied and the clip is edited.
    if (audioIO != nullptr)
        audioIO->clearSource();
    // The task gets its own copy, so editing the monitoring chain later leaves the running task alone.
    auto clone = cloneProcessor(processorFactory, getProcessorChain());
    if (clone == nullptr)
    {
        auto message = ui::translate("The processing chain cannot be applied.");
        // The member count explains the refusal only when it is over the limit; for other failures
        // the general sentence stands alone.
        if (const int members = getProcessorChain()->countMembersInAll();
            members > audio::CompositeAudioProcessor::maxMembers)
            message << " " << ChainEditor::describeMemberLimit(members);
        ui::getModalInteractions().showNotice({juce::MessageBoxIconType::WarningIcon,
                                               ui::translate("Sorry, an error occured :("), message,
                                               juce::StringArray{ui::translate("OK")}, this});
        return;
    }
    clipEditor->getAudioClip()->applyProcessor(clipEditor->getSelection(), clone);
}

void DockableChainEditor::buttonClicked(juce::Button* button)
{
    if (button == loadButton.get())
        chainEditor->loadChainFile();
    else if (button == saveButton.get())
        chainEditor->saveChainFile();
    else if (button == playButton.get())
        play();
    else if (button == stopButton.get())
        stop();
    else if (button == bypassButton.get())
        setBypassed();
    else if (button == monoButton.get())
        setMono();
    else if (button == applyButton.get())
        applyToSelection();
}

// Raises the flag for every state but Playing. The start needs no notice, since play() sets the
// buttons itself.
void DockableChainEditor::transportStateChanged(std::shared_ptr<audio::BaseAudioReader>, AudioIO::TransportState state)
{
    // Audio thread, under the audio I/O's locks: a flag only.
    if (state != AudioIO::Playing)
        stoppedCall.requestFromAudioThread();
}

void DockableChainEditor::paint(juce::Graphics& g)
{
    g.fillAll(getLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId));
}

void DockableChainEditor::resized()
{
    // Buttons are 32 wide, so those at 4 and 36 touch, and the next pair starts at 76, 8 pixels
    // after the second ends at 68. Both arrays must keep the same length and order, as the loop
    // pairs them by index.
    const int xs[] = {4, 36, 76, 108, 148, 180};
    juce::Button* buttons[] = {loadButton.get(), saveButton.get(),   playButton.get(),
                               stopButton.get(), bypassButton.get(), monoButton.get()};
    for (std::size_t i = 0; i < std::size(xs); ++i)
        buttons[i]->setBounds(xs[i], 4, 32, 28);
    applyButton->setBounds(220, 4, applyButton->getBestWidth(), 28);
    // The chain editor takes what is left below the 36-pixel toolbar; a panel 20 high would give
    // -16, which becomes 0.
    chainEditor->setBounds(0, 36, getWidth(), std::max(0, getHeight() - 36));
}
} // namespace kelm
