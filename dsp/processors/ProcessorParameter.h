#pragma once

#include <atomic>
#include <cmath>
#include <concepts>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>

/** Processor parameters: a name, a unit, a display precision, a range, a default and an atomic current value,
    with an atomic "changed" flag the owning processor tests and clears once per block.

    Threads: name, unit, precision, default, range and formatter are set by configure() in the owner's
    constructor and are read-only afterwards. setValue() may run on the message thread while the audio thread
    calls getValue()/get() and testAndClearChanged(); none of these locks or allocates. toText() allocates. */
namespace kelm::audio
{
/** Lower and upper bound of a parameter, in its own unit. */
template <typename T>
struct ParameterRange
{
    T minimum{};
    T maximum{};
};

/** The float-speaking interface every parameter shares: bool reads 0 or 1, int and enumerations their number. */
class ProcessorParameter
{
public:
    virtual ~ProcessorParameter() = default;

    /** The value as text: the formatter's text when one is set, else the value in the type's plain form. */
    virtual std::string toText() const = 0;
    /** Current value in the parameter's unit. Lock-free. */
    virtual float getValue() const = 0;
    virtual float getDefaultValue() const = 0;
    /** Stores value (rounded for int and bool, clamped to the range), then sets the changed flag. A NaN is
        ignored: it is no value and would reach the audio thread as one. Lock-free. */
    virtual void setValue(float value) = 0;
    virtual void getRange(float* minimum, float* maximum) const = 0;
    /** Decimals shown for the value. */
    virtual int getPrecision() const { return precision; }

    /** Untranslated name as stored in processor tables, e.g. "ThresholdLevel". */
    const std::string& getName() const noexcept { return name; }
    /** Unit shown after the value ("dB", "ms", "%" or empty). */
    const std::string& getUnit() const noexcept { return unit; }

    /** True when some setValue happened since the last call; clears the flag. Owner's audio thread. */
    bool testAndClearChanged() noexcept { return changed.exchange(false); }
    /** Reads the flag without clearing it. */
    bool isChanged() const noexcept { return changed.load(); }

protected:
    ProcessorParameter() = default;
    /** Copies the description; the copy's changed flag is clear. */
    ProcessorParameter(const ProcessorParameter& other) : name(other.name), unit(other.unit), precision(other.precision)
    {
    }
    ProcessorParameter& operator=(const ProcessorParameter&) = delete;

    void markChanged() noexcept { changed.exchange(true); }

    std::string name;
    std::string unit;
    int precision = 0;
    std::atomic<bool> changed{false};
};

/** A parameter of value type T: float, int, bool, or an enumeration that stores and behaves like int. */
template <typename T>
class TypedProcessorParameter : public ProcessorParameter
{
    static_assert(std::is_same_v<T, float> || std::is_same_v<T, int> || std::is_same_v<T, bool> || std::is_enum_v<T>,
                  "parameters hold float, int, bool or an enumeration");

public:
    using Formatter = std::function<std::string(T)>;

    TypedProcessorParameter() = default;
    /** Copies name, unit, precision, value, default, range and formatter; the copy's changed flag is clear. */
    TypedProcessorParameter(const TypedProcessorParameter& other)
        : ProcessorParameter(other), value(other.value.load()), defaultValue(other.defaultValue),
          minimum(other.minimum), maximum(other.maximum), formatter(other.formatter)
    {
    }

    /** Sets name, unit, range, default and precision, and stores the default as the current value (not clamped,
        changed flag untouched). For int and enumerations the default may be non-zero; it defaults to 0. Call
        from the owner's constructor only. */
    void configure(std::string newName, std::string newUnit, ParameterRange<T> range, T newDefault = T{},
                   int newPrecision = 0) requires(!std::is_same_v<T, bool>)
    {
        name = std::move(newName);
        unit = std::move(newUnit);
        minimum = range.minimum;
        maximum = range.maximum;
        defaultValue = newDefault;
        precision = newPrecision;
        value.store(newDefault);
    }

    /** Sets name, unit and default, stores the default as the current value; the range is [false, true]. */
    void configure(std::string newName, std::string newUnit, bool newDefault) requires std::is_same_v<T, bool>
    {
        name = std::move(newName);
        unit = std::move(newUnit);
        minimum = false;
        maximum = true;
        defaultValue = newDefault;
        value.store(newDefault);
    }

    /** Installs a value-to-text function for toText(); an empty function removes it. Owner's constructor only. */
    void setFormatter(Formatter newFormatter) { formatter = std::move(newFormatter); }

    /** Current value in its own type. Lock-free. */
    T get() const noexcept { return value.load(); }
    T getDefault() const noexcept { return defaultValue; }
    T getMinimum() const noexcept { return minimum; }
    T getMaximum() const noexcept { return maximum; }

    float getValue() const override { return toFloat(value.load()); }
    float getDefaultValue() const override { return toFloat(defaultValue); }

    void getRange(float* outMinimum, float* outMaximum) const override
    {
        *outMinimum = toFloat(minimum);
        *outMaximum = toFloat(maximum);
    }

    void setValue(float v) override
    {
        if (std::isnan(v))
            return;
        value.exchange(fromFloat(v));
        markChanged();
    }

    std::string toText() const override;

private:
    using Number = std::conditional_t<std::is_enum_v<T>, int, T>;

    static float toFloat(T v) noexcept
    {
        if constexpr (std::is_same_v<T, bool>)
            return v ? 1.0f : 0.0f;
        else
            return static_cast<float>(static_cast<Number>(v));
    }

    T fromFloat(float v) const noexcept
    {
        if constexpr (std::is_same_v<T, float>)
            return v < minimum ? minimum : (v > maximum ? maximum : v);
        else
        {
            // Round half to even, then clamp in double so that no out-of-range value is cast to an integer.
            const double rounded = std::nearbyint(static_cast<double>(v));
            if constexpr (std::is_same_v<T, bool>)
            {
                const bool b = rounded != 0.0;
                return b < minimum ? minimum : (b > maximum ? maximum : b);
            }
            else
            {
                const double low = toFloat(minimum);
                const double high = toFloat(maximum);
                const double clamped = rounded < low ? low : (rounded > high ? high : rounded);
                return static_cast<T>(static_cast<int>(clamped));
            }
        }
    }

    std::atomic<T> value{T{}};
    T defaultValue{};
    T minimum{};
    T maximum{};
    Formatter formatter;
};

/** A bool parameter whose text is the translated "On" or "Off". */
class BoolProcessorParameter : public TypedProcessorParameter<bool>
{
public:
    BoolProcessorParameter();
};

/** The description a processor returns for a parameter index. Default-constructed it is the record of an index
    that names no parameter: empty name and unit, range and default 0, precision 2, not valid. */
struct ParameterInfo
{
    std::string name;
    std::string unit;
    float minimum = 0.0f;
    float maximum = 0.0f;
    float defaultValue = 0.0f;
    int precision = 2;
    bool valid = false;
};

/** The valid record of a parameter. */
ParameterInfo makeParameterInfo(const ProcessorParameter& parameter);

/** value in fixed-point notation with precision decimals (negative precision counts as 0), independent of the
    C locale. */
std::string formatFixed(double value, int precision);

/** A processor's parameter text: the value with getPrecision() decimals, a space and the unit; the space stays
    even when the unit is empty ("0.50 dB", "3 "). */
std::string formatParameterText(const ProcessorParameter& parameter);

template <typename T>
std::string TypedProcessorParameter<T>::toText() const
{
    const T v = value.load();
    if (formatter)
        return formatter(v);
    if constexpr (std::is_same_v<T, float>)
        return formatFixed(v, precision);
    else if constexpr (std::is_same_v<T, bool>)
        return v ? "1" : "0";
    else
        return std::to_string(static_cast<int>(v));
}

extern template class TypedProcessorParameter<float>;
extern template class TypedProcessorParameter<int>;
extern template class TypedProcessorParameter<bool>;
} // namespace kelm::audio
