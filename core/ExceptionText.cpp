/*
 * Chooses the message by exception type first and consults the exception's own text only when no
 * listed type matches, because those types' texts are not meant for users.
 */
#include "core/ExceptionText.h"

#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <typeinfo>
#include <variant>

namespace kelm
{
namespace
{
// The pointer form of dynamic_cast yields null on a mismatch instead of throwing, and derived
// exceptions match too: std::bad_array_new_length counts as std::bad_alloc.
template <typename... Kinds>
bool isAnyOf(const std::exception& error)
{
    return ((dynamic_cast<const Kinds*>(&error) != nullptr) || ...);
}
} // namespace

std::string describeTaskFailure(const std::exception& error)
{
    constexpr const char* unknown = "The task failed with an unknown error.";
    if (isAnyOf<std::bad_alloc, std::length_error>(error))
        return "There is not enough memory to complete the operation.";
    if (isAnyOf<std::bad_cast, std::bad_typeid, std::bad_function_call, std::bad_weak_ptr, std::bad_exception,
                std::bad_optional_access, std::bad_variant_access>(error))
        return unknown;
    const char* text = error.what();
    return text == nullptr || *text == '\0' ? unknown : text;
}
} // namespace kelm
