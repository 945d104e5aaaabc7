/*
 * Shows and edits a CD layout without keeping a copy of its tracks: cell texts are read from the
 * layout whenever a cell is painted or an edit begins. Edits go the other way, as calls on the
 * layout between beginChange and endChange, and layoutChanged then brings the rows up to date. A
 * double click notes the cell in editingRow and editingColumn and lays the one editor over it;
 * Return writes the text to that cell, while Escape, a background click or a layout change drops
 * it. Without a layout the table has no rows.
 */
#include "cd/AudioCdTrackTable.h"

#include "ui/Strings.h"
#include "ui/themes/BaseTheme.h"
#include "ui/widgets/TimeFormat.h"

#include <algorithm>
#include <cmath>

using kelm::ui::translate;

namespace
{
constexpr double cdSampleRate = 44100.0;
} // namespace

juce::String formatCdTime(std::int64_t frames)
{
    // The frame count is divided into time at the CD rate, so 441,000 frames stand for ten
    // seconds.
    return kelm::ui::formatTimePosition(frames, cdSampleRate, kelm::ui::TimeFormatSettings{});
}

AudioCdTrackTable::AudioCdTrackTable(std::shared_ptr<kelm::editing::AudioCdLayout> cdLayout)
    : juce::TableListBox("trackTable"), layout(std::move(cdLayout))
{
    // The layout is already set by the initialiser list here, so getNumRows can answer as soon as
    // the table asks its model.
    setModel(this);
    setMultipleSelectionEnabled(true);
    auto& columnHeader = getHeader();
    // The ids count up from numberColumn in this order and must stay in step with ColumnId: "#"
    // gets 1 and "ISRC" gets 7. No column is sortable, which keeps a row number equal to the
    // track's index in the layout.
    const std::pair<const char*, int> columns[] = {{"#", 32},   {"Title", 200},   {"Pause", 56}, {"Start", 96},
                                                   {"End", 96}, {"Duration", 96}, {"ISRC", 112}};
    int id = numberColumn;
    for (const auto& [title, width] : columns)
        columnHeader.addColumn(translate(title), id++, width, 24, -1, juce::TableHeaderComponent::notSortable);

    cellEditor.setName("cellEditor");
    cellEditor.addListener(this);
    // Added as a hidden child; cellDoubleClicked places and shows it.
    addChildComponent(cellEditor);
    if (layout)
        layout->addListener(this);
}

// The layout is shared and may outlive the table, so it must not keep a pointer to it.
AudioCdTrackTable::~AudioCdTrackTable()
{
    if (layout)
        layout->removeListener(this);
    cellEditor.removeListener(this);
}

// Null and already registered listeners are ignored, so a listener added twice is still told once
// per selection change.
void AudioCdTrackTable::addListener(Listener* listener)
{
    if (listener != nullptr && std::find(listeners.begin(), listeners.end(), listener) == listeners.end())
        listeners.push_back(listener);
}

void AudioCdTrackTable::removeListener(Listener* listener)
{
    listeners.erase(std::remove(listeners.begin(), listeners.end(), listener), listeners.end());
}

int AudioCdTrackTable::getNumRows()
{
    return layout ? static_cast<int>(layout->getNumTracks()) : 0;
}

juce::String AudioCdTrackTable::getCellText(int row, int column) const
{
    if (!layout || row < 0 || row >= layout->getNumTracks())
        return {};
    // Rows count from 0 and the "#" column from 1. The column is chosen by its id, not by its
    // place on screen.
    const auto track = layout->getTrack(row);
    switch (column)
    {
    case numberColumn:
        return juce::String(row + 1);
    case titleColumn:
        return juce::String::fromUTF8(track->getTitle().c_str());
    case pauseColumn:
        // The first row shows 0.00 whatever pause its track holds; a pause of 2 in a later row
        // shows as 2.00.
        return juce::String(row == 0 ? 0.0 : track->getPauseBeforeTrack(), 2);
    case startColumn:
        return formatCdTime(layout->getTrackRange(row).first);
    case endColumn:
        return formatCdTime(layout->getTrackRange(row).second);
    case durationColumn:
    {
        const auto [start, end] = layout->getTrackRange(row);
        return formatCdTime(end - start);
    }
    case isrcColumn:
        return juce::String::fromUTF8(track->getIsrc().c_str());
    default:
        return {};
    }
}

void AudioCdTrackTable::paintRowBackground(juce::Graphics& g, int, int, int, bool rowIsSelected)
{
    g.fillAll(rowIsSelected ? getLookAndFeel().findColour(kelm::ui::BaseTheme::accentColourId)
                            : getLookAndFeel().findColour(juce::ListBox::backgroundColourId));
}

void AudioCdTrackTable::paintCell(juce::Graphics& g, int row, int column, int width, int height, bool)
{
    if (!layout || row < 0 || row >= layout->getNumTracks())
        return;
    // The first track's pause cannot be edited, so it is drawn in half-transparent white.
    const bool dimmed = row == 0 && column == pauseColumn;
    g.setColour(juce::Colour(dimmed ? 0x7fffffffu : 0xffffffffu));
    g.drawText(getCellText(row, column), juce::Rectangle<int>(width, height).reduced(4),
               juce::Justification::centredLeft, true);
}

void AudioCdTrackTable::cellDoubleClicked(int row, int column, const juce::MouseEvent&)
{
    // Only ISRC cells and the pauses from the second row on open the editor; for other cells the
    // call changes nothing.
    if (row < 0 || row >= getNumRows() || !((column == pauseColumn && row > 0) || column == isrcColumn))
        return;
    editingRow = row;
    editingColumn = column;
    cellEditor.setBounds(getCellPosition(column, row, true));
    cellEditor.setVisible(true);
    cellEditor.setText(getCellText(row, column), juce::dontSendNotification);
    // Keyboard focus can only be taken by a component that is on screen.
    if (cellEditor.isShowing())
        cellEditor.grabKeyboardFocus();
    cellEditor.selectAll();
}

void AudioCdTrackTable::backgroundClicked(const juce::MouseEvent&)
{
    hideEditor();
}

void AudioCdTrackTable::selectedRowsChanged(int)
{
    // The loop runs over a copy, so a listener may add or remove listeners from its callback
    // without invalidating the iteration.
    const auto toTell = listeners;
    for (auto* listener : toTell)
        listener->trackSelectionChanged(this);
}

juce::var AudioCdTrackTable::getDragSourceDescription(const juce::SparseSet<int>&)
{
    return dragDescription;
}

void AudioCdTrackTable::textEditorReturnKeyPressed(juce::TextEditor&)
{
    const auto track = layout ? layout->getTrack(editingRow) : nullptr;
    if (track != nullptr)
    {
        // The number is built before the change starts, because layoutChanged resets editingRow to
        // -1 through hideEditor.
        const auto number = juce::String(editingRow + 1);
        if (editingColumn == pauseColumn && editingRow > 0)
        {
            // A typed pause that is no number, negative or not finite would make a disc no burner writes.
            const double typed = cellEditor.getText().getDoubleValue();
            layout->beginChange(true, (translate("Changed duration of pause before track #") + number).toStdString());
            track->setPauseBeforeTrack(std::isfinite(typed) && typed > 0.0 ? typed : 0.0);
            layout->endChange();
        }
        else if (editingColumn == isrcColumn)
        {
            layout->beginChange(true, (translate("Changed ISRC of track #") + number).toStdString());
            track->setIsrc(cellEditor.getText().toStdString());
            layout->endChange();
        }
    }
    // Closes the editor even when no track was found and nothing was written.
    hideEditor();
}

void AudioCdTrackTable::textEditorEscapeKeyPressed(juce::TextEditor&)
{
    hideEditor();
}

// Discards the typed text; row -1 and column 0 mean that no cell is being edited.
void AudioCdTrackTable::hideEditor()
{
    cellEditor.setVisible(false);
    editingRow = -1;
    editingColumn = 0;
}

bool AudioCdTrackTable::keyPressed(const juce::KeyPress& key)
{
    const auto modifiers = key.getModifiers();
    // Delete together with Shift, Ctrl or Alt is reported as not handled, so it can travel on to
    // the parent components.
    if (key.getKeyCode() == juce::KeyPress::deleteKey && !modifiers.isShiftDown() && !modifiers.isCtrlDown() &&
        !modifiers.isAltDown())
    {
        deleteSelectedTracks();
        return true;
    }
    return false;
}

// Hands out the tracks themselves rather than row numbers, since rows shift as soon as the first
// track is removed while the pointers stay valid. Rows for which the layout has no track are
// skipped.
std::vector<std::shared_ptr<kelm::editing::AudioCdTrack>> AudioCdTrackTable::selectedTracks() const
{
    std::vector<std::shared_ptr<kelm::editing::AudioCdTrack>> tracks;
    if (!layout)
        return tracks;
    const auto rows = getSelectedRows();
    for (int i = 0; i < rows.size(); ++i)
        if (auto track = layout->getTrack(rows[i]))
            tracks.push_back(std::move(track));
    return tracks;
}

void AudioCdTrackTable::deleteSelectedTracks()
{
    const auto tracks = selectedTracks();
    if (tracks.empty())
        return;
    hideEditor();
    layout->beginChange(true, translate("Delete").toStdString());
    for (const auto& track : tracks)
        layout->removeTrack(track);
    layout->endChange();
}

bool AudioCdTrackTable::isInterestedInDragSource(const SourceDetails& details)
{
    // The text marks a drag as coming from a track table; itemDropped also checks the type of the
    // source component.
    return details.description.toString() == dragDescription;
}

void AudioCdTrackTable::itemDropped(const SourceDetails& details)
{
    auto* source = dynamic_cast<AudioCdTrackTable*>(details.sourceComponent.get());
    if (source == nullptr || !layout || !isInterestedInDragSource(details))
        return;
    const auto rows = source->getSelectedRows();
    // Taken before anything is removed, both to keep the row order and to hold the tracks alive
    // until they are inserted again.
    const auto tracks = source->selectedTracks();
    if (tracks.empty())
        return;
    int insertion = getInsertionIndexForPosition(details.localPosition.x, details.localPosition.y);
    for (int i = 0; i < rows.size(); ++i)
        if (rows[i] < insertion)
            --insertion;
    hideEditor();
    layout->beginChange(true, translate("Reorder tracks").toStdString());
    for (const auto& track : tracks)
        layout->removeTrack(track);
    // Clamped after the removal, against the shortened list, so the index is valid for
    // insertTrack; an index below 0 becomes 0.
    int at = std::clamp(insertion, 0, static_cast<int>(layout->getNumTracks()));
    // Counting up keeps the dragged tracks in their order: two tracks dropped at 2 end up at 2 and
    // 3.
    for (const auto& track : tracks)
        layout->insertTrack(at++, track);
    layout->endChange();
}

void AudioCdTrackTable::layoutChanged(kelm::editing::AudioCdLayout&)
{
    // The edited row is only an index and may belong to another track after the change, so an open
    // edit is abandoned.
    hideEditor();
    updateContent();
    // Texts can change while the number of rows stays the same, so the cells are redrawn in any
    // case.
    repaint();
}
