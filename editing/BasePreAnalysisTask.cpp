#include "editing/BasePreAnalysisTask.h"

#include "dsp/processors/CompositeAudioProcessor.h"
#include "editing/BlockReading.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace kelm::editing
{
BasePreAnalysisTask::BasePreAnalysisTask(int frames, Listener* firstListener)
    : BaseTask(firstListener), blockSize(std::max(1, frames))
{
}

float BasePreAnalysisTask::passProgress(int passCount, int passIndex, std::int64_t done, std::int64_t total)
{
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
    passCount = static_cast<int>(analysed.size());

    audio::Signal32 block(reader.getFormat().getNumChannels(), blockSize);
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
        const std::int64_t passLength =
            std::llround(static_cast<double>(end - begin) * ratio * before.getLatencyInfo().rateRatio);

        reader.setPosition(begin);
        std::int64_t done = 0;
        while (done < passLength)
        {
            block.setSize(block.getNumChannels(), blockSize);
            readPaddedBlock(reader, block);
            audio::Signal32 result = converter ? converter->process(block, false) : block;
            result = before.process(result, false);
            const int frames = result.getNumFrames();
            if (!result.isEmpty())
            {
                const std::int64_t missing = passLength - done;
                if (frames < missing)
                {
                    member.analyze(result, false);
                    done += frames;
                }
                else
                {
                    member.analyze(result.getRegion(0, static_cast<int>(missing)), true);
                    done = passLength;
                }
                setProgress(passProgress(passCount, pass, done, passLength));
            }
            if (isCancelled())
            {
                notifyCancelled();
                return false;
            }
        }
    }
    return true;
}
} // namespace kelm::editing
