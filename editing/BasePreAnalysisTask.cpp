/*
 * Runs the analysis passes that some processors need over a whole range before the range is
 * processed. Each pass reads the range again from its start, through the optional converter and
 * the members ahead of the analysed one, and AnalysisWriter hands the result to that member's
 * analyze. Passes follow chain order, so a later member's pass runs through members whose own
 * analysis is already done. The AlignedProcessorStream drives reading, progress and cancelling,
 * and its frame count also decides which block is the final one.
 */
#include "editing/BasePreAnalysisTask.h"

#include "dsp/processors/CompositeAudioProcessor.h"
#include "editing/AlignedProcessorStream.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace kelm::editing
{
namespace
{
/** Hands a pass's frames to the analysed member, the last of them with the final-block flag. */
class AnalysisWriter : public audio::BaseAudioWriter
{
public:
    AnalysisWriter(audio::BaseAudioProcessor& analysedMember, const AlignedProcessorStream& passStream)
        : member(analysedMember), stream(passStream)
    {
    }

    int write(const audio::Signal32& block) override
    {
        // The stream counts a piece before it is written, so it is complete exactly at the last one.
        member.analyze(block, stream.isComplete());
        // Analysis has no output to run short of, so every block counts as fully taken.
        return block.getNumFrames();
    }

private:
    audio::BaseAudioProcessor& member;
    const AlignedProcessorStream& stream;
};
} // namespace

BasePreAnalysisTask::BasePreAnalysisTask(int frames, Listener* firstListener)
    : BaseTask(firstListener), blockSize(std::max(1, frames))
{
}

float BasePreAnalysisTask::passProgress(int passCount, int passIndex, std::int64_t done, std::int64_t total)
{
    // Processing counts as one more pass: with passCount 2, pass 1 half done gives 100 / 3 x 1.5 =
    // 50 percent. An empty range counts as done, which also avoids dividing by zero.
    const double fraction = total < 1 ? 1.0 : static_cast<double>(done) / static_cast<double>(total);
    return static_cast<float>(100.0 / (passCount + 1) * (passIndex + fraction));
}

bool BasePreAnalysisTask::runPreAnalysis(audio::BaseAudioReader& reader, std::int64_t begin, std::int64_t end,
                                         const std::shared_ptr<audio::BaseAudioProcessor>& processor,
                                         const std::shared_ptr<audio::BaseAudioProcessor>& converter, int& passCount)
{
    passCount = 0;
    if (!processor)
        return true;

    auto chain = std::dynamic_pointer_cast<audio::CompositeAudioProcessor>(processor);
    if (!chain)
    {
        // A lone processor is wrapped as a chain of one member, so the code below has a single
        // case to handle.
        chain = std::make_shared<audio::CompositeAudioProcessor>();
        chain->insertProcessor(-1, processor);
        chain->setFormats(processor->getInputFormat(), processor->getOutputFormat());
    }
    const audio::AudioFormat workingFormat = converter ? converter->getOutputFormat() : reader.getFormat();

    const std::vector<std::shared_ptr<audio::BaseAudioProcessor>> members = chain->getProcessors();
    std::vector<std::size_t> analysed;
    for (std::size_t i = 0; i < members.size(); ++i)
        if (members[i]->getLatencyInfo().mode == audio::LatencyInfo::analysisPassMode)
            analysed.push_back(i);
    // Set before any rendering, as passProgress divides by it from the first block on.
    passCount = static_cast<int>(analysed.size());

    const int channels = reader.getFormat().getNumChannels();
    for (int pass = 0; pass < passCount; ++pass)
    {
        const std::size_t memberIndex = analysed[static_cast<std::size_t>(pass)];
        audio::BaseAudioProcessor& member = *members[memberIndex];

        audio::CompositeAudioProcessor before;
        for (std::size_t i = 0; i < memberIndex; ++i)
            before.insertProcessor(-1, members[i]);
        before.setFormats(workingFormat, workingFormat);
        before.reset();
        member.setFormats(workingFormat, workingFormat);
        member.reset();

        double ratio = 1.0;
        if (converter)
        {
            converter->reset();
            ratio = converter->getLatencyInfo().rateRatio;
        }
        // The stream's length is counted in frames after conversion, so it is scaled by both
        // ratios: 48000 frames at 0.5 and 1.0 give 24000. The chain's ratio can only be asked for
        // once its formats are set above.
        const std::int64_t passLength =
            std::llround(static_cast<double>(end - begin) * ratio * before.getLatencyInfo().rateRatio);

        // The previous pass left the reader further on, so each pass has to seek back.
        reader.setPosition(begin);
        AlignedProcessorStream stream(reader, channels, blockSize, {converter.get(), &before});
        // The members before the analysed one are heard as they come out: nothing is skipped.
        stream.restart(0, passLength);
        AnalysisWriter analysis(member, stream);
        AlignedProcessorStream::RenderOptions rendering;
        // passCount is a reference to the caller's variable; the capture copies its value.
        rendering.percent = [passCount, pass](std::int64_t done, std::int64_t total)
        { return passProgress(passCount, pass, done, total); };
        if (stream.renderInto(analysis, *this, rendering) == AlignedProcessorStream::RenderEnd::cancelled)
        {
            notifyCancelled();
            return false;
        }
    }
    return true;
}
} // namespace kelm::editing
