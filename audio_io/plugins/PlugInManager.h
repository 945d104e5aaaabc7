#pragma once

#include "audio_io/plugins/PlugInScanner.h"
#include "ui/browser/PathListEditor.h"
#include "ui/layout/ChildTable.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/** The window content in which the user sees the known plug-ins (a sortable table: known types first, then the
    blacklisted files in red), starts scans, edits the VST folders and removes entries. Owns a PlugInScanner and
    shows its progress in a status line; keeps each format's search path in the settings file under
    "lastPluginScanPath64_" + format name, read at construction and written at deletion.
    Every change goes into the application's juce::KnownPluginList, which the application stores.
    Message thread only. */
class PlugInManager : public juce::Component,
                      public juce::FileDragAndDropTarget,
                      public juce::TableListBoxModel,
                      public juce::ChangeListener,
                      public juce::Button::Listener,
                      public PlugInScanner::Listener,
                      public kelm::ui::PathListEditor::Listener
{
public:
    /** Table column ids. */
    enum Column
    {
        nameColumn = 1,
        formatColumn = 2,
        categoryColumn = 3,
        manufacturerColumn = 4,
        descriptionColumn = 5
    };

    /** 800 x 600 pixels; the validator is "PlugInValidation" beside the running executable. settings may be null:
        the search paths then start as the formats' defaults and are not saved. */
    PlugInManager(juce::AudioPluginFormatManager& formatManager, juce::KnownPluginList& knownPlugins,
                  juce::PropertiesFile* settings, bool allowInstruments);
    /** The same with the validator at the given path. */
    PlugInManager(juce::AudioPluginFormatManager& formatManager, juce::KnownPluginList& knownPlugins,
                  juce::PropertiesFile* settings, bool allowInstruments, const juce::File& validationExecutable);
    /** Saves every format's search path into the settings file, stops the scanner and deletes the folder editor. */
    ~PlugInManager() override;

    /** The settings key of a format's search path. */
    static juce::String getSearchPathKey(const juce::String& formatName);

    PlugInScanner& getScanner() { return *scanner; }
    juce::TableListBox& getTable() { return table; }
    juce::Label& getStatusLabel() { return statusLabel; }
    juce::TextButton& getCloseButton() { return closeButton; }
    juce::TextButton& getScanForChangesButton() { return scanForChangesButton; }
    juce::TextButton& getRescanAllButton() { return rescanAllButton; }
    juce::TextButton& getFoldersButton() { return foldersButton; }
    /** The editor of the last "Folders..." click; null before the first. */
    kelm::ui::PathListEditor* getPathListEditor() { return pathListEditor.get(); }
    /** What a table cell shows (empty outside the rows and columns), as of the last table update. */
    juce::String getCellText(int row, int columnId) const;

    int getNumRows() override;
    void paintRowBackground(juce::Graphics& g, int rowNumber, int width, int height, bool rowIsSelected) override;
    void paintCell(juce::Graphics& g, int rowNumber, int columnId, int width, int height, bool rowIsSelected) override;
    void sortOrderChanged(int newSortColumnId, bool isForwards) override;
    /** Removes every selected row, from the last to the first: known types from the list, blacklist rows from the
        blacklist (the next scan validates them again). The rows are those shown, until the table is updated. */
    void deleteKeyPressed(int lastRowSelected) override;

    bool isInterestedInFileDrag(const juce::StringArray& files) override;
    /** Has the scanner's validator load the dropped plug-in files; ignored while a scan runs. */
    void filesDropped(const juce::StringArray& files, int x, int y) override;

    void changeListenerCallback(juce::ChangeBroadcaster* source) override;
    void buttonClicked(juce::Button* button) override;
    void resized() override;

    /** The children in creation order. */
    static const kelm::ui::ChildTable<PlugInManager>& childTable();
    void paint(juce::Graphics& g) override;

    void scanStarted() override;
    void scanningPlugin(const juce::String& friendlyName) override;
    void scanFinished(const juce::StringArray& failedNames) override;
    void pathsChanged(const juce::String& paths) override;

private:
    /** Takes a fresh copy of the list for the cells, then updates and repaints the table. */
    void updateTable();
    void copyShownRows();
    void loadLastSearchPath(int formatIndex);
    void saveLastSearchPath(int formatIndex);
    void showFolderEditor();
    void setScanButtonsEnabled(bool enabled);

    juce::AudioPluginFormatManager& formatManager;
    juce::KnownPluginList& knownPlugins;
    juce::PropertiesFile* const settings;
    juce::TableListBox table;
    juce::TextButton closeButton;
    juce::TextButton scanForChangesButton;
    juce::TextButton rescanAllButton;
    juce::TextButton foldersButton;
    juce::Label statusLabel;
    std::unique_ptr<PlugInScanner> scanner;
    std::unique_ptr<kelm::ui::PathListEditor> pathListEditor;
    bool scanning = false;
    /** The list as the table shows it: copied once per change instead of once per painted cell (the known list
        hands out only copies of all its types). */
    juce::Array<juce::PluginDescription> shownTypes;
    juce::StringArray shownBlacklist;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PlugInManager)
};
