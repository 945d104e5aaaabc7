#pragma once

#include "dsp/maths/RealFft.h"
#include "dsp/processors/BaseSpectralProcessor.h"
#include "dsp/signals/AudioFormat.h"
#include "dsp/signals/Signal.h"

#include <atomic>

/** What the two spectral repair processors (clip repair and click repair) share: the formats they accept, their
    frame geometry (N = the power of two nearest to rate / frames per second, overlap 4) and their windows, which
    resynthesise only the middle two hops of each frame. */
namespace kelm::audio
{
/** True for formats the spectral repair processors accept: equal channel counts (at least one) and equal sample
    rates between 1 kHz and 10 MHz. */
bool acceptsRepairFormats(const AudioFormat& input, const AudioFormat& output);

/** The windows of the spectral repair processors (channels x frameSize each): a square-root Hann analysis window
    of the whole frame summing to 1 per channel (a sinusoid of amplitude A on a bin shows magnitude A / 2), and a
    synthesis window that is a Hann window of two hops divided by the analysis window in the middle of the frame,
    zero elsewhere, times 1 / frameSize, so that analysis x synthesis overlap-adds to 1. Allocates. */
void makeRepairWindows(int channels, int frameSize, int overlap, Signal32& analysis, Signal32& synthesis);

class SpectralRepairProcessor : public BaseSpectralProcessor
{
public:
    /** Installs the repair windows (makeRepairWindows); with frame size 0, the base's empty windows. */
    void updateWindows() override;

protected:
    /** The first step of a repair processor's setFormats, under its lock: refuses what acceptsRepairFormats
        refuses (false, nothing changed); otherwise stores the formats, the channel count and sample rate, sets
        frameLength to the power of two nearest to rate / framesPerSecond and binCount to frameLength / 2 + 1, and
        plans the transform for it. The caller then sizes its buffers and calls startFrames. Allocates. */
    bool setRepairFormats(const AudioFormat& input, const AudioFormat& outFormat, double framesPerSecond);

    /** setFrameSize(frameLength, frameLength / 4): windows, the base's buffers, and a reset. */
    void startFrames();

    /** Read by the message thread too (detection rates), hence atomic. */
    std::atomic<int> channelCount{0};
    double sampleRate = 0.0;
    /** The processor's own transform for the repair iterations (the base keeps another for the frames). */
    RealFft transform;
    int frameLength = 0;
    int binCount = 0;
};
} // namespace kelm::audio
