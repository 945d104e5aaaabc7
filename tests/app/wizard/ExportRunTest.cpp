#include "app/wizard/CleaningWizardBurnPage.h"
#include "app/wizard/CleaningWizardRestorationPage.h"
#include "editors/ClipEditor.h"
#include "tests/app/wizard/WizardTestSupport.h"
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
#include <map>
#include <mutex>
#include <thread>

namespace kelm::test::exportruntest
{
namespace
{
constexpr int rate = 44100;

/** Where the held processor stops a stream: the export worker's, or a burn's (libburn reads the audio on a thread
    of its own), until the test opens it or the burn is cancelled (a generous upper bound only ends a real hang). */
class Hold
{
public:
    enum class Held
    {
        exports,
        burns
    };

    void close(Held which)
    {
        const std::lock_guard guard(mutex);
        held = which;
        open = false;
        entered = 0;
    }
    void release()
    {
        const std::lock_guard guard(mutex);
        open = true;
        changed.notify_all();
    }
    /** The thread the wizard's export worker runs its tasks on. */
    void learnExportThread(ThreadPool& worker)
    {
        worker
            .submit(
                [this]
                {
                    const std::lock_guard guard(mutex);
                    exportThread = std::this_thread::get_id();
                })
            .wait();
    }
    void burnStarted(BaseTask* task)
    {
        const std::lock_guard guard(mutex);
        burn = task;
    }
    void burnEnded()
    {
        const std::lock_guard guard(mutex);
        burn = nullptr;
    }
    void reset()
    {
        const std::lock_guard guard(mutex);
        burn = nullptr;
        open = true;
    }
    int getEntered()
    {
        const std::lock_guard guard(mutex);
        return entered;
    }

    /** Called by the held processor on the processing thread. */
    void pass()
    {
        if (juce::MessageManager::existsAndIsCurrentThread())
            return;
        std::unique_lock lock(mutex);
        const bool onExportThread = std::this_thread::get_id() == exportThread;
        if (open || onExportThread != (held == Held::exports))
            return;
        ++entered;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!open && (burn == nullptr || !burn->isCancelled()) && std::chrono::steady_clock::now() < giveUp)
            changed.wait_for(lock, std::chrono::milliseconds(1));
        // Given up once, for good: a hang is reported by the test's own waits, not by every block after it.
        open = open || std::chrono::steady_clock::now() >= giveUp;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool open = true;
    Held held = Held::exports;
    int entered = 0;
    std::thread::id exportThread;
    // The running burn, as its watch heard on the recorder's worker; alive until its end is told.
    BaseTask* burn = nullptr;
};

Hold& hold()
{
    static Hold instance;
    return instance;
}

/** Returns its input; stops at the hold. */
class HeldProcessor : public TestProcessor
{
public:
    static constexpr Guid id{0x6C1E0A52, 0x3B7D, 0x4E21, {0x9A, 0x11, 0x52, 0x0D, 0x7E, 0x44, 0x10, 0x01}};
    HeldProcessor() : TestProcessor("Held") {}
    Guid getProcessorId() const override { return id; }
    audio::Signal32 process(const audio::Signal32& input, bool) override
    {
        hold().pass();
        return input;
    }
};

/** A processor with an output delay, as Balancia, Dynamics and Limit have. */
class LatentProcessor : public DelayingProcessor
{
public:
    static constexpr int delayFrames = 1000;
    static constexpr Guid id{0x6C1E0A52, 0x3B7D, 0x4E21, {0x9A, 0x11, 0x52, 0x0D, 0x7E, 0x44, 0x10, 0x02}};
    LatentProcessor() : DelayingProcessor(delayFrames) {}
    Guid getProcessorId() const override { return id; }
};

/** Tells the hold which burn the recorder's worker runs, and counts how burns end. */
class BurnWatch : public BaseTask::Listener
{
public:
    void taskStarted(BaseTask* task, const std::string&) override
    {
        hold().burnStarted(task);
        ++started;
    }
    void taskCompleted(BaseTask*) override
    {
        hold().burnEnded();
        ++completed;
    }
    void taskAborted(BaseTask*, const std::string& message) override
    {
        hold().burnEnded();
        ++(message.empty() ? cancelled : failed);
    }
    std::atomic<int> started{0}, completed{0}, cancelled{0}, failed{0};
};

/** Every frame differs from its neighbours; left and right differ. */
audio::Signal32 makeFixture(int frames)
{
    audio::Signal32 signal(2, frames);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < 2; ++c)
            signal.getWritePointer(c)[i] = 0.4f * static_cast<float>(std::sin(2.0 * juce::MathConstants<double>::pi *
                                                                              (441.0 + 559.0 * c) * i / rate)) +
                                           (c == 0 ? 0.05f : -0.05f) * static_cast<float>(std::sin(0.37 * i));
    return signal;
}

std::string readBytes(const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData(block);
    return std::string(static_cast<const char*>(block.getData()), block.getSize());
}

/** A wizard on a three-second clip with track splits "One" at 0 and "Two" at 1 s, its user chain made through the
    test catalogue, a container that counts closes, and a disc-image recorder. */
class WizardRunTest : public testing::Test, protected WizardSteps
{
protected:
    CleaningWizard& steppedWizard() override { return *wizard; }

    WizardRunTest()
    {
        hold().reset();
        wizard->clip = makeClipOf(fixture);
        for (const auto& [position, name] : {std::pair<int, const char*>(0, "One"), {rate, "Two"}})
        {
            auto anchor = std::make_shared<Anchor>(AnchorType::TrackSplit, position, 0);
            anchor->setName(name);
            wizard->clip->addAnchor(anchor);
        }
        wizard->userChain->setProcessorFactory(&factoryOf<HeldProcessor, LatentProcessor>());
        wizard->setContainer(&container);
        wizard->setSize(1024, 600);
        // A stop waits for its runs however long a loaded machine takes.
        wizard->stopTimeout = std::chrono::minutes(2);
        folder.createDirectory();
        hold().learnExportThread(*wizard->exportWorker);
    }

    ~WizardRunTest() override
    {
        hold().release();
        wizard.reset();
        hold().reset();
    }

    int pageId() const { return static_cast<int>(wizard->getCurrentPage()->getPageId()); }

    template <typename T = juce::Component>
    T& onPage(const juce::String& name)
    {
        auto* found = findChildByName<T>(*wizard->getCurrentPage(), name);
        EXPECT_NE(found, nullptr) << name;
        if (found == nullptr)
            throw std::runtime_error("missing child");
        return *found;
    }

    /** On the export files page (reached from the export choice page): the target folder typed, Process. */
    void process(const juce::File& target)
    {
        if (pageId() == CleaningWizardPage::progressPageId)
            click(headerButton("backButton"));
        if (pageId() != CleaningWizardPage::exportPageId)
            show({CleaningWizardPage::exportPageId});
        show({CleaningWizardPage::exportFilesPageId});
        auto& field = onPage<juce::TextEditor>("targetFolderEditor");
        field.setText(target.getFullPathName(), false);
        click(headerButton("nextButton"));
    }

    /** From the export choice page to the burn page, with the layout filled. */
    BurnCDComponent& showBurnPage()
    {
        if (pageId() == CleaningWizardPage::progressPageId)
            click(headerButton("backButton"));
        if (pageId() != CleaningWizardPage::exportPageId)
        {
            EXPECT_TRUE(wizard->showPage(CleaningWizardPage::exportPageId));
        }
        EXPECT_TRUE(wizard->showPage(CleaningWizardPage::burnPageId));
        EXPECT_TRUE(pumpMessagesUntil([&] { return !wizard->isBuildingCdLayout(); }, 60000));
        auto& page = *dynamic_cast<CleaningWizardBurnPage*>(wizard->getCurrentPage());
        auto& panel = page.getBurnComponent();
        if (!watchingRecorder)
            panel.getRecorder().addListener(&burnWatch);
        watchingRecorder = true;
        return panel;
    }

    void clickBurn(BurnCDComponent& panel)
    {
        auto* burn = findChildByName<juce::TextButton>(panel, "burnButton");
        ASSERT_NE(burn, nullptr);
        ASSERT_TRUE(panel.isEnabled() && burn->isEnabled());
        click(*burn);
    }

    void waitForRun()
    {
        ASSERT_TRUE(pumpMessagesUntil([&] { return !wizard->isExporting(); }, 60000));
    }

    void waitForBurns(int count)
    {
        ASSERT_TRUE(pumpMessagesUntil(
            [&] { return burnWatch.completed + burnWatch.cancelled + burnWatch.failed >= count; }, 60000));
        ASSERT_EQ(burnWatch.failed, 0);
    }

    void waitForHold()
    {
        ASSERT_TRUE(pumpMessagesUntil([&] { return hold().getEntered() > 0; }, 60000));
    }

    /** The album's files by name with their bytes. */
    std::map<juce::String, std::string> albumFiles(const juce::File& target) const
    {
        std::map<juce::String, std::string> files;
        for (const auto& file :
             target.getChildFile(wizard->albumName).findChildFiles(juce::File::findFiles, false, "*"))
            files[file.getFileName()] = readBytes(file);
        return files;
    }

    audio::Signal32 decode(const juce::File& file)
    {
        std::string error;
        auto decoder = services.registry.createDecoderForFile(file.getFullPathName().toStdString(), error);
        EXPECT_NE(decoder, nullptr) << error;
        if (decoder == nullptr)
            return {};
        audio::Signal32 all(2, static_cast<int>(decoder->getLength()));
        decoder->read(all);
        return all;
    }

    juce::File temp = juce::File::getSpecialLocation(juce::File::tempDirectory);
    juce::File folder = temp.getChildFile("runs");
    juce::File image = temp.getChildFile("disc.bin");
    ScopedEnvironment drives{"KELM_CD_PSEUDO_DRIVES", ("stdio:" + image.getFullPathName()).toRawUTF8()};
    audio::Signal32 fixture = makeFixture(3 * rate);
    WizardServices services;
    ClosingContainer container;
    BurnWatch burnWatch;
    bool watchingRecorder = false;
    std::unique_ptr<ProbedWizard> wizard = std::make_unique<ProbedWizard>(services);
};

// Finish used to count queued exports as written and cancel them silently. Now it asks; "No" keeps the wizard and
// every file gets written whole; "Yes" stops the export, and the wizard goes once no file is half written.
TEST_F(WizardRunTest, FinishDuringAnExportAsksAndStopsOrKeepsIt)
{
    addToUserChain(std::make_shared<HeldProcessor>());
    show({CleaningWizardPage::importFilesPageId, CleaningWizardPage::restorationPageId});
    for (const bool stop : {false, true})
    {
        SCOPED_TRACE(stop ? "stop and close" : "keep exporting");
        const auto target = folder.getChildFile(stop ? "stopped" : "kept");
        hold().close(Hold::Held::exports);
        process(target);
        ASSERT_EQ(pageId(), CleaningWizardPage::progressPageId);
        waitForHold();

        const int closesBefore = container.closeRequests;
        {
            ScriptedModals modals;
            modals.answerMessageBox(
                [&](const ui::MessageBoxRequest& request)
                {
                    EXPECT_EQ(request.message, "Tracks are still being exported. Stop the export and close?");
                    EXPECT_EQ(request.buttons, juce::StringArray("Yes", "No"));
                    return stop ? 0 : 1;
                });
            // Stopped, the wizard shows that it stops while the held export goes on to see the cancel.
            if (stop)
                modals.answerComponent(
                    [](juce::Component& notice)
                    {
                        EXPECT_EQ(notice.getName(), "stopNotice");
                        hold().release();
                        return runModally(notice);
                    });
            ASSERT_EQ(headerButton("nextButton").getButtonText(), "Finish");
            click(headerButton("nextButton"));
        }
        const auto album = target.getChildFile(wizard->albumName);
        if (stop)
        {
            EXPECT_EQ(container.closeRequests, closesBefore + 1);
            // The wizard may go now: every export has ended; what is left under a track's name is whole, and no
            // temporary file stays.
            EXPECT_FALSE(wizard->isExporting());
            EXPECT_EQ(album.getNumberOfChildFiles(juce::File::findFiles, ".*"), 0);
            EXPECT_LT(album.getNumberOfChildFiles(juce::File::findFiles, "*"), 2) << "the export was not stopped";
            for (const auto& [name, frames] : {std::pair<const char*, int>("One.wav", rate), {"Two.wav", 2 * rate}})
            {
                if (album.getChildFile(name).exists())
                {
                    EXPECT_EQ(decode(album.getChildFile(name)).getNumFrames(), frames) << name;
                }
            }
        }
        else
        {
            EXPECT_EQ(container.closeRequests, closesBefore);
            EXPECT_TRUE(wizard->isExporting());
            hold().release();
            waitForRun();
            EXPECT_TRUE(wizard->audioExported);
            EXPECT_EQ(decode(album.getChildFile("One.wav")).getNumFrames(), rate);
            EXPECT_EQ(decode(album.getChildFile("Two.wav")).getNumFrames(), 2 * rate);
            EXPECT_EQ(album.getNumberOfChildFiles(juce::File::findFiles, "*"), 2);
            EXPECT_TRUE(wizard->logLines.contains("Information: Completed."));
        }
    }
}

// The burn and the export used to read the one live chain at once, each repositioning it under the other. Each
// now renders through its own copy: both equal runs made alone, byte for byte.
TEST_F(WizardRunTest, ExportAndBurnAtOnceEachEqualARunMadeAlone)
{
    show({CleaningWizardPage::importFilesPageId, CleaningWizardPage::restorationPageId});
    addToUserChain(std::make_shared<HeldProcessor>());
    // A processor with memory: interleaved blocks would show.
    click(onPage<juce::Button>("humRemovalToggle"));
    ASSERT_FALSE(wizard->restorationChain->isBypassed(wizard->dehummerIndex));

    const auto alone = folder.getChildFile("alone");
    process(alone);
    waitForRun();
    auto panel = &showBurnPage();
    clickBurn(*panel);
    waitForBurns(1);
    const auto aloneImage = readBytes(image);
    ASSERT_GT(aloneImage.size(), 3u * rate * 4u);
    ASSERT_TRUE(image.deleteFile());

    // Together: the export held in its first block while the burn starts, then both run.
    hold().close(Hold::Held::exports);
    const auto together = folder.getChildFile("together");
    process(together);
    waitForHold();
    panel = &showBurnPage();
    clickBurn(*panel);
    // The burn reads a while; the export waits.
    ASSERT_TRUE(pumpMessagesUntil([&] { return burnWatch.started == 2; }));
    pumpMessages(200);
    hold().release();
    waitForRun();
    waitForBurns(2);

    EXPECT_EQ(readBytes(image), aloneImage) << "the disc";
    const auto aloneFiles = albumFiles(alone);
    ASSERT_EQ(aloneFiles.size(), 2u);
    EXPECT_TRUE(albumFiles(together) == aloneFiles) << "the files";
}

// Edits and restoration switches during an export used to reach the file being written. The run reads the clip's
// audio and the chain as they were when it started.
TEST_F(WizardRunTest, EditsDuringAnExportLeaveItsFilesAsTheRunStarted)
{
    addToUserChain(std::make_shared<HeldProcessor>());
    show({CleaningWizardPage::importFilesPageId, CleaningWizardPage::restorationPageId});
    const auto alone = folder.getChildFile("alone");
    process(alone);
    waitForRun();

    hold().close(Hold::Held::exports);
    const auto edited = folder.getChildFile("edited");
    process(edited);
    waitForHold();
    // Back to the repair page by its tab: a cut of the first half second, hum removal on.
    click(headerButton("backButton"));
    wizard->clickStep(1);
    ASSERT_EQ(pageId(), CleaningWizardPage::restorationPageId);
    auto& page = *dynamic_cast<CleaningWizardRestorationPage*>(wizard->getCurrentPage());
    page.getClipEditor()->setSelection(Selection(std::pair<std::int64_t, std::int64_t>{0, rate / 2}));
    click(onPage<juce::Button>("cutButton"));
    click(onPage<juce::Button>("humRemovalToggle"));
    pumpMessages(20);
    ASSERT_EQ(wizard->clip->getLength(), 3 * rate - rate / 2);
    ASSERT_FALSE(wizard->restorationChain->isBypassed(wizard->dehummerIndex));
    hold().release();
    waitForRun();

    const auto expected = albumFiles(alone);
    ASSERT_EQ(expected.size(), 2u);
    EXPECT_TRUE(albumFiles(edited) == expected);
}

// Export and burn took the track list at once, while an import queued before them still ran: the last track
// ended at the old length. The list is now taken after the clip's queued tasks.
TEST_F(WizardRunTest, TrackListsWaitForTheClipsQueuedTasks)
{
    const auto encode = [&](const juce::String& name, int frames)
    {
        const auto file = folder.getChildFile(name);
        auto encoder = services.registry.findFormatForFile(file.getFullPathName().toStdString())->createEncoder();
        EXPECT_TRUE(encoder->openFile(file.getFullPathName().toStdString(), wizard->projectFormat));
        EXPECT_EQ(encoder->write(makeFixture(frames)), frames);
        EXPECT_TRUE(encoder->finish());
        return file;
    };
    struct Gate : BaseTask
    {
        void run() override
        {
            std::unique_lock lock(mutex);
            opened.wait(lock, [this] { return open; });
            notifyCompleted();
        }
        void release()
        {
            const std::lock_guard guard(mutex);
            open = true;
            opened.notify_all();
        }
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
    };

    auto gate = std::make_shared<Gate>();
    wizard->clip->startTask(gate);
    wizard->importFile(encode("Extra.wav", rate / 2).getFullPathName());
    show({CleaningWizardPage::importFilesPageId, CleaningWizardPage::restorationPageId});
    const auto target = folder.getChildFile("out");
    process(target);
    gate->release();
    waitForRun();
    const auto album = target.getChildFile(wizard->albumName);
    EXPECT_EQ(decode(album.getChildFile("Two.wav")).getNumFrames(), 2 * rate);
    EXPECT_EQ(decode(album.getChildFile("Extra.wav")).getNumFrames(), rate / 2);

    gate = std::make_shared<Gate>();
    wizard->clip->startTask(gate);
    wizard->importFile(encode("More.wav", rate / 4).getFullPathName());
    click(headerButton("backButton"));
    ASSERT_TRUE(wizard->showPage(CleaningWizardPage::burnPageId));
    auto& panel = dynamic_cast<CleaningWizardBurnPage*>(wizard->getCurrentPage())->getBurnComponent();
    EXPECT_FALSE(panel.isEnabled()) << "Burn before the layout is filled";
    gate->release();
    ASSERT_TRUE(pumpMessagesUntil([&] { return !wizard->isBuildingCdLayout(); }, 60000));
    EXPECT_TRUE(panel.isEnabled());
    ASSERT_EQ(wizard->cdLayout->getNumTracks(), 4);
    EXPECT_EQ(wizard->cdLayout->getTrack(3)->getTitle(), "More");
    EXPECT_DOUBLE_EQ(wizard->cdLayout->getTrack(3)->getDuration(), 0.25);
}

// The track list, the track buttons and the clip editor's double click read the anchors while the clip's worker
// changes them (an import, a track splitting): each read takes the clip's lock.
TEST_F(WizardRunTest, AnchorReadsWhileTheWorkerChangesTheAnchors)
{
    show({CleaningWizardPage::importFilesPageId, CleaningWizardPage::restorationPageId});
    struct Splitter : BaseTask
    {
        explicit Splitter(std::shared_ptr<audio::AudioClip> target) : clip(std::move(target)) {}
        void run() override
        {
            running = true;
            for (int i = 0; !stop; ++i)
            {
                auto anchor = std::make_shared<Anchor>(AnchorType::TrackSplit, (i * 997) % (3 * rate), 0);
                {
                    const std::lock_guard guard(clip->getLock());
                    clip->AnchorSupport::addAnchor(anchor);
                }
                std::this_thread::yield();
                const std::lock_guard guard(clip->getLock());
                clip->AnchorSupport::removeAnchor(anchor);
            }
            notifyCompleted();
        }
        std::shared_ptr<audio::AudioClip> clip;
        std::atomic<bool> running{false}, stop{false};
    };
    auto splitter = std::make_shared<Splitter>(wizard->clip);
    wizard->clip->startTask(splitter);
    ASSERT_TRUE(pumpMessagesUntil([&] { return splitter->running.load(); }, 60000));
    auto& editor = *dynamic_cast<CleaningWizardRestorationPage*>(wizard->getCurrentPage())->getClipEditor();
    const auto point = editor.getLocalBounds().getCentre().toFloat();
    const auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto now = juce::Time::getCurrentTime();
    const juce::MouseEvent doubleClick(source, point, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &editor, &editor, now, point,
                                       now, 2, false);
    for (int i = 0; i < 200; ++i)
    {
        for (int reads = 0; reads < 10; ++reads)
            EXPECT_GE(wizard->getTracks().size(), 2u);
        editor.mouseDoubleClick(doubleClick);
        if (i % 20 == 0)
        {
            click(onPage<juce::Button>("nextTrackButton"));
            click(onPage<juce::Button>("previousTrackButton"));
        }
    }
    splitter->stop = true;
    ASSERT_TRUE(pumpMessagesUntil([&] { return splitter->hasEnded(); }, 60000));
    EXPECT_EQ(wizard->getTracks().size(), 2u);
}

// A second Process while an export ran used to reset its counters: "Completed." came before the new files. It is
// refused with a message until the run has ended.
TEST_F(WizardRunTest, ASecondProcessWaitsForTheFirstRun)
{
    addToUserChain(std::make_shared<HeldProcessor>());
    hold().close(Hold::Held::exports);
    show({CleaningWizardPage::importFilesPageId, CleaningWizardPage::restorationPageId});
    const auto target = folder.getChildFile("out");
    process(target);
    waitForHold();
    {
        ScriptedModals modals;
        modals.answerMessageBox(
            [](const ui::MessageBoxRequest& request)
            {
                EXPECT_EQ(request.message,
                          "Tracks are still being exported. Please wait until the export has finished.");
                return 0;
            });
        process(folder.getChildFile("again"));
    }
    EXPECT_EQ(pageId(), CleaningWizardPage::exportFilesPageId);
    EXPECT_FALSE(wizard->logLines.contains("Information: Completed."));
    hold().release();
    waitForRun();
    EXPECT_EQ(wizard->exportsCompleted, 2);
    EXPECT_EQ(wizard->logLines[wizard->logLines.size() - 1], "Information: Completed.");
    EXPECT_EQ(albumFiles(target).size(), 2u);
    EXPECT_FALSE(folder.getChildFile("again").exists());
}

/** The start sectors of the cue sheet's tracks. */
std::vector<int> cueStarts(const juce::File& cue)
{
    std::vector<int> starts;
    juce::StringArray lines;
    lines.addLines(cue.loadFileAsString());
    for (const auto& line : lines)
        if (const auto at = line.indexOf("INDEX 01 "); at >= 0)
        {
            const auto time = juce::StringArray::fromTokens(line.substring(at + 9).trim(), ":", "");
            if (time.size() == 3)
                starts.push_back(time[0].getIntValue() * 4500 + time[1].getIntValue() * 75 + time[2].getIntValue());
        }
    return starts;
}

// With a latent processor in the user's chain, disc tracks used to start late by its delay and lose their last
// frames. They now line up with the exported files, to the sample.
TEST_F(WizardRunTest, DiscTracksStartWhereTheFilesStartThroughALatentChain)
{
    addToUserChain(std::make_shared<LatentProcessor>());
    ASSERT_GE(wizard->restorationChain->getLatencyInfo().outputDelay, LatentProcessor::delayFrames);
    show({CleaningWizardPage::importFilesPageId, CleaningWizardPage::restorationPageId});
    const auto target = folder.getChildFile("out");
    process(target);
    waitForRun();
    auto& panel = showBurnPage();
    clickBurn(panel);
    waitForBurns(1);
    ASSERT_EQ(burnWatch.completed, 1);

    const auto disc = readBytes(image);
    const auto starts = cueStarts(image.withFileExtension("cue"));
    ASSERT_EQ(starts.size(), 2u);
    const std::vector<std::pair<const char*, int>> tracks = {{"One.wav", rate}, {"Two.wav", 2 * rate}};
    for (size_t t = 0; t < tracks.size(); ++t)
    {
        SCOPED_TRACE(tracks[t].first);
        const auto file = decode(target.getChildFile(wizard->albumName).getChildFile(tracks[t].first));
        ASSERT_EQ(file.getNumFrames(), tracks[t].second);
        const auto first = static_cast<std::size_t>(starts[t]) * 2352u;
        ASSERT_LE(first + static_cast<std::size_t>(tracks[t].second) * 4u, disc.size());
        float worst = 0.0f;
        for (int i = 0; i < tracks[t].second; ++i)
            for (int c = 0; c < 2; ++c)
            {
                const auto at = first + static_cast<std::size_t>(i) * 4u + static_cast<std::size_t>(c) * 2u;
                const auto code = static_cast<std::int16_t>(static_cast<std::uint8_t>(disc[at]) |
                                                            (static_cast<std::uint8_t>(disc[at + 1]) << 8));
                worst = std::max(worst, std::abs(code / 32768.0f - file.getReadPointer(c)[i]));
            }
        EXPECT_LE(worst, 1.5f / 32768.0f);
    }
}

// Finish during a burn used to wait for the whole burn. It asks, and a confirmed stop cancels the burn at once.
TEST_F(WizardRunTest, FinishDuringABurnAsksAndCancelsIt)
{
    addToUserChain(std::make_shared<HeldProcessor>());
    show({CleaningWizardPage::importFilesPageId, CleaningWizardPage::restorationPageId});
    auto& panel = showBurnPage();
    hold().close(Hold::Held::burns);
    clickBurn(panel);
    waitForHold();
    {
        ScriptedModals modals;
        modals.answerMessageBox(
            [](const ui::MessageBoxRequest& request)
            {
                EXPECT_EQ(request.message, "The CD is still being burnt. Stop the burn and close?");
                return 0;
            });
        modals.answerComponent([](juce::Component& notice) { return runModally(notice); });
        click(headerButton("nextButton"));
    }
    EXPECT_EQ(container.closeRequests, 1);
    // The container deletes the wizard: the stop has waited for the cancelled burn, the window running meanwhile.
    wizard.reset();
    EXPECT_EQ(burnWatch.cancelled, 1);
    EXPECT_EQ(burnWatch.completed, 0);
}
} // namespace
} // namespace kelm::test::exportruntest
