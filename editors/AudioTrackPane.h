#pragma once

#include "ui/widgets/IconButton.h"
#include "ui/widgets/SurroundPanComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

class LevelMeter;

namespace kelm::editing
{
class Timeline;
class TimelineTrack;
} // namespace kelm::editing

namespace kelm
{
/** The header in front of one track of a multitrack view: name, recording mode and record button, volume, pan,
    send level, output channels, mute and solo, and a level meter fed with the track's mixdown. Every control
    writes straight into the track's properties under the timeline's lock; the timeline's readers apply them.

    Message thread only. The track and timeline must outlive the pane. */
class AudioTrackPane : public juce::Component,
                       public juce::Button::Listener,
                       public juce::Slider::Listener,
                       public ui::SurroundPanComponent::Listener,
                       public ui::IconButton::DropDownListener,
                       public juce::Label::Listener
{
public:
    /** Asked to record a new take into the track (the multitrack editor's startRecordingTake). */
    using RecordHandler = std::function<void(const std::shared_ptr<editing::TimelineTrack>&)>;

    /** Shows the track's properties and registers the meter with the track. Allocates. */
    AudioTrackPane(editing::Timeline& timeline, std::shared_ptr<editing::TimelineTrack> track);
    /** Unregisters the meter from the track first, so no mixdown block reaches a meter being destroyed. */
    ~AudioTrackPane() override;

    void setRecordHandler(RecordHandler handler) { recordHandler = std::move(handler); }
    const std::shared_ptr<editing::TimelineTrack>& getTrack() const noexcept { return track; }

    void buttonClicked(juce::Button* button) override;
    void sliderValueChanged(juce::Slider* slider) override;
    void labelTextChanged(juce::Label* label) override;
    /** The record button's drop-down: "Record mono" (1) or "Record stereo" (2) into property 2, through the modal
        seam; a dismissed menu writes nothing. */
    void dropDownClicked(ui::IconButton* button) override;
    /** Reports of the large panner: the compact one follows, x and y go to properties 6 and 7 (times 100). */
    void panChanged(ui::SurroundPanComponent* panner) override;
    /** The large panner's channel set goes to property 8 as a bit mask below the track's channel count. */
    void channelsChanged(ui::SurroundPanComponent* panner, const ui::SurroundPanComponent::ChannelBits& bits) override;
    /** Opens the large 180 x 180 panner in a callout at the compact one. */
    void panClicked(ui::SurroundPanComponent* panner);

    void resized() override;
    void paint(juce::Graphics& g) override;
    void mouseUp(const juce::MouseEvent& e) override;

    /** The large panner while its callout is open, else null. */
    ui::SurroundPanComponent* getLargePanner() const { return largePanner.getComponent(); }

private:
    class MeterFeed;

    void openPopup(juce::Button& button, juce::Component& content);

    editing::Timeline& timeline;
    std::shared_ptr<editing::TimelineTrack> track;
    RecordHandler recordHandler;
    std::shared_ptr<LevelMeter> meter;
    std::shared_ptr<MeterFeed> meterFeed;

    ui::IconButton recordButton;
    juce::TextButton soloButton;
    juce::TextButton muteButton;
    ui::IconButton popupButton;
    juce::Component popupContent;
    juce::Slider volumeSlider;
    juce::Label nameLabel;
    juce::Label icon;
    juce::Slider panSlider;
    juce::Slider gainSlider;
    ui::SurroundPanComponent compactPanner;
    juce::Component::SafePointer<ui::SurroundPanComponent> largePanner;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AudioTrackPane)
};
} // namespace kelm
