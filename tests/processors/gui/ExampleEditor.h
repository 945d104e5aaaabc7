/*
 * Provides a small processor editor with known parameters, controls and layout. One static table
 * drives both the creation of the children in the constructor and their placement in resized, so a
 * control's bounds are written once. The constructor then binds the controls to parameters 0 to 3,
 * and updateControls brings the processor's values back into them.
 */
#pragma once

#include "processors/ParameterBinding.h"
#include "processors/ProcessorHeaderComponent.h"
#include "processors/ProcessorParameterSlider.h"
#include "processors/ProcessorUI.h"
#include "tests/processors/SettingsTestProcessors.h"
#include "ui/layout/ChildTable.h"

#include <atomic>

namespace kelm::test
{
/** The parameters of the example editor: three levels and a switch. */
inline std::vector<ParameterSpec> exampleParameters()
{
    // The indices must match the attachToParameter calls in ExampleEditor. The last number is the
    // default, so Threshold starts at -20 in its range of -60 to 0.
    return {{0, "Threshold", "dB", -60.0f, 0.0f, -20.0f},
            {1, "Attack", "ms", 0.1f, 100.0f, 10.0f},
            {2, "Release", "ms", 1.0f, 1000.0f, 100.0f},
            {3, "Sidechain", "", 0.0f, 1.0f, 0.0f}};
}

/** How a processor editor is written: its child table, the design size, updateControls and nothing else. It
    counts its refreshes, and where they ran, for the tests of the base. */
class ExampleEditor final : public audio::ProcessorUI
{
public:
    explicit ExampleEditor(audio::BaseAudioProcessor& processor) : ProcessorUI(processor)
    {
        // Must come first: header is a null pointer until the table's rows are built, and setSize
        // below calls resized, which lays out these children.
        ui::buildChildren(*this, table());
        threshold.attachToParameter(processor, 0);
        attack.attachToParameter(processor, 1);
        release.attachToParameter(processor, 2);
        sidechain.attachToParameter(processor, 3);
        setSize(640, 240);
        header->setProcessorUI(this);
    }

    static const ui::ChildTable<ExampleEditor>& table()
    {
        using namespace ui::layout;
        // The rows hold member pointers, not objects, so all editors can share one table. At a
        // width of 640, W - 32 gives 608, which leaves a margin of 16 on both sides.
        static const ui::ChildTable<ExampleEditor> rows{
            {&ExampleEditor::header, "header", nullptr, {0, 0, W, 48}},
            {&ExampleEditor::threshold, "threshold", nullptr, {16, 64, W - 32, 28}},
            {&ExampleEditor::attack, "attack", nullptr, {16, 100, W - 32, 28}},
            {&ExampleEditor::release, "release", nullptr, {16, 136, W - 32, 28}},
            {&ExampleEditor::sidechain, "sidechain", "Sidechain", {16, 176, 160, 24}},
        };
        return rows;
    }

    void resized() override
    {
        ProcessorUI::resized();
        ui::layoutChildren(*this, table());
    }

    void paint(juce::Graphics& g) override { fillBackground(g, getWidth(), getHeight()); }

    void updateControls() override
    {
        ++refreshes;
        // Only asks about the message manager and does not create one, so the check is usable from
        // any thread.
        if (!juce::MessageManager::existsAndIsCurrentThread())
            ++refreshesOffMessageThread;
        for (auto* slider : {&threshold, &attack, &release})
            slider->updateFromProcessor();
        sidechain.updateFromProcessor();
    }

    std::unique_ptr<audio::ProcessorHeaderComponent> header;
    audio::ProcessorParameterSlider threshold, attack, release;
    audio::ParameterToggleButton sidechain;
    // Atomic, because a refresh may be counted on one thread while a test reads the number on
    // another.
    std::atomic<int> refreshes{0};
    std::atomic<int> refreshesOffMessageThread{0};
};
} // namespace kelm::test
