/*
 * Joins a prefix, translated at the time of the call, with the text and appends the result to the
 * public logLines, which nothing here trims; no one is told that a line came in.
 */
#include "app/wizard/LoggingWizard.h"

#include "ui/Strings.h"

LoggingWizard::LoggingWizard() = default;

LoggingWizard::~LoggingWizard() = default;

void LoggingWizard::log(LogLevel level, const juce::String& text)
{
    juce::String prefix;
    switch (level)
    {
    case Error:
        prefix = kelm::ui::translate("Error: ");
        break;
    case Warning:
        prefix = kelm::ui::translate("Warning: ");
        break;
    case Information:
        prefix = kelm::ui::translate("Information: ");
        break;
    default:
        break;
    }
    logLines.add(prefix + text);
}
