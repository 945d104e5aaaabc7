/*
 * Finds tracks by following runs of quiet and loud samples through the clip. prepare turns the
 * settings into sample counts and a linear threshold and clears the run state; analyzeBlock
 * filters each block and continues the run counters where the block before left them; finish
 * closes the tail and writes the anchors. Filters and counters carry over between blocks, so the
 * blocks must come in order and without gaps.
 */
#include "editing/TrackSplitAnalysisTask.h"

#include "core/Anchor.h"
#include "core/TranslationHook.h"
#include "dsp/filters/FilterDesign.h"
#include "editing/AudioClip.h"
#include "editing/OpenChange.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>

namespace kelm::editing
{
namespace
{
constexpr double filterQ = 0.7071067811865;

// A null clip gives an empty selection, since this runs for the base class initialiser, ahead of
// the constructor's body.
Selection wholeClip(const audio::AudioClip* clip)
{
    return Selection({0, clip != nullptr ? clip->getLength() : 0});
}

/** Seconds to samples, rounded; settings far outside any sensible range saturate instead of overflowing. */
std::int32_t toSamples(float seconds, double sampleRate)
{
    // NaN fails the first test below and gives the minimum; a plain "samples <= minimum" would let
    // it through to the cast, which is undefined for NaN. 2.0 s at 44100 Hz gives 88200.
    const double samples = std::nearbyint(static_cast<double>(seconds) * sampleRate);
    if (!(samples > static_cast<double>(std::numeric_limits<std::int32_t>::min())))
        return std::numeric_limits<std::int32_t>::min();
    if (samples >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(samples);
}
} // namespace

// clip is copied into the base class, not moved, because the same argument list reads clip.get()
// and the arguments may be evaluated in any order.
TrackSplitAnalysisTask::TrackSplitAnalysisTask(int regions, std::shared_ptr<audio::AudioClip> clip,
                                               BaseTask::Listener* listener)
    : BaseAnalysisTask(translateText("Automatic track splitting"), clip, wholeClip(clip.get()), listener),
      markRegions(regions)
{
    setFloat(minimumPauseSeconds, 2.0f);
    setFloat(minimumTrackSeconds, 20.0f);
    setFloat(thresholdDb, -30.0f);
}

TrackSplitAnalysisTask::~TrackSplitAnalysisTask() = default;

void TrackSplitAnalysisTask::prepare(const audio::AudioFormat& format)
{
    const double fs = format.sampleRate;
    minimumPause = toSamples(getFloat(minimumPauseSeconds, 2.0f), fs);
    minimumTrack = toSamples(getFloat(minimumTrackSeconds, 20.0f), fs);
    // -30 dB becomes 10^(-1.5), about 0.0316, so analyzeBlock compares amplitudes without a
    // logarithm per sample.
    threshold = static_cast<float>(std::pow(10.0, static_cast<double>(getFloat(thresholdDb, -30.0f)) / 20.0));

    firstBlock = true;
    quiet = false;
    runLength = 0;
    sinceSplit = 0;
    position = getSelection().getTimeRange().first;
    tracks.clear();

    highPass.setCoefficients({audio::designHighPassFilter(150.0, fs, filterQ)});
    lowPass.setCoefficients({audio::designLowPassFilter(3000.0, fs, filterQ)});
    highPass.reset();
    lowPass.reset();
}

void TrackSplitAnalysisTask::analyzeBlock(const audio::Signal32& block)
{
    const int frames = block.getNumFrames();
    if (frames < 1)
        return;
    level.makeWritable(1, frames, blockSize);
    float* x = level.getWritePointer(0);
    std::fill(x, x + frames, 0.0f);
    // Without scaling, two in-phase channels at 0.02 add up to 0.04 and are loud against a
    // threshold of 0.0316, although neither is alone.
    for (int c = 0; c < block.getNumChannels(); ++c)
    {
        const float* in = block.getReadPointer(c);
        for (int i = 0; i < frames; ++i)
            x[i] += in[i];
    }
    highPass.process(level, level);
    lowPass.process(level, level);
    for (int i = 0; i < frames; ++i)
        x[i] = std::abs(x[i]);

    if (firstBlock)
    {
        // A clip that opens with a quiet block starts inside a pause. run and since then grow
        // together, so since - run is 0 at the first loud sample and leading silence closes no
        // track unless the minimum track is negative.
        quiet = threshold > *std::max_element(x, x + frames);
        firstBlock = false;
    }

    // Locals keep the per-sample loop free of member writes.
    bool wasQuiet = quiet;
    std::int64_t run = runLength;
    std::int64_t since = sinceSplit;
    std::int64_t at = position;
    for (int i = 0; i < frames; ++i)
    {
        const bool q = threshold > x[i];
        if (q != wasQuiet)
        {
            // run is the pause just ended, since - run the track ahead of it. At 44100 Hz the
            // default limits are 88200 and 882000: 1000000 samples of music, 100000 quiet ones and
            // a loud sample at 1100000 close the track 0 to 1100000.
            if (wasQuiet && run > minimumPause && since - run > minimumTrack)
            {
                tracks.push_back({at - since, at});
                since = 0;
            }
            wasQuiet = q;
            run = 0;
        }
        // Counted after the test, so the loud sample that closes a track is the first one of the
        // next.
        ++since;
        ++run;
        ++at;
    }
    // Stored back so that a pause reaching across a block border is measured as one run.
    quiet = wasQuiet;
    runLength = run;
    sinceSplit = since;
    position = at;
}

void TrackSplitAnalysisTask::finish()
{
    // No loud sample follows the tail, so the test in analyzeBlock cannot close it; a tail that
    // fails this one gets no anchor.
    if (sinceSplit - runLength > minimumTrack)
    {
        tracks.push_back({position - sinceSplit, position});
        sinceSplit = 0;
    }

    audio::AudioClip& clip = *getSource();
    if (!clip.beginChange(true, translateText("Automatic track splitting")))
        throw std::runtime_error(translateText("Unable to set the commit lock on clip content"));
    OpenChange change(clip);
    {
        // Under the segment lock, which copies of the clip and its state file take to read the anchors.
        std::lock_guard anchorsGuard(clip.getLock());
        int n = 1;
        const std::string prefix = translateText("Track");
        for (const Track& track : tracks)
        {
            auto anchor = markRegions == 0 ? std::make_shared<Anchor>(AnchorType::TrackSplit, track.start, 0)
                                           : std::make_shared<Anchor>(AnchorType::RegionMarker, track.start,
                                                                      track.end - track.start);
            anchor->setName(prefix + std::to_string(n), false);
            // The qualified name calls AnchorSupport's own version, without virtual dispatch.
            clip.AnchorSupport::addAnchor(std::move(anchor));
            ++n;
        }
    }
    // The guard's block has ended, so the segment lock is free again when the change is closed.
    if (!change.end())
        throw std::runtime_error(translateText("Unable to commit changes to target"));
}
} // namespace kelm::editing
