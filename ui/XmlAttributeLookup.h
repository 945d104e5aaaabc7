#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <optional>

/** An attribute of a juce::XmlElement found by its name. JUCE 7 keeps an element's attributes in a linked list, so
    that reaching the attribute at index i walks i nodes from the head, and a loop over the indices walks a number
    of nodes quadratic in the list's length; a look-up by name walks it once. Any thread that owns the element. */
namespace kelm::ui
{
/** The value of the element's first attribute named exactly name, or nothing when it has none. Walks the attribute
    list three times at most: once to count it, once to look the name up and, when the value is empty, once more to
    tell an empty attribute from a missing one (JUCE's look-up reads both as empty). visits grows by the list's
    length for each walk, so that a caller can bound its work. */
std::optional<juce::String> findAttribute(const juce::XmlElement& element, juce::StringRef name, std::size_t& visits);
} // namespace kelm::ui
