/*
 * Holds a selection's time and frequency ranges as plain fields with set flags, while channels,
 * geometry and harmonics count live in the inherited property container. Harmonics stay a mere
 * count until expandHarmonics turns them into explicit geometry on a copy. getFrequencyBounds
 * reads its result from such an expansion, and isEmpty goes through it when a frequency range is
 * set and the count is not 1.
 */
#include "editing/Selection.h"

#include <limits>

namespace kelm
{
Selection::Selection(std::pair<std::int64_t, std::int64_t> range) : timeRangeSet(true), timeRange(range) {}

void Selection::setTimeRange(std::pair<std::int64_t, std::int64_t> range) noexcept
{
    timeRange = range;
    timeRangeSet = true;
}

void Selection::setFrequencyRange(std::pair<float, float> range) noexcept
{
    frequencyRange = range;
    frequencyRangeSet = true;
}

bool Selection::isSpectral() const
{
    return frequencyRangeSet || hasProperty(geometryProperty);
}

bool Selection::isEmpty() const
{
    // Compares for inequality, so a reversed range also counts as non-empty.
    if (timeRangeSet && timeRange.first != timeRange.second)
        return false;
    if (frequencyRangeSet)
    {
        // With a count of 1 the stored range already is the bounds, which spares building
        // geometry.
        const auto bounds = getHarmonics() == 1 ? frequencyRange : getFrequencyBounds();
        if (bounds.first != bounds.second)
            return false;
    }
    return true;
}

ChannelSelection Selection::getChannelSelection(ChannelSelection defaultSelection) const
{
    if (!hasProperty(channelSelectionProperty))
        return defaultSelection;
    return getValue<ChannelSelection>(channelSelectionProperty, {});
}

void Selection::setChannelSelection(const ChannelSelection& channels, bool notify)
{
    setValue(channelSelectionProperty, channels, notify);
}

audio::TimeFrequencyGeometry& Selection::getTimeFrequencyGeometry() const
{
    return getValueRef<audio::TimeFrequencyGeometry>(geometryProperty);
}

audio::TimeFrequencyGeometry Selection::copyTimeFrequencyGeometry() const
{
    return getTimeFrequencyGeometry();
}

void Selection::setTimeFrequencyGeometry(const audio::TimeFrequencyGeometry& geometry)
{
    setValue(geometryProperty, geometry, true);
}

Selection Selection::expandHarmonics(std::int64_t length) const
{
    Selection result(*this);
    const int harmonics = getHarmonics();
    const bool hasGeometry = hasProperty(geometryProperty);

    if (!hasGeometry && frequencyRangeSet)
    {
        audio::TimeFrequencyGeometry bands;
        const auto [t0, t1] = timeRangeSet ? timeRange : std::pair<std::int64_t, std::int64_t>{0, length};
        const auto [f0, f1] = frequencyRange;
        const float centre = (f1 + f0) * 0.5f;
        // For 100 to 200 Hz and a count of 3, the centre is 150, giving 100 to 200, 250 to 350 and
        // 400 to 500.
        for (int i = 0; i < harmonics; ++i)
        {
            // Separate rectangles, not merged: band i is centred on (i + 1) × centre and keeps the width.
            const float shift = centre * static_cast<float>(i);
            bands.beginPolygon(t0, f0 + shift);
            bands.addVertex(t1, f0 + shift);
            bands.addVertex(t1, f1 + shift);
            bands.addVertex(t0, f1 + shift);
        }
        bands.correctOrientation();
        result.setTimeFrequencyGeometry(bands);
        result.setFrequencyRange(bands.getFrequencyRange());
    }
    else if (hasGeometry && harmonics > 1)
    {
        const auto& geometry = getTimeFrequencyGeometry();
        audio::TimeFrequencyGeometry united;
        for (int k = 1; k <= harmonics; ++k)
            united.unite(geometry.makeHarmonic(static_cast<float>(k)));
        result.setTimeFrequencyGeometry(united);
        result.setFrequencyRange(united.getFrequencyRange());
    }

    // Written directly, since setTimeRange would raise the flag and make isEmpty count this
    // filled-in range.
    if (!timeRangeSet)
        result.timeRange = {0, length};
    // Without the reset, expanding the result again would multiply the harmonics already in its
    // geometry.
    result.setHarmonics(1, true);
    return result;
}

std::pair<float, float> Selection::getFrequencyBounds() const
{
    // The length only stretches the rectangles in time when no time range is set, so any value
    // gives the same frequencies.
    return expandHarmonics(std::numeric_limits<std::int64_t>::max()).getFrequencyRange();
}

Selection Selection::getTimeSelection(std::int64_t length) const
{
    if (!isSpectral())
        return *this;
    return Selection(timeRangeSet ? timeRange : std::pair<std::int64_t, std::int64_t>{0, length});
}
} // namespace kelm
