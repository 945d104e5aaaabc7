#pragma once

#include "core/graphics/GraphicsTypes.h"
#include "core/graphics/IBaseGraphics.h"
#include "dsp/io/BaseAudioReader.h"
#include "dsp/processors/SampleRateConversion.h"
#include "dsp/signals/Signal.h"
#include "editing/BaseEnvelopeReader.h"
#include "editing/visualizers/BaseAudioVisualizer.h"

namespace kelm::editing
{
class TimelineClip;
}

namespace kelm::audio
{
/** Draws a source as a waveform: white shapes on a transparent background, a mask the clip editor tints.

    Zoomed in (fewer frames than pixel columns) the samples are resampled to one value per column and stroked as
    a line, with a 5 x 5 square on every sample beyond 6 pixels per sample. Zoomed out, the per-column minimum
    and maximum are filled as an outline, taken from the peak envelope once the range holds at least one peak per
    column and from the samples before that (or when the source has no envelope). Vertical view units are
    amplitudes, full scale 1.

    Its settings are only read by the clip editor's painting. render and the drawing steps use the resampler:
    one drawing at a time (the owner's rendering worker). */
class WaveformVisualizer : public BaseAudioVisualizer
{
public:
    static constexpr int selectionGridProperty = 0;
    static constexpr int showZeroLineProperty = 1;
    static constexpr int showIllegalRangeProperty = 2;

    /** The peaks of a timeline clip's source range, repeated along the clip (ClipEnvelopeReader.h). */
    class ClipEnvelopeReader;

    WaveformVisualizer();
    ~WaveformVisualizer() override;

    /** (-2, 2). */
    VerticalRange getVerticalLimits() override;
    /** (-1, 1). */
    VerticalRange getDefaultVerticalRange() override;

    /** Clears the bitmap to transparent black, then draws the samples (end - start below the width) or the
        outline. An empty range or no source leaves the cleared bitmap. Throws what the source's readers throw,
        and the graphics layer's "COM exception: " error when drawing fails. */
    void render(graphics::BitmapImage& image, SampleRange range) override;

    /** Fills minima and maxima (both C x W, shaped by the caller) with each column's extremes over frames
        [start, end), widened by pixelAmplitude / 2 and joined to the previous column's edge. Reads the envelope
        when it holds at least W peaks over the range (and reads it without failure), else the samples; frames
        are read in chunks, so a long range costs no more memory than a short one. An empty range gives zeros. */
    void computePixelExtrema(BaseAudioReader& reader, BaseEnvelopeReader* envelopeReader, SampleRange range,
                             Signal32& minima, Signal32& maxima, float pixelAmplitude);

    /** The outline of each lane, filled, from computePixelExtrema over round(width) columns. Draws within the
        caller's pass. */
    void drawEnvelope(BaseAudioReader& reader, BaseEnvelopeReader* envelopeReader, graphics::IBaseGraphics& graphics,
                      graphics::Size size, SampleRange range);

    /** The samples of each lane, resampled to one value per column and stroked; squares beyond 6 pixels per
        sample. Meant for ranges narrower than the bitmap: std::invalid_argument for a range whose frames do not
        fit one block. Draws within the caller's pass. */
    void drawSamples(BaseAudioReader& reader, graphics::IBaseGraphics& graphics, graphics::Size size,
                     SampleRange range);

    /** Draws a timeline clip's thumbnail: frames [start, end) of the clip's own time line (0 is the clip's
        start), its source range repeated from the source offset on, every second repetition shaded with
        (0, 0, 0, 0.3). The source becomes the clip's media source. A source range shorter than one peak (or
        empty), an empty range, or a source without a reader leaves the bitmap cleared. Same threads and errors
        as render; the caller holds the timeline's lock or owns the clip. */
    void renderTimelineClip(editing::TimelineClip& clip, graphics::BitmapImage& image, SampleRange range);

    /** Makes renderTimelineClip, on a visualizer with default settings made for each picture, the process-wide
        drawer of TimelineClip::getWaveformImage. Any thread; the multitrack views call it once. */
    static void installTimelineClipRenderer();

    /** The resampler of drawSamples (parameter 4 "LinearInterpolation" is on). */
    SampleRateConversion& getResampler() { return resampler; }

private:
    /** What one drawing step reads of the message thread's state, copied once at its start. */
    struct Lanes
    {
        float range = 0.0f;
        float top = 0.0f;
        int count = 1;
        bool separate = true;
        float height = 0.0f;

        float toY(float value) const { return (top - value) * height / range; }
    };
    Lanes takeLanes(int channels, float bitmapHeight) const;
    static void beginLane(graphics::IBaseGraphics& graphics, const Lanes& lanes, int lane, float width);
    static void endLanes(graphics::IBaseGraphics& graphics);

    SampleRateConversion resampler;
};
} // namespace kelm::audio
