#pragma once

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace kelm
{
/** A shared handle to one typed value that converts to and from text and bytes.

    Copying a Variant copies the handle: both handles share one payload, and a change
    made through a reference from get<T>() is seen through every handle. The reference
    count is atomic, so handles may be copied and released on any thread; the payload
    itself is not guarded.

    Text and byte forms exist for arithmetic types, enumerations and std::string:
    - integers and enumerations print in decimal; int, short (truncated to 16 bits),
      bool (non-zero is true) and enumerations read back with a 32-bit parse, the
      64-bit and other integer types with a parse of their full range;
    - float and double print with "%f" and read back with a double parse;
    - std::string is its own text and its bytes exactly (no length, no terminator);
    - bytes are the value's in-memory (little-endian) representation.
    Every other payload type has the empty text and no bytes, and reading text or
    bytes into it does nothing.

    A text that does not start with a number throws std::invalid_argument, a number
    out of range std::out_of_range, and a byte form of the wrong length
    std::invalid_argument; the payload keeps its old value in each case. */
class Variant
{
public:
    /** The type-erased payload. The base has no text or byte form. */
    class BaseVariantImpl
    {
    public:
        virtual ~BaseVariantImpl() = default;
        virtual std::string toString() const { return {}; }
        virtual void fromString(const std::string&) {}
        virtual std::vector<char> toBytes() const { return {}; }
        virtual void fromBytes(const std::vector<char>&) {}
    };

    template <typename T>
    class VariantImpl;

    /** An empty handle: every typed read throws, conversions give nothing. */
    Variant() = default;

    /** A new payload holding a copy of the value. Character arrays and pointers are
        stored as std::string. Allocates. */
    template <typename T, typename = std::enable_if_t<!std::is_same_v<std::decay_t<T>, Variant>>>
    explicit Variant(T&& value);

    /** Adopts an existing payload (shares it). */
    explicit Variant(std::shared_ptr<BaseVariantImpl> payload) : impl(std::move(payload)) {}

    bool isEmpty() const { return impl == nullptr; }

    /** True when the payload is exactly a VariantImpl<T>. */
    template <typename T>
    bool is() const;

    /** The value inside the shared payload. Throws std::runtime_error
        "Variant::get: Invalid type exception." when the payload is not exactly a
        VariantImpl<T> (no conversions) or the handle is empty. The handle's constness
        does not protect the shared payload. */
    template <typename T>
    T& get() const;

    /** Conversions of the payload; an empty handle gives the empty text and no bytes,
        and ignores what it is given. */
    std::string toString() const { return impl ? impl->toString() : std::string(); }
    void fromString(const std::string& text) const
    {
        if (impl)
            impl->fromString(text);
    }
    std::vector<char> toBytes() const { return impl ? impl->toBytes() : std::vector<char>(); }
    void fromBytes(const std::vector<char>& bytes) const
    {
        if (impl)
            impl->fromBytes(bytes);
    }

    const std::shared_ptr<BaseVariantImpl>& getImpl() const { return impl; }

private:
    std::shared_ptr<BaseVariantImpl> impl;
};

namespace detail
{
std::string formatSigned(long long value);
std::string formatUnsigned(unsigned long long value);
/** "%f" of the value. */
std::string formatDouble(double value);
/** std::stoi rules: leading blanks skipped, trailing text ignored. */
int parseInt32(const std::string& text);
/** std::stoll rules. */
long long parseInt64(const std::string& text);
/** Full unsigned 64-bit range; a negative number in the signed 64-bit range wraps
    as its two's complement (so "-1" gives the largest value). */
unsigned long long parseUInt64(const std::string& text);
/** std::stod rules. */
double parseDouble(const std::string& text);
[[noreturn]] void throwInvalidType();
[[noreturn]] void throwWrongByteCount(std::size_t expected, std::size_t given);

template <typename T>
inline constexpr bool hasTextForm = std::is_arithmetic_v<T> || std::is_enum_v<T> || std::is_same_v<T, std::string>;
} // namespace detail

template <typename T>
class Variant::VariantImpl final : public Variant::BaseVariantImpl
{
public:
    template <typename... Args>
    explicit VariantImpl(Args&&... args) : value(std::forward<Args>(args)...)
    {
    }

    std::string toString() const override
    {
        if constexpr (std::is_same_v<T, std::string>)
            return value;
        else if constexpr (std::is_same_v<T, bool>)
            return value ? "1" : "0";
        else if constexpr (std::is_enum_v<T>)
        {
            using U = std::underlying_type_t<T>;
            if constexpr (std::is_signed_v<U>)
                return detail::formatSigned(static_cast<long long>(value));
            else
                return detail::formatUnsigned(static_cast<unsigned long long>(value));
        }
        else if constexpr (std::is_floating_point_v<T>)
            return detail::formatDouble(static_cast<double>(value));
        else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>)
            return detail::formatSigned(value);
        else if constexpr (std::is_integral_v<T>)
            return detail::formatUnsigned(value);
        else
            return {};
    }

    void fromString(const std::string& text) override
    {
        if constexpr (std::is_same_v<T, std::string>)
            value = text;
        else if constexpr (std::is_same_v<T, bool>)
            value = detail::parseInt32(text) != 0;
        else if constexpr (std::is_enum_v<T> || std::is_same_v<T, int> || std::is_same_v<T, short>)
            value = static_cast<T>(detail::parseInt32(text));
        else if constexpr (std::is_floating_point_v<T>)
            value = static_cast<T>(detail::parseDouble(text));
        else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>)
            value = static_cast<T>(detail::parseInt64(text));
        else if constexpr (std::is_integral_v<T>)
            value = static_cast<T>(detail::parseUInt64(text));
    }

    std::vector<char> toBytes() const override
    {
        if constexpr (std::is_same_v<T, std::string>)
            return std::vector<char>(value.begin(), value.end());
        else if constexpr (std::is_arithmetic_v<T> || std::is_enum_v<T>)
        {
            std::vector<char> bytes(sizeof(T));
            std::memcpy(bytes.data(), &value, sizeof(T));
            return bytes;
        }
        else
            return {};
    }

    void fromBytes(const std::vector<char>& bytes) override
    {
        if constexpr (std::is_same_v<T, std::string>)
            value.assign(bytes.begin(), bytes.end());
        else if constexpr (std::is_same_v<T, bool>)
        {
            if (bytes.size() != 1)
                detail::throwWrongByteCount(1, bytes.size());
            value = bytes[0] != 0;
        }
        else if constexpr (std::is_arithmetic_v<T> || std::is_enum_v<T>)
        {
            if (bytes.size() != sizeof(T))
                detail::throwWrongByteCount(sizeof(T), bytes.size());
            std::memcpy(&value, bytes.data(), sizeof(T));
        }
    }

    T value;
};

namespace detail
{
template <typename T>
using VariantStorage =
    std::conditional_t<std::is_same_v<std::decay_t<T>, char*> || std::is_same_v<std::decay_t<T>, const char*>,
                       std::string, std::decay_t<T>>;
} // namespace detail

template <typename T, typename>
Variant::Variant(T&& value) : impl(std::make_shared<VariantImpl<detail::VariantStorage<T>>>(std::forward<T>(value)))
{
}

template <typename T>
bool Variant::is() const
{
    return dynamic_cast<VariantImpl<T>*>(impl.get()) != nullptr;
}

template <typename T>
T& Variant::get() const
{
    if (auto* payload = dynamic_cast<VariantImpl<T>*>(impl.get()))
        return payload->value;
    detail::throwInvalidType();
}
} // namespace kelm
