// The wizard's import and repair pages on the virtual display and device: Next on the import page with a 10-minute
// stereo WAV selected until the audio is in the clip, with the longest stall of the message thread meanwhile; the
// repair page built, laid out and first painted over a 60-minute clip; and its updateControls.
// Targets: import done <= 3 s with no stall above 100 ms (counter stall_ms); first paint <= 200 ms;
// updateControls <= 1 ms.
#include "app/wizard/CleaningWizard.h"
#include "app/wizard/CleaningWizardImportFilesPage.h"
#include "app/wizard/CleaningWizardRestorationPage.h"
#include "audio_io/AudioIO.h"
#include "editing/GlobalEditingSettings.h"
#include "editing/TemporaryAudio.h"
#include "tests/support/audio_io/VirtualAudioDeviceType.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <string>

namespace
{
constexpr double rate = 44100.0;
constexpr std::int64_t tenMinutes = 10LL * 60 * 44100;
constexpr std::int64_t sixtyMinutes = 60LL * 60 * 44100;

const kelm::audio::AudioFormat stereo{{kelm::audio::ChannelType::Left, kelm::audio::ChannelType::Right}, rate};

/** One second of a stereo tone, the block every long signal here repeats. */
kelm::audio::Signal32 toneSecond()
{
    kelm::audio::Signal32 block(2, static_cast<int>(rate));
    for (int c = 0; c < 2; ++c)
        for (int f = 0; f < block.getNumFrames(); ++f)
            block.getWritePointer(c)[f] =
                0.4f * static_cast<float>(std::sin(2.0 * std::numbers::pi * (220.0 + 110.0 * c) * f / rate));
    return block;
}

void pumpUntil(const std::function<bool()>& condition, int timeoutMs = 60000)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);
    while (!condition() && juce::Time::getMillisecondCounter() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
}

/** What the application hands the wizard: the default formats and the audio I/O object on the virtual device. */
struct Services
{
    Services()
    {
        registry.registerDefaultFormats();
        deviceManager.addAudioDeviceType(std::make_unique<VirtualAudioDeviceType>());
        audioIO = std::make_unique<AudioIO>(deviceManager, nullptr);
    }
    ~Services() { audioIO.reset(); }

    std::unique_ptr<CleaningWizard> makeWizard()
    {
        auto wizard = std::make_unique<CleaningWizard>(&registry, &pluginFormats, &knownPlugins, 4, audioIO.get(),
                                                       std::make_shared<kelm::editing::Clipboard>(), nullptr);
        wizard->setSize(1000, 700);
        return wizard;
    }

    kelm::files::MediaFormatRegistry registry;
    juce::AudioPluginFormatManager pluginFormats;
    juce::KnownPluginList knownPlugins;
    juce::AudioDeviceManager deviceManager;
    std::unique_ptr<AudioIO> audioIO;
};

/** A folder holding only a 10-minute stereo 16-bit WAV of tone, written once through the registry's encoder. */
juce::File tenMinuteFolder(kelm::files::MediaFormatRegistry& registry)
{
    static const juce::File folder = [&registry]
    {
        const auto made = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("WizardImportBench");
        made.deleteRecursively();
        made.createDirectory();
        const auto path = made.getChildFile("ten-minutes.wav").getFullPathName().toStdString();
        auto encoder = registry.findFormatForFile(path)->createEncoder();
        if (!encoder->openFile(path, stereo))
            return juce::File();
        const auto block = toneSecond();
        for (std::int64_t written = 0; written < tenMinutes; written += block.getNumFrames())
            encoder->write(block);
        encoder->finish();
        return made;
    }();
    return folder;
}

/** An hour of stereo tone in the clip's store as one region, as an import leaves it, with 100 track splits. */
void fillWithAnHour(kelm::audio::AudioClip& clip)
{
    const auto block = toneSecond();
    auto region = clip.createTemporaryAudio();
    region->setFormat(clip.getFormat());
    {
        auto writer = region->createAudioWriter();
        for (std::int64_t written = 0; written < sixtyMinutes; written += block.getNumFrames())
            writer->write(block);
    }
    const auto segments = clip.commitTemporaryAudio(region);
    for (int c = 0; c < 2; ++c)
        clip.insertSegment(clip.makeChannelSelection(c), 0, segments[static_cast<std::size_t>(c)], false);
    for (int i = 0; i < 100; ++i)
    {
        auto split = std::make_shared<kelm::Anchor>(kelm::AnchorType::TrackSplit, sixtyMinutes / 100 * i, 0);
        split->setName("Track " + std::to_string(i + 1));
        clip.AnchorSupport::addAnchor(split);
    }
}
} // namespace

// From the click on Next with the file selected until its audio is in the clip. The stall is the longest time the
// message thread spent away from its loop (the click's own handling included), over every iteration.
static void BM_WizardImportTenMinutes(benchmark::State& state)
{
    Services services;
    const auto folder = tenMinuteFolder(services.registry);
    if (folder == juce::File())
    {
        state.SkipWithError("the WAV fixture could not be written");
        return;
    }
    kelm::editing::getGlobalProperties().setString(kelm::editing::GlobalProperty::mediaBrowserFolder,
                                                   folder.getFullPathName().toStdString(), false);
    double longestStallMs = 0.0;
    for (auto _ : state)
    {
        state.PauseTiming();
        auto wizard = services.makeWizard();
        wizard->showPage(CleaningWizardPage::importFilesPageId);
        auto* page = dynamic_cast<CleaningWizardImportFilesPage*>(wizard->getCurrentPage());
        auto* browser = page != nullptr ? page->getBrowser() : nullptr;
        if (browser == nullptr)
        {
            state.SkipWithError("no media browser on the import page");
            return;
        }
        pumpUntil([&] { return !browser->isListing() && browser->getNumRows() == 1; });
        juce::ListBox* list = nullptr;
        for (auto* child : browser->getChildren())
            if (auto* box = dynamic_cast<juce::ListBox*>(child))
                list = box;
        if (list == nullptr)
        {
            state.SkipWithError("no file list in the browser");
            return;
        }
        list->selectRow(0);
        auto* next = dynamic_cast<juce::Button*>(wizard->findChildWithID("nextButton"));
        state.ResumeTiming();

        using Clock = std::chrono::steady_clock;
        const auto toMs = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
        const auto timeout = Clock::now() + std::chrono::seconds(60);
        next->triggerClick();
        while (wizard->clip->getLength() < tenMinutes && Clock::now() < timeout)
        {
            const auto before = Clock::now();
            juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
            // The loop itself waits 1 ms; whatever ran beyond that held the thread.
            longestStallMs = std::max(longestStallMs, toMs(Clock::now() - before) - 1.0);
        }

        state.PauseTiming();
        if (wizard->clip->getLength() != tenMinutes)
            state.SkipWithError("the import did not finish");
        wizard.reset();
        state.ResumeTiming();
    }
    state.counters["stall_ms"] = longestStallMs;
}
BENCHMARK(BM_WizardImportTenMinutes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The repair page as the wizard builds it over a 60-minute clip with 100 track splits: construction, layout at the
// wizard's page size and the first paint of the page and its children.
static void BM_RepairPageFirstPaint(benchmark::State& state)
{
    Services services;
    auto wizard = services.makeWizard();
    fillWithAnHour(*wizard->clip);
    for (auto _ : state)
    {
        CleaningWizardRestorationPage page(wizard.get());
        page.setBounds(0, 0, 1000, 640);
        benchmark::DoNotOptimize(page.createComponentSnapshot(page.getLocalBounds()).getPixelAt(0, 0));
        state.PauseTiming();
        // The clip editor's first bitmap is delivered from its worker; it is measured with the clip editor.
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_RepairPageFirstPaint)->Unit(benchmark::kMillisecond)->UseRealTime();

// The refresh the page runs on each transport change and edit, over the same clip.
static void BM_RepairPageUpdateControls(benchmark::State& state)
{
    Services services;
    auto wizard = services.makeWizard();
    fillWithAnHour(*wizard->clip);
    CleaningWizardRestorationPage page(wizard.get());
    page.setBounds(0, 0, 1000, 640);
    for (auto _ : state)
        page.updateControls();
}
BENCHMARK(BM_RepairPageUpdateControls)->Unit(benchmark::kMicrosecond);
