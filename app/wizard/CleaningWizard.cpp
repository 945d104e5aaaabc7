#include "app/wizard/CleaningWizard.h"

#include "app/SettingsFile.h"
#include "app/wizard/CleaningWizardBurnPage.h"
#include "app/wizard/CleaningWizardExportFilesPage.h"
#include "app/wizard/CleaningWizardExportPage.h"
#include "app/wizard/CleaningWizardImportFilesPage.h"
#include "app/wizard/CleaningWizardProgressPage.h"
#include "app/wizard/CleaningWizardRecordPage.h"
#include "app/wizard/CleaningWizardRestorationPage.h"
#include "app/wizard/CleaningWizardStartPage.h"
#include "app/wizard/CleaningWizardStopNotice.h"
#include "audio_io/AudioIO.h"
#include "cd/UnfinishedFile.h"
#include "core/MemoryStream.h"
#include "dsp/processors/AudioFormatConversion.h"
#include "editing/AudioProcessingReader.h"
#include "editing/ExportAudioTask.h"
#include "editing/ExportFileWriter.h"
#include "editing/ImportAudioTask.h"
#include "editing/TrackSplitAnalysisTask.h"
#include "editors/ChainEditor.h"
#include "formats/AudioFileProperty.h"
#include "processors/ProcessorCatalogue.h"
#include "ui/MessageThread.h"
#include "ui/ModalInteractions.h"
#include "ui/Strings.h"
#include "ui/properties/PropertyEditor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <mutex>
#include <set>

namespace
{
constexpr int userChainIndex = 4;

// Progress shown to the user stops short of 1, which would read as done before the task has ended.
constexpr double progressLimit = 0.99999;

bool isExport(const std::shared_ptr<kelm::BaseTask>& task)
{
    return dynamic_cast<const kelm::editing::ExportAudioTask*>(task.get()) != nullptr;
}

// Empties the clip's anchor list on its worker, so that it happens after the tasks queued before it (an import
// adds its track split when it commits) and before the split analysis queued after it. No undo step.
class ClearAnchorsTask final : public kelm::BaseTask
{
public:
    explicit ClearAnchorsTask(std::shared_ptr<kelm::audio::AudioClip> target) : clip(std::move(target)) {}

    void run() override
    {
        clip->beginChange(false, "Remove anchors");
        {
            // Views read the anchor list on the message thread under the segment lock.
            const std::lock_guard guard(clip->getLock());
            clip->clearAnchors();
        }
        clip->endChange();
        notifyCompleted();
    }

private:
    std::shared_ptr<kelm::audio::AudioClip> clip;
};

// Takes the clip's track list with a copy of its audio on the clip's worker, so that the list holds what the tasks
// queued before it (an import, a track splitting) made, and a run reads audio that later edits leave alone. The
// copy shares the stored samples.
class TrackAudioTask final : public kelm::BaseTask
{
public:
    enum class Purpose
    {
        exportRun,
        cdLayout
    };

    TrackAudioTask(std::shared_ptr<kelm::audio::AudioClip> target, Purpose why) : clip(std::move(target)), purpose(why)
    {
    }

    void run() override
    {
        if (isCancelled())
        {
            notifyCancelled();
            return;
        }
        {
            // No change of another thread is half done while the list and the audio are taken.
            const kelm::audio::AudioClip::ChangeLock change(*clip);
            const std::lock_guard guard(clip->getLock());
            tracks = CleaningWizard::getTracks(*clip);
            audio = std::make_shared<kelm::audio::SegmentedAudio>(clip->copyRange(0, clip->getLength()));
        }
        notifyCompleted();
    }

    static bool is(const std::shared_ptr<kelm::BaseTask>& task, Purpose purpose)
    {
        const auto* taking = dynamic_cast<const TrackAudioTask*>(task.get());
        return taking != nullptr && taking->purpose == purpose;
    }

    // Written on the worker before the completion, read on the message thread after it.
    std::vector<CleaningWizard::Track> tracks;
    std::shared_ptr<kelm::audio::SegmentedAudio> audio;

private:
    std::shared_ptr<kelm::audio::AudioClip> clip;
    const Purpose purpose;
};

bool isExportRun(const std::shared_ptr<kelm::BaseTask>& task)
{
    return isExport(task) || TrackAudioTask::is(task, TrackAudioTask::Purpose::exportRun);
}

// A reader of the audio that keeps it alive: the segmented audio's own reader only refers to it.
std::shared_ptr<kelm::audio::BaseAudioReader>
createOwningReader(const std::shared_ptr<kelm::audio::SegmentedAudio>& audio)
{
    struct Holder
    {
        std::shared_ptr<kelm::audio::SegmentedAudio> audio;
        std::shared_ptr<kelm::audio::BaseAudioReader> reader;
    };
    auto holder = std::make_shared<Holder>(Holder{audio, audio->createAudioReader()});
    return std::shared_ptr<kelm::audio::BaseAudioReader>(holder, holder->reader.get());
}

/** The log line of a restoration chain that cannot be copied, naming the member limit when the user's chain is past
    it: the copy goes through the saved state, which refuses such a chain. */
juce::String describeCopyRefusal(const juce::String& refusal, const kelm::audio::CompositeAudioProcessor& userChain)
{
    const int members = userChain.countMembersInAll();
    if (members <= kelm::audio::CompositeAudioProcessor::maxMembers)
        return refusal;
    return refusal + " " + kelm::ChainEditor::describeMemberLimit(members);
}

bool copyState(kelm::audio::BaseAudioProcessor& from, kelm::audio::BaseAudioProcessor& to)
{
    auto stream = std::make_shared<kelm::files::MemoryStream>();
    if (!from.saveState(stream))
        return false;
    stream->setPosition(0);
    return to.loadState(stream);
}

// Appends a file at the end the clip has when the import runs, not when it was queued: imports queued back to back
// (Next with several files) would otherwise all land at the same position. The import itself is made on the worker
// and its events are passed on as this task's own.
class AppendImportTask final : public kelm::BaseTask
{
public:
    AppendImportTask(std::string taskName, std::shared_ptr<kelm::audio::BaseAudioReader> reader,
                     std::shared_ptr<kelm::audio::AudioClip> target, std::shared_ptr<kelm::AnchorSupport> trackSplit)
        : name(std::move(taskName)), source(std::move(reader)), clip(std::move(target)), anchors(std::move(trackSplit))
    {
    }

    void run() override
    {
        std::shared_ptr<kelm::editing::ImportAudioTask> import;
        {
            const kelm::audio::AudioClip::ChangeLock lock(*clip);
            import = std::make_shared<kelm::editing::ImportAudioTask>(
                name, source, kelm::types::Range<long long>{0, source->getLength()}, clip, clip->getLength(), anchors,
                &forwarder);
        }
        if (isCancelled())
            import->cancel();
        import->execute();
        if (!hasEnded())
            notifyFailed(kelm::ui::translate("Unable to commit changes to target").toStdString());
    }

private:
    class Forwarder final : public kelm::BaseTask::Listener
    {
    public:
        explicit Forwarder(AppendImportTask& outerTask) : outer(outerTask) {}
        void taskStarted(kelm::BaseTask*, const std::string& description) override { outer.notifyStarted(description); }
        void taskProgress(kelm::BaseTask* import, const std::string& text, float percent) override
        {
            if (outer.isCancelled())
                import->cancel();
            if (text != outer.getStatusText())
                outer.setStatusText(text);
            if (percent != outer.getProgress())
                outer.setProgress(percent);
        }
        void taskCompleted(kelm::BaseTask*) override { outer.notifyCompleted(); }
        void taskAborted(kelm::BaseTask*, const std::string& message) override
        {
            if (message.empty())
                outer.notifyCancelled();
            else
                outer.notifyFailed(message);
        }

    private:
        AppendImportTask& outer;
    };

    std::string name;
    std::shared_ptr<kelm::audio::BaseAudioReader> source;
    std::shared_ptr<kelm::audio::AudioClip> clip;
    std::shared_ptr<kelm::AnchorSupport> anchors;
    Forwarder forwarder{*this};
};

// Typed settings of the split analysis are clamped: a pause of 0 would mark a track at almost every loud sample.
void clampSplitSetting(kelm::PropertyContainer& task, int id, float lowest, float highest)
{
    const auto value = task.getFloat(id, lowest);
    task.setFloat(id, std::isfinite(value) ? juce::jlimit(lowest, highest, value) : lowest, false);
}

// The settings key under which the temporary files of given-up exports, the unfinished images of given-up burns and
// the files of a clip let go with an edit still running wait for the next start.
const char* const abandonedFilesKey = "CleaningWizardAbandonedFiles";

/** Adds the files to those the next start removes, on the disk at once: the application's settings file is written
    by its own save (JUCE's does nothing there), and the quit that follows may end the process before its timer or
    its last save. */
void rememberAbandonedFiles(juce::PropertiesFile* settings, const juce::StringArray& abandoned)
{
    if (settings == nullptr || abandoned.isEmpty())
        return;
    juce::StringArray remembered;
    remembered.addLines(settings->getValue(abandonedFilesKey));
    remembered.addArray(abandoned);
    remembered.removeEmptyStrings();
    settings->setValue(abandonedFilesKey, remembered.joinIntoString("\n"));
    if (auto* settingsFile = dynamic_cast<settings::SettingsFile*>(settings))
    {
        if (!settingsFile->saveIfChanged())
            std::cerr << "The settings could not be saved: " << settingsFile->getSaveProblem() << std::endl;
    }
    else
    {
        settings->saveIfNeeded();
    }
}

/** Destroys a chain copy on the message thread, where a hosted plug-in's instance must go (its destructor may call
    back onto the message thread and wait): the last holder may be an export's or a burn's worker. */
struct DestroyOnMessageThread
{
    void operator()(kelm::audio::CompositeAudioProcessor* chain) const
    {
        if (juce::MessageManager::existsAndIsCurrentThread())
        {
            delete chain;
            return;
        }
        // Deleted where the posted call is released: on the message thread. When the loop has stopped the call
        // is dropped on this thread instead, and the chain is left to the process's end rather than destroyed here.
        struct Held
        {
            explicit Held(kelm::audio::CompositeAudioProcessor* heldChain) : chain(heldChain) {}
            ~Held()
            {
                if (juce::MessageManager::existsAndIsCurrentThread())
                    delete chain;
            }
            kelm::audio::CompositeAudioProcessor* chain;
        };
        kelm::ui::postToMessageThread([held = std::make_shared<Held>(chain)] {});
    }
};

juce::String readSetting(juce::PropertiesFile* settings, const juce::String& key, const juce::String& fallback)
{
    return settings != nullptr ? settings->getValue(key, fallback) : fallback;
}
} // namespace

CleaningWizard::CleaningWizard(kelm::files::MediaFormatRegistry* registry,
                               juce::AudioPluginFormatManager* pluginFormats, juce::KnownPluginList* knownPlugins,
                               int variant, AudioIO* audio,
                               std::shared_ptr<kelm::editing::Clipboard> applicationClipboard,
                               juce::PropertiesFile* settingsFile, std::shared_ptr<kelm::cd::CdBurnBackend> burnBackend)
    : audioIO(audio), pluginFormatManager(pluginFormats), knownPluginList(knownPlugins), catalogueVariant(variant),
      settings(settingsFile), clipboard(applicationClipboard != nullptr ? std::move(applicationClipboard)
                                                                        : std::make_shared<kelm::editing::Clipboard>()),
      formatRegistry(registry)
{
    projectFormat.channelTypes = {kelm::audio::ChannelType::Left, kelm::audio::ChannelType::Right};
    projectFormat.sampleRate = 44100.0;
    audioExported = false;

    // A stored folder that is no absolute path (an edited or damaged settings file) would resolve against
    // whatever the working folder is: the music folder is used instead.
    const auto musicFolder = juce::File::getSpecialLocation(juce::File::userMusicDirectory);
    const auto storedFolder = readSetting(settings, "CleaningWizardDestinationFolder", musicFolder.getFullPathName());
    destinationFolder = juce::File::isAbsolutePath(storedFolder) ? juce::File(storedFolder) : musicFolder;
    albumName = readSetting(settings, "CleaningWizardAlbumName", kelm::ui::translate("Untitled Album"));
    setFileFilterIndex(readSetting(settings, "CleaningWizardFileFilterIndex", "0").getIntValue());
    removeAbandonedFiles();
    // The export files page selects the saved index again when it is built.
    selectedFormat = formatRegistry != nullptr ? formatRegistry->getWritableFormat(0) : nullptr;

    userChain = std::make_shared<kelm::audio::CompositeAudioProcessor>();
    restorationChain = std::make_shared<kelm::audio::CompositeAudioProcessor>();
    cdLayout = std::make_shared<kelm::editing::AudioCdLayout>();

    declipper = std::make_shared<kelm::audio::Declipper>();
    declicker = std::make_shared<kelm::audio::Declicker>();
    dehummer = std::make_shared<kelm::audio::Dehummer>();
    denoiser = std::make_shared<kelm::audio::Denoiser>();
    dehummer->setParameterValue(kelm::audio::Dehummer::numberOfHarmonicsIndex, 6.0f, nullptr, false);

    restorationChain->insertProcessor(declipperIndex, declipper);
    restorationChain->insertProcessor(declickerIndex, declicker);
    restorationChain->insertProcessor(dehummerIndex, dehummer);
    restorationChain->insertProcessor(denoiserIndex, denoiser);
    restorationChain->insertProcessor(userChainIndex, userChain);
    restorationChain->setFormats(projectFormat, projectFormat);

    // At start only the declicker (with click and crackle removal off) and the user's chain play.
    restorationChain->setBypassed(declipperIndex, true);
    restorationChain->setBypassed(dehummerIndex, true);
    restorationChain->setBypassed(denoiserIndex, true);
    declicker->setParameterValue(kelm::audio::Declicker::enableDeclickIndex, 0.0f, nullptr, false);
    declicker->setParameterValue(kelm::audio::Declicker::enableDecrackleIndex, 0.0f, nullptr, false);

    clip = std::make_shared<kelm::audio::AudioClip>();
    clip->setFormat(projectFormat);
    exportWorker = std::make_shared<kelm::ThreadPool>(1);

    const auto add = [this](std::unique_ptr<kelm::ui::WizardPage> page, bool showAsStep)
    {
        addPage(page.get(), showAsStep);
        ownedPages.push_back(std::move(page));
    };
    add(std::make_unique<CleaningWizardStartPage>(this), true);
    add(std::make_unique<CleaningWizardImportFilesPage>(this), false);
    add(std::make_unique<CleaningWizardRecordPage>(this), false);
    add(std::make_unique<CleaningWizardRestorationPage>(this), true);
    add(std::make_unique<CleaningWizardExportPage>(this), true);
    add(std::make_unique<CleaningWizardBurnPage>(this, std::move(burnBackend)), false);
    add(std::make_unique<CleaningWizardExportFilesPage>(this), false);
    add(std::make_unique<CleaningWizardProgressPage>(this), false);
}

CleaningWizard::~CleaningWizard()
{
    std::map<const kelm::BaseTask*, std::shared_ptr<kelm::BaseTask>> running;
    {
        const std::lock_guard guard(tasksMutex);
        listening = false;
        running.swap(startedTasks);
    }
    // The clip may outlive this wizard (another holder), and with it the worker running these tasks: each must
    // be done calling this wizard before it goes, whoever else still holds the task.
    for (const auto& entry : running)
    {
        entry.second->cancel();
        entry.second->removeListener(&taskEvents);
    }
    // A cancelled export ends after its current block, removing its temporary file; queued ones are dropped, their
    // files discarded with them.
    exportWorker->shutdown();

    while (!ownedPages.empty())
    {
        pages.erase(std::remove(pages.begin(), pages.end(), ownedPages.back().get()), pages.end());
        steps.erase(std::remove(steps.begin(), steps.end(), ownedPages.back().get()), steps.end());
        if (currentPage == ownedPages.back().get())
            currentPage = nullptr;
        ownedPages.pop_back();
    }
    // An edit of the clip stuck in a read must not hold the window's destruction. A process that ends before the edit
    // returns never destroys the clip, so its files wait for the next start as a given-up export's do.
    juce::StringArray clipFiles;
    for (const auto& path : kelm::audio::AudioClip::releaseWithoutWaiting(std::move(clip)))
        clipFiles.add(kelm::ui::toJuceString(path));
    rememberAbandonedFiles(settings, clipFiles);
}

bool CleaningWizard::canClose()
{
    if (closeAgreed)
        return true;
    // The application's quit while the stop notice waits: the close under way follows when the stop has ended.
    if (stopping)
        return false;
    if (isExportingOrBurning())
    {
        // Closing would cancel the tracks not yet written without a word.
        const bool exporting = isExporting();
        const bool burning = isBurning();
        const auto message =
            exporting && burning
                ? kelm::ui::translate("Tracks are still being exported and burnt to a CD. Stop both and close?")
            : exporting ? kelm::ui::translate("Tracks are still being exported. Stop the export and close?")
                        : kelm::ui::translate("The CD is still being burnt. Stop the burn and close?");
        if (!kelm::ui::showOkCancelBox(juce::MessageBoxIconType::QuestionIcon,
                                       kelm::ui::translate("The tracks are not written yet"), message,
                                       kelm::ui::translate("Yes"), kelm::ui::translate("No"), this))
            return false;
        stopping = true;
        const bool ended = stopExportAndBurn();
        stopping = false;
        if (!ended)
            giveUpStoppedRuns(GiveUpNotice::messageBox);
        closeAgreed = true;
        runsStopped = true;
        return true;
    }
    if (audioExported)
        return true;
    closeAgreed = kelm::ui::showOkCancelBox(
        juce::MessageBoxIconType::QuestionIcon, kelm::ui::translate("You might lose some changes!"),
        kelm::ui::translate("No audio was exported, are you sure you want to close the Cleaning Wizard?"),
        kelm::ui::translate("Yes"), kelm::ui::translate("No"), this);
    return closeAgreed;
}

bool CleaningWizard::stopForQuit()
{
    if (stopping)
        return false;
    closeAgreed = true;
    // After the close's stop (Finish quits next) the runs left are given up already.
    if (runsStopped)
        return true;
    if (!isExportingOrBurning())
    {
        // An import or an analysis is cancelled and left to end on the clip's worker; nothing waits for it.
        for (const auto& task : findTasks([](const auto&) { return true; }))
            task->cancel();
        return true;
    }
    stopping = true;
    const bool ended = stopExportAndBurn();
    stopping = false;
    if (!ended)
        giveUpStoppedRuns(GiveUpNotice::standardError);
    runsStopped = true;
    return true;
}

std::vector<std::shared_ptr<kelm::BaseTask>>
CleaningWizard::findTasks(const std::function<bool(const std::shared_ptr<kelm::BaseTask>&)>& test) const
{
    std::vector<std::shared_ptr<kelm::BaseTask>> found;
    const std::lock_guard guard(tasksMutex);
    for (const auto& entry : startedTasks)
        if (test(entry.second))
            found.push_back(entry.second);
    return found;
}

bool CleaningWizard::stopExportAndBurn()
{
    for (const auto& task : findTasks([](const auto&) { return true; }))
        task->cancel();
    // A run whose track list is taken already must not queue its exports afterwards.
    for (const auto& task : findTasks(isExportRun))
        if (!isExport(task))
            continuations.erase(task.get());
    for (const auto& page : ownedPages)
        if (auto* burnPage = dynamic_cast<CleaningWizardBurnPage*>(page.get()))
            burnPage->cancelBurn();

    // A cancelled export removes its temporary file when it ends, after the block it reads; the ones still queued
    // end at once. The window goes on painting meanwhile: nothing here waits on this thread.
    const auto exports = findTasks(isExport);
    const auto ended = [this, exports]
    {
        return !isBurning() &&
               std::all_of(exports.begin(), exports.end(), [](const auto& task) { return task->hasEnded(); });
    };
    const bool exporting =
        !std::all_of(exports.begin(), exports.end(), [](const auto& task) { return task->hasEnded(); });
    const auto text = exporting && isBurning() ? kelm::ui::translate("Stopping the export and the burn...")
                      : exporting              ? kelm::ui::translate("Stopping the export...")
                                               : kelm::ui::translate("Stopping the burn...");
    CleaningWizardStopNotice notice(text, ended, stopTimeout);
    return notice.runOver(*this);
}

void CleaningWizard::giveUpStoppedRuns(GiveUpNotice notice)
{
    juce::StringArray abandoned;
    for (const auto& task : findTasks(isExport))
        if (!task->hasEnded())
            if (const auto found = temporaryFiles.find(task.get()); found != temporaryFiles.end())
                abandoned.add(kelm::ui::toJuceString(found->second));
    // The worker stays in the call that does not return; the pool goes with its last job instead of being joined,
    // and a new one serves the exports that may follow.
    releaseWithoutWaiting(std::move(exportWorker));
    exportWorker = std::make_shared<kelm::ThreadPool>(1);
    for (const auto& page : ownedPages)
        if (auto* burnPage = dynamic_cast<CleaningWizardBurnPage*>(page.get()); burnPage && burnPage->isBurning())
            for (const auto& record : burnPage->abandonBurns())
                abandoned.add(kelm::ui::toJuceString(record));
    rememberAbandonedFiles(settings, abandoned);
    const auto title = kelm::ui::translate("The stop takes too long");
    const auto message =
        kelm::ui::translate("The export or the burn does not answer: the disk or the recorder is not responding. "
                            "The Cleaning Wizard closes without waiting any longer; an unfinished file is removed "
                            "when the Cleaning Wizard starts next time.");
    if (notice == GiveUpNotice::messageBox)
        kelm::ui::showMessageBox(juce::MessageBoxIconType::WarningIcon, title, message, this);
    else
        std::cerr << title << ": " << message << std::endl;
}

void CleaningWizard::removeAbandonedFiles()
{
    if (settings == nullptr)
        return;
    juce::StringArray remembered;
    remembered.addLines(settings->getValue(abandonedFilesKey));
    for (const auto& path : remembered)
    {
        // A burn's unfinished image only while it is still the file the burn made.
        if (kelm::cd::isUnfinishedFileRecord(path.toStdString()))
        {
            kelm::cd::removeUnfinishedFile(path.toStdString());
            continue;
        }
        // Only a hidden temporary file of an export or a file of a clip, whatever an edited settings file says.
        const juce::File file(path);
        const auto name = file.getFileName();
        const bool exportFile = name.startsWithChar('.') && name.endsWith(".tmp");
        if (juce::File::isAbsolutePath(path) &&
            (exportFile || kelm::audio::AudioClip::isTemporaryFileName(name.toStdString())) && file.existsAsFile())
            file.deleteFile();
    }
    if (!remembered.isEmpty())
        settings->removeValue(abandonedFilesKey);
}

bool CleaningWizard::setFileFilterIndex(int index)
{
    fileFilterIndex = index;
    selectedFormat = formatRegistry != nullptr ? formatRegistry->getWritableFormat(index) : nullptr;
    return selectedFormat != nullptr;
}

void CleaningWizard::stopPlayback()
{
    if (audioIO != nullptr)
        audioIO->clearSource();
}

void CleaningWizard::startTask(std::shared_ptr<kelm::BaseTask> task, std::function<void()> whenCompleted)
{
    if (task == nullptr || clip == nullptr)
        return;
    listenTo(task, std::move(whenCompleted));
    clip->startTask(std::move(task));
}

void CleaningWizard::listenTo(const std::shared_ptr<kelm::BaseTask>& task, std::function<void()> whenCompleted)
{
    {
        const std::lock_guard guard(tasksMutex);
        startedTasks[task.get()] = task;
    }
    if (whenCompleted)
        continuations[task.get()] = std::move(whenCompleted);
    task->addListener(&taskEvents);
}

void CleaningWizard::importFile(const juce::String& path)
{
    if (clip == nullptr)
        return;
    std::string error = "No format registry";
    std::shared_ptr<kelm::files::BaseAudioDecoder> decoder;
    if (formatRegistry != nullptr)
        decoder = formatRegistry->createDecoderForFile(path.toStdString(), error);
    if (decoder == nullptr)
    {
        kelm::ui::showErrorMessage(kelm::ui::toJuceString(error), this);
        return;
    }

    const juce::File file(path);
    auto anchors = std::make_shared<kelm::AnchorSupport>();
    auto split = std::make_shared<kelm::Anchor>(kelm::AnchorType::TrackSplit, 0, 0);
    split->setName(file.getFileNameWithoutExtension().toStdString());
    anchors->addAnchor(split);

    std::shared_ptr<kelm::audio::BaseAudioReader> source = decoder;
    if (!(decoder->getFormat() == projectFormat))
    {
        // A rate or channel layout the system does not work with (a 1 Hz file) is refused before anything is queued.
        if (const auto unsupported = kelm::audio::describeUnsupportedFormat(decoder->getFormat()); !unsupported.empty())
        {
            kelm::ui::showErrorMessage(kelm::ui::toJuceString(unsupported), this);
            return;
        }
        auto conversion = std::make_shared<kelm::audio::AudioFormatConversion>();
        if (!conversion->setFormats(decoder->getFormat(), projectFormat))
        {
            kelm::ui::showErrorMessage(kelm::ui::translate("Unable to parse the file #FILE#")
                                           .replace("#FILE#", juce::File(path).getFileName()),
                                       this);
            return;
        }
        source = std::make_shared<kelm::audio::AudioProcessingReader>(decoder, conversion);
    }

    const auto description =
        kelm::ui::translate("Importing the audio file #FILE#").replace("#FILE#", file.getFileName());
    startTask(std::make_shared<AppendImportTask>(description.toStdString(), source, clip, anchors));
}

void CleaningWizard::splitTracks(bool showDialog)
{
    if (clip == nullptr)
        return;
    auto task = std::make_shared<kelm::editing::TrackSplitAnalysisTask>(0, clip);
    if (showDialog)
    {
        using Split = kelm::editing::TrackSplitAnalysisTask;
        const kelm::ui::PropertyRepresentations fields{
            std::make_shared<kelm::TextEditorRepresentation>(
                Split::minimumPauseSeconds, kelm::ui::translate("Minimum pause duration (s)").toStdString()),
            std::make_shared<kelm::TextEditorRepresentation>(
                Split::minimumTrackSeconds, kelm::ui::translate("Minimum track duration (s)").toStdString()),
            std::make_shared<kelm::TextEditorRepresentation>(
                Split::thresholdDb, kelm::ui::translate("Silence threshold (dB)").toStdString())};
        if (kelm::ui::showPropertyDialog(kelm::ui::translate("Automatic Track Splitting"), task.get(), fields) != 1)
            return;
        clampSplitSetting(*task, Split::minimumPauseSeconds, 0.1f, 3600.0f);
        clampSplitSetting(*task, Split::minimumTrackSeconds, 1.0f, 3600.0f);
        clampSplitSetting(*task, Split::thresholdDb, -120.0f, 0.0f);
    }
    lastSplitSettings = {task->getFloat(0), task->getFloat(1), task->getFloat(2)};
    clip->startTask(std::make_shared<ClearAnchorsTask>(clip));
    startTask(std::move(task));
}

void CleaningWizard::analyzeNoise(const kelm::Selection& selection)
{
    if (clip == nullptr)
        return;
    auto task = std::make_shared<kelm::editing::NoiseAnalysisTask>(clip, selection, 1);
    startTask(task, [this, task] { onNoiseAnalysisCompleted(task); });
}

void CleaningWizard::onNoiseAnalysisCompleted(const std::shared_ptr<kelm::editing::NoiseAnalysisTask>& task)
{
    const auto result = task != nullptr ? task->getResult() : nullptr;
    // A range shorter than one analysis frame measures nothing: freezing the reducer on that would silence it.
    if (result == nullptr || result->getSignal().getNumFrames() == 0 || result->getSignal().getNumChannels() == 0)
        return;
    denoiser->setParameterValue(kelm::audio::Denoiser::noiseProfileModeIndex, 1.0f, nullptr, true);
    denoiser->setNoiseProfile(result->getSignal());
}

void CleaningWizard::post(kelm::BaseTask* task, Handler handler)
{
    // Under the lock: once the destructor has stopped listening, no worker reaches the relay any more.
    const std::lock_guard guard(tasksMutex);
    if (!listening)
        return;
    const auto found = startedTasks.find(task);
    if (found == startedTasks.end())
        return;
    relay.post([this, held = found->second, handler = std::move(handler)] { handler(*this, held); });
}

void CleaningWizard::taskStarted(kelm::BaseTask* task, const std::string& description)
{
    post(task, [text = kelm::ui::toJuceString(description)](CleaningWizard& wizard, const auto& held)
         { wizard.handleTaskStarted(held, text); });
}

void CleaningWizard::taskCompleted(kelm::BaseTask* task)
{
    post(task, [](CleaningWizard& wizard, const auto& held) { wizard.handleTaskCompleted(held); });
}

void CleaningWizard::taskAborted(kelm::BaseTask* task, const std::string& message)
{
    post(task, [text = kelm::ui::toJuceString(message)](CleaningWizard& wizard, const auto& held)
         { wizard.handleTaskAborted(held, text); });
}

void CleaningWizard::taskProgress(kelm::BaseTask* task, const std::string& statusText, float percent)
{
    post(task, [text = kelm::ui::toJuceString(statusText), percent](CleaningWizard& wizard, const auto& held)
         { wizard.handleTaskProgress(held, text, percent); });
}

void CleaningWizard::handleTaskStarted(const std::shared_ptr<kelm::BaseTask>& task, const juce::String& description)
{
    if (isExport(task))
    {
        log(Information, kelm::ui::translate("Started export to file: #FILE#").replace("#FILE#", description));
        exportStatusText = description;
    }
    for (auto* page : pages)
        page->taskStarted(description);
}

void CleaningWizard::handleTaskProgress(const std::shared_ptr<kelm::BaseTask>& task, const juce::String& statusText,
                                        float percent)
{
    if (isExport(task))
        trackProgress = juce::jlimit(0.0, progressLimit, static_cast<double>(percent) / 100.0);
    for (auto* page : pages)
        page->taskProgress(statusText, percent);
}

void CleaningWizard::handleTaskCompleted(const std::shared_ptr<kelm::BaseTask>& task)
{
    std::function<void()> continuation;
    if (const auto found = continuations.find(task.get()); found != continuations.end())
        continuation = std::move(found->second);
    forgetTask(task.get());
    if (continuation)
        continuation();
    for (auto* page : pages)
        page->taskFinished();
}

void CleaningWizard::handleTaskAborted(const std::shared_ptr<kelm::BaseTask>& task, const juce::String& message)
{
    forgetTask(task.get());
    if (isExportRun(task))
    {
        log(Error, message);
        exportStatusText.clear();
        return;
    }
    for (auto* page : pages)
        if (auto* cleaningPage = dynamic_cast<CleaningWizardPage*>(page))
            cleaningPage->taskAborted(message);
}

void CleaningWizard::forgetTask(const kelm::BaseTask* task)
{
    continuations.erase(task);
    temporaryFiles.erase(task);
    std::shared_ptr<kelm::BaseTask> ended;
    {
        const std::lock_guard guard(tasksMutex);
        if (const auto found = startedTasks.find(task); found != startedTasks.end())
        {
            ended = std::move(found->second);
            startedTasks.erase(found);
        }
    }
    // Outside the lock: the removal waits for the worker to leave the notification that posted this event,
    // and that notification takes the lock.
    if (ended != nullptr)
        ended->removeListener(&taskEvents);
}

std::vector<CleaningWizard::Track> CleaningWizard::getTracks() const
{
    if (clip == nullptr)
        return {};
    // The clip's worker changes the anchor list under this lock.
    const std::lock_guard guard(clip->getLock());
    return getTracks(*clip);
}

std::vector<CleaningWizard::Track> CleaningWizard::getTracks(const kelm::audio::AudioClip& audioClip)
{
    std::vector<Track> tracks;
    const auto anchors = audioClip.getAnchorsOfTypes({static_cast<int>(kelm::AnchorType::TrackSplit)});
    std::vector<std::shared_ptr<kelm::Anchor>> splits(anchors.begin(), anchors.end());
    std::stable_sort(splits.begin(), splits.end(),
                     [](const auto& a, const auto& b) { return a->getPosition() < b->getPosition(); });
    const auto length = audioClip.getLength();
    for (size_t i = 0; i < splits.size(); ++i)
    {
        const auto end = i + 1 < splits.size() ? splits[i + 1]->getPosition() : length;
        tracks.push_back({splits[i]->getPosition(), end, kelm::ui::toJuceString(splits[i]->getName())});
    }
    return tracks;
}

juce::String CleaningWizard::toFileName(const juce::String& name, int number)
{
    juce::String safe;
    for (const auto character : name)
        safe += (character == '/' || character < 32 || character == 127) ? juce::juce_wchar('_') : character;
    safe = safe.trim();
    while (safe.startsWithChar('.'))
        safe = safe.substring(1);
    safe = safe.trim();
    // File names are limited in bytes; the cut keeps whole characters.
    constexpr size_t maximumBytes = 200;
    while (safe.getNumBytesAsUTF8() > maximumBytes)
        safe = safe.dropLastCharacters(1);
    if (safe.isEmpty())
        safe = kelm::ui::translate("Track") + " " + juce::String(number);
    return safe;
}

bool CleaningWizard::startExport()
{
    if (settings != nullptr)
    {
        settings->setValue("CleaningWizardDestinationFolder", destinationFolderText.isNotEmpty()
                                                                  ? destinationFolderText
                                                                  : destinationFolder.getFullPathName());
        settings->setValue("CleaningWizardFileFilterIndex", fileFilterIndex);
        settings->setValue("CleaningWizardAlbumName", albumName);
    }
    // One run at a time: a second one would count the first one's completions as its own.
    if (isExporting())
        return false;
    exportCount = 0;
    exportsCompleted = 0;
    totalProgress = 0.0;
    logLines.clear();
    stopPlayback();

    // Typed text that is no absolute path would be resolved against whatever the working folder is.
    auto folderText = destinationFolderText.trim();
    if (destinationFolderTyped)
    {
        if (folderText == "~" || folderText.startsWith("~/"))
            folderText = juce::File::getSpecialLocation(juce::File::userHomeDirectory).getFullPathName() +
                         folderText.substring(1);
        if (!folderText.startsWithChar('/'))
        {
            log(Error, kelm::ui::translate("Unable to create the folder #FOLDER#").replace("#FOLDER#", folderText));
            return false;
        }
        destinationFolder = juce::File(folderText);
    }
    if (destinationFolder == juce::File())
    {
        log(Error, kelm::ui::translate("Unable to create the folder #FOLDER#").replace("#FOLDER#", folderText));
        return false;
    }

    if (selectedFormat == nullptr)
    {
        log(Error, kelm::ui::translate("No file type is selected."));
        return false;
    }
    if (clip == nullptr)
        return false;

    // "/" in the album name nests folders.
    const auto albumFolder = destinationFolder.getChildFile(albumName);
    if (!albumFolder.isDirectory() &&
        (albumFolder.exists() || albumFolder.createDirectory().failed() || !albumFolder.isDirectory()))
    {
        log(Error, kelm::ui::translate("Unable to create the folder #FOLDER#")
                       .replace("#FOLDER#", albumFolder.getFullPathName()));
        return false;
    }

    // The run renders through a chain of its own: a burn, playback and the user's changes use the live one.
    ExportRun run{albumFolder, selectedFormat, albumName, copyRestorationChain()};
    if (run.chain == nullptr)
    {
        log(Error, describeCopyRefusal(kelm::ui::translate("The processing chain cannot be copied for the export."),
                                       *userChain));
        return false;
    }
    auto taking = std::make_shared<TrackAudioTask>(clip, TrackAudioTask::Purpose::exportRun);
    startTask(taking, [this, taking, run] { exportTracks(run, taking->tracks, taking->audio); });
    return true;
}

void CleaningWizard::exportTracks(const ExportRun& run, const std::vector<Track>& tracks,
                                  const std::shared_ptr<kelm::audio::SegmentedAudio>& audio)
{
    if (tracks.empty())
    {
        log(Warning, kelm::ui::translate("There are no tracks to export."));
        return;
    }
    for (size_t i = 0; i < tracks.size(); ++i)
    {
        const int number = static_cast<int>(i) + 1;
        // A file without frames is no input the decoders take.
        if (tracks[i].begin >= tracks[i].end)
            logEmptyTrack(tracks[i], number);
        else
            exportTrack(run, tracks[i].name, toFileName(tracks[i].name, number), audio, tracks[i].begin, tracks[i].end);
    }
}

void CleaningWizard::logEmptyTrack(const Track& track, int number)
{
    log(Warning,
        kelm::ui::translate("The track #TRACK# is empty and is left out.")
            .replace("#TRACK#",
                     track.name.isNotEmpty() ? track.name : kelm::ui::translate("Track") + " " + juce::String(number)));
}

bool CleaningWizard::exportTrack(const ExportRun& run, const juce::String& name, const juce::String& fileName,
                                 const std::shared_ptr<kelm::audio::SegmentedAudio>& audio, std::int64_t begin,
                                 std::int64_t end)
{
    if (run.format == nullptr || run.chain == nullptr || audio == nullptr)
        return false;
    const auto extensions = run.format->getFileType().extensions;
    const auto extension = extensions.empty() ? juce::String() : kelm::ui::toJuceString(extensions.front());
    const auto file = run.folder.getChildFile(fileName + "." + extension);
    const auto path = file.getFullPathName();
    if (file.exists())
    {
        log(Error, path + kelm::ui::translate(" already exists."));
        return false;
    }

    auto encoder = run.format->createEncoder();
    if (encoder != nullptr)
    {
        encoder->setProperty(kelm::files::AudioFileProperty::Title, kelm::Variant(name.toStdString()));
        encoder->setProperty(kelm::files::AudioFileProperty::Album, kelm::Variant(run.albumName.toStdString()));
    }
    auto writer = kelm::editing::ExportFileWriter::create(std::move(encoder), path.toStdString(), projectFormat);
    if (writer == nullptr)
    {
        log(Error, kelm::ui::translate("Unable to create the file #FILE#").replace("#FILE#", path));
        return false;
    }
    // A file that appears after the check above keeps its bytes: the export then ends in an error.
    writer->setNoReplace();

    // The tracks of a run are written one after another, each repositioning the run's chain.
    auto source = std::make_shared<kelm::audio::AudioProcessingReader>(createOwningReader(audio), run.chain);
    auto task =
        std::make_shared<kelm::editing::ExportAudioTask>(path.toStdString(), writer, std::move(source), begin, end);
    ++exportCount;
    temporaryFiles[task.get()] = writer->getTemporaryPath();
    listenTo(task, [this] { onTrackExported(); });
    exportWorker->enqueue(std::move(task));
    return true;
}

void CleaningWizard::onTrackExported()
{
    log(Information, kelm::ui::translate("Completed processing. File successfully exported."));
    audioExported = true;
    ++exportsCompleted;
    totalProgress =
        exportCount > 0 ? juce::jlimit(0.0, progressLimit, static_cast<double>(exportsCompleted) / exportCount) : 0.0;
    if (exportsCompleted == exportCount)
        log(Information, kelm::ui::translate("Completed."));
    exportStatusText.clear();
}

void CleaningWizard::buildCdLayout()
{
    if (cdLayout == nullptr || clip == nullptr)
        return;
    auto taking = std::make_shared<TrackAudioTask>(clip, TrackAudioTask::Purpose::cdLayout);
    startTask(taking, [this, taking] { fillCdLayout(taking->tracks, taking->audio); });
}

void CleaningWizard::fillCdLayout(const std::vector<Track>& tracks,
                                  const std::shared_ptr<kelm::audio::SegmentedAudio>& audio)
{
    cdLayout->removeAllTracks();
    for (size_t i = 0; i < tracks.size(); ++i)
    {
        const auto& track = tracks[i];
        // A track of no sectors is one the application's own CD reader calls damaged.
        if (track.begin >= track.end)
        {
            logEmptyTrack(track, static_cast<int>(i) + 1);
            continue;
        }
        auto cdTrack = std::make_shared<kelm::editing::AudioCdTrack>();
        // A copy of the range shares the stored samples.
        auto source = std::make_shared<kelm::audio::SegmentedAudio>(audio->copyRange(track.begin, track.end));
        cdTrack->setSource(track.name.toStdString(), source, nullptr);
        cdLayout->addTrack(cdTrack);
    }
}

std::shared_ptr<kelm::editing::AudioCdLayout> CleaningWizard::createBurnLayout()
{
    if (cdLayout == nullptr)
        return nullptr;
    auto burnLayout = std::make_shared<kelm::editing::AudioCdLayout>();
    burnLayout->setMediaCatalogNumber(cdLayout->getMediaCatalogNumber());
    for (int i = 0; i < cdLayout->getNumTracks(); ++i)
    {
        const auto track = cdLayout->getTrack(i);
        // Each track reads through a chain of its own, so that no track starts with another one's tail, and the
        // live chain (playback, the user's changes, an export) never reaches the disc.
        auto chain = copyRestorationChain();
        if (chain == nullptr)
        {
            log(Error, describeCopyRefusal(kelm::ui::translate("The processing chain cannot be copied for the CD."),
                                           *userChain));
            return nullptr;
        }
        auto burnTrack = std::make_shared<kelm::editing::AudioCdTrack>();
        burnTrack->setSource(track->getTitle(), track->getSource(), std::move(chain));
        burnTrack->setIsrc(track->getIsrc());
        burnTrack->setPauseBeforeTrack(track->getPauseBeforeTrack());
        burnLayout->addTrack(burnTrack);
    }
    return burnLayout;
}

std::shared_ptr<kelm::audio::CompositeAudioProcessor> CleaningWizard::copyRestorationChain() const
{
    auto copiedDeclipper = std::make_shared<kelm::audio::Declipper>();
    auto copiedDeclicker = std::make_shared<kelm::audio::Declicker>();
    auto copiedDehummer = std::make_shared<kelm::audio::Dehummer>();
    auto copiedDenoiser = std::make_shared<kelm::audio::Denoiser>();
    auto copiedUserChain = std::make_shared<kelm::audio::CompositeAudioProcessor>();
    // The chain editor adds processors from the catalogue without handing the chain its factory.
    auto* factory = userChain->getProcessorFactory();
    if (factory == nullptr && pluginFormatManager != nullptr && knownPluginList != nullptr)
        factory = &kelm::audio::makeProcessorFactory(*pluginFormatManager, *knownPluginList);
    copiedUserChain->setProcessorFactory(factory);
    if (!copyState(*declipper, *copiedDeclipper) || !copyState(*declicker, *copiedDeclicker) ||
        !copyState(*dehummer, *copiedDehummer) || !copyState(*denoiser, *copiedDenoiser))
        return nullptr;
    // An empty chain needs no factory to be made again.
    if (userChain->getNumProcessors() > 0 && !copyState(*userChain, *copiedUserChain))
        return nullptr;

    std::shared_ptr<kelm::audio::CompositeAudioProcessor> chain(new kelm::audio::CompositeAudioProcessor(),
                                                                DestroyOnMessageThread{});
    chain->insertProcessor(declipperIndex, copiedDeclipper);
    chain->insertProcessor(declickerIndex, copiedDeclicker);
    chain->insertProcessor(dehummerIndex, copiedDehummer);
    chain->insertProcessor(denoiserIndex, copiedDenoiser);
    chain->insertProcessor(userChainIndex, copiedUserChain);
    if (!chain->setFormats(projectFormat, projectFormat))
        return nullptr;
    for (int i = 0; i < restorationChain->getNumProcessors(); ++i)
        chain->setBypassed(i, restorationChain->isBypassed(i));
    // The measured profile is no parameter: a frozen reducer gets it by hand.
    if (denoiser->getParameterValue(kelm::audio::Denoiser::noiseProfileModeIndex) == 1.0f)
        if (const auto profile = denoiser->getNoiseProfile(false); profile.getNumFrames() > 0)
            copiedDenoiser->setNoiseProfile(profile);
    return chain;
}

bool CleaningWizard::isExporting() const
{
    return !findTasks(isExportRun).empty();
}

bool CleaningWizard::isBuildingCdLayout() const
{
    return !findTasks([](const auto& task) { return TrackAudioTask::is(task, TrackAudioTask::Purpose::cdLayout); })
                .empty();
}

bool CleaningWizard::isBurning() const
{
    for (const auto& page : ownedPages)
        if (const auto* burnPage = dynamic_cast<const CleaningWizardBurnPage*>(page.get()))
            if (burnPage->isBurning())
                return true;
    return false;
}

bool CleaningWizard::isExportingOrBurning() const
{
    return isExporting() || isBurning();
}
