#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <string>

/** The boundary between the library layer's UTF-8 std::string and JUCE's strings. */
namespace kelm::ui
{
inline juce::String toJuceString(const std::string& text)
{
    return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
}

inline std::string toStdString(const juce::String& text)
{
    return text.toStdString();
}

/** The English user-interface text in the current language, through the installed
    translation hook (unchanged when none is installed). Any thread. */
juce::String translate(const juce::String& text);

/** The leading decimal integer of text as the C library's atoi reads it: leading white space, one sign, then digits
    up to the first other character; no digits give 0. Saturates at the 64-bit range instead of overflowing; a
    caller with a narrower type clamps to it. Any thread. */
std::int64_t readLeadingInteger(const juce::String& text);
} // namespace kelm::ui
