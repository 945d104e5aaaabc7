#pragma once

#include <functional>
#include <string>
#include <string_view>

/** The translation hook every user-visible text of the system passes through. The application installs it at
    start-up; until then (and in the library's tests) texts stay English. */
namespace kelm
{
/** Translation function: English UTF-8 source text in, translated UTF-8 text out. */
using TranslationFunction = std::function<std::string(const std::string&)>;

/** The installed hook's result for text, or the text itself when no hook is installed. Any thread; allocates. */
std::string translateText(const std::string& text);

/** The text with every occurrence of the placeholder (a word between number signs, "#FILE#") replaced by the
    value; message templates are translated first and filled in afterwards. Any thread; allocates. */
std::string replacePlaceholder(std::string text, std::string_view placeholder, std::string_view value);

/** A message template: translateText(text), then every placeholder token in the result (such as "#PROCESSOR#")
    replaced by value, which is not translated (a processor's or an anchor type's English name). Any thread. */
std::string translateTemplate(const std::string& text, const std::string& placeholder, const std::string& value);

/** Replaces (and destroys) the installed hook; an empty function removes it. Call once at start-up on the main
    thread, before other threads produce texts: the hook is read without a lock. The function must be callable
    from any thread. */
void setTranslationFunction(TranslationFunction function);
} // namespace kelm
