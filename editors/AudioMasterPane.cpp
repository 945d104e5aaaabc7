/*
 * Shows two columns of controls, one for each of the timeline's first two buses, and writes what
 * the user changes straight to the bus while holding the timeline's lock. The constructor fills
 * the controls from the buses; after that, values flow from control to bus, with findBus telling
 * the listener callbacks which column a component belongs to. Panning beyond stereo takes a
 * detour: the compact panner only displays, a click on it opens a large panner in a callout, and
 * that one's changes are copied both to the compact panner and to the bus.
 */
#include "editors/AudioMasterPane.h"

#include "dsp/processors/CompositeAudioProcessor.h"
#include "editing/AudioBus.h"
#include "editing/Timeline.h"
#include "editors/ChannelMask.h"
#include "editors/PaneStyle.h"
#include "ui/Strings.h"
#include "ui/themes/EmbeddedFonts.h"

#include <algorithm>
#include <mutex>

namespace kelm
{
// Holds the timeline's lock throughout, so the format and both buses are read as one state. A
// missing bus leaves its column at the defaults, with gain and pan at 0. Initial values are set
// before the listeners are added, so filling the controls does not write back to the buses.
AudioMasterPane::AudioMasterPane(editing::Timeline& owner) : timeline(owner)
{
    using Bus = editing::AudioBus;
    const char* captions[busCount] = {"Master", "Auxillary"};
    const char* switches[busCount] = {"Mono", "Mute"};
    // circle-o for the mono downmix, volume-off for the mute.
    const juce::juce_wchar switchGlyphs[busCount] = {0xf10c, 0xf026};
    std::lock_guard guard(timeline.getLock());
    const audio::AudioFormat format = timeline.getFormat();
    for (int k = 0; k < busCount; ++k)
    {
        auto& controls = buses[static_cast<std::size_t>(k)];
        const auto bus = timeline.getBus(k);
        controls.caption.setText(ui::translate(captions[k]), juce::dontSendNotification);
        controls.levelHeader.setText(ui::translate("Level"), juce::dontSendNotification);
        controls.panHeader.setText(ui::translate("Pan"), juce::dontSendNotification);
        controls.popupButton.setLabelText(juce::String::charToString(ui::IconGlyphs::cogs));
        controls.caption.setFont(juce::Font(11.0f, juce::Font::bold));
        // The caption gets at most 36 pixels in resized, so its text may be squeezed to 60 percent
        // of its width before it is cut off.
        controls.caption.setMinimumHorizontalScale(0.6f);
        controls.caption.setBorderSize({});
        // This size is also what buttonClicked gives the holder that carries the popup into its
        // callout.
        controls.popupContent.setSize(160, 60);
        controls.switchButton.setTooltip(ui::translate(switches[k]));
        controls.switchButton.setLabelText(juce::String::charToString(switchGlyphs[k]));
        controls.switchButton.setName("switch");
        controls.levelSlider.setName("level");
        controls.panSlider.setName("pan");
        controls.compactPanner.setName("panner");
        styleKnob(controls.levelSlider, -60.0, 12.0, bus ? bus->getFloat(Bus::gainProperty, 0.0f) : 0.0f, " dB");
        styleKnob(controls.panSlider, -100.0, 100.0, bus ? bus->getFloat(Bus::horizontalPanProperty, 0.0f) : 0.0f,
                  " %");
        controls.compactPanner.setChannelLayout(format);
        if (bus)
        {
            // The bus stores pan in percent while the panner works in fractions: a stored 50
            // becomes 0.5 here, and panChanged multiplies by 100 on the way back.
            controls.compactPanner.setPan(bus->getFloat(Bus::horizontalPanProperty, 0.0f) / 100.0f,
                                          bus->getFloat(Bus::verticalPanProperty, 0.0f) / 100.0f);
            // Without a stored mask the panner keeps the channels it has after setChannelLayout;
            // reading the fallback of 0 instead would pass on a mask with no bit set.
            if (bus->hasProperty(Bus::outputMaskProperty))
                controls.compactPanner.setEnabledChannels(fromChannelMask(
                    bus->getValue<unsigned long long>(Bus::outputMaskProperty, 0), format.getNumChannels()));
            const bool on = k == 0 ? bus->getProcessor() != nullptr && bus->getProcessor()->isMonoOutput()
                                   : bus->getBool(Bus::muteProperty);
            controls.switchButton.setToggleState(on, juce::dontSendNotification);
        }
        // The pane takes the compact panner's clicks itself: a click opens the large panner instead of editing.
        controls.compactPanner.setInterceptsMouseClicks(false, false);
        controls.popupButton.addListener(this);
        controls.switchButton.addListener(this);
        controls.levelSlider.addListener(this);
        controls.panSlider.addListener(this);
        // The casts give the braced list a single element type, which the loop needs to deduce it
        // from members of different classes.
        for (juce::Component* child :
             {static_cast<juce::Component*>(&controls.caption), static_cast<juce::Component*>(&controls.levelHeader),
              static_cast<juce::Component*>(&controls.panHeader), static_cast<juce::Component*>(&controls.popupButton),
              static_cast<juce::Component*>(&controls.switchButton),
              static_cast<juce::Component*>(&controls.levelSlider), static_cast<juce::Component*>(&controls.panSlider),
              static_cast<juce::Component*>(&controls.compactPanner)})
            addAndMakeVisible(child);
        // A layout beyond stereo pans with the compact panner; mono and stereo with the pan slider in its place.
        controls.panSlider.setVisible(format.getNumChannels() <= 2);
        controls.compactPanner.setVisible(format.getNumChannels() > 2);
    }
}

AudioMasterPane::~AudioMasterPane()
{
    // A callout owns its large panner and can outlive this pane, so the pane must unregister
    // itself or the panner would call a destroyed listener. The pointer is null when no large
    // panner exists.
    for (auto& controls : buses)
        if (auto* panner = controls.largePanner.getComponent())
            panner->removeListener(this);
    removeAllChildren();
}

// Matches by address and returns -1 for a component of neither column. The null check matters for
// the large panner: while none is open its pointer is null, and a null argument would otherwise
// match the first column.
int AudioMasterPane::findBus(const juce::Component* component) const
{
    for (int k = 0; k < busCount; ++k)
    {
        const auto& controls = buses[static_cast<std::size_t>(k)];
        if (component == &controls.popupButton || component == &controls.switchButton ||
            component == &controls.levelSlider || component == &controls.panSlider ||
            component == &controls.compactPanner ||
            (component != nullptr && component == controls.largePanner.getComponent()))
            return k;
    }
    return -1;
}

void AudioMasterPane::buttonClicked(juce::Button* button)
{
    const int k = findBus(button);
    if (k < 0)
        return;
    auto& controls = buses[static_cast<std::size_t>(k)];
    if (button == &controls.popupButton)
    {
        // The callout owns its content, so the popup is lent through a plain holder the callout may delete.
        auto holder = std::make_unique<juce::Component>();
        holder->setSize(controls.popupContent.getWidth(), controls.popupContent.getHeight());
        // Adding the popup here also takes it out of an earlier holder. Deleting a holder only
        // detaches its children, so popupContent remains a member that can be shown again.
        holder->addAndMakeVisible(controls.popupContent);
        juce::CallOutBox::launchAsynchronously(std::move(holder), button->getScreenBounds(), nullptr);
        return;
    }
    const bool on = !controls.switchButton.getToggleState();
    controls.switchButton.setToggleState(on, juce::dontSendNotification);
    std::lock_guard guard(timeline.getLock());
    const auto bus = timeline.getBus(k);
    if (bus == nullptr)
        return;
    // The first bus keeps its mono state in its processor, and without a processor nothing is
    // stored; the second bus keeps its mute as a property.
    if (k == 0)
    {
        if (const auto& chain = bus->getProcessor())
            chain->setMonoOutput(on);
    }
    else
    {
        bus->setBool(editing::AudioBus::muteProperty, on);
    }
}

void AudioMasterPane::sliderValueChanged(juce::Slider* slider)
{
    const int k = findBus(slider);
    if (k < 0)
        return;
    auto& controls = buses[static_cast<std::size_t>(k)];
    std::lock_guard guard(timeline.getLock());
    const auto bus = timeline.getBus(k);
    if (bus == nullptr)
        return;
    // Only the level and pan sliders register this listener, so whatever is not the level slider
    // is the pan slider. Both values are stored in the slider's own unit, decibels or percent.
    const int id =
        slider == &controls.levelSlider ? editing::AudioBus::gainProperty : editing::AudioBus::horizontalPanProperty;
    bus->setFloat(id, static_cast<float>(slider->getValue()));
}

// Accepts calls only from the large panner currently remembered for a column. One replaced by a
// newer callout is no longer found by findBus, so it cannot overwrite the bus.
void AudioMasterPane::panChanged(ui::SurroundPanComponent* panner)
{
    const int k = findBus(panner);
    if (k < 0 || panner != buses[static_cast<std::size_t>(k)].largePanner.getComponent())
        return;
    buses[static_cast<std::size_t>(k)].compactPanner.setPan(panner->getPanX(), panner->getPanY());
    std::lock_guard guard(timeline.getLock());
    if (const auto bus = timeline.getBus(k))
    {
        bus->setFloat(editing::AudioBus::horizontalPanProperty, panner->getPanX() * 100.0f);
        bus->setFloat(editing::AudioBus::verticalPanProperty, panner->getPanY() * 100.0f);
    }
}

void AudioMasterPane::channelsChanged(ui::SurroundPanComponent* panner,
                                      const ui::SurroundPanComponent::ChannelBits& bits)
{
    const int k = findBus(panner);
    if (k < 0 || panner != buses[static_cast<std::size_t>(k)].largePanner.getComponent())
        return;
    buses[static_cast<std::size_t>(k)].compactPanner.setEnabledChannels(bits);
    std::lock_guard guard(timeline.getLock());
    if (const auto bus = timeline.getBus(k))
        bus->setUInt64(editing::AudioBus::outputMaskProperty,
                       toChannelMask(bits, timeline.getFormat().getNumChannels()));
}

// Called directly by mouseUp for the compact panner. Clicks reported by the large panner are
// ignored, since they would otherwise open another callout from within the first.
void AudioMasterPane::panClicked(ui::SurroundPanComponent* panner)
{
    const int k = findBus(panner);
    if (k < 0)
        return;
    auto& controls = buses[static_cast<std::size_t>(k)];
    if (panner != &controls.compactPanner)
        return;
    auto large = std::make_unique<ui::SurroundPanComponent>();
    large->setSize(largePannerSize, largePannerSize);
    {
        std::lock_guard guard(timeline.getLock());
        large->setChannelLayout(timeline.getFormat());
    }
    large->setPan(controls.compactPanner.getPanX(), controls.compactPanner.getPanY());
    large->setEnabledChannels(controls.compactPanner.getEnabledChannels());
    // Registered only after the layout, pan and channels are copied in, so this setup is not
    // reported back as a user's change. The pointer is stored before the move below, which leaves
    // large empty.
    large->addListener(this);
    controls.largePanner = large.get();
    juce::CallOutBox::launchAsynchronously(std::move(large), controls.compactPanner.getScreenBounds(), nullptr);
}

void AudioMasterPane::mouseUp(const juce::MouseEvent& e)
{
    if (e.mouseWasDraggedSinceMouseDown())
        return;
    // The compact panner lets clicks through, so they arrive here in the pane's own coordinates.
    // The visibility test is needed because a hidden compact panner lies over the pan slider's
    // place in mono and stereo.
    for (auto& controls : buses)
        if (controls.compactPanner.isVisible() && controls.compactPanner.getBounds().contains(e.getPosition()))
            panClicked(&controls.compactPanner);
}

// Each part takes the smaller of its wished size and what is left, so a small pane shrinks parts
// to 0 instead of giving them negative sizes. At 400 by 80, half is 198, content 182 and body 72,
// and the second column starts at 202. At width 60, content is 12: the caption takes all of it and
// both headers get 0.
void AudioMasterPane::resized()
{
    const int width = getWidth();
    const int height = getHeight();
    const int half = std::min(width, width / 2 - 2);
    const int content = std::max(0, half - 16);
    const int body = std::max(0, height - 8);
    const int top = std::min(body, 16);
    for (int k = 0; k < busCount; ++k)
    {
        auto& controls = buses[static_cast<std::size_t>(k)];
        const int x = k == 0 ? 0 : width - half;
        const int captionWidth = std::min(content, 36);
        const int levelHeaderWidth = std::min(content - captionWidth, 44);
        controls.caption.setBounds(x + 4, 4, captionWidth, top);
        controls.levelHeader.setBounds(x + captionWidth + 8, 4, levelHeaderWidth, top);
        controls.panHeader.setBounds(controls.levelHeader.getRight(), 4,
                                     std::min(content - captionWidth - levelHeaderWidth, 44), top);

        const int bodyTop = top + 4;
        // At height 80 this is 56: 4 pixels of padding, then two buttons of 24 stacked below each
        // other.
        const int bodyHeight = std::min(body - top, 56);
        const int pad = std::min(bodyHeight, 4);
        const int buttonWidth = std::min(content, 24);
        const int buttonHeight = std::min(bodyHeight - pad, 24);
        controls.popupButton.setBounds(x + 8, bodyTop + pad, buttonWidth, buttonHeight);
        controls.switchButton.setBounds(x + 8, bodyTop + pad + buttonHeight, buttonWidth,
                                        std::min(bodyHeight - pad - buttonHeight, 24));

        const int gap = std::min(content - buttonWidth, 12);
        const int rest = content - buttonWidth - gap;
        const int levelWidth = std::min(rest, 44);
        const int panWidth = std::min(rest - levelWidth, 44);
        controls.levelSlider.setBounds(x + 8 + buttonWidth + gap, bodyTop, levelWidth, bodyHeight);
        controls.panSlider.setBounds(controls.levelSlider.getRight(), bodyTop, panWidth, bodyHeight);
        // Lies in the pan slider's place, 2 pixels in from each side, as only one of the two is
        // visible at a time. A 44-pixel slot gives it 40 pixels of width.
        controls.compactPanner.setBounds(controls.panSlider.getX() + 2, bodyTop, std::max(0, panWidth - 4), 48);
    }
}

void AudioMasterPane::paint(juce::Graphics& g)
{
    // Must match the column width in resized, or the fill and the controls drift apart. At width
    // 400 the fills cover 0 to 198 and 202 to 400, leaving a 4-pixel gap unpainted.
    const int half = std::min(getWidth(), getWidth() / 2 - 2);
    g.setColour(juce::Colour(paneFill));
    g.fillRect(0, 0, half, getHeight());
    g.fillRect(getWidth() - half, 0, half, getHeight());
}
} // namespace kelm
