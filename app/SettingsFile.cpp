#include "app/SettingsFile.h"

#include "core/StandardFolders.h"
#include "core/XmlLimits.h"
#include "editing/GlobalEditingSettings.h"
#include "ui/Strings.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <unistd.h>
#include <vector>

namespace settings
{
namespace
{
const PropertyKeyList editingSettingsKeys{
    {kelm::editing::temporaryFolderPathKey, kelm::editing::GlobalProperty::temporaryFolderPath},
    {kelm::editing::userInterfaceLanguageKey, kelm::editing::GlobalProperty::userInterfaceLanguage},
    {kelm::editing::mediaBrowserFolderKey, kelm::editing::GlobalProperty::mediaBrowserFolder}};

void (*betweenWriteAndRename)() = nullptr;

// JUCE's XML layout of a properties file, kept so that files written before read the same.
const char* const fileTag = "PROPERTIES";
const char* const valueTag = "VALUE";
const char* const nameAttribute = "name";
const char* const valueAttribute = "val";

// Links are followed by hand: a link to a file not written yet must still give the file's own path.
juce::File followLinks(const juce::File& file)
{
    namespace fs = std::filesystem;
    fs::path path(file.getFullPathName().toStdString());
    std::error_code error;
    for (int hop = 0; hop < 40 && fs::is_symlink(path, error); ++hop)
    {
        const auto linked = fs::read_symlink(path, error);
        if (error)
            break;
        path = linked.is_absolute() ? linked : path.parent_path() / linked;
    }
    return juce::File(juce::String(path.lexically_normal().string()));
}

juce::String describeError(int error)
{
    return juce::String(std::strerror(error));
}

juce::String temporaryNamePattern(const juce::File& target)
{
    return target.getFileNameWithoutExtension() + "_temp*" + target.getFileExtension();
}

/** A new file beside target, created exclusively and open for writing; -1 with errno set when none can be made. */
int createTemporaryBeside(const juce::File& target, std::string& path)
{
    for (int attempt = 0; attempt < 16; ++attempt)
    {
        const auto name = target.getFileNameWithoutExtension() + "_temp" +
                          juce::String::toHexString(juce::Random::getSystemRandom().nextInt64()) +
                          target.getFileExtension();
        path = target.getSiblingFile(name).getFullPathName().toStdString();
        const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (descriptor >= 0 || errno != EEXIST)
            return descriptor;
    }
    return -1;
}

bool writeAll(int descriptor, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size())
    {
        const auto written = ::write(descriptor, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += static_cast<std::size_t>(written);
    }
    return true;
}

/** Writes bytes to a new file beside target and renames it over target; an empty text, or why it failed. */
juce::String replaceFile(const juce::File& target, const std::string& bytes)
{
    const auto folder = target.getParentDirectory();
    if (const auto created = folder.createDirectory(); created.failed())
        return "the folder \"" + folder.getFullPathName() + "\" cannot be made: " + created.getErrorMessage();
    std::string temporary;
    const int descriptor = createTemporaryBeside(target, temporary);
    if (descriptor < 0)
        return "no file can be made in \"" + folder.getFullPathName() + "\": " + describeError(errno);
    bool written = writeAll(descriptor, bytes) && ::fsync(descriptor) == 0;
    int error = written ? 0 : errno;
    if (::close(descriptor) != 0 && written)
    {
        written = false;
        error = errno;
    }
    if (written && betweenWriteAndRename != nullptr)
        betweenWriteAndRename();
    if (written && std::rename(temporary.c_str(), target.getFullPathName().toRawUTF8()) != 0)
    {
        written = false;
        error = errno;
    }
    if (!written)
    {
        ::unlink(temporary.c_str());
        return "\"" + target.getFullPathName() + "\" cannot be written: " + describeError(error);
    }
    // Best effort: the rename is done; this only hurries it onto the disk.
    if (const int folderDescriptor = ::open(folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        folderDescriptor >= 0)
    {
        [[maybe_unused]] const int synced = ::fsync(folderDescriptor);
        ::close(folderDescriptor);
    }
    return {};
}

juce::PropertiesFile::Options unsavedOptions()
{
    // The base class neither reads nor writes: it sees no file, and its own timer never runs.
    auto options = getSettingsFileOptions();
    options.millisecondsBeforeSaving = -1;
    options.doNotSave = true;
    return options;
}
/** True when text is mixed into the elements anywhere below element. Our values hold elements only, and JUCE's
    single-line writer dereferences a null line break for an element that follows text (a crash). The depth is
    already bounded by the nesting check. */
bool holdsMixedText(const juce::XmlElement& element)
{
    for (const auto* child = element.getFirstChildElement(); child != nullptr; child = child->getNextElement())
        if (child->isTextElement() || holdsMixedText(*child))
            return true;
    return false;
}

/** True when text, a value kept as text, is XML that JUCE's parser must not see: nested too deep, holding a processing
    instruction among its elements or using too many distinct names. */
bool isXmlBeyondLimits(const juce::String& text)
{
    if (!text.trimStart().startsWithChar('<'))
        return false;
    const auto narrow = text.toStdString();
    return !kelm::xml::isWithinLimits(narrow, narrow.size()) ||
           kelm::xml::countDistinctNames(narrow, kelm::xml::maximumDistinctNames) > kelm::xml::maximumDistinctNames;
}

/** The characters JUCE's KnownPluginList::recreateFromXml compares to add the list's plug-ins, at most: each plug-in's
    file with that of every earlier one, up to the first character that differs. Over every pair that is the length
    of their common beginning plus one, summed here over the files sorted, where the common beginning of two files is
    the least of those of the neighbours between them. */
std::uint64_t pluginListComparisons(const juce::XmlElement& list)
{
    std::vector<std::string> files;
    for (const auto* plugin : list.getChildWithTagNameIterator("PLUGIN"))
        files.push_back(plugin->getStringAttribute("file").toStdString());
    std::sort(files.begin(), files.end());
    std::uint64_t total = 0;
    // The sum over pairs ending at each file of their common beginnings, kept with a stack of (length, files).
    std::uint64_t endingHere = 0;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> runs;
    for (std::size_t i = 1; i < files.size(); ++i)
    {
        const auto& a = files[i - 1];
        const auto& b = files[i];
        const auto common = static_cast<std::uint64_t>(
            std::mismatch(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(std::min(a.size(), b.size())), b.begin())
                .first -
            a.begin());
        std::uint64_t count = 1;
        while (!runs.empty() && runs.back().first >= common)
        {
            endingHere -= runs.back().first * runs.back().second;
            count += runs.back().second;
            runs.pop_back();
        }
        runs.emplace_back(common, count);
        endingHere += common * count;
        total += endingHere + i;
    }
    return total;
}

/** Why the stored plug-in list may not be loaded, in the words of markDamaged; empty when it may. */
juce::String pluginListProblem(const juce::XmlElement& list)
{
    if (!list.hasTagName("KNOWNPLUGINS"))
        return {};
    if (list.getNumChildElements() > maximumKnownPlugins)
        return "its plug-in list holds more than " + juce::String(maximumKnownPlugins) + " plug-ins";
    if (pluginListComparisons(list) > maximumPluginListComparisons)
        return "its plug-in list names too many plug-in files that begin alike";
    return {};
}
} // namespace

void setBetweenWriteAndRenameHook(void (*hook)())
{
    betweenWriteAndRename = hook;
}

SettingsFile::SettingsFile(const juce::File& path, int millisecondsBeforeSaving)
    : juce::PropertiesFile(juce::File(), unsavedOptions()), requestedFile(path), targetFile(followLinks(path)),
      saveDelayMs(millisecondsBeforeSaving)
{
    removeStaleTemporaryFiles();
    load();
    checkWritable();
}

SettingsFile::~SettingsFile()
{
    saveTimer.stopTimer();
    saveIfChanged();
}

void SettingsFile::SaveTimer::timerCallback()
{
    stopTimer();
    file.saveIfChanged();
}

void SettingsFile::removeStaleTemporaryFiles() const
{
    // Only a write that was killed between creating its file and the rename leaves one.
    for (const auto& stale :
         targetFile.getParentDirectory().findChildFiles(juce::File::findFiles, false, temporaryNamePattern(targetFile)))
        stale.deleteFile();
}

void SettingsFile::load()
{
    if (!targetFile.exists())
    {
        loadOutcome = LoadOutcome::absent;
        return;
    }
    if (targetFile.isDirectory())
    {
        markDamaged("it is a folder");
        return;
    }
    if (targetFile.getSize() > maximumSettingsFileBytes)
    {
        markDamaged("it is larger than " + juce::String(maximumSettingsFileBytes / (1024 * 1024)) + " MB");
        return;
    }
    juce::MemoryBlock bytes;
    {
        juce::FileInputStream input(targetFile);
        if (input.failedToOpen())
        {
            markDamaged("it cannot be opened: " + input.getStatus().getErrorMessage());
            return;
        }
        // One byte more than allowed tells a file that grew since it was measured.
        input.readIntoMemoryBlock(bytes, static_cast<::ssize_t>(maximumSettingsFileBytes + 1));
    }
    if (bytes.getSize() > static_cast<std::size_t>(maximumSettingsFileBytes))
    {
        markDamaged("it is larger than " + juce::String(maximumSettingsFileBytes / (1024 * 1024)) + " MB");
        return;
    }
    const auto text = juce::String::createStringFromData(bytes.getData(), static_cast<int>(bytes.getSize()));
    if (text.trim().isEmpty())
    {
        markDamaged("it is empty");
        return;
    }
    const auto narrow = text.toStdString();
    if (kelm::xml::measureNestingDepth(narrow, kelm::xml::maximumNestingDepth) > kelm::xml::maximumNestingDepth)
    {
        markDamaged("it is nested deeper than " + juce::String(kelm::xml::maximumNestingDepth) + " levels");
        return;
    }
    // JUCE's parser loops forever on a processing instruction followed by text inside an element.
    if (kelm::xml::hasProcessingInstructionInContent(narrow))
    {
        markDamaged("it holds a processing instruction inside its elements");
        return;
    }
    if (kelm::xml::countDistinctNames(narrow, kelm::xml::maximumDistinctNames) > kelm::xml::maximumDistinctNames)
    {
        markDamaged("it uses more than " + juce::String(static_cast<juce::int64>(kelm::xml::maximumDistinctNames)) +
                    " distinct element and attribute names");
        return;
    }
    juce::XmlDocument document(text);
    const auto root = document.getDocumentElement();
    if (root == nullptr || document.getLastParseError().isNotEmpty() || !root->hasTagName(fileTag))
    {
        markDamaged("it is not a well-formed settings file");
        return;
    }

    // One map, added at once: setting the keys one by one searches the list each time.
    std::map<juce::String, juce::String> values;
    for (const auto* element : root->getChildWithTagNameIterator(valueTag))
    {
        const auto name = element->getStringAttribute(nameAttribute);
        if (name.isEmpty())
            continue;
        const auto* child = element->getFirstChildElement();
        // A damaged value reads as its default.
        if (child != nullptr && holdsMixedText(*child))
            continue;
        auto value = child != nullptr ? child->toString(juce::XmlElement::TextFormat().singleLine().withoutHeader())
                                      : element->getStringAttribute(valueAttribute);
        // Text read as XML later (getXmlValue) meets JUCE's parser unchecked.
        if (child == nullptr && isXmlBeyondLimits(value))
            continue;
        if (name == pluginListKey)
        {
            std::unique_ptr<juce::XmlElement> parsed;
            if (child == nullptr)
                parsed = juce::parseXML(value);
            const auto* plugins = child != nullptr ? child : parsed.get();
            pluginListResetReason = plugins != nullptr ? pluginListProblem(*plugins) : juce::String();
            // The list alone goes (a scan finds the plug-ins again); the device, layout and format settings stay.
            if (pluginListResetReason.isNotEmpty())
            {
                values.erase(name);
                continue;
            }
        }
        values[name] = std::move(value);
    }
    getAllProperties().addMap(values);
    loadOutcome = LoadOutcome::read;
    if (pluginListResetReason.isNotEmpty())
        keepCopy();
}

void SettingsFile::markDamaged(const juce::String& reason)
{
    loadOutcome = LoadOutcome::damaged;
    damageReason = reason;
    keepCopy();
}

void SettingsFile::keepCopy()
{
    // Whatever the file still holds stays beside it for the user; the next write replaces the file itself.
    const auto copy = targetFile.getSiblingFile(targetFile.getFileName() + ".damaged");
    if (!targetFile.isDirectory() && targetFile.copyFileTo(copy))
        damagedCopy = copy;
    setNeedsToBeSaved(true);
}

void SettingsFile::checkWritable()
{
    const auto folder = targetFile.getParentDirectory();
    if (const auto created = folder.createDirectory(); created.failed())
    {
        saveProblem = "the folder \"" + folder.getFullPathName() + "\" cannot be made: " + created.getErrorMessage();
        return;
    }
    std::string probe;
    const int descriptor = createTemporaryBeside(targetFile, probe);
    if (descriptor < 0)
    {
        saveProblem = "no file can be made in \"" + folder.getFullPathName() + "\": " + describeError(errno);
        return;
    }
    ::close(descriptor);
    ::unlink(probe.c_str());
}

void SettingsFile::propertyChanged()
{
    juce::PropertiesFile::propertyChanged();
    if (saveDelayMs > 0)
        saveTimer.startTimer(saveDelayMs);
    else if (saveDelayMs == 0)
        saveIfChanged();
}

bool SettingsFile::saveIfChanged()
{
    return !needsToBeSaved() || saveNow();
}

bool SettingsFile::saveNow()
{
    saveTimer.stopTimer();
    const auto problem = replaceFile(targetFile, createDocumentText());
    if (problem.isNotEmpty())
    {
        saveProblem = problem;
        return false;
    }
    saveProblem = {};
    setNeedsToBeSaved(false);
    return true;
}

std::string SettingsFile::createDocumentText()
{
    const juce::ScopedLock held(getLock());
    juce::XmlElement document(fileTag);
    const auto& all = getAllProperties();
    const auto& keys = all.getAllKeys();
    const auto& values = all.getAllValues();
    // Built from the last value to the first: prepending is constant time, appending walks the whole list.
    for (int i = all.size(); --i >= 0;)
    {
        auto element = std::make_unique<juce::XmlElement>(valueTag);
        element->setAttribute(nameAttribute, keys[i]);
        // A value that is XML is stored as an element, as JUCE does; one nested too deep stays text.
        std::unique_ptr<juce::XmlElement> child;
        if (values[i].trimStart().startsWithChar('<') &&
            kelm::xml::measureNestingDepth(values[i].toStdString(), kelm::xml::maximumNestingDepth - 2) <=
                kelm::xml::maximumNestingDepth - 2 &&
            !kelm::xml::hasProcessingInstructionInContent(values[i].toStdString()))
            child = juce::parseXML(values[i]);
        if (child != nullptr)
            element->addChildElement(child.release());
        else
            element->setAttribute(valueAttribute, values[i]);
        document.prependChildElement(element.release());
    }
    return document.toString().toStdString();
}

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
    settings.setValue(key, kelm::ui::writePropertyGroup(key, container, keys).get());
}

void loadPropertyGroup(juce::PropertySet& settings, kelm::PropertyContainer& container, const juce::String& key,
                       const PropertyKeyList& keys)
{
    if (const auto element = settings.getXmlValue(key))
        kelm::ui::readPropertyGroup(*element, container, keys);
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
    // A group is read into the properties that exist: the browser's folder first gets the browser's default.
    auto& global = kelm::editing::getGlobalProperties();
    if (!global.hasProperty(kelm::editing::GlobalProperty::mediaBrowserFolder))
        global.setString(kelm::editing::GlobalProperty::mediaBrowserFolder,
                         juce::File::getSpecialLocation(juce::File::userMusicDirectory).getFullPathName().toStdString(),
                         false);
    loadPropertyGroup(settings, kelm::editing::getGlobalProperties(), kelm::editing::editingSettingsGroup,
                      editingSettingsKeys);
}

void saveEditingSettings(juce::PropertySet& settings)
{
    savePropertyGroup(settings, kelm::editing::getGlobalProperties(), kelm::editing::editingSettingsGroup,
                      editingSettingsKeys);
}
} // namespace settings
