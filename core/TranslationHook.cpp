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

std::string translateTemplate(const std::string& text, const std::string& placeholder, const std::string& value)
{
    std::string result = translateText(text);
    if (placeholder.empty())
        return result;
    for (std::size_t at = result.find(placeholder); at != std::string::npos;
         at = result.find(placeholder, at + value.size()))
        result.replace(at, placeholder.size(), value);
    return result;
}

void setTranslationFunction(TranslationFunction function)
{
    hook() = std::move(function);
}
} // namespace kelm
