#pragma once

#include "editing/BaseMediaSource.h"
#include "editors/BaseViewRange.h"
#include "editors/OverlayHost.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace kelm
{
/** The waveform of a source over a fixed view range, with overlays on top (the volume curve's editor draws its
    curve over it). No selection, cursor or playback: without overlays the component is passive. The overlays
    belong to the owner, which copies the view range into them. Message thread only. */
class WaveformOverlayHost : public juce::Component, public BaseViewRange, public OverlayHost
{
public:
    enum ColourIds
    {
        hostBackgroundColourId = 0x2001e00,
        hostFrameColourId = 0x2001e01,
        hostWaveformColourId = 0x2001e02
    };

    WaveformOverlayHost(std::shared_ptr<editing::BaseMediaSource> source, SampleRange range);
    ~WaveformOverlayHost() override;

    /** Replaces the desktop's main display scale (tests draw at scale 2 on a scale-1 display). */
    void setDisplayScaleSource(std::function<float()> scaleSource) { displayScaleSource = std::move(scaleSource); }
    float getDisplayScale() const;

    /** The waveform mask of the current view at the display's physical resolution; a cleared one for an empty
        source, an invalid image without a source or size. */
    juce::Image renderWaveform() const;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void mouseMove(const juce::MouseEvent& e) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;
    juce::MouseCursor getMouseCursor() override;

private:
    std::shared_ptr<editing::BaseMediaSource> source;
    std::function<float()> displayScaleSource;
};
} // namespace kelm
