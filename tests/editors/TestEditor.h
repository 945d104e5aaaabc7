#pragma once

#include "editing/AudioClip.h"
#include "editing/AudioProcessingReader.h"
#include "editing/SegmentedAudio.h"
#include "editors/AnchorOverlay.h"
#include "editors/BaseEditor.h"
#include "tests/editing/ClipTestSupport.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace kelm::test
{
/** A ramp (frame n holds n / length) on every channel, as a clip of its own store. */
inline std::shared_ptr<audio::AudioClip> makeRampClip(int frames, int channels = 1, double rate = 48000.0)
{
    audio::Signal32 ramp(channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            ramp.getWritePointer(c)[i] = static_cast<float>(i) / static_cast<float>(frames);
    return makeClipOf(ramp, rate);
}

/** The smallest editor over a clip: plays the clip's own reader, paints the background, the selection, the
    cursor and its overlays, and records every repaint request and every call of the derived-class hooks. The mouse
    mode of every press is `mode`. Editors of other components' tests (the time ruler, the scroll bars) reuse it. */
class TestEditor final : public BaseEditor
{
public:
    TestEditor(AudioIO* io, std::shared_ptr<audio::AudioClip> editedClip)
        : BaseEditor(io), clip(std::move(editedClip)), anchorOverlay(this, clip.get(), clip.get())
    {
        addOverlay(&anchorOverlay);
        setLength(clip->getLength());
    }
    ~TestEditor() override { removeOverlay(&anchorOverlay); }

    /** Lays the editor out over the whole component. */
    void resized() override
    {
        setArea(getLocalBounds());
        BaseEditor::resized();
    }

    void paint(juce::Graphics& g) override
    {
        g.fillAll(findColour(backgroundColourId));
        const auto selected = getSelection();
        if (selected.hasTimeRange())
        {
            const int x0 = sampleToPixel(selected.getTimeRange().first);
            const int x1 = sampleToPixel(selected.getTimeRange().second);
            g.setColour(findColour(selectionColourId));
            g.fillRect(x0, area.getY(), std::max(1, x1 - x0), area.getHeight());
        }
        if (isCursorVisible())
        {
            g.setColour(findColour(cursorColourId));
            g.fillRect(sampleToPixel(getCursorPosition()), area.getY(), 1, area.getHeight());
        }
        paintOverlays(g);
    }

    juce::Image renderOverview(int width, int height) override
    {
        return overviewRenderer ? overviewRenderer(width, height) : juce::Image(juce::Image::ARGB, width, height, true);
    }
    AnchorSupport* getAnchorSupport() override { return clip.get(); }
    ChangeManager* getChangeManager() override { return clip.get(); }
    audio::AudioFormat getFormat() override { return clip->getFormat(); }

    using BaseEditor::constrainRange;
    using BaseEditor::handleDrag;
    using BaseEditor::snapPosition;
    using BaseViewRange::storeRange;

    std::shared_ptr<audio::AudioClip> clip;
    AnchorOverlay anchorOverlay;
    int mode = 2;
    std::vector<juce::Rectangle<int>> repaints;
    std::vector<SampleRange> viewHistory;
    std::vector<float> verticalZooms, verticalScrolls;
    std::vector<juce::Point<int>> contextMenus;
    std::vector<int> createdReaderModes;
    int drags = 0;
    /** Makes the played reader instead of the clip's own (a reader that never allocates, for real-time tests). */
    std::function<std::shared_ptr<audio::BaseAudioReader>()> readerFactory;
    /** Draws the miniature instead of a clear image (the overview strip's tests). */
    std::function<juce::Image(int, int)> overviewRenderer;
    /** The mouse position auto-scrolling sees. */
    juce::Point<int> mousePosition;

protected:
    void rangeChanged(SampleRange oldRange, SampleRange newRange) override
    {
        anchorOverlay.setVisibleRange(newRange);
        BaseEditor::rangeChanged(oldRange, newRange);
    }
    int getMouseMode(juce::Point<int>, int) override { return mode; }
    void beginDrag(juce::Point<int>, int) override {}
    void continueDrag(juce::Point<int>, int) override { ++drags; }
    void endDrag(juce::Point<int>, int) override {}
    void zoomVertically(float factor) override { verticalZooms.push_back(factor); }
    void scrollVertically(float fraction) override { verticalScrolls.push_back(fraction); }
    void showContextMenu(juce::Point<int> screenPosition) override { contextMenus.push_back(screenPosition); }
    void pushViewHistory(const SampleRange& range) override { viewHistory.push_back(range); }
    void requestRepaint(juce::Rectangle<int> region) override
    {
        repaints.push_back(region);
        BaseEditor::requestRepaint(region);
    }
    juce::Point<int> getCurrentMousePosition() override { return mousePosition; }
    std::shared_ptr<audio::BaseAudioReader>
    createPlaybackReader(int readerMode, std::shared_ptr<audio::BaseAudioProcessor> processor) override
    {
        createdReaderModes.push_back(readerMode);
        std::shared_ptr<audio::BaseAudioReader> reader =
            readerFactory ? readerFactory() : std::make_shared<audio::SegmentedAudio::AudioReader>(*clip);
        if (processor != nullptr)
            return std::make_shared<audio::AudioProcessingReader>(reader, processor);
        return reader;
    }
};
} // namespace kelm::test
