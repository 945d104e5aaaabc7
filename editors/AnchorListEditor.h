#pragma once

#include "core/Anchor.h"
#include "core/ChangeManager.h"
#include "ui/docking/DockableComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace kelm
{
class ClipEditor;

/** A dockable table of the anchors of the clip shown in a clip editor, one row per anchor whose type is in the
    filter: its name and position (or begin, end and duration for region types). A click selects the anchor's
    range in the editor and moves the cursor there, a double-click renames it in place, Delete removes the
    selected ones; renaming and removing are undo steps of the clip. The rows change only when the owner calls
    refresh or updateTable. Message thread only; the clip editor is not owned and must outlive the attachment. */
class AnchorListEditor : public ui::DockableComponent,
                         public juce::TextEditor::Listener,
                         public juce::TableListBoxModel,
                         public juce::KeyListener
{
public:
    /** Orders anchors by a table column: 1 name (bytes), 2 position, 3 end, 4 length; other columns never. */
    struct AnchorComparator
    {
        int column = 2;
        bool forwards = true;
        bool operator()(const std::shared_ptr<Anchor>& a, const std::shared_ptr<Anchor>& b) const;
    };

    AnchorListEditor(const juce::String& title, const juce::String& key, const std::set<int>& typeFilter);
    ~AnchorListEditor() override;

    /** Attaches the list to the editor (null detaches), then updates the table. */
    void setClipEditor(ClipEditor* editor);
    /** Reads the anchors again and sorts them by the table's sort column. */
    void refresh();
    void updateTable();
    /** Removes the anchors of the selected rows as the step "Remove anchor(s)"; false without an anchor support
        or a selected row. */
    bool removeSelectedAnchors();

    juce::TableListBox& getTable() noexcept { return table; }
    juce::TextEditor& getRenameEditor() noexcept { return renameEditor; }
    const std::vector<std::shared_ptr<Anchor>>& getRows() const noexcept { return rows; }

    // juce::TableListBoxModel
    int getNumRows() override { return static_cast<int>(rows.size()); }
    void paintRowBackground(juce::Graphics& g, int row, int width, int height, bool selected) override;
    void paintCell(juce::Graphics& g, int row, int column, int width, int height, bool selected) override;
    void cellClicked(int row, int column, const juce::MouseEvent& e) override;
    void cellDoubleClicked(int row, int column, const juce::MouseEvent& e) override;
    void backgroundClicked(const juce::MouseEvent& e) override;
    void sortOrderChanged(int newSortColumnId, bool isForwards) override;

    // juce::TextEditor::Listener
    void textEditorReturnKeyPressed(juce::TextEditor& editor) override;
    void textEditorEscapeKeyPressed(juce::TextEditor& editor) override;

    // juce::KeyListener
    bool keyPressed(const juce::KeyPress& key, juce::Component* originatingComponent) override;

    void resized() override;
    void paint(juce::Graphics&) override {}

private:
    /** The attached clip's segment lock, held (none without a clip). */
    std::unique_lock<std::recursive_mutex> lockClipSegments() const;
    juce::String getCellText(const Anchor& anchor, int column) const;
    bool isRow(int row) const noexcept { return row >= 0 && row < static_cast<int>(rows.size()); }

    juce::TextEditor renameEditor{"AnchorTextEditor"};
    ChangeManager* changeManager = nullptr;
    ClipEditor* clipEditor = nullptr;
    std::shared_ptr<Anchor> renameTarget;
    std::vector<std::shared_ptr<Anchor>> rows;
    std::set<int> typeFilter;
    juce::TableListBox table{"Anchors", this};
};
} // namespace kelm
