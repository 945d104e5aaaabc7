#pragma once

#include "core/BaseTask.h"
#include "core/PropertyContainer.h"
#include "core/graphics/GraphicsTypes.h"
#include "dsp/signals/AudioFormat.h"
#include "dsp/signals/Signal.h"
#include "editing/AnalysisResult.h"
#include "editing/Selection.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kelm::audio
{
class AudioClip;
}

namespace kelm::editing
{
/** The base of the analysis tasks (noise analysis, track splitting, spectrum, spectral histogram, spectrogram,
    statistics, wavelet): reads the selected range of a clip block by block, or blocks centred on evenly spaced
    points, and hands every block to the derived task. The property container carries the derived task's
    settings (a palette for image results, for instance).

    A derived task sets its framing in prepare: blockSize (at construction the smallest power of two not below
    the clip's rate, 65,536 at 44.1 and 48 kHz), hopSize (frames between block starts, blockSize unless set),
    pointCount (0: consecutive blocks over the range; n >= 2: n blocks centred on n evenly spaced positions from
    start to end) and centred (widens the range by half a block before and half a block plus one frame after).

    Events: taskStarted with the name; one taskProgress per block ((p - start) x 100 / (end - start) percent);
    then taskCompleted after finish, or the cancel event after the block in which the flag was seen (finish is
    not called). Frames before 0 and past the clip's end read as silence. Runs on the clip's worker; the clip is
    shared with the task. Exceptions of the derived task leave run. */
class BaseAnalysisTask : public BaseTask, public PropertyContainer
{
public:
    /** A null source throws std::invalid_argument. The selection is copied; an empty one (isEmpty) becomes the
        whole clip when the task runs. */
    BaseAnalysisTask(std::string name, std::shared_ptr<audio::AudioClip> source, const Selection& selection,
                     BaseTask::Listener* firstListener = nullptr);
    ~BaseAnalysisTask() override;

    void run() override;

    /** Called once with the reader's format before the first block; sets the framing. */
    virtual void prepare(const audio::AudioFormat& format) = 0;
    /** Called with every block read (channels of the clip, blockSize frames, the last consecutive block
        shortened to the range's end). */
    virtual void analyzeBlock(const audio::Signal32& block) = 0;
    /** Called after the last block, unless cancelled. */
    virtual void finish() = 0;
    /** The result for a viewer; empty here. */
    virtual std::shared_ptr<AnalysisResult> getResult();
    /** Colours for image-like results; empty here. */
    virtual std::vector<graphics::Colour> getColourTable();

    const std::string& getName() const { return name; }
    const Selection& getSelection() const { return selection; }
    const std::shared_ptr<audio::AudioClip>& getSource() const { return source; }

    /** The smallest power of two not below the rate taken as an integer (1 for rates below 1). */
    static int blockSizeForRate(double sampleRate);

protected:
    int blockSize;
    int hopSize;
    int pointCount = 0;
    bool centred = false;

private:
    std::string name;
    Selection selection;
    std::shared_ptr<audio::AudioClip> source;
};
} // namespace kelm::editing
