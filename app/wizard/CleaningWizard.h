#pragma once

#include "app/wizard/CleaningWizardContext.h"
#include "app/wizard/LoggingWizard.h"
#include "cd/CdBurnBackend.h"
#include "core/BaseTask.h"
#include "core/ThreadPool.h"
#include "core/Variant.h"
#include "dsp/processors/CompositeAudioProcessor.h"
#include "dsp/restoration/Declicker.h"
#include "dsp/restoration/Declipper.h"
#include "dsp/restoration/Dehummer.h"
#include "dsp/restoration/Denoiser.h"
#include "dsp/signals/AudioFormat.h"
#include "editing/AudioCdLayout.h"
#include "editing/AudioClip.h"
#include "editing/Clipboard.h"
#include "editing/NoiseAnalysisTask.h"
#include "editing/Selection.h"
#include "formats/BaseMediaFileFormat.h"
#include "formats/MediaFormatRegistry.h"
#include "ui/MessageThread.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class AudioIO;

/** The application's document view: a logging wizard frame that owns the one audio clip the user restores, the
    restoration chain through which it is played and exported (declipper, declicker, dehummer, denoiser, then the
    user's own chain), the audio CD layout, the export settings and the eight pages of the wizard.

    It listens to every background task it starts on the clip or its export worker. Task events arrive on the
    worker; each is posted to the message thread holding the task and a safe pointer to the wizard (an event for a
    wizard that is gone is dropped there). On the message thread export events are logged and counted, and
    started, progress and completion events go to every page in page order; aborts of other tasks than exports
    reach every page (taskAborted), so that a failed import does not look done.

    The pages see it through CleaningWizardContext alone; the members stay public for the tests. Everything but the task
   listener operations runs on the message thread. */
class CleaningWizard : public LoggingWizard, public CleaningWizardContext
{
public:
    /** Not owned: the registry, the plug-in formats and list, the audio I/O object, the clipboard and the settings
        must outlive the wizard; any of them may be null (no formats, no playback, defaults, nothing saved).
        Builds the chain at start (only the declicker, with click and crackle removal off, and the empty user
        chain active; the dehummer set to 6 harmonics) and the pages, the start page current. The burn page finds
        its recorders through burnBackend (libburn's when none is given). Removes the temporary files that exports
        and burns given up by an earlier close, or a clip let go with an edit still running, left behind (remembered
        in the settings). */
    CleaningWizard(kelm::files::MediaFormatRegistry* formatRegistry,
                   juce::AudioPluginFormatManager* pluginFormatManager, juce::KnownPluginList* knownPluginList,
                   int catalogueVariant, AudioIO* audioIO, std::shared_ptr<kelm::editing::Clipboard> clipboard,
                   juce::PropertiesFile* settings, std::shared_ptr<kelm::cd::CdBurnBackend> burnBackend = {});
    /** Stops hearing tasks, cancels the running ones and removes itself from their listeners (waiting for a call
        in flight), so that no task calls a wizard that is gone, even one the clip's worker goes on running
        because the clip has another holder; stops the export worker (a cancelled export ends after the block it
        reads; a worker given up by canClose is not waited for); then deletes the pages last to first and lets go of
        the clip without waiting for a task its worker still runs (AudioClip::releaseWithoutWaiting), the clip's
        files then written to the settings file at once for the next start to remove. */
    ~CleaningWizard() override;

    /** While an export or a burn is pending, asks whether to stop it and close (Yes, No) through the modal seam;
        Yes cancels every task of the wizard and the burn and, while exports or the burn are still running, shows
        a stop notice modally with the event loop running (CleaningWizardStopNotice, through the seam) until they
        have ended (a cancelled export removes its temporary file after the block it reads), then answers true. Runs
        still going after stopTimeout (stuck in a write the system does not end) are given up: they are no longer
        waited for, their temporary files are left to the next start's clean-up and a message box says so.
        Otherwise true once a track was exported or burnt completely, and after the user agreed to close; else
        asks "You might lose some changes!" (Yes, No) and answers Yes. One agreement holds for the rest of the
        close, so Finish and the application's quit that follows it ask once; a close asked for while the stop
        notice waits answers false (the close under way follows). */
    bool canClose() override;

    /** A quit that asks nothing (a signal, the restart the preferences ask for): cancels every task of the wizard
        and the burn and, while exports or the burn are still running, shows the stop notice as canClose's Yes does
        (no question, no message box after it); runs still going after stopTimeout are given up as there, their
        temporary files written to the settings file at once and the reason printed to standard error. Afterwards
        the wizard is destroyed without waiting for any of them. False, doing nothing, while the stop notice of a
        close waits: the close under way quits when the stop has ended. */
    bool stopForQuit();

    /** How long a stop waits for the stopped runs before giving them up. */
    std::chrono::milliseconds stopTimeout{10000};

    /** Makes the index-th writable format of the registry the export format (empty when out of range); true when
        there is one. */
    bool setFileFilterIndex(int index) override;
    std::shared_ptr<kelm::files::BaseMediaFileFormat> getSelectedFormat() const override { return selectedFormat; }
    std::shared_ptr<kelm::editing::AudioCdLayout> getCdLayout() const override { return cdLayout; }

    std::shared_ptr<kelm::audio::AudioClip> getClip() const override { return clip; }
    kelm::audio::AudioFormat getProjectFormat() const override { return projectFormat; }
    juce::String getAlbumName() const override { return albumName; }
    void setAlbumName(const juce::String& name) override { albumName = name; }
    std::shared_ptr<kelm::audio::CompositeAudioProcessor> getRestorationChain() const override
    {
        return restorationChain;
    }
    std::shared_ptr<kelm::audio::CompositeAudioProcessor> getUserChain() const override { return userChain; }
    juce::File getDestinationFolder() const override { return destinationFolder; }
    void setDestinationFolder(const juce::File& folder) override { destinationFolder = folder; }
    AudioIO* getAudioIO() const override { return audioIO; }
    juce::PropertiesFile* getSettings() const override { return settings; }
    kelm::files::MediaFormatRegistry* getFormatRegistry() const override { return formatRegistry; }
    juce::AudioPluginFormatManager* getPluginFormatManager() const override { return pluginFormatManager; }
    juce::KnownPluginList* getKnownPluginList() const override { return knownPluginList; }
    std::shared_ptr<kelm::editing::Clipboard> getClipboard() const override { return clipboard; }
    /** Releases the audio I/O object's playback source. */
    void stopPlayback() override;

    /** One track of the clip: from a track split to the next one (the last to the clip's end), named after it. */
    struct Track
    {
        std::int64_t begin = 0;
        std::int64_t end = 0;
        juce::String name;
    };
    /** The clip's track splits in position order (equal positions in list order) as tracks, read under the clip's
        lock. */
    std::vector<Track> getTracks() const;
    /** The same for a clip whose lock the caller holds. */
    static std::vector<Track> getTracks(const kelm::audio::AudioClip& clip);
    /** A track's name as a file name: "/" and control characters become "_", leading dots and surrounding
        spaces go, at most 200 bytes cut at a character boundary; empty gives "Track <number>" (1-based). */
    static juce::String toFileName(const juce::String& name, int number);

    void setDestinationFolderText(const juce::String& text) override
    {
        destinationFolderText = text;
        destinationFolderTyped = true;
    }
    /** What one export run writes with, fixed when it starts: the album folder, the format, the album's name and
        the run's own copy of the restoration chain. */
    struct ExportRun
    {
        juce::File folder;
        std::shared_ptr<kelm::files::BaseMediaFileFormat> format;
        juce::String albumName;
        std::shared_ptr<kelm::audio::CompositeAudioProcessor> chain;
    };
    /** Stores the export settings, makes the album folder and a copy of the restoration chain, then queues on the
        clip the taking of the track list with a copy of the clip's audio (after the tasks queued before it); when
        that has run, one export task per track is queued in position order, an empty track skipped with a line
        in the log. False, with an error or warning logged, when nothing could be queued; false, changing
        nothing, while an earlier run is pending (one run at a time). */
    bool startExport() override;
    /** Queues on the export worker the export of [begin, end) of the audio through the run's chain into
        folder/<fileName>.<extension>, titled with the track's name as typed; false, with an error logged, when the
        file exists or cannot be made. */
    bool exportTrack(const ExportRun& run, const juce::String& name, const juce::String& fileName,
                     const std::shared_ptr<kelm::audio::SegmentedAudio>& audio, std::int64_t begin, std::int64_t end);
    /** Message thread, after each export task completed: logged and counted. */
    void onTrackExported();
    /** Queues on the clip the taking of the track list with a copy of the clip's audio (after the tasks queued
        before it); when that has run, the CD layout holds one CD track per track that is not empty, each over its
        own copy of the track's audio (the chain copies are made at Burn: createBurnLayout). */
    void buildCdLayout() override;
    bool isBuildingCdLayout() const override;
    std::shared_ptr<kelm::editing::AudioCdLayout> createBurnLayout() override;
    /** A new chain with the restoration chain's members made again from their saved states (the noise reducer's
        frozen profile too), their bypass bits and the project format: playback and edits of the live chain leave
        it alone. Null when a member of the user's chain cannot be made again (no factory, an unknown type).
        Whoever lets go of it last, it is destroyed on the message thread (a hosted plug-in's instance must be),
        posted there when that is another thread. Message thread. */
    std::shared_ptr<kelm::audio::CompositeAudioProcessor> copyRestorationChain() const;
    juce::StringArray getLogLines() const override { return logLines; }
    juce::String getExportStatusText() const override { return exportStatusText; }
    double& getTotalProgressValue() override { return totalProgress; }
    double& getTrackProgressValue() override { return trackProgress; }
    void setAudioExported() override { audioExported = true; }
    bool isExporting() const override;
    bool isExportingOrBurning() const override;

    /** Queues the task on the clip with this wizard as a listener (do not add the wizard yourself: it would hear
        every event twice). whenCompleted, when given, runs once on the message thread when the completion is
        handled, before the pages hear of it; an abort drops it. The task's own completion callback is the clip's
        business (it runs on the worker) and is not called here. */
    void startTask(std::shared_ptr<kelm::BaseTask> task, std::function<void()> whenCompleted = {}) override;

    /** Appends the audio file at the end of the clip as a new track: a track split named after the file (its name
        without folder and extension) at its start, converted to the project format when it differs, the file's
        metadata copied when no conversion is needed. A file that cannot be opened shows the registry's message in
        the error box and queues nothing; a failure while reading aborts the task. Message thread. */
    void importFile(const juce::String& path) override;
    /** Replaces every anchor of the clip by detected track boundaries. With showDialog, the user edits the
        settings first ("Automatic Track Splitting"); Cancel changes nothing. Typed values are clamped (pause
        0.1 to 3,600 s, track 1 to 3,600 s, threshold -120 to 0 dB). The anchors are removed on the clip's worker
        right before the analysis, after the tasks queued earlier, as no undo step. Message thread. */
    void splitTracks(bool showDialog) override;
    /** Measures the noise profile over the selection (the whole clip when it is empty); on completion the noise
        reducer is frozen on it. Message thread. */
    void analyzeNoise(const kelm::Selection& selection) override;
    /** The analysis' continuation: the noise reducer gets mode 1 (frozen) and the measured profile; an empty
        profile (the range was shorter than one analysis frame) leaves the reducer as it was. Message thread. */
    void onNoiseAnalysisCompleted(const std::shared_ptr<kelm::editing::NoiseAnalysisTask>& task);

    /** Task events, as the started tasks' listener (taskEvents) reports them: any thread; each only posts the
        event to the message thread. Events of tasks that were not started through startTask are ignored. */
    void taskStarted(kelm::BaseTask* task, const std::string& description);
    void taskCompleted(kelm::BaseTask* task);
    void taskAborted(kelm::BaseTask* task, const std::string& message);
    void taskProgress(kelm::BaseTask* task, const std::string& statusText, float percent);
    /** The listener the started tasks report to. */
    kelm::BaseTask::Listener& getTaskListener() { return taskEvents; }

    AudioIO* audioIO;
    juce::AudioPluginFormatManager* pluginFormatManager;
    juce::KnownPluginList* knownPluginList;
    int catalogueVariant;
    juce::PropertiesFile* settings;
    /** Never null: a wizard given none has one of its own. */
    std::shared_ptr<kelm::editing::Clipboard> clipboard;
    juce::String albumName;
    std::shared_ptr<kelm::audio::AudioClip> clip;
    /** The export tasks run here, one after another: they read their run's copy of the clip, so the clip's own
        worker stays free for imports, edits and the CD layout while files are written. */
    std::shared_ptr<kelm::ThreadPool> exportWorker;
    kelm::audio::AudioFormat projectFormat;
    std::shared_ptr<kelm::audio::CompositeAudioProcessor> userChain;
    std::shared_ptr<kelm::audio::CompositeAudioProcessor> restorationChain;
    std::shared_ptr<kelm::audio::Declipper> declipper;
    std::shared_ptr<kelm::audio::Declicker> declicker;
    std::shared_ptr<kelm::audio::Dehummer> dehummer;
    std::shared_ptr<kelm::audio::Denoiser> denoiser;
    int declipperIndex = 0;
    int declickerIndex = 1;
    int dehummerIndex = 2;
    int denoiserIndex = 3;
    kelm::files::MediaFormatRegistry* formatRegistry;
    juce::File destinationFolder;
    /** The target folder as typed on the export files page; empty when never typed (destinationFolder holds). */
    juce::String destinationFolderText;
    bool destinationFolderTyped = false;
    std::shared_ptr<kelm::files::BaseMediaFileFormat> selectedFormat;
    int fileFilterIndex = 0;
    std::shared_ptr<kelm::editing::AudioCdLayout> cdLayout;
    /** The pause, track and threshold settings the last track splitting was queued with (after clamping). */
    std::array<float, 3> lastSplitSettings{2.0f, 20.0f, -30.0f};
    double totalProgress = 0.0;
    double trackProgress = 0.0;
    int exportCount = 0;
    int exportsCompleted = 0;
    /** At least one track was written completely (a file or a burnt disc). */
    bool audioExported = false;
    juce::String exportStatusText;

protected:
    /** Message thread: log an export's start, then tell every page. */
    void handleTaskStarted(const std::shared_ptr<kelm::BaseTask>& task, const juce::String& description);
    /** Message thread: an export's progress becomes trackProgress (0 to 0.99999), then every page hears it. */
    void handleTaskProgress(const std::shared_ptr<kelm::BaseTask>& task, const juce::String& statusText, float percent);
    /** Message thread: the task's continuation runs once, then every page hears of the completion. */
    void handleTaskCompleted(const std::shared_ptr<kelm::BaseTask>& task);
    /** Message thread: an export's abort is logged and its status text cleared; nothing else. */
    void handleTaskAborted(const std::shared_ptr<kelm::BaseTask>& task, const juce::String& message);

private:
    /** The started tasks' listener. A member, not a base of the wizard: the destructor's removal waits for a
        notification in flight, and that call must not go through an object whose derived parts are already
        destroyed (a subclass's destructor has run by then). */
    class TaskEvents final : public kelm::BaseTask::Listener
    {
    public:
        explicit TaskEvents(CleaningWizard& wizardToTell) : wizard(wizardToTell) {}
        void taskStarted(kelm::BaseTask* task, const std::string& description) override
        {
            wizard.taskStarted(task, description);
        }
        void taskCompleted(kelm::BaseTask* task) override { wizard.taskCompleted(task); }
        void taskAborted(kelm::BaseTask* task, const std::string& message) override
        {
            wizard.taskAborted(task, message);
        }
        void taskProgress(kelm::BaseTask* task, const std::string& statusText, float percent) override
        {
            wizard.taskProgress(task, statusText, percent);
        }

    private:
        CleaningWizard& wizard;
    };
    TaskEvents taskEvents{*this};

    using Handler = std::function<void(CleaningWizard&, const std::shared_ptr<kelm::BaseTask>&)>;

    /** Posts the handler with the started task that the pointer names through the relay; nothing for another task,
        or once the wizard stopped listening. Any thread. */
    void post(kelm::BaseTask* task, Handler handler);
    /** Registers the task as started here, with its continuation, and listens to it. */
    void listenTo(const std::shared_ptr<kelm::BaseTask>& task, std::function<void()> whenCompleted);
    /** The task is done with: its continuation and its entry go, and the wizard leaves its listeners. */
    void forgetTask(const kelm::BaseTask* task);
    /** Queues one export per track of the taken list, skipping empty ones with a line in the log. */
    void exportTracks(const ExportRun& run, const std::vector<Track>& tracks,
                      const std::shared_ptr<kelm::audio::SegmentedAudio>& audio);
    /** Fills the CD layout from the taken list. */
    void fillCdLayout(const std::vector<Track>& tracks, const std::shared_ptr<kelm::audio::SegmentedAudio>& audio);
    /** Logs that the track (1-based number) is empty and left out. */
    void logEmptyTrack(const Track& track, int number);
    /** The started tasks that pass the test. */
    std::vector<std::shared_ptr<kelm::BaseTask>>
    findTasks(const std::function<bool(const std::shared_ptr<kelm::BaseTask>&)>& test) const;
    /** True while the burn page has a burn queued or running. */
    bool isBurning() const;
    /** Cancels every task of the wizard and the burn, drops the continuations of the export runs and shows the
        stop notice until the exports and the burn have ended or stopTimeout has passed; true when they ended. */
    bool stopExportAndBurn();
    /** Where giveUpStoppedRuns tells why the close did not wait: a message box when the user asked for the close,
        standard error for a quit that asks nothing (a box would hold it up). */
    enum class GiveUpNotice
    {
        messageBox,
        standardError
    };
    /** After a stop that timed out: the runs still going are no longer waited for (a new export worker takes the
        old one's place), their temporary files are remembered for the next start's clean-up and written to the
        settings file at once, and the user is told. */
    void giveUpStoppedRuns(GiveUpNotice notice);
    /** Removes the temporary files remembered by giveUpStoppedRuns and forgets them. */
    void removeAbandonedFiles();

    mutable std::mutex tasksMutex;
    // Guarded by tasksMutex: the tasks started here, so that an event from a worker can hold its task.
    std::map<const kelm::BaseTask*, std::shared_ptr<kelm::BaseTask>> startedTasks;
    bool listening = true;
    // Message thread only.
    std::map<const kelm::BaseTask*, std::function<void()>> continuations;
    /** The temporary file of each export task started here. */
    std::map<const kelm::BaseTask*, std::string> temporaryFiles;
    bool closeAgreed = false;
    bool stopping = false;
    /** A close's or a quit's stop has run: what it left running is given up, never waited for again. */
    bool runsStopped = false;
    std::vector<std::unique_ptr<kelm::ui::WizardPage>> ownedPages;
    /** Last: the task events posted to the message thread are dropped from the start of the destruction on. */
    kelm::ui::MessageThreadRelay relay;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CleaningWizard)
};
