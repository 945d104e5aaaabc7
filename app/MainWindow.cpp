/*
 * Fills the main window with the wizard and the dockable analyzers, and carries their state from
 * one run to the next. The window creates the content, which registers the analyzers with the
 * audio I/O object, builds the default layout and then lays a saved one over it. Menu requests
 * arrive from the wizard and end in performMenuItem, which toggles analyzers or opens the other
 * dialogs. Both destructors write to the settings file, so it must still exist when the window
 * goes.
 */
#include "app/MainWindow.h"

#include "app/AboutApplication.h"
#include "app/Help.h"
#include "app/Preferences.h"
#include "app/SettingsFile.h"
#include "ui/ModalInteractions.h"
#include "ui/Strings.h"
#include "ui/docking/FloatingDockWindow.h"
#include "ui/widgets/FloatingDesktopWindow.h"

#include <cmath>

namespace
{
// The catalogue of processors the wizard's chain offers.
constexpr int wizardCatalogueVariant = 4;

// The whole phrase is looked up, so a translation needs separate entries for "Show Level Meter"
// and "Hide Level Meter".
juce::String toggleText(const BaseAnalyzer& analyzer, const char* englishName)
{
    return kelm::ui::translate(juce::String(analyzer.isShowing() ? "Hide " : "Show ") + englishName);
}
} // namespace

// JUCE's cache may drop an image that nobody holds any more; a later call then draws it again.
juce::Image getApplicationIcon()
{
    constexpr juce::int64 cacheKey = 0x536f6e61666c6e74; // "Sonaflnt"
    if (auto cached = juce::ImageCache::getFromHashCode(cacheKey); cached.isValid())
        return cached;
    juce::Image icon(juce::Image::ARGB, 256, 256, true);
    juce::Graphics g(icon);
    g.setGradientFill(
        juce::ColourGradient(juce::Colour(0xfff5b82e), 0.0f, 0.0f, juce::Colour(0xffc9870c), 0.0f, 256.0f, false));
    g.fillRoundedRectangle(8.0f, 8.0f, 240.0f, 240.0f, 44.0f);
    juce::Path wave;
    wave.startNewSubPath(36.0f, 128.0f);
    // t runs from 0 to 1 over the 184 pixels from x = 36 to 220, and the half-sine envelope makes
    // the six periods fade out at both ends. At x = 128, t is 0.5 and the envelope 1, but the
    // inner sine is at a zero, so y is 128.
    for (int x = 36; x <= 220; x += 2)
    {
        const float t = static_cast<float>(x - 36) / 184.0f;
        const float envelope = std::sin(t * juce::MathConstants<float>::pi);
        wave.lineTo(static_cast<float>(x),
                    128.0f - 70.0f * envelope * std::sin(t * 6.0f * juce::MathConstants<float>::twoPi));
    }
    g.setColour(juce::Colour(0xff2b2d34));
    g.strokePath(wave, juce::PathStrokeType(12.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    juce::ImageCache::addImageToCache(icon, cacheKey);
    return icon;
}

MainWindowContent::MainWindowContent(const ApplicationServices& applicationServices)
    : services(applicationServices),
      wizard(&services.mediaFormatRegistry, &services.pluginFormatManager, &services.knownPluginList,
             wizardCatalogueVariant, &services.audioIO, services.clipboard, &services.settings)
{
    wizard.setContainer(this);
    wizard.showHelpButton();
    wizard.showMenuButton();
    wizard.setName({});
    wizard.addListener(this);
    setOpaque(true);
    setContentComponent(&wizard);
    wizard.setVisible(true);

    levelMeter.setOversampling(4);
    for (auto* analyzer : getAnalyzers())
        services.audioIO.addAnalyzer(true, analyzer);
    loadAnalyzerSettings();

    buildDefaultLayout();
    // Taken before the saved layout is restored, so that Reset Analyzer Layout returns to the
    // built-in arrangement and not to that of the last run.
    saveLayoutSnapshot();
    const auto savedLayout = services.settings.getValue(settings::dockingStateKey);
    if (savedLayout.isNotEmpty())
        restoreLayoutOrDefault(savedLayout);
}

// The analyzers leave the audio I/O object first, since they are members about to be destroyed.
// The layout is recorded while the floating windows still exist; after their deletion it could no
// longer include them. The deletion loop walks a copy of the window list, so a window that takes
// itself off the original list does not upset it.
MainWindowContent::~MainWindowContent()
{
    for (auto* analyzer : getAnalyzers())
        services.audioIO.removeAnalyzer(analyzer);
    // Without a layout the previously saved one stays in the settings.
    if (const auto layout = createWindowLayoutXml())
        services.settings.setValue(settings::dockingStateKey, layout.get());
    saveAnalyzerSettings();
    // Floating windows and docks go with the dock base, after the panels: take the panels out of them first.
    for (auto* window : std::list<kelm::ui::FloatingDockWindow*>(getFloatingWindows()))
        delete window;
}

// The correlation meter and time display go into the dock that took the level meter, the loudness
// meter into the one that took the spectrum analyzer. When addDockable returns null, the panels
// that depend on that dock are left out.
void MainWindowContent::buildDefaultLayout()
{
    setSize(1000, 800);
    levelMeter.setSize(140, 300);
    auto* levelDock = addDockable(kelm::ui::dockRight, &levelMeter, 0);
    correlationMeter.setSize(140, 200);
    timeDisplay.setSize(140, 110);
    if (levelDock != nullptr)
    {
        levelDock->addDockable(kelm::ui::dockBottom, &correlationMeter, 0);
        levelDock->addDockable(kelm::ui::dockBottom, &timeDisplay, 0);
    }
    spectrumAnalyzer.setSize(250, 200);
    auto* spectrumDock = addDockable(kelm::ui::dockBottom, &spectrumAnalyzer, 0);
    loudnessMeter.setSize(500, 200);
    if (spectrumDock != nullptr)
        spectrumDock->addDockable(kelm::ui::dockLeft, &loudnessMeter, 0);

    // Docked and then removed at once, so that each hidden analyzer has a last place to which
    // toggleAnalyzer can bring it back.
    removeDockable(&timeDisplay);
    removeDockable(&spectrumAnalyzer);
    removeDockable(&loudnessMeter);
    // The level meter and spectrum analyzer are the anchors and have no entry, so toggleAnalyzer
    // always hands them to toggleDockable.
    dockedBeside = {{&correlationMeter, &levelMeter}, {&timeDisplay, &levelMeter}, {&loudnessMeter, &spectrumAnalyzer}};
}

bool MainWindowContent::canClose()
{
    return wizard.canClose();
}

void MainWindowContent::showApplicationMenu(juce::Button* menuButton)
{
    juce::PopupMenu menu;
    menu.addItem(openPreferencesId, kelm::ui::translate("Open Preferences..."));
    menu.addItem(openPluginManagerId, kelm::ui::translate("Open Audio Plug-in Manager..."));
    menu.addSeparator();
    juce::PopupMenu analyzers;
    analyzers.addItem(toggleLevelMeterId, toggleText(levelMeter, "Level Meter"));
    analyzers.addItem(toggleTimeDisplayId, toggleText(timeDisplay, "Time Display"));
    analyzers.addItem(toggleSpectrumAnalyzerId, toggleText(spectrumAnalyzer, "Spectrum Analyzer"));
    analyzers.addItem(toggleCorrelationMeterId, toggleText(correlationMeter, "Correlation Meter"));
    analyzers.addItem(toggleLoudnessMeterId, toggleText(loudnessMeter, "Loudness Meter"));
    analyzers.addSeparator();
    analyzers.addItem(resetAnalyzerLayoutId, kelm::ui::translate("Reset Analyzer Layout"));
    menu.addSubMenu(kelm::ui::translate("Analyzers"), analyzers);
    menu.addSeparator();
    menu.addItem(helpId, kelm::ui::translate("Help..."));
    menu.addItem(aboutId, kelm::ui::translate("About Sonaflint..."));

    const int chosen = kelm::ui::getModalInteractions().showPopupMenu(
        menu, juce::PopupMenu::Options().withTargetComponent(menuButton));
    performMenuItem(chosen);
}

void MainWindowContent::performMenuItem(int itemId)
{
    switch (itemId)
    {
    case openPreferencesId:
        // The user has agreed to quit in the Preferences dialog by then, so the wizard is not
        // asked.
        preferences::showPreferences(services.audioIO, [this] { services.requestQuit(false); });
        break;
    case openPluginManagerId:
        openPluginManager();
        break;
    case helpId:
        help::showHelp();
        break;
    case aboutId:
        AboutApplication::show(this);
        break;
    case toggleLevelMeterId:
        toggleAnalyzer(levelMeter);
        break;
    case toggleTimeDisplayId:
        toggleAnalyzer(timeDisplay);
        break;
    case toggleSpectrumAnalyzerId:
        toggleAnalyzer(spectrumAnalyzer);
        break;
    case toggleCorrelationMeterId:
        toggleAnalyzer(correlationMeter);
        break;
    case toggleLoudnessMeterId:
        toggleAnalyzer(loudnessMeter);
        break;
    case resetAnalyzerLayoutId:
        restoreLayoutSnapshot();
        break;
    default:
        break;
    }
}

void MainWindowContent::openPluginManager()
{
    // Destroys the old manager before the new one is made; the assignment alone would let both
    // exist for a moment.
    pluginManager.reset();
    pluginManager = std::make_unique<PlugInManager>(services.pluginFormatManager, services.knownPluginList,
                                                    &services.settings, false);
    kelm::ui::FloatingDesktopWindow::show(pluginManager.get(), this, kelm::ui::translate("Plug-in Manager"), false,
                                          false);
}

void MainWindowContent::toggleAnalyzer(BaseAnalyzer& analyzer)
{
    // Hidden means neither docked nor in a floating window. If the time display is hidden, its
    // last dock is gone and the level meter is docked, it joins the level meter's dock at its old
    // position and resize mode. Without such a neighbour dock, toggleDockable takes over.
    const bool hidden = !containsDockable(&analyzer) && findFloatingWindow(&analyzer) == nullptr;
    const auto beside = dockedBeside.find(&analyzer);
    if (hidden && findDock(analyzer.lastDockId) == nullptr && beside != dockedBeside.end() &&
        containsDockable(beside->second))
    {
        if (auto* neighbourDock = dynamic_cast<ComponentDock*>(beside->second->getParentComponent()))
        {
            neighbourDock->addDockable(analyzer.lastPosition, &analyzer, analyzer.lastResizeMode);
            return;
        }
    }
    toggleDockable(&analyzer);
}

std::array<BaseAnalyzer*, 5> MainWindowContent::getAnalyzers()
{
    return {&correlationMeter, &levelMeter, &spectrumAnalyzer, &loudnessMeter, &timeDisplay};
}

// Loading and saving both walk these pairs, so a key is read back into the analyzer that wrote it.
// The correlation meter and time display are not among them.
std::array<std::pair<BaseAnalyzer*, const char*>, 3> MainWindowContent::getAnalyzerSettingsGroups()
{
    return {{{&levelMeter, settings::levelMeterKey},
             {&spectrumAnalyzer, settings::spectrumAnalyzerKey},
             {&loudnessMeter, settings::loudnessMeterKey}}};
}

void MainWindowContent::loadAnalyzerSettings()
{
    for (const auto& [analyzer, key] : getAnalyzerSettingsGroups())
        settings::loadPropertyGroup(services.settings, analyzer->getProperties(), key,
                                    settings::toKeyList(analyzer->getPropertyKeys()));
}

void MainWindowContent::saveAnalyzerSettings()
{
    for (const auto& [analyzer, key] : getAnalyzerSettingsGroups())
        settings::savePropertyGroup(services.settings, analyzer->getProperties(), key,
                                    settings::toKeyList(analyzer->getPropertyKeys()));
}

void MainWindowContent::helpRequested(kelm::ui::Wizard*, juce::Button*)
{
    help::showHelp();
}

void MainWindowContent::menuRequested(kelm::ui::Wizard*, juce::Button* menuButton)
{
    showApplicationMenu(menuButton);
}

void MainWindowContent::documentViewChanged(kelm::ui::BaseDocumentView*) {}

bool MainWindowContent::closeDocumentView(kelm::ui::BaseDocumentView*)
{
    if (services.requestQuit)
        services.requestQuit(false);
    return true;
}

MainWindow::MainWindow(const ApplicationServices& services)
    : juce::DocumentWindow("Sonaflint", juce::Colour(backgroundArgb), juce::DocumentWindow::allButtons, true),
      userSettings(services.settings), requestQuit(services.requestQuit), content(new MainWindowContent(services))
{
    setUsingNativeTitleBar(false);
    setTitleBarTextCentred(false);
    setIcon(getApplicationIcon());
    setContentOwned(content, true);
    setResizable(true, false);
    // The default size comes before the restore: an empty or unreadable saved state leaves the
    // window as it is, 1,024 x 600 and centred. Showing it last avoids a visible jump.
    centreWithSize(1024, 600);
    restoreWindowStateFromString(userSettings.getValue(settings::mainWindowPositionKey));
    setVisible(true);
}

MainWindow::~MainWindow()
{
    // The position is read while the window is still whole. Clearing then deletes the owned
    // content, whose destructor saves the layout and analyzer settings; the content pointer
    // dangles from here on.
    userSettings.setValue(settings::mainWindowPositionKey, getWindowStateAsString());
    clearContentComponent();
}

void MainWindow::closeButtonPressed()
{
    // The window does not close itself here; true lets the wizard refuse.
    if (requestQuit)
        requestQuit(true);
}

void MainWindow::minimisationStateChanged(bool isNowMinimised)
{
    content->setFloatingWindowsMinimised(isNowMinimised);
}
