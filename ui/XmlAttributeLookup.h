#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <optional>

/** An attribute of a juce::XmlElement found by its name. JUCE 7 keeps an element's attributes in a linked list
    without an iterator, so that reaching the attribute at index i walks i nodes from the head, and a loop over the
    indices walks a number of nodes quadratic in the list's length. Any thread that owns the element. */
namespace kelm::ui
{
/** The value of the element's first attribute named exactly name, or nothing when it has none. Walks a copy of the
    element (which copying passes once), taking its head attribute at each step, so that each attribute before the
    match is passed once more; visits grows by the attributes the walk passes, the match included, so that a caller
    can bound its work. Allocates the copy. */
std::optional<juce::String> findAttribute(const juce::XmlElement& element, juce::StringRef name, std::size_t& visits);
} // namespace kelm::ui
