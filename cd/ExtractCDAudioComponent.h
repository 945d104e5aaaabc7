#pragma once

#include "cd/AudioCDRipper.h"
#include "core/BaseTask.h"
#include "core/ThreadPool.h"
#include "ui/MessageThread.h"
#include "ui/layout/ChildTable.h"
#include "ui/widgets/IconButton.h"
#include "ui/widgets/ProgressStatusBar.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <memory>
#include <vector>

class AudioIO;

namespace kelm::audio
{
class AudioClip;
}
namespace kelm::editing
{
class ImportAudioTask;
}

/** The panel that imports audio tracks from a CD: the user picks a drive (or an image), sees the disc's tracks
    (number, kind, begin, end, duration), listens to a track and imports the selected audio tracks, each into a
    new clip, one after another on the panel's own worker with a status bar showing progress. Data tracks are
    neither played nor imported. After the last import the panel hides itself; the clips stay in
    getImportedClips for its owner, and tracks whose sectors could not all be read are named in one message.

    Message thread only; the imports tell it from the worker and it posts to the message thread. The destructor
    cancels a running import and waits for it. */
class ExtractCDAudioComponent : public juce::Component,
                                public juce::ComboBox::Listener,
                                public juce::Button::Listener,
                                public juce::TableListBoxModel,
                                public kelm::BaseTask::Listener,
                                public kelm::ui::ProgressStatusBar::Listener
{
public:
    struct TrackRow
    {
        std::int32_t dataFlag = 0;
        std::int64_t firstFrame = 0;
        std::int64_t endFrame = 0;
    };

    /** Builds the children, lists the ripper's drives and opens the first; 640 x 400. */
    explicit ExtractCDAudioComponent(AudioIO& audioIO);
    ~ExtractCDAudioComponent() override;

    /** Lists the ripper's drives again in the device combo and opens the first (or clears the rows). */
    void refreshDevices();
    /** Closes the drive and opens the one chosen in the combo; a drive that does not open clears the rows and
        shows why. Nothing while an import runs (the combo is disabled then). */
    void refreshTracks();
    /** Plays the track of that row from its start (audio rows only). */
    void playTrack(int row);
    void stopPlayback();
    /** Queues one import per selected audio row and starts the first. */
    void startExtract();

    const std::vector<std::shared_ptr<kelm::audio::AudioClip>>& getImportedClips() const noexcept
    {
        return importedClips;
    }
    const std::vector<TrackRow>& getRows() const noexcept { return rows; }
    kelm::AudioCDRipper& getRipper() noexcept { return ripper; }
    kelm::ui::ProgressStatusBar& getStatusBar() noexcept { return statusBar; }
    juce::TableListBox& getTrackTable() noexcept { return *trackTable; }
    /** The import that runs or ran last; empty before the first. */
    std::shared_ptr<kelm::editing::ImportAudioTask> getCurrentImport() const;

    int getNumRows() override;
    void paintRowBackground(juce::Graphics& g, int row, int width, int height, bool rowIsSelected) override;
    void paintCell(juce::Graphics& g, int row, int column, int width, int height, bool rowIsSelected) override;
    /** The text a cell shows; empty outside the rows and columns. */
    juce::String getCellText(int row, int column) const;

    void comboBoxChanged(juce::ComboBox* combo) override;
    void buttonClicked(juce::Button* button) override;
    void cancelClicked(kelm::ui::ProgressStatusBar* bar) override;

    void taskStarted(kelm::BaseTask* task, const std::string& description) override;
    void taskCompleted(kelm::BaseTask* task) override;
    void taskAborted(kelm::BaseTask* task, const std::string& message) override;
    void taskProgress(kelm::BaseTask* task, const std::string& statusText, float percent) override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    static const kelm::ui::ChildTable<ExtractCDAudioComponent>& childTable();

private:
    struct Import
    {
        std::shared_ptr<kelm::editing::ImportAudioTask> task;
        std::shared_ptr<kelm::audio::AudioClip> clip;
        std::shared_ptr<kelm::AudioCDRipper::AudioReader> reader;
        int trackNumber = 0;
    };

    /** Starts the next pending import, or ends the run: buttons back, hidden. */
    void startNextImport();
    void endImports();
    void showImporting(bool importing);

    kelm::AudioCDRipper ripper;
    std::vector<Import> pendingImports;
    Import currentImport;
    std::vector<std::shared_ptr<kelm::audio::AudioClip>> importedClips;

    std::unique_ptr<juce::Label> deviceLabel;
    std::unique_ptr<juce::ComboBox> deviceComboBox;
    std::unique_ptr<juce::TextButton> extractButton, cancelButton;
    std::unique_ptr<kelm::ui::IconButton> playButton, pauseButton;
    std::unique_ptr<juce::TableListBox> trackTable;
    kelm::ui::ProgressStatusBar statusBar;

    std::vector<TrackRow> rows;
    bool importing = false;
    AudioIO* audio;
    std::shared_ptr<kelm::audio::BaseAudioReader> playingReader;

    kelm::ThreadPool pool{1};
    // Last, so it goes first; the destructor has shut the pool down by then, so nothing posts any more.
    kelm::ui::MessageThreadRelay relay;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ExtractCDAudioComponent)
};
