#include "app/SonaflintApplication.h"
#include "app/wizard/CleaningWizardBurnPage.h"
#include "app/wizard/CleaningWizardPage.h"
#include "editing/GlobalEditingSettings.h"
#include "editing/Selection.h"
#include "formats/MediaFileFormats.h"
#include "formats/WaveEncoder.h"
#include "tests/app/wizard/WizardTestSupport.h"
#include "tests/editing/ClipTestSupport.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestPaths.h"
#include "tests/support/TestProcessors.h"
#include "tests/support/ThreadStartCounter.h"
#include "tests/support/gui/ChildLookup.h"
#include "tests/support/gui/GuiTestSupport.h"
#include "tests/support/gui/ScriptedModals.h"
#include "ui/properties/TabbedPropertyEditor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace kelm::test::quittest
{
namespace
{
constexpr int rate = 44100;
/** A bound for a hang, not for speed: the process's watchdog ends a test that hangs, with its name. */
constexpr int hangBoundMs = 30 * 60 * 1000;
using Clock = std::chrono::steady_clock;
using kelm::editing::UILanguage;
namespace GlobalProperty = kelm::editing::GlobalProperty;

using Gate = WorkerGate;

/** The test's message thread, recorded there by the fixture before any worker runs: a worker that asked JUCE's
    MessageManager instead read a pointer the process's end clears. */
std::thread::id messageThread()
{
    static const auto id = std::this_thread::get_id();
    return id;
}

Gate& writes()
{
    static Gate gate;
    return gate;
}

Gate& workerReads()
{
    static Gate gate;
    return gate;
}

Gate& burnEnds()
{
    static Gate gate;
    return gate;
}

/** Heard by the recorder: the first burn it starts stops at the burn-ends gate when it ends, after the wizard has
    heard of the end, so the recorder's worker is still busy when the burn has ended for the wizard (as on a loaded
    machine). The hold listens to the burn itself: a stop removes the recorder's listeners from its burns and waits
    for a call of theirs in flight. */
class FirstBurnHold final : public BaseTask::Listener
{
public:
    void taskStarted(BaseTask* task, const std::string&) override
    {
        if (!handed.exchange(true))
            task->addListener(&end);
    }
    std::atomic<bool> handed{false};

private:
    struct EndHold final : BaseTask::Listener
    {
        void taskCompleted(BaseTask*) override { burnEnds().pass(std::chrono::seconds(30)); }
        void taskAborted(BaseTask*, const std::string&) override { burnEnds().pass(std::chrono::seconds(30)); }
    } end;
};

FirstBurnHold& firstBurnHold()
{
    static FirstBurnHold hold;
    return hold;
}

/** A wave file whose writes stop at the writes gate, as a write to a share that no longer answers. */
class StalledWaveFormat : public files::WaveFileFormat
{
public:
    std::shared_ptr<files::BaseAudioEncoder> createEncoder() const override
    {
        struct StalledEncoder : files::WaveEncoder
        {
            int write(const audio::Signal32& block) override
            {
                writes().pass(std::chrono::seconds(30));
                return WaveEncoder::write(block);
            }
        };
        return std::make_shared<StalledEncoder>();
    }
};

/** Passes the audio on; off the message thread (a burn's read of a chain copy, an edit on the clip's worker) it stops
    at the worker gate, as a drive or a disk that does not answer holds the run. */
class WorkerHold : public TestProcessor
{
public:
    static constexpr Guid id{0x3F0D6E21, 0x8A4C, 0x4B7E, {0x91, 0x2D, 0x6A, 0x10, 0x5C, 0x33, 0x7E, 0x01}};
    WorkerHold() : TestProcessor("Burn hold") {}
    Guid getProcessorId() const override { return id; }
    audio::Signal32 process(const audio::Signal32& input, bool) override
    {
        if (std::this_thread::get_id() != messageThread())
            workerReads().pass(std::chrono::seconds(30));
        return input;
    }
};

/** The application without its message loop: a quit is counted instead of ending the test's loop. */
class RecordingApplication final : public SonaflintApplication
{
public:
    std::atomic<int> quitRequests{0};

protected:
    void requestApplicationQuit() override { ++quitRequests; }
};

/** The preferences' language list: the box that offers "English (US)" and one more. */
juce::ComboBox* findLanguageBox(juce::Component& parent)
{
    for (auto* child : parent.getChildren())
    {
        if (auto* box = dynamic_cast<juce::ComboBox*>(child);
            box != nullptr && box->getNumItems() == 2 && box->getItemText(0) == "English (US)")
            return box;
        if (auto* deeper = findLanguageBox(*child))
            return deeper;
    }
    return nullptr;
}

juce::JUCEApplicationBase* createNothing()
{
    return nullptr;
}

enum class QuitPath
{
    signal,
    restart
};

enum class StuckRun
{
    exportWrite,
    burn,
    clipEdit,
    queuedBurn
};

struct QuitCase
{
    const char* name;
    QuitPath path;
    StuckRun run;
};

/** The running application in a private configuration folder, with a disc image as its recorder. */
class QuitFixture : public testing::Test, protected WizardSteps
{
protected:
    QuitFixture()
        : folder(juce::File::getSpecialLocation(juce::File::tempDirectory).getNonexistentChildFile("quit", "")),
          configuration("XDG_CONFIG_HOME", folder.getChildFile("config").getFullPathName().toRawUTF8()),
          drives("KELM_CD_PSEUDO_DRIVES", ("stdio:" + folder.getChildFile("disc.bin").getFullPathName()).toRawUTF8()),
          previousLookAndFeel(&juce::LookAndFeel::getDefaultLookAndFeel())
    {
        messageThread();
        folder.createDirectory();
        writes().release();
        workerReads().release();
        burnEnds().release();
        juce::JUCEApplicationBase::createInstance = &createNothing;
        // JUCE's timer thread runs from the process's first timer to JUCE's shutdown: it runs before the count, once
        // a timer has fired.
        auto fired = std::make_shared<bool>(false);
        juce::Timer::callAfterDelay(1, [fired] { *fired = true; });
        EXPECT_TRUE(pumpMessagesUntil([fired] { return *fired; }, hangBoundMs));
        threads.emplace();
    }
    ~QuitFixture() override
    {
        writes().release();
        workerReads().release();
        burnEnds().release();
        juce::JUCEApplicationBase::createInstance = nullptr;
        juce::Desktop::getInstance().setDefaultLookAndFeel(previousLookAndFeel);
        editing::getGlobalProperties().setValue(GlobalProperty::userInterfaceLanguage, UILanguage::English, false);
    }

    CleaningWizard& steppedWizard() override { return app->getMainWindow()->getContent().getWizard(); }

    void start()
    {
        app = std::make_unique<RecordingApplication>();
        app->setTranslationFolder(folder);
        app->initialise({});
        pumpMessages(50);
    }

    /** Two tracks of a second in the clip, the burn hold in the user's chain. */
    void loadTracks()
    {
        auto& wizard = steppedWizard();
        audio::Signal32 tone(2, 2 * rate);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 2 * rate; ++i)
                tone.getWritePointer(c)[i] = 0.3f * static_cast<float>(std::sin(0.05 * i + c));
        wizard.clip = makeClipOf(tone);
        for (int i = 0; i < 2; ++i)
        {
            auto anchor = std::make_shared<Anchor>(AnchorType::TrackSplit, static_cast<std::int64_t>(i) * rate, 0);
            anchor->setName("Track " + std::to_string(i + 1));
            wizard.clip->addAnchor(anchor);
        }
        wizard.userChain->setProcessorFactory(&factoryOf<WorkerHold>());
        addToUserChain(std::make_shared<WorkerHold>());
        show({CleaningWizardPage::importFilesPageId, CleaningWizardPage::restorationPageId,
              CleaningWizardPage::exportPageId});
    }

    /** "Save your tracks as files" into the target, Process; returns once a write waits at its gate. */
    void exportIntoStalledFiles(const juce::File& target)
    {
        auto& wizard = steppedWizard();
        show({CleaningWizardPage::exportFilesPageId});
        auto* field = findChildByName<juce::TextEditor>(*wizard.getCurrentPage(), "targetFolderEditor");
        ASSERT_NE(field, nullptr);
        field->setText(target.getFullPathName(), false);
        pumpMessages(50);
        wizard.selectedFormat = std::make_shared<StalledWaveFormat>();
        writes().close();
        click(headerButton("nextButton"));
        ASSERT_EQ(wizard.getCurrentPage()->getPageId(), CleaningWizardPage::progressPageId);
        ASSERT_TRUE(pumpMessagesUntil([] { return writes().getEntered() > 0; }, 60000))
            << wizard.getLogLines().joinIntoString("\n");
    }

    /** The burn page shown, with its panel and its Burn button once the drive scan enabled them. */
    void showBurnPanel(BurnCDComponent*& panel, juce::Button*& burn)
    {
        auto& wizard = steppedWizard();
        show({CleaningWizardPage::burnPageId});
        ASSERT_TRUE(pumpMessagesUntil([&] { return !wizard.isBuildingCdLayout(); }, 60000));
        panel = &dynamic_cast<CleaningWizardBurnPage&>(*wizard.getCurrentPage()).getBurnComponent();
        burn = findChildByName<juce::TextButton>(*panel, "burnButton");
        ASSERT_NE(burn, nullptr);
        ASSERT_TRUE(pumpMessagesUntil([&] { return burn->isEnabled() && panel->isEnabled(); }, 60000));
    }

    /** Burn on the burn page; returns once the burn's read waits at its gate. */
    void burnHeldDisc()
    {
        BurnCDComponent* panel = nullptr;
        juce::Button* burn = nullptr;
        ASSERT_NO_FATAL_FAILURE(showBurnPanel(panel, burn));
        workerReads().close();
        click(*burn);
        ASSERT_TRUE(pumpMessagesUntil([] { return workerReads().getEntered() > 0; }, 60000));
    }

    /** A burn on the burn page queued behind the recorder's worker, which is still busy with the end of a burn
        before it; returns once it is queued. */
    void queueBurnBehindABusyWorker()
    {
        BurnCDComponent* panel = nullptr;
        juce::Button* burn = nullptr;
        ASSERT_NO_FATAL_FAILURE(showBurnPanel(panel, burn));
        firstBurnHold().handed = false;
        panel->getRecorder().addListener(&firstBurnHold());
        burnEnds().close();
        click(*burn);
        ASSERT_TRUE(pumpMessagesUntil([] { return burnEnds().getEntered() > 0; }, 60000));
        // The panel is back to idle: for the user the burn has ended, and Burn queues the next one.
        ASSERT_TRUE(pumpMessagesUntil([&] { return burn->isVisible() && burn->isEnabled(); }, 60000));
        click(*burn);
    }

    /** An edit of the clip on its worker (as the repair page's edits run) whose read waits at the worker gate. */
    void editHeldClip()
    {
        auto& wizard = steppedWizard();
        workerReads().close();
        wizard.clip->applyProcessor(Selection({0, rate}), std::make_shared<WorkerHold>());
        ASSERT_TRUE(pumpMessagesUntil([] { return workerReads().getEntered() > 0; }, 60000));
    }

    /** The path's quit as the user or the system makes it; the stop notice of an export or a burn runs as the real
        seam runs it, and any question or message box fails the test. */
    void quit(QuitPath path, StuckRun run)
    {
        ScriptedModals modals;
        if (path == QuitPath::restart)
        {
            modals.answerComponent(
                [](juce::Component& component)
                {
                    auto& editor = dynamic_cast<ui::TabbedPropertyEditor&>(component);
                    auto* general = editor.getTabs().getTabContentComponent(0);
                    auto* language = findLanguageBox(*general);
                    EXPECT_NE(language, nullptr);
                    if (language != nullptr)
                        language->setSelectedItemIndex(1, juce::sendNotificationSync);
                    editor.applyChanges();
                    return 1;
                });
            modals.pressButton("Yes");
        }
        if (run != StuckRun::clipEdit)
            modals.answerComponent(
                [run](juce::Component& notice)
                {
                    EXPECT_EQ(notice.getName(), "stopNotice");
                    // The notice "Stop and close" shows, unchanged by a quit that asks nothing (the bar moves).
                    if (run == StuckRun::exportWrite)
                        if (const auto* bar = notice.findChildWithID("stopNoticeBar"))
                            KELM_EXPECT_SCREENSHOT(notice, "wizard-stop-notice", {8, 0.002, {bar->getBounds()}});
                    return runModally(notice);
                });
        if (path == QuitPath::restart)
            app->getMainWindow()->getContent().performMenuItem(MainWindowContent::openPreferencesId);
        else
            std::raise(SIGTERM);
        EXPECT_TRUE(pumpMessagesUntil([&] { return app->quitRequests > 0; }, 60000));
        EXPECT_EQ(modals.pending(), 0u);
    }

    /** The settings file as it is on the disk now. */
    juce::StringArray abandonedFilesOnDisk() const
    {
        juce::StringArray files;
        const auto saved =
            juce::parseXML(folder.getChildFile("config").getChildFile("Kelm Digital").getChildFile("Sonaflint2.xml"));
        if (saved != nullptr)
            for (const auto* value : saved->getChildWithTagNameIterator("VALUE"))
                if (value->getStringAttribute("name") == "CleaningWizardAbandonedFiles")
                    files.addLines(value->getStringAttribute("val"));
        return files;
    }

    juce::File folder;
    ScopedEnvironment configuration;
    ScopedEnvironment drives;
    juce::LookAndFeel* previousLookAndFeel;
    /** Every thread the application starts, and the ones those start (the recorder's worker, libburn's writer). */
    std::optional<ThreadStartCounter> threads;
    std::unique_ptr<RecordingApplication> app;
};

class QuitTest : public QuitFixture, public testing::WithParamInterface<QuitCase>
{
};

juce::Array<juce::File> filesIn(const juce::File& folder)
{
    return folder.findChildFiles(juce::File::findFiles, false, "*", juce::File::FollowSymlinks::no);
}

// A quit that asks nothing (SIGTERM, the restart a new language asks for) used to leave the stuck run to the
// window's destruction, which joined it with no bound (the export worker, the recorder's pool, the clip's worker):
// the process never ended, and a write's temporary file was neither remembered nor removed. The quit now stops the
// run as "Stop and close" does, gives it up after the bound with its file in the settings file on the disk before
// the window goes, and the next start removes the file. A burn queued behind the recorder's busy worker was no burn
// for the quit, so the window's destruction joined the worker and the burn after it. A given-up burn to a disc
// image left its unfinished image (as large as the disc) beside the user's, though the notice promised its removal:
// it is remembered with the exports' files now.
TEST_P(QuitTest, AQuitWithoutTheQuestionEndsWithinTheStopBound)
{
    start();
    auto& wizard = steppedWizard();
    wizard.stopTimeout = std::chrono::milliseconds(1500);
    loadTracks();
    const auto target = folder.getChildFile("album");
    switch (GetParam().run)
    {
    case StuckRun::exportWrite:
        exportIntoStalledFiles(target);
        break;
    case StuckRun::burn:
        burnHeldDisc();
        break;
    case StuckRun::clipEdit:
        editHeldClip();
        break;
    case StuckRun::queuedBurn:
        queueBurnBehindABusyWorker();
        break;
    }
    if (testing::Test::HasFatalFailure())
        return;
    const auto album = target.getChildFile(wizard.albumName);
    const auto leftFiles = filesIn(album);
    // The burn writes the image under a name of its own until it is finished.
    const auto unfinishedImage = folder.getChildFile("disc.bin.part");
    if (GetParam().run == StuckRun::burn)
    {
        ASSERT_TRUE(unfinishedImage.existsAsFile());
    }

    const auto quitStart = Clock::now();
    quit(GetParam().path, GetParam().run);
    const auto abandoned = abandonedFilesOnDisk();
    app->shutdown();
    const auto took = Clock::now() - quitStart;
    app.reset();
    // The bound, and a margin for a loaded machine under the sanitizers.
    EXPECT_LT(took, std::chrono::milliseconds(1500) + std::chrono::seconds(8)) << "the quit waited for the run";

    if (GetParam().run == StuckRun::exportWrite)
    {
        ASSERT_FALSE(leftFiles.isEmpty());
        for (const auto& file : leftFiles)
            EXPECT_TRUE(abandoned.contains(file.getFullPathName()))
                << file.getFullPathName() << " is not in " << abandoned.joinIntoString(", ");
    }
    // The next start removes them while the given-up write still holds them.
    editing::getGlobalProperties().setValue(GlobalProperty::userInterfaceLanguage, UILanguage::English, false);
    start();
    EXPECT_TRUE(filesIn(album).isEmpty()) << filesIn(album)[0].getFullPathName();
    EXPECT_FALSE(unfinishedImage.exists()) << "the given-up burn's unfinished image is left";
    app->shutdown();
    app.reset();

    writes().release();
    workerReads().release();
    burnEnds().release();
    EXPECT_TRUE(pumpMessagesUntil(
        [] { return writes().getInside() == 0 && workerReads().getInside() == 0 && burnEnds().getInside() == 0; },
        60000));
    // The given-up run goes on once its gate opens (a burn's writer reads the rest of its block through the chain,
    // the recorder's worker ends the task): the test ends after it, or it ran on into the next tests and the
    // process's end, where JUCE and the gates go.
    EXPECT_TRUE(pumpMessagesUntil([this] { return threads->running() == 0; }, hangBoundMs))
        << threads->running() << " of the application's threads still run";
    pumpMessages(100);
}

INSTANTIATE_TEST_SUITE_P(Paths, QuitTest,
                         testing::Values(QuitCase{"SignalDuringAStuckWrite", QuitPath::signal, StuckRun::exportWrite},
                                         QuitCase{"SignalDuringABurn", QuitPath::signal, StuckRun::burn},
                                         QuitCase{"RestartDuringAStuckWrite", QuitPath::restart, StuckRun::exportWrite},
                                         QuitCase{"RestartDuringABurn", QuitPath::restart, StuckRun::burn},
                                         QuitCase{"SignalDuringAStuckEdit", QuitPath::signal, StuckRun::clipEdit},
                                         QuitCase{"SignalDuringAQueuedBurn", QuitPath::signal, StuckRun::queuedBurn}),
                         [](const auto& row) { return std::string(row.param.name); });

/** The application quitting during a stuck edit (tests/app/fixtures/QuitDuringStuckEdit.cpp) in a process of its
    own, with this temporary folder and its output in the log: its exit status, 128 + the signal that ended it, or -1
    when it did not start or still ran after the limit (it is killed then). */
int quitDuringAStuckEditInAProcess(const juce::File& temporaryFolder, const juce::File& log)
{
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (std::string(*entry).rfind("TMPDIR=", 0) != 0)
            environment.emplace_back(*entry);
    environment.push_back("TMPDIR=" + temporaryFolder.getFullPathName().toStdString());
    std::vector<char*> envp;
    for (auto& text : environment)
        envp.push_back(text.data());
    envp.push_back(nullptr);

    std::string program = buildPath(KELM_QUIT_DURING_STUCK_EDIT);
    char* argv[] = {program.data(), nullptr};
    const auto logPath = log.getFullPathName().toStdString();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t child = -1;
    const bool started = posix_spawn(&child, program.c_str(), &actions, nullptr, argv, envp.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (!started)
        return -1;

    // A bound for a hang only, within the test's own limit: a start and a quit take seconds on an idle machine, and
    // beside stress-ng on a shared one up to two and a half minutes under the sanitizers.
    const auto end = Clock::now() + std::chrono::minutes(4);
    int status = 0;
    pid_t ended = 0;
    while ((ended = waitpid(child, &status, WNOHANG)) == 0 && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (ended != child)
    {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class QuitProcessTest : public QuitFixture
{
};

// The wizard lets go of its clip at a quit without waiting for an edit stuck in a read, and the clip goes on its
// worker once the edit returns. A process that ended first never destroyed it: the recording's audio, envelope and
// state files stayed in the temporary folder, on no list the next start removes. They are now remembered as a
// given-up export's files are, and the next start removes them.
TEST_F(QuitProcessTest, TheNextStartRemovesTheFilesOfAClipLeftToAStuckEdit)
{
    const auto temporary = folder.getChildFile("tmp");
    ASSERT_TRUE(temporary.createDirectory());
    const auto log = folder.getChildFile("quit.log");
    ASSERT_EQ(quitDuringAStuckEditInAProcess(temporary, log), 0) << log.loadFileAsString();

    start();
    app->shutdown();
    app.reset();
    // The clip's files lie in the application's folder within it.
    juce::StringArray left;
    for (const auto& file : temporary.findChildFiles(juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no))
        left.add(file.getRelativePathFrom(temporary));
    EXPECT_TRUE(left.isEmpty()) << left.joinIntoString(", ") << "\n" << log.loadFileAsString();
}
} // namespace
} // namespace kelm::test::quittest
