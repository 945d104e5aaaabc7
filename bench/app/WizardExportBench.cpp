// The cleaning wizard's export of ten tracks: ten minutes of stereo 44.1 kHz (notes, noise, hum and clicks) in the
// wizard's clip with a track split every minute, from startExport to "Completed." while the message thread runs
// as in the application. Each case reports "xRealTime" (seconds of audio exported per second) and "stallMs", the
// longest time the message thread did not come round (a 1-ms timer's longest gap).
// The library cases run the same tasks over the same chain and material one after another on the calling thread:
// the road without the wizard, its worker and its message-thread hand-offs.
// Targets: WAV with all four processors on at most 60 s (10x real time); the wizard at most 1.1 x its library case
// plus 2 s, at the start settings and with all four on; FLAC at most 1.3 x WAV; stalls at most 50 ms.
#include "app/wizard/CleaningWizard.h"
#include "core/Anchor.h"
#include "editing/AudioProcessingReader.h"
#include "editing/ExportAudioTask.h"
#include "editing/ExportFileWriter.h"
#include "editing/ImportAudioTask.h"
#include "formats/MediaFormatRegistry.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>

namespace
{
using namespace kelm;
using namespace kelm::audio;

constexpr double rate = 44100.0;
constexpr std::int64_t recordingFrames = 10 * 60 * 44100;
constexpr int trackCount = 10;

/** Decaying notes of a few partials over noise and 50 Hz hum with its odd harmonics, a click every 250 ms; made
    on the fly. */
class WornRecordingReader : public BaseAudioReader
{
public:
    WornRecordingReader()
    {
        format = makeChannelLayout(2, rate);
        length = recordingFrames;
    }

    int read(Signal32& block) override
    {
        const double notes[] = {220.0, 277.2, 329.6, 440.0, 392.0, 523.3, 659.3, 587.3};
        const std::int64_t noteFrames = 22050;
        const std::int64_t clickSpacing = 11025;
        for (int c = 0; c < block.getNumChannels(); ++c)
        {
            float* out = block.getWritePointer(c);
            for (int i = 0; i < block.getNumFrames(); ++i)
            {
                const std::int64_t t = position + i;
                const std::int64_t note = t / noteFrames;
                const double local = static_cast<double>(t - note * noteFrames) / rate;
                const double seconds = static_cast<double>(t) / rate;
                double v = 0.0;
                for (int p = 1; p <= 4; ++p)
                    v +=
                        std::exp(-local * 4.0) * std::sin(2.0 * std::numbers::pi * p * notes[note % 8] * local + c) / p;
                v = 0.2 * v + noise(random);
                for (int h = 1; h <= 5; h += 2)
                    v += 0.02 / h * std::sin(2.0 * std::numbers::pi * 50.0 * h * seconds);
                if (const std::int64_t sinceClick = t % clickSpacing; sinceClick < 8)
                    v += sinceClick % 2 != 0 ? -0.4 : 0.4;
                out[i] = static_cast<float>(v);
            }
        }
        position += block.getNumFrames();
        return block.getNumFrames();
    }

private:
    std::int64_t position = 0;
    std::mt19937 random{62};
    std::normal_distribution<double> noise{0.0, 0.0056};
};

/** The clip with its ten track splits, imported once for every case. */
std::shared_ptr<AudioClip> getRecordingClip()
{
    static const std::shared_ptr<AudioClip> clip = []
    {
        auto imported = std::make_shared<AudioClip>();
        editing::ImportAudioTask import("Import", std::make_shared<WornRecordingReader>(),
                                        types::Range<long long>(0, recordingFrames), imported, 0, nullptr);
        import.run();
        if (imported->getLength() != recordingFrames)
            throw std::runtime_error("The benchmark recording could not be imported");
        for (int track = 0; track < trackCount; ++track)
        {
            auto split = std::make_shared<Anchor>(AnchorType::TrackSplit, recordingFrames / trackCount * track, 0);
            split->setName("Track " + std::to_string(track + 1));
            imported->addAnchor(split);
        }
        return imported;
    }();
    return clip;
}

enum class Chain
{
    startSettings,
    allFourOn
};

/** The wizard over the benchmark clip with the chain set as the repair page's switches set it, the type chosen and
    an empty folder to export into. */
class WizardSetup
{
public:
    WizardSetup(Chain chain, const std::string& typeName)
    {
        registry.registerDefaultFormats();
        folder.deleteRecursively();
        folder.createDirectory();
        wizard.clip = getRecordingClip();
        if (chain == Chain::allFourOn)
        {
            wizard.restorationChain->setBypassed(wizard.declipperIndex, false);
            wizard.declicker->setParameterValue(Declicker::enableDeclickIndex, 1.0f, nullptr, true);
            wizard.declicker->setParameterValue(Declicker::enableDecrackleIndex, 1.0f, nullptr, true);
            wizard.restorationChain->setBypassed(wizard.dehummerIndex, false);
            wizard.restorationChain->setBypassed(wizard.denoiserIndex, false);
        }
        const auto types = registry.getWritableFileTypes();
        for (size_t i = 0; i < types.size(); ++i)
            if (types[i].description.rfind(typeName + " ", 0) == 0)
                wizard.setFileFilterIndex(static_cast<int>(i));
        wizard.setDestinationFolderText(folder.getFullPathName());
        wizard.albumName = "Album";
    }
    ~WizardSetup() { folder.deleteRecursively(); }

    juce::File getAlbumFolder() const { return folder.getChildFile("Album"); }

    files::MediaFormatRegistry registry;
    CleaningWizard wizard{&registry, nullptr, nullptr, 4, nullptr, std::make_shared<editing::Clipboard>(), nullptr};
    juce::File folder =
        juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("kelm-wizard-export-bench");
};

/** The longest gap between the callbacks of a 1-ms timer on the message thread. */
class StallWatch : private juce::Timer
{
public:
    StallWatch() { startTimer(1); }
    ~StallWatch() override { stopTimer(); }
    double getLongestGapMs() const { return longest; }

private:
    void timerCallback() override
    {
        const auto now = juce::Time::getMillisecondCounterHiRes();
        if (last > 0.0)
            longest = std::max(longest, now - last);
        last = now;
    }

    double last = 0.0;
    double longest = 0.0;
};

void report(benchmark::State& state, double seconds, double stallMs)
{
    state.counters["xRealTime"] = static_cast<double>(recordingFrames) / rate / seconds;
    state.counters["stallMs"] = stallMs;
}

void runWizardExport(benchmark::State& state, Chain chain, const std::string& typeName)
{
    for (auto _ : state)
    {
        WizardSetup setup(chain, typeName);
        if (setup.wizard.getSelectedFormat() == nullptr)
        {
            state.SkipWithError("no such file type");
            break;
        }
        StallWatch watch;
        const auto start = juce::Time::getMillisecondCounterHiRes();
        if (!setup.wizard.startExport())
        {
            state.SkipWithError("the export did not start");
            break;
        }
        bool failed = false;
        while (!setup.wizard.getLogLines().contains("Information: Completed.") && !failed)
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
            failed = setup.wizard.getLogLines().joinIntoString("\n").contains("Error: ");
        }
        const auto seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
        if (failed)
        {
            state.SkipWithError(setup.wizard.getLogLines().joinIntoString("\n").toRawUTF8());
            break;
        }
        state.SetIterationTime(seconds);
        report(state, seconds, watch.getLongestGapMs());
    }
}

class Completion : public BaseTask::Listener
{
public:
    void taskCompleted(BaseTask*) override { completed = true; }
    bool completed = false;
};

/** The same tracks through the same chain, each an export task run here, one after another. */
void runLibraryExport(benchmark::State& state, Chain chain)
{
    for (auto _ : state)
    {
        WizardSetup setup(chain, "Wave Audio");
        auto& wizard = setup.wizard;
        setup.getAlbumFolder().createDirectory();
        const auto start = juce::Time::getMillisecondCounterHiRes();
        for (const auto& track : wizard.getTracks())
        {
            const auto path = setup.getAlbumFolder().getChildFile(track.name + ".wav").getFullPathName().toStdString();
            auto writer = editing::ExportFileWriter::create(wizard.getSelectedFormat()->createEncoder(), path,
                                                            wizard.projectFormat);
            auto source =
                std::make_shared<AudioProcessingReader>(wizard.clip->createAudioReader(), wizard.restorationChain);
            Completion completion;
            editing::ExportAudioTask task(path, std::move(writer), std::move(source), track.begin, track.end,
                                          &completion);
            task.run();
            if (!completion.completed)
            {
                state.SkipWithError("a track was not exported");
                return;
            }
        }
        const auto seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
        state.SetIterationTime(seconds);
        report(state, seconds, 0.0);
    }
}

void BM_WizardExportWavAtStartSettings(benchmark::State& state)
{
    runWizardExport(state, Chain::startSettings, "Wave Audio");
}
BENCHMARK(BM_WizardExportWavAtStartSettings)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);

void BM_LibraryExportWavAtStartSettings(benchmark::State& state)
{
    runLibraryExport(state, Chain::startSettings);
}
BENCHMARK(BM_LibraryExportWavAtStartSettings)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);

void BM_WizardExportWavAllFourOn(benchmark::State& state)
{
    runWizardExport(state, Chain::allFourOn, "Wave Audio");
}
BENCHMARK(BM_WizardExportWavAllFourOn)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);

void BM_LibraryExportWavAllFourOn(benchmark::State& state)
{
    runLibraryExport(state, Chain::allFourOn);
}
BENCHMARK(BM_LibraryExportWavAllFourOn)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);

void BM_WizardExportFlacAllFourOn(benchmark::State& state)
{
    runWizardExport(state, Chain::allFourOn, "FLAC Audio");
}
BENCHMARK(BM_WizardExportFlacAllFourOn)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);
} // namespace
