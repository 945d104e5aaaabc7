#pragma once

#include "ui/widgets/IconButton.h"
#include "ui/widgets/SurroundPanComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

namespace kelm::editing
{
class Timeline;
}

namespace kelm
{
/** The header of a multitrack view's two buses, "Master" (0) and "Auxillary" (1), side by side: level, pan and
    output channels of each, bus 0's mono switch (on its processing chain) and bus 1's mute switch. Controls write
    straight into the bus's properties under the timeline's lock.

    Message thread only. The timeline must outlive the pane. */
class AudioMasterPane : public juce::Component,
                        public juce::Button::Listener,
                        public juce::Slider::Listener,
                        public ui::SurroundPanComponent::Listener
{
public:
    static constexpr int busCount = 2;

    /** Shows the properties of buses 0 and 1 (a missing bus shows defaults and writes nothing). Allocates. */
    explicit AudioMasterPane(editing::Timeline& timeline);
    ~AudioMasterPane() override;

    void buttonClicked(juce::Button* button) override;
    void sliderValueChanged(juce::Slider* slider) override;
    /** From a remembered large panner: its bus's compact panner follows, x and y go to properties 2 and 3. */
    void panChanged(ui::SurroundPanComponent* panner) override;
    /** From a remembered large panner: the channel set goes to property 4 as a bit mask. */
    void channelsChanged(ui::SurroundPanComponent* panner, const ui::SurroundPanComponent::ChannelBits& bits) override;
    /** Opens bus k's large panner (the timeline's layout) in a callout at its compact panner. */
    void panClicked(ui::SurroundPanComponent* panner);

    void resized() override;
    void paint(juce::Graphics& g) override;
    void mouseUp(const juce::MouseEvent& e) override;

    /** The children of one bus, for the views and tests. */
    struct BusControls
    {
        juce::Label caption;
        juce::Label levelHeader;
        juce::Label panHeader;
        ui::IconButton popupButton{"popup", {}};
        ui::IconButton switchButton{"switch", {}};
        juce::Slider levelSlider;
        juce::Slider panSlider;
        ui::SurroundPanComponent compactPanner;
        juce::Component popupContent;
        juce::Component::SafePointer<ui::SurroundPanComponent> largePanner;
    };
    BusControls& getBusControls(int bus) { return buses[static_cast<std::size_t>(bus)]; }

private:
    /** The bus whose child or remembered large panner this is; -1 for none. */
    int findBus(const juce::Component* component) const;

    editing::Timeline& timeline;
    std::array<BusControls, busCount> buses;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AudioMasterPane)
};
} // namespace kelm
