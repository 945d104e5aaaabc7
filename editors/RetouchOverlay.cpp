/*
 * Places a button beside the editor's selection and starts a retouch of the clip from that spot.
 * Mouse events with Ctrl held and selection changes feed placeButton, which settles side,
 * buttonSample and buttonFrequency. updateButton turns these into a pixel position and an arrow,
 * paint draws guide lines through it, and buttonClicked hands them to the clip. lane is the
 * channel whose vertical scale places the button, so it has to be set before placeButton runs.
 */
#include "editors/RetouchOverlay.h"

#include <algorithm>
#include <cmath>

namespace kelm
{
bool RetouchOverlay::CustomButton::hitTest(int x, int y)
{
    // Refusing the hit while disabled lets the mouse through to what lies beneath the button.
    if (!isEnabled())
        return false;
    return juce::Button::hitTest(x, y);
}

RetouchOverlay::RetouchOverlay(ClipEditor* clipEditor) : OverlayComponent(clipEditor), editor(clipEditor)
{
    editor->addListener(static_cast<ClipEditor::Listener*>(this));
    button.setVisible(false);
    editor->addChildComponent(button);
    button.setSize(24, 24);
    button.addListener(this);
    setRange(editor->getRange());
}

RetouchOverlay::~RetouchOverlay()
{
    editor->removeListener(static_cast<ClipEditor::Listener*>(this));
}

void RetouchOverlay::setEnabled(bool shouldBeEnabled)
{
    enabled = shouldBeEnabled;
    if (!enabled)
        button.setVisible(false);
    else
        updateButton();
    repaint();
}

std::pair<float, float> RetouchOverlay::getSelectionFrequencyRange() const
{
    const auto selection = editor->getSelection();
    if (selection.getHarmonics() == 1)
        return selection.getFrequencyRange();
    return selection.expandHarmonics(editor->getAudioClip()->getLength()).getFrequencyBounds();
}

bool RetouchOverlay::selectionHasArea() const
{
    const auto selection = editor->getSelection();
    const auto [d, c] = selection.getTimeRange();
    const auto [f, g] = getSelectionFrequencyRange();
    // Either extent is enough: a time span without frequency limits counts, and so does a
    // frequency band without a time span.
    return (selection.hasTimeRange() && c > d) || f != g;
}

void RetouchOverlay::placeButton(std::int64_t a, float x)
{
    const auto selection = editor->getSelection();
    const auto [d, c] = selection.hasTimeRange() ? selection.getTimeRange() : std::pair{begin, end};
    const auto [f, g] =
        selection.hasFrequencyRange() ? getSelectionFrequencyRange() : editor->getVisibleFrequencyRange();
    // Take a selection of samples 1000 to 3000 and frequencies 200 to 800: the point (1500, 900)
    // lies above it, 100 from the upper limit and 700 from the lower, so the button goes to the
    // upper side, at sample 2000 and frequency 900.
    if (selection.hasFrequencyRange() && d <= a && a <= c && (x < f || x > g))
    {
        buttonSample = (d + c) / 2;
        if (std::abs(g - x) > std::abs(f - x))
        {
            side = lowerSide;
            buttonFrequency = std::min(x, f);
        }
        else
        {
            side = upperSide;
            buttonFrequency = std::max(x, g);
        }
    }
    else
    {
        // The middle is taken between pixel positions and converted back, so the button looks
        // centred whatever the frequency scale.
        const float middle = (editor->frequencyToY(g, lane) + editor->frequencyToY(f, lane)) / 2.0f;
        buttonFrequency = editor->yToFrequency(middle, lane);
        // The nearer end wins, a tie going to the start. For 1000 to 3000, a = 1200 selects the
        // start and min holds the button at 1000, out of the selected span; a = 500 leaves it at
        // 500.
        if (std::abs(c - a) >= std::abs(d - a))
        {
            side = startSide;
            buttonSample = std::min(d, a);
        }
        else
        {
            side = endSide;
            buttonSample = std::max(c, a);
        }
    }
    repaint();
    updateButton();
}

void RetouchOverlay::updateButton()
{
    button.setCentrePosition(sampleToPixel(buttonSample),
                             juce::roundToInt(editor->frequencyToY(buttonFrequency, lane)));
    button.setVisible(enabled && selectionHasArea());
    // Chevrons of the icon font pointing into the region: down, up, right, left.
    static constexpr juce::juce_wchar chevrons[] = {0xf078, 0xf077, 0xf054, 0xf053};
    // side is the index here, so its enumerators must stay in the order upper, lower, start, end.
    const auto glyph = juce::String::charToString(chevrons[side]);
    button.setButtonText(glyph);
    button.setLabelText(glyph);
    button.repaint();
}

void RetouchOverlay::viewRangeChanged(ClipEditor*)
{
    setRange(editor->getRange());
    repaint();
    // The button sits at a pixel position, so a new view needs a new placement although its sample
    // and frequency stay the same.
    updateButton();
}

void RetouchOverlay::selectionChanged(ClipEditor*, const Selection&, const Selection& after)
{
    if (!enabled)
        return;
    const auto channels = after.getChannelSelection();
    // When the button's channel is no longer selected, the button moves to the first selected one;
    // with none selected it stays.
    if (!channels.isSelected(lane))
        for (int channel = 0; channel < editor->getAudioClip()->getNumChannels(); ++channel)
            if (channels.isSelected(channel))
            {
                lane = channel;
                break;
            }
    if (!selectionHasArea())
    {
        button.setVisible(false);
        return;
    }
    const auto [d, c] = after.getTimeRange();
    const auto [f, g] = getSelectionFrequencyRange();
    switch (side)
    {
    case upperSide:
        placeButton((d + c) / 2, g);
        break;
    case lowerSide:
        placeButton((d + c) / 2, f);
        break;
    case startSide:
        // One sample before the start, or after the end in the default case, lies outside the time
        // span, so placeButton picks the same side again: for 1000 to 3000 these are 999 and 3001.
        placeButton(d - 1, f);
        break;
    default:
        placeButton(c + 1, f);
        break;
    }
    updateButton();
}

void RetouchOverlay::placeAtMouse(const juce::MouseEvent& e)
{
    lane = editor->getChannelAt(e.y);
    placeButton(pixelToSample(e.x), editor->yToFrequency(static_cast<float>(e.y), lane));
}

void RetouchOverlay::mouseMove(const juce::MouseEvent& e)
{
    if (!enabled)
        return;
    if (e.mods.isCtrlDown())
    {
        placeAtMouse(e);
        // While Ctrl is held the button follows the pointer; disabled, it cannot swallow the moves
        // and presses meant for the overlay.
        button.setEnabled(false);
    }
    else
        button.setEnabled(true);
}

bool RetouchOverlay::mouseDown(const juce::MouseEvent& e)
{
    if (!enabled)
        return false;
    if (!e.mods.isCtrlDown())
    {
        // A plain press hides the button and returns false to leave the gesture to the host;
        // mouseUp is what shows it again.
        button.setVisible(false);
        return false;
    }
    placeAtMouse(e);
    return true;
}

bool RetouchOverlay::mouseUp(const juce::MouseEvent& e)
{
    if (!enabled)
        return false;
    if (!e.mods.isCtrlDown())
    {
        button.setVisible(enabled);
        return false;
    }
    placeAtMouse(e);
    return true;
}

void RetouchOverlay::buttonClicked(juce::Button* clicked)
{
    if (clicked != &button)
        return;
    // side < startSide is true for the upper and lower sides, which also depends on the
    // enumerators' order.
    editor->getAudioClip()->retouch(buttonSample, buttonFrequency, side < startSide, editor->getSelection(),
                                    static_cast<float>(editor->retouchStrength), editor->retouchMethod);
}

void RetouchOverlay::boundsChanged(const juce::Rectangle<int>& newBounds)
{
    setArea({0, 0, newBounds.getWidth(), newBounds.getHeight()});
}

void RetouchOverlay::paint(juce::Graphics& g)
{
    const auto selection = editor->getSelection();
    if (!enabled || selection.isEmpty())
        return;
    const auto channels = selection.getChannelSelection();
    // The cast picks the overload taking 0 to 255, so 0x4c is 76 of 255, about 30 percent.
    const auto guide = juce::Colours::white.withAlpha(static_cast<juce::uint8>(0x4c));
    const auto edge = juce::Colour(0xff00ff00);
    const int x = sampleToPixel(buttonSample);
    for (int i = 0; i < editor->getAudioClip()->getNumChannels(); ++i)
    {
        if (!channels.isSelected(i))
            continue;
        const int y = juce::roundToInt(editor->frequencyToY(buttonFrequency, i));
        if (side == upperSide || side == lowerSide)
        {
            const auto [t0, t1] = selection.hasTimeRange() ? selection.getTimeRange() : std::pair{begin, end};
            // The faint line spans the full width, and the green one is painted over it across the
            // selected time.
            g.setColour(guide);
            g.fillRect(0, y, bounds.getWidth(), 1);
            g.setColour(edge);
            g.fillRect(sampleToPixel(t0), y, sampleToPixel(t1) - sampleToPixel(t0), 1);
        }
        else
        {
            const auto column = [&](std::pair<float, float> band)
            {
                const int top = juce::roundToInt(editor->frequencyToY(band.second, i));
                const int bottom = juce::roundToInt(editor->frequencyToY(band.first, i));
                // min and abs give a height that is not negative, whichever limit lies higher on
                // the screen.
                g.fillRect(x, std::min(top, bottom), 1, std::abs(bottom - top));
            };
            g.setColour(guide);
            column(editor->getVisibleFrequencyRange());
            g.setColour(edge);
            column(selection.hasFrequencyRange() ? getSelectionFrequencyRange() : editor->getVisibleFrequencyRange());
        }
    }
}
} // namespace kelm
