#include "editing/EmptyAudioSource.h"
#include "editing/ExportAudioTask.h"
#include "tests/app/wizard/WizardTestSupport.h"
#include "tests/support/SignalTestSupport.h"
#include "tests/support/gui/ScriptedModals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace kelm::test::cleaningwizardtest
{
namespace
{
class NullWriter : public audio::BaseAudioWriter
{
public:
    int write(const audio::Signal32& block) override { return block.getNumFrames(); }
};

/** How a scripted task ends. */
enum class Ending
{
    complete,
    fail,
    cancel
};

/** Reports started, 50 %, 100 % and then its ending, as a task body on the clip's worker would. */
template <typename Base>
class ScriptedTask : public Base
{
public:
    template <typename... Args>
    ScriptedTask(std::string taskDescription, Ending taskEnding, Args&&... args)
        : Base(std::forward<Args>(args)...), description(std::move(taskDescription)), ending(taskEnding)
    {
    }

    void run() override
    {
        this->notifyStarted(description);
        this->setProgress(50.0f);
        this->setStatusText("half way");
        this->setProgress(100.0f);
        if (ending == Ending::complete)
            this->notifyCompleted();
        else if (ending == Ending::fail)
            this->notifyFailed("disk full");
        else
            this->notifyCancelled();
    }

private:
    std::string description;
    Ending ending;
};

class PlainTask : public BaseTask
{
};

using FakeImportTask = ScriptedTask<PlainTask>;
using FakeExportTask = ScriptedTask<editing::ExportAudioTask>;

std::shared_ptr<BaseTask> makeExport(const std::string& path, Ending ending)
{
    return std::make_shared<FakeExportTask>(
        path, ending, path, std::make_shared<NullWriter>(),
        std::shared_ptr<audio::BaseAudioReader>(std::make_shared<audio::EmptyAudioSource::AudioReader>()), 0, 44100);
}

class CleaningWizardTest : public testing::Test
{
protected:
    /** Runs the task through the wizard and waits until the clip is done with it and its events were handled. */
    void runToEnd(const std::shared_ptr<BaseTask>& task, std::function<void()> whenCompleted = {})
    {
        wizard->startTask(task, std::move(whenCompleted));
        ASSERT_TRUE(pumpMessagesUntil([&] { return task->hasEnded() && !wizard->clip->isTaskPending(task.get()); }));
        pumpMessages(50);
    }

    WizardServices services;
    std::unique_ptr<ProbedWizard> wizard = std::make_unique<ProbedWizard>(services);
};

TEST_F(CleaningWizardTest, ChainPlaysThroughTheDeclickerAloneWithClickAndCrackleRemovalOff)
{
    auto& chain = *wizard->restorationChain;
    const std::vector<std::string> names = {"Fullcrest", "Pristel", "Silvane", "Calmira", "Processor Chain"};
    const std::vector<bool> bypassed = {true, false, true, true, false};
    ASSERT_EQ(chain.getNumProcessors(), 5);
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ(chain.getProcessor(i)->getName(), names[static_cast<size_t>(i)]) << i;
        EXPECT_EQ(chain.isBypassed(i), bypassed[static_cast<size_t>(i)]) << i;
    }
    EXPECT_EQ(chain.getProcessor(4), wizard->userChain);
    EXPECT_EQ(wizard->userChain->getNumProcessors(), 0);
    EXPECT_EQ(wizard->declicker->getParameterValue(0), 0.0f);
    EXPECT_EQ(wizard->declicker->getParameterValue(2), 0.0f);
    EXPECT_EQ(wizard->dehummer->getParameterValue(3), 6.0f);
    EXPECT_EQ(std::vector<int>(
                  {wizard->declipperIndex, wizard->declickerIndex, wizard->dehummerIndex, wizard->denoiserIndex}),
              std::vector<int>({0, 1, 2, 3}));

    const audio::AudioFormat stereo{{audio::ChannelType::Left, audio::ChannelType::Right}, 44100.0};
    EXPECT_EQ(wizard->projectFormat, stereo);
    EXPECT_EQ(chain.getInputFormat(), stereo);
    EXPECT_EQ(chain.getOutputFormat(), stereo);
    EXPECT_EQ(wizard->clip->getFormat(), stereo);
    EXPECT_FALSE(wizard->audioExported);
    EXPECT_EQ(wizard->getCurrentPage()->getPageId(), 16);
}

TEST_F(CleaningWizardTest, ToneWithAClickPassesTheChainAtStartUnchanged)
{
    // The declicker plays with its removal off: a click a listener would want removed still comes through, so the
    // chain changes nothing until the user switches a restoration on.
    const int frames = 44100;
    auto input = makeSine(2, frames, 997.0, 44100.0, {.amplitude = 0.4});
    for (int c = 0; c < 2; ++c)
        input.getWritePointer(c)[20000] += 0.5f;

    // A stream: each call returns what is ready; silence after the end pushes out the tail.
    auto& chain = *wizard->restorationChain;
    const int delay = chain.getLatencyInfo().outputDelay;
    const int block = 4096;
    audio::Signal32 output(2, frames + delay + 2 * block, 0.0f);
    int produced = 0;
    for (int start = 0; produced < frames + delay; start += block)
    {
        ASSERT_LT(start, 10 * frames) << "the chain gives no output";
        audio::Signal32 in(2, block, 0.0f);
        if (start < frames)
            in.copyRangeFrom(0, input, start, std::min(frames, start + block));
        const auto out = chain.process(in, false);
        output.copyRangeFrom(produced, out, 0, std::min(out.getNumFrames(), output.getNumFrames() - produced));
        produced += out.getNumFrames();
    }
    const auto aligned = output.getRegion(delay, frames);
    EXPECT_LT(errorDb(input, aligned), -60.0);
    EXPECT_NEAR(aligned.getReadPointer(0)[20000], input.getReadPointer(0)[20000], 1e-3);
}

TEST_F(CleaningWizardTest, ExportSettingsComeFromTheSettingsFileOrTheirDefaults)
{
    EXPECT_EQ(wizard->destinationFolder, juce::File::getSpecialLocation(juce::File::userMusicDirectory));
    EXPECT_EQ(wizard->albumName, "Untitled Album");
    EXPECT_EQ(wizard->fileFilterIndex, 0);
    EXPECT_EQ(wizard->getSelectedFormat(), services.registry.getWritableFormat(0));

    const auto folder = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("Albums");
    services.settings->setValue("CleaningWizardDestinationFolder", folder.getFullPathName());
    services.settings->setValue("CleaningWizardAlbumName", "Live at the Hall");
    services.settings->setValue("CleaningWizardFileFilterIndex", "4");
    wizard = std::make_unique<ProbedWizard>(services);
    EXPECT_EQ(wizard->destinationFolder, folder);
    EXPECT_EQ(wizard->albumName, "Live at the Hall");
    EXPECT_EQ(wizard->fileFilterIndex, 4);
    // The export files page selects the saved format when it is built; until then the first one stands.
    EXPECT_EQ(wizard->getSelectedFormat(), services.registry.getWritableFormat(0));

    for (const char* damaged : {"", "Music/Albums"})
    {
        services.settings->setValue("CleaningWizardDestinationFolder", damaged);
        EXPECT_EQ(ProbedWizard(services).destinationFolder,
                  juce::File::getSpecialLocation(juce::File::userMusicDirectory))
            << damaged;
    }

    EXPECT_TRUE(wizard->setFileFilterIndex(2));
    EXPECT_EQ(wizard->getSelectedFormat(), services.registry.getWritableFormat(2));
    EXPECT_FALSE(wizard->setFileFilterIndex(1000));
    EXPECT_EQ(wizard->fileFilterIndex, 1000);
    EXPECT_EQ(wizard->getSelectedFormat(), nullptr);
}

TEST_F(CleaningWizardTest, ExportEventsAreLoggedCountedAndPassedToEveryPageInOrder)
{
    const auto task = makeExport("/music/Album/One.wav", Ending::complete);
    std::atomic<int> taskCallbackRuns{0};
    task->setCompletionCallback([&] { ++taskCallbackRuns; });
    int continuationRuns = 0;
    bool continuationOnMessageThread = false;
    runToEnd(task,
             [&]
             {
                 ++continuationRuns;
                 continuationOnMessageThread = juce::MessageManager::existsAndIsCurrentThread();
                 // It runs before the pages hear of the completion.
                 EXPECT_EQ(wizard->spy.calls.size(), 4u);
             });

    EXPECT_EQ(wizard->logLines, juce::StringArray("Information: Started export to file: /music/Album/One.wav"));
    EXPECT_EQ(wizard->exportStatusText, "/music/Album/One.wav");
    EXPECT_EQ(wizard->trackProgress, 0.99999);
    // Every event reached the pages in the order the task reported it, although the worker reported them all
    // before the message thread handled the first.
    EXPECT_EQ(wizard->spy.calls,
              std::vector<std::string>({"started /music/Album/One.wav", "progress /music/Album/One.wav 50",
                                        "progress half way 50", "progress half way 100", "completed"}));
    EXPECT_TRUE(wizard->spy.allOnMessageThread);
    // The wizard's continuation runs once on the message thread; the task's own callback is the clip's (once).
    EXPECT_EQ(continuationRuns, 1);
    EXPECT_TRUE(continuationOnMessageThread);
    EXPECT_EQ(taskCallbackRuns.load(), 1);
}

TEST_F(CleaningWizardTest, AbortedExportLogsItsMessageAndTellsNoPage)
{
    const struct
    {
        Ending ending;
        const char* line;
    } rows[] = {{Ending::fail, "Error: disk full"}, {Ending::cancel, "Error: "}};
    for (const auto& row : rows)
    {
        wizard->logLines.clear();
        wizard->spy.calls.clear();
        bool continued = false;
        runToEnd(makeExport("/music/Album/Two.flac", row.ending), [&] { continued = true; });
        EXPECT_EQ(wizard->logLines,
                  juce::StringArray("Information: Started export to file: /music/Album/Two.flac", row.line));
        EXPECT_EQ(wizard->exportStatusText, "");
        EXPECT_FALSE(continued);
        // Started and progress reach the pages; the abort does not.
        ASSERT_EQ(wizard->spy.calls.size(), 4u) << row.line;
        EXPECT_EQ(wizard->spy.calls.back(), "progress half way 100");
    }
}

TEST_F(CleaningWizardTest, AbortedImportLeavesNoLineAndTheRepairPageShowsItsMessage)
{
    const auto task = std::make_shared<FakeImportTask>("Importing", Ending::fail);
    bool continued = false;
    {
        ScriptedModals modals;
        juce::String shown;
        modals.answerMessageBox(
            [&](const ui::MessageBoxRequest& request)
            {
                shown = request.title + ": " + request.message;
                return 0;
            });
        runToEnd(task, [&] { continued = true; });
        EXPECT_EQ(shown, "Sorry, an error occured :(: disk full");
    }
    EXPECT_TRUE(wizard->logLines.isEmpty());
    EXPECT_EQ(wizard->trackProgress, 0.0);
    EXPECT_EQ(wizard->spy.calls, std::vector<std::string>({"started Importing", "progress Importing 50",
                                                           "progress half way 50", "progress half way 100"}));
    EXPECT_FALSE(continued);

    // A completed import is passed on but neither logged nor counted as export progress.
    wizard->spy.calls.clear();
    runToEnd(std::make_shared<FakeImportTask>("Importing", Ending::complete));
    EXPECT_TRUE(wizard->logLines.isEmpty());
    EXPECT_EQ(wizard->trackProgress, 0.0);
    EXPECT_EQ(wizard->spy.calls.back(), "completed");
}

TEST_F(CleaningWizardTest, EventsOfATaskNotStartedByTheWizardAreIgnored)
{
    FakeImportTask task("Elsewhere", Ending::complete);
    task.addListener(&wizard->getTaskListener());
    task.execute();
    pumpMessages(50);
    EXPECT_TRUE(wizard->spy.calls.empty());
}

TEST_F(CleaningWizardTest, EventsPostedForAWizardThatIsGoneAreDropped)
{
    const auto task = makeExport("/music/Album/Three.wav", Ending::complete);
    bool continuationRan = false;
    wizard->startTask(task, [&continuationRan] { continuationRan = true; });
    // Waits without running the message loop, so every event is still queued when the wizard goes.
    for (int i = 0; i < 500 && (!task->hasEnded() || wizard->clip->isTaskPending(task.get())); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(task->hasEnded());
    ASSERT_TRUE(wizard->spy.calls.empty());
    wizard.reset();
    // Each queued event holds the task.
    const auto heldWithEventsQueued = task.use_count();
    ASSERT_GT(heldWithEventsQueued, 1);
    pumpMessages(50);
    EXPECT_LT(task.use_count(), heldWithEventsQueued) << "the queued events were delivered";
    EXPECT_FALSE(continuationRan) << "a completion for a wizard that is gone ran its continuation";
}

/** Reports its start, waits at its gate while it is held (for a minute at most, so that a wizard that waited for
    it fails the test instead of hanging it), then works until it is cancelled and reports that. */
class EndlessTask : public BaseTask
{
public:
    explicit EndlessTask(bool held) : gateOpen(!held) {}

    void run() override
    {
        notifyStarted("Analysing");
        running = true;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!gateOpen && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        while (!isCancelled())
        {
            setProgress(10.0f);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        notifyCancelled();
    }
    std::atomic<bool> running{false};
    std::atomic<bool> gateOpen;
};

/** The task's events from the moment it is added, each with whether the wizard was gone by then. */
class TaskEventRecord : public BaseTask::Listener
{
public:
    void taskAborted(BaseTask*, const std::string&) override
    {
        ++ends;
        if (wizardGone)
            ++endsAfterTheWizard;
    }

    std::atomic<bool> wizardGone{false};
    std::atomic<int> ends{0};
    std::atomic<int> endsAfterTheWizard{0};
};

struct ClosingRow
{
    const char* name;
    /** The clip's worker is held inside the task until the wizard is gone, as a starved worker would be. */
    bool workerHeld;
};

class WizardClosedWhileATaskRunsTest : public CleaningWizardTest, public testing::WithParamInterface<ClosingRow>
{
};

// The wizard's destructor hands a running task's clip to its worker and returns without waiting for the task: the
// task hears the cancel and ends later, telling its other listeners, but nothing of the wizard.
TEST_P(WizardClosedWhileATaskRunsTest, ReturnsAtOnceAndTheTaskEndsLaterCallingNothingOfTheWizard)
{
    const auto task = std::make_shared<EndlessTask>(GetParam().workerHeld);
    TaskEventRecord record;
    task->addListener(&record);
    wizard->startTask(task);
    ASSERT_TRUE(pumpMessagesUntil([&] { return task->running.load(); }, 60000));
    wizard.reset();
    record.wizardGone = true;
    EXPECT_TRUE(task->isCancelled());
    if (GetParam().workerHeld)
    {
        EXPECT_FALSE(task->hasEnded()) << "the wizard went before its task ended, so it waited for none";
    }
    task->gateOpen = true;
    ASSERT_TRUE(pumpMessagesUntil([&] { return task->hasEnded(); }, 60000));
    task->removeListener(&record);
    pumpMessages(50);
    EXPECT_EQ(record.ends.load(), 1) << "the task told of its end once";
    // With the worker held, the end came after the wizard was gone: had its listener still been on the task, the
    // address sanitizer would have reported the call.
    if (GetParam().workerHeld)
    {
        EXPECT_EQ(record.endsAfterTheWizard.load(), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Workers, WizardClosedWhileATaskRunsTest,
                         testing::Values(ClosingRow{"Running", false}, ClosingRow{"Starved", true}),
                         [](const testing::TestParamInfo<ClosingRow>& row) { return std::string(row.param.name); });

/** Reports its start, waits for the gate, then reports progress and its end. */
class GatedTask : public BaseTask
{
public:
    void run() override
    {
        notifyStarted("Analysing");
        started = true;
        while (!gateOpen)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        setProgress(50.0f);
        if (isCancelled())
            notifyCancelled();
        else
            notifyCompleted();
    }
    std::atomic<bool> started{false};
    std::atomic<bool> gateOpen{false};
};

// The wizard relied on the clip's last reference to stop its tasks: with another holder of the clip the worker
// went on and told the deleted wizard of the task's progress and end (a use after free).
TEST_F(CleaningWizardTest, WizardGoneWhileTheClipLivesOnIsNeverCalledAgain)
{
    const auto clip = wizard->clip;
    const auto task = std::make_shared<GatedTask>();
    wizard->startTask(task);
    ASSERT_TRUE(pumpMessagesUntil([&] { return task->started.load(); }));
    wizard.reset();
    EXPECT_TRUE(task->isCancelled());
    EXPECT_FALSE(task->hasEnded()) << "the clip's worker is still running it";
    task->gateOpen = true;
    ASSERT_TRUE(pumpMessagesUntil([&] { return task->hasEnded() && !clip->isTaskPending(task.get()); }));
    pumpMessages(50);
}

TEST_F(CleaningWizardTest, LogLinesCarryTheirLevelsPrefix)
{
    wizard->log(LoggingWizard::Error, "a");
    wizard->log(LoggingWizard::Warning, "b");
    wizard->log(LoggingWizard::Information, "c");
    wizard->log(static_cast<LoggingWizard::LogLevel>(7), "d");
    EXPECT_EQ(wizard->logLines, juce::StringArray("Error: a", "Warning: b", "Information: c", "d"));
}

TEST_F(CleaningWizardTest, ClosingBeforeAnyExportAsksOnce)
{
    {
        ScriptedModals modals;
        modals.answerMessageBox(
            [](const ui::MessageBoxRequest& request)
            {
                EXPECT_EQ(request.icon, juce::MessageBoxIconType::QuestionIcon);
                EXPECT_EQ(request.title, "You might lose some changes!");
                EXPECT_EQ(request.message,
                          "No audio was exported, are you sure you want to close the Cleaning Wizard?");
                EXPECT_EQ(request.buttons, juce::StringArray("Yes", "No"));
                return 1;
            });
        EXPECT_FALSE(wizard->canClose());
        modals.pressButton("Yes");
        EXPECT_TRUE(wizard->canClose());
        // Agreed once: the application's quit after Finish does not ask again.
        EXPECT_TRUE(wizard->canClose());
    }

    wizard = std::make_unique<ProbedWizard>(services);
    wizard->audioExported = true;
    ScriptedModals none;
    EXPECT_TRUE(wizard->canClose());
}
} // namespace
} // namespace kelm::test::cleaningwizardtest
