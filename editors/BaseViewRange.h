#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdint>

namespace kelm
{
/** A visible sample range [begin, end); nothing checks begin < end. */
struct SampleRange
{
    std::int64_t begin = 0;
    std::int64_t end = 0;

    constexpr std::int64_t getLength() const noexcept { return end - begin; }
    friend constexpr bool operator==(const SampleRange&, const SampleRange&) = default;
};

/** The time axis of a waveform view: the visible range [begin, end) of a source laid out left to right over a
    pixel area, and the conversions between sample positions and pixels. A derived class decides which ranges are
    allowed (constrainRange) and reacts to changes (rangeChanged); everything else is fixed here.

    Pixels are in the coordinate space of the area (the owner's local coordinates). Integer conversions truncate
    toward zero. No lock; the owner's thread (the message thread for every view) calls it. */
class BaseViewRange
{
public:
    virtual ~BaseViewRange() = default;

    SampleRange getRange() const noexcept { return {begin, end}; }
    /** Applies constrainRange(requested); when that differs from the current range, stores it and calls
        rangeChanged(old, new). */
    void setRange(SampleRange requested);
    /** Shifts the view by delta samples through the constraint; the shift applied, 0 (and nothing changed) when
        the constraint cancels it. */
    std::int64_t scrollBy(std::int64_t delta);
    /** Narrows (factor < 1) or widens (factor > 1) the view around centre; the half-width always changes by at
        least one sample, a factor of exactly 1 narrows. */
    void zoomAround(std::int64_t centre, float factor);

    /** begin for a zero-width area. */
    std::int64_t pixelToSample(int x) const noexcept;
    std::int64_t pixelToSample(double x) const noexcept;
    /** area.x for an empty range. */
    int sampleToPixel(std::int64_t position) const noexcept;

    juce::Rectangle<int> getArea() const noexcept { return area; }
    void setArea(juce::Rectangle<int> newArea) noexcept { area = newArea; }

protected:
    /** The range to use for a request; the request unchanged here. */
    virtual SampleRange constrainRange(SampleRange requested) { return requested; }
    virtual void rangeChanged(SampleRange oldRange, SampleRange newRange);

    /** Stores a range without constraint or notice (for owners that copy a view in, or set a length). */
    void storeRange(SampleRange range) noexcept
    {
        begin = range.begin;
        end = range.end;
    }

    juce::Rectangle<int> area;
    std::int64_t begin = 0;
    std::int64_t end = 0;
};
} // namespace kelm
