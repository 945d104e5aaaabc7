#pragma once

#include "editing/AudioCdLayout.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <memory>
#include <vector>

/** frames at the CD's 44,100 Hz as a time in the time format of the settings, as the CD track tables show starts,
    ends and durations. */
juce::String formatCdTime(std::int64_t frames);

/** The editable table of an audio CD layout's tracks: number, title, pause before the track, start, end,
    duration (44,100 Hz, pauses not counted) and ISRC. Pauses (not the first track's) and ISRCs are edited in
    place by double click; Delete removes the selected tracks; dragging selected rows reorders them. Every edit
    is one undo step of the layout, and the table follows every change of the layout, undo included.

    Message thread only. The table is its own model; the cell editor is its own child, placed over the edited
    cell. */
class AudioCdTrackTable : public juce::TableListBox,
                          public juce::TableListBoxModel,
                          public kelm::editing::AudioCdLayout::Listener,
                          public juce::TextEditor::Listener,
                          public juce::DragAndDropTarget
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void trackSelectionChanged(AudioCdTrackTable* table) = 0;
    };

    enum ColumnId
    {
        numberColumn = 1,
        titleColumn,
        pauseColumn,
        startColumn,
        endColumn,
        durationColumn,
        isrcColumn
    };

    /** Shows the layout (registered as its listener); multiple rows selectable. */
    explicit AudioCdTrackTable(std::shared_ptr<kelm::editing::AudioCdLayout> layout);
    ~AudioCdTrackTable() override;

    void addListener(Listener* listener);
    void removeListener(Listener* listener);

    /** One "Delete" step removing the selected tracks; nothing without a selection. */
    void deleteSelectedTracks();

    /** The text a cell shows; empty outside the layout. */
    juce::String getCellText(int row, int column) const;

    juce::TextEditor& getCellEditor() noexcept { return cellEditor; }
    int getEditingRow() const noexcept { return editingRow; }
    int getEditingColumn() const noexcept { return editingColumn; }
    const juce::String& getDragDescription() const noexcept { return dragDescription; }

    int getNumRows() override;
    void paintRowBackground(juce::Graphics& g, int row, int width, int height, bool selected) override;
    void paintCell(juce::Graphics& g, int row, int column, int width, int height, bool selected) override;
    void cellDoubleClicked(int row, int column, const juce::MouseEvent& event) override;
    void backgroundClicked(const juce::MouseEvent& event) override;
    void selectedRowsChanged(int lastRowSelected) override;
    juce::var getDragSourceDescription(const juce::SparseSet<int>& rows) override;

    void textEditorReturnKeyPressed(juce::TextEditor& editor) override;
    void textEditorEscapeKeyPressed(juce::TextEditor& editor) override;

    bool keyPressed(const juce::KeyPress& key) override;

    bool isInterestedInDragSource(const SourceDetails& details) override;
    void itemDropped(const SourceDetails& details) override;

    void layoutChanged(kelm::editing::AudioCdLayout& changed) override;

private:
    /** The tracks of the selected rows in ascending row order. */
    std::vector<std::shared_ptr<kelm::editing::AudioCdTrack>> selectedTracks() const;
    void hideEditor();

    juce::String dragDescription{"AudioCdTracks"};
    int editingColumn = 0;
    int editingRow = -1;
    juce::TextEditor cellEditor;
    std::shared_ptr<kelm::editing::AudioCdLayout> layout;
    std::vector<Listener*> listeners;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AudioCdTrackTable)
};
