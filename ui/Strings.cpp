/*
 * Passes interface text through the translation hook and parses integers without overflow,
 * gathering the digits as an unsigned magnitude and applying the sign last.
 */
#include "ui/Strings.h"

#include "core/TranslationHook.h"

#include <cstdint>
#include <limits>

namespace kelm::ui
{
juce::String translate(const juce::String& text)
{
    return toJuceString(translateText(toStdString(text)));
}

std::int64_t readLeadingInteger(const juce::String& text)
{
    auto p = text.getCharPointer();
    while (juce::CharacterFunctions::isWhitespace(*p))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = p.getAndAdvance() == '-';
    // The magnitude stops at 2^63, the largest a result can take (as -2^63).
    constexpr std::uint64_t limit = std::uint64_t{1} << 63;
    std::uint64_t magnitude = 0;
    // Comparing with limit / 10 first keeps the multiplication from wrapping; once the magnitude
    // reaches the limit, further digits leave it there.
    for (; *p >= '0' && *p <= '9'; ++p)
        magnitude =
            magnitude > limit / 10 ? limit : std::min(limit, magnitude * 10 + static_cast<std::uint64_t>(*p - '0'));
    // 2^63 has no positive signed 64-bit form, so the minimum is returned directly instead of by
    // negation.
    if (negative)
        return magnitude == limit ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
    return magnitude == limit ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(magnitude);
}
} // namespace kelm::ui
