#pragma once

#include <juce_core/juce_core.h>

/** The one translation table of the process: JUCE's current mappings (juce::translate) and the library layer's
    translation hook (kelm::translateText) both read it. Message thread; the hook itself may run on any thread. */
namespace translation
{
/** "Sonaflint_<language code>.loc" in folder. When that file exists it becomes the current table and the hook is
    installed (true); otherwise nothing changes and texts stay English (false). */
bool installTranslation(const juce::File& folder, const juce::String& languageCode);

/** Removes the table and the hook. */
void removeTranslation();

/** The folder of the running executable, where the translation files are shipped. */
juce::File getExecutableFolder();
} // namespace translation
