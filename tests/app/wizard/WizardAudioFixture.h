#pragma once

#include "app/wizard/CleaningWizard.h"
#include "editing/GlobalEditingSettings.h"
#include "formats/AudioFileProperty.h"
#include "tests/app/wizard/WizardTestSupport.h"
#include "tests/audio_io/AudioIOTestSupport.h"
#include "tests/support/SignalTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kelm::test
{
/** Hears the aborts the wizard passes to its pages. */
class AbortSpyPage : public CleaningWizardPage
{
public:
    explicit AbortSpyPage(ui::Wizard* wizard)
        : CleaningWizardPage(wizard, {8192, noPageId, noPageId, nextButtonNext, {}}, "")
    {
    }
    void taskAborted(const juce::String& message) override { aborts.add(message); }
    juce::StringArray aborts;
};

/** The wizard as the application makes it, with a page after its own that records the aborts. */
class SpiedWizard : public CleaningWizard
{
public:
    SpiedWizard(WizardServices& services, AudioIO* audio)
        : CleaningWizard(&services.registry, &services.pluginFormats, &services.knownPlugins, 4, audio,
                         services.clipboard, services.settings.get()),
          abortSpy(this)
    {
        addPage(&abortSpy, false);
        setSize(800, 600);
    }
    ~SpiedWizard() override { pages.erase(std::remove(pages.begin(), pages.end(), &abortSpy), pages.end()); }

    ui::WizardPage* findPage(int id) const
    {
        for (auto* page : pages)
            if (page->getPageId() == id)
                return page;
        return nullptr;
    }

    AbortSpyPage abortSpy;
};

/** The wizard with a real audio I/O object on the virtual device. */
class WizardAudioTest : public VirtualDeviceTest
{
protected:
    void SetUp() override
    {
        // Clips keep their audio in the temporary folder: one that an earlier test of the process chose and removed
        // would fail every recording and import.
        editing::getGlobalProperties().setString(
            editing::GlobalProperty::temporaryFolderPath,
            juce::File::getSpecialLocation(juce::File::tempDirectory).getFullPathName().toStdString(), false);
        if (io == nullptr)
            createAudioIO();
        wizard = std::make_unique<SpiedWizard>(services, io.get());
    }

    void TearDown() override { wizard.reset(); }

    /** A file through the registry's encoder: channels of a 1 kHz tone at 0.25, the title when given. */
    juce::File encode(const juce::String& name, int channels, double rate, int frames, const std::string& title = {})
    {
        const auto file = folder.getChildFile(name);
        file.getParentDirectory().createDirectory();
        auto format = services.registry.findFormatForFile(file.getFullPathName().toStdString());
        EXPECT_NE(format, nullptr) << name;
        auto encoder = format->createEncoder();
        if (!title.empty())
            encoder->setString(files::AudioFileProperty::Title, title, false);
        audio::AudioFormat audioFormat;
        audioFormat.sampleRate = rate;
        audioFormat.channelTypes = channels == 1 ? std::vector{audio::ChannelType::Center}
                                                 : std::vector{audio::ChannelType::Left, audio::ChannelType::Right};
        EXPECT_TRUE(encoder->openFile(file.getFullPathName().toStdString(), audioFormat));
        EXPECT_EQ(encoder->write(makeSine(channels, frames, 1000.0, rate, {.amplitude = 0.25})), frames);
        EXPECT_TRUE(encoder->finish());
        return file;
    }

    /** The tasks and exports of a minute of recording wait this long: a bound for a hang, not for speed, which the
        process's watchdog sets per test (under the thread sanitizer beside stress-ng an export of 53.5 s of
        recording took longer than 60 s, and the tasks queued after a minute of recording longer than 20 s). */
    static constexpr int hangBoundMs = 30 * 60 * 1000;

    /** Waits until the clip's worker ran everything queued and the wizard handled the events, an export run's
        exports (queued once its track list is taken) included. */
    void waitForTasks()
    {
        waitForMarker();
        ASSERT_TRUE(pumpMessagesUntil([&] { return !wizard->isExporting(); }, hangBoundMs));
        waitForMarker();
    }

    void waitForMarker()
    {
        // A marker task queued last ends after every task queued before it.
        struct Marker : BaseTask
        {
            void run() override { notifyCompleted(); }
        };
        auto marker = std::make_shared<Marker>();
        wizard->clip->startTask(marker);
        ASSERT_TRUE(pumpMessagesUntil([&] { return marker->hasEnded(); }, hangBoundMs));
        pumpMessages(50);
    }

    std::vector<std::pair<std::string, std::int64_t>> trackSplits() const
    {
        std::vector<std::pair<std::string, std::int64_t>> result;
        for (const auto& anchor : wizard->clip->getAnchorsOfTypes({3}))
            result.emplace_back(anchor->getName(), anchor->getPosition());
        return result;
    }

    WizardServices services;
    juce::File folder = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("fixtures");
    std::unique_ptr<SpiedWizard> wizard;
};

} // namespace kelm::test
