// A saved dock layout restored as the main window restores it (the text's bounds, then the layout's own checks,
// the default when refused), on a dock with the application's panels. Whatever the text, the main component ends
// shown once, and the layout then written restores to one that writes the same tree again. Needs an X display
// (floating windows): scripts/fuzz runs it under xvfb-run.
#include "fuzz/FuzzSupport.h"
#include "ui/DesktopDisplay.h"
#include "ui/docking/ComponentDock.h"
#include "ui/docking/FloatingDockWindow.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace
{
struct Layout
{
    Layout()
    {
        dock.setSize(1000, 600);
        dock.setContentComponent(&centre);
        for (const char* name :
             {"Level Meter", "Loudness Meter", "Spectrum Analyzer", "Correlation Meter", "Time Display"})
        {
            auto panel = std::make_unique<kelm::ui::DockableComponent>(name);
            panel->setSize(200, 150);
            panels.push_back(std::move(panel));
        }
        auto* right = dock.addDockable(kelm::ui::dockRight, panels[0].get(), 0);
        right->addDockable(kelm::ui::dockBottom, panels[3].get(), 0);
        auto* below = dock.addDockable(kelm::ui::dockBottom, panels[2].get(), 0);
        below->addDockable(kelm::ui::dockCentre, panels[1].get(), 0);
        dock.addDockable(kelm::ui::dockFloating, panels[4].get(), 0);
        dock.saveLayoutSnapshot();
    }

    // The window-manager atoms JUCE's windows need, which a bare virtual display lacks; before JUCE starts.
    kelm::ui::DesktopDisplay display;
    juce::ScopedJuceInitialiser_GUI juce;
    kelm::ui::DockableComponent centre{""};
    std::vector<std::unique_ptr<kelm::ui::DockableComponent>> panels;
    kelm::ui::ComponentDock dock;
};

/** Tags and names of the tree, without sizes (a restore may move a divider by a few pixels). */
juce::String shape(const juce::XmlElement& element)
{
    juce::String text = element.getTagName() + "(" + element.getStringAttribute("NAME") + ")";
    for (const auto* child : element.getChildIterator())
        text << shape(*child);
    return text + "/";
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Layout layout;
    auto& dock = layout.dock;
    dock.restoreLayoutOrDefault(juce::String::fromUTF8(reinterpret_cast<const char*>(data), static_cast<int>(size)));
    kelm::fuzz::check(layout.centre.getParentComponent() != nullptr, "the main component is shown");

    const auto written = dock.createWindowLayoutXml();
    kelm::fuzz::check(dock.restoreWindowLayout(*written), "a written layout restores");
    const auto again = dock.createWindowLayoutXml();
    kelm::fuzz::check(shape(*written) == shape(*again), "a written layout restores to itself");
    return 0;
}
