#include "app/wizard/CleaningWizardBurnPage.h"
#include "editing/ExportAudioTask.h"
#include "formats/MediaFileFormats.h"
#include "formats/WaveEncoder.h"
#include "tests/app/wizard/WizardTestSupport.h"
#include "tests/cd/CdTestSupport.h"
#include "tests/editing/ClipTestSupport.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestProcessors.h"
#include "tests/support/gui/ChildLookup.h"
#include "tests/support/gui/ScriptedModals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

namespace kelm::test::wizardstoptest
{
namespace
{
constexpr int rate = 44100;
using Clock = std::chrono::steady_clock;

using Gate = WorkerGate;

Gate& processing()
{
    static Gate gate;
    return gate;
}

/** Counts the frames it processes off the message thread (an export's or a burn's); stops at the processing gate
    there. */
class StopProbe : public TestProcessor
{
public:
    static constexpr Guid id{0x6C1E0A52, 0x3B7D, 0x4E21, {0x9A, 0x11, 0x52, 0x0D, 0x7E, 0x44, 0x20, 0x01}};
    StopProbe() : TestProcessor("Stop probe") {}
    Guid getProcessorId() const override { return id; }
    audio::Signal32 process(const audio::Signal32& input, bool) override
    {
        if (!juce::MessageManager::existsAndIsCurrentThread())
        {
            frames += input.getNumFrames();
            processing().pass(std::chrono::seconds(10));
        }
        return input;
    }
    static inline std::atomic<std::int64_t> frames{0};
};

/** As a hosted VST3 instance: destroyed off the message thread, it posts to the message thread and waits for it
    (until a watchdog's time, after which it gives up and counts the hang). */
class MessageThreadBound : public TestProcessor
{
public:
    static constexpr Guid id{0x6C1E0A52, 0x3B7D, 0x4E21, {0x9A, 0x11, 0x52, 0x0D, 0x7E, 0x44, 0x20, 0x02}};
    MessageThreadBound() : TestProcessor("Message-thread bound") {}
    ~MessageThreadBound() override
    {
        if (juce::MessageManager::existsAndIsCurrentThread())
            return;
        ++destroyedElsewhere;
        auto answered = std::make_shared<std::atomic<bool>>(false);
        juce::MessageManager::callAsync([answered] { answered->store(true); });
        const auto watchdog = Clock::now() + std::chrono::seconds(20);
        while (!answered->load() && Clock::now() < watchdog)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Guid getProcessorId() const override { return id; }
    audio::Signal32 process(const audio::Signal32& input, bool) override { return input; }
    static inline std::atomic<int> destroyedElsewhere{0};
};

/** A wave file whose write stops at a gate, as a write to a share that no longer answers. */
class StalledWaveFormat : public files::WaveFileFormat
{
public:
    std::shared_ptr<files::BaseAudioEncoder> createEncoder() const override
    {
        return std::make_shared<StalledEncoder>();
    }

    static Gate& gate()
    {
        static Gate instance;
        return instance;
    }
    static inline std::atomic<int> encoders{0};

private:
    struct StalledEncoder : files::WaveEncoder
    {
        StalledEncoder() { ++encoders; }
        ~StalledEncoder() override { --encoders; }
        int write(const audio::Signal32& block) override
        {
            gate().pass(std::chrono::seconds(60));
            return WaveEncoder::write(block);
        }
    };
};

/** Counts the timer's callbacks; calls onTick with the count. */
struct Ticker : juce::Timer
{
    void timerCallback() override
    {
        ++ticks;
        if (onTick)
            onTick(ticks);
    }
    int ticks = 0;
    std::function<void(int)> onTick;
};

/** Counts the paints of the window it covers. */
struct PaintCounter : juce::Component
{
    PaintCounter() { setInterceptsMouseClicks(false, false); }
    void paint(juce::Graphics&) override { ++paints; }
    int paints = 0;
};

audio::Signal32 makeTone(int frames)
{
    audio::Signal32 signal(2, frames);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < frames; ++i)
            signal.getWritePointer(c)[i] = 0.3f * static_cast<float>(std::sin(0.05 * i + c));
    return signal;
}

int filesIn(const juce::File& folder)
{
    int count = 0;
    std::error_code error;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator(folder.getFullPathName().toStdString(), error))
        ++count;
    return count;
}

/** The wizard on a clip with tracks of trackFrames each, its user chain made through the test catalogue. */
class WizardStopTest : public testing::Test, protected WizardSteps
{
protected:
    CleaningWizard& steppedWizard() override { return *wizard; }

    WizardStopTest()
    {
        processing().release();
        StalledWaveFormat::gate().release();
        StopProbe::frames = 0;
        MessageThreadBound::destroyedElsewhere = 0;
        folder.createDirectory();
    }

    ~WizardStopTest() override
    {
        processing().release();
        StalledWaveFormat::gate().release();
        wizard.reset();
    }

    void makeWizard(int tracks, int trackFrames, std::shared_ptr<cd::CdBurnBackend> backend = {})
    {
        wizard = std::make_unique<ProbedWizard>(services, std::move(backend));
        wizard->clip = makeClipOf(makeTone(tracks * trackFrames));
        for (int i = 0; i < tracks; ++i)
        {
            auto anchor =
                std::make_shared<Anchor>(AnchorType::TrackSplit, static_cast<std::int64_t>(i) * trackFrames, 0);
            anchor->setName("Track " + std::to_string(i + 1));
            wizard->clip->addAnchor(anchor);
        }
        wizard->userChain->setProcessorFactory(&factoryOf<StopProbe, MessageThreadBound>());
        wizard->setContainer(&container);
        wizard->setSize(1024, 600);
    }

    /** From the repair page: the export choice, "Save your tracks as files", the target typed, Process. */
    void process(const juce::File& target, std::shared_ptr<files::BaseMediaFileFormat> format = {})
    {
        show({CleaningWizardPage::exportPageId, CleaningWizardPage::exportFilesPageId});
        auto* field = findChildByName<juce::TextEditor>(*wizard->getCurrentPage(), "targetFolderEditor");
        ASSERT_NE(field, nullptr);
        field->setText(target.getFullPathName(), false);
        // After the page's own choice of the format, which arrives as a message.
        pumpMessages(50);
        if (format != nullptr)
            wizard->selectedFormat = std::move(format);
        click(headerButton("nextButton"));
        ASSERT_EQ(wizard->getCurrentPage()->getPageId(), CleaningWizardPage::progressPageId);
    }

    BurnCDComponent& burnPanel()
    {
        EXPECT_TRUE(pumpMessagesUntil([&] { return !wizard->isBuildingCdLayout(); }, 60000));
        return dynamic_cast<CleaningWizardBurnPage&>(*wizard->getCurrentPage()).getBurnComponent();
    }

    juce::File folder = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("stops");
    juce::File image = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("stop.bin");
    ScopedEnvironment drives{"KELM_CD_PSEUDO_DRIVES", ("stdio:" + image.getFullPathName()).toRawUTF8()};
    WizardServices services;
    ClosingContainer container;
    std::unique_ptr<ProbedWizard> wizard;
};

// Yes used to freeze the window until the running track's block and one block of each of the 24 queued tracks
// were rendered and written. Now the window runs on (its timers tick) while the notice waits, no block is rendered
// after Yes but the one under way, and no file is left.
TEST_F(WizardStopTest, StoppingQueuedExportsRendersAtMostOneBlockWhileTheWindowRuns)
{
    makeWizard(25, 100000);
    // The stop waits for the block under way, however long a loaded machine takes.
    wizard->stopTimeout = std::chrono::minutes(2);
    addToUserChain(std::make_shared<StopProbe>());
    show({CleaningWizardPage::importFilesPageId, CleaningWizardPage::restorationPageId});
    processing().close();
    const auto target = folder.getChildFile("queued");
    process(target);
    ASSERT_TRUE(pumpMessagesUntil([] { return processing().getEntered() > 0; }, 60000));

    Ticker ticker;
    int ticksAtYes = -1;
    std::int64_t framesAtYes = -1;
    // Opened only by the window's own timer during the stop: a frozen window never lets the export go on.
    ticker.onTick = [&](int ticks)
    {
        if (ticksAtYes >= 0 && ticks - ticksAtYes >= 3)
            processing().release();
    };
    ticker.startTimer(10);
    int ticksAtClose = -1;
    std::int64_t framesAtClose = -1;
    container.onClose = [&]
    {
        ticksAtClose = ticker.ticks;
        framesAtClose = StopProbe::frames;
    };
    {
        ScriptedModals modals;
        modals.answerMessageBox(
            [&](const ui::MessageBoxRequest& request)
            {
                EXPECT_EQ(request.message, "Tracks are still being exported. Stop the export and close?");
                ticksAtYes = ticker.ticks;
                framesAtYes = StopProbe::frames;
                return 0;
            });
        modals.answerComponent(
            [](juce::Component& notice)
            {
                EXPECT_EQ(notice.getName(), "stopNotice");
                // The busy bar moves with the clock.
                const auto* bar = notice.findChildWithID("stopNoticeBar");
                KELM_EXPECT_SCREENSHOT(notice, "wizard-stop-notice", {8, 0.002, {bar->getBounds()}});
                return runModally(notice);
            });
        click(headerButton("nextButton"));
    }
    ticker.stopTimer();
    ASSERT_EQ(container.closeRequests, 1);
    EXPECT_GE(ticksAtClose - ticksAtYes, 3) << "the window's timers stopped during the stop";
    EXPECT_LE(framesAtClose - framesAtYes, kelm::editing::ExportAudioTask::exportBlockFrames);
    EXPECT_EQ(filesIn(target.getChildFile(wizard->albumName)), 0);
    // Nothing goes on after the close.
    pumpMessages(200);
    EXPECT_EQ(StopProbe::frames, framesAtClose);
}

// A write that never returns used to hold the window forever. The window paints on while the notice waits, and
// after the time allowed it closes with a message; the unfinished file is removed at the next start.
TEST_F(WizardStopTest, AStuckWriteIsGivenUpAfterTheBoundWithAMessage)
{
    makeWizard(2, rate);
    wizard->stopTimeout = std::chrono::milliseconds(1500);
    show({CleaningWizardPage::importFilesPageId, CleaningWizardPage::restorationPageId});
    StalledWaveFormat::gate().close();
    const auto target = folder.getChildFile("stalled");
    process(target, std::make_shared<StalledWaveFormat>());
    ASSERT_TRUE(pumpMessagesUntil([] { return StalledWaveFormat::gate().getEntered() > 0; }, 60000))
        << wizard->logLines.joinIntoString("\n");

    PaintCounter paints;
    wizard->addAndMakeVisible(paints);
    paints.setBounds(wizard->getLocalBounds());
    wizard->addToDesktop(0);
    wizard->setVisible(true);
    int paintsWhileWaiting = 0;
    Clock::duration waited{};
    {
        ScriptedModals modals;
        modals.pressButton("Yes");
        modals.answerComponent(
            [&](juce::Component& notice)
            {
                const int before = paints.paints;
                const auto start = Clock::now();
                const int result = runModally(notice);
                waited = Clock::now() - start;
                paintsWhileWaiting = paints.paints - before;
                return result;
            });
        modals.answerMessageBox(
            [](const ui::MessageBoxRequest& request)
            {
                EXPECT_EQ(request.title, "The stop takes too long");
                EXPECT_TRUE(request.message.contains("removed when the Cleaning Wizard starts next time"));
                return 0;
            });
        click(headerButton("nextButton"));
    }
    ASSERT_EQ(container.closeRequests, 1);
    EXPECT_GE(waited, std::chrono::milliseconds(1400));
    EXPECT_GT(paintsWhileWaiting, 0) << "the window did not repaint while it waited";
    wizard->removeFromDesktop();
    const auto album = target.getChildFile(wizard->albumName);
    // The wizard goes without waiting for the write.
    const auto start = Clock::now();
    wizard.reset();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));

    // Left behind, and remembered: the next start removes it.
    EXPECT_GE(filesIn(album), 1);
    const auto remembered = services.settings->getValue("CleaningWizardAbandonedFiles");
    for (const auto& entry : std::filesystem::directory_iterator(album.getFullPathName().toStdString()))
        EXPECT_TRUE(remembered.contains(entry.path().string())) << entry.path();
    makeWizard(1, rate);
    EXPECT_EQ(filesIn(album), 0);
    EXPECT_FALSE(services.settings->containsKey("CleaningWizardAbandonedFiles"));

    StalledWaveFormat::gate().release();
    EXPECT_TRUE(pumpMessagesUntil([] { return StalledWaveFormat::encoders == 0; }, 60000));
}

// A plug-in's instance whose destructor calls onto the message thread and waits used to be destroyed on the
// recorder's worker while the message thread joined that worker: Finish after Back and Burn again hung for good.
// Every chain copy now goes on the message thread, and the wizard is gone at once.
TEST_F(WizardStopTest, FinishDuringABurnWithAMessageThreadBoundPlugInEnds)
{
    makeWizard(2, rate);
    wizard->stopTimeout = std::chrono::minutes(2);
    addToUserChain(std::make_shared<StopProbe>());
    addToUserChain(std::make_shared<MessageThreadBound>());
    show({CleaningWizardPage::importFilesPageId, CleaningWizardPage::restorationPageId,
          CleaningWizardPage::exportPageId, CleaningWizardPage::burnPageId});
    auto& panel = burnPanel();
    auto* burn = findChildByName<juce::TextButton>(panel, "burnButton");
    ASSERT_TRUE(pumpMessagesUntil([&] { return burn->isEnabled() && panel.isEnabled(); }, 60000));
    processing().close();
    click(*burn);
    ASSERT_TRUE(pumpMessagesUntil([] { return processing().getEntered() > 0; }, 60000));

    click(headerButton("backButton"));
    ASSERT_EQ(wizard->getCurrentPage()->getPageId(), CleaningWizardPage::exportPageId);
    auto* tile = findChildByName<juce::Button>(*wizard->getCurrentPage(), "burnButton");
    ASSERT_NE(tile, nullptr);
    click(*tile);
    ASSERT_EQ(wizard->getCurrentPage()->getPageId(), CleaningWizardPage::burnPageId);
    burnPanel();
    {
        ScriptedModals modals;
        modals.answerMessageBox(
            [](const ui::MessageBoxRequest& request)
            {
                EXPECT_EQ(request.message, "The CD is still being burnt. Stop the burn and close?");
                return 0;
            });
        modals.answerComponent(
            [](juce::Component& notice)
            {
                processing().release();
                return runModally(notice);
            });
        click(headerButton("nextButton"));
    }
    ASSERT_EQ(container.closeRequests, 1);
    const auto start = Clock::now();
    wizard.reset();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10)) << "the close hung";
    pumpMessages(50);
    EXPECT_EQ(MessageThreadBound::destroyedElsewhere, 0);
}

// A drive that never answers a scan used to hold the close: the burn panel joined the worker the scan ran on.
TEST_F(WizardStopTest, ClosingDuringAScanThatNeverEndsDoesNotWait)
{
    auto backend = std::make_shared<FakeBackend>();
    backend->holdScans();
    makeWizard(2, rate, backend);
    show({CleaningWizardPage::importFilesPageId, CleaningWizardPage::restorationPageId,
          CleaningWizardPage::exportPageId, CleaningWizardPage::burnPageId});
    ASSERT_TRUE(backend->waitForScans(1));
    {
        ScriptedModals modals;
        modals.pressButton("Yes");
        click(headerButton("nextButton"));
    }
    ASSERT_EQ(container.closeRequests, 1);

    // The watchdog lets the scan go once the bound has passed, so that a close that waits fails instead of hanging.
    std::mutex mutex;
    std::condition_variable closed;
    bool done = false;
    std::thread watchdog(
        [&]
        {
            std::unique_lock lock(mutex);
            if (!closed.wait_for(lock, std::chrono::seconds(10), [&] { return done; }))
                backend->releaseScans();
        });
    const auto start = Clock::now();
    wizard.reset();
    const auto took = Clock::now() - start;
    {
        const std::lock_guard guard(mutex);
        done = true;
        closed.notify_all();
    }
    watchdog.join();
    EXPECT_LT(took, std::chrono::seconds(5)) << "the close waited for the drive";

    backend->releaseScans();
    EXPECT_TRUE(pumpMessagesUntil(
        [&]
        {
            const std::lock_guard guard(backend->mutex);
            return backend->scansEnded == backend->scansStarted;
        },
        60000));
    pumpMessages(50);
}
} // namespace
} // namespace kelm::test::wizardstoptest
