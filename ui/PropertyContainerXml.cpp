/*
 * Converts a property container to XML and back, keyed by number in the list form and by name in
 * the group form. The writers build a new element that the caller owns, taking each value's text
 * from valueText. The readers change only properties the container already has and leave the
 * others out, so stored data cannot add properties.
 */
#include "ui/PropertyContainerXml.h"

#include "ui/Strings.h"
#include "ui/XmlAttributeLookup.h"

#include <limits>
#include <map>
#include <optional>

namespace kelm::ui
{
namespace
{
juce::String valueText(const PropertyContainer& container, int id)
{
    return toJuceString(container.getProperty(id).toString());
}

/** The first "ID" attribute as a property id: a leading integer within 0 .. int's maximum. */
std::optional<int> readPropertyId(const juce::XmlElement& element, std::size_t& visits)
{
    const auto text = findAttribute(element, "ID", visits);
    if (!text)
        return std::nullopt;
    const auto id = readLeadingInteger(*text);
    // Tested in 64 bits before the cast: "99999999999" is above int's maximum and is refused,
    // where a bare cast would turn it into some other id. Text without digits reads as 0, which
    // passes as an id.
    if (id < 0 || id > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(id);
}
} // namespace

std::unique_ptr<juce::XmlElement> writePropertyList(const juce::String& tagName, const PropertyContainer& container)
{
    auto list = std::make_unique<juce::XmlElement>(tagName);
    for (const auto& entry : container.getProperties())
    {
        auto* property = list->createNewChildElement("PROPERTY");
        property->setAttribute("ID", juce::String(entry.first));
        property->setAttribute("VALUE", valueText(container, entry.first));
    }
    return list;
}

void readPropertyList(const juce::XmlElement* list, PropertyContainer& container, std::size_t* attributeVisits)
{
    if (list == nullptr)
        return;
    // Counted locally because the lookups need a counter even when the caller passes none.
    std::size_t visits = 0;
    // The id is checked before VALUE is looked up, so an unknown property costs no second walk. A
    // missing VALUE reads as empty text; the final false keeps the listeners from being told.
    for (const auto* child : list->getChildWithTagNameIterator("PROPERTY"))
        if (const auto id = readPropertyId(*child, visits); id && container.hasProperty(*id))
            container.setPropertyFromText(*id, findAttribute(*child, "VALUE", visits).value_or("").toStdString(),
                                          false);
    if (attributeVisits != nullptr)
        *attributeVisits += visits;
}

std::unique_ptr<juce::XmlElement> writePropertyGroup(const juce::String& tagName, const PropertyContainer& container,
                                                     const PropertyKeyList& keys)
{
    auto group = std::make_unique<juce::XmlElement>(tagName);
    for (const auto& [name, id] : keys)
        if (container.hasProperty(id))
            group->createNewChildElement(toJuceString(name))->setAttribute("Value", valueText(container, id));
    return group;
}

void readPropertyGroup(const juce::XmlElement& group, PropertyContainer& container, const PropertyKeyList& keys)
{
    // Built once, so that each child costs a map lookup instead of a scan of keys; assigning
    // through the index lets a later duplicate name replace the earlier id.
    std::map<juce::String, int> idsByName;
    for (const auto& [name, id] : keys)
        idsByName[toJuceString(name)] = id;
    for (const auto* child : group.getChildIterator())
    {
        // juce::String compares case-sensitively: "temporaryfolderpath" is not "TEMPORARYFOLDERPATH".
        const auto found = idsByName.find(child->getTagName());
        if (found != idsByName.end() && container.hasProperty(found->second))
            container.setPropertyFromText(found->second, child->getStringAttribute("Value").toStdString());
    }
}
} // namespace kelm::ui
