/*
 * Drives a panel for browsing and previewing media files. Choosing a folder, by combo, button or
 * double click, points the listing at it; its entries arrive through changeListenerCallback as a
 * snapshot in rows, and painting, selection and clicks all work on that snapshot. Rows shift while
 * a folder loads, so the selection and the previewed file are remembered by path and turned back
 * into row numbers on each notice. A preview is opened and probed here, handed to the audio I/O
 * object, then polled by a timer for read errors.
 */
#include "audio_io/MediaFileBrowser.h"

#include "dsp/signals/Signal.h"
#include "editing/GlobalEditingSettings.h"
#include "ui/ModalInteractions.h"
#include "ui/Strings.h"
#include "ui/themes/BaseTheme.h"
#include "ui/themes/EmbeddedFonts.h"

#include <sys/stat.h>

#include <algorithm>
#include <exception>

using kelm::ui::translate;

namespace
{
namespace Glyph
{
constexpr juce::juce_wchar parentFolder = 0xf062;
constexpr juce::juce_wchar folder = 0xf07b;
constexpr juce::juce_wchar file = 0xf1c7;
constexpr juce::juce_wchar play = 0xf04b;
constexpr juce::juce_wchar stop = 0xf04d;
} // namespace Glyph

juce::String glyph(juce::juce_wchar codePoint)
{
    return juce::String::charToString(codePoint);
}

struct StandardFolder
{
    juce::File::SpecialLocationType type;
    const char* text;
};

// The combo's order; the ids are the location types' values.
constexpr StandardFolder standardFolders[] = {{juce::File::userDesktopDirectory, "Desktop"},
                                              {juce::File::userDocumentsDirectory, "My Documents"},
                                              {juce::File::userMusicDirectory, "My Music"},
                                              {juce::File::userMoviesDirectory, "My Videos"},
                                              {juce::File::userPicturesDirectory, "My Pictures"}};

/** The text as a folder, or none for text that is not an absolute path (JUCE asserts on relative ones). */
juce::File folderFromText(const juce::String& text)
{
    if (text.isEmpty() || !juce::File::isAbsolutePath(text))
        return {};
    return juce::File(text);
}

// The music folder is the default for a property that is not set. A stored folder that has since
// been removed leads to the home folder instead, without trying music.
juce::File findStartFolder()
{
    const auto music = juce::File::getSpecialLocation(juce::File::userMusicDirectory).getFullPathName();
    const auto stored = kelm::editing::getGlobalProperties().getString(
        kelm::editing::GlobalProperty::mediaBrowserFolder, music.toStdString());
    const auto folder = folderFromText(kelm::ui::toJuceString(stored));
    // A folder that is gone would leave an empty list under a dead path.
    if (folder.isDirectory())
        return folder;
    return juce::File::getSpecialLocation(juce::File::userHomeDirectory);
}

/** Whether the decoder delivers the last frames its header promises: a file cut short, or one whose header claims
    more than it holds, is refused instead of playing silence or failing on the audio thread. Leaves the decoder
    at frame 0. */
bool deliversItsEnd(kelm::files::BaseAudioDecoder& decoder)
{
    const auto length = decoder.getLength();
    const int channels = decoder.getFormat().getNumChannels();
    if (length <= 0 || channels <= 0)
        return false;
    // A decoder that cannot seek could not be taken back to frame 0 after a probe, so it is
    // accepted on its header alone.
    if (!decoder.isSeekable())
        return true;
    constexpr std::int64_t probeFrames = 64;
    // A file of 1000 frames is read from frame 936 for 64 frames; one of 20 frames is read whole
    // from frame 0, so the seek target is never negative.
    const int frames = static_cast<int>(std::min(length, probeFrames));
    try
    {
        kelm::audio::Signal32 block(channels, frames);
        if (!decoder.setPosition(length - frames) || decoder.read(block) != frames)
            return false;
        return decoder.setPosition(0);
    }
    catch (const std::exception&)
    {
        return false;
    }
}

// Adds a bracketed kind or volume label to the path: an unlabelled hard disk at / reads "/ [Hard
// Drive]", while a root that is neither optical nor a hard disk keeps its bare path.
juce::String describeRoot(const juce::File& root)
{
    auto text = root.getFullPathName();
    if (root.isOnCDRomDrive())
        text << " [" << translate("CD/DVD drive") << "]";
    else if (root.isOnHardDisk())
    {
        auto label = root.getVolumeLabel();
        if (label.isEmpty())
            label = translate("Hard Drive");
        text << " [" << label << "]";
    }
    return text;
}
} // namespace

// At the starting width of 600 the combo spans x 8 to 528 and the folder buttons stand at 536 and
// 568. The stop button's place at 504 lies inside the combo, which works only because resized
// shortens the combo while that button shows.
const kelm::ui::ChildTable<MediaFileBrowser>& MediaFileBrowser::childTable()
{
    using namespace kelm::ui::layout;
    using T = MediaFileBrowser;
    // clang-format off: one row a line, in creation order
    static const kelm::ui::ChildTable<T> table{
        {&T::parentFolderButton, "", nullptr, {W - 64, 8, 24, 24}},
        {&T::chooseFolderButton, "", nullptr, {W - 32, 8, 24, 24}},
        {&T::fileList, "", nullptr, {8, 40, W - 16, H - 48}},
        {&T::currentFolderCombo, "currentFolderCombo", nullptr, {8, 8, W - 80, 24}},
        {&T::stopPreviewButton,
         "stopPreviewButton",
         nullptr,
         {W - 96, 8, 24, 24},
         {.tooltip = "Stop the preview", .visible = false}},
    };
    // clang-format on
    return table;
}

MediaFileBrowser::MediaFileBrowser(kelm::files::MediaFormatRegistry& registry, AudioIO& audioIO)
    : DockableComponent(translate("Media File Browser")), juce::FileFilter(translate("All supported media files")),
      formats(registry), audio(audioIO), iconFont(kelm::ui::makeIconFont(14.0f))
{
    dockName = "Media File Browser";
    // A root's index here becomes part of its combo id and is used again to find it in
    // comboBoxChanged, so the array must keep its order once the combo is filled.
    juce::File::findFileSystemRoots(driveRoots);

    parentFolderButton = std::make_unique<kelm::ui::IconButton>(juce::String(), juce::String());
    chooseFolderButton = std::make_unique<kelm::ui::IconButton>(juce::String(), juce::String());
    fileList = std::make_unique<juce::ListBox>(juce::String(), this);
    stopPreviewButton = std::make_unique<juce::ShapeButton>(juce::String(), juce::Colour(0xffd0d0d0),
                                                            juce::Colours::white, juce::Colour(0xffa0a0a0));
    // Creates the combo, which is not made above, and places the children; nothing before this
    // line may use the combo.
    kelm::ui::buildChildren(*this, childTable());
    juce::Path square;
    square.addRectangle(0.0f, 0.0f, 1.0f, 1.0f);
    stopPreviewButton->setShape(square, false, true, false);
    stopPreviewButton->setBorderSize(juce::BorderSize<int>(7));
    parentFolderButton->setLabelText(glyph(Glyph::parentFolder));
    chooseFolderButton->setLabelText(glyph(Glyph::folder));
    currentFolderCombo->setEditableText(true);
    currentFolderCombo->setJustificationType(juce::Justification::centredLeft);
    fillFolderCombo();

    listing = std::make_unique<FolderListing>(*this, lookUpThread);
    listing->addChangeListener(this);
    lookUpThread.startThread();

    // Runs resized, which reads the stop button and the combo, so the children must exist by now.
    // The first listFolder comes last because its notices touch the combo, the list and the
    // button.
    setSize(600, 400);
    listFolder(findStartFolder());
}

MediaFileBrowser::~MediaFileBrowser()
{
    kelm::editing::getGlobalProperties().setString(kelm::editing::GlobalProperty::mediaBrowserFolder,
                                                   kelm::ui::toStdString(currentFolderCombo->getText()), true);
    fileList->setModel(nullptr);
    // The listing calls this object's filter from the look-up thread: it goes while this object is still whole.
    listing->removeChangeListener(this);
    listing.reset();
    lookUpThread.stopThread(10000);
}

void MediaFileBrowser::fillFolderCombo()
{
    // A root without text is skipped but still uses up its index, so the others keep ids that
    // match the array: the third root is 4096 + 2 = 4098 either way.
    for (int i = 0; i < driveRoots.size(); ++i)
        if (const auto text = describeRoot(driveRoots[i]); text.isNotEmpty())
            currentFolderCombo->addItem(text, firstDriveItemId + i);
    currentFolderCombo->addSeparator();
    for (const auto& folder : standardFolders)
        if (const auto text = translate(folder.text); text.isNotEmpty())
            currentFolderCombo->addItem(text, static_cast<int>(folder.type));
}

void MediaFileBrowser::addListener(Listener* listener)
{
    listeners.push_back(listener);
}

void MediaFileBrowser::enableMultipleSelection()
{
    fileList->setMultipleSelectionEnabled(true);
}

juce::StringArray MediaFileBrowser::getSelectedFiles() const
{
    juce::StringArray paths;
    if (selectedPaths.empty())
        return paths;
    for (int row = 0; row < static_cast<int>(rows->size()); ++row)
        if (isFileRow(row))
            if (auto path = getRowPath(row); selectedPaths.contains(path))
                paths.add(std::move(path));
    return paths;
}

// Opens and probes the new file before touching any field, so a refusal leaves the fields of a
// running preview as they were. A preview already playing needs no stopPreview first: its row,
// file and source are replaced once the audio I/O object has taken the new decoder.
bool MediaFileBrowser::startPreview(int row)
{
    if (!isFileRow(row))
        return false;
    const auto path = getRowPath(row);
    std::string error;
    auto decoder = formats.createDecoderForFile(kelm::ui::toStdString(path), error);
    if (decoder == nullptr || !deliversItsEnd(*decoder))
        return false;
    const auto length = decoder->getLength();
    if (!audio.setSource(decoder))
        return false;
    audio.play(0, {0, length}, false);
    previewRow = row;
    previewFile = juce::File(path);
    updateStopPreviewButton();
    previewSource = decoder;
    previewWatch.startTimer(250);
    return true;
}

void MediaFileBrowser::PreviewWatch::timerCallback()
{
    // The text for a missing source is there only to get past the empty check: the timer then
    // stops itself and the second null test returns without a message. An empty report from a real
    // source keeps the polling going.
    const auto report =
        owner.previewSource != nullptr ? owner.previewSource->getReadError() : std::string("no preview");
    if (report.empty())
        return;
    stopTimer();
    if (owner.previewSource == nullptr)
        return;
    const int row = owner.previewRow;
    owner.stopPreview();
    owner.fileList->repaintRow(row);
    kelm::ui::showErrorMessage(kelm::ui::toJuceString(report), &owner);
}

void MediaFileBrowser::stopPreview()
{
    previewWatch.stopTimer();
    previewSource.reset();
    previewRow = -1;
    previewFile = juce::File();
    audio.pause();
    audio.clearSource();
    updateStopPreviewButton();
}

// Start a file in one folder and move to another: previewFile stays set while previewRow becomes
// -1, and the button appears. Going back finds the row again and hides it.
void MediaFileBrowser::updateStopPreviewButton()
{
    const bool elsewhere = previewFile != juce::File() && previewRow < 0;
    if (stopPreviewButton->isVisible() == elsewhere)
        return;
    stopPreviewButton->setVisible(elsewhere);
    resized();
}

juce::File MediaFileBrowser::getCurrentFolder() const
{
    return listing->getDirectory();
}

bool MediaFileBrowser::isListing() const
{
    return listing->isStillLoading();
}

int MediaFileBrowser::getNumRows()
{
    return static_cast<int>(rows->size());
}

// In "/a.b/noext" the last dot is at 2 and the last slash at 4, so there is no extension;
// "/m/x.tar.gz" gives "gz", and a name ending in a dot gives an empty text.
juce::String MediaFileBrowser::getFileExtension(const juce::String& path)
{
    const int dot = path.lastIndexOfChar('.');
    if (dot < 0 || dot < path.lastIndexOfChar('/'))
        return {};
    return path.substring(dot + 1);
}

// The extension is tested first, as that needs no disk access, and in lower case, so "X.WAV" is
// treated like "x.wav".
bool MediaFileBrowser::isFileSuitable(const juce::File& file) const
{
    const auto extension = getFileExtension(file.getFullPathName());
    if (extension.isEmpty() || !formats.isReadableExtension(extension.toLowerCase().toStdString()))
        return false;
    // A FIFO or device would block the decoder's open forever; a dangling link cannot play.
    struct stat info
    {
    };
    return ::stat(file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG(info.st_mode);
}

bool MediaFileBrowser::isDirectorySuitable(const juce::File& file) const
{
    struct stat info
    {
    };
    if (::stat(file.getFullPathName().toRawUTF8(), &info) != 0)
        return false;
    return !file.isHidden();
}

void MediaFileBrowser::listFolder(const juce::File& folder)
{
    listing->setDirectory(folder);
}

// Entries and folder are taken together, since getRowPath joins the two. The previewed row is then
// searched by name: if it was 3 and two entries were inserted above it, it is found at 5.
void MediaFileBrowser::takeRowsFromListing()
{
    rows = listing->getEntries();
    rowsFolder = listing->getDirectory();

    previewRow = -1;
    if (previewFile.getParentDirectory() == rowsFolder)
    {
        const auto previewName = previewFile.getFileName();
        for (size_t i = 0; i < rows->size(); ++i)
            if (!(*rows)[i].isDirectory && (*rows)[i].name == previewName)
                previewRow = static_cast<int>(i);
    }
}

juce::String MediaFileBrowser::getRowPath(int row) const
{
    if (row < 0 || row >= static_cast<int>(rows->size()))
        return {};
    // Uses rowsFolder, not the listing's directory: that may already be the next folder while rows
    // still hold the old entries.
    return rowsFolder.getChildFile((*rows)[static_cast<size_t>(row)].name).getFullPathName();
}

bool MediaFileBrowser::isFileRow(int row) const
{
    return row >= 0 && row < static_cast<int>(rows->size()) && !(*rows)[static_cast<size_t>(row)].isDirectory;
}

void MediaFileBrowser::paintListBoxItem(int rowNumber, juce::Graphics& g, int width, int height, bool rowIsSelected)
{
    if (rowIsSelected)
    {
        g.fillAll(kelm::ui::findThemeColour(*this, kelm::ui::BaseTheme::accentColourId, juce::Colours::orange));
        g.setColour(juce::Colour(0xff000000));
    }
    else
        g.setColour(juce::Colour(0xffffffff));

    if (rowNumber < 0 || rowNumber >= static_cast<int>(rows->size()))
        return;
    const auto& row = (*rows)[static_cast<size_t>(rowNumber)];
    const auto nameFont = g.getCurrentFont().withHeight(15.0f);
    g.setFont(iconFont);
    if (!row.isDirectory)
        g.drawText(glyph(rowNumber == previewRow ? Glyph::stop : Glyph::play), width - 24, 4, 24, height - 8,
                   juce::Justification::centred, false);
    g.drawText(glyph(row.isDirectory ? Glyph::folder : Glyph::file), 0, 0, 24, height, juce::Justification::centred,
               false);

    g.setFont(nameFont);
    g.drawText(row.name, 24, 0, std::max(0, width - 48), height, juce::Justification::centredLeft, true);
}

// Say row 2 plays and the play area of row 5 is clicked: selectedRowsChanged has already moved the
// preview to 5, so stopping it here would undo the same click. A second click on 5 changes no
// selection, finds the note cleared and stops the preview.
void MediaFileBrowser::listBoxItemClicked(int row, const juce::MouseEvent& e)
{
    const bool startedBySelection = row == rowStartedBySelection;
    rowStartedBySelection = -1;
    if (e.x < fileList->getVisibleRowWidth() - playAreaWidth)
        return;
    if (previewRow < 0)
        startPreview(row);
    else if (row == previewRow && !startedBySelection)
        stopPreview();
    fileList->repaintRow(row);
}

void MediaFileBrowser::listBoxItemDoubleClicked(int row, const juce::MouseEvent&)
{
    if (row < 0 || row >= static_cast<int>(rows->size()))
        return;
    const auto path = getRowPath(row);
    if ((*rows)[static_cast<size_t>(row)].isDirectory)
    {
        listFolder(juce::File(path));
        return;
    }
    for (size_t i = 0; i < listeners.size(); ++i)
        listeners[i]->fileDoubleClicked(path);
}

// Also moves a running preview to the first selected row, so going through the list plays one file
// after another. Without a previewed row a selection starts nothing.
void MediaFileBrowser::selectedRowsChanged(int)
{
    if (updatingRows)
        return;
    selectedPaths.clear();
    const auto selected = fileList->getSelectedRows();
    for (int i = 0; i < selected.size(); ++i)
        if (auto path = getRowPath(selected[i]); path.isNotEmpty())
            selectedPaths.insert(std::move(path));

    rowStartedBySelection = -1;
    if (previewRow < 0)
        return;
    const int first = fileList->getSelectedRow(0);
    if (first == previewRow || !isFileRow(first))
        return;
    const int previous = previewRow;
    if (startPreview(first))
    {
        rowStartedBySelection = first;
        fileList->repaintRow(previous);
        fileList->repaintRow(first);
    }
}

void MediaFileBrowser::changeListenerCallback(juce::ChangeBroadcaster*)
{
    currentFolderCombo->setText(listing->getDirectory().getFullPathName(), juce::dontSendNotification);
    // The first notice of a new folder often comes merged with its first entries: the folder, not the row count,
    // tells that the old selection is gone.
    if (listing->getDirectory() != rowsFolder)
        selectedPaths.clear();
    // Updates rowsFolder, so it must follow the comparison above, and rows, so it must come before
    // the selection is mapped back to them.
    takeRowsFromListing();
    showSelectedPaths();
    updateStopPreviewButton();
    fileList->repaint();
}

void MediaFileBrowser::showSelectedPaths()
{
    // updateContent can change the selection by itself; without this flag selectedRowsChanged
    // would then replace selectedPaths with whatever now sits at the old row numbers.
    const juce::ScopedValueSetter<bool> replacing(updatingRows, true);
    fileList->updateContent();
    juce::SparseSet<int> selected;
    if (!selectedPaths.empty())
        for (int row = 0; row < static_cast<int>(rows->size()); ++row)
            if (selectedPaths.contains(getRowPath(row)))
                selected.addRange({row, row + 1});
    fileList->setSelectedRows(selected, juce::dontSendNotification);
}

// Id 0 means typed text, other ids below 4096 are location types, and the rest index driveRoots,
// so 4098 opens driveRoots[2]. Typed text that names no folder is left standing in the combo.
void MediaFileBrowser::comboBoxChanged(juce::ComboBox* comboBox)
{
    if (comboBox != currentFolderCombo.get())
        return;
    const int id = comboBox->getSelectedId();
    juce::File target;
    if (id == 0)
        target = folderFromText(comboBox->getText().trim());
    else if (id < firstDriveItemId)
        target = juce::File::getSpecialLocation(static_cast<juce::File::SpecialLocationType>(id));
    else if (id - firstDriveItemId < driveRoots.size())
        target = driveRoots[id - firstDriveItemId];

    if (target != juce::File() && target.isDirectory())
    {
        // Replaces an item's label, such as "My Music", by its path, and sends no notice so that
        // this method does not run again.
        comboBox->setText(target.getFullPathName(), juce::dontSendNotification);
        listFolder(target);
    }
    else if (id != 0)
    {
        // An item whose folder is missing changes nothing: the combo goes back to the folder shown.
        comboBox->setText(getCurrentFolder().getFullPathName(), juce::dontSendNotification);
    }
}

void MediaFileBrowser::buttonClicked(juce::Button* button)
{
    if (button == stopPreviewButton.get())
        stopPreview();
    else if (button == parentFolderButton.get())
        listFolder(getCurrentFolder().getParentDirectory());
    else if (button == chooseFolderButton.get())
    {
        kelm::ui::FileChooserRequest request;
        request.title = translate("Please choose a folder");
        request.initialFileOrDirectory = getCurrentFolder();
        request.browserFlags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories;
        juce::Array<juce::File> chosen;
        if (kelm::ui::getModalInteractions().browseForFiles(request, chosen) && !chosen.isEmpty())
            listFolder(chosen.getFirst());
    }
}

void MediaFileBrowser::resized()
{
    // Gives the combo its full width first, so the 32 pixels taken below do not add up over
    // repeated calls. At a width of 600 it then ends at 496, 8 pixels before the stop button.
    kelm::ui::layoutChildren(*this, childTable());
    // The stop button of a preview from another folder takes the combo's right end while it shows.
    if (stopPreviewButton->isVisible())
        currentFolderCombo->setSize(std::max(0, currentFolderCombo->getWidth() - 32), currentFolderCombo->getHeight());
}
