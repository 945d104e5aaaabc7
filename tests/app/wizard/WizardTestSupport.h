#pragma once

#include "app/wizard/CleaningWizard.h"
#include "app/wizard/CleaningWizardPage.h"
#include "dsp/processors/ProcessorFactory.h"
#include "tests/support/gui/GuiTestSupport.h"
#include "ui/documents/BaseDocumentView.h"
#include "ui/widgets/IconButton.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kelm::test
{
/** Where a worker (an export's write, a burn's read, an edit) waits until the test opens it; a waiter gives up after a
    while, so that a stop or a quit that waits for it makes the test fail instead of hang. */
class WorkerGate
{
public:
    void close()
    {
        const std::lock_guard guard(mutex);
        open = false;
        entered = 0;
    }
    void release()
    {
        const std::lock_guard guard(mutex);
        open = true;
        changed.notify_all();
    }
    /** Waits since the last close. */
    int getEntered()
    {
        const std::lock_guard guard(mutex);
        return entered;
    }
    /** Waiting now. */
    int getInside()
    {
        const std::lock_guard guard(mutex);
        return inside;
    }
    void pass(std::chrono::seconds giveUpAfter)
    {
        std::unique_lock lock(mutex);
        if (open)
            return;
        ++entered;
        ++inside;
        changed.wait_for(lock, giveUpAfter, [this] { return open; });
        open = true;
        --inside;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool open = true;
    int entered = 0;
    int inside = 0;
};

/** What the application hands the wizard: a registry with the default formats, plug-in formats and list, a
    clipboard and a settings file in the test's temporary folder (no audio I/O object). */
struct WizardServices
{
    WizardServices()
    {
        registry.registerDefaultFormats();
        juce::PropertiesFile::Options options;
        options.applicationName = "WizardTest";
        options.filenameSuffix = ".xml";
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        settings = std::make_unique<juce::PropertiesFile>(
            juce::File::getSpecialLocation(juce::File::tempDirectory).getNonexistentChildFile("settings", ".xml"),
            options);
    }

    files::MediaFormatRegistry registry;
    juce::AudioPluginFormatManager pluginFormats;
    juce::KnownPluginList knownPlugins;
    std::shared_ptr<editing::Clipboard> clipboard = std::make_shared<editing::Clipboard>();
    std::unique_ptr<juce::PropertiesFile> settings;
};

/** Records the task calls a page gets, with whether each came on the message thread. */
class SpyPage : public ui::WizardPage
{
public:
    explicit SpyPage(ui::Wizard* wizard) : WizardPage(wizard) { setPageId(4096); }

    void taskStarted(const juce::String& description) override { record("started " + description); }
    void taskProgress(const juce::String& status, float percent) override
    {
        record("progress " + status + " " + juce::String(percent));
    }
    void taskFinished() override { record("completed"); }

    std::vector<std::string> calls;
    bool allOnMessageThread = true;

private:
    void record(const juce::String& call)
    {
        calls.push_back(call.toStdString());
        allOnMessageThread = allOnMessageThread && juce::MessageManager::existsAndIsCurrentThread();
    }
};

/** The wizard as the tests look at it: its header buttons and steps, and a spy page after its own eight. */
class ProbedWizard : public CleaningWizard
{
public:
    explicit ProbedWizard(WizardServices& services, std::shared_ptr<cd::CdBurnBackend> burnBackend = {})
        : CleaningWizard(&services.registry, &services.pluginFormats, &services.knownPlugins, 4, nullptr,
                         services.clipboard, services.settings.get(), std::move(burnBackend)),
          spy(this)
    {
        addPage(&spy, false);
    }
    ~ProbedWizard() override { pages.erase(std::remove(pages.begin(), pages.end(), &spy), pages.end()); }

    ui::IconButton& button(const juce::String& id) { return *dynamic_cast<ui::IconButton*>(findChildWithID(id)); }
    std::vector<ui::WizardPage*> getPages() const { return pages; }
    std::vector<ui::WizardPage*> getSteps() const { return steps; }

    /** A click on the header tab of the step with that index, where the user would click. */
    void clickStep(int index)
    {
        createComponentSnapshot(getLocalBounds(), true, 1.0f); // the outlines of the last paint are hit-tested
        const auto centre = stepShapes[static_cast<size_t>(index)].getBounds().getCentre();
        const auto source = juce::Desktop::getInstance().getMainMouseSource();
        const auto now = juce::Time::getCurrentTime();
        const juce::MouseEvent event(source, centre, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, this, this, now, centre, now, 1,
                                     false);
        mouseDown(event);
        mouseUp(event);
    }

    SpyPage spy;
};

/** The catalogue the user's chain is made again from, as the chain editor's is: the given test processors. */
template <typename... Processors>
audio::ProcessorFactory& factoryOf()
{
    static audio::ProcessorFactory factory;
    static const bool registered = (factory.registerProcessor<Processors>(Processors::id) && ...);
    EXPECT_TRUE(registered);
    return factory;
}

/** The application's document container as far as the wizard uses it: counts the close requests the wizard makes
    of it and calls onClose on each. */
class ClosingContainer : public ui::BaseDocumentViewContainer
{
public:
    void documentViewChanged(ui::BaseDocumentView*) override {}
    bool closeDocumentView(ui::BaseDocumentView*) override
    {
        ++closeRequests;
        if (onClose)
            onClose();
        return true;
    }
    int closeRequests = 0;
    std::function<void()> onClose;
};

/** The user's steps through the wizard a fixture holds: pages shown, header buttons clicked (each click arrives as
    a message, as the user's does), processors added to the user's chain. */
class WizardSteps
{
protected:
    virtual ~WizardSteps() = default;
    virtual CleaningWizard& steppedWizard() = 0;

    void addToUserChain(const std::shared_ptr<audio::BaseAudioProcessor>& processor)
    {
        auto& wizard = steppedWizard();
        processor->setFormats(wizard.projectFormat, wizard.projectFormat);
        wizard.userChain->insertProcessor(-1, processor);
    }

    void show(std::initializer_list<int> route)
    {
        for (const int id : route)
            ASSERT_TRUE(steppedWizard().showPage(id)) << id;
    }

    juce::Button& headerButton(const juce::String& id)
    {
        return *dynamic_cast<juce::Button*>(steppedWizard().findChildWithID(id));
    }

    static void click(juce::Button& button)
    {
        button.triggerClick();
        pumpMessages(20);
    }
};

/** Answers a modal component as the real seam does, with the event loop running until it leaves the modal state;
    the wizard of a test is not on the screen, so the component takes no keyboard focus. */
inline int runModally(juce::Component& component)
{
    component.enterModalState(false);
    return juce::ModalComponentManager::getInstance()->runEventLoopForCurrentComponent();
}

/** Goes to the burn page and presses its Finish button, as the user would, then runs the message loop. */
inline void clickFinish(CleaningWizard& wizard)
{
    for (const int page : {CleaningWizardPage::importFilesPageId, CleaningWizardPage::restorationPageId,
                           CleaningWizardPage::exportPageId, CleaningWizardPage::burnPageId})
        ASSERT_TRUE(wizard.showPage(page));
    auto* finish = dynamic_cast<juce::Button*>(wizard.findChildWithID("nextButton"));
    ASSERT_NE(finish, nullptr);
    ASSERT_EQ(finish->getButtonText(), "Finish");
    finish->triggerClick();
    pumpMessages(20);
}
} // namespace kelm::test
