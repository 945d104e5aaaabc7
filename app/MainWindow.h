#pragma once

#include "editing/Clipboard.h"

#include "app/wizard/CleaningWizard.h"
#include "audio_io/AudioIO.h"
#include "audio_io/analyzers/CorrelationMeter.h"
#include "audio_io/analyzers/LevelMeter.h"
#include "audio_io/analyzers/LoudnessMeter.h"
#include "audio_io/analyzers/SpectrumAnalyzer.h"
#include "audio_io/analyzers/TimeDisplay.h"
#include "audio_io/plugins/PlugInManager.h"
#include "core/Variant.h"
#include "formats/MediaFormatRegistry.h"
#include "ui/docking/ComponentDock.h"
#include "ui/documents/BaseDocumentView.h"
#include "ui/wizard/Wizard.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <utility>

/** What the main window's content uses of the application: the shared services and the way to quit. The services
    outlive the window. */
struct ApplicationServices
{
    kelm::files::MediaFormatRegistry& mediaFormatRegistry;
    juce::AudioPluginFormatManager& pluginFormatManager;
    juce::KnownPluginList& knownPluginList;
    AudioIO& audioIO;
    /** Shared by every editor: what one cuts or copies, another pastes. */
    std::shared_ptr<kelm::editing::Clipboard> clipboard;
    juce::PropertiesFile& settings;
    /** A quit request: with askWizard the wizard may refuse (its question), without it the user already agreed. */
    std::function<void(bool askWizard)> requestQuit;
};

/** The cleaning wizard in the centre of the main dock and the five analyzers around it; answers the wizard's Menu
    button with the application menu. Construction builds the first-start layout (the level meter above the
    correlation meter at the wizard's right; the time display, spectrum analyzer and loudness meter hidden at their
    places), keeps it as the layout snapshot, and then restores the saved "DOCKING-STATE" and analyzer groups;
    destruction saves them. Message thread. */
class MainWindowContent : public kelm::ui::ComponentDock,
                          public kelm::ui::Wizard::Listener,
                          public kelm::ui::BaseDocumentViewContainer
{
public:
    /** The application menu's item ids. */
    enum MenuItemIds
    {
        openPluginManagerId = 1,
        openPreferencesId = 2,
        helpId = 3,
        toggleLevelMeterId = 4,
        toggleSpectrumAnalyzerId = 5,
        toggleCorrelationMeterId = 6,
        toggleLoudnessMeterId = 7,
        toggleTimeDisplayId = 8,
        resetAnalyzerLayoutId = 9,
        aboutId = 10
    };

    explicit MainWindowContent(const ApplicationServices& services);
    ~MainWindowContent() override;

    /** The wizard's answer: whether the application may close now. */
    bool canClose();
    /** Before a quit that asks nothing: the wizard's stopForQuit. */
    bool stopForQuit() { return wizard.stopForQuit(); }

    /** Builds the menu, shows it at the wizard's Menu button (through the modal seam) and runs the chosen item. */
    void showApplicationMenu(juce::Button* menuButton);
    /** Runs a menu item; 0 and unknown ids do nothing. */
    void performMenuItem(int itemId);

    void helpRequested(kelm::ui::Wizard* wizard, juce::Button* helpButton) override;
    void menuRequested(kelm::ui::Wizard* wizard, juce::Button* menuButton) override;
    void documentViewChanged(kelm::ui::BaseDocumentView* view) override;
    /** The wizard's Finish, which asked the user already: quits without asking again. */
    bool closeDocumentView(kelm::ui::BaseDocumentView* view) override;

    CleaningWizard& getWizard() noexcept { return wizard; }
    LevelMeter& getLevelMeter() noexcept { return levelMeter; }
    CorrelationMeter& getCorrelationMeter() noexcept { return correlationMeter; }
    SpectrumAnalyzer& getSpectrumAnalyzer() noexcept { return spectrumAnalyzer; }
    LoudnessMeter& getLoudnessMeter() noexcept { return loudnessMeter; }
    TimeDisplay& getTimeDisplay() noexcept { return timeDisplay; }
    /** The manager the menu opened last; null before. */
    PlugInManager* getPluginManager() noexcept { return pluginManager.get(); }

private:
    void buildDefaultLayout();
    /** A new manager replaces (and so closes) the previous one, in a floating window that does not own it. */
    void openPluginManager();
    /** Shows a hidden analyzer at its last place, or hides a shown one. An analyzer last docked beside another one
        whose dock has been taken apart meanwhile is docked beside that one again where it shows. */
    void toggleAnalyzer(BaseAnalyzer& analyzer);
    /** In member order, the order in which they are registered with the audio I/O object. */
    std::array<BaseAnalyzer*, 5> getAnalyzers();
    /** The analyzers that keep settings, with their keys. */
    std::array<std::pair<BaseAnalyzer*, const char*>, 3> getAnalyzerSettingsGroups();
    void loadAnalyzerSettings();
    void saveAnalyzerSettings();

    ApplicationServices services;
    CorrelationMeter correlationMeter;
    LevelMeter levelMeter;
    SpectrumAnalyzer spectrumAnalyzer;
    LoudnessMeter loudnessMeter;
    TimeDisplay timeDisplay;
    CleaningWizard wizard;
    std::unique_ptr<PlugInManager> pluginManager;
    /** Which analyzer each one was docked beside in the built-in layout. */
    std::map<BaseAnalyzer*, BaseAnalyzer*> dockedBeside;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MainWindowContent)
};

/** The window icon, 256 x 256: a waveform on the wizard's amber, drawn once and kept in JUCE's image cache. */
juce::Image getApplicationIcon();

/** The application's one top-level window: "Sonaflint", drawn by the look-and-feel, 1,024 x 600 centred unless
    "mainWindowPosition" says otherwise; it owns its content and stores its position when destroyed. Its close
    button is a quit request. Message thread. */
class MainWindow : public juce::DocumentWindow
{
public:
    static constexpr juce::uint32 backgroundArgb = 0xff393c46;

    explicit MainWindow(const ApplicationServices& services);
    ~MainWindow() override;

    MainWindowContent& getContent() noexcept { return *content; }

    void closeButtonPressed() override;
    void minimisationStateChanged(bool isNowMinimised) override;

private:
    juce::PropertiesFile& userSettings;
    std::function<void(bool)> requestQuit;
    MainWindowContent* content;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MainWindow)
};
