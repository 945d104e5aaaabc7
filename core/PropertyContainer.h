#pragma once

#include "core/Range.h"
#include "core/Variant.h"

#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kelm
{
/** A keyed settings store: a map from an integer property id to a Variant, and a
    list of listeners told of every change.

    Setting a property stores the caller's handle (the payload is shared, not copied),
    calls the container's own propertyChanged hook always, then, when asked to notify,
    every listener in the order they were added. Nothing compares old and new values.

    Copying copies the map (payloads shared) and the listener list. No lock: hooks and
    listeners run on the calling thread before the call returns; owners that share a
    container between threads guard it themselves. */
class PropertyContainer
{
public:
    /** The observer of a container; it removes itself before it is destroyed. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void propertyChanged(int id, const Variant& value) = 0;
    };

    PropertyContainer() = default;
    PropertyContainer(const PropertyContainer&) = default;
    PropertyContainer& operator=(const PropertyContainer&) = default;
    virtual ~PropertyContainer() = default;

    /** The container's own change hook, called for every stored property whatever the
        notify flag says. Empty here. */
    virtual void propertyChanged(int id, const Variant& value);

    /** Non-owning listener pointers in the order of addition. */
    std::vector<Listener*> listeners;

    /** Appends; a listener added twice is told twice. */
    void addListener(Listener* listener);
    /** Removes every occurrence. Safe to call from inside a notification. */
    void removeListener(Listener* listener);

    /** Stores the handle under the id (insert or replace), calls the own hook, then
        with notify every listener. */
    void setProperty(int id, const Variant& value, bool notify = true);

    bool hasProperty(int id) const;

    /** The stored handle (sharing its payload), or an empty handle when absent. */
    Variant getProperty(int id) const;

    /** Takes over the other container's handles in ascending id order; with
        skipExisting, ids already present are left alone and not announced. Every
        property taken is announced to the own hook and to every listener. */
    void copyPropertiesFrom(const PropertyContainer& other, bool skipExisting);

    /** What text from outside (a settings file, a hand-edited value) may set a numeric or enumerated property to:
        a number from minimum to maximum and, when allowed is not empty, one of its values. */
    struct ValueLimits
    {
        double minimum = -std::numeric_limits<double>::max();
        double maximum = std::numeric_limits<double>::max();
        std::vector<double> allowed;

        bool accepts(double value) const;
    };

    /** Sets the limits that setPropertyFromText applies to the id; an enumeration stored here needs them, since a
        number outside its enumerators is no valid value of the type. */
    void setValueLimits(int id, ValueLimits limits);
    /** The id's limits, or null when none were set. */
    const ValueLimits* findValueLimits(int id) const;

    /** Reads text into the existing property of that id as its own type, then announces it as setProperty does.
        Strings take the text as it is. Any other payload takes only a finite number (a float one within float's
        range) inside the id's limits; enumerations (any payload that is not int, short, long long, bool, float or
        double) only with limits set. Returns false and changes nothing for an absent id and for text refused by
        these rules or by the type's parse; never throws for bad text. */
    bool setPropertyFromText(int id, const std::string& text, bool notify = true);

    /** All properties in ascending id order. */
    const std::map<int, Variant>& getProperties() const { return properties; }

    /** The value under the id, or the default when absent (nothing is inserted).
        Throws "Variant::get: Invalid type exception." for a payload of another type. */
    template <typename T>
    T getValue(int id, const T& defaultValue) const
    {
        const auto it = properties.find(id);
        return it == properties.end() ? defaultValue : it->second.get<T>();
    }

    /** A reference into the shared payload. Throws std::out_of_range when the id is
        absent and the invalid-type error for a payload of another type. */
    template <typename T>
    T& getValueRef(int id) const
    {
        return findExisting(id).get<T>();
    }

    /** True when the id is present and its payload is exactly T. */
    template <typename T>
    bool hasValueOfType(int id) const
    {
        const auto it = properties.find(id);
        return it != properties.end() && it->second.is<T>();
    }

    /** Wraps a copy of the value in a new payload and stores it. */
    template <typename T>
    void setValue(int id, T value, bool notify = true)
    {
        setProperty(id, Variant(std::move(value)), notify);
    }

    int getInt(int id, int defaultValue = 0) const { return getValue<int>(id, defaultValue); }
    short getShort(int id, short defaultValue = 0) const { return getValue<short>(id, defaultValue); }
    float getFloat(int id, float defaultValue = 0.0f) const { return getValue<float>(id, defaultValue); }
    double getDouble(int id, double defaultValue = 0.0) const { return getValue<double>(id, defaultValue); }
    bool getBool(int id, bool defaultValue = false) const { return getValue<bool>(id, defaultValue); }
    std::string getString(int id, const std::string& defaultValue = {}) const
    {
        return getValue<std::string>(id, defaultValue);
    }
    long long getInt64(int id, long long defaultValue = 0) const { return getValue<long long>(id, defaultValue); }
    unsigned long long getUInt64(int id, unsigned long long defaultValue = 0) const
    {
        return getValue<unsigned long long>(id, defaultValue);
    }
    types::Range<double> getDoubleRange(int id, const types::Range<double>& defaultValue = {}) const
    {
        return getValue<types::Range<double>>(id, defaultValue);
    }
    types::Range<long long> getInt64Range(int id, const types::Range<long long>& defaultValue = {}) const
    {
        return getValue<types::Range<long long>>(id, defaultValue);
    }
    template <typename E>
    E getEnum(int id, E defaultValue = E{}) const
    {
        return getValue<E>(id, defaultValue);
    }
    template <typename T>
    std::shared_ptr<T> getSharedObject(int id) const
    {
        return getValue<std::shared_ptr<T>>(id, nullptr);
    }

    int& getIntRef(int id) const { return getValueRef<int>(id); }
    float& getFloatRef(int id) const { return getValueRef<float>(id); }
    double& getDoubleRef(int id) const { return getValueRef<double>(id); }
    bool& getBoolRef(int id) const { return getValueRef<bool>(id); }
    std::string& getStringRef(int id) const { return getValueRef<std::string>(id); }
    long long& getInt64Ref(int id) const { return getValueRef<long long>(id); }
    unsigned long long& getUInt64Ref(int id) const { return getValueRef<unsigned long long>(id); }

    bool isBool(int id) const { return hasValueOfType<bool>(id); }
    bool isInt(int id) const { return hasValueOfType<int>(id); }
    bool isFloat(int id) const { return hasValueOfType<float>(id); }
    bool isDouble(int id) const { return hasValueOfType<double>(id); }
    bool isString(int id) const { return hasValueOfType<std::string>(id); }

    void setInt(int id, int value, bool notify = true) { setValue(id, value, notify); }
    void setShort(int id, short value, bool notify = true) { setValue(id, value, notify); }
    void setFloat(int id, float value, bool notify = true) { setValue(id, value, notify); }
    void setDouble(int id, double value, bool notify = true) { setValue(id, value, notify); }
    void setBool(int id, bool value, bool notify = true) { setValue(id, value, notify); }
    void setString(int id, const std::string& value, bool notify = true) { setValue(id, value, notify); }
    void setInt64(int id, long long value, bool notify = true) { setValue(id, value, notify); }
    void setUInt64(int id, unsigned long long value, bool notify = true) { setValue(id, value, notify); }
    void setDoubleRange(int id, const types::Range<double>& value, bool notify = true) { setValue(id, value, notify); }
    void setInt64Range(int id, const types::Range<long long>& value, bool notify = true)
    {
        setValue(id, value, notify);
    }
    template <typename E>
    void setEnum(int id, E value, bool notify = true)
    {
        setValue(id, value, notify);
    }
    template <typename T>
    void setSharedObject(int id, std::shared_ptr<T> object, bool notify = true)
    {
        setValue(id, std::move(object), notify);
    }

protected:
    /** setProperty in two steps, for owners that guard the map with a lock of their own and tell the hook and
        the listeners after releasing it: storeProperty only stores the handle; announceProperty calls the own
        hook and, with notify, every listener (by index, so a listener may remove itself). */
    void storeProperty(int id, const Variant& value);
    void announceProperty(int id, const Variant& value, bool notify);

private:
    const Variant& findExisting(int id) const;

    std::map<int, Variant> properties;
    std::map<int, ValueLimits> limits;
};
} // namespace kelm
