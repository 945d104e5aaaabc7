/*
 * Adds identity, an editor and saved filter curves to the deconvolution processor. getCustomData
 * packs each curve with its sample rate into a named segment, and setCustomData finds the segments
 * by name and hands the curves back. Writer and reader must keep the same order, the signal first
 * and then its rate.
 */
#include "processor_ui/restoration/UnveilProcessor.h"

#include "processor_ui/restoration/UnveilUI.h"

#include <cmath>

namespace kelm::audio
{
namespace
{
CustomDataSegment makeFilterSegment(const char* name, const Deconvolution::RatedFilter& filter)
{
    CustomDataSegment segment(name, filter.coefficients);
    // Moves behind the coefficients, so the rate is appended and does not overwrite them.
    segment.stream->setPosition(segment.stream->getSize());
    files::writeValue(*segment.stream, filter.sampleRate);
    segment.stream->setPosition(0);
    return segment;
}

/** The curve and rate of a segment; false when either cannot be read. */
bool readFilterSegment(const CustomDataSegment& segment, Signal32& curve, double& rate)
{
    auto& stream = *segment.stream;
    // Rewinding first lets the same segment be read again.
    stream.setPosition(0);
    // The order of the tests matters, because the rate starts where the signal ends.
    return readSignal(stream, curve) && !curve.isEmpty() && files::readValue(stream, rate);
}
} // namespace

Guid UnveilProcessor::classId()
{
    return Guid::fromString("{B7087762-C227-43CD-B63F-94AEB894A85A}");
}

UnveilProcessor::UnveilProcessor()
{
    initialise(*this);
}

UnveilProcessor::~UnveilProcessor() = default;

Guid UnveilProcessor::getProcessorId() const
{
    return classId();
}

ProcessorUI* UnveilProcessor::createEditor()
{
    return new UnveilUI(*this);
}

void UnveilProcessor::getCustomData(std::vector<CustomDataSegment>& segments)
{
    // The parameter is a float, so it is rounded to the nearest mode before the cast.
    const auto held = static_cast<EstimationMode>(std::lround(getParameterValue(estimationModeIndex)));
    // In the other modes the source curve is not stored.
    if (held == EstimationMode::off)
    {
        const auto source = getSourceFilter();
        if (!source.coefficients.isEmpty())
            segments.push_back(makeFilterSegment(sourceFilterSegment, source));
    }
    // getTargetFilter is empty unless the custom model is selected.
    const auto target = getTargetFilter();
    if (!target.coefficients.isEmpty())
        segments.push_back(makeFilterSegment(targetFilterSegment, target));
}

void UnveilProcessor::setCustomData(const std::vector<CustomDataSegment>& segments)
{
    for (const auto& segment : segments)
    {
        const bool source = segment.name == sourceFilterSegment;
        // Segments with unknown names are skipped.
        if (!source && segment.name != targetFilterSegment)
            continue;
        Signal32 curve;
        double rate = 0.0;
        // An unreadable segment leaves its filter untouched and does not stop the rest from
        // loading.
        if (!readFilterSegment(segment, curve, rate))
            continue;
        if (source)
            setSourceFilter(curve, rate);
        else
            setTargetFilter(curve, rate);
    }
}
} // namespace kelm::audio
