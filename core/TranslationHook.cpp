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

std::string replacePlaceholder(std::string text, std::string_view placeholder, std::string_view value)
{
    if (placeholder.empty())
        return text;
    // Searching on after the inserted value, so a value that contains the placeholder is not expanded again.
    for (std::size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at))
    {
        text.replace(at, placeholder.size(), value);
        at += value.size();
    }
    return text;
}

std::string translateTemplate(const std::string& text, const std::string& placeholder, const std::string& value)
{
    return replacePlaceholder(translateText(text), placeholder, value);
}

void setTranslationFunction(TranslationFunction function)
{
    hook() = std::move(function);
}
} // namespace kelm
