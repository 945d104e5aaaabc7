/*
 * Holds the process-wide settings in one container and works out the temporary folder and
 * interface language from it. applyStartupDefaults fills in both values; the getters read the
 * container at each call, so a later change shows at the next one.
 */
#include "editing/GlobalEditingSettings.h"

#include "core/Paths.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace kelm::editing
{
PropertyContainer& getGlobalProperties()
{
    // Built once even if several threads arrive together, and no caller sees it without a
    // temporary folder.
    static PropertyContainer properties = []
    {
        PropertyContainer initial;
        initial.setString(GlobalProperty::temporaryFolderPath, files::getTempDirectory());
        return initial;
    }();
    return properties;
}

std::string getUserInterfaceLanguageCode()
{
    const auto& properties = getGlobalProperties();
    int language = 0;
    // The language may be stored as an int or as the enum, so the stored type picks the getter.
    if (properties.isInt(GlobalProperty::userInterfaceLanguage))
        language = properties.getInt(GlobalProperty::userInterfaceLanguage);
    else
        language = static_cast<int>(properties.getEnum<UILanguage>(GlobalProperty::userInterfaceLanguage));
    return language == static_cast<int>(UILanguage::German) ? "de" : "en";
}

std::string getTemporaryFolder()
{
    const auto& properties = getGlobalProperties();
    std::string folder = properties.getString(GlobalProperty::temporaryFolderPath, {});
    // An empty folder would put the files at the root of the file system.
    if (folder.empty())
        folder = files::getTempDirectory();
    return folder;
}

UILanguage getSystemUserInterfaceLanguage()
{
    std::string locale;
    // The first non-empty variable wins outright: LC_ALL=C with LANG=de_DE gives English.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
    {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0')
        {
            locale = value;
            break;
        }
    }
    // "de_DE.UTF-8" gives "de"; without a separator the whole text is kept.
    const std::string language = locale.substr(0, locale.find_first_of("_.@-"));
    // The size test guards the indexing and turns away "deu"; the casts keep negative char values
    // out of std::tolower.
    if (language.size() == 2 && std::tolower(static_cast<unsigned char>(language[0])) == 'd' &&
        std::tolower(static_cast<unsigned char>(language[1])) == 'e')
        return UILanguage::German;
    return UILanguage::English;
}

bool applyDefaultTemporaryFolder()
{
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(files::getTempDirectory()) / "Sonaflint2";
    std::error_code error;
    fs::create_directory(folder, error);
    // Checking the folder itself accepts one that already existed and refuses a plain file of that
    // name.
    if (!fs::is_directory(folder, error))
        return false;
    getGlobalProperties().setString(GlobalProperty::temporaryFolderPath, folder.string());
    return true;
}

void applyStartupDefaults()
{
    // If this fails, the folder set by getGlobalProperties stays in use.
    applyDefaultTemporaryFolder();
    getGlobalProperties().setEnum(GlobalProperty::userInterfaceLanguage, getSystemUserInterfaceLanguage());
    // A settings file may choose one of the languages there are, nothing else.
    getGlobalProperties().setValueLimits(
        GlobalProperty::userInterfaceLanguage,
        {static_cast<double>(UILanguage::English), static_cast<double>(UILanguage::German), {}});
}
} // namespace kelm::editing
