/*
 * Builds a synthetic recording once, imports it into an audio clip that both cases share, and
 * times exports of that clip to a WAV file in the temporary folder. For each iteration a new
 * processor chain is wrapped around a new clip reader, and an export task pulls audio through that
 * reader into a file writer. A listener reports whether the task completed, and a run that did not
 * is marked as an error instead of giving a figure. The two cases differ only in whether the chain
 * holds processors.
 */
#include "core/BaseTask.h"
#include "dsp/processors/CompositeAudioProcessor.h"
#include "dsp/restoration/Declicker.h"
#include "dsp/restoration/Declipper.h"
#include "dsp/restoration/Dehummer.h"
#include "dsp/restoration/Denoiser.h"
#include "editing/AudioClip.h"
#include "editing/AudioProcessingReader.h"
#include "editing/ExportAudioTask.h"
#include "editing/ExportFileWriter.h"
#include "editing/ImportAudioTask.h"
#include "formats/WaveEncoder.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>

// The cleaning wizard's export: ten minutes of stereo 44.1 kHz read from a clip through a processing reader over
// the four-processor restoration chain (clip repair, click removal, hum removal, noise reduction at their
// defaults) and written as a 16-bit WAV file, on one core. "xRealTime" is seconds of audio exported per second.
// The identity-chain case shows what the road costs without the processors.
namespace
{
using namespace kelm;
using namespace kelm::audio;

constexpr double rate = 44100.0;
constexpr std::int64_t exportFrames = 10 * 60 * 44100;

/** Music-like material made on the fly: decaying notes of a few partials over noise, with a click every 50 ms. */
class RecordingReader : public BaseAudioReader
{
public:
    RecordingReader()
    {
        format = makeChannelLayout(2, rate);
        length = exportFrames;
    }

    // Fills the whole block and never reports an end, even past length, so the caller must stop
    // after exportFrames. Reads can only run forwards, because position is the sole record of
    // where the material stands.
    int read(Signal32& block) override
    {
        const double notes[] = {220.0, 277.2, 329.6, 440.0, 392.0, 523.3, 659.3, 587.3};
        // A quarter of a second, so the eight notes repeat every two seconds. Five click spacings
        // fit exactly into one note, which puts a click on each note's onset.
        const std::int64_t noteFrames = 11025;
        const std::int64_t clickSpacing = 2205;
        for (int c = 0; c < block.getNumChannels(); ++c)
        {
            float* out = block.getWritePointer(c);
            for (int i = 0; i < block.getNumFrames(); ++i)
            {
                const std::int64_t t = position + i;
                const std::int64_t note = t / noteFrames;
                // Time since the note began, so phase and decay restart with each note; the
                // envelope has fallen to exp(-1), about 0.37, when the next one starts.
                const double local = static_cast<double>(t - note * noteFrames) / rate;
                const double f = notes[note % 8];
                double v = 0.0;
                for (int p = 1; p <= 4; ++p)
                    v += std::exp(-local * 4.0) * std::sin(2.0 * std::numbers::pi * p * f * local + c) / p;
                // The four partials sum to at most 1 + 1/2 + 1/3 + 1/4 = 2.08, so the notes stay
                // within 0.42. With a click of 0.3 on top the peak is about 0.72 plus the faint
                // noise, which leaves room below full scale.
                v = 0.2 * v + noise(random);
                const std::int64_t sinceClick = t % clickSpacing;
                // A click lasts eight frames with alternating sign, from 0.3 down to about 0.04 in
                // size.
                if (sinceClick < 8)
                    v += (sinceClick % 2 ? -0.3 : 0.3) * std::exp(-0.3 * static_cast<double>(sinceClick));
                out[i] = static_cast<float>(v);
            }
        }
        // Moved on only after the channel loop, so that both channels are computed for the same
        // times.
        position += block.getNumFrames();
        return block.getNumFrames();
    }

private:
    std::int64_t position = 0;
    std::mt19937 random{7};
    std::normal_distribution<double> noise{0.0, 0.01};
};

/** The clip, imported once for every case. */
std::shared_ptr<AudioClip> getRecordingClip()
{
    // The initialiser runs on the first call only. If it throws, the static stays uninitialised
    // and the next call tries the import again.
    static const std::shared_ptr<AudioClip> clip = []
    {
        auto imported = std::make_shared<AudioClip>();
        editing::ImportAudioTask import("Import", std::make_shared<RecordingReader>(),
                                        types::Range<long long>(0, exportFrames), imported, 0, nullptr);
        import.run();
        if (imported->getLength() != exportFrames)
            throw std::runtime_error("The benchmark recording could not be imported");
        return imported;
    }();
    return clip;
}

class ResultListener : public BaseTask::Listener
{
public:
    void taskCompleted(BaseTask*) override { completed = true; }
    bool completed = false;
};

void runExport(benchmark::State& state, bool restorationChain)
{
    // Fetched before the timed loop, so generating and importing the recording does not count as
    // export time.
    const auto clip = getRecordingClip();
    const std::string path = (std::filesystem::temp_directory_path() / "kelm-export-bench.wav").string();
    for (auto _ : state)
    {
        auto chain = std::make_shared<CompositeAudioProcessor>();
        if (restorationChain)
        {
            chain->insertProcessor(-1, std::make_shared<Declipper>());
            chain->insertProcessor(-1, std::make_shared<Declicker>());
            chain->insertProcessor(-1, std::make_shared<Dehummer>());
            chain->insertProcessor(-1, std::make_shared<Denoiser>());
        }
        chain->setFormats(clip->getFormat(), clip->getFormat());
        auto reader = std::make_shared<AudioProcessingReader>(clip->createAudioReader(), chain);
        auto file = editing::ExportFileWriter::create(std::make_shared<files::WaveEncoder>(), path, clip->getFormat());
        if (!file)
        {
            // SkipWithError does not leave the loop by itself, so the break has to follow it.
            state.SkipWithError("cannot create the export file");
            break;
        }
        ResultListener listener;
        editing::ExportAudioTask task(path, file, reader, 0, exportFrames, &listener);
        // Gives up this function's own hold on the writer before the task runs.
        file.reset();
        task.run();
        if (!listener.completed)
        {
            state.SkipWithError("the export did not complete");
            break;
        }
    }
    // Reached after a break as well; if no file was created, remove just returns false.
    std::filesystem::remove(path);
    state.counters["xRealTime"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * exportFrames / rate, benchmark::Counter::kIsRate);
}

void BM_ExportTenMinutesThroughRestorationChain(benchmark::State& state)
{
    runExport(state, true);
}
// With UseRealTime the rate counter divides by wall-clock time, so waiting on the disk counts too:
// 600 seconds of audio exported in 30 seconds gives 20.
BENCHMARK(BM_ExportTenMinutesThroughRestorationChain)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

void BM_ExportTenMinutesThroughIdentityChain(benchmark::State& state)
{
    runExport(state, false);
}
BENCHMARK(BM_ExportTenMinutesThroughIdentityChain)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
} // namespace
