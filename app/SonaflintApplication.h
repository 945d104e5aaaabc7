#pragma once

#include "app/CrashHandler.h"
#include "app/MainWindow.h"
#include "app/QuitSignals.h"
#include "app/SettingsFile.h"
#include "audio_io/AudioIO.h"
#include "core/Variant.h"
#include "formats/MediaFormatRegistry.h"
#include "ui/themes/DarkTheme.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

/** The application object: owns the services every window shares (theme, tooltip window, media formats, plug-in
    formats and list, device manager, audio I/O, clipboard) and the settings file, starts them in a fixed order in
    initialise and saves everything in shutdown. SIGTERM and SIGINT quit through shutdown without asking. A settings
    file that could not be read, or a settings folder that cannot be written, is told once after the main window
    shows, in a notice that waits for nothing. Message thread. */
class SonaflintApplication : public juce::JUCEApplication
{
public:
    SonaflintApplication();
    ~SonaflintApplication() override;

    /** The running application, or null. */
    static SonaflintApplication* getInstance();

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;
    void initialise(const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted(const juce::String& commandLine) override;
    /** Asks the wizard whether it may close; quits when it may. */
    void systemRequestedQuit() override;
    /** An exception that reached JUCE's loop: its text goes into the crash report, then the process aborts. */
    void unhandledException(const std::exception* exception, const juce::String& sourceFilename,
                            int lineNumber) override;

    /** The crash handler (installed by the constructor): writes the report for the signal number it gets as a
        pointer-sized integer and ends the process. Async-signal-safe; see crash::CrashHandler. */
    static void handleCrash(void* signalNumber);
    /** The labelled system lines of the crash report. Message thread. */
    juce::String createSystemReport();

    kelm::files::MediaFormatRegistry& getMediaFormatRegistry() noexcept { return mediaFormatRegistry; }
    juce::AudioPluginFormatManager& getPluginFormatManager() noexcept { return pluginFormatManager; }
    juce::KnownPluginList& getKnownPluginList() noexcept { return knownPluginList; }
    AudioIO* getAudioIO() noexcept { return audioIO.get(); }
    const std::shared_ptr<kelm::editing::Clipboard>& getClipboard() const noexcept { return clipboard; }
    /** Null before initialise and after shutdown. */
    MainWindow* getMainWindow() noexcept { return mainWindow.get(); }
    /** The settings file; null before initialise. */
    settings::SettingsFile* getUserSettings() noexcept { return settingsFile.get(); }

    void loadPropertyGroup(kelm::PropertyContainer& container, const juce::String& key,
                           const settings::PropertyKeyList& keys);
    void savePropertyGroup(const kelm::PropertyContainer& container, const juce::String& key,
                           const settings::PropertyKeyList& keys);

    /** Where the translation files are looked for; the executable's folder unless changed before initialise. */
    void setTranslationFolder(const juce::File& folder) { translationFolder = folder; }

    /** A quit that asks nothing (SIGTERM, SIGINT, the restart the preferences ask for, the wizard's Finish): the
        wizard stops its exports, burn and imports first, within its stop's bound (CleaningWizard::stopForQuit),
        then the loop ends. Does nothing while a close's stop is under way: that close quits when it has ended. */
    void quitWithoutAsking();

protected:
    /** Ends the message loop (JUCE's quit); tests that run no loop of their own replace it. */
    virtual void requestApplicationQuit();

private:
    ApplicationServices makeServices();
    void showSettingsNotices();

    /** First, so that it covers everything until the last member is gone. */
    std::unique_ptr<crash::CrashHandler> crashHandler;
    std::unique_ptr<settings::SettingsFile> settingsFile;
    std::unique_ptr<MainWindow> mainWindow;
    std::unique_ptr<kelm::ui::DarkTheme> theme;
    juce::TooltipWindow tooltipWindow{nullptr, 700};
    kelm::files::MediaFormatRegistry mediaFormatRegistry;
    juce::AudioPluginFormatManager pluginFormatManager;
    juce::KnownPluginList knownPluginList;
    juce::AudioDeviceManager deviceManager;
    std::unique_ptr<AudioIO> audioIO;
    std::shared_ptr<kelm::editing::Clipboard> clipboard = std::make_shared<kelm::editing::Clipboard>();

    /** The formats with options and their English keys, fixed at start. */
    std::vector<settings::FormatSettingsEntry> formatSettings;
    juce::File translationFolder;
    std::unique_ptr<QuitSignals> quitSignals;
};
