#pragma once

#include "ui/docking/DockableComponent.h"
#include "ui/themes/BaseTheme.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

/** What the docking tests share: named panels, synthesised mouse events and pixel probes. */
namespace kelm::test
{
/** A panel with a title, a layout key and a size. */
inline std::unique_ptr<ui::DockableComponent> makePanel(const juce::String& name, int width = 200, int height = 150)
{
    auto panel = std::make_unique<ui::DockableComponent>(name);
    panel->dockName = name;
    panel->setSize(width, height);
    return panel;
}

/** A panel as the analyzers look in the screenshots: the theme's background and its
    name (or "Main component") in the middle. */
class PaintedPanel : public ui::DockableComponent
{
public:
    explicit PaintedPanel(const juce::String& name) : ui::DockableComponent(name) { dockName = name; }

    void paint(juce::Graphics& g) override
    {
        if (auto* theme = ui::BaseTheme::find(*this))
            theme->fillBackground(g, getWidth(), getHeight());
        g.setColour(juce::Colours::white.withAlpha(0.6f));
        g.setFont(16.0f);
        g.drawText(getName().isEmpty() ? juce::String("Main component") : getName(), getLocalBounds(),
                   juce::Justification::centred);
    }
};

/** A mouse event on component at a position in its own coordinates; the press was at
    downPosition (the same unless given). */
inline juce::MouseEvent mouseEventAt(juce::Component& component, juce::Point<int> position,
                                     juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier,
                                     std::optional<juce::Point<int>> downPosition = std::nullopt)
{
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto now = juce::Time::getCurrentTime();
    const auto down = downPosition.value_or(position).toFloat();
    return juce::MouseEvent(source, position.toFloat(), mods, juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f,
                            0.0f, &component, &component, now, down, now, 1, down != position.toFloat());
}

inline juce::Image renderComponent(juce::Component& component)
{
    return component.createComponentSnapshot(component.getLocalBounds(), true, 1.0f)
        .convertedToFormat(juce::Image::ARGB);
}

inline void expectPixel(const juce::Image& image, int x, int y, juce::uint32 argb, int tolerance = 2)
{
    const auto got = image.getPixelAt(x, y);
    const juce::Colour want(argb);
    const auto text = "at (" + std::to_string(x) + ", " + std::to_string(y) + ") got " +
                      got.toDisplayString(true).toStdString() + ", want " + want.toDisplayString(true).toStdString();
    EXPECT_NEAR(got.getRed(), want.getRed(), tolerance) << text;
    EXPECT_NEAR(got.getGreen(), want.getGreen(), tolerance) << text;
    EXPECT_NEAR(got.getBlue(), want.getBlue(), tolerance) << text;
}
} // namespace kelm::test
