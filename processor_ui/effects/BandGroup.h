#pragma once

#include "ui/graphs/EqualizerCurveEditor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

/** The band selector of the equaliser editors: twelve tabs along the top, one per band that is on, ordered by
    frequency, over a shaded panel on which the owner lays the selected band's controls. Holds no band data: it
    reads records and selection from the curve editor it follows and selects through it. Message thread only. */
class BandGroup : public juce::Component, public kelm::ui::EqualizerCurveEditor::Listener
{
public:
    /** Milliseconds since the epoch; the system clock unless a test steps its own. */
    using Clock = std::function<std::int64_t()>;

    static constexpr int numBands = 12;
    /** The key of a band that is off: behind every frequency. */
    static constexpr float offKey = 3.4028235e38f;
    static constexpr int offType = 8;

    BandGroup();
    /** Does not leave the curve editor's listeners: the owner deletes the curve editor right after the group. */
    ~BandGroup() override;

    /** Follows editor (not owned) and listens to it. Called once, after the owner made its children. */
    void setCurveEditor(kelm::ui::EqualizerCurveEditor* editor);
    kelm::ui::EqualizerCurveEditor* getCurveEditor() const noexcept { return curveEditor; }

    /** The next (forward) or previous enabled band after band in frequency order, wrapping; band
        itself when it is the only one on, -1 when none is on. From -1 (no band) forward gives the lowest
        enabled band and backward the highest. */
    int getAdjacentBand(int band, bool forward) const;

    /** The band shown at tab position (as the last paint ordered them). */
    int getBandAtPosition(int position) const;
    /** Tab rectangles, one per position, from the last resize. */
    const std::vector<juce::Rectangle<float>>& getTabBounds() const noexcept { return tabBounds; }
    int getHoveredTab() const noexcept { return hoveredTab; }
    float getStripHeight() const noexcept { return stripHeight; }

    void setClock(Clock newClock) { clock = std::move(newClock); }

    /** Rebuilds the display order from the curve editor (done by every paint). */
    void updateBandOrder();

    void resized() override;
    void paint(juce::Graphics& g) override;
    void mouseMove(const juce::MouseEvent& e) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;

    void bandChanged(kelm::ui::EqualizerCurveEditor* editor, int index,
                     kelm::ui::EqualizerCurveEditor::Band& band) override;
    void bandDoubleClicked(kelm::ui::EqualizerCurveEditor* editor, int index) override;
    void bandSelected(kelm::ui::EqualizerCurveEditor* editor, int index) override;
    void addBandRequested(kelm::ui::EqualizerCurveEditor* editor, float frequency, float gain) override;
    void dragModifiersChanged(kelm::ui::EqualizerCurveEditor* editor, bool solo, bool bypass) override;

private:
    std::vector<std::pair<float, int>> currentOrder() const;
    int tabAt(juce::Point<float> point) const;
    void repaintStrip();
    bool isBandOn(int band) const;

    int hoveredTab = -1;
    float stripHeight = 21.0f;
    std::int64_t lastWheelTime = 0;
    std::vector<std::pair<float, int>> bandOrder;
    std::vector<juce::Rectangle<float>> tabBounds;
    kelm::ui::EqualizerCurveEditor* curveEditor = nullptr;
    Clock clock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(BandGroup)
};
