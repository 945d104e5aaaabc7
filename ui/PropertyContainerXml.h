#pragma once

#include "core/PropertyContainer.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

/** A property container as XML, in the two forms the application stores: the list form of the engine's state
    (every property, by id) and the named group of the settings file (the listed properties, by name). Both write
    each value as its text and read text back through PropertyContainer::setPropertyFromText, so a value the
    container refuses (not its type, not finite, outside its limits) keeps the old one in either form. Any thread
    that owns the container; never throws for bad input. */
namespace kelm::ui
{
/** The list form: one "PROPERTY" element (attributes "ID", "VALUE") per property, in ascending id order. */
std::unique_ptr<juce::XmlElement> writePropertyList(const juce::String& tagName, const PropertyContainer& container);

/** Reads a list into the container's existing properties only, without telling its listeners; a null list does
    nothing. An "ID" is read as a leading decimal integer (readLeadingInteger); one outside the int range, or
    negative, names no property. The first "ID" of an element counts. attributeVisits, when given, grows by the
    attribute nodes the read passes, so that a test can bound that work. */
void readPropertyList(const juce::XmlElement* list, PropertyContainer& container,
                      std::size_t* attributeVisits = nullptr);

/** (child element name, property id) pairs in the order they are written; for a name listed twice the later id wins
    when reading. */
using PropertyKeyList = std::vector<std::pair<std::string, int>>;

/** The named group: an element tagName with one child per listed property the container holds, in list order,
    whose only attribute "Value" is the property's text. */
std::unique_ptr<juce::XmlElement> writePropertyGroup(const juce::String& tagName, const PropertyContainer& container,
                                                     const PropertyKeyList& keys);

/** Reads a group into the container's existing properties, telling its hook and listeners of each. Children are
    matched by exact name; unlisted children and listed ids the container lacks are skipped; a child without "Value"
    reads the empty text. */
void readPropertyGroup(const juce::XmlElement& group, PropertyContainer& container, const PropertyKeyList& keys);
} // namespace kelm::ui
