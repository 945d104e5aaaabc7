/*
 * Builds the header of one timeline track, loading the track's properties into knobs, buttons and
 * a compact panner once, on construction, and writing user changes back under the timeline's lock.
 * Formats of up to two channels pan with a slider. Larger ones show the compact panner, which is
 * display only: a click on it opens a large panner in a callout, whose reports return through
 * panChanged and channelsChanged to update both the compact panner and the track. Level data flows
 * the other way, from the track's mixdown through a listener into the meter, until the destructor
 * removes that listener.
 */
#include "editors/AudioTrackPane.h"

#include "audio_io/analyzers/LevelMeter.h"
#include "editing/Timeline.h"
#include "editing/TimelineTrack.h"
#include "editors/ChannelMask.h"
#include "editors/PaneStyle.h"
#include "ui/ModalInteractions.h"
#include "ui/Strings.h"
#include "ui/themes/EmbeddedFonts.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>

namespace kelm
{
namespace
{
// The item ids double as the values stored in the record channels property, so changing one
// changes what is written to the track. They must also stay non-zero, because a dismissed popup
// menu returns 0.
constexpr int recordMonoItem = 1;
constexpr int recordStereoItem = 2;
constexpr juce::juce_wchar recordGlyph = 0xf111;
constexpr juce::juce_wchar musicGlyph = 0xf001;

/** A layout beyond stereo pans with the compact panner; mono and stereo with the pan slider in its place. */
bool pansWithPanner(const audio::AudioFormat& format)
{
    return format.getNumChannels() > 2;
}
} // namespace

/** Hands the track's mixdown blocks to the meter, on the mixdown thread (the meter's producer side). */
class AudioTrackPane::MeterFeed : public editing::TimelineTrack::BlockListener
{
public:
    explicit MeterFeed(std::shared_ptr<LevelMeter> fedMeter) : meter(std::move(fedMeter)) {}
    void trackBlockRendered(const audio::Signal32& block) override { meter->write(block); }

private:
    // Shared with the pane, so the meter exists for as long as the track still holds this
    // listener.
    std::shared_ptr<LevelMeter> meter;
};

// Works in a fixed order: read the properties under the lock, prepare the meter, then attach the
// listeners. The widgets get their initial values before this pane listens to them, so showing the
// track's state does not write it back.
AudioTrackPane::AudioTrackPane(editing::Timeline& owner, std::shared_ptr<editing::TimelineTrack> shownTrack)
    : timeline(owner), track(std::move(shownTrack)), meter(std::make_shared<LevelMeter>()),
      recordButton("record", ui::translate("Record a take")), popupButton("popup", ui::translate("More settings"))
{
    using Track = editing::TimelineTrack;
    audio::AudioFormat format;
    {
        // One lock spans all the reads, so the controls show a single consistent state of the
        // track. The format is copied out for use after the lock is released.
        std::lock_guard guard(timeline.getLock());
        format = track->getFormat();
        nameLabel.setText(ui::toJuceString(track->getString(Track::nameProperty)), juce::dontSendNotification);
        styleKnob(volumeSlider, -60.0, 12.0, track->getFloat(Track::gainProperty, 0.0f), " dB");
        styleKnob(panSlider, -100.0, 100.0, track->getFloat(Track::horizontalPanProperty, 0.0f), " %");
        // The send is stored as a linear factor and shown in decibels: 0.5 gives 20 * log10(0.5),
        // about -6 dB. A send of 0 would give minus infinity, so it is shown as the knob's lowest
        // value, -60.
        const float send = Track::getSend(track->getSends(), 1);
        styleKnob(gainSlider, -60.0, 12.0, send > 0.0f ? 20.0 * std::log10(send) : -60.0, " dB");
        soloButton.setToggleState(track->getBool(Track::soloProperty), juce::dontSendNotification);
        muteButton.setToggleState(track->getBool(Track::muteProperty), juce::dontSendNotification);
        compactPanner.setChannelLayout(format);
        // The properties hold percent while the panner works in units of one, hence the division:
        // a stored 50 becomes 0.5. panChanged does the reverse.
        compactPanner.setPan(track->getFloat(Track::horizontalPanProperty, 0.0f) / 100.0f,
                             track->getFloat(Track::verticalPanProperty, 0.0f) / 100.0f);
        // Without a stored mask the panner keeps the channels it has after setChannelLayout; a
        // default of 0 is not applied as if it were a real mask.
        if (track->hasProperty(Track::outputMaskProperty))
            compactPanner.setEnabledChannels(fromChannelMask(
                track->getValue<unsigned long long>(Track::outputMaskProperty, 0), format.getNumChannels()));
    }

    meter->setName("meter");
    icon.setName("icon");
    // Prepared for the track's format before the feed is registered, since blocks can arrive from
    // the mixdown thread as soon as addListener has run.
    meter->prepare(format);
    meterFeed = std::make_shared<MeterFeed>(meter);
    track->addListener(meterFeed);

    recordButton.setFlags(ui::IconButton::DropDownPart);
    recordButton.setLabelText(juce::String::charToString(recordGlyph));
    recordButton.setDropDownListener(this);
    soloButton.setButtonText("S");
    soloButton.setTooltip(ui::translate("Solo"));
    muteButton.setButtonText("M");
    muteButton.setTooltip(ui::translate("Mute"));
    popupButton.setLabelText(juce::String::charToString(ui::IconGlyphs::cogs));
    popupContent.setSize(160, 60);
    volumeSlider.setName("volume");
    panSlider.setName("pan");
    gainSlider.setName("gain");
    nameLabel.setName("name");
    // Editing starts on a double click, not a single one, and losing the focus keeps the typed
    // text instead of discarding it.
    nameLabel.setEditable(false, true, false);
    nameLabel.addListener(this);
    icon.setFont(ui::makeIconFont(12.0f));
    // The default label border would take space from the glyph, whose label is at most 14 pixels
    // on a side.
    icon.setBorderSize({});
    icon.setText(juce::String::charToString(musicGlyph), juce::dontSendNotification);
    // The pane takes the compact panner's clicks itself: a click opens the large panner instead of editing.
    compactPanner.setInterceptsMouseClicks(false, false);
    compactPanner.setName("panner");
    soloButton.setName("solo");
    muteButton.setName("mute");
    for (juce::Button* button : {static_cast<juce::Button*>(&recordButton), static_cast<juce::Button*>(&soloButton),
                                 static_cast<juce::Button*>(&muteButton), static_cast<juce::Button*>(&popupButton)})
        button->addListener(this);
    for (juce::Slider* slider : {&volumeSlider, &panSlider, &gainSlider})
        slider->addListener(this);
    for (juce::Component* child :
         {static_cast<juce::Component*>(meter.get()), static_cast<juce::Component*>(&recordButton),
          static_cast<juce::Component*>(&soloButton), static_cast<juce::Component*>(&muteButton),
          static_cast<juce::Component*>(&popupButton), static_cast<juce::Component*>(&volumeSlider),
          static_cast<juce::Component*>(&nameLabel), static_cast<juce::Component*>(&icon),
          static_cast<juce::Component*>(&panSlider), static_cast<juce::Component*>(&gainSlider),
          static_cast<juce::Component*>(&compactPanner)})
        addAndMakeVisible(child);
    // Exactly one of the two pan controls is visible, chosen from the format read above. resized()
    // lays out both in the same column, so showing both would make them overlap.
    panSlider.setVisible(!pansWithPanner(format));
    compactPanner.setVisible(pansWithPanner(format));
}

AudioTrackPane::~AudioTrackPane()
{
    // The feed is taken off the track before the child components go, which ends the delivery of
    // blocks on behalf of this pane.
    track->removeListener(meterFeed);
    // The callout owns the large panner and can outlive the pane, so a panner that is still open
    // must drop its pointer to this listener. The safe pointer is null once the callout has
    // deleted it.
    if (auto* panner = largePanner.getComponent())
        panner->removeListener(this);
    removeAllChildren();
}

void AudioTrackPane::buttonClicked(juce::Button* button)
{
    using Track = editing::TimelineTrack;
    if (button == &soloButton || button == &muteButton)
    {
        const int id = button == &soloButton ? Track::soloProperty : Track::muteProperty;
        bool state = false;
        {
            std::lock_guard guard(timeline.getLock());
            // The new state is the inverse of the track's property, not of the button's look, so a
            // change made elsewhere is respected. If the track was muted elsewhere while the
            // button still looks off, a click unmutes it and the button stays off.
            state = !track->getBool(id);
            track->setBool(id, state);
        }
        // Set after the lock is released and without notification, so the update does not come
        // back as another click.
        button->setToggleState(state, juce::dontSendNotification);
    }
    else if (button == &recordButton)
    {
        // Recording is left to the handler, and with none set the button does nothing. The handler
        // runs without the timeline's lock, so it can take the lock itself.
        if (recordHandler)
            recordHandler(track);
    }
    else if (button == &popupButton)
    {
        openPopup(popupButton, popupContent);
    }
}

// Volume and pan are stored in the slider's own units, decibels and percent. The send is converted
// to a linear factor, the reverse of the constructor's formula: -20 dB gives 10^(-1) = 0.1.
void AudioTrackPane::sliderValueChanged(juce::Slider* slider)
{
    using Track = editing::TimelineTrack;
    const auto value = static_cast<float>(slider->getValue());
    std::lock_guard guard(timeline.getLock());
    if (slider == &volumeSlider)
        track->setFloat(Track::gainProperty, value);
    else if (slider == &panSlider)
        track->setFloat(Track::horizontalPanProperty, value);
    else if (slider == &gainSlider)
        track->setAuxSend(std::pow(10.0f, value / 20.0f));
}

void AudioTrackPane::labelTextChanged(juce::Label* label)
{
    if (label != &nameLabel)
        return;
    std::lock_guard guard(timeline.getLock());
    track->setString(editing::TimelineTrack::nameProperty, ui::toStdString(nameLabel.getText()));
}

void AudioTrackPane::dropDownClicked(ui::IconButton* button)
{
    if (button != &recordButton)
        return;
    // Read in a scope of its own, so the lock is not held while the menu waits for the user; it is
    // taken again for the write. A track without the property shows stereo as ticked, and a value
    // other than 1 or 2 ticks neither item.
    short mode = 2;
    {
        std::lock_guard guard(timeline.getLock());
        mode = track->getShort(editing::TimelineTrack::recordChannelsProperty, 2);
    }
    juce::PopupMenu menu;
    menu.addItem(recordMonoItem, ui::translate("Record mono"), true, mode == 1);
    menu.addItem(recordStereoItem, ui::translate("Record stereo"), true, mode == 2);
    const int chosen =
        ui::getModalInteractions().showPopupMenu(menu, juce::PopupMenu::Options().withTargetComponent(&recordButton));
    if (chosen != recordMonoItem && chosen != recordStereoItem)
        return;
    std::lock_guard guard(timeline.getLock());
    track->setShort(editing::TimelineTrack::recordChannelsProperty, static_cast<short>(chosen));
}

void AudioTrackPane::panChanged(ui::SurroundPanComponent* panner)
{
    // Only the large panner is a source of edits. The compact one is a mirror updated here, and
    // treating its reports as edits would feed the mirror back into the track.
    if (panner == nullptr || panner == &compactPanner)
        return;
    compactPanner.setPan(panner->getPanX(), panner->getPanY());
    std::lock_guard guard(timeline.getLock());
    track->setFloat(editing::TimelineTrack::horizontalPanProperty, panner->getPanX() * 100.0f);
    track->setFloat(editing::TimelineTrack::verticalPanProperty, panner->getPanY() * 100.0f);
}

void AudioTrackPane::channelsChanged(ui::SurroundPanComponent* panner,
                                     const ui::SurroundPanComponent::ChannelBits& bits)
{
    if (panner == nullptr || panner == &compactPanner)
        return;
    compactPanner.setEnabledChannels(bits);
    std::lock_guard guard(timeline.getLock());
    // The channel count is read inside the same lock as the write, so the mask matches the format
    // the track has at that moment.
    track->setUInt64(editing::TimelineTrack::outputMaskProperty,
                     toChannelMask(bits, track->getFormat().getNumChannels()));
}

void AudioTrackPane::panClicked(ui::SurroundPanComponent* panner)
{
    if (panner != &compactPanner)
        return;
    // The new panner takes its layout from the track but its position and channels from the
    // compact panner, which already mirrors earlier edits. The listener is added after this setup,
    // so filling in the values does not report back as an edit.
    auto large = std::make_unique<ui::SurroundPanComponent>();
    large->setSize(largePannerSize, largePannerSize);
    {
        std::lock_guard guard(timeline.getLock());
        large->setChannelLayout(track->getFormat());
    }
    large->setPan(compactPanner.getPanX(), compactPanner.getPanY());
    large->setEnabledChannels(compactPanner.getEnabledChannels());
    large->addListener(this);
    // Remembered before the move hands ownership to the callout. The safe pointer does not keep
    // the panner alive and turns null when the callout deletes it.
    largePanner = large.get();
    // With no parent component the callout sits on the desktop, so its target area must be in
    // screen coordinates.
    juce::CallOutBox::launchAsynchronously(std::move(large), compactPanner.getScreenBounds(), nullptr);
}

void AudioTrackPane::openPopup(juce::Button& button, juce::Component& content)
{
    // The callout owns its content, so the popup is lent through a plain holder the callout may delete.
    auto holder = std::make_unique<juce::Component>();
    holder->setSize(content.getWidth(), content.getHeight());
    // Adding a child does not transfer ownership: when the callout deletes the holder, the content
    // is only detached and can be lent again at the next click.
    holder->addAndMakeVisible(content);
    juce::CallOutBox::launchAsynchronously(std::move(holder), button.getScreenBounds(), nullptr);
}

void AudioTrackPane::mouseUp(const juce::MouseEvent& e)
{
    // Presses on the compact panner land here because it does not intercept the mouse. A drag that
    // ends over it is not a click and opens nothing.
    if (compactPanner.isVisible() && compactPanner.getBounds().contains(e.getPosition()) &&
        !e.mouseWasDraggedSinceMouseDown())
        panClicked(&compactPanner);
}

// Fills a column of up to 148 pixels at the right edge with knobs and meter, and gives the rest to
// the name and buttons. At width 300 the column starts at 152, the knobs at 152, 196 and 240, and
// the meter at 284. Each width is capped by the space left, so a narrow pane shrinks later items
// to zero instead of giving them negative sizes: at width 100 the volume gets 44, pan 40 and the
// send 0.
void AudioTrackPane::resized()
{
    const int width = getWidth();
    const int height = getHeight();
    const int column = std::min(width, 148);
    const int left = width - column;
    const int meterWidth = std::min(column, 16);
    meter->setBounds(left + column - meterWidth, 0, meterWidth, height);
    const int rest = column - meterWidth;

    const int knobHeight = std::min(height, 56);
    const int volumeWidth = std::min(rest, 44);
    const int panWidth = std::min(rest - volumeWidth, 44);
    const int gainWidth = std::min(rest - volumeWidth - panWidth, 44);
    volumeSlider.setBounds(left, 8, volumeWidth, knobHeight);
    panSlider.setBounds(left + volumeWidth, 8, panWidth, knobHeight);
    gainSlider.setBounds(left + volumeWidth + panWidth, 8, gainWidth, knobHeight);
    compactPanner.setBounds(panSlider.getX() + 2, panSlider.getY(), std::max(0, panWidth - 4), 48);

    const int indent = std::min(left, 8);
    const int top = std::min(height, 8);
    const int inner = left - indent;
    const int iconSize = std::min(inner, 16);
    const int nameHeight = std::min(height - top, 16);
    icon.setBounds(indent + 1, top + 1, std::max(0, iconSize - 2), std::max(0, nameHeight - 2));
    nameLabel.setBounds(indent + iconSize, top, inner - iconSize, nameHeight);

    const int rowTop = top + nameHeight + std::min(height - top - nameHeight, 8);
    const int rowHeight = std::min(height - rowTop, 24);
    // Buttons are placed left to right from a shrinking remainder. With 144 pixels available,
    // record takes 8 to 44, then after a gap of 4 solo, mute and popup start at 48, 72 and 96.
    int x = indent;
    int remaining = inner;
    const int recordWidth = std::min(remaining, 36);
    recordButton.setBounds(x, rowTop, recordWidth, rowHeight);
    x += recordWidth;
    remaining -= recordWidth;
    const int gap = std::min(remaining, 4);
    x += gap;
    remaining -= gap;
    for (juce::Component* button :
         {static_cast<juce::Component*>(&soloButton), static_cast<juce::Component*>(&muteButton),
          static_cast<juce::Component*>(&popupButton)})
    {
        const int buttonWidth = std::min(remaining, 24);
        button->setBounds(x, rowTop, buttonWidth, rowHeight);
        x += buttonWidth;
        remaining -= buttonWidth;
    }
}

void AudioTrackPane::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(paneFill));
}
} // namespace kelm
