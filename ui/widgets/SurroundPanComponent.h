#pragma once

#include "dsp/signals/AudioFormat.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace kelm::ui
{
/** A square panner for multichannel audio: one loudspeaker symbol per channel of a
    layout at the speaker's position (a wave for low-frequency channels), which the user
    switches on and off by clicking, and a puck moved inside an inner square that sets
    the pan, x to the right and y to the front (up), each in [-1, 1]. A plain click
    toggles a speaker, Ctrl+click keeps only it on, Alt+click switches on every channel
    but the low-frequency ones; a double click centres the pan. Listeners are borrowed
    and told last added first. Disabled, it ignores the mouse. Message thread only. */
class SurroundPanComponent : public juce::Component
{
public:
    enum ColourIds
    {
        backgroundColourId = 0x2001300,      ///< from the theme's panel colour
        outlineColourId = 0x2001301,         ///< 1-pixel border
        enabledSpeakerColourId = 0x2001302,  ///< from the theme's accent colour
        disabledSpeakerColourId = 0x2001303, ///< from the theme's control colour
        puckColourId = 0x2001304
    };

    using ChannelBits = std::vector<bool>;

    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void panChanged(SurroundPanComponent*) {}
        virtual void channelsChanged(SurroundPanComponent*, const ChannelBits&) {}
        /** Only a compact panner would call it; this one never does. */
        virtual void channelClicked(SurroundPanComponent*, int) {}
    };

    static constexpr float puckRadius = 6.0f;
    static constexpr int speakerSize = 16;

    /** Sets the colours the component has not been given, from its look-and-feel now. */
    SurroundPanComponent();
    ~SurroundPanComponent() override;

    /** Nothing when rate and channel list are unchanged; otherwise takes both, keeps the
        bits of the channels it had, switches new channels on and every low-frequency
        channel off, and repaints. */
    void setChannelLayout(const kelm::audio::AudioFormat& format);
    /** Stores the bits (one per channel) and repaints. */
    void setEnabledChannels(const ChannelBits& bits);
    ChannelBits getEnabledChannels() const { return channelEnabled; }
    /** Stores the pan and repaints; no notification. */
    void setPan(float x, float y);
    float getPanX() const { return panX; }
    float getPanY() const { return panY; }

    /** Ignores null and listeners already added. */
    void addListener(Listener* listener);
    void removeListener(Listener* listener);

    /** The 16 x 16 box of a channel's symbol; empty for a channel the layout lacks. */
    juce::Rectangle<int> getSpeakerBounds(int channel) const;
    /** The puck's box, 2 r square. */
    juce::Rectangle<int> getPuckBounds() const;

    void paint(juce::Graphics& g) override;
    void mouseMove(const juce::MouseEvent& e) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;

private:
    struct Speaker
    {
        float x = 0.0f;
        float y = 0.0f;
        bool lowFrequency = false;
    };

    int margin() const;
    int speakerAt(juce::Point<int> p) const;
    void notifyPanChanged();
    void notifyChannelsChanged();

    std::vector<Listener*> listeners;
    float panX = 0.0f;
    float panY = 0.0f;
    ChannelBits channelEnabled;
    int hoveredSpeaker = -1;
    bool puckHovered = false;
    int pressedSpeaker = -1;
    bool draggingPuck = false;
    bool compact = false;
    std::unique_ptr<juce::Drawable> lfeDrawable;
    std::unique_ptr<juce::Drawable> speakerDrawable;
    std::vector<kelm::audio::ChannelType> channelLayout;
    double sampleRate = 0.0;
    std::vector<Speaker> speakers;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SurroundPanComponent)
};
} // namespace kelm::ui
