/*
 * Runs a CD import panel as one loop on the message thread: choosing a drive fills the rows, the
 * selected rows become a queue of import tasks, and each finished task starts the next. The task
 * callbacks do no work on the panel themselves but post it through the relay, so the rows, the
 * queue and the running import are touched by one thread and need no lock. A row's index doubles
 * as the ripper's track index, which is why the rows are rebuilt whenever the drive is reopened.
 * The drive must stay open until the running import has ended, and the importing flag guards that.
 */
#include "cd/ExtractCDAudioComponent.h"

#include "audio_io/AudioIO.h"
#include "cd/AudioCdTrackTable.h"
#include "editing/AudioClip.h"
#include "editing/ImportAudioTask.h"
#include "formats/AudioFileProperty.h"
#include "ui/ModalInteractions.h"
#include "ui/Strings.h"
#include "ui/themes/BaseTheme.h"
#include "ui/widgets/TimeFormat.h"

#include <algorithm>

using kelm::ui::translate;

namespace
{
constexpr int extractStatusBarHeight = 32;

void showErrorLater(const juce::String& message)
{
    // Asynchronous: the box appears after the current event, whatever happens to the panel meanwhile.
    kelm::ui::postToMessageThread([message] { kelm::ui::showErrorMessage(message); });
}
} // namespace

const kelm::ui::ChildTable<ExtractCDAudioComponent>& ExtractCDAudioComponent::childTable()
{
    using T = ExtractCDAudioComponent;
    using kelm::ui::placedByScreen;
    constexpr kelm::ui::ChildOptions deviceTip{.tooltip = "Choose a device from the list of available CD-ROM devices"};
    constexpr kelm::ui::ChildOptions playTip{.tooltip = "Play selected track(s)"};
    constexpr kelm::ui::ChildOptions pauseTip{.tooltip = "Pause playback"};
    // clang-format off: one row a line, as in the panel's table
    static const kelm::ui::ChildTable<T> table{
        {&T::deviceLabel, "deviceLabel", "CD-ROM Device:", placedByScreen},
        {&T::deviceComboBox, "deviceComboBox", nullptr, placedByScreen, deviceTip},
        {&T::extractButton, "extractButton", "Extract", placedByScreen},
        {&T::cancelButton, "cancelButton", "Cancel", placedByScreen},
        {&T::playButton, "playButton", nullptr, placedByScreen, playTip},
        {&T::trackTable, "trackTable", nullptr, placedByScreen},
        {&T::pauseButton, "m_pauseButton", nullptr, placedByScreen, pauseTip},
    };
    // clang-format on
    return table;
}

// The order matters: buildChildren must have made the combo and the table before they are set up
// and refreshDevices fills them, and setSize comes last because it calls resized, which places
// every child.
ExtractCDAudioComponent::ExtractCDAudioComponent(AudioIO& audioIO) : audio(&audioIO)
{
    setName(translate("Import CD Audio"));
    playButton = std::make_unique<kelm::ui::IconButton>("playButton", juce::String());
    pauseButton = std::make_unique<kelm::ui::IconButton>("m_pauseButton", juce::String());
    kelm::ui::buildChildren(*this, childTable());
    playButton->setLabelText(juce::String::charToString(static_cast<juce::juce_wchar>(0xf04b)));
    pauseButton->setLabelText(juce::String::charToString(static_cast<juce::juce_wchar>(0xf04c)));
    playButton->setConnectedEdges(juce::Button::ConnectedOnRight);
    pauseButton->setConnectedEdges(juce::Button::ConnectedOnLeft);
    deviceComboBox->setTextWhenNoChoicesAvailable(translate("(no devices found)"));
    deviceComboBox->setEditableText(false);

    trackTable->setModel(this);
    trackTable->setMultipleSelectionEnabled(true);
    // The widths add up to 560, which fits the 608 pixels the table gets in a panel 640 wide.
    const std::pair<const char*, int> columns[] = {
        {"Track", 64}, {"Track type", 112}, {"Begin", 128}, {"End", 128}, {"Duration", 128}};
    // Column ids count from 1 in this order, and getCellText picks its text by them, so a column
    // moved or added here needs the same change there.
    int id = 1;
    for (const auto& [title, width] : columns)
        trackTable->getHeader().addColumn(translate(title), id++, width, 32, -1,
                                          juce::TableHeaderComponent::notSortable);

    // Added without being made visible; showImporting shows it during a run.
    addChildComponent(statusBar);
    statusBar.addListener(this);
    refreshDevices();
    setSize(640, 400);
}

// Cancelling comes before the pool's shutdown so that the wait for the worker is short, and the
// drive is closed only afterwards because the running import reads from it.
ExtractCDAudioComponent::~ExtractCDAudioComponent()
{
    statusBar.removeListener(this);
    // The audio device is shared with the rest of the program, so playback is stopped only while
    // its source is still the reader this panel gave it.
    if (playingReader != nullptr && audio->getSource() == playingReader)
        stopPlayback();
    if (currentImport.task)
        currentImport.task->cancel();
    pendingImports.clear();
    pool.shutdown();
    ripper.close();
}

void ExtractCDAudioComponent::refreshDevices()
{
    // No notification here or at the selection below: refreshTracks is called once at the end, and
    // a change message would open the drive a second time.
    deviceComboBox->clear(juce::dontSendNotification);
    const auto& drives = ripper.getDrives();
    for (std::size_t i = 0; i < drives.size(); ++i)
    {
        auto text = juce::String::fromUTF8(drives[i][0].c_str());
        if (!drives[i][1].empty())
            text << " (" << kelm::ui::translate(juce::String::fromUTF8(drives[i][1].c_str())) << ")";
        // Item ids are the drive index plus 1, as a combo box keeps 0 for no selection;
        // refreshTracks subtracts the 1 again.
        deviceComboBox->addItem(text, static_cast<int>(i) + 1);
    }
    if (deviceComboBox->getNumItems() > 0)
        deviceComboBox->setSelectedItemIndex(0, juce::dontSendNotification);
    refreshTracks();
}

void ExtractCDAudioComponent::refreshTracks()
{
    // The running import reads from the open drive; closing it would import silence under the track's name.
    if (importing)
        return;
    // Playback stops and the reader is let go before the drive it came from is closed.
    if (playingReader != nullptr && audio->getSource() == playingReader)
        stopPlayback();
    playingReader.reset();
    ripper.close();
    rows.clear();
    trackTable->deselectAllRows();
    // With nothing selected the id is 0 and the index -1, so the rows simply stay empty.
    const int index = deviceComboBox->getSelectedId() - 1;
    if (index >= 0)
    {
        if (ripper.open(index))
        {
            // The end is exclusive: a track with first sector 150 and end sector 300 lasts 150
            // sectors. Sectors are widened to 64 bits before being multiplied into frames.
            for (const auto& track : ripper.getTracks())
                rows.push_back({track.dataFlag, std::int64_t{track.firstSector} * kelm::AudioCDRipper::framesPerSector,
                                std::int64_t{track.endSector} * kelm::AudioCDRipper::framesPerSector});
        }
        else if (!ripper.getLastErrorTemplate().empty())
        {
            const auto device = juce::String::fromUTF8(ripper.getDrives()[static_cast<std::size_t>(index)][0].c_str());
            // The template is translated before the device name goes in, since the lookup needs
            // the fixed text with its placeholder.
            showErrorLater(kelm::ui::translate(juce::String::fromUTF8(ripper.getLastErrorTemplate().c_str()))
                               .replace("#DEVICE#", device));
        }
    }
    trackTable->updateContent();
    trackTable->repaint();
}

void ExtractCDAudioComponent::playTrack(int row)
{
    if (row < 0 || row >= static_cast<int>(rows.size()) || rows[static_cast<std::size_t>(row)].dataFlag != 0)
        return;
    // The device thread must never wait for the drive: it plays from a FIFO that a thread of the reader fills.
    auto reader = ripper.createPlaybackReader(row);
    // The reader is remembered only once the device has accepted it, so the comparisons with the
    // current source never refer to one that was refused.
    if (reader == nullptr || !audio->setSource(reader))
        return;
    playingReader = reader;
    audio->play(0, {0, reader->getLength()}, false);
}

// Drops the source as well as stopping, so playing again starts the track from its beginning. It
// does not check whose source is set; refreshTracks and the destructor compare first.
void ExtractCDAudioComponent::stopPlayback()
{
    audio->stop();
    audio->clearSource();
    playingReader.reset();
}

std::shared_ptr<kelm::editing::ImportAudioTask> ExtractCDAudioComponent::getCurrentImport() const
{
    return currentImport.task;
}

void ExtractCDAudioComponent::startExtract()
{
    if (rows.empty() || importing)
        return;
    pendingImports.clear();
    for (int row = 0; row < static_cast<int>(rows.size()); ++row)
    {
        const auto& info = rows[static_cast<std::size_t>(row)];
        if (!trackTable->isRowSelected(row) || info.dataFlag != 0)
            continue;
        const int number = row + 1;
        auto clip = std::make_shared<kelm::audio::AudioClip>();
        clip->setString(kelm::files::AudioFileProperty::Title,
                        (translate("CD Track ") + juce::String(number)).toStdString());
        const auto description =
            translate("Importing track #TRACKNUMBER#").replace("#TRACKNUMBER#", juce::String(number));
        // A null reader stays null through the cast, so either failure skips this track and leaves
        // the others queued.
        auto reader = std::dynamic_pointer_cast<kelm::AudioCDRipper::AudioReader>(ripper.createReader(row));
        if (reader == nullptr)
            continue;
        // The range counts from the track's own start, not the disc's: frames 1,000 to 5,000 of
        // the disc become 0 to 4,000.
        auto task = std::make_shared<kelm::editing::ImportAudioTask>(
            description.toStdString(), reader, kelm::types::Range<long long>(0, info.endFrame - info.firstFrame), clip,
            0, nullptr, this);
        pendingImports.push_back({std::move(task), std::move(clip), std::move(reader), number});
    }
    startNextImport();
}

// With nothing pending this does nothing; ending a run is left to taskCompleted.
void ExtractCDAudioComponent::startNextImport()
{
    if (pendingImports.empty())
        return;
    // Set here and not first in taskStarted, whose posted work arrives later; until then a second
    // Extract or a drive change would otherwise get through.
    importing = true;
    // Stored before the task is queued, because the completion and abort handlers recognise their
    // task by comparing it with this one.
    currentImport = pendingImports.front();
    pendingImports.erase(pendingImports.begin());
    pool.enqueue(currentImport.task);
}

void ExtractCDAudioComponent::endImports()
{
    showImporting(false);
    setVisible(false);
}

// The buttons are hidden because the status bar covers part of their row: at a height of 400 they
// span 356 to 384 and the bar starts at 368.
void ExtractCDAudioComponent::showImporting(bool running)
{
    importing = running;
    statusBar.setVisible(running);
    deviceComboBox->setEnabled(!running);
    for (auto* button : std::initializer_list<juce::Button*>{extractButton.get(), cancelButton.get(), playButton.get(),
                                                             pauseButton.get()})
        button->setVisible(!running);
    if (!running)
    {
        statusBar.setStatusText(translate("Ready"));
        statusBar.setProgress(0.0);
    }
}

int ExtractCDAudioComponent::getNumRows()
{
    return static_cast<int>(rows.size());
}

juce::String ExtractCDAudioComponent::getCellText(int row, int column) const
{
    if (row < 0 || row >= static_cast<int>(rows.size()))
        return {};
    const auto& info = rows[static_cast<std::size_t>(row)];
    switch (column)
    {
    case 1:
        return juce::String(row + 1);
    case 2:
        return info.dataFlag != 0 ? translate("Data") : translate("Audio");
    case 3:
        return formatCdTime(info.firstFrame);
    case 4:
        return formatCdTime(info.endFrame);
    case 5:
        return formatCdTime(info.endFrame - info.firstFrame);
    default:
        return {};
    }
}

void ExtractCDAudioComponent::paintRowBackground(juce::Graphics& g, int, int, int, bool rowIsSelected)
{
    g.fillAll(rowIsSelected ? getLookAndFeel().findColour(kelm::ui::BaseTheme::accentColourId)
                            : getLookAndFeel().findColour(juce::ListBox::backgroundColourId));
}

void ExtractCDAudioComponent::paintCell(juce::Graphics& g, int row, int column, int width, int height, bool)
{
    g.setColour(juce::Colours::white);
    g.drawText(getCellText(row, column), juce::Rectangle<int>(width, height).reduced(4),
               juce::Justification::centredLeft, true);
}

// Reached when the user picks a drive; refreshDevices changes the combo silently.
void ExtractCDAudioComponent::comboBoxChanged(juce::ComboBox* combo)
{
    if (combo == deviceComboBox.get())
        refreshTracks();
}

void ExtractCDAudioComponent::buttonClicked(juce::Button* button)
{
    if (button == extractButton.get())
        startExtract();
    else if (button == cancelButton.get())
        setVisible(false);
    else if (button == playButton.get())
    {
        // With several rows selected only the topmost is played; -1 means none is selected.
        const int row = trackTable->getSelectedRow(0);
        if (row >= 0)
            playTrack(row);
    }
    else if (button == pauseButton.get())
        stopPlayback();
}

// Only asks the task to stop. The queue and the panel stay as they are until the task reports
// back.
void ExtractCDAudioComponent::cancelClicked(kelm::ui::ProgressStatusBar*)
{
    if (currentImport.task)
        currentImport.task->cancel();
}

// Called on the worker, like the three callbacks below; the text is copied into the posted
// function because that runs after this call has returned.
void ExtractCDAudioComponent::taskStarted(kelm::BaseTask*, const std::string& description)
{
    relay.post(
        [this, text = juce::String::fromUTF8(description.c_str())]
        {
            statusBar.setStatusText(text);
            showImporting(true);
        });
}

void ExtractCDAudioComponent::taskProgress(kelm::BaseTask*, const std::string& statusText, float percent)
{
    relay.post(
        [this, text = juce::String::fromUTF8(statusText.c_str()), percent]
        {
            statusBar.setStatusText(text);
            // The task reports 0 to 100 and the bar takes 0 to 1, so 45 becomes 0.45.
            statusBar.setProgress(percent / 100.0);
        });
}

void ExtractCDAudioComponent::taskCompleted(kelm::BaseTask* task)
{
    relay.post(
        [this, task]
        {
            // The pointer is only compared, never followed, so a late message about an earlier
            // task is ignored.
            if (currentImport.task.get() != task)
                return;
            // Clips add up over several runs, in the order their imports finished; nothing here
            // empties the list.
            importedClips.push_back(currentImport.clip);
            if (pendingImports.empty())
                endImports();
            else
                startNextImport();
        });
}

void ExtractCDAudioComponent::taskAborted(kelm::BaseTask* task, const std::string& message)
{
    relay.post(
        [this, task, text = juce::String::fromUTF8(message.c_str())]
        {
            if (currentImport.task.get() != task)
                return;
            if (text.isNotEmpty())
                showErrorLater(text);
            // One abort ends the whole run, the tracks still waiting included; clips already
            // imported are kept.
            pendingImports.clear();
            showImporting(false);
            setVisible(false);
        });
}

void ExtractCDAudioComponent::paint(juce::Graphics& g)
{
    if (auto* theme = kelm::ui::BaseTheme::find(*this))
        theme->fillBackground(g, getWidth(), getHeight());
}

// Every size is capped by the space left, so a tiny panel gives empty bounds and not negative
// ones. At 640 x 400 the margins leave 608 x 368, the table spans 56 to 340 and the buttons start
// at 356.
void ExtractCDAudioComponent::resized()
{
    const int width = getWidth();
    const int height = getHeight();
    const int a = std::max(0, width - 32);
    const int b = std::max(0, height - 32);
    const int l = std::min(a, 148);
    const int h1 = std::min(b, 24);
    deviceLabel->setBounds(16, 16, l, h1);
    deviceComboBox->setBounds(l + 16, 16, a - l, h1);

    // At a height of 60, b is 28, the top row takes 24 and this gap the last 4, leaving the table
    // and buttons no height.
    const int g = std::min(b - h1, 16);
    const int y = 16 + h1 + g;
    const int r = b - h1 - g;
    const int h2 = std::min(r, 28);
    trackTable->setBounds(16, y, a, (r - h2) - std::min(r - h2, 16));

    const int rowY = y + r - h2;
    const int extractWidth = std::min(a, 112);
    int rest = a - extractWidth;
    const int gap = std::min(rest, 16);
    rest -= gap;
    extractButton->setBounds(16, rowY, extractWidth, h2);
    cancelButton->setBounds(16 + extractWidth + gap, rowY, std::min(rest, 112), h2);
    // Pause ends at the right margin and play sits directly against its left side, matching their
    // connected edges.
    pauseButton->setBounds(16 + a - 32, rowY, 32, h2);
    playButton->setBounds(16 + a - 64, rowY, 32, h2);

    const int barHeight = std::min(extractStatusBarHeight, height);
    statusBar.setBounds(0, height - barHeight, width, barHeight);
}
