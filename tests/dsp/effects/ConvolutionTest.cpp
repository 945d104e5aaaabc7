#include "dsp/effects/Convolution.h"
#include "dsp/effects/ImpulseResponseFileList.h"
#include "dsp/processors/LongWorkProbe.h"
#include "formats/AudioFileOpener.h"
#include "formats/AudioFileProperty.h"
#include "formats/FlacEncoder.h"
#include "formats/WaveEncoder.h"
#include "tests/dsp/effects/EffectsTestSupport.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/SignalTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace convolutiontest
{

using namespace kelm;
using namespace kelm::audio;
using namespace kelm::test;

namespace
{
constexpr double rate = 44100.0;

class ConvolutionTest : public testing::Test
{
protected:
    void SetUp() override
    {
        const char* tmp = std::getenv("TMPDIR");
        folder = std::filesystem::path(tmp ? tmp : "/tmp") /
                 ("convolution-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    std::string writeWave(const std::string& name, const Signal32& s, double fileRate = rate,
                          NumberFormat number = NumberFormat::float32)
    {
        const std::string path = (folder / name).string();
        files::WaveEncoder encoder;
        files::setNumberFormat(encoder, number, false);
        EXPECT_TRUE(encoder.openFile(path, makeChannelLayout(s.getNumChannels(), fileRate)));
        if (s.getNumFrames() > 0)
        {
            EXPECT_EQ(encoder.write(s), s.getNumFrames());
        }
        EXPECT_TRUE(encoder.finish());
        return path;
    }

    std::string writeBytes(const std::string& name, const std::string& bytes)
    {
        const std::string path = (folder / name).string();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    std::unique_ptr<Convolution> makeConvolution(Convolution::Topology topology, int channels = 2, int blockSize = 512)
    {
        auto p = std::make_unique<Convolution>(files::makeAudioFileOpener());
        p->setParameterValue(Convolution::topologyIndex, static_cast<float>(topology), nullptr, false);
        p->setParameterValue(Convolution::reverbLevelIndex, 0.0f, nullptr, false);
        prepareProcessor(*p, rate, channels, blockSize);
        return p;
    }

    std::filesystem::path folder;
};

Signal32 decayingNoise(int channels, int frames, unsigned seed, double decayDbPerSecond = 30.0)
{
    Signal32 h = makeGaussianNoise(channels, frames, 0.3, seed);
    for (int c = 0; c < channels; ++c)
        for (int t = 0; t < frames; ++t)
            h.getWritePointer(c)[t] *= static_cast<float>(std::pow(10.0, -decayDbPerSecond * t / rate / 20.0));
    return h;
}

/** Full convolution of x's row with h's row in double, cut to frames. */
std::vector<double> directConvolution(const float* x, int xFrames, const float* h, int hFrames, int frames)
{
    std::vector<double> y(static_cast<std::size_t>(frames), 0.0);
    for (int i = 0; i < xFrames; ++i)
        for (int k = 0; k < hFrames && i + k < frames; ++k)
            y[static_cast<std::size_t>(i + k)] += static_cast<double>(x[i]) * h[k];
    return y;
}

double squaredLevel(const Signal32& s)
{
    return s.getNumChannels() * energy(s, 0, s.getNumFrames()) / s.getNumFrames();
}

/** The stream through the processor in blocks, followed by silence up to frames. */
Signal32 runStream(Convolution& p, const Signal32& x, int frames, int blockSize = 512)
{
    Signal32 padded(x.getNumChannels(), frames, 0.0f);
    padded.copyRangeFrom(0, x, 0, std::min(x.getNumFrames(), frames));
    Signal32 out(x.getNumChannels(), frames);
    for (int start = 0; start < frames; start += blockSize)
    {
        const int n = std::min(blockSize, frames - start);
        out.copyFrom(start, p.process(padded.getRegion(start, n), false));
    }
    return out;
}

/** out - dry x (the wet part) relative to the expected rows, in dB. */
double wetErrorDb(const Signal32& out, const Signal32& x, float dry, const std::vector<std::vector<double>>& expected)
{
    double signal = 0.0, error = 0.0;
    for (std::size_t c = 0; c < expected.size(); ++c)
        for (std::size_t t = 0; t < expected[c].size(); ++t)
        {
            const double input =
                static_cast<int>(t) < x.getNumFrames() ? x.getReadPointer(static_cast<int>(c))[t] : 0.0;
            const double wet = out.getReadPointer(static_cast<int>(c))[t] - dry * input;
            signal += expected[c][t] * expected[c][t];
            error += (wet - expected[c][t]) * (wet - expected[c][t]);
        }
    return 10.0 * std::log10(error / signal);
}
} // namespace

TEST_F(ConvolutionTest, ParameterTableAndName)
{
    Convolution p(files::makeAudioFileOpener());
    expectParameterTable(p, {{0, "DryLevel", "dB", -48, 12, 0, 2},
                             {1, "ReverbLevel", "dB", -48, 12, -12, 2},
                             {2, "Topology", "", 0, 2, 0, 0},
                             {3, "PreDelay", "ms", 0, 1000, 0, 1}});
    EXPECT_EQ(p.getName(), "Convolve");
    EXPECT_EQ(p.getLatencyInfo().latency, 0);
}

TEST_F(ConvolutionTest, ParallelChannelsMatchADirectConvolution)
{
    auto p = makeConvolution(Convolution::Topology::parallelChannels);
    const Signal32 h = decayingNoise(2, 88200, 1);
    std::string error;
    ASSERT_TRUE(p->setImpulseResponseFile(0, writeWave("stereo.wav", h), error)) << error;
    ASSERT_TRUE(p->isValid());
    EXPECT_NEAR(p->getImpulseResponseDuration(), 2.0, 1e-9);
    const float gain = static_cast<float>(1.0 / std::sqrt(88200.0 * squaredLevel(h)));
    EXPECT_NEAR(p->getGain(), gain, gain * 1e-5);

    const Signal32 x = makeGaussianNoise(2, 2000, 0.3, 2);
    const int frames = 2000 + 88200;
    const Signal32 out = runStream(*p, x, frames);
    std::vector<std::vector<double>> expected;
    for (int c = 0; c < 2; ++c)
    {
        expected.push_back(directConvolution(x.getReadPointer(c), 2000, h.getReadPointer(c), 88200, frames));
        for (double& v : expected.back())
            v *= p->getGain();
    }
    EXPECT_LT(wetErrorDb(out, x, 1.0f, expected), -100.0);
}

TEST_F(ConvolutionTest, MonoInputSumsTheChannelsUnscaled)
{
    auto p = makeConvolution(Convolution::Topology::monoInput);
    const Signal32 h = decayingNoise(2, 700, 3);
    std::string error;
    ASSERT_TRUE(p->setImpulseResponseFile(0, writeWave("stereo.wav", h), error)) << error;
    const Signal32 x = makeGaussianNoise(2, 1500, 0.3, 4);
    const Signal32 out = runStream(*p, x, 2500);
    Signal32 sum(1, 1500);
    for (int t = 0; t < 1500; ++t)
        sum.getWritePointer(0)[t] = x.getReadPointer(0)[t] + x.getReadPointer(1)[t];
    std::vector<std::vector<double>> expected;
    for (int c = 0; c < 2; ++c)
    {
        expected.push_back(directConvolution(sum.getReadPointer(0), 1500, h.getReadPointer(c), 700, 2500));
        for (double& v : expected.back())
            v *= p->getGain();
    }
    EXPECT_LT(wetErrorDb(out, x, 1.0f, expected), -100.0);
}

TEST_F(ConvolutionTest, MatrixNeedsAStereoResponsePerOutputPaddedToTheLongest)
{
    auto p = makeConvolution(Convolution::Topology::matrixProcessing);
    const Signal32 h0 = decayingNoise(2, 300, 5);
    const Signal32 h1 = decayingNoise(2, 500, 6);
    std::string error;
    ASSERT_TRUE(p->setImpulseResponseFile(0, writeWave("left.wav", h0), error)) << error;
    EXPECT_FALSE(p->isValid());
    ASSERT_TRUE(p->setImpulseResponseFile(1, writeWave("right.wav", h1), error)) << error;
    ASSERT_TRUE(p->isValid());
    EXPECT_NEAR(p->getGain(), 1.0 / std::sqrt(500.0 * (squaredLevel(h0) + squaredLevel(h1))), 1e-6);
    const Signal32 x = makeGaussianNoise(2, 1000, 0.3, 7);
    const Signal32 out = runStream(*p, x, 1600);
    std::vector<std::vector<double>> expected(2, std::vector<double>(1600, 0.0));
    const Signal32* responses[] = {&h0, &h1};
    for (int o = 0; o < 2; ++o)
        for (int c = 0; c < 2; ++c)
        {
            const auto part = directConvolution(x.getReadPointer(c), 1000, responses[o]->getReadPointer(c),
                                                responses[o]->getNumFrames(), 1600);
            for (int t = 0; t < 1600; ++t)
                expected[o][t] += part[t] * p->getGain();
        }
    EXPECT_LT(wetErrorDb(out, x, 1.0f, expected), -100.0);
}

TEST_F(ConvolutionTest, MonoFileIsConvertedButAnOldMonoResponseIsNotValid)
{
    const Signal32 h = decayingNoise(1, 400, 8);
    const std::string path = writeWave("mono.wav", h);
    auto p = makeConvolution(Convolution::Topology::parallelChannels);
    std::string error;
    ASSERT_TRUE(p->setImpulseResponseFile(0, path, error)) << error;
    EXPECT_TRUE(p->isValid());

    auto q = makeConvolution(Convolution::Topology::parallelChannels, 1);
    ASSERT_TRUE(q->setImpulseResponseFile(0, path, error)) << error;
    ASSERT_TRUE(q->isValid());
    const AudioFormat stereo = makeChannelLayout(2, rate);
    ASSERT_TRUE(q->setFormats(stereo, stereo));
    EXPECT_FALSE(q->isValid());
    const Signal32 x = makeGaussianNoise(2, 512, 0.3, 9);
    EXPECT_EQ(maxAbsDifference(x, q->process(x, false)), 0.0);
}

TEST_F(ConvolutionTest, UnitEnergyResponseGivesItsConvolutionWhateverItsScale)
{
    Signal32 h = decayingNoise(1, 1000, 10);
    h.multiplyByConstantInPlace(static_cast<float>(1.0 / std::sqrt(energy(h, 0, 1000))));
    Signal32 h10 = h.multiplyByConstant(10.0f);
    const Signal32 x = makeGaussianNoise(1, 3000, 0.3, 11);
    Signal32 outputs[2];
    for (int i = 0; i < 2; ++i)
    {
        auto p = makeConvolution(Convolution::Topology::parallelChannels, 1);
        p->setParameterValue(Convolution::dryLevelIndex, -48.0f, nullptr, false);
        std::string error;
        ASSERT_TRUE(p->setImpulseResponseFile(0, writeWave("h" + std::to_string(i) + ".wav", i == 0 ? h : h10), error));
        outputs[i] = runStream(*p, x, 4000);
    }
    const auto expected = directConvolution(x.getReadPointer(0), 3000, h.getReadPointer(0), 1000, 4000);
    EXPECT_LT(wetErrorDb(outputs[0], x, std::pow(10.0f, -48.0f / 20.0f), {expected}), -100.0);
    EXPECT_LT(errorDb(outputs[0], outputs[1]), -100.0);
}

TEST_F(ConvolutionTest, PreDelayDelaysOnlyTheWetPart)
{
    auto p = makeConvolution(Convolution::Topology::parallelChannels, 1);
    p->setParameterValue(Convolution::preDelayIndex, 1000.0f, nullptr, false);
    p->setParameterValue(Convolution::dryLevelIndex, -6.0f, nullptr, false);
    Signal32 h(1, 64, 0.0f);
    h.getWritePointer(0)[0] = 1.0f;
    std::string error;
    ASSERT_TRUE(p->setImpulseResponseFile(0, writeWave("delta.wav", h), error));
    const Signal32 out = runStream(*p, makeImpulse(1, 1, 0), 46000);
    const float* y = out.getReadPointer(0);
    EXPECT_NEAR(y[0], std::pow(10.0f, -6.0f / 20.0f), 1e-6);
    int wetPeak = 1;
    for (int t = 1; t < 46000; ++t)
        if (std::abs(y[t]) > std::abs(y[wetPeak]))
            wetPeak = t;
    EXPECT_EQ(wetPeak, 44100);
    EXPECT_NEAR(y[44100], 1.0, 1e-5);
}

TEST_F(ConvolutionTest, TopologyChangeRebuildsBeforeTheNextBlock)
{
    const Signal32 h = decayingNoise(2, 600, 12);
    const std::string path = writeWave("stereo.wav", h);
    auto p = makeConvolution(Convolution::Topology::parallelChannels);
    auto reference = makeConvolution(Convolution::Topology::monoInput);
    std::string error;
    ASSERT_TRUE(p->setImpulseResponseFile(0, path, error));
    ASSERT_TRUE(reference->setImpulseResponseFile(0, path, error));
    p->process(makeGaussianNoise(2, 512, 0.3, 13), false);
    p->setParameterValue(Convolution::topologyIndex, 0.0f, nullptr, false);
    const Signal32 x = makeGaussianNoise(2, 512, 0.3, 14);
    EXPECT_LT(errorDb(reference->process(x, false), p->process(x, false)), -120.0);
}

TEST_F(ConvolutionTest, ClearImpulseResponsesReloadsEverySlotFromItsPath)
{
    auto p = makeConvolution(Convolution::Topology::parallelChannels);
    const std::string path = writeWave("ir.wav", decayingNoise(2, 500, 15));
    std::string error;
    ASSERT_TRUE(p->setImpulseResponseFile(0, path, error));
    EXPECT_EQ(p->getImpulseResponseFile(0), path);
    EXPECT_EQ(p->getImpulseResponseFileName(0), "ir.wav");
    EXPECT_EQ(p->getImpulseResponseFileName(3), "");
    writeWave("ir.wav", decayingNoise(2, 1500, 16));
    p->clearImpulseResponses();
    EXPECT_NEAR(p->getImpulseResponseDuration(), 1500.0 / rate, 1e-12);
    std::filesystem::remove(path);
    p->clearImpulseResponses();
    p->updateImpulseResponses();
    EXPECT_FALSE(p->isValid());
    EXPECT_EQ(p->getImpulseResponseDuration(), 0.0);
}

TEST_F(ConvolutionTest, EnvelopeFallsWithTheResponseAndShowsNegativeLobes)
{
    auto p = makeConvolution(Convolution::Topology::parallelChannels, 1);
    Signal32 h(1, 44100);
    for (int t = 0; t < 44100; ++t) // 60 dB in 1 s, every other sample negative
        h.getWritePointer(0)[t] = static_cast<float>((t % 2 == 0 ? 0.5 : -0.5) * std::pow(10.0, -3.0 * t / 44100.0));
    std::string error;
    ASSERT_TRUE(p->setImpulseResponseFile(0, writeWave("decay.wav", h), error));
    Signal32 envelope(1, 441);
    p->prepareImpulseResponse(envelope);
    ASSERT_EQ(envelope.getNumFrames(), 441);
    const float* e = envelope.getReadPointer(0);
    EXPECT_NEAR(e[0] - e[440], 60.0, 0.5);
    for (int i = 1; i < 441; ++i)
        ASSERT_LT(e[i], e[i - 1]) << i;
    Signal32 none(1, 10);
    Convolution(files::makeAudioFileOpener()).prepareImpulseResponse(none);
    EXPECT_TRUE(none.isEmpty());
}

namespace
{
std::string le32(std::uint32_t v)
{
    return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF), static_cast<char>((v >> 16) & 0xFF),
            static_cast<char>(v >> 24)};
}

/** A 16-bit mono 44.1 kHz WAV whose data chunk claims claimedBytes and holds frames frames. */
std::string waveClaiming(std::uint32_t claimedBytes, int frames)
{
    std::string fmt =
        le32(16) + std::string("\x01\x00\x01\x00", 4) + le32(44100) + le32(88200) + std::string("\x02\x00\x10\x00", 4);
    std::string data(static_cast<std::size_t>(frames) * 2, '\x10');
    return "RIFF" + le32(static_cast<std::uint32_t>(4 + 8 + 16 + 8 + data.size())) + "WAVE" + "fmt " + fmt + "data" +
           le32(claimedBytes) + data;
}
} // namespace

TEST_F(ConvolutionTest, RefusedFilesLeaveTheSlotEmptyAndTheAudioDry)
{
    Signal32 nan = decayingNoise(1, 200, 17);
    nan.getWritePointer(0)[50] = std::numeric_limits<float>::quiet_NaN();
    const std::string pipe = (folder / "pipe.wav").string();
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    std::filesystem::create_directories(folder / "folder.wav");
    struct Row
    {
        std::string path;
        std::string message;
    };
    const Row rows[] = {
        {(folder / "x.wav").string(), "The file x.wav does not exist."},
        {writeBytes("x.txt", "text"), "Unable to determine the format of x.txt"},
        {writeBytes("corrupt.wav", "RIFF\x10\x00\x00\x00WAVEjunkjunkjunk"), "Unable to parse the file corrupt.wav"},
        {writeWave("long.wav", Signal32(1, 31000, 0.1f), 1000.0, NumberFormat::pcm16),
         "The impulse response long.wav is longer than 30 seconds."},
        {writeWave("nan.wav", nan), "The impulse response nan.wav holds invalid samples."},
        {writeWave("empty.wav", Signal32(1, 0)), ""},
        {(folder / "folder.wav").string(), ""},
        {pipe, ""},
    };
    for (const Row& row : rows)
    {
        auto p = makeConvolution(Convolution::Topology::parallelChannels, 1);
        std::string error;
        EXPECT_FALSE(p->setImpulseResponseFile(0, row.path, error)) << row.path;
        EXPECT_FALSE(error.empty()) << row.path;
        if (!row.message.empty())
        {
            EXPECT_EQ(error, row.message);
        }
        EXPECT_EQ(p->getNumSlots(), 1);
        EXPECT_EQ(p->getImpulseResponseDuration(), 0.0) << row.path;
        EXPECT_FALSE(p->isValid());
        const Signal32 x = makeGaussianNoise(1, 512, 0.3, 18);
        EXPECT_EQ(maxAbsDifference(x, p->process(x, false)), 0.0) << row.path;
    }
}

// A FLAC response cut short loaded as its first half and silence; the decoder's report now refuses it.
TEST_F(ConvolutionTest, AResponseFileCutShortIsRefusedWithTheDecodersReport)
{
    const std::string path = (folder / "cut.flac").string();
    {
        files::FlacEncoder encoder;
        ASSERT_TRUE(encoder.openFile(path, makeChannelLayout(1, rate)));
        ASSERT_EQ(encoder.write(decayingNoise(1, 44100, 23)), 44100);
        ASSERT_TRUE(static_cast<files::BaseAudioEncoder&>(encoder).finish());
    }
    std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
    auto p = makeConvolution(Convolution::Topology::parallelChannels, 1);
    std::string error;
    EXPECT_FALSE(p->setImpulseResponseFile(0, path, error));
    EXPECT_EQ(error.rfind("The file cut.flac ends after 0:00.", 0), 0u) << error;
    EXPECT_NE(error.find(" of 0:01.00."), std::string::npos) << error;
    EXPECT_FALSE(p->isValid());
}

TEST_F(ConvolutionTest, AHeaderClaimingAHugeLengthGivesTheFramesPresent)
{
    auto p = makeConvolution(Convolution::Topology::parallelChannels, 1);
    std::string error;
    AllocationCounter counter;
    ASSERT_TRUE(p->setImpulseResponseFile(0, writeBytes("claim.wav", waveClaiming(2000000000u, 100)), error)) << error;
    EXPECT_LT(counter.peakBytes(), 64 << 20);
    EXPECT_NEAR(p->getImpulseResponseDuration(), 100.0 / rate, 1e-12);
}

// Every file was read in blocks of 65,536 frames, each allocated anew: a list of many short responses cost 1 MB of
// allocations a file, whatever the file held.
TEST_F(ConvolutionTest, AShortResponseIsReadInABlockNearItsOwnSize)
{
    Convolution p(files::makeAudioFileOpener());
    prepareProcessor(p, rate, 2, 512);
    for (int frames : {64, 4000})
    {
        const std::string path = writeWave("short" + std::to_string(frames) + ".wav", decayingNoise(2, frames, 33));
        std::string error;
        AllocationCounter counter;
        const Signal32 response = p.loadImpulseResponse(path, error);
        const std::int64_t peakBytes = counter.peakBytes();
        ASSERT_EQ(response.getNumFrames(), frames) << error;
        // The decoder's header window, then the block (4,096 frames at least), the piece read and the response.
        const auto responseBytes = static_cast<std::int64_t>(2 * sizeof(float)) * frames;
        EXPECT_LT(peakBytes, 256 * 1024 + 4 * responseBytes) << frames;
    }
}

TEST_F(ConvolutionTest, AudioKeepsRunningWhileAFileLoads)
{
    const std::string path = writeWave("ir.wav", decayingNoise(1, 300, 19));
    std::mutex m;
    std::condition_variable released;
    bool release = false;
    std::promise<void> entered;
    const AudioFileOpener real = files::makeAudioFileOpener();
    Convolution p(
        [&](const std::string& file, std::string& error)
        {
            entered.set_value();
            std::unique_lock<std::mutex> lock(m);
            released.wait(lock, [&] { return release; });
            return real(file, error);
        });
    prepareProcessor(p, rate, 1);
    std::string error;
    auto loading = std::async(std::launch::async, [&] { return p.setImpulseResponseFile(0, path, error); });
    entered.get_future().wait();
    for (int b = 0; b < 50; ++b) // would deadlock here if the load held the processor lock
        p.process(makeGaussianNoise(1, 512, 0.3, 20), false);
    {
        std::lock_guard<std::mutex> lock(m);
        release = true;
    }
    released.notify_all();
    EXPECT_TRUE(loading.get());
    EXPECT_TRUE(p.isValid());
}

TEST_F(ConvolutionTest, ProcessAllocatesNothingOnceSizedAndStaysFinite)
{
    const std::string left = writeWave("left.wav", decayingNoise(2, 20000, 21));
    const std::string right = writeWave("right.wav", decayingNoise(2, 15000, 22));
    for (auto topology : {Convolution::Topology::monoInput, Convolution::Topology::parallelChannels,
                          Convolution::Topology::matrixProcessing})
    {
        auto p = makeConvolution(topology);
        p->setParameterValue(Convolution::preDelayIndex, 20.0f, nullptr, false);
        std::string error;
        ASSERT_TRUE(p->setImpulseResponseFile(0, left, error));
        ASSERT_TRUE(p->setImpulseResponseFile(1, right, error));
        ASSERT_TRUE(p->isValid());
        Signal32 bad = makeGaussianNoise(2, 512, 0.3, 23);
        bad.getWritePointer(0)[3] = std::numeric_limits<float>::quiet_NaN();
        bad.getWritePointer(1)[7] = std::numeric_limits<float>::infinity();
        p->process(bad, false);
        p->process(Signal32(2, 0), false);
        p->process(makeGaussianNoise(1, 512, 0.3, 24), false);
        Signal32 block(2, 512);
        Signal32 latest;
        const Signal32 source = makeGaussianNoise(2, 512, 0.3, 25);
        std::size_t allocations = 0;
        for (int b = 0; b < 2 * 44100 / 512; ++b)
        {
            block.copySamplesFrom(source);
            p->setParameterValue(Convolution::dryLevelIndex, static_cast<float>(-(b % 48)), nullptr, false);
            p->setParameterValue(Convolution::reverbLevelIndex, static_cast<float>(-(b % 30)), nullptr, false);
            AllocationCounter counter;
            latest = p->process(block, false);
            allocations += counter.count();
            for (int c = 0; c < 2; ++c)
                for (int t = 0; t < 512; ++t)
                    ASSERT_TRUE(std::isfinite(latest.getReadPointer(c)[t]));
        }
        EXPECT_EQ(allocations, 0u) << static_cast<int>(topology);
    }
}

TEST_F(ConvolutionTest, BadInputAndExtremeParametersGiveFiniteOutput)
{
    const std::string path = writeWave("ir.wav", decayingNoise(2, 3000, 26));
    for (double rateHz : {8000.0, 192000.0})
        for (int extreme = 0; extreme < 2; ++extreme)
        {
            Convolution p(files::makeAudioFileOpener());
            for (int i = 0; i < p.getNumParameters(); ++i)
            {
                float lo = 0, hi = 0;
                p.getParameterRange(i, &lo, &hi);
                p.setParameterValue(i, extreme == 0 ? lo : hi, nullptr, false);
            }
            prepareProcessor(p, rateHz, 2, 512);
            std::string error;
            ASSERT_TRUE(p.setImpulseResponseFile(0, path, error)) << error;
            ASSERT_TRUE(p.setImpulseResponseFile(1, path, error)) << error;
            ASSERT_TRUE(p.isValid());
            SCOPED_TRACE(std::to_string(rateHz) + " " + std::to_string(extreme));
            Signal32 bad = makeGaussianNoise(2, 2048, 0.7, 27);
            bad.getWritePointer(0)[10] = std::numeric_limits<float>::quiet_NaN();
            bad.getWritePointer(1)[20] = -std::numeric_limits<float>::infinity();
            p.process(Signal32(2, 0), false);
            p.process(makeGaussianNoise(1, 256, 0.5, 1), false);
            p.process(bad, false);
            p.process(makeGaussianNoise(2, 8192, 0.5, 1), false); // longer than the block size
            for (int b = 0; b < 8; ++b)
            {
                const Signal32 out = p.process(makeGaussianNoise(2, 512, 0.5, 2 + b), false);
                for (int c = 0; c < 2; ++c)
                    for (int t = 0; t < 512; ++t)
                        ASSERT_TRUE(std::isfinite(out.getReadPointer(c)[t]));
            }
        }
}

namespace
{
/** The list as a preset or chain member hands it over: the saved bytes read, the files found, then loaded. */
void loadSavedList(Convolution& p, const std::vector<std::string>& paths)
{
    std::vector<char> bytes;
    ASSERT_TRUE(writeImpulseResponseFileList(paths, bytes));
    const auto parsed = parseImpulseResponseFileList(bytes.data(), bytes.size());
    ASSERT_TRUE(parsed.has_value());
    p.setImpulseResponseFiles(relocateImpulseResponseFiles(*parsed, defaultImpulseResponseFileSystem()));
}
} // namespace

// A list naming one file in every slot decoded the file again for each slot, built the engine once a slot and held a
// copy of the response a slot (a 10 s response named 128 times took 620 MB; a text file named 65,535 times, 11 s).
TEST_F(ConvolutionTest, AListNamingOneFileInEverySlotDecodesItAndBuildsTheEngineOnce)
{
    constexpr int responseFrames = 22050;
    const std::string response = writeWave("hall.wav", decayingNoise(2, responseFrames, 30));
    const std::string text = writeBytes("notes.wav", "these are notes, not audio");
    const auto responseBytes = static_cast<std::int64_t>(2 * responseFrames * sizeof(float));
    struct Row
    {
        std::string path;
        int slots;
    };
    for (const Row& row : {Row{response, 32}, Row{response, 128}, Row{text, 256}, Row{text, 4096}})
    {
        SCOPED_TRACE(row.path + " x " + std::to_string(row.slots));
        int opened = 0;
        const AudioFileOpener real = files::makeAudioFileOpener();
        Convolution p(
            [&](const std::string& file, std::string& error)
            {
                ++opened;
                return real(file, error);
            });
        p.setParameterValue(Convolution::topologyIndex, 2.0f, nullptr, false);
        prepareProcessor(p, rate, 2, 512);
        int builds = 0;
        std::int64_t peakBytes = 0;
        {
            const LongWorkCounter engines;
            AllocationCounter memory;
            loadSavedList(p, std::vector<std::string>(static_cast<std::size_t>(row.slots), row.path));
            builds = engines.count;
            peakBytes = memory.peakBytes();
        }
        EXPECT_EQ(opened, 1);
        EXPECT_EQ(builds, 1);
        // The one response with the blocks it was read in, the engine made of it (two outputs, transformed) and the
        // list itself: 4.5 MB here, whatever the slots.
        EXPECT_LT(peakBytes, 32 * responseBytes + 1024 * row.slots);
        // The envelope the editor shows reads each distinct response once.
        Signal32 envelope(1, 400);
        p.prepareImpulseResponse(envelope);
        EXPECT_LE(p.getEnvelopeSamplesRead(), 2 * responseFrames);
        EXPECT_EQ(p.getNumSlots(), row.slots);
        EXPECT_EQ(p.getImpulseResponseFile(row.slots - 1), row.path);
        EXPECT_EQ(p.isValid(), row.path == response);
    }
}

// A list naming one file by several spellings of its path ("d//ir.wav", "d/./ir.wav", a link) decoded it once a
// spelling, and every slot kept its response though the engine reads only the first slots' (a 10 s response named
// by 570 spellings took 2.0 GB).
TEST_F(ConvolutionTest, AListDecodesEachFileOnceWhateverItsPathsSpellingAndKeepsWhatTheEngineReads)
{
    constexpr int responseFrames = 4410;
    const std::string response = writeWave("ir.wav", decayingNoise(2, responseFrames, 33));
    std::filesystem::create_symlink(response, folder / "link.wav");
    const auto spelling = [&](int i)
    {
        const std::string base = folder.string();
        if (i == 1)
            return base + "/link.wav";
        std::string path = base;
        for (int k = 0; k <= i / 2; ++k)
            path += i % 2 == 0 ? "/" : "/.";
        return path + (i % 2 == 0 ? "ir.wav" : "/ir.wav");
    };
    struct Row
    {
        bool oneFile;
        int slots;
    };
    for (const Row& row : {Row{true, 16}, Row{true, 64}, Row{false, 4}, Row{false, 8}})
    {
        SCOPED_TRACE((row.oneFile ? "one file x " : "distinct files x ") + std::to_string(row.slots));
        std::vector<std::string> paths;
        std::vector<int> lengths;
        for (int i = 0; i < row.slots; ++i)
        {
            // Distinct files grow along the list: the last one, which no engine reads, still sets the longest length.
            lengths.push_back(row.oneFile ? responseFrames : responseFrames + 100 * i);
            paths.push_back(row.oneFile ? spelling(i)
                                        : writeWave("ir" + std::to_string(i) + ".wav",
                                                    decayingNoise(2, lengths.back(), 40u + static_cast<unsigned>(i))));
        }
        int opened = 0;
        const AudioFileOpener real = files::makeAudioFileOpener();
        Convolution p(
            [&](const std::string& file, std::string& error)
            {
                ++opened;
                return real(file, error);
            });
        p.setParameterValue(Convolution::topologyIndex, 2.0f, nullptr, false);
        prepareProcessor(p, rate, 2, 512);
        loadSavedList(p, paths);
        EXPECT_EQ(opened, row.oneFile ? 1 : row.slots);
        // A stereo matrix reads the first two slots' two channels.
        EXPECT_LE(p.getResponseSamplesHeld(), 2 * (lengths[0] + (row.oneFile ? 0 : lengths[1])));
        EXPECT_TRUE(p.isValid());
        EXPECT_EQ(p.getNumSlots(), row.slots);
        EXPECT_EQ(p.getImpulseResponseFile(row.slots - 1), paths.back());
        EXPECT_NEAR(p.getImpulseResponseDuration(), lengths.back() / rate, 1e-12);
    }
}

// Loading a list in one go gives, sample for sample, what loading its slots one by one gives: the responses
// themselves for an impulse, with the gain of every slot's length, whichever slots the topology reads.
TEST_F(ConvolutionTest, AListLoadedAtOnceConvolvesAsItsSlotsLoadedOneByOne)
{
    const Signal32 left = decayingNoise(2, 300, 31);
    const Signal32 right = decayingNoise(2, 500, 32);
    const std::string leftPath = writeWave("left.wav", left);
    const std::string rightPath = writeWave("right.wav", right);
    struct Row
    {
        Convolution::Topology topology;
        std::vector<std::string> paths;
        std::vector<const Signal32*> responses;
    };
    const Row rows[] = {
        {Convolution::Topology::matrixProcessing, {leftPath, rightPath}, {&left, &right}},
        {Convolution::Topology::matrixProcessing, {leftPath, leftPath}, {&left, &left}},
        {Convolution::Topology::parallelChannels, {leftPath, rightPath, leftPath}, {&left, &right, &left}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(static_cast<int>(row.topology));
        auto list = makeConvolution(row.topology);
        auto oneByOne = makeConvolution(row.topology);
        loadSavedList(*list, row.paths);
        for (std::size_t slot = 0; slot < row.paths.size(); ++slot)
        {
            std::string error;
            ASSERT_TRUE(oneByOne->setImpulseResponseFile(static_cast<int>(slot), row.paths[slot], error)) << error;
        }
        ASSERT_TRUE(list->isValid());
        EXPECT_EQ(list->getGain(), oneByOne->getGain());
        EXPECT_EQ(list->getImpulseResponseDuration(), oneByOne->getImpulseResponseDuration());
        Signal32 envelopes[2] = {Signal32(1, 100), Signal32(1, 100)};
        list->prepareImpulseResponse(envelopes[0]);
        oneByOne->prepareImpulseResponse(envelopes[1]);
        EXPECT_EQ(maxAbsDifference(envelopes[0], envelopes[1]), 0.0);

        const Signal32 x = makeImpulse(2, 1, 0);
        const Signal32 out = runStream(*list, x, 1024);
        EXPECT_EQ(maxAbsDifference(out, runStream(*oneByOne, x, 1024)), 0.0);
        double s = 0.0;
        int longest = 0;
        for (const Signal32* h : row.responses)
            longest = std::max(longest, h->getNumFrames());
        std::vector<std::vector<double>> expected(2, std::vector<double>(1024, 0.0));
        for (int o = 0; o < 2; ++o)
        {
            const bool matrix = row.topology == Convolution::Topology::matrixProcessing;
            const Signal32& h = *row.responses[matrix ? static_cast<std::size_t>(o) : 0];
            for (int c = matrix ? 0 : o; c < (matrix ? 2 : o + 1); ++c)
                for (int t = 0; t < h.getNumFrames(); ++t)
                    expected[static_cast<std::size_t>(o)][static_cast<std::size_t>(t)] += h.getReadPointer(c)[t];
            if (matrix || o == 0)
                s += squaredLevel(h);
        }
        const double gain = 1.0 / std::sqrt(longest * s);
        EXPECT_NEAR(list->getGain(), gain, gain * 1e-5);
        for (auto& rowOut : expected)
            for (double& v : rowOut)
                v *= list->getGain();
        EXPECT_LT(wetErrorDb(out, x, 1.0f, expected), -100.0);
    }
}
} // namespace convolutiontest
