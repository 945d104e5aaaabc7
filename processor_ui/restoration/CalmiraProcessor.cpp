/*
 * Gives the noise reducer its two processor identities and lets a frozen noise profile travel as
 * custom data. Both classes forward to the same two free functions, one writing the segment and
 * one checking and applying it, so their stored profiles have the same form.
 */
#include "processor_ui/restoration/CalmiraProcessor.h"

#include "dsp/restoration/NoiseProfileFile.h"
#include "processor_ui/restoration/CalmiraLightUI.h"
#include "processor_ui/restoration/CalmiraUI.h"

#include <cmath>

namespace kelm::audio
{
void appendNoiseProfileSegment(Denoiser& denoiser, std::vector<CustomDataSegment>& segments)
{
    // The mode is a float parameter, so it is rounded before the comparison: 0 (adaptive) and 2
    // (learning) add no segment.
    if (std::lround(denoiser.getParameterValue(Denoiser::noiseProfileModeIndex)) != 1)
        return;
    segments.emplace_back(noiseProfileSegmentName, denoiser.getNoiseProfile(false));
}

void applyNoiseProfileSegments(Denoiser& denoiser, const std::vector<CustomDataSegment>& segments)
{
    // A rejected segment is passed over without ending the loop, so it leaves the current profile
    // alone and a later valid one still applies.
    for (const auto& segment : segments)
    {
        if (segment.name != noiseProfileSegmentName || segment.stream == nullptr)
            continue;
        Signal32 profile;
        // A NaN or a huge shape would poison the gate or stall the audio thread: such a segment is not a profile.
        if (!readSignal(*segment.stream, profile) || !isValidNoiseProfile(profile))
            continue;
        denoiser.setNoiseProfile(profile);
    }
}

Guid CalmiraProcessor::classId()
{
    return Guid::fromString("{8B8D5D1C-1A5F-4F4B-BB16-E597FB8901FD}");
}

CalmiraProcessor::CalmiraProcessor()
{
    initialise(*this);
}

CalmiraProcessor::~CalmiraProcessor() = default;

Guid CalmiraProcessor::getProcessorId() const
{
    return classId();
}

ProcessorUI* CalmiraProcessor::createEditor()
{
    return new CalmiraUI(*this);
}

void CalmiraProcessor::getCustomData(std::vector<CustomDataSegment>& segments)
{
    appendNoiseProfileSegment(*this, segments);
}

void CalmiraProcessor::setCustomData(const std::vector<CustomDataSegment>& segments)
{
    applyNoiseProfileSegments(*this, segments);
}

Guid CalmiraLightProcessor::classId()
{
    return Guid::fromString("{E520F0F9-7495-46CA-BE92-8738CBBEE030}");
}

CalmiraLightProcessor::CalmiraLightProcessor()
{
    initialise(*this);
    // Starts frozen, so the editor's Learn button is off and getCustomData writes a segment.
    setParameterValue(noiseProfileModeIndex, 1.0f, nullptr, true);
    // The slots are emptied, not closed up, so the Denoiser indices used by the shared editor code
    // still fit.
    removeParameter(attackTimeIndex);
    removeParameter(releaseTimeIndex);
    removeParameter(adaptationTimeIndex);
}

CalmiraLightProcessor::~CalmiraLightProcessor() = default;

std::string CalmiraLightProcessor::getName() const
{
    return "Calmira Light";
}

Guid CalmiraLightProcessor::getProcessorId() const
{
    return classId();
}

// The caller owns the result. The editor keeps a Denoiser reference to this object, so it must be
// destroyed first.
ProcessorUI* CalmiraLightProcessor::createEditor()
{
    return new CalmiraLightUI(*this);
}

void CalmiraLightProcessor::getCustomData(std::vector<CustomDataSegment>& segments)
{
    appendNoiseProfileSegment(*this, segments);
}

void CalmiraLightProcessor::setCustomData(const std::vector<CustomDataSegment>& segments)
{
    applyNoiseProfileSegments(*this, segments);
}
} // namespace kelm::audio
