#include "app/SettingsFile.h"

#include "core/StandardFolders.h"
#include "editing/GlobalEditingSettings.h"
#include "ui/Strings.h"

#include <map>
#include <stdexcept>

namespace settings
{
namespace
{
const PropertyKeyList editingSettingsKeys{
    {kelm::editing::temporaryFolderPathKey, kelm::editing::GlobalProperty::temporaryFolderPath},
    {kelm::editing::userInterfaceLanguageKey, kelm::editing::GlobalProperty::userInterfaceLanguage}};
} // namespace

PropertyKeyList toKeyList(const std::list<std::pair<std::string, int>>& keys)
{
    return {keys.begin(), keys.end()};
}

PropertyKeyList toKeyList(const std::vector<kelm::files::BaseMediaFileFormat::SettingsKey>& keys)
{
    PropertyKeyList list;
    for (const auto& key : keys)
        list.emplace_back(key.key, key.propertyId);
    return list;
}

juce::PropertiesFile::Options getSettingsFileOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Sonaflint2";
    // An absolute folder name puts the file under the XDG configuration folder instead of JUCE's ~/<folder>.
    options.folderName =
        kelm::ui::toJuceString(kelm::files::getUserConfigFolder()) + "/" + kelm::files::makerFolderName;
    options.filenameSuffix = "xml";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.millisecondsBeforeSaving = 3000;
    return options;
}

void savePropertyGroup(juce::PropertySet& settings, const kelm::PropertyContainer& container, const juce::String& key,
                       const PropertyKeyList& keys)
{
    juce::XmlElement element(key);
    for (const auto& [name, id] : keys)
    {
        if (!container.hasProperty(id))
            continue;
        auto* child = element.createNewChildElement(kelm::ui::toJuceString(name));
        child->setAttribute("Value", kelm::ui::toJuceString(container.getProperty(id).toString()));
    }
    settings.setValue(key, &element);
}

void loadPropertyGroup(juce::PropertySet& settings, kelm::PropertyContainer& container, const juce::String& key,
                       const PropertyKeyList& keys)
{
    const auto element = settings.getXmlValue(key);
    if (element == nullptr)
        return;
    std::map<juce::String, int> idsByName;
    for (const auto& [name, id] : keys)
        idsByName[kelm::ui::toJuceString(name)] = id;

    for (const auto* child : element->getChildIterator())
    {
        // juce::String compares case-sensitively: "temporaryfolderpath" is not "TEMPORARYFOLDERPATH".
        const auto found = idsByName.find(child->getTagName());
        if (found == idsByName.end() || !container.hasProperty(found->second))
            continue;
        const int id = found->second;
        const kelm::Variant value = container.getProperty(id);
        try
        {
            value.fromString(child->getStringAttribute("Value").toStdString());
        }
        catch (const std::logic_error&)
        {
            // Not a number where the property is one (a hand-edited file): the property keeps its value.
            continue;
        }
        container.setProperty(id, value);
    }
}

juce::String getFormatSettingsKey(const std::string& englishName)
{
    return kelm::ui::toJuceString(englishName).toUpperCase().replaceCharacter(' ', '-').removeCharacters("()");
}

std::vector<FormatSettingsEntry> collectFormatSettings(const kelm::files::MediaFormatRegistry& registry)
{
    std::vector<FormatSettingsEntry> entries;
    for (const auto& format : registry.formats)
        if (format != nullptr && !format->settingsKeys.empty())
            entries.push_back({format, getFormatSettingsKey(format->getName())});
    return entries;
}

void loadFormatSettings(juce::PropertySet& settings, const std::vector<FormatSettingsEntry>& entries)
{
    for (const auto& entry : entries)
        loadPropertyGroup(settings, entry.format->settings, entry.key, toKeyList(entry.format->settingsKeys));
}

void saveFormatSettings(juce::PropertySet& settings, const std::vector<FormatSettingsEntry>& entries)
{
    for (const auto& entry : entries)
        savePropertyGroup(settings, entry.format->settings, entry.key, toKeyList(entry.format->settingsKeys));
}

void loadEditingSettings(juce::PropertySet& settings)
{
    kelm::editing::applyStartupDefaults();
    loadPropertyGroup(settings, kelm::editing::getGlobalProperties(), kelm::editing::editingSettingsGroup,
                      editingSettingsKeys);
}

void saveEditingSettings(juce::PropertySet& settings)
{
    savePropertyGroup(settings, kelm::editing::getGlobalProperties(), kelm::editing::editingSettingsGroup,
                      editingSettingsKeys);
}
} // namespace settings
