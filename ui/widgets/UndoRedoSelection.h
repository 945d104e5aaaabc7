#pragma once

#include "ui/layout/ChildTable.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace kelm::ui
{
/** The pop-up list that drops down from an undo or redo button: the step names, most recent first; moving the mouse
    down the list selects the first N of them, the label at the bottom counts them ("Undo N actions", "Redo N
    actions") and a click on the list ends the pop-up's modal state with N. A click outside or Escape ends it with
    0; a click on the label or below the list does nothing. The selector knows nothing of the change manager behind the
    names. Colours: PopupMenu::backgroundColourId, highlightedBackgroundColourId, highlightedTextColourId and
    textColourId; the label takes TextButton::buttonColourId and textColourOffId of the look-and-feel it was built
    under. Message thread only. */
class UndoRedoSelection : public juce::Component
{
public:
    /** The rows, 18 pixels each below a 4-pixel margin; the first highlightedCount rows are selected. */
    class CommandListComponent : public juce::Component
    {
    public:
        CommandListComponent(UndoRedoSelection* owner, const juce::StringArray& names);
        ~CommandListComponent() override;

        int getHighlightedCount() const noexcept { return highlightedCount; }
        const juce::Font& getFont() const noexcept { return font; }

        void paint(juce::Graphics& g) override;
        void mouseMove(const juce::MouseEvent& e) override;
        void mouseExit(const juce::MouseEvent& e) override;
        void mouseUp(const juce::MouseEvent& e) override;

        static constexpr int rowHeight = 18;
        static constexpr int topMargin = 4;

    private:
        UndoRedoSelection* owner;
        juce::Font font{14.4f};
        juce::StringArray names;
        int highlightedCount = 0;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CommandListComponent)
    };

    /** mode 0 lists undo steps, any other value redo steps. The list is (widest name in the 14.4 font, rounded up,
        + 16) × (names × 18 + 8); the pop-up max(list width, 200) × 200, and the list then as wide as the pop-up. */
    UndoRedoSelection(const juce::StringArray& names, int mode);
    ~UndoRedoSelection() override;

    /** Opens the pop-up as a temporary desktop window with a drop shadow, its top-left corner at the trigger's
        bottom-left corner on the screen (moved and narrowed where it would reach beyond that display), modal
        without taking the keyboard focus, and runs it through the modal seam (ui::getModalInteractions); the
        number of steps chosen, 0 when dismissed. */
    static int show(juce::Component* trigger, const juce::StringArray& names, int mode);

    /** Empty for count <= 0, else "Undo " or "Redo " (translated), the count and " actions" (translated); no
        notification. */
    void updateLabel(int count);

    CommandListComponent& getCommandList() noexcept { return *commandList; }
    juce::Label& getStatusLabel() noexcept { return *statusLabel; }
    juce::Viewport& getViewport() noexcept { return *viewport; }

    void paint(juce::Graphics& g) override;
    void resized() override;
    void inputAttemptWhenModal() override;
    /** Escape ends the modal state with 0, as a click outside does. */
    bool keyPressed(const juce::KeyPress& key) override;

    static constexpr int labelHeight = 20;
    static constexpr int minimumWidth = 200;
    static constexpr int popupHeight = 200;

    static const ChildTable<UndoRedoSelection>& childTable();

private:
    int mode;
    std::unique_ptr<juce::Label> statusLabel;
    std::unique_ptr<juce::Viewport> viewport;
    std::unique_ptr<CommandListComponent> commandList;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(UndoRedoSelection)
};
} // namespace kelm::ui
