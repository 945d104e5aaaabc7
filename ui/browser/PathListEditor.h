#pragma once

#include "ui/widgets/IconButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace kelm::ui
{
/** A panel that edits an ordered list of folders: a list box, buttons to add a folder through a folder chooser,
    remove the selected one and move it up or down, and OK and Cancel. The list comes in and goes out as one text
    with the folders separated by ";"; a folder that holds ";" is kept in double quotes, as
    juce::FileSearchPath::toString writes it. OK hands the text to the listeners and hides the panel; Cancel only
    hides it. The owner deletes the panel. Message thread only. */
class PathListEditor : public juce::Component, public juce::Button::Listener, public juce::ListBoxModel
{
public:
    /** Told when the user accepts the list with OK. Not owned. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** The edited folders joined with ";" (empty for no folders). */
        virtual void pathsChanged(const juce::String& paths) = 0;
    };

    /** 600 x 400 pixels. Every non-empty piece of paths between ";" (outside double quotes) becomes one entry,
        untrimmed, quotes kept. */
    explicit PathListEditor(const juce::String& paths);
    ~PathListEditor() override;

    /** Appended without a duplicate check; listeners are told in the order they were added. */
    void addListener(Listener* listener);

    /** The entries joined with ";", no trailing separator; empty when there are none. */
    juce::String getPathsAsString() const;

    const juce::StringArray& getPaths() const { return paths; }
    juce::ListBox& getListBox() { return listBox; }
    juce::TextButton& getOkButton() { return okButton; }
    juce::TextButton& getCancelButton() { return cancelButton; }
    IconButton& getMoveDownButton() { return moveDownButton; }
    IconButton& getMoveUpButton() { return moveUpButton; }
    IconButton& getRemoveButton() { return removeButton; }
    IconButton& getAddButton() { return addButton; }

    int getNumRows() override;
    void paintListBoxItem(int rowNumber, juce::Graphics& g, int width, int height, bool rowIsSelected) override;
    /** Lets the user pick a folder that replaces this row's entry. */
    void listBoxItemDoubleClicked(int row, const juce::MouseEvent& event) override;
    void buttonClicked(juce::Button* button) override;
    void resized() override;
    void paint(juce::Graphics& g) override;

private:
    /** The folder the user picked in the "Import Folder" chooser, as an entry; empty when cancelled. */
    juce::String chooseFolder() const;
    void moveSelectedRow(int offset);
    void updateList();

    juce::ListBox listBox;
    juce::TextButton okButton;
    juce::TextButton cancelButton;
    IconButton moveDownButton;
    IconButton moveUpButton;
    IconButton removeButton;
    IconButton addButton;
    juce::StringArray paths;
    std::vector<Listener*> listeners;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PathListEditor)
};
} // namespace kelm::ui
