#pragma once

#include "audio_io/plugins/PlugInScanner.h"
#include "core/Variant.h"
#include "editing/GlobalEditingSettings.h"
#include "tests/support/TestPaths.h"
#include "tests/support/gui/GuiTestSupport.h"
#include "tests/support/gui/ScriptedModals.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace juce
{
/** Lets GoogleTest show the names when a comparison of string arrays fails. */
inline void PrintTo(const StringArray& strings, std::ostream* out)
{
    *out << "{\"" << strings.joinIntoString("\", \"") << "\"}";
}
} // namespace juce

namespace kelm::test
{
/** What a scanner told its listener, in order, with the time of each call. */
class RecordingScanListener : public PlugInScanner::Listener
{
public:
    void scanStarted() override { events.push_back({"started", now()}); }
    void scanningPlugin(const juce::String& friendlyName) override
    {
        events.push_back({"scanning " + friendlyName, now()});
        scanned.add(friendlyName);
    }
    void scanFinished(const juce::StringArray& failedNames) override
    {
        events.push_back({"finished " + failedNames.joinIntoString("|"), now()});
        finished.push_back(failedNames);
    }

    struct Event
    {
        juce::String text;
        double timeMs;
    };

    /** Milliseconds from the call of "scanning <name>" to the next event; empty when there is none. */
    std::optional<double> timeFromScanningToNext(const juce::String& friendlyName) const
    {
        for (size_t i = 0; i + 1 < events.size(); ++i)
            if (events[i].text == "scanning " + friendlyName)
                return events[i + 1].timeMs - events[i].timeMs;
        return std::nullopt;
    }

    std::vector<Event> events;
    juce::StringArray scanned;
    std::vector<juce::StringArray> finished;

private:
    static double now() { return juce::Time::getMillisecondCounterHiRes(); }
};

/** A fresh folder under the test's TMPDIR, removed with its content. */
class TemporaryFolder
{
public:
    TemporaryFolder()
        : folder(juce::File::getSpecialLocation(juce::File::tempDirectory).getNonexistentChildFile("plugins", ""))
    {
        folder.createDirectory();
    }
    ~TemporaryFolder() { folder.deleteRecursively(); }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    /** A subfolder, made when missing. */
    juce::File sub(const juce::String& name) const
    {
        auto child = folder.getChildFile(name);
        child.createDirectory();
        return child;
    }

    const juce::File folder;
};

/** Sets the global editing property 9 (the validation time limit) while alive; the previous global settings come
    back afterwards, so "absent" stays absent for the next test. */
class ScopedGlobalProperty
{
public:
    ScopedGlobalProperty(int id, const Variant& value) : saved(editing::getGlobalProperties())
    {
        editing::getGlobalProperties().setProperty(id, value);
    }
    ~ScopedGlobalProperty() { editing::getGlobalProperties() = saved; }
    ScopedGlobalProperty(const ScopedGlobalProperty&) = delete;
    ScopedGlobalProperty& operator=(const ScopedGlobalProperty&) = delete;

private:
    PropertyContainer saved;
};

/** The application's two plug-in formats, VST first, and a known list, as the application has them. */
struct PluginHost
{
    PluginHost()
    {
        formats.addFormat(new juce::VSTPluginFormat());
        formats.addFormat(new juce::VST3PluginFormat());
    }

    static constexpr int vstIndex = 0;
    static constexpr int vst3Index = 1;

    juce::AudioPluginFormatManager formats;
    juce::KnownPluginList known;
};

/** A scanner's surroundings in a test: a private folder, the host's formats and known list, and a listener. */
class PlugInScannerTestBase : public testing::Test
{
protected:
    /** A scanner for the given validator that searches nothing until the test sets its paths (never the
        system's plug-in folders). */
    std::unique_ptr<PlugInScanner> makeScanner(const juce::File& executable)
    {
        auto scanner = std::make_unique<PlugInScanner>(host.formats, host.known, false, executable);
        scanner->addListener(&listener);
        scanner->setSearchPath(PluginHost::vstIndex, {});
        scanner->setSearchPath(PluginHost::vst3Index, {});
        return scanner;
    }

    /** Runs the message loop until the next scan ends; false when it did not within the time. */
    bool waitForScanFinished(int timeoutMs)
    {
        const auto before = listener.finished.size();
        return pumpMessagesUntil([&] { return listener.finished.size() > before; }, timeoutMs);
    }

    TemporaryFolder temporary;
    PluginHost host;
    RecordingScanListener listener;
};

/** Scripts the application's error box with this text: its title and one button. */
inline void expectErrorBox(ScriptedModals& modals, const juce::String& message)
{
    modals.answerMessageBox(
        [message](const ui::MessageBoxRequest& request)
        {
            EXPECT_EQ(request.title, "Sorry, an error occured :(");
            EXPECT_EQ(request.message, message);
            EXPECT_EQ(request.buttons.size(), 1);
            return 0;
        });
}

/** A search path of the given folders, searched in this order. */
inline juce::FileSearchPath searchPathOf(std::initializer_list<juce::File> folders)
{
    juce::FileSearchPath path;
    for (const auto& folder : folders)
        path.add(folder);
    return path;
}

inline juce::StringArray stringsOf(std::initializer_list<juce::String> items)
{
    juce::StringArray strings;
    for (const auto& item : items)
        strings.add(item);
    return strings;
}

/** A copy of a built VST module in the given folder (never a system folder). */
inline juce::File copyBuiltVst(const juce::String& name, const juce::File& folder)
{
    const auto copy = folder.getChildFile(name + ".so");
    EXPECT_TRUE(juce::File(kelm::test::buildPath(KELM_TEST_PLUGIN_DIR)).getChildFile(name + ".so").copyFileTo(copy))
        << name;
    return copy;
}

/** A copy of a built VST3 bundle, in a folder of its own so that a search path orders the queue. */
inline juce::File copyBuiltVst3(const juce::String& name, const TemporaryFolder& temporary)
{
    const auto copy = temporary.sub(name).getChildFile(name + ".vst3");
    EXPECT_TRUE(
        juce::File(kelm::test::buildPath(KELM_TEST_PLUGIN_DIR)).getChildFile(name + ".vst3").copyDirectoryTo(copy))
        << name;
    return copy;
}

/** A known type as a scan describes it, with a file under /usr/lib named after it and an id made from the name. */
inline juce::PluginDescription makeKnownType(const juce::String& name, const juce::String& format,
                                             const juce::String& category, const juce::String& manufacturer,
                                             const juce::String& descriptiveName = {}, const juce::String& version = {})
{
    juce::PluginDescription type;
    type.name = name;
    type.pluginFormatName = format;
    type.category = category;
    type.manufacturerName = manufacturer;
    type.descriptiveName = descriptiveName;
    type.version = version;
    type.fileOrIdentifier = format == "VST3" ? "/usr/lib/vst3/" + name + ".vst3" : "/usr/lib/vst/" + name + ".so";
    type.uniqueId = static_cast<int>(juce::DefaultHashFunctions::generateHash(name, 1 << 30));
    return type;
}

/** The known type of this file, if any. */
inline std::optional<juce::PluginDescription> findType(const juce::KnownPluginList& known, const juce::String& file)
{
    for (const auto& type : known.getTypes())
        if (type.fileOrIdentifier == file)
            return type;
    return std::nullopt;
}
} // namespace kelm::test
