#include "dsp/io/SampleFormatConverter.h"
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
#include "formats/AudioFileProperty.h"
#include "formats/WaveDecoder.h"
#include "formats/WaveEncoder.h"
#include "tests/editing/ProcessingTestSupport.h"
#include "tests/support/SignalTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <numbers>

namespace exportendtoendtest
{

// The library's main road: a WAV file imported into a clip, read through a processing chain and exported as a
// track, the way the cleaning wizard does it (tasks on the clip's worker).
namespace
{
using namespace kelm;
using namespace kelm::audio;

constexpr double rate = 44100.0;

/** Waits for the end of the tasks started through a clip. */
class TaskWaiter : public AudioClip::Listener
{
public:
    void taskCompleted(AudioClip&, const std::shared_ptr<BaseTask>&) override { end({}); }
    void taskAborted(AudioClip&, const std::shared_ptr<BaseTask>&, const std::string& message) override
    {
        end(message.empty() ? "cancelled" : message);
    }

    /** Starts the task on the clip's worker and returns "" when it completed, else its abort text. */
    std::string run(AudioClip& clip, std::shared_ptr<BaseTask> task)
    {
        std::unique_lock lock(mutex);
        done = false;
        clip.startTask(std::move(task));
        if (!wake.wait_for(lock, std::chrono::minutes(5), [&] { return done; }))
            return "timed out";
        return outcome;
    }

private:
    void end(std::string message)
    {
        std::lock_guard lock(mutex);
        outcome = std::move(message);
        done = true;
        wake.notify_all();
    }

    std::mutex mutex;
    std::condition_variable wake;
    bool done = false;
    std::string outcome;
};

class ExportEndToEndTest : public testing::Test
{
protected:
    void SetUp() override
    {
        folder = test::makeTestFolder("end-to-end");
        clip = std::make_shared<AudioClip>();
        clip->addListener(&waiter);
    }
    void TearDown() override { clip->removeListener(&waiter); }

    /** Writes the signal as a 32-bit float WAV file. */
    void writeWave(const std::string& path, const Signal32& signal)
    {
        auto encoder = std::make_shared<files::WaveEncoder>();
        files::setNumberFormat(*encoder, NumberFormat::float32, false);
        ASSERT_TRUE(encoder->openFile(path, test::makeFormat(signal.getNumChannels(), rate)));
        ASSERT_EQ(encoder->write(signal), signal.getNumFrames());
    }

    static Signal32 readWave(const std::string& path)
    {
        auto decoder = std::make_shared<files::WaveDecoder>();
        EXPECT_TRUE(decoder->openFile(path));
        Signal32 all(decoder->getFormat().getNumChannels(), static_cast<int>(decoder->getLength()));
        EXPECT_EQ(decoder->read(all), all.getNumFrames());
        return all;
    }

    /** Source file -> import into the clip -> processing reader over the chain -> export to a float WAV file;
        returns the exported audio. */
    Signal32 importAndExport(const Signal32& source, const std::shared_ptr<BaseAudioProcessor>& chain)
    {
        const std::string sourcePath = folder + "/source.wav";
        const std::string exportPath = folder + "/track.wav";
        writeWave(sourcePath, source);

        auto decoder = std::make_shared<files::WaveDecoder>();
        EXPECT_TRUE(decoder->openFile(sourcePath));
        const std::int64_t length = decoder->getLength();
        EXPECT_EQ(waiter.run(*clip, std::make_shared<editing::ImportAudioTask>(
                                        "Import", decoder, types::Range<long long>(0, length), clip, 0, nullptr)),
                  "");

        chain->setFormats(clip->getFormat(), clip->getFormat());
        auto reader = std::make_shared<AudioProcessingReader>(clip->createAudioReader(), chain);
        auto encoder = std::make_shared<files::WaveEncoder>();
        files::setNumberFormat(*encoder, NumberFormat::float32, false);
        auto file = editing::ExportFileWriter::create(encoder, exportPath, clip->getFormat());
        encoder.reset();
        EXPECT_NE(file, nullptr);
        EXPECT_EQ(waiter.run(*clip, std::make_shared<editing::ExportAudioTask>(exportPath, file, reader, 0, length)),
                  "");
        file.reset();
        return readWave(exportPath);
    }

    std::string folder;
    std::shared_ptr<AudioClip> clip;
    TaskWaiter waiter;
};

/** Decaying notes of a few partials: non-periodic, so a cross-correlation has one clear peak. */
Signal32 makeNotes(int channels, int frames, int firstFrame, int lastFrame, double peak)
{
    const double notes[] = {220.0, 277.2, 329.6, 440.0, 392.0, 523.3, 659.3, 587.3};
    const int noteFrames = static_cast<int>(0.25 * rate);
    Signal32 s(channels, frames, 0.0f);
    for (int c = 0; c < channels; ++c)
        for (int t = firstFrame; t < lastFrame; ++t)
        {
            const int note = (t - firstFrame) / noteFrames;
            const double local = static_cast<double>(t - firstFrame - note * noteFrames) / rate;
            const double f = notes[note % 8];
            double v = 0.0;
            for (int p = 1; p <= 4; ++p)
                v += std::exp(-local * 4.0) * std::sin(2.0 * std::numbers::pi * p * f * local + c) / p;
            s.getWritePointer(c)[t] = static_cast<float>(peak * v / 2.1);
        }
    return s;
}

/** The lag in [-maxLag, maxLag] at which b best matches a over [from, to) of channel 0 (b[t + lag] against a[t]). */
int correlationPeakLag(const Signal32& a, const Signal32& b, int from, int to, int maxLag)
{
    const float* x = a.getReadPointer(0);
    const float* y = b.getReadPointer(0);
    int bestLag = 0;
    double best = -1e300;
    for (int lag = -maxLag; lag <= maxLag; ++lag)
    {
        double sum = 0.0;
        for (int t = from; t < to; ++t)
            sum += static_cast<double>(x[t]) * y[t + lag];
        if (sum > best)
        {
            best = sum;
            bestLag = lag;
        }
    }
    return bestLag;
}

TEST_F(ExportEndToEndTest, IdentityChainExportIsSampleIdenticalToTheSource)
{
    const int frames = 66150;
    Signal32 source = makeNotes(2, frames, 0, frames, 0.5);
    test::addGaussianNoise(source, 0.05, 3);
    const Signal32 exported = importAndExport(source, std::make_shared<CompositeAudioProcessor>());

    ASSERT_EQ(exported.getNumChannels(), 2);
    ASSERT_EQ(exported.getNumFrames(), frames);
    for (int c = 0; c < 2; ++c)
        for (int t = 0; t < frames; ++t)
            ASSERT_EQ(exported.getReadPointer(c)[t], source.getReadPointer(c)[t]) << "channel " << c << " frame " << t;
}

TEST_F(ExportEndToEndTest, RestorationChainGivesAnAlignedTrackOfTheSourceLengthWithLessNoise)
{
    // Noise alone, then notes with clicks over the noise, then noise alone again.
    const int frames = 3 * 44100;
    const int musicStart = 22050;
    const int musicEnd = frames - 22050;
    Signal32 source = makeNotes(1, frames, musicStart, musicEnd, 0.5);
    test::addGaussianNoise(source, 0.01, 11);
    for (int start = musicStart + 1000; start + 40 < musicEnd; start += 4410)
        for (int k = 0; k < 8; ++k)
            source.getWritePointer(0)[start + k] += (k % 2 ? -0.4f : 0.4f) * std::exp(-0.3f * k);

    auto chain = std::make_shared<CompositeAudioProcessor>();
    chain->insertProcessor(-1, std::make_shared<Declipper>());
    chain->insertProcessor(-1, std::make_shared<Declicker>());
    chain->insertProcessor(-1, std::make_shared<Dehummer>());
    chain->insertProcessor(-1, std::make_shared<Denoiser>());
    const Signal32 exported = importAndExport(source, chain);

    ASSERT_EQ(exported.getNumFrames(), frames);
    // The chain's latency is about 8,000 frames: a track exported without alignment would peak there.
    EXPECT_EQ(correlationPeakLag(source, exported, 44100, 44100 + 16384, 9000), 0);

    const int tailFrom = musicEnd + 4410;
    const int tailTo = frames - 2205;
    const double reductionDb =
        20.0 * std::log10(test::rms(source, tailFrom, tailTo) / test::rms(exported, tailFrom, tailTo));
    RecordProperty("noiseReductionDb", std::to_string(reductionDb));
    EXPECT_GT(reductionDb, 6.0);

    // What is left of the clicks: the largest departure from the clean notes around each click.
    const Signal32 clean = makeNotes(1, frames, musicStart, musicEnd, 0.5);
    double sourceClicks = 0.0;
    double exportedClicks = 0.0;
    for (int start = musicStart + 1000; start + 40 < musicEnd; start += 4410)
        for (int t = start; t < start + 8; ++t)
        {
            const float reference = clean.getReadPointer(0)[t];
            sourceClicks =
                std::max(sourceClicks, std::abs(static_cast<double>(source.getReadPointer(0)[t] - reference)));
            exportedClicks =
                std::max(exportedClicks, std::abs(static_cast<double>(exported.getReadPointer(0)[t] - reference)));
        }
    const double clickReductionDb = 20.0 * std::log10(sourceClicks / exportedClicks);
    RecordProperty("clickReductionDb", std::to_string(clickReductionDb));
    EXPECT_GT(clickReductionDb, 6.0);
}
} // namespace
} // namespace exportendtoendtest
