#include "processors/TransposeProcessor.h"

#include "core/TranslationHook.h"
#include "dsp/processors/BlockSlicing.h"
#include "processors/ProcessorEditorRegistry.h"

#include <algorithm>
#include <cmath>

namespace kelm::audio
{
Guid TransposeProcessor::classId()
{
    return Guid::fromString("{A624C278-EA4C-469E-B192-910282D2CCED}");
}

TransposeProcessor::TransposeProcessor()
    : timeScaling(std::make_shared<TimeScaleModification>()), resampler(std::make_shared<SampleRateConversion>()),
      formantScaling(std::make_shared<FormantScaling>())
{
    interval.configure("Interval", "", {-12, 12}, 0, 0);
    direction.configure("Direction", "", {0, 1}, 0, 0);
    direction.setFormatter([](int value) { return translateText(value == 0 ? "Up" : "Down"); });
    fineTuning.configure("FineTuning", "cents", {-100.0f, 100.0f}, 0.0f, 1);
    maintainDuration.configure("MaintainDuration", "", true);
    maintainTimbre.configure("MaintainTimbre", "", true);
    timbreSmoothing.configure("TimbreSmoothing", "Hz", {50.0f, 2000.0f}, 500.0f, 1);
    addParameter(intervalIndex, &interval);
    addParameter(directionIndex, &direction);
    addParameter(fineTuningIndex, &fineTuning);
    addParameter(maintainDurationIndex, &maintainDuration);
    addParameter(maintainTimbreIndex, &maintainTimbre);
    addParameter(timbreSmoothingIndex, &timbreSmoothing);
    initialise(*this);
}

TransposeProcessor::~TransposeProcessor() = default;

namespace
{
/** The resampler's longest output for input blocks of up to blockFrames: at the lowest pitch the intervals and
    the fine tuning reach (13 semitones down) it gives 2^(13/12) frames per input frame, plus the frames its
    history may hold over. */
int longestResampledFrames(int blockFrames)
{
    constexpr double lowestStep = 0.47;
    constexpr int heldOver = 8;
    return static_cast<int>(std::ceil(std::max(blockFrames, 4096) / lowestStep)) + heldOver;
}
} // namespace

bool TransposeProcessor::setFormats(const AudioFormat& input, const AudioFormat& output)
{
    if (!BaseAudioProcessor::setFormats(input, output))
        return false;
    const bool timeAccepted = timeScaling->setFormats(input, output);
    const bool resamplerAccepted = resampler->setFormats(input, output);
    const bool formantAccepted = formantScaling->setFormats(input, output);
    resampler->reserveOutput(longestResampledFrames(blockSize));
    return timeAccepted && resamplerAccepted && formantAccepted;
}

void TransposeProcessor::setIntSetting(int newBlockSize)
{
    BaseAudioProcessor::setIntSetting(newBlockSize);
    // The time stretch takes the resampler's output, up to twice as long as the block at the lowest pitch: sized
    // for that (and the resampler's output reserved), moving the interval while audio runs grows nothing.
    timeScaling->setIntSetting(newBlockSize > 0 ? longestResampledFrames(newBlockSize) : newBlockSize);
    resampler->setIntSetting(newBlockSize);
    formantScaling->setIntSetting(newBlockSize);
    resampler->reserveOutput(longestResampledFrames(newBlockSize));
}

LatencyInfo TransposeProcessor::getLatencyInfo()
{
    // Tasks ask before the first block: the members must already hold the settings that block will use.
    forwardParameterChanges();
    LatencyInfo info;
    for (BaseAudioProcessor* member :
         {static_cast<BaseAudioProcessor*>(formantScaling.get()), static_cast<BaseAudioProcessor*>(resampler.get()),
          static_cast<BaseAudioProcessor*>(timeScaling.get())})
    {
        const LatencyInfo part = member->getLatencyInfo();
        info.latency += part.latency;
        info.outputDelay += part.outputDelay;
        info.rateRatio *= part.rateRatio;
    }
    return info;
}

void TransposeProcessor::reset()
{
    timeScaling->reset();
    resampler->reset();
    formantScaling->reset();
}

float TransposeProcessor::computePitchPercent() const noexcept
{
    const float sign = direction.get() != 0 ? -1.0f : 1.0f;
    const float semitones = fineTuning.get() / 100.0f + sign * static_cast<float>(interval.get());
    return 100.0f * std::pow(2.0f, semitones / 12.0f);
}

void TransposeProcessor::forwardParameterChanges()
{
    // One forwarder at a time, from clearing the flags to its last write: otherwise a caller preempted between the
    // two would write older settings over those a later caller wrote. A caller that finds another forwarding
    // leaves it to that one; a change made since that one cleared the flags stays flagged for the next call. So
    // the audio thread never waits here.
    const std::unique_lock forwarding(forwardingLock, std::try_to_lock);
    if (!forwarding.owns_lock())
        return;
    // Every flag is tested (not short-circuited) so that each is cleared.
    const bool intervalChanged = interval.testAndClearChanged();
    const bool fineChanged = fineTuning.testAndClearChanged();
    const bool directionChanged = direction.testAndClearChanged();
    const bool durationChanged = maintainDuration.testAndClearChanged();
    const bool timbreChanged = maintainTimbre.testAndClearChanged();
    if (intervalChanged || fineChanged || directionChanged || durationChanged || timbreChanged)
    {
        const float percent = computePitchPercent();
        timeScaling->setParameterValue(TimeScaleModification::timeScaleFactorIndex,
                                       maintainDuration.get() ? percent : 100.0f, nullptr, true);
        formantScaling->setParameterValue(FormantScaling::formantScalingIndex, maintainTimbre.get() ? percent : 100.0f,
                                          nullptr, true);
        resampler->setParameterValue(SampleRateConversion::pitchScaleIndex, percent, nullptr, true);
    }
    if (timbreSmoothing.testAndClearChanged())
        formantScaling->setParameterValue(FormantScaling::smoothingWidthIndex, timbreSmoothing.get(), nullptr, true);
}

Signal32 TransposeProcessor::process(const Signal32& input, bool bypass)
{
    forwardParameterChanges();
    if (bypass)
        return input;
    // Longer than the members were sized for: slices of that size, so that none of them grows its buffers (and
    // frees the old ones) on the audio thread. The output's length follows the pitch; its buffer is sized once for
    // the lowest pitch and the frames the members hold back.
    const int sliceFrames = blockSize > 0 ? blockSize : 4096;
    if (input.getNumFrames() > sliceFrames)
        return processInSlicesKeepingAll(
            input, sliceFrames, longestResampledFrames(input.getNumFrames()) + 8192, longBlockSlice, longBlockOutput,
            [this](const Signal32& slice) { return TransposeProcessor::process(slice, false); });
    const Signal32 formantOutput = formantScaling->process(input, false);
    const Signal32 resampled = resampler->process(formantOutput, false);
    return timeScaling->process(resampled, false);
}

std::string TransposeProcessor::getParameterText(int index) const
{
    if (index == directionIndex)
        return direction.toText();
    return BaseAudioProcessor::getParameterText(index);
}

std::string TransposeProcessor::getName() const
{
    return "Transpose";
}

Guid TransposeProcessor::getProcessorId() const
{
    return classId();
}

ProcessorUI* TransposeProcessor::createEditor()
{
    return createRegisteredEditor(*this);
}
} // namespace kelm::audio
