#include "core/TranslationHook.h"

#include <utility>

namespace kelm
{
namespace
{
TranslationFunction& hook()
{
    static TranslationFunction function;
    return function;
}
} // namespace

std::string translateText(const std::string& text)
{
    const auto& function = hook();
    return function ? function(text) : text;
}

void setTranslationFunction(TranslationFunction function)
{
    hook() = std::move(function);
}
} // namespace kelm
