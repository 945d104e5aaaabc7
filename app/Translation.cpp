/*
 * Loads one language's table into JUCE's mappings and points the library's translation hook at it.
 */
#include "app/Translation.h"

#include "core/TranslationHook.h"

namespace translation
{
bool installTranslation(const juce::File& folder, const juce::String& languageCode)
{
    // The code "de" gives "Sonaflint_de.loc".
    const auto file = folder.getChildFile("Sonaflint_" + languageCode + ".loc");
    if (!file.existsAsFile())
        return false;
    // JUCE takes ownership of the table and deletes the one it replaces; false makes key lookup
    // case-sensitive.
    juce::LocalisedStrings::setCurrentMappings(new juce::LocalisedStrings(file, false));
    // juce::translate takes JUCE's translation lock, so worker threads may translate while the table changes.
    kelm::setTranslationFunction(
        [](const std::string& text)
        { return juce::translate(juce::String::fromUTF8(text.data(), static_cast<int>(text.size()))).toStdString(); });
    return true;
}

void removeTranslation()
{
    // The hook goes first, so library texts stop using the table before it is deleted.
    kelm::setTranslationFunction({});
    juce::LocalisedStrings::setCurrentMappings(nullptr);
}

juce::File getExecutableFolder()
{
    return juce::File::getSpecialLocation(juce::File::currentExecutableFile).getParentDirectory();
}
} // namespace translation
