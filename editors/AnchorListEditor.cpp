/*
 * Shows the anchors of a clip editor's clip in a sortable table, where they can be selected,
 * renamed and deleted. refresh copies the anchors that pass the type filter into rows and sorts
 * them by the header's column; painting, clicks and removal then look anchors up in rows by index,
 * after checking it with isRow. Edits go through the change manager, when there is one, and hold
 * the clip's segment lock inside the change step. setClipEditor must supply an editor first; until
 * then the table stays empty.
 */
#include "editors/AnchorListEditor.h"

#include "editing/Selection.h"
#include "editors/ClipEditor.h"
#include "ui/themes/BaseTheme.h"
#include "ui/widgets/TimeFormat.h"

#include <algorithm>
#include <mutex>

namespace kelm
{
namespace
{
// Ids start at 1 because the table header reserves 0 for "no column", which refresh relies on when
// it reads the sort column.
enum Column
{
    nameColumn = 1,
    positionColumn = 2,
    endColumn = 3,
    durationColumn = 4
};

/** Byte order of the UTF-8 names, so that the order does not depend on the locale. */
bool nameLess(const std::string& a, const std::string& b)
{
    // char may be signed, and then bytes from 0x80 on would compare as negative and put accented
    // letters before "a". The casts prevent that.
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y)
                                        { return static_cast<unsigned char>(x) < static_cast<unsigned char>(y); });
}
} // namespace

// Descending order swaps the operands instead of negating the result. Negation would make equal
// anchors count as less than each other, which breaks the strict ordering that std::stable_sort
// requires. An unknown column makes all anchors equal, so they keep the order in which they were
// delivered.
bool AnchorListEditor::AnchorComparator::operator()(const std::shared_ptr<Anchor>& a,
                                                    const std::shared_ptr<Anchor>& b) const
{
    const Anchor& first = forwards ? *a : *b;
    const Anchor& second = forwards ? *b : *a;
    switch (column)
    {
    case nameColumn:
        return nameLess(first.getName(), second.getName());
    case positionColumn:
        return first.getPosition() < second.getPosition();
    case endColumn:
        return first.getEnd() < second.getEnd();
    case durationColumn:
        return first.getLength() < second.getLength();
    default:
        return false;
    }
}

AnchorListEditor::AnchorListEditor(const juce::String& title, const juce::String& key, const std::set<int>& filter)
    : ui::DockableComponent(title), typeFilter(filter)
{
    // The docks show the component's name as the panel's title; the given name is the layout key and the id.
    dockName = key;
    setComponentID(key);
    addAndMakeVisible(table);
    auto& header = table.getHeader();
    const int columnFlags = juce::TableHeaderComponent::defaultFlags;
    header.addColumn(juce::translate("Name"), nameColumn, 180, 30, -1, columnFlags);
    // A filter containing type 1 or 2 gets begin, end and duration columns; other filters get a
    // single position column. Position and Begin share one id, so sorting and cell text need no
    // distinction.
    if (typeFilter.count(1) == 0 && typeFilter.count(2) == 0)
        header.addColumn(juce::translate("Position"), positionColumn, 80, 30, -1, columnFlags);
    else
    {
        header.addColumn(juce::translate("Begin"), positionColumn, 80, 30, -1, columnFlags);
        header.addColumn(juce::translate("End"), endColumn, 80, 30, -1, columnFlags);
        header.addColumn(juce::translate("Duration"), durationColumn, 80, 30, -1, columnFlags);
    }
    header.setSortColumnId(positionColumn, true);
    table.setMultipleSelectionEnabled(true);
    addChildComponent(renameEditor);
    table.addKeyListener(this);
    renameEditor.addListener(this);
}

// The table and the text editor are members and still exist here, so the listeners can be taken
// off before either is destroyed.
AnchorListEditor::~AnchorListEditor()
{
    table.removeKeyListener(this);
    renameEditor.removeListener(this);
}

// Both pointers are kept without ownership, so the editor must stay alive until another one or
// null is set. Null empties the table.
void AnchorListEditor::setClipEditor(ClipEditor* editor)
{
    clipEditor = editor;
    changeManager = editor != nullptr ? editor->getChangeManager() : nullptr;
    updateTable();
}

void AnchorListEditor::refresh()
{
    // Cleared before the check for anchor support, so that losing the clip also empties the list.
    rows.clear();
    auto& header = table.getHeader();
    const int column = header.getSortColumnId();
    const bool forwards = column == 0 || header.isSortedForwards();
    AnchorSupport* support = clipEditor != nullptr ? clipEditor->getAnchorSupport() : nullptr;
    if (support == nullptr)
        return;
    {
        // The clip's tasks change the anchor list on its worker under the clip's segment lock: copy under it.
        const auto guard = lockClipSegments();
        for (auto& anchor : support->getAnchorsOfTypes(typeFilter))
            rows.push_back(anchor);
    }
    // The stable sort leaves anchors with equal keys in the order in which the support delivered
    // them.
    std::stable_sort(rows.begin(), rows.end(), AnchorComparator{column, forwards});
}

void AnchorListEditor::updateTable()
{
    // rows has to be current before updateContent, which makes the table ask for the number of
    // rows again.
    refresh();
    table.updateContent();
    table.repaint();
}

// The result tells keyPressed whether the key was used: false without anchor support or a
// selection, so that the key can be passed on.
bool AnchorListEditor::removeSelectedAnchors()
{
    const auto selected = table.getSelectedRows();
    AnchorSupport* support = clipEditor != nullptr ? clipEditor->getAnchorSupport() : nullptr;
    if (support == nullptr || selected.isEmpty())
        return false;
    if (changeManager != nullptr)
        changeManager->beginChange(true, juce::translate("Remove anchor(s)").toStdString());
    {
        // The lock is taken after beginChange and released before endChange. The loop leaves rows
        // alone, so the selected indices stay valid while anchors are removed.
        const auto guard = lockClipSegments();
        for (int i = 0; i < selected.size(); ++i)
            if (const int row = selected[i]; isRow(row))
                support->removeAnchor(rows[static_cast<std::size_t>(row)]);
    }
    if (changeManager != nullptr)
        changeManager->endChange();
    return true;
}

std::unique_lock<std::recursive_mutex> AnchorListEditor::lockClipSegments() const
{
    // The clip's tasks change its anchors on the worker under the segment lock, and its readers read them under
    // it: the change lock alone (held around this) keeps only the undo history in order.
    const auto clip = clipEditor != nullptr ? clipEditor->getAudioClip() : nullptr;
    // Without a clip the returned lock owns no mutex, so callers need no special case. They must
    // keep the result in a named variable, or the lock ends at once.
    return clip != nullptr ? std::unique_lock(clip->getLock()) : std::unique_lock<std::recursive_mutex>();
}

juce::String AnchorListEditor::getCellText(const Anchor& anchor, int column) const
{
    if (column == nameColumn)
        return juce::String::fromUTF8(anchor.getName().c_str());
    const double rate = clipEditor != nullptr ? clipEditor->getFormat().sampleRate : 0.0;
    const ui::TimeFormatSettings settings{ui::TimeFormat::HoursMinutesSeconds, 120.0, 4};
    switch (column)
    {
    case positionColumn:
        return ui::formatTimePosition(anchor.getPosition(), rate, settings);
    case endColumn:
        return ui::formatTimePosition(anchor.getEnd(), rate, settings);
    case durationColumn:
        return ui::formatTimePosition(anchor.getLength(), rate, settings);
    default:
        return {};
    }
}

void AnchorListEditor::paintRowBackground(juce::Graphics& g, int, int, int, bool selected)
{
    g.fillAll(selected ? getLookAndFeel().findColour(ui::BaseTheme::accentColourId)
                       : table.findColour(juce::ListBox::backgroundColourId));
}

void AnchorListEditor::paintCell(juce::Graphics& g, int row, int column, int width, int height, bool selected)
{
    // The table can ask for a row that rows no longer holds, for instance after refresh has
    // shortened the list and before updateContent runs.
    if (!isRow(row))
        return;
    g.setColour(selected ? juce::Colours::black : juce::Colours::white);
    g.drawFittedText(getCellText(*rows[static_cast<std::size_t>(row)], column),
                     juce::Rectangle<int>(0, 0, width, height).reduced(4), juce::Justification::centredLeft, 1, 1.0f);
}

void AnchorListEditor::cellClicked(int row, int, const juce::MouseEvent&)
{
    // A click ends a rename in progress without applying the text; only the return key does that.
    renameEditor.setVisible(false);
    if (!isRow(row) || clipEditor == nullptr)
        return;
    const auto& anchor = *rows[static_cast<std::size_t>(row)];
    clipEditor->setSelection(Selection(anchor.getRange()));
    clipEditor->setCursorPosition(anchor.getPosition(), true);
}

void AnchorListEditor::cellDoubleClicked(int row, int, const juce::MouseEvent&)
{
    if (!isRow(row))
        return;
    // The anchor itself is remembered, not its row, so sorting or refreshing during the rename
    // cannot redirect the new name to another anchor.
    renameTarget = rows[static_cast<std::size_t>(row)];
    // The name cell is used whichever column was clicked. Its position is relative to the table,
    // while the text editor is a child of this component, hence the added table position.
    const auto cell = table.getCellPosition(nameColumn, row, true);
    renameEditor.setBounds(cell + table.getPosition());
    renameEditor.setVisible(true);
    renameEditor.setText(juce::String::fromUTF8(renameTarget->getName().c_str()), true);
    renameEditor.selectAll();
    // JUCE expects a component to be showing when it takes the keyboard focus.
    if (renameEditor.isShowing())
        renameEditor.grabKeyboardFocus();
}

void AnchorListEditor::backgroundClicked(const juce::MouseEvent&)
{
    renameEditor.setVisible(false);
}

void AnchorListEditor::sortOrderChanged(int, bool)
{
    // The arguments are not needed, since refresh reads the column and direction from the header.
    refresh();
}

void AnchorListEditor::textEditorReturnKeyPressed(juce::TextEditor&)
{
    if (renameTarget != nullptr)
    {
        // The step is named after the kind of anchor, not after its old or new name.
        const std::string step = juce::translate("Renamed ").toStdString() + renameTarget->getTypeName();
        if (changeManager != nullptr)
            changeManager->beginChange(true, step);
        {
            // As in removeSelectedAnchors, the segment lock lies inside the change step.
            const auto guard = lockClipSegments();
            renameTarget->setString(Anchor::nameProperty, renameEditor.getText().toStdString(), true);
        }
        if (changeManager != nullptr)
            changeManager->endChange();
    }
    renameEditor.setVisible(false);
}

void AnchorListEditor::textEditorEscapeKeyPressed(juce::TextEditor&)
{
    renameEditor.setVisible(false);
}

bool AnchorListEditor::keyPressed(const juce::KeyPress& key, juce::Component*)
{
    const auto mods = key.getModifiers();
    if (key.getKeyCode() == juce::KeyPress::deleteKey && !mods.isShiftDown() && !mods.isCtrlDown() && !mods.isAltDown())
        return removeSelectedAnchors();
    // Other keys, and delete with a modifier, are left for the table to handle.
    return false;
}

void AnchorListEditor::resized()
{
    table.setBounds(getLocalBounds());
}
} // namespace kelm
