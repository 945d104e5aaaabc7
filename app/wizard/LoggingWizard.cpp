#include "app/wizard/LoggingWizard.h"

LoggingWizard::LoggingWizard() = default;

LoggingWizard::~LoggingWizard() = default;

void LoggingWizard::log(LogLevel level, const juce::String& text)
{
    juce::String prefix;
    switch (level)
    {
    case Error:
        prefix = juce::translate("Error: ");
        break;
    case Warning:
        prefix = juce::translate("Warning: ");
        break;
    case Information:
        prefix = juce::translate("Information: ");
        break;
    default:
        break;
    }
    logLines.add(prefix + text);
}
