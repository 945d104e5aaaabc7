/*
 * Tests a processor that learns a filter from the audio or holds one, together with its editor and
 * the files that filters are saved in. Filters enter through the setters, saved state or a file,
 * and are mostly compared byte by byte on the way out, so even a rounding difference fails.
 * Several tests take savedState before an action and compare it afterwards to show that nothing
 * changed. File choosers and message boxes are scripted, and their answers must be queued before
 * the call that opens them. One test loads filters while a second thread streams audio.
 */
#include "processor_ui/restoration/UnveilProcessor.h"
#include "core/MemoryStream.h"
#include "core/StandardFolders.h"
#include "dsp/processors/CompositeAudioProcessor.h"
#include "dsp/restoration/FilterFile.h"
#include "processor_ui/restoration/UnveilUI.h"
#include "tests/processor_ui/restoration/RestorationTestSupport.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/LatencyProbe.h"
#include "tests/support/ReadOnlyFolder.h"
#include "tests/support/gui/ButtonClicks.h"
#include "tests/support/gui/ScriptedModals.h"

#include <atomic>
#include <complex>
#include <cstring>
#include <thread>

namespace kelm::test::unveilprocessortest
{
namespace
{
using audio::Deconvolution;
using audio::UnveilProcessor;

// Two results can be compared to find a change in anything that is saved, which includes the
// filters while the processor writes their segments.
std::string savedState(audio::BaseAudioProcessor& processor)
{
    auto stream = std::make_shared<files::MemoryStream>();
    EXPECT_TRUE(processor.saveState(stream));
    return std::string(stream->getData(), static_cast<std::size_t>(stream->getSize()));
}

bool loadState(audio::BaseAudioProcessor& processor, const std::string& state)
{
    auto stream = std::make_shared<files::MemoryStream>();
    stream->write(state.data(), static_cast<int>(state.size()));
    // Writing leaves the position at the end; without going back, loadState would find nothing to
    // read.
    stream->setPosition(0);
    return processor.loadState(stream);
}

std::vector<std::string> segmentNames(UnveilProcessor& processor)
{
    std::vector<audio::CustomDataSegment> segments;
    processor.getCustomData(segments);
    std::vector<std::string> names;
    for (const auto& segment : segments)
        names.push_back(segment.name);
    return names;
}

/** A 1 x n filter with known, distinct values. */
audio::Signal32 knownFilter(int frames, float scale = 1.0f)
{
    audio::Signal32 filter(1, frames);
    // Starts 1, -0.25, -0.1667, -0.125: the values differ from each other, so a shifted or
    // shortened filter cannot pass for the right one. Different scales tell two filters apart.
    for (int i = 0; i < frames; ++i)
        filter.getWritePointer(0)[i] = scale * (i == 0 ? 1.0f : -0.5f / static_cast<float>(i + 1));
    return filter;
}

// Takes the first channel only, which is all that knownFilter makes. Comparing bytes is stricter
// than comparing floats: 0 and -0 count as different.
std::string bytesOf(const audio::Signal32& signal)
{
    return std::string(reinterpret_cast<const char*>(signal.getReadPointer(0)),
                       static_cast<std::size_t>(signal.getNumFrames()) * sizeof(float));
}

std::string readFile(const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData(block);
    return std::string(static_cast<const char*>(block.getData()), block.getSize());
}

// In JUCE, deleting a file that is not there counts as success, so an empty file can also be made
// where there was none. A failed ASSERT ends only this function, not the calling test.
void writeFile(const juce::File& file, const std::string& bytes)
{
    // replaceWithData deletes the file for no bytes.
    ASSERT_TRUE(bytes.empty() ? file.deleteFile() && file.create().wasOk()
                              : file.replaceWithData(bytes.data(), bytes.size()));
}

// Makes a new processor for each test but does not prepare it, so a test can set parameters first
// or choose its own format.
class UnveilProcessorTest : public RestorationTest
{
protected:
    void SetUp() override
    {
        processor = make<UnveilProcessor>();
        ASSERT_NE(processor, nullptr);
    }

    juce::File tempFile(const char* name) const
    {
        return juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile(name);
    }

    std::shared_ptr<UnveilProcessor> processor;
};

TEST_F(UnveilProcessorTest, FactoryMakesItWithItsEditorAndParameters)
{
    EXPECT_EQ(processor->getProcessorId(), Guid::fromString("{B7087762-C227-43CD-B63F-94AEB894A85A}"));
    EXPECT_EQ(processor->getName(), "Unveil");
    EXPECT_NE(factory.createProcessor(UnveilProcessor::classId()), processor);
    std::unique_ptr<audio::ProcessorUI> editor(processor->createEditor());
    ASSERT_NE(dynamic_cast<audio::UnveilUI*>(editor.get()), nullptr);
    EXPECT_EQ(editor->getName(), "Unveil");
    EXPECT_EQ(editor->getBounds(), juce::Rectangle<int>(0, 0, 760, 480));
    auto* timer = dynamic_cast<juce::Timer*>(editor.get());
    EXPECT_TRUE(timer->isTimerRunning());
    EXPECT_EQ(timer->getTimerInterval(), 50);
    const auto presets = juce::File(juce::String(std::getenv("XDG_CONFIG_HOME")))
                             .getChildFile(files::makerFolderName)
                             .getChildFile("Unveil")
                             .getChildFile("Presets");
    EXPECT_TRUE(presets.isDirectory());

    struct Row
    {
        int index;
        std::string name;
        const char* unit;
        float minimum, maximum, defaultValue;
    };
    std::vector<Row> rows{{0, "EstimationMode", "", 0, 2, 1},   {1, "EstimationThreshold", "dB", -112, -12, -36},
                          {2, "FilterLength", "ms", 1, 20, 10}, {3, "TargetModel", "", 0, 5, 0},
                          {4, "MasterGain", "dB", -24, 24, 0},  {5, "EnableAnalyzers", "", 0, 1, 1},
                          {6, "EnableEmphasis", "", 0, 1, 0}};
    // The indices are grouped by kind, not by point: active flags at 7 to 18, frequencies at 19 to
    // 30, levels at 31 to 42. Point 3 thus uses 9, 21 and 33. Only point 1 is active by default.
    for (int k = 1; k <= 12; ++k)
    {
        rows.push_back({6 + k, "PointActive" + std::to_string(k), "", 0, 1, k == 1 ? 1.0f : 0.0f});
        rows.push_back({18 + k, "PointFrequency" + std::to_string(k), "Hz", 20, 24000, 1000});
        rows.push_back({30 + k, "PointLevel" + std::to_string(k), "%", 0, 100, 100});
    }
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        const auto info = processor->getParameterInfo(row.index);
        EXPECT_EQ(info.name, row.name);
        EXPECT_EQ(info.unit, row.unit);
        EXPECT_FLOAT_EQ(info.minimum, row.minimum);
        EXPECT_FLOAT_EQ(info.maximum, row.maximum);
        EXPECT_FLOAT_EQ(info.defaultValue, row.defaultValue);
        if (row.unit[0] != '\0')
        {
            EXPECT_EQ(info.precision, 1);
        }
    }
}

// A segment is written only while its filter is in use: the source while the estimation mode is 2
// (held), the target while the target model is 5 (custom). Setting the filters alone adds no
// segment.
TEST_F(UnveilProcessorTest, SegmentsOnlyForAHeldEstimateAndASelectedCustomTarget)
{
    prepare(*processor);
    EXPECT_TRUE(segmentNames(*processor).empty());
    processor->setSourceFilter(knownFilter(441), materialRate);
    processor->setTargetFilter(knownFilter(300, 0.5f), 48000.0);
    EXPECT_TRUE(segmentNames(*processor).empty()); // learning, automatic target
    processor->setParameterValue(Deconvolution::estimationModeIndex, 2.0f, nullptr, false);
    EXPECT_EQ(segmentNames(*processor), std::vector<std::string>{"SourceFilter"});
    processor->setParameterValue(Deconvolution::targetModelIndex, 5.0f, nullptr, false);
    EXPECT_EQ(segmentNames(*processor), (std::vector<std::string>{"SourceFilter", "TargetFilter"}));
    processor->setParameterValue(Deconvolution::estimationModeIndex, 1.0f, nullptr, false);
    EXPECT_EQ(segmentNames(*processor), std::vector<std::string>{"TargetFilter"});

    std::vector<audio::CustomDataSegment> segments;
    processor->getCustomData(segments);
    auto& stream = *segments.at(0).stream;
    // A segment holds two 32-bit integers for channels and frames, then the floats, then the rate
    // as a double: 8 + 1200 + 8 = 1216 bytes.
    EXPECT_EQ(stream.getSize(), 4 + 4 + 300 * 4 + 8);
    std::int32_t channels = 0;
    std::int32_t frames = 0;
    double rate = 0.0;
    ASSERT_TRUE(files::readValue(stream, channels) && files::readValue(stream, frames));
    EXPECT_EQ(channels, 1);
    EXPECT_EQ(frames, 300);
    stream.setPosition(8 + 300 * 4);
    ASSERT_TRUE(files::readValue(stream, rate));
    EXPECT_EQ(rate, 48000.0);
}

// Sends one state by four ways: preset file, saved chain, undo and A/B. Mode 2 and target 5 are
// both set, so that both filters are part of what is saved.
TEST_F(UnveilProcessorTest, HeldEstimateAndCustomTargetTravelExactly)
{
    prepare(*processor);
    processor->setSourceFilter(knownFilter(441), materialRate);
    processor->setTargetFilter(knownFilter(200, 0.25f), 22050.0);
    processor->setParameterValue(Deconvolution::estimationModeIndex, 2.0f, nullptr, false);
    processor->setParameterValue(Deconvolution::targetModelIndex, 5.0f, nullptr, false);
    const auto expected = savedState(*processor);
    const auto expectSame = [&](audio::BaseAudioProcessor& other, const char* how)
    {
        SCOPED_TRACE(how);
        auto& unveil = dynamic_cast<UnveilProcessor&>(other);
        EXPECT_EQ(savedState(unveil), expected);
        EXPECT_EQ(bytesOf(unveil.getSourceFilter().coefficients), bytesOf(knownFilter(441)));
        EXPECT_EQ(unveil.getSourceFilter().sampleRate, materialRate);
        EXPECT_EQ(bytesOf(unveil.getTargetFilter().coefficients), bytesOf(knownFilter(200, 0.25f)));
        EXPECT_EQ(unveil.getTargetFilter().sampleRate, 22050.0);
    };

    const auto presetFile = tempFile("held.preset");
    ASSERT_TRUE(processor->savePresetFile(presetFile));
    auto fromPreset = make<UnveilProcessor>();
    prepare(*fromPreset);
    ASSERT_TRUE(fromPreset->loadPresetFile(presetFile, {}));
    expectSame(*fromPreset, "preset file");

    // A chain makes its processors anew when it loads and needs the factory for that. Loading into
    // a second chain ensures that nothing is left over from the first.
    audio::CompositeAudioProcessor chain;
    chain.setProcessorFactory(&factory);
    chain.insertProcessor(0, processor);
    audio::CompositeAudioProcessor loaded;
    loaded.setProcessorFactory(&factory);
    ASSERT_TRUE(loadState(loaded, savedState(chain)));
    ASSERT_EQ(loaded.getNumProcessors(), 1);
    expectSame(*loaded.getProcessor(0), "saved chain");

    // Only the filters change between pushUndoState and undo, so this fails if the undo step holds
    // just the parameters.
    processor->pushUndoState();
    processor->setSourceFilter(knownFilter(100, 3.0f), materialRate);
    processor->setTargetFilter(knownFilter(50, 2.0f), materialRate);
    processor->undo();
    expectSame(*processor, "undo");

    processor->copySettings(); // B holds the same; change A, swap to B and back
    processor->setTargetFilter(knownFilter(60, 2.0f), materialRate);
    processor->swapSettings();
    expectSame(*processor, "A/B");
}

TEST_F(UnveilProcessorTest, DamagedOrUnknownSegmentsChangeNothing)
{
    prepare(*processor);
    // With these two settings both filters are part of the saved state; otherwise a bad segment
    // that got through would not show in the final comparison.
    processor->setParameterValue(Deconvolution::estimationModeIndex, 2.0f, nullptr, false);
    processor->setParameterValue(Deconvolution::targetModelIndex, 5.0f, nullptr, false);
    processor->setSourceFilter(knownFilter(441), materialRate);
    processor->setTargetFilter(knownFilter(200), materialRate);
    const auto before = savedState(*processor);

    auto nanFilter = knownFilter(10);
    nanFilter.getWritePointer(0)[3] = std::numeric_limits<float>::quiet_NaN();
    std::vector<audio::CustomDataSegment> segments;
    segments.emplace_back("Other", knownFilter(10));
    segments.emplace_back("SourceFilter", knownFilter(10)); // no rate after the curve
    const std::string truncated = "\x01\x00\x00\x00\xff\x00\x00\x00";
    segments.emplace_back("TargetFilter", truncated.data(), static_cast<int>(truncated.size()));
    audio::CustomDataSegment nan("TargetFilter", nanFilter);
    // Appends the rate that the constructor does not write, so that the NaN is the only thing
    // wrong with this segment.
    nan.stream->setPosition(nan.stream->getSize());
    files::writeValue(*nan.stream, materialRate);
    segments.push_back(nan);
    audio::CustomDataSegment zeroRate("SourceFilter", knownFilter(10));
    zeroRate.stream->setPosition(zeroRate.stream->getSize());
    files::writeValue(*zeroRate.stream, 0.0);
    segments.push_back(zeroRate);
    processor->setCustomData(segments);
    EXPECT_EQ(savedState(*processor), before);
}

/** Noise through 1 / (1 - a z^-1): its learnt polynomial should be close to 1 - a z^-1. */
TEST_F(UnveilProcessorTest, LearnsTheColouringOfFirstOrderNoise)
{
    constexpr double a = 0.9;
    prepare(*processor);
    const int frames = static_cast<int>(3.0 * materialRate);
    audio::Signal32 noise(2, frames);
    // The fixed seed gives the same noise at every run, and the unsigned arithmetic wraps modulo
    // 2^32 by definition. Both channels draw in turn from one sequence, so their noise differs.
    std::uint32_t seed = 99u;
    double state[2] = {0.0, 0.0};
    for (int t = 0; t < frames; ++t)
        for (int c = 0; c < 2; ++c)
        {
            seed = seed * 1664525u + 1013904223u;
            // The upper 24 bits give a number from 0 up to but not including 1, so white lies
            // between -0.1 and 0.1. With a = 0.9 the recursion below cannot grow past 0.1 / (1 -
            // 0.9) = 1.
            const double white = (static_cast<double>(seed >> 8) / 16777216.0 - 0.5) * 0.2;
            state[c] = white + a * state[c];
            noise.getWritePointer(c)[t] = static_cast<float>(state[c]);
        }
    push(*processor, noise);
    const auto learnt = processor->getSourceFilter();
    ASSERT_FALSE(learnt.coefficients.isEmpty());
    EXPECT_EQ(learnt.sampleRate, materialRate);
    const float* coefficients = learnt.coefficients.getReadPointer(0);
    const struct
    {
        double frequency;
        double toleranceDb;
    } rows[] = {{50.0, 1.0}, {500.0, 1.0}, {2000.0, 1.0}, {8000.0, 1.0}, {20000.0, 1.0}};
    for (const auto& row : rows)
    {
        const double w = 2.0 * std::numbers::pi * row.frequency / materialRate;
        std::complex<double> response = 0.0;
        // Evaluates the polynomial at one frequency: coefficient i acts after a delay of i
        // samples, which turns its phase by -w * i.
        for (int i = 0; i < learnt.coefficients.getNumFrames(); ++i)
            response += static_cast<double>(coefficients[i]) * std::polar(1.0, -w * i);
        // Near 0 Hz the exact value approaches 1 - 0.9 = 0.1, or -20 dB; at half the sample rate
        // it is 1.9, about 5.6 dB. A flat or inverted estimate would miss the 1 dB tolerance by
        // far.
        const double expected = 20.0 * std::log10(std::abs(1.0 - a * std::polar(1.0, -w)));
        EXPECT_NEAR(20.0 * std::log10(std::abs(response)), expected, row.toleranceDb) << row.frequency << " Hz";
    }
}

// Mode 2 holds the estimate, but none was learnt or set here. The signal must then pass as it is:
// no reported latency, and the peak at sample 0 with its height kept.
TEST_F(UnveilProcessorTest, ImpulseComesOutAtOnceWithAHeldEmptyEstimate)
{
    processor->setParameterValue(Deconvolution::estimationModeIndex, 2.0f, nullptr, false);
    const auto format = audio::makeChannelLayout(1, materialRate);
    ASSERT_TRUE(processor->setFormats(format, format));
    processor->reset();
    EXPECT_EQ(processor->getLatencyInfo().latency, 0);
    ImpulseProbeOptions options;
    options.blockSize = 64;
    const auto result = probeImpulse(*processor, options);
    EXPECT_EQ(result.peakIndex, 0);
    EXPECT_NEAR(result.peakValue, 1.0f, 1e-3f);
    // A block of 64 frames may hold the peak back by less than a block.
    EXPECT_LT(result.lag, options.blockSize);
}

TEST_F(UnveilProcessorTest, LearningAllocatesNothingOnTheAudioThread)
{
    // Music and block are made before the counter starts, so that their own memory is not counted.
    // The second push covers a processor that has already been learning for a while.
    const auto music = makeMusic(1.0);
    audio::Signal32 block(2, materialBlock);
    prepare(*processor);
    // From the first block on: setFormats and reset sized everything.
    AllocationCounter counter;
    push(*processor, music, block);
    push(*processor, music, block);
    EXPECT_EQ(counter.count(), 0u);
}

/** Loading a filter while audio streams on another thread (the thread sanitizer checks the hand-over). */
TEST_F(UnveilProcessorTest, LoadingAFilterWhileAudioStreams)
{
    prepare(*processor);
    const auto file = tempFile("streamed.filter");
    writeFile(file, audio::encodeFilterFile(knownFilter(441), materialRate));
    std::unique_ptr<audio::UnveilUI> editor(dynamic_cast<audio::UnveilUI*>(processor->createEditor()));
    editor->stopTimer();
    const auto music = makeMusic(0.1);
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::thread audio(
        [&]
        {
            audio::Signal32 block(2, materialBlock);
            // The modulus keeps start below the length minus one block, so the copy stays inside
            // the music however long the loop runs.
            for (int start = 0; !stop; start = (start + materialBlock) % (music.getNumFrames() - materialBlock))
            {
                for (int c = 0; c < 2; ++c)
                    std::copy_n(music.getReadPointer(c) + start, materialBlock, block.getWritePointer(c));
                processor->process(block, false);
                ++blocks;
            }
        });
    ScriptedModals modals;
    // Waits for the first block, so that loading really overlaps with processing. It is an EXPECT
    // because leaving the test early would destroy a thread that is not joined, and that ends the
    // whole program.
    EXPECT_TRUE(pumpMessagesUntil([&] { return blocks > 0; }, 10000));
    for (int i = 0; i < 5; ++i)
    {
        modals.answerFileChooser(
            [&](const ui::FileChooserRequest&, juce::Array<juce::File>& results)
            {
                results.add(file);
                return true;
            });
        editor->loadFilter();
        editor->timerCallback();
    }
    // The audio thread uses the locals above by reference, so it must be joined before they go.
    // Joining before the last checks also means that they read the processor when no block is
    // being processed.
    stop = true;
    audio.join();
    EXPECT_EQ(processor->getParameterValue(Deconvolution::targetModelIndex), 5.0f);
    EXPECT_EQ(bytesOf(processor->getTargetFilter().coefficients), bytesOf(knownFilter(441)));
}

class FilterFileTest : public UnveilProcessorTest
{
protected:
    // The base class must go first, as the editor is made from its processor. The processor is
    // also prepared here, so it has a format before the editor opens.
    void SetUp() override
    {
        UnveilProcessorTest::SetUp();
        prepare(*processor);
        editor.reset(dynamic_cast<audio::UnveilUI*>(processor->createEditor()));
        ASSERT_NE(editor, nullptr);
        editor->stopTimer();
    }

    // Queues one answer for a dialog that opens later. The lambda copies its values, since the
    // arguments may be gone by then. Saving and loading must both start in the filter folder; the
    // flags tell them apart.
    void choose(const juce::File& file, int expectedFlags)
    {
        modals.answerFileChooser(
            [file, expectedFlags](const ui::FileChooserRequest& request, juce::Array<juce::File>& results)
            {
                EXPECT_EQ(request.filePatterns, "*.filter");
                EXPECT_EQ(request.browserFlags, expectedFlags);
                EXPECT_EQ(request.initialFileOrDirectory, audio::UnveilUI::getFilterFolder());
                results.add(file);
                return true;
            });
    }
    void chooseToSave(const juce::File& file)
    {
        choose(file, juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles |
                         juce::FileBrowserComponent::warnAboutOverwriting);
    }
    void chooseToLoad(const juce::File& file)
    {
        choose(file, juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles);
    }
    /** Expects one warning box with this message. */
    void expectError(const juce::String& message)
    {
        modals.answerMessageBox(
            [message](const ui::MessageBoxRequest& request)
            {
                EXPECT_EQ(request.icon, juce::MessageBoxIconType::WarningIcon);
                EXPECT_EQ(request.title, "Error occured");
                EXPECT_EQ(request.message, message);
                return 0;
            });
    }

    // Declared before the editor and so destroyed after it; the processor in the base class
    // outlives both.
    ScriptedModals modals;
    std::unique_ptr<audio::UnveilUI> editor;
};

TEST_F(FilterFileTest, FolderIsInTheConfigurationFolder)
{
    const auto folder = audio::UnveilUI::getFilterFolder();
    EXPECT_TRUE(folder.isDirectory());
    EXPECT_EQ(folder.getFullPathName().toStdString(), files::getUserConfigFolder() + "/Kelm Digital/Unveil/Filters");
}

TEST_F(FilterFileTest, SaveThenLoadSelectsTheCustomTargetAndRoundTripsByteForByte)
{
    auto* combo = editor->targetProfileCombo.get();
    // Item ids are one above the parameter values, so item 6 is target model 5, the custom target.
    // It stays disabled until there is a target filter to use.
    EXPECT_FALSE(combo->isItemEnabled(6));
    processor->setSourceFilter(knownFilter(441), 44100.0);
    const auto file = audio::UnveilUI::getFilterFolder().getChildFile("room.filter");
    chooseToSave(file);
    editor->saveFilter();
    const auto bytes = readFile(file);
    // The header takes 28 bytes: 8 that mark the format, the version at 8, the rate as a double at
    // 12, channels at 20 and frames at 24. With 441 floats the file has 1792 bytes.
    ASSERT_EQ(bytes.size(), 28u + 441u * 4u);
    const unsigned char magic[] = {0x31, 0x4A, 0xBF, 0x1F, 0x84, 0xFB, 0xB9, 0x15, 0x01, 0x00, 0x00, 0x00};
    EXPECT_EQ(std::memcmp(bytes.data(), magic, sizeof(magic)), 0);
    double rate = 0.0;
    // Byte 12 need not be aligned for a double, so the value is copied out and not read through a
    // cast pointer.
    std::memcpy(&rate, bytes.data() + 12, 8);
    EXPECT_EQ(rate, 44100.0);
    EXPECT_EQ(bytes.substr(28), bytesOf(knownFilter(441)));

    chooseToLoad(file);
    editor->loadFilter();
    EXPECT_EQ(processor->getParameterValue(Deconvolution::targetModelIndex), 5.0f);
    EXPECT_TRUE(combo->isItemEnabled(6));
    EXPECT_EQ(combo->getSelectedId(), 6);
    const auto target = processor->getTargetFilter();
    EXPECT_EQ(audio::encodeFilterFile(target.coefficients, target.sampleRate), bytes);

    // The loaded target, made the estimate and saved again, writes the same bytes.
    processor->setSourceFilter(target.coefficients, target.sampleRate);
    // A second name keeps the first file from being compared with itself.
    const auto again = audio::UnveilUI::getFilterFolder().getChildFile("again.filter");
    chooseToSave(again);
    editor->saveFilter();
    EXPECT_EQ(readFile(again), bytes);
}

TEST_F(FilterFileTest, SavingWhileLearningWritesTheCurrentEstimate)
{
    push(*processor, makeMusic(1.0));
    ASSERT_EQ(processor->getParameterValue(Deconvolution::estimationModeIndex), 1.0f);
    // No audio is pushed after this, so the estimate read here is still the one that the click
    // saves.
    const auto estimate = processor->getSourceFilter();
    ASSERT_FALSE(estimate.coefficients.isEmpty());
    const auto file = tempFile("learning.filter");
    chooseToSave(file);
    ASSERT_TRUE(clickButton(*editor->saveFilterButton));
    EXPECT_EQ(readFile(file), audio::encodeFilterFile(estimate.coefficients, estimate.sampleRate));
}

TEST_F(FilterFileTest, ASaveThatFailsKeepsTheOldFile)
{
    const auto folder = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("locked");
    ASSERT_TRUE(folder.createDirectory());
    const auto file = folder.getChildFile("old.filter");
    writeFile(file, "old content");
    processor->setSourceFilter(knownFilter(100), materialRate);
    ReadOnlyFolder locked(folder.getFullPathName().toStdString());
    // If the lock had no effect, the save would succeed and the failures below would point to the
    // wrong cause.
    ASSERT_TRUE(locked.isReadOnly());
    chooseToSave(file);
    expectError("Unable to create the file old.filter.");
    editor->saveFilter();
    EXPECT_EQ(readFile(file), "old content");
}

TEST_F(FilterFileTest, CancelledChoosersDoNothing)
{
    const auto before = savedState(*processor);
    // Queues one answer for each of the two calls below; returning false stands for a chooser
    // closed without a choice.
    for (int i = 0; i < 2; ++i)
        modals.answerFileChooser([](const ui::FileChooserRequest&, juce::Array<juce::File>&) { return false; });
    editor->saveFilter();
    editor->loadFilter();
    EXPECT_EQ(savedState(*processor), before);
    EXPECT_EQ(audio::UnveilUI::getFilterFolder().getNumberOfChildFiles(juce::File::findFiles), 0);
}

// One row of the table below. The damage function gets the bytes of a valid file and returns those
// to write; where it is null, no bytes are written. The flag cannotOpen picks which of the two
// messages is expected.
struct HostileFile
{
    const char* name;
    std::function<std::string(std::string)> damage;
    bool cannotOpen = false;
};

// Takes the bytes by value, so the valid file stays intact for the next row, and keeps their
// length. The value must fit inside the string, as memcpy does not check: an int32 at offset 8
// replaces bytes 8 to 11.
template <typename T>
std::string overwrite(std::string bytes, std::size_t offset, T value)
{
    std::memcpy(bytes.data() + offset, &value, sizeof(T));
    return bytes;
}

TEST_F(FilterFileTest, HostileFilesGiveTheirMessageAndChangeNothing)
{
    // The valid file has 64 coefficients, so 28 + 256 = 284 bytes. The offsets follow its header:
    // version at 8, rate at 12, channels at 20, frames at 24, data from 28. A frame count of
    // 2147483647 would overflow a 32-bit byte count once multiplied by 4. The NaN goes to byte 48,
    // where the sixth coefficient starts.
    const std::vector<HostileFile> rows{
        {"version2", [](std::string b) { return overwrite<std::int32_t>(b, 8, 2); }},
        {"magic", [](std::string b) { return overwrite<unsigned char>(b, 3, 0x20); }},
        {"short27", [](std::string b) { return b.substr(0, 27); }},
        {"channelsNegative", [](std::string b) { return overwrite<std::int32_t>(b, 20, -1); }},
        {"channels65", [](std::string b) { return overwrite<std::int32_t>(b, 20, 65); }},
        {"framesHuge", [](std::string b) { return overwrite<std::int32_t>(b, 24, 2147483647); }},
        {"framesTooMany", [](std::string b) { return overwrite<std::int32_t>(b, 24, (1 << 20) + 1); }},
        {"dataPastEnd", [](std::string b) { return b.substr(0, b.size() - 1); }},
        {"rateZero", [](std::string b) { return overwrite<double>(b, 12, 0.0); }},
        {"rateNaN", [](std::string b) { return overwrite<double>(b, 12, std::numeric_limits<double>::quiet_NaN()); }},
        {"rateInfinite",
         [](std::string b) { return overwrite<double>(b, 12, std::numeric_limits<double>::infinity()); }},
        {"coefficientNaN",
         [](std::string b) { return overwrite<float>(b, 28 + 4 * 5, std::numeric_limits<float>::quiet_NaN()); }},
        {"headerOnly", [](std::string) { return audio::encodeFilterFile(audio::Signal32(), 0.0); }},
        {"empty", [](std::string) { return std::string(); }},
        {"directory", nullptr, true},
        {"missing", nullptr, true},
        {"unreadable", [](std::string b) { return b; }, true},
    };
    // With a target other than 5 selected, a load that wrongly went through would move this
    // parameter and so change the saved state.
    processor->setParameterValue(Deconvolution::targetModelIndex, 2.0f, nullptr, false);
    editor->updateControls();
    pumpMessages(20);
    const auto before = savedState(*processor);
    const auto good = audio::encodeFilterFile(knownFilter(64), materialRate);
    const auto folder = audio::UnveilUI::getFilterFolder();
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        const auto file = folder.getChildFile(juce::String(row.name) + ".filter");
        // A folder named like a filter file exists but cannot be read as one. The row "missing"
        // takes neither branch, so nothing is created for it.
        if (std::string(row.name) == "directory")
            ASSERT_TRUE(file.createDirectory());
        else if (row.damage)
            writeFile(file, row.damage(good));
        if (std::string(row.name) == "unreadable")
        {
            if (::geteuid() == 0)
                continue; // root reads whatever the permissions say
            ASSERT_EQ(::chmod(file.getFullPathName().toRawUTF8(), 0), 0);
        }
        chooseToLoad(file);
        expectError(row.cannotOpen ? "Unable to open the file " + file.getFileName() + "."
                                   : "The file " + file.getFileName() + " does not seem to be a valid filter file.");
        editor->loadFilter();
        // Zero pending answers show that both the chooser and the warning box were opened.
        EXPECT_EQ(modals.pending(), 0u);
        EXPECT_EQ(savedState(*processor), before);
        // The saved state holds the target filter only while the custom target is selected, which
        // it is not here, so a filter stored by mistake would show only in this check.
        EXPECT_FALSE(processor->hasTargetFilter());
        EXPECT_FALSE(editor->targetProfileCombo->isItemEnabled(6));
    }
}
} // namespace
} // namespace kelm::test::unveilprocessortest
