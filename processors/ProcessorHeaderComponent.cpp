/*
 * Lays out and paints the bar at the top of a processor editor and turns its buttons into actions.
 * The constructor makes the buttons once; setProcessorUI then binds them to an editor, its
 * processor and its settings manager. Clicks on undo, redo, A/B, copy and preset stepping go to
 * the settings manager, the preset list to the editor. The menu is built on the click, shown later
 * from the message queue, and its answer leads to the about box, the help or the listeners.
 */
#include "processors/ProcessorHeaderComponent.h"

#include "KelmProcessorResources.h"
#include "editing/GlobalEditingSettings.h"
#include "processors/ProcessorUI.h"
#include "ui/DesktopLauncher.h"
#include "ui/MessageThread.h"
#include "ui/ModalInteractions.h"
#include "ui/Strings.h"
#include "ui/themes/BaseTheme.h"
#include "ui/wizard/AboutDialog.h"

#include <algorithm>

namespace kelm::audio
{
namespace
{
constexpr int barHeight = 40;
// (40 - 24) / 2, which centres the buttons vertically in the bar.
constexpr int buttonY = 8;
constexpr int buttonSize = 24;
constexpr int titleWidthWithoutTheme = 120;
constexpr int extraMenuSlots = 101;

// These codes lie in Unicode's private use area, so they show as arrows only in a font that
// defines them.
const juce::juce_wchar rightArrowGlyph = 0xF061;
const juce::juce_wchar leftArrowGlyph = 0xF060;
const juce::juce_wchar rightChevronGlyph = 0xF054;
const juce::juce_wchar leftChevronGlyph = 0xF053;

std::unique_ptr<juce::Drawable> loadDrawable(const char* data, int size)
{
    return juce::Drawable::createFromImageData(data, static_cast<size_t>(size));
}

std::unique_ptr<ui::IconButton> makeIconButton(const juce::String& name, const char* tooltip, const char* text,
                                               int connectedEdges)
{
    auto button = std::make_unique<ui::IconButton>(name, ui::translate(tooltip));
    button->setButtonText(ui::translate(text));
    button->setConnectedEdges(connectedEdges);
    return button;
}

std::unique_ptr<juce::TextButton> makeTextButton(const juce::String& name, const char* tooltip, const char* text,
                                                 int connectedEdges)
{
    auto button = std::make_unique<juce::TextButton>(name, ui::translate(tooltip));
    button->setButtonText(ui::translate(text));
    button->setConnectedEdges(connectedEdges);
    return button;
}

// Maps an id to 0..100, negative ids included, where % alone would keep the sign: -1 gives -1,
// then 100, then 100. Ids 101 apart share a slot, such as 5 and 106.
int slotOf(int itemId)
{
    return ((itemId % extraMenuSlots) + extraMenuSlots) % extraMenuSlots;
}

} // namespace

std::unique_ptr<juce::Component> createAboutContent(const juce::String& productName)
{
    auto about = std::make_unique<ui::AboutDialog>();
    about->setProductName(productName);
    return about;
}

ProcessorHeaderComponent::ProcessorHeaderComponent()
{
    using Edges = juce::Button::ConnectedEdgeFlags;
    logoButton = std::make_unique<juce::DrawableButton>(juce::String(), juce::DrawableButton::ImageOnButtonBackground);
    logoButton->setTooltip(ui::translate("Kelm Digital"));
    const auto logo = loadDrawable(KelmProcessorResources::kelm_logo_svg, KelmProcessorResources::kelm_logo_svgSize);
    // The button keeps its own copies of the drawable, so the local one may go at the end of the
    // constructor.
    logoButton->setImages(logo.get());

    // The connected edges are the sides on which resized() puts buttons directly against each
    // other: undo with redo, A with copy and B, previous with current and next preset. Moving a
    // button there means changing its edges here.
    undoButton = makeIconButton("undoButton", "Undo last changes", "<-", Edges::ConnectedOnRight);
    undoButton->setImage(loadDrawable(KelmProcessorResources::undo_svg, KelmProcessorResources::undo_svgSize));
    redoButton = makeIconButton("redoButton", "Redo changes", "->", Edges::ConnectedOnLeft);
    redoButton->setImage(loadDrawable(KelmProcessorResources::redo_svg, KelmProcessorResources::redo_svgSize));
    aSettingsButton = makeTextButton("aSettingsButton", "Load A settings", "A", Edges::ConnectedOnRight);
    bSettingsButton = makeTextButton("bSettingsButton", "Load B settings", "B", Edges::ConnectedOnLeft);
    copyButton = makeIconButton("copyButton", "Copy settings", "->", Edges::ConnectedOnLeft | Edges::ConnectedOnRight);
    copyButton->setLabelText(juce::String::charToString(rightArrowGlyph));
    menuButton = makeIconButton("menuButton", "Display menu", ":=", 0);
    menuButton->setImage(loadDrawable(KelmProcessorResources::menu_svg, KelmProcessorResources::menu_svgSize));
    nextPresetButton = makeIconButton("nextPresetButton", "Load next preset", "->", Edges::ConnectedOnLeft);
    nextPresetButton->setLabelText(juce::String::charToString(rightChevronGlyph));
    previousPresetButton =
        makeIconButton("previousPresetButton", "Load previous preset", "<-", Edges::ConnectedOnRight);
    previousPresetButton->setLabelText(juce::String::charToString(leftChevronGlyph));
    currentPresetButton = makeTextButton("currentPresetButton", "Show available presets", "Reset",
                                         Edges::ConnectedOnLeft | Edges::ConnectedOnRight);

    for (juce::Button* button : std::initializer_list<juce::Button*>{
             logoButton.get(), undoButton.get(), redoButton.get(), aSettingsButton.get(), bSettingsButton.get(),
             copyButton.get(), menuButton.get(), nextPresetButton.get(), previousPresetButton.get(),
             currentPresetButton.get()})
    {
        // Adding a child does not pass ownership; the unique_ptr members keep the buttons.
        addAndMakeVisible(button);
        button->addListener(this);
    }

    // Calls resized() at once, which places every button, so all of them must exist before this
    // line.
    setSize(800, 200);
    presetControlsShown = true;
    helpShown = true;
    // The toggle states of A and B record which set is active. Exactly one is on, and
    // buttonClicked relies on that to decide whether a swap is due.
    aSettingsButton->setToggleState(true, juce::dontSendNotification);
    // Clicks on the bare parts of the header pass to what lies behind it, while the buttons still
    // receive theirs.
    setInterceptsMouseClicks(false, true);
}

// The settings manager holds a plain pointer to this header, so it must still exist here, or have
// been released before through setProcessorUI(nullptr).
ProcessorHeaderComponent::~ProcessorHeaderComponent()
{
    if (settingsManager != nullptr)
        settingsManager->removeListener(this);
}

// Leaves the old settings manager before taking the new one, so the header listens to one manager
// at a time. A null editor unbinds everything and empties the title.
void ProcessorHeaderComponent::setProcessorUI(ProcessorUI* newEditor)
{
    if (settingsManager != nullptr)
        settingsManager->removeListener(this);
    editor = newEditor;
    processor = editor != nullptr ? editor->getProcessor() : nullptr;
    settingsManager = editor != nullptr ? editor->getSettingsManager() : nullptr;
    jassert(editor == nullptr || settingsManager != nullptr);
    title = processor != nullptr ? ui::translate(juce::String::fromUTF8(processor->getName().c_str())) : juce::String();
    if (settingsManager != nullptr)
        settingsManager->addListener(this);
    // Needed although the size is unchanged: the new title's width moves the preset buttons.
    resized();
    repaint();
}

// Null and repeated listeners are ignored, so each one hears a choice once. Listeners are not
// owned and must be removed before they are destroyed.
void ProcessorHeaderComponent::addListener(Listener* listener)
{
    if (listener != nullptr && std::find(listeners.begin(), listeners.end(), listener) == listeners.end())
        listeners.push_back(listener);
}

void ProcessorHeaderComponent::removeListener(Listener* listener)
{
    std::erase(listeners, listener);
}

void ProcessorHeaderComponent::addMenuItem(int itemId, const juce::String& text)
{
    for (auto& item : extraMenuItems)
        if (item.id == itemId)
        {
            // An id added again takes the new text and default state but keeps its sequence
            // number, and with it its place in the menu.
            item = {itemId, text, true, false, item.sequence};
            return;
        }
    extraMenuItems.push_back({itemId, text, true, false, nextItemSequence++});
}

// The offset shifts the previous and current preset buttons when resized() runs; the next button
// stays tied to the right edge.
void ProcessorHeaderComponent::showPresetControls(int offset)
{
    presetControlsShown = true;
    presetControlsOffset = offset;
    for (juce::Component* control : {static_cast<juce::Component*>(previousPresetButton.get()),
                                     static_cast<juce::Component*>(currentPresetButton.get()),
                                     static_cast<juce::Component*>(nextPresetButton.get())})
        control->setVisible(true);
}

void ProcessorHeaderComponent::presetNameChanged(const juce::String& name)
{
    currentPresetButton->setButtonText(name);
}

// Runs backwards and checks the index again before each call, because a listener may remove itself
// or others while it is called. With three listeners, if the last removes itself and the second,
// the size drops to 1, index 1 is skipped and index 0 is still called.
void ProcessorHeaderComponent::notifyMenuItemSelected(int itemId)
{
    for (auto i = static_cast<int>(listeners.size()); --i >= 0;)
        if (i < static_cast<int>(listeners.size()))
            listeners[static_cast<size_t>(i)]->headerMenuItemSelected(itemId);
}

int ProcessorHeaderComponent::getTitleWidth()
{
    auto* theme = ui::BaseTheme::find(*this);
    if (theme == nullptr || processor == nullptr)
        return titleWidthWithoutTheme;
    // The fraction of a pixel is cut off, as bounds are whole numbers.
    return static_cast<int>(theme->getTextWidth(title));
}

void ProcessorHeaderComponent::resized()
{
    const int w = getWidth();
    logoButton->setBounds(8, 0, 80, barHeight);
    undoButton->setBounds(w - 176, buttonY, buttonSize, buttonSize);
    redoButton->setBounds(w - 152, buttonY, buttonSize, buttonSize);
    aSettingsButton->setBounds(w - 120, buttonY, buttonSize, buttonSize);
    copyButton->setBounds(w - 96, buttonY, buttonSize, buttonSize);
    bSettingsButton->setBounds(w - 72, buttonY, buttonSize, buttonSize);
    menuButton->setBounds(w - 40, buttonY, 32, buttonSize);
    nextPresetButton->setBounds(w - 216, buttonY, buttonSize, buttonSize);
    // The preset group fills the space between the title and the buttons tied to the right edge.
    // With w = 800, t = 120 and o = 0, previous starts at 272 and current at 296 with a width of
    // 800 - 120 - 392 = 288, so it ends at 584, where next starts (800 - 216). The 392 is the sum
    // of 176 and 216; change them together.
    const int t = getTitleWidth();
    const int o = presetControlsOffset;
    previousPresetButton->setBounds(o + t + 152, buttonY, buttonSize, buttonSize);
    // A narrow editor leaves the current preset no room rather than a negative width.
    currentPresetButton->setBounds(o + t + 176, buttonY, std::max(0, w - o - t - 392), buttonSize);
}

void ProcessorHeaderComponent::paint(juce::Graphics& g)
{
    const int w = getWidth();
    // A shadow 6 pixels high just below the bar, fading from black at alpha 50 of 255 to clear.
    // The component must be taller than the bar for it to show.
    g.setGradientFill(juce::ColourGradient(juce::Colours::black.withAlpha(static_cast<juce::uint8>(0x32)), 0.0f,
                                           static_cast<float>(barHeight), juce::Colours::transparentBlack, 0.0f,
                                           static_cast<float>(barHeight + 6), false));
    g.fillRect(0, barHeight, w, 6);
    if (auto* theme = ui::BaseTheme::find(*this))
        theme->drawHeader(g, w, barHeight, editor != nullptr ? title : juce::String());
    else
    {
        g.setColour(juce::Colours::white);
        g.fillRect(0, 0, w, barHeight);
    }
}

void ProcessorHeaderComponent::buttonClicked(juce::Button* button)
{
    if (button == logoButton.get())
    {
        ui::getDesktopLauncher().openUrl(makerWebAddress);
        return;
    }
    if (button == menuButton.get())
    {
        // Shown after the click returns; the header may be gone by the time the menu is answered.
        ui::postToMessageThread(*this,
                                [shownMenu = buildHeaderMenu()](ProcessorHeaderComponent& header)
                                {
                                    // Showing the menu blocks until it is answered, and messages
                                    // handled meanwhile may delete the header. Past that call,
                                    // only this pointer may be used to reach it.
                                    const juce::Component::SafePointer<ProcessorHeaderComponent> safeHeader(&header);
                                    const auto options =
                                        juce::PopupMenu::Options().withTargetComponent(header.menuButton.get());
                                    const int chosen = ui::getModalInteractions().showPopupMenu(shownMenu, options);
                                    if (safeHeader != nullptr)
                                        safeHeader->headerMenuItemChosen(chosen);
                                });
        return;
    }
    if (button == currentPresetButton.get())
    {
        if (editor != nullptr)
            editor->showPresetMenu(*currentPresetButton);
        return;
    }
    // The buttons below act on the settings manager. Logo, menu and preset list are dealt with
    // above, so they do not depend on one.
    if (settingsManager == nullptr)
        return;
    if (button == undoButton.get())
        settingsManager->undo();
    else if (button == redoButton.get())
        settingsManager->redo();
    else if (button == aSettingsButton.get() && bSettingsButton->getToggleState())
    {
        settingsManager->swapSettings();
        // Set by hand and without notification, so that the change of state does not come back as
        // another click.
        aSettingsButton->setToggleState(true, juce::dontSendNotification);
        bSettingsButton->setToggleState(false, juce::dontSendNotification);
        copyButton->setLabelText(juce::String::charToString(rightArrowGlyph));
    }
    else if (button == bSettingsButton.get() && aSettingsButton->getToggleState())
    {
        settingsManager->swapSettings();
        aSettingsButton->setToggleState(false, juce::dontSendNotification);
        bSettingsButton->setToggleState(true, juce::dontSendNotification);
        copyButton->setLabelText(juce::String::charToString(leftArrowGlyph));
    }
    else if (button == copyButton.get())
        settingsManager->copySettings();
    else if (button == nextPresetButton.get())
        settingsManager->selectNextPreset();
    else if (button == previousPresetButton.get())
        settingsManager->selectPreviousPreset();
}

juce::PopupMenu ProcessorHeaderComponent::buildHeaderMenu() const
{
    juce::PopupMenu menu;
    if (!extraMenuItems.empty())
    {
        // Sorts a copy, as the method is const and the stored order stays as added.
        auto items = extraMenuItems;
        std::sort(items.begin(), items.end(),
                  [](const ExtraMenuItem& a, const ExtraMenuItem& b)
                  {
                      const int slotA = slotOf(a.id);
                      const int slotB = slotOf(b.id);
                      // Within a slot the newest item comes first. Ids 5, 106 and 7 added in that
                      // order appear as 106, 5, 7. Sequence numbers differ between items, so the
                      // order does not depend on std::sort, which is not stable.
                      return slotA != slotB ? slotA < slotB : a.sequence > b.sequence;
                  });
        for (const auto& item : items)
            menu.addItem(item.id, item.text, item.enabled, item.ticked);
        menu.addSeparator();
    }
    if (helpShown)
        menu.addItem(helpItemId, ui::translate("Help..."));
    // JUCE drops a separator at the top and never shows two in a row.
    menu.addSeparator();
    menu.addItem(aboutItemId, ui::translate("About") + " " + title + "...");
    return menu;
}

// Any result other than the two built-in ids goes to the listeners, 0 included, so they must
// ignore ids they do not know. An extra item that uses the about or help id would never reach
// them.
void ProcessorHeaderComponent::headerMenuItemChosen(int result)
{
    if (result == aboutItemId)
        showAboutBox();
    else if (result == helpItemId)
        showHelp();
    else
        notifyMenuItemSelected(result);
}

void ProcessorHeaderComponent::showHelp()
{
    if (processor == nullptr)
        return;
    const juce::String languageCode(editing::getUserInterfaceLanguageCode());
    juce::String baseName;
    if (processor->isString(helpBaseNamePropertyId))
        baseName = juce::String::fromUTF8(processor->getString(helpBaseNamePropertyId).c_str());
    // Covers both a processor without the property and one whose property is empty.
    if (baseName.isEmpty())
        baseName = ui::getDefaultHelpBaseName();
    const juce::File file = ui::findHelpFile(baseName, languageCode);
    // Built from the untranslated name rather than the title, so the page stays the same in every
    // interface language: "Remove Offset" gives "RemoveOffset.html".
    const juce::String page = juce::String::fromUTF8(processor->getName().c_str()).removeCharacters(" ") + ".html";
    ui::getDesktopLauncher().openDocument(file, page);
}

juce::DialogWindow* ProcessorHeaderComponent::showAboutBox()
{
    juce::DialogWindow::LaunchOptions options;
    options.dialogTitle = ui::translate("About") + " " + title;
    options.dialogBackgroundColour = juce::Colours::white;
    // Ownership of the content passes to the options and from there to the window.
    options.content.setOwned(createAboutContent(title).release());
    options.componentToCentreAround = editor != nullptr ? static_cast<juce::Component*>(editor) : this;
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = true;
    options.resizable = true;
    // Returns at once with the window still open. JUCE deletes the window when it is closed, so
    // callers must not delete the returned pointer or keep it beyond that.
    auto* window = options.launchAsync();
    if (window != nullptr)
        window->setAlwaysOnTop(true);
    return window;
}
} // namespace kelm::audio
