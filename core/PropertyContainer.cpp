#include "core/PropertyContainer.h"

#include <algorithm>
#include <stdexcept>

namespace kelm
{
void PropertyContainer::propertyChanged(int, const Variant&) {}

void PropertyContainer::addListener(Listener* listener)
{
    listeners.push_back(listener);
}

void PropertyContainer::removeListener(Listener* listener)
{
    std::erase(listeners, listener);
}

void PropertyContainer::setProperty(int id, const Variant& value, bool notify)
{
    storeProperty(id, value);
    // A copy of the handle, so a hook or listener that replaces the property cannot
    // pull the value out from under the listeners still to be told.
    const Variant announced = value;
    announceProperty(id, announced, notify);
}

void PropertyContainer::storeProperty(int id, const Variant& value)
{
    properties[id] = value;
}

void PropertyContainer::announceProperty(int id, const Variant& value, bool notify)
{
    propertyChanged(id, value);
    if (!notify)
        return;
    // By index: a listener may remove itself (or others) while being told.
    for (std::size_t i = 0; i < listeners.size(); ++i)
        listeners[i]->propertyChanged(id, value);
}

bool PropertyContainer::hasProperty(int id) const
{
    return properties.contains(id);
}

Variant PropertyContainer::getProperty(int id) const
{
    const auto it = properties.find(id);
    return it == properties.end() ? Variant() : it->second;
}

void PropertyContainer::copyPropertiesFrom(const PropertyContainer& other, bool skipExisting)
{
    for (const auto& [id, value] : other.properties)
    {
        if (skipExisting && hasProperty(id))
            continue;
        setProperty(id, value, true);
    }
}

const Variant& PropertyContainer::findExisting(int id) const
{
    const auto it = properties.find(id);
    if (it == properties.end())
        throw std::out_of_range("PropertyContainer: no property with id " + std::to_string(id));
    return it->second;
}
} // namespace kelm
