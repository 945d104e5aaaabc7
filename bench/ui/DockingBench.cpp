#include "ui/docking/ComponentDock.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace
{
// A main dock with 12 panels in three levels of splits (and one tab group), as a
// crowded main window: resizing it lays out every dock, pane and panel.
struct TwelvePanelDock
{
    TwelvePanelDock()
    {
        for (int i = 0; i < 12; ++i)
        {
            panels.push_back(std::make_unique<kelm::ui::DockableComponent>("Panel " + juce::String(i)));
            panels.back()->dockName = panels.back()->getName();
            panels.back()->setSize(240, 160);
        }
        dock.setSize(1400, 900);
        dock.setContentComponent(&centre);
        auto* right = dock.addDockable(kelm::ui::dockRight, panel(0), 0);
        auto* bottom = dock.addDockable(kelm::ui::dockBottom, panel(1), 0);
        auto* left = dock.addDockable(kelm::ui::dockLeft, panel(2), 0);
        auto* rightLower = right->addDockable(kelm::ui::dockBottom, panel(3), 0);
        right->addDockable(kelm::ui::dockTop, panel(4), 0);
        rightLower->addDockable(kelm::ui::dockRight, panel(5), 0);
        auto* bottomRight = bottom->addDockable(kelm::ui::dockRight, panel(6), 0);
        bottomRight->addDockable(kelm::ui::dockBottom, panel(7), 0);
        bottom->addDockable(kelm::ui::dockLeft, panel(8), 0);
        left->addDockable(kelm::ui::dockBottom, panel(9), 0);
        left->addDockable(kelm::ui::dockCentre, panel(10), 0);
        bottomRight->addDockable(kelm::ui::dockCentre, panel(11), 0);
    }

    kelm::ui::DockableComponent* panel(int i) { return panels[static_cast<size_t>(i)].get(); }

    std::vector<std::unique_ptr<kelm::ui::DockableComponent>> panels;
    kelm::ui::DockableComponent centre{""};
    kelm::ui::ComponentDock dock;
};
} // namespace

// One step of a window drag: the main dock gets a new size and lays out the whole tree.
// Target: at most 2 ms, so that resizing keeps 60 frames per second.
static void BM_DockResize12Panels3Levels(benchmark::State& state)
{
    TwelvePanelDock layout;
    int step = 0;
    for (auto _ : state)
    {
        ++step;
        layout.dock.setSize(1200 + (step % 200), 800 + (step % 100));
        benchmark::DoNotOptimize(layout.panel(7)->getWidth());
    }
}
BENCHMARK(BM_DockResize12Panels3Levels)->Unit(benchmark::kMicrosecond);

// One drag event that moves between two docks: the highlight is refreshed and the local
// cross rebuilt every time (the worst case). Target: at most 1 ms per event.
static void BM_UpdateDropTargets(benchmark::State& state)
{
    TwelvePanelDock layout;
    layout.dock.addToDesktop(0);
    layout.dock.setVisible(true);
    const juce::Point<int> positions[] = {layout.panel(7)->getScreenBounds().getCentre(),
                                          layout.panel(5)->getScreenBounds().getCentre()};
    size_t step = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(layout.dock.updateDropTargets(layout.panel(0), positions[++step % 2]));
    layout.dock.clearDropTargets();
    layout.dock.removeFromDesktop();
}
BENCHMARK(BM_UpdateDropTargets)->Unit(benchmark::kMicrosecond);

// Restoring a layout of three levels, a tab group and two floating windows, as at
// start-up. Target: at most 100 ms.
static void BM_RestoreLayoutWithTwoWindows(benchmark::State& state)
{
    TwelvePanelDock layout;
    layout.dock.addToDesktop(0);
    layout.dock.setVisible(true);
    layout.dock.toggleDockable(layout.panel(8));
    layout.dock.toggleDockable(layout.panel(9));
    layout.dock.addDockable(kelm::ui::dockFloating, layout.panel(8), 0);
    layout.dock.addDockable(kelm::ui::dockFloating, layout.panel(9), 0);
    const auto saved = layout.dock.createWindowLayoutXml();
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(layout.dock.restoreWindowLayout(*saved));
        // The posted calls (fronting the windows) run between restores, untimed.
        state.PauseTiming();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
        state.ResumeTiming();
    }
    layout.dock.removeFromDesktop();
}
BENCHMARK(BM_RestoreLayoutWithTwoWindows)->Unit(benchmark::kMillisecond);
