/*
 * Shows a layout's speakers and a pan puck, and turns mouse gestures into channel switches and pan
 * values. setChannelLayout builds the speaker list, whose indices are shared by the enabled bits,
 * the hovered and pressed speaker and the hit test. A press only records what it hit; dragging
 * then moves the pan, and the release switches a speaker. Painting, hit testing and dragging each
 * work out the same inner square from margin and the current size, so a change to that geometry
 * has to be made in all of them. Listeners hear of changes made with the mouse, not of those made
 * through the setters.
 */
#include "ui/widgets/SurroundPanComponent.h"

#include "ui/themes/BaseTheme.h"

#include <KelmUiResources.h>

#include <algorithm>
#include <cmath>

namespace kelm::ui
{
namespace
{
void setDefaultColour(juce::Component& component, int id, juce::Colour colour)
{
    if (!component.isColourSpecified(id))
        component.setColour(id, colour);
}

juce::Colour halfwayToWhite(juce::Colour c)
{
    // Moves a channel half the remaining way to 255, rounded down: 200 becomes 227. The alpha is
    // kept.
    const auto up = [](juce::uint8 v) { return static_cast<juce::uint8>(v + (255 - v) / 2); };
    return juce::Colour(up(c.getRed()), up(c.getGreen()), up(c.getBlue()), c.getAlpha());
}

int truncated(float v)
{
    return static_cast<int>(v);
}
} // namespace

SurroundPanComponent::SurroundPanComponent()
    : lfeDrawable(
          juce::Drawable::createFromImageData(KelmUiResources::panner_lfe_svg, KelmUiResources::panner_lfe_svgSize)),
      speakerDrawable(juce::Drawable::createFromImageData(KelmUiResources::panner_speaker_svg,
                                                          KelmUiResources::panner_speaker_svgSize))
{
    const auto themeColour = [this](int id, juce::uint32 fallback)
    { return findThemeColour(*this, id, juce::Colour(fallback)); };
    // These colours are stored on the component itself, so a later change of look-and-feel does
    // not alter them.
    setDefaultColour(*this, backgroundColourId, themeColour(BaseTheme::panelColourId, 0xff454954));
    setDefaultColour(*this, outlineColourId, juce::Colours::white.withAlpha(static_cast<juce::uint8>(0x19)));
    setDefaultColour(*this, enabledSpeakerColourId, themeColour(BaseTheme::accentColourId, 0xffeeac18));
    setDefaultColour(*this, disabledSpeakerColourId, themeColour(BaseTheme::controlColourId, 0xffc3c6cc));
    setDefaultColour(*this, puckColourId, juce::Colours::white.withBrightness(0.8f));
}

SurroundPanComponent::~SurroundPanComponent() = default;

void SurroundPanComponent::setChannelLayout(const kelm::audio::AudioFormat& format)
{
    // Setting the same format again must not undo the user's switches, notably a low-frequency
    // channel turned on by hand.
    if (format.sampleRate == sampleRate && format.channelTypes == channelLayout)
        return;
    channelLayout = format.channelTypes;
    sampleRate = format.sampleRate;
    // Only added entries get true; existing bits stay with their index, not their channel type.
    // Going from two channels to six keeps the first two bits whatever those channels now are.
    channelEnabled.resize(channelLayout.size(), true);
    speakers.clear();
    for (size_t i = 0; i < channelLayout.size(); ++i)
    {
        const auto description = kelm::audio::makeChannelDescription(channelLayout[i]);
        // A positive band limit is what marks a channel as low-frequency.
        const bool lowFrequency = description.bandLimit > 0.0f;
        speakers.push_back({description.x, description.y, lowFrequency});
        if (lowFrequency)
            channelEnabled[i] = false;
    }
    // The old indices could lie past the end of the new list or name a different speaker.
    hoveredSpeaker = -1;
    pressedSpeaker = -1;
    repaint();
}

// The length is not checked: paint shows a speaker without a bit as off, and mouseUp adds missing
// bits as off before changing one.
void SurroundPanComponent::setEnabledChannels(const ChannelBits& bits)
{
    channelEnabled = bits;
    repaint();
}

void SurroundPanComponent::setPan(float x, float y)
{
    panX = x;
    panY = y;
    repaint();
}

void SurroundPanComponent::addListener(Listener* listener)
{
    if (listener != nullptr && std::find(listeners.begin(), listeners.end(), listener) == listeners.end())
        listeners.push_back(listener);
}

void SurroundPanComponent::removeListener(Listener* listener)
{
    listeners.erase(std::remove(listeners.begin(), listeners.end(), listener), listeners.end());
}

int SurroundPanComponent::margin() const
{
    // Four radii of 6 give 24 pixels on each side of the inner square.
    return static_cast<int>(std::lround(4.0f * puckRadius));
}

juce::Rectangle<int> SurroundPanComponent::getSpeakerBounds(int channel) const
{
    if (channel < 0 || channel >= static_cast<int>(speakers.size()))
        return {};
    const auto& speaker = speakers[static_cast<size_t>(channel)];
    // Positions run from -1 to 1 and are spread over the size less one symbol, so symbols at the
    // extremes stay inside. At 216 x 216 the span is 200: x = 0 gives left 100, y = 1 gives top 0
    // and y = -1 gives top 200.
    const float across = static_cast<float>(std::max(getWidth() - speakerSize, 0));
    const int b = std::max(getHeight() - speakerSize, 0);
    return {truncated(across * (speaker.x * 0.5f + 0.5f)),
            b - truncated((speaker.y * 0.5f + 0.5f) * static_cast<float>(b)), speakerSize, speakerSize};
}

juce::Rectangle<int> SurroundPanComponent::getPuckBounds() const
{
    // At 248 x 248 the inner square is 200 wide, so a centred pan gives 24 + 94 = 118 for left and
    // top: a 12-pixel box around 124. At y = 1 the top is 18, which centres the puck on the inner
    // square's upper edge.
    const int m = margin();
    const float f = static_cast<float>(std::max(getWidth() - 2 * m, 0));
    const float d = static_cast<float>(std::max(getHeight() - 2 * m, 0));
    const int size = truncated(2.0f * puckRadius);
    return {m + truncated(f * (panX * 0.5f + 0.5f) - puckRadius), m - truncated(d * (panY * 0.5f - 0.5f) + puckRadius),
            size, size};
}

int SurroundPanComponent::speakerAt(juce::Point<int> p) const
{
    // Where boxes overlap, the lowest channel index wins.
    for (int i = 0; i < static_cast<int>(speakers.size()); ++i)
        if (getSpeakerBounds(i).contains(p))
            return i;
    return -1;
}

void SurroundPanComponent::paint(juce::Graphics& g)
{
    const bool enabled = isEnabled();
    g.fillAll(findColour(backgroundColourId));

    for (int i = 0; i < static_cast<int>(speakers.size()); ++i)
    {
        const auto& speaker = speakers[static_cast<size_t>(i)];
        const bool on = static_cast<size_t>(i) < channelEnabled.size() && channelEnabled[static_cast<size_t>(i)];
        auto colour = findColour(on ? enabledSpeakerColourId : disabledSpeakerColourId);
        if (i == hoveredSpeaker)
            colour = halfwayToWhite(colour);
        if (!enabled)
            colour = colour.withAlpha(static_cast<juce::uint8>(0x33));
        const auto& symbol = speaker.lowFrequency ? lfeDrawable : speakerDrawable;
        // A drawable is null when its image data could not be read; the speaker is then not drawn
        // but still reacts to the mouse.
        if (symbol == nullptr)
            continue;
        // All channels share the two symbols, so each is recoloured on a copy and the original
        // keeps the black to be replaced.
        auto copy = symbol->createCopy();
        copy->replaceColour(juce::Colours::black, colour);
        const auto box = getSpeakerBounds(i).toFloat();
        const auto fit = juce::RectanglePlacement(juce::RectanglePlacement::centred)
                             .getTransformToFit(copy->getDrawableBounds(), box);
        // Passing x first measures the angle clockwise from the front: a speaker at (0, 1) is not
        // turned, one at (1, 0) makes a quarter turn. Turning about the box centre keeps the
        // symbol in its place.
        const float angle = std::atan2(speaker.x, speaker.y);
        copy->draw(g, 1.0f, fit.rotated(angle, box.getCentreX(), box.getCentreY()));
    }

    const int m = margin();
    const float r = puckRadius;
    const float f = static_cast<float>(std::max(getWidth() - 2 * m, 0));
    const float d = static_cast<float>(std::max(getHeight() - 2 * m, 0));
    const float fm = static_cast<float>(m);
    g.setColour(juce::Colours::white.withAlpha(static_cast<juce::uint8>(0x19)));
    // Wider than the pan area by one radius on each side, so the puck still lies on it at full
    // pan.
    g.fillRect(juce::Rectangle<float>(fm - r, fm - r, f + 2.0f * r, d + 2.0f * r));
    g.setColour(juce::Colours::black.withAlpha(static_cast<juce::uint8>(0x19)));
    g.fillRect(juce::Rectangle<float>(fm + f / 2.0f, fm, 1.0f, d));
    g.fillRect(juce::Rectangle<float>(fm, fm + d / 2.0f, f, 1.0f));

    auto puck = findColour(puckColourId);
    if (puckHovered)
        puck = puck.interpolatedWith(juce::Colours::white, 0.5f);
    if (!enabled)
        puck = puck.withAlpha(static_cast<juce::uint8>(0x33));
    g.setColour(puck);
    // The inverse of the mapping in mouseDrag, and the two must stay so: with f = 200 and a margin
    // of 24, a pan of 0.5 is drawn at 174, and a drag to 174 reads 150 * 2 / 200 - 1 = 0.5.
    const float px = (panX * 0.5f + 0.5f) * f + fm;
    const float py = (0.5f - panY * 0.5f) * d + fm;
    g.fillEllipse(px - r, py - r, 2.0f * r, 2.0f * r);

    g.setColour(findColour(outlineColourId));
    g.drawRect(getLocalBounds(), 1);
}

void SurroundPanComponent::mouseMove(const juce::MouseEvent& e)
{
    if (!isEnabled())
        return;
    const int speaker = speakerAt(e.getPosition());
    const bool overPuck = getPuckBounds().contains(e.getPosition());
    // Repaints only when the hover state changes, not on each mouse movement.
    if (speaker != hoveredSpeaker || overPuck != puckHovered)
    {
        hoveredSpeaker = speaker;
        puckHovered = overPuck;
        repaint();
    }
}

void SurroundPanComponent::mouseDown(const juce::MouseEvent& e)
{
    if (!isEnabled())
        return;
    pressedSpeaker = speakerAt(e.getPosition());
    // Remembered for the whole gesture, so the drag goes on when the mouse leaves the puck, and
    // one begun elsewhere never moves it.
    draggingPuck = getPuckBounds().contains(e.getPosition());
}

void SurroundPanComponent::mouseDrag(const juce::MouseEvent& e)
{
    if (!isEnabled() || !draggingPuck)
        return;
    const int m = margin();
    const float f = static_cast<float>(std::max(getWidth() - 2 * m, 0));
    const float d = static_cast<float>(std::max(getHeight() - 2 * m, 0));
    // Without an inner square there is no pan to read from the position.
    if (f <= 0.0f || d <= 0.0f)
        return;
    const float x = static_cast<float>(e.x);
    const float y = static_cast<float>(e.y);
    panX = juce::jlimit(-1.0f, 1.0f, (x - static_cast<float>(m)) * 2.0f / f - 1.0f);
    // Window y grows downwards but pan y grows to the front, hence the subtraction from the lower
    // edge d + m. The clamp holds the pan at the edge when the mouse goes beyond it.
    panY = juce::jlimit(-1.0f, 1.0f, (d + static_cast<float>(m) - y) * 2.0f / d - 1.0f);
    notifyPanChanged();
    repaint();
}

void SurroundPanComponent::mouseUp(const juce::MouseEvent& e)
{
    if (!isEnabled())
        return;
    // Taken and cleared before listeners are told. The speaker under the press counts, wherever
    // the button is released.
    const int pressed = pressedSpeaker;
    pressedSpeaker = -1;
    draggingPuck = false;
    if (pressed < 0 || static_cast<size_t>(pressed) >= speakers.size())
        return;
    channelEnabled.resize(speakers.size(), false);
    const auto index = static_cast<size_t>(pressed);
    // Ctrl wins when Alt is held too.
    if (e.mods.isCtrlDown())
    {
        std::fill(channelEnabled.begin(), channelEnabled.end(), false);
        channelEnabled[index] = true;
    }
    else if (e.mods.isAltDown())
    {
        // Sets every bit, so low-frequency channels that were on are switched off, whichever
        // speaker was clicked.
        for (size_t i = 0; i < speakers.size(); ++i)
            channelEnabled[i] = !speakers[i].lowFrequency;
    }
    else
    {
        channelEnabled[index] = !channelEnabled[index];
    }
    notifyChannelsChanged();
    repaint();
}

// Works anywhere in the component, not just on the puck.
void SurroundPanComponent::mouseDoubleClick(const juce::MouseEvent&)
{
    if (!isEnabled())
        return;
    panX = 0.0f;
    panY = 0.0f;
    notifyPanChanged();
    repaint();
}

void SurroundPanComponent::notifyPanChanged()
{
    // Walks by index and checks the bound on each turn, since a callback may shrink the list.
    for (size_t i = listeners.size(); i > 0; --i)
        if (i - 1 < listeners.size())
            listeners[i - 1]->panChanged(this);
}

void SurroundPanComponent::notifyChannelsChanged()
{
    // The copy gives each listener the same bits, even if one of them calls setEnabledChannels
    // from its callback.
    const auto bits = channelEnabled;
    for (size_t i = listeners.size(); i > 0; --i)
        if (i - 1 < listeners.size())
            listeners[i - 1]->channelsChanged(this, bits);
}
} // namespace kelm::ui
