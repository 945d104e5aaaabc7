/*
 * Starts, connects and ends the services the main window works with. Startup depends on order: the
 * settings file, media formats and processor families come first, then the translation, audio and
 * plug-in list, and after them the main window, which is handed references to the services.
 * Shutdown goes the other way: windows are destroyed first, then the state of the services is put
 * into the settings file and saved. A quit takes one of two routes, one that may ask the user and
 * one that does not, and both end in requestApplicationQuit.
 */
#include "app/SonaflintApplication.h"

#include "app/CrashReportWindow.h"
#include "app/Translation.h"
#include "editing/GlobalEditingSettings.h"
#include "processor_ui/effects/EffectProcessors.h"
#include "processor_ui/restoration/RestorationProcessors.h"
#include "processors/ProcessorCatalogue.h"
#include "ui/ModalInteractions.h"
#include "ui/Strings.h"
#include "ui/widgets/FloatingDesktopWindow.h"

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <mutex>

// Members are built in the order the header declares them, so the crash handler stands before the
// theme and the other members are made, whatever the order written here.
SonaflintApplication::SonaflintApplication()
    : crashHandler(std::make_unique<crash::CrashHandler>(crash::getCrashReportFolder(),
                                                         SonaflintApplication::getApplicationVersion(), &handleCrash)),
      theme(std::make_unique<kelm::ui::DarkTheme>()), translationFolder(translation::getExecutableFolder())
{
    juce::Desktop::getInstance().setDefaultLookAndFeel(theme.get());
}

SonaflintApplication::~SonaflintApplication()
{
    // The desktop does not own the look and feel, so its pointer is withdrawn while the theme
    // still exists; the members are destroyed after this body.
    juce::Desktop::getInstance().setDefaultLookAndFeel(nullptr);
}

SonaflintApplication* SonaflintApplication::getInstance()
{
    // Null both when no application exists and when the running one is of another class.
    return dynamic_cast<SonaflintApplication*>(juce::JUCEApplication::getInstance());
}

const juce::String SonaflintApplication::getApplicationName()
{
    return "Sonaflint";
}

const juce::String SonaflintApplication::getApplicationVersion()
{
    return "2.0.2";
}

bool SonaflintApplication::moreThanOneInstanceAllowed()
{
    return true;
}

void SonaflintApplication::initialise(const juce::String&)
{
    // A signal may come before the window exists: quitWithoutAsking checks for that and goes
    // straight to the quit request.
    quitSignals = std::make_unique<QuitSignals>([this] { quitWithoutAsking(); });
    settingsFile = std::make_unique<settings::SettingsFile>(settings::getSettingsFileOptions().getDefaultFile());
    auto& userSettings = *settingsFile;

    // Before the translation hook exists, so that the keys are built from the English names.
    mediaFormatRegistry.registerDefaultFormats();
    // shutdown saves through these same entries, so the keys read here are the keys written back.
    formatSettings = settings::collectFormatSettings(mediaFormatRegistry);
    settings::loadFormatSettings(userSettings, formatSettings);

    // The manager takes ownership of the format objects.
    pluginFormatManager.addFormat(new juce::VSTPluginFormat());
    pluginFormatManager.addFormat(new juce::VST3PluginFormat());
    // Before any factory is made, so that chains load these processors by id everywhere; once per process, as
    // the catalogue keeps its families for the process's life.
    static std::once_flag familiesAdded;
    std::call_once(familiesAdded,
                   []
                   {
                       kelm::audio::addProcessorFamily("Restoration", kelm::audio::registerRestorationProcessors);
                       kelm::audio::addProcessorFamily("Effects", kelm::audio::registerEffectProcessors);
                       kelm::audio::registerEffectEditors();
                   });

    // The language code asked for on the next line belongs to the editing settings, so these are
    // loaded first.
    settings::loadEditingSettings(userSettings);
    translation::installTranslation(translationFolder, kelm::editing::getUserInterfaceLanguageCode());

    {
        // The XML is owned by this block and lent to AudioIO's constructor as a raw pointer, which
        // is null when no setup is stored.
        const auto audioSetup = userSettings.getXmlValue(settings::audioSetupKey);
        audioIO = std::make_unique<AudioIO>(deviceManager, audioSetup.get());
    }
    if (const auto pluginList = userSettings.getXmlValue(settings::pluginListKey))
        knownPluginList.recreateFromXml(*pluginList);

    // makeServices dereferences audioIO and the settings file, so both must exist by now.
    mainWindow = std::make_unique<MainWindow>(makeServices());
    showSettingsNotices();
    // Composed again now that the settings and the translation are in.
    crashHandler->refresh();
    CrashReportWindow::showNewestReport(crash::getCrashReportFolder(), mainWindow.get());
}

// Shows at most two notices: a damaged file and a reset plug-in list exclude each other, while a
// save problem is checked on its own. A damaged file in a folder that cannot be written gives both
// the first and the last.
void SonaflintApplication::showSettingsNotices()
{
    const auto notice = [this](const juce::String& title, const juce::String& message)
    {
        std::cerr << title << ": " << message << std::endl;
        kelm::ui::getModalInteractions().showNotice(
            {juce::MessageBoxIconType::WarningIcon, title, message, {kelm::ui::translate("OK")}, mainWindow.get()});
    };
    if (settingsFile->getLoadOutcome() == settings::SettingsFile::LoadOutcome::damaged)
    {
        // The placeholders are filled in after translating, so the lookup key stays the same for
        // every path and reason.
        auto message =
            kelm::ui::translate("The settings file \"FILE\" could not be read (REASON), so the settings were "
                                "reset to their defaults.")
                .replace("FILE", settingsFile->getTargetFile().getFullPathName())
                .replace("REASON", settingsFile->getDamageReason());
        if (settingsFile->getDamagedCopy() != juce::File())
            message << "\n\n"
                    << kelm::ui::translate("The damaged file was kept as \"COPY\".")
                           .replace("COPY", settingsFile->getDamagedCopy().getFullPathName());
        notice(kelm::ui::translate("The settings could not be read"), message);
    }
    else if (settingsFile->getPluginListResetReason().isNotEmpty())
    {
        auto message = kelm::ui::translate("The plug-in list in the settings file \"FILE\" could not be read (REASON), "
                                           "so it was reset; the other settings were kept.")
                           .replace("FILE", settingsFile->getTargetFile().getFullPathName())
                           .replace("REASON", settingsFile->getPluginListResetReason());
        if (settingsFile->getDamagedCopy() != juce::File())
            message << "\n\n"
                    << kelm::ui::translate("The file as it was is kept as \"COPY\".")
                           .replace("COPY", settingsFile->getDamagedCopy().getFullPathName());
        notice(kelm::ui::translate("The plug-in list could not be read"), message);
    }
    if (settingsFile->getSaveProblem().isNotEmpty())
        notice(kelm::ui::translate("The settings cannot be saved"),
               kelm::ui::translate("Changes to the settings will be lost when Sonaflint closes: REASON.")
                   .replace("REASON", settingsFile->getSaveProblem()));
}

// Most entries are references to members, so whoever holds the result must be gone before this
// object; shutdown destroys the main window first. Needs settingsFile and audioIO to be set.
ApplicationServices SonaflintApplication::makeServices()
{
    return {mediaFormatRegistry,
            pluginFormatManager,
            knownPluginList,
            *audioIO,
            clipboard,
            *getUserSettings(),
            [this](bool askWizard)
            {
                if (askWizard)
                    systemRequestedQuit();
                else
                    quitWithoutAsking();
            }};
}

void SonaflintApplication::shutdown()
{
    // A notice still open would outlive the window it belongs to.
    if (auto* modals = juce::ModalComponentManager::getInstanceWithoutCreating())
        modals->cancelAllModalComponents();
    // Floating windows that own their content (the About box, a crash report) would outlive the services.
    auto& desktop = juce::Desktop::getInstance();
    // Counts down because deleting a window takes it off the desktop's list: with three components
    // the indices are 2, 1, 0, and a removal does not shift those still to be visited.
    for (int i = desktop.getNumComponents(); --i >= 0;)
        if (auto* floating = dynamic_cast<kelm::ui::FloatingDesktopWindow*>(desktop.getComponent(i)))
            delete floating;
    mainWindow.reset();
    auto& userSettings = *settingsFile;
    if (const auto pluginList = knownPluginList.createXml())
        userSettings.setValue(settings::pluginListKey, pluginList.get());
    // Without a state to store, the setup saved earlier stays in the settings.
    if (audioIO != nullptr)
        if (const auto state = audioIO->createStateXml())
            userSettings.setValue(settings::audioSetupKey, state.get());
    settings::saveFormatSettings(userSettings, formatSettings);
    settings::saveEditingSettings(userSettings);
    // Comes after the last setValue, so that one save covers the plug-in list, audio setup, format
    // and editing settings. A failure is only printed, as the window that could show a notice is
    // gone.
    if (!settingsFile->saveIfChanged())
        std::cerr << "The settings could not be saved: " << settingsFile->getSaveProblem() << std::endl;
    quitSignals.reset();
}

void SonaflintApplication::anotherInstanceStarted(const juce::String&) {}

// When canClose refuses, nothing has been requested yet and the application simply runs on.
void SonaflintApplication::systemRequestedQuit()
{
    if (mainWindow != nullptr && !mainWindow->getContent().canClose())
        return;
    requestApplicationQuit();
}

void SonaflintApplication::quitWithoutAsking()
{
    // The window's destruction at shutdown must find nothing it would wait for without a bound.
    if (mainWindow != nullptr && !mainWindow->getContent().stopForQuit())
        return;
    requestApplicationQuit();
}

// The text is recorded before the abort, which does not return. The pointer is null when what was
// thrown does not derive from std::exception.
void SonaflintApplication::unhandledException(const std::exception* exception, const juce::String&, int)
{
    crash::CrashHandler::recordException(exception != nullptr ? exception->what() : "an exception of unknown type");
    std::abort();
}

// The pointer is a number in disguise and is never dereferenced: signal 11 arrives as the address
// 11 and is cast back to the int 11.
void SonaflintApplication::handleCrash(void* signalNumber)
{
    crash::CrashHandler::writeReportAndDie(static_cast<int>(reinterpret_cast<std::intptr_t>(signalNumber)));
}

juce::String SonaflintApplication::createSystemReport()
{
    return crash::createSystemReport(getApplicationVersion());
}

void SonaflintApplication::requestApplicationQuit()
{
    quit();
}

// Dereferences the settings file, so it must not be called before initialise has created it; the
// same holds for savePropertyGroup.
void SonaflintApplication::loadPropertyGroup(kelm::PropertyContainer& container, const juce::String& key,
                                             const settings::PropertyKeyList& keys)
{
    settings::loadPropertyGroup(*getUserSettings(), container, key, keys);
}

void SonaflintApplication::savePropertyGroup(const kelm::PropertyContainer& container, const juce::String& key,
                                             const settings::PropertyKeyList& keys)
{
    settings::savePropertyGroup(*getUserSettings(), container, key, keys);
}
