#pragma once

namespace kelm::types
{
/** A range {start, end} of an arithmetic type, held in property containers (a
    processing range in frames, an axis range). Whether end is inclusive is the
    user's convention. Converts member by member from a range of another type.

    Use Range<long long> for 64-bit ranges, not Range<std::int64_t> (which is
    Range<long> here): a Variant only gives back the exact payload type. */
template <typename T>
struct Range
{
    T start{};
    T end{};

    constexpr Range() = default;
    constexpr Range(T startValue, T endValue) : start(startValue), end(endValue) {}

    template <typename U>
    constexpr Range(const Range<U>& other) : start(static_cast<T>(other.start)), end(static_cast<T>(other.end))
    {
    }

    constexpr T getLength() const { return end - start; }

    friend constexpr bool operator==(const Range&, const Range&) = default;
};
} // namespace kelm::types
