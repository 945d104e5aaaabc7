#pragma once

#include "core/PropertyContainer.h"
#include "dsp/restoration/TimeFrequencyGeometry.h"
#include "editing/ChannelSelection.h"

#include <cstdint>
#include <utility>

namespace kelm
{
/** Which part of a clip an operation works on: a time range, a set of channels and, for a spectral selection, a
    frequency band or a free-form time-frequency region, with a harmonics count that repeats a band at multiples
    of its centre frequency.

    Properties: 0 the ChannelSelection (absent: every channel), 1 the TimeFrequencyGeometry (time in frames,
    frequency in Hz), 2 the harmonics count (int, absent: 1). A selection is spectral when it has a frequency
    range or a geometry.

    A value: editors build it on the message thread and operations copy it before handing it to a worker. Copies
    share property payloads, as property containers do. No lock. */
class Selection : public PropertyContainer
{
public:
    static constexpr int channelSelectionProperty = 0;
    static constexpr int geometryProperty = 1;
    static constexpr int harmonicsProperty = 2;

    /** Empty: no time range, no frequency range, no properties. */
    Selection() = default;
    /** A selection of the time range (start, end) in frames. */
    explicit Selection(std::pair<std::int64_t, std::int64_t> range);

    bool hasTimeRange() const noexcept { return timeRangeSet; }
    std::pair<std::int64_t, std::int64_t> getTimeRange() const noexcept { return timeRange; }
    void setTimeRange(std::pair<std::int64_t, std::int64_t> range) noexcept;

    bool hasFrequencyRange() const noexcept { return frequencyRangeSet; }
    /** (low, high) in Hz. */
    std::pair<float, float> getFrequencyRange() const noexcept { return frequencyRange; }
    void setFrequencyRange(std::pair<float, float> range) noexcept;

    /** True with a frequency range or a geometry. */
    bool isSpectral() const;

    /** False when the time range is not zero-length, or when the frequency range (its harmonic bounds when the
        count is not 1) is not zero-width; true otherwise. A geometry alone does not make it non-empty. */
    bool isEmpty() const;

    /** Property 0, or the default when absent. Throws "Variant::get: Invalid type exception." when property 0
        holds another type. */
    ChannelSelection getChannelSelection(ChannelSelection defaultSelection = {}) const;
    void setChannelSelection(const ChannelSelection& channels, bool notify = true);

    /** The stored geometry (a reference into the shared payload). Throws std::out_of_range when absent (check
        isSpectral or hasProperty first) and the invalid-type error for another type. */
    audio::TimeFrequencyGeometry& getTimeFrequencyGeometry() const;
    /** A copy of the stored geometry; the same failures. */
    audio::TimeFrequencyGeometry copyTimeFrequencyGeometry() const;
    /** Stores a copy as property 1; listeners hear id 1. */
    void setTimeFrequencyGeometry(const audio::TimeFrequencyGeometry& geometry);

    /** Property 2, 1 when absent. */
    int getHarmonics() const { return getInt(harmonicsProperty, 1); }
    void setHarmonics(int count, bool notify = true) { setInt(harmonicsProperty, count, notify); }

    /** A copy in which the harmonics are explicit geometry, so processing needs to know nothing about them: a
        plain band becomes one rectangle per harmonic (band i centred on (i + 1) × the band's centre, same width,
        over the time range or 0 .. length); a geometry with a count above 1 becomes the union of its harmonic
        copies 1 .. n. The frequency range becomes the geometry's box; without a time range the result's range
        becomes 0 .. length (its flag stays clear); the count becomes 1. Allocates; may throw the geometry's
        union error for a degenerate region. */
    Selection expandHarmonics(std::int64_t length) const;

    /** The lowest and highest frequency the selection touches once its harmonics are counted. */
    std::pair<float, float> getFrequencyBounds() const;

    /** A selection that is not spectral, copied whole; for a spectral one, a new selection holding only a time
        range (its own, else 0 .. length): no channels, no frequency range, no geometry. */
    Selection getTimeSelection(std::int64_t length) const;

private:
    bool timeRangeSet = false;
    bool frequencyRangeSet = false;
    std::pair<std::int64_t, std::int64_t> timeRange{0, 0};
    std::pair<float, float> frequencyRange{0.0f, 0.0f};
};
} // namespace kelm
