#pragma once

#include <juce_core/juce_core.h>

/** The application's help: per-language help files beside the executable, opened in the desktop's viewer through
    the launcher (ui/DesktopLauncher.h), which tells the user when that fails. Message thread. */
namespace help
{
/** <folder>/<base>_<languageCode>.chm, where folder and base are the executable's folder and its file name up to
    the last "." ("a.b.c" gives "a.b"). executable defaults to the running one. */
juce::File getHelpFile(const juce::String& languageCode, const juce::File& executable = {});

/** Opens the help in the interface language: the first of the language's and the English help file, then the
    HTML pages shipped where no help viewer is installed (ui::findHelpFile). */
void showHelp();
} // namespace help
