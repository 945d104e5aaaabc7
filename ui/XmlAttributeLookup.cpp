#include "ui/XmlAttributeLookup.h"

namespace kelm::ui
{
namespace
{
/** The name of the attribute at index, empty past the end, counting the nodes JUCE passes from the head to reach
    it. */
juce::String attributeName(const juce::XmlElement& element, int index, std::size_t& visits)
{
    auto name = element.getAttributeName(index);
    visits += static_cast<std::size_t>(index) + (name.isNotEmpty() ? 1 : 0);
    return name;
}
} // namespace

std::optional<juce::String> findAttribute(const juce::XmlElement& element, juce::StringRef name, std::size_t& visits)
{
    juce::XmlElement rest(element);
    // A parsed attribute always has a name: an empty one is the end of the list.
    for (juce::String head = attributeName(rest, 0, visits); head.isNotEmpty(); head = attributeName(rest, 0, visits))
    {
        if (head == name)
            return rest.getAttributeValue(0);
        // The head is the first attribute of its name, so the removal by name stops there.
        rest.removeAttribute(juce::Identifier(head));
    }
    return std::nullopt;
}
} // namespace kelm::ui
