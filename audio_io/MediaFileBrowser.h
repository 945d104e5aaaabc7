#pragma once

#include "audio_io/AudioIO.h"
#include "audio_io/FolderListing.h"
#include "formats/MediaFormatRegistry.h"
#include "ui/docking/DockableComponent.h"
#include "ui/layout/ChildTable.h"
#include "ui/widgets/IconButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <set>
#include <vector>

/** A dockable panel for picking audio files: a combo with the current folder, the drives and the user's standard
    folders, buttons for the parent folder and for choosing a folder, and a list of the sub-folders (first) and of
    the regular files whose extension a readable format of the registry knows. A play button at the end of each
    file row previews the file through the audio I/O object; a double click on a file row hands its path to the
    listeners.

    Threads: folders are read on the browser's own time-slice thread "Directory-look-up" (FolderListing), which
    makes every stat and filter call (isFileSuitable, isDirectorySuitable; the registry is only read). On each of
    the listing's change notices the message thread takes its latest snapshot of the entries and works on that;
    everything else runs on the message thread.

    The folder shown when a browser is deleted is stored in global editing property 2 (mediaBrowserFolder), where
    the next browser of the same run starts (else in the user's music folder, else in the home folder). */
class MediaFileBrowser : public kelm::ui::DockableComponent,
                         public juce::Button::Listener,
                         public juce::ComboBox::Listener,
                         public juce::ChangeListener,
                         public juce::ListBoxModel,
                         public juce::FileFilter
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** A file row was double-clicked; its full path. */
        virtual void fileDoubleClicked(const juce::String& path) = 0;
    };

    /** Both are borrowed and must outlive the browser. Builds the panel at 600 × 400 and starts listing the start
        folder. */
    MediaFileBrowser(kelm::files::MediaFormatRegistry& registry, AudioIO& audioIO);
    /** Stores the combo's text in global property 2 (with notification), then stops the listing and its thread
        (waiting for a filter call in progress). A running preview keeps playing. */
    ~MediaFileBrowser() override;

    /** Borrowed; told in the order added. */
    void addListener(Listener* listener);
    void enableMultipleSelection();
    /** Full paths of the selected rows that are not folders, in row order (a path deleted meanwhile counts). The
        selection is a set of entries of the folder shown: entries arriving while it loads leave it on the same
        files, another folder starts with none. */
    juce::StringArray getSelectedFiles() const;

    /** Opens the row's file and plays it from 0 over its whole length, without looping. False, with the audio I/O
        object untouched, for a folder, a row outside the list or a file that does not decode or is cut short.
        When the decoder reports damage while it plays, the preview stops and the report is shown. */
    bool startPreview(int row);
    /** Forgets the preview, then pauses the audio I/O object and releases its source. The stop button beside the
        folder combo does this for a preview of a file outside the folder shown, which has no row to stop it. */
    void stopPreview();
    /** The row being previewed, -1 for none; follows the file when rows are inserted before it. */
    int getPreviewRow() const noexcept { return previewRow; }

    /** The folder the listing reads (or last read). */
    juce::File getCurrentFolder() const;
    /** True while the look-up thread is still reading the current folder. */
    bool isListing() const;
    const juce::TimeSliceThread& getLookUpThread() const noexcept { return lookUpThread; }
    /** The rows of the listing's last snapshot: folders first, then files, each in natural name order. */
    int getNumRows() override;
    /** The full path of a row of that copy; empty outside it. */
    juce::String getRowPath(int row) const;

    /** The file's extension (text after the last "." of its name, empty when its name has none) is one a readable
        format lists, and the path is a regular file or a link to one: devices, FIFOs and dangling links are not
        shown. Look-up thread. */
    bool isFileSuitable(const juce::File& file) const override;
    /** Folders that are not hidden (leading dot) and whose attributes can be read. Look-up thread. */
    bool isDirectorySuitable(const juce::File& file) const override;

    void paintListBoxItem(int rowNumber, juce::Graphics& g, int width, int height, bool rowIsSelected) override;
    void listBoxItemClicked(int row, const juce::MouseEvent& e) override;
    void listBoxItemDoubleClicked(int row, const juce::MouseEvent& e) override;
    void selectedRowsChanged(int lastRowSelected) override;
    void changeListenerCallback(juce::ChangeBroadcaster* source) override;
    void comboBoxChanged(juce::ComboBox* comboBox) override;
    void buttonClicked(juce::Button* button) override;
    void resized() override;

    /** The text after the last "." when that dot follows the last "/", else empty: "a.b/noext" has none. */
    static juce::String getFileExtension(const juce::String& path);

    /** Combo item ids: 4096 + index of a file-system root; the standard folders use their
        juce::File::SpecialLocationType values. */
    static constexpr int firstDriveItemId = 4096;
    /** The play button takes a file row's last 32 pixels. */
    static constexpr int playAreaWidth = 32;

    static const kelm::ui::ChildTable<MediaFileBrowser>& childTable();

private:
    void listFolder(const juce::File& folder);
    void takeRowsFromListing();
    void showSelectedPaths();
    void updateStopPreviewButton();
    bool isFileRow(int row) const;
    void fillFolderCombo();

    const juce::String filterDescription;
    juce::Array<juce::File> driveRoots;
    kelm::files::MediaFormatRegistry& formats;
    AudioIO& audio;
    std::vector<Listener*> listeners;
    juce::Font iconFont;

    /** A few times a second while a preview plays: damage in the middle of the file (its end is probed before
        playing) stops the preview with the decoder's report instead of playing the silence that stands in. */
    class PreviewWatch : public juce::Timer
    {
    public:
        explicit PreviewWatch(MediaFileBrowser& browser) : owner(browser) {}
        void timerCallback() override;

    private:
        MediaFileBrowser& owner;
    };

    int previewRow = -1;
    /** The previewed file, so the row follows it when the background listing inserts rows before it. */
    juce::File previewFile;
    std::shared_ptr<kelm::audio::BaseAudioReader> previewSource;
    PreviewWatch previewWatch{*this};
    /** The row whose preview the selection has just started: the same click's play-area handling must not stop
        it again. */
    int rowStartedBySelection = -1;

    std::shared_ptr<const FolderListing::Entries> rows = std::make_shared<const FolderListing::Entries>();
    juce::File rowsFolder;
    /** Full paths of the selected rows of rowsFolder: row numbers shift as the listing inserts entries. */
    std::set<juce::String> selectedPaths;
    /** Set while the rows are replaced: the list's own selection changes then are not the user's. */
    bool updatingRows = false;

    // The thread outlives the list that uses it; both go before the children.
    juce::TimeSliceThread lookUpThread{"Directory-look-up"};
    std::unique_ptr<FolderListing> listing;

    std::unique_ptr<kelm::ui::IconButton> parentFolderButton, chooseFolderButton;
    std::unique_ptr<juce::ShapeButton> stopPreviewButton;
    std::unique_ptr<juce::ListBox> fileList;
    std::unique_ptr<juce::ComboBox> currentFolderCombo;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MediaFileBrowser)
};
