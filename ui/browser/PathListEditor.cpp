/*
 * Holds the folder list in paths, which the list box reads through the model callbacks, while
 * button clicks and double clicks edit it. An edit changes paths first, and updateList then brings
 * the rows on screen into line. Row numbers are indices into paths and are checked before use,
 * since there may be no selection. Adding and replacing both get their folder from chooseFolder;
 * OK sends the joined text to the listeners.
 */
#include "ui/browser/PathListEditor.h"

#include "ui/ModalInteractions.h"
#include "ui/Strings.h"
#include "ui/themes/BaseTheme.h"

namespace kelm::ui
{
namespace
{
constexpr juce::juce_wchar plusGlyph = 0xf067;
constexpr juce::juce_wchar minusGlyph = 0xf068;
constexpr juce::juce_wchar chevronUpGlyph = 0xf077;
constexpr juce::juce_wchar chevronDownGlyph = 0xf078;

void setUpIconButton(IconButton& button, juce::juce_wchar glyph, int connectedEdges)
{
    button.setLabelText(juce::String::charToString(glyph));
    button.setConnectedEdges(connectedEdges);
}
} // namespace

PathListEditor::PathListEditor(const juce::String& pathText)
    : okButton(translate("OK")), cancelButton(translate("Cancel")),
      moveDownButton({}, translate("Move folder down in list")), moveUpButton({}, translate("Move folder up in list")),
      removeButton("removeButton", translate("Removes the selected VST folder")),
      addButton("addButton", translate("Adds a new VST folder"))
{
    // The double quote keeps a folder that holds ";" in one piece (juce::FileSearchPath writes it so).
    juce::StringArray pieces;
    // The text a;;"b;c" gives three pieces, of which the empty one is dropped. The entry "b;c"
    // keeps its quotes, so joining the entries again yields text that splits the same way.
    pieces.addTokens(pathText, ";", "\"");
    for (const auto& piece : pieces)
        if (piece.isNotEmpty())
            paths.add(piece);

    using Edges = juce::Button::ConnectedEdgeFlags;
    // The four icon buttons stand in a row as add, remove, up, down, directly under the list. Each
    // is joined to its neighbours and to the list above, which leaves only the two outer ends with
    // a free side.
    setUpIconButton(moveDownButton, chevronDownGlyph, Edges::ConnectedOnLeft | Edges::ConnectedOnTop);
    setUpIconButton(moveUpButton, chevronUpGlyph,
                    Edges::ConnectedOnLeft | Edges::ConnectedOnRight | Edges::ConnectedOnTop);
    setUpIconButton(removeButton, minusGlyph, Edges::ConnectedOnLeft | Edges::ConnectedOnRight | Edges::ConnectedOnTop);
    setUpIconButton(addButton, plusGlyph, Edges::ConnectedOnRight | Edges::ConnectedOnTop);
    removeButton.setButtonText(translate("-"));
    addButton.setButtonText(translate("+"));

    // The model is set only now: the list box asks it for its rows at once.
    listBox.setModel(this);
    addAndMakeVisible(listBox);
    // The casts give the braced list one element type, as it mixes TextButton and IconButton. All
    // six report to buttonClicked, which tells them apart by address.
    for (auto* button : {static_cast<juce::Button*>(&okButton), static_cast<juce::Button*>(&cancelButton),
                         static_cast<juce::Button*>(&moveDownButton), static_cast<juce::Button*>(&moveUpButton),
                         static_cast<juce::Button*>(&removeButton), static_cast<juce::Button*>(&addButton)})
    {
        button->addListener(this);
        addAndMakeVisible(button);
    }
    // Triggers resized, which gives the children their first bounds.
    setSize(600, 400);
}

PathListEditor::~PathListEditor()
{
    // paths is declared after listBox and so is destroyed before it; detaching the model first
    // keeps the list box from asking for rows that are gone.
    listBox.setModel(nullptr);
}

void PathListEditor::addListener(Listener* listener)
{
    listeners.push_back(listener);
}

juce::String PathListEditor::getPathsAsString() const
{
    return paths.joinIntoString(";");
}

int PathListEditor::getNumRows()
{
    return paths.size();
}

void PathListEditor::paintListBoxItem(int rowNumber, juce::Graphics& g, int width, int height, bool rowIsSelected)
{
    // JUCE may ask for a row past the end of the list; such a row is left blank.
    if (rowNumber < 0 || rowNumber >= paths.size())
        return;
    if (rowIsSelected)
    {
        g.setColour(findThemeColour(*this, BaseTheme::accentColourId, juce::Colour(0xffeeac18)));
        g.fillRect(0, 0, width, height);
    }
    g.setColour(juce::Colour(rowIsSelected ? 0xff000000 : 0xffffffff));
    g.drawText(paths[rowNumber], 4, 0, width - 8, height, juce::Justification::centredLeft, true);
}

void PathListEditor::listBoxItemDoubleClicked(int row, const juce::MouseEvent&)
{
    if (row < 0 || row >= paths.size())
        return;
    const auto folder = chooseFolder();
    if (folder.isEmpty())
        return;
    paths.set(row, folder);
    updateList();
}

void PathListEditor::buttonClicked(juce::Button* button)
{
    if (button == &okButton)
    {
        const auto text = getPathsAsString();
        // The size is read again on each round and no iterator is held, so a listener that adds
        // another one during the call does not break the loop. The panel is hidden only after all
        // have been told.
        for (size_t i = 0; i < listeners.size(); ++i)
            listeners[i]->pathsChanged(text);
        setVisible(false);
        return;
    }
    if (button == &cancelButton)
    {
        setVisible(false);
        return;
    }

    if (button == &moveUpButton)
    {
        moveSelectedRow(-1);
    }
    else if (button == &moveDownButton)
    {
        moveSelectedRow(1);
    }
    else if (button == &removeButton)
    {
        // getSelectedRow gives -1 when nothing is selected, and the click then removes nothing.
        if (const int row = listBox.getSelectedRow(0); row >= 0 && row < paths.size())
            paths.remove(row);
    }
    else if (button == &addButton)
    {
        if (const auto folder = chooseFolder(); folder.isNotEmpty())
            paths.add(folder);
    }
    // Reached by all four list buttons, even when nothing changed; the refresh is then merely
    // redundant.
    updateList();
}

void PathListEditor::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    // At 600 x 400 the list covers x 16 to 584 and ends at y 352, where the icon buttons begin.
    // They run from x 456 to 584, flush with the list's right edge, so their offsets must change
    // together with the list's margins.
    listBox.setBounds(16, 16, w - 32, h - 64);
    okButton.setBounds(16, h - 40, 96, 28);
    cancelButton.setBounds(120, h - 40, 96, 28);
    addButton.setBounds(w - 144, h - 48, 32, 28);
    removeButton.setBounds(w - 112, h - 48, 32, 28);
    moveUpButton.setBounds(w - 80, h - 48, 32, 28);
    moveDownButton.setBounds(w - 48, h - 48, 32, 28);
}

void PathListEditor::paint(juce::Graphics& g)
{
    if (auto* theme = BaseTheme::find(*this))
        theme->fillBackground(g, getWidth(), getHeight());
}

juce::String PathListEditor::chooseFolder() const
{
    FileChooserRequest request;
    request.title = translate("Import Folder");
    // Directories without the files flag is what makes browseForFiles choose the desktop's folder
    // dialog. No starting folder is set, so that dialog is given an empty one.
    request.browserFlags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories;
    juce::Array<juce::File> results;
    if (!getModalInteractions().browseForFiles(request, results) || results.isEmpty())
        return {};
    // Quoted like juce::FileSearchPath::toString, or the joined text would split the folder in two.
    const auto folder = results.getFirst().getFullPathName();
    return folder.containsChar(';') ? folder.quoted() : folder;
}

void PathListEditor::moveSelectedRow(int offset)
{
    const int row = listBox.getSelectedRow(0);
    const int target = row + offset;
    // Both ends need checking: without a selection row is -1, and moving down would give the valid
    // target 0. Moving the first row up gives target -1 and is ignored.
    if (row < 0 || row >= paths.size() || target < 0 || target >= paths.size())
        return;
    paths.move(row, target);
    // The selection belongs to a row number, not an entry, so it is moved along; repeated clicks
    // then keep shifting the same folder.
    listBox.selectRow(target);
}

void PathListEditor::updateList()
{
    // updateContent picks up a changed number of rows; the repaint covers edits that keep the
    // number, such as a move or a replaced folder.
    listBox.updateContent();
    repaint();
}
} // namespace kelm::ui
