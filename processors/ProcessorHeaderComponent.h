#pragma once

#include "processors/ProcessorSettingsManager.h"
#include "ui/widgets/IconButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace kelm::audio
{
class ProcessorUI;

/** The strip across the top of every processor editor: the maker's logo, the processor's translated name, the
    preset controls (previous, current, next), undo and redo of settings, the A/B comparison with its copy button
    and a menu with the editor's own items, help and the about box. The editor places it at (0, 0, its width, 48)
    and attaches it with setProcessorUI before it is shown; the processor must have a settings manager.

    Layout (w the width, t the title's width in the theme's header font, 120 without a theme, o the preset
    controls' offset): logo (8, 0, 80, 40); undo w − 176, redo w − 152, A w − 120, copy w − 96, B w − 72, next
    preset w − 216, each 24 × 24 at y 8; menu w − 40, 32 wide; previous preset o + t + 152; the current preset
    o + t + 176, as wide as the room up to the next button (never negative). Message thread only. */
class ProcessorHeaderComponent : public juce::Component,
                                 public juce::Button::Listener,
                                 public ProcessorSettingsManager::Listener
{
public:
    /** Told of the editor's own menu items chosen (0 when the menu was dismissed). */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void headerMenuItemSelected(int itemId) { juce::ignoreUnused(itemId); }
    };

    static constexpr int headerHeight = 48;
    static constexpr int aboutItemId = 8193;
    static constexpr int helpItemId = 8194;
    /** The address the logo opens. */
    static constexpr const char* makerWebAddress = "https://sonaflint.example.org/";
    /** Processor string property: the base name of its help files. */
    static constexpr int helpBaseNamePropertyId = 6;

    ProcessorHeaderComponent();
    ~ProcessorHeaderComponent() override;

    /** Attaches the editor: its processor's settings manager, the translated title; lays out. */
    void setProcessorUI(ProcessorUI* editor);
    /** Null and present listeners are ignored. */
    void addListener(Listener* listener);
    void removeListener(Listener* listener);
    /** Adds an enabled, unticked item to the menu; an item with the same id is replaced. */
    void addMenuItem(int itemId, const juce::String& text);
    /** Shows the preset controls, moved right by offset pixels from the next layout on. */
    void showPresetControls(int offset);

    void presetNameChanged(const juce::String& name) override;
    /** Tells the listeners, last added first; a listener may remove itself meanwhile. */
    virtual void notifyMenuItemSelected(int itemId);

    /** The menu as the menu button shows it, built afresh. */
    juce::PopupMenu buildHeaderMenu() const;
    /** What a choice from the menu does: the about box, help, or the listeners. */
    void headerMenuItemChosen(int result);
    /** Opens the help file of the processor at its page (see ui::findHelpFile). */
    void showHelp();
    /** The about box, launched asynchronously, centred over the editor; deleted when it closes. */
    juce::DialogWindow* showAboutBox();

    const juce::String& getTitle() const noexcept { return title; }

    void paint(juce::Graphics& g) override;
    void resized() override;
    void buttonClicked(juce::Button* button) override;

private:
    struct ExtraMenuItem
    {
        int id;
        juce::String text;
        bool enabled;
        bool ticked;
        int sequence;
    };

    int getTitleWidth();

    std::vector<Listener*> listeners;
    ProcessorUI* editor = nullptr;
    BaseAudioProcessor* processor = nullptr;
    ProcessorSettingsManager* settingsManager = nullptr;
    juce::String title;
    std::unique_ptr<juce::DrawableButton> logoButton;
    std::unique_ptr<ui::IconButton> undoButton;
    std::unique_ptr<ui::IconButton> redoButton;
    std::unique_ptr<juce::TextButton> aSettingsButton;
    std::unique_ptr<juce::TextButton> bSettingsButton;
    std::unique_ptr<ui::IconButton> copyButton;
    std::unique_ptr<ui::IconButton> menuButton;
    std::unique_ptr<ui::IconButton> nextPresetButton;
    std::unique_ptr<ui::IconButton> previousPresetButton;
    std::unique_ptr<juce::TextButton> currentPresetButton;
    bool presetControlsShown = true;
    bool helpShown = true;
    int presetControlsOffset = 0;
    std::vector<ExtraMenuItem> extraMenuItems;
    int nextItemSequence = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ProcessorHeaderComponent)
};

/** The about box's content for a product: the toolkit's about dialog with productName on its "nameLabel". */
std::unique_ptr<juce::Component> createAboutContent(const juce::String& productName);
} // namespace kelm::audio
