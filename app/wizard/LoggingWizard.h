#pragma once

#include "ui/wizard/Wizard.h"

/** A wizard frame that keeps a log of text lines, which a page (the progress page) shows. Each line starts with
    the translated prefix of its level. Message thread only. */
class LoggingWizard : public kelm::ui::Wizard
{
public:
    enum LogLevel
    {
        Error = 0,
        Warning = 1,
        Information = 2
    };

    LoggingWizard();
    ~LoggingWizard() override;

    /** Appends the translated prefix of the level ("Error: ", "Warning: ", "Information: "; none for any other
        value) followed by the text. */
    void log(LogLevel level, const juce::String& text);

    juce::StringArray logLines;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(LoggingWizard)
};
