#pragma once

#include "dsp/filters/IirFilter.h"
#include "dsp/signals/Signal.h"
#include "editing/BaseAnalysisTask.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace kelm::editing
{
/** Finds the tracks of a recording (a record side, a tape) by their pauses and marks each with an anchor named
    "Track1", "Track2", ... in one undoable step "Automatic track splitting".

    The whole clip is read, whatever is selected; its channels are summed (unscaled), band-passed to 150 Hz ...
    3 kHz and every sample is quiet when its absolute level lies strictly below the threshold. A boundary lies at
    the first loud sample after a pause longer than the minimum pause that follows a track longer than the
    minimum track (pause not counted); the track it closes runs from the previous boundary, pause included. The
    tail after the last boundary becomes a track when it is longer than the minimum track.

    Settings (float properties, read when the task runs): 0 minimum pause in seconds (2.0), 1 minimum track in
    seconds (20.0), 2 threshold in dB full scale (-30.0).

    markRegions zero: one "Track split" anchor (length 0) at each track's start; non-zero: one "Region marker"
    per track covering it. Existing anchors are left alone; a cancelled run adds nothing. Runs once on the clip's
    worker. */
class TrackSplitAnalysisTask : public BaseAnalysisTask
{
public:
    enum Property : int
    {
        minimumPauseSeconds = 0,
        minimumTrackSeconds = 1,
        thresholdDb = 2,
    };

    struct Track
    {
        std::int64_t start = 0;
        std::int64_t end = 0;
    };

    TrackSplitAnalysisTask(int markRegions, std::shared_ptr<audio::AudioClip> clip,
                           BaseTask::Listener* listener = nullptr);
    ~TrackSplitAnalysisTask() override;

    void prepare(const audio::AudioFormat& format) override;
    void analyzeBlock(const audio::Signal32& block) override;
    /** Closes the last track and adds the anchors in one undoable change of the clip. A change the clip refuses
        to open or close throws std::runtime_error with the text the task reports. */
    void finish() override;

    std::int32_t getMinimumPause() const noexcept { return minimumPause; }
    std::int32_t getMinimumTrack() const noexcept { return minimumTrack; }
    float getThreshold() const noexcept { return threshold; }
    /** The tracks accepted so far (all of them after the run). */
    const std::vector<Track>& getTracks() const noexcept { return tracks; }

private:
    int markRegions;
    std::int32_t minimumPause = 0;
    std::int32_t minimumTrack = 0;
    float threshold = 0.0f;
    audio::IirFilter highPass;
    audio::IirFilter lowPass;
    bool firstBlock = true;
    bool quiet = false;
    std::int64_t runLength = 0;
    std::int64_t sinceSplit = 0;
    std::int64_t position = 0;
    std::vector<Track> tracks;
    audio::Signal32 level;
};
} // namespace kelm::editing
