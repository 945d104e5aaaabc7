#include "ui/XmlAttributeLookup.h"

namespace kelm::ui
{
std::optional<juce::String> findAttribute(const juce::XmlElement& element, juce::StringRef name, std::size_t& visits)
{
    const auto count = static_cast<std::size_t>(element.getNumAttributes());
    visits += 2 * count;
    const juce::String& value = element.getStringAttribute(name);
    if (value.isNotEmpty())
        return value;
    visits += count;
    if (!element.hasAttribute(name))
        return std::nullopt;
    return value;
}
} // namespace kelm::ui
