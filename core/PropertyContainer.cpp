#include "core/PropertyContainer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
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

bool PropertyContainer::ValueLimits::accepts(double value) const
{
    if (!(value >= minimum && value <= maximum))
        return false;
    return allowed.empty() || std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

void PropertyContainer::setValueLimits(int id, ValueLimits newLimits)
{
    limits[id] = std::move(newLimits);
}

const PropertyContainer::ValueLimits* PropertyContainer::findValueLimits(int id) const
{
    const auto it = limits.find(id);
    return it == limits.end() ? nullptr : &it->second;
}

bool PropertyContainer::setPropertyFromText(int id, const std::string& text, bool notify)
{
    const auto it = properties.find(id);
    if (it == properties.end())
        return false;
    const Variant value = it->second;
    if (!value.is<std::string>())
    {
        const auto* found = findValueLimits(id);
        const bool plainNumber = value.is<int>() || value.is<short>() || value.is<long long>() || value.is<bool>() ||
                                 value.is<float>() || value.is<double>();
        if (found == nullptr && !plainNumber)
            return false;
        // Checked as a double before the payload's own parse touches the shared value: "nan", "1e999" and numbers
        // outside an enumeration never reach it.
        const char* begin = text.c_str();
        char* end = nullptr;
        const double number = std::strtod(begin, &end);
        if (end == begin || !std::isfinite(number))
            return false;
        if (value.is<float>() && std::abs(number) > static_cast<double>(std::numeric_limits<float>::max()))
            return false;
        if (found != nullptr && !found->accepts(number))
            return false;
    }
    // A parse that throws leaves the payload as it was.
    try
    {
        value.fromString(text);
    }
    catch (const std::logic_error&)
    {
        return false;
    }
    setProperty(id, value, notify);
    return true;
}

const Variant& PropertyContainer::findExisting(int id) const
{
    const auto it = properties.find(id);
    if (it == properties.end())
        throw std::out_of_range("PropertyContainer: no property with id " + std::to_string(id));
    return it->second;
}
} // namespace kelm
