/*
 * Tests a convolution effect from its saved list of impulse response files up to its editor
 * window. The first tests cover the list alone: its byte layout, the refusal of damaged data and
 * the search for files that have moved. The remaining tests write short WAV files into a temporary
 * folder and load them through the processor, the file dialog, custom data or a preset, then check
 * the sound, the editor's rows and labels, undo, and the cost of loading. A list is carried as one
 * custom data segment, which is what ties the byte tests to the preset tests.
 */
#include "dsp/effects/ImpulseResponseFileList.h"
#include "dsp/processors/LongWorkProbe.h"
#include "formats/AudioFileProperty.h"
#include "formats/WaveEncoder.h"
#include "processor_ui/effects/ConvolveProcessor.h"
#include "tests/processor_ui/effects/EffectEditorTestSupport.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/gui/ScriptedModals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace kelm::test::convolveeditortest
{
namespace
{
using audio::Convolution;
using audio::ConvolveProcessor;

constexpr const char* convolveId = "{0922739A-7B01-4447-92E4-6B77066E79B7}";
constexpr double rate = 48000.0;

// Taking ints allows bytes such as 0xff in a braced list, which a vector of signed chars would
// reject as a narrowing conversion.
std::vector<char> bytesOf(std::initializer_list<int> values)
{
    std::vector<char> bytes;
    for (int v : values)
        bytes.push_back(static_cast<char>(v));
    return bytes;
}

TEST(ImpulseResponseFileListTest, TwoPathsSaveAsCountThenLengthAndBytes)
{
    const std::string first(40, 'a');
    const std::string second(41, 'b');
    std::vector<char> bytes;
    ASSERT_TRUE(audio::writeImpulseResponseFileList({first, second}, bytes));
    // The count takes two bytes and a length four, low byte first, with no terminator after the
    // text. Two paths of 40 and 41 characters therefore make 2 + 4 + 40 + 4 + 41 = 91 bytes.
    auto expected = bytesOf({2, 0, 40, 0, 0, 0});
    expected.insert(expected.end(), first.begin(), first.end());
    for (int b : {41, 0, 0, 0})
        expected.push_back(static_cast<char>(b));
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(audio::parseImpulseResponseFileList(bytes.data(), bytes.size()),
              std::optional(std::vector<std::string>{first, second}));
}

TEST(ImpulseResponseFileListTest, DamagedListsAreRefusedWithoutAllocatingForTheirCounts)
{
    // 0x88, 0x13 is 0x1388 = 5000, and 5000 bytes do follow. Count and length are consistent, so
    // the row is refused for the length of the path alone.
    std::vector<char> longPath = bytesOf({1, 0, 0x88, 0x13, 0, 0});
    longPath.resize(longPath.size() + 5000, 'x');
    const std::vector<std::pair<const char*, std::vector<char>>> rows{
        {"count 3, bytes for one", bytesOf({3, 0, 1, 0, 0, 0, 'a'})},
        {"length 0xFFFFFFFF", bytesOf({1, 0, 0xff, 0xff, 0xff, 0xff, 'a', 'b'})},
        {"length past the end", bytesOf({1, 0, 9, 0, 0, 0, 'a', 'b'})},
        {"5,000-byte path", longPath},
        {"empty segment", {}},
        {"count 65535, no entries", bytesOf({0xff, 0xff})},
    };
    for (const auto& [name, bytes] : rows)
    {
        // Started after the row's bytes exist, so only the parser is measured. Reserving room for
        // 65535 strings, or for a length of 0xFFFFFFFF, before checking the bytes at hand would
        // break the 16384 byte limit.
        AllocationCounter counter;
        EXPECT_EQ(audio::parseImpulseResponseFileList(bytes.data(), bytes.size()), std::nullopt) << name;
        EXPECT_LT(counter.peakBytes(), 16384) << name;
    }
    // A count of zero is a valid empty list, which callers must be able to tell from the nullopt
    // of a damaged one.
    EXPECT_EQ(audio::parseImpulseResponseFileList(bytesOf({0, 0}).data(), 2),
              std::optional(std::vector<std::string>{}));
}

TEST(ImpulseResponseFileListTest, MissingFilesAreLookedForInTheCurrentFolderOrTheListIsDropped)
{
    // Stands in for the disk with two functions, one telling whether a path exists and one naming
    // the current folder, so the test needs no real files.
    const audio::ImpulseResponseFileSystem files{[](const std::string& path)
                                                 { return path == "/here/hall.wav" || path == "/work/room.wav"; },
                                                 [] { return std::string("/work"); }};
    // The first path exists and stays as it is. The second is missing, so its last part, cut at a
    // backslash as well as at a slash, is looked up in the current folder and gives
    // /work/room.wav.
    EXPECT_EQ(audio::relocateImpulseResponseFiles({"/here/hall.wav", "/moved/away\\room.wav"}, files),
              (std::vector<std::string>{"/here/hall.wav", "/work/room.wav"}));
    // cave.wav is in neither place, and that one miss empties the whole result, including the
    // hall.wav that does exist.
    EXPECT_TRUE(audio::relocateImpulseResponseFiles({"/here/hall.wav", "/gone/cave.wav"}, files).empty());
}

/** Writes a WAV file with the landed encoder. */
std::string writeWave(const juce::File& folder, const std::string& name, const audio::Signal32& signal)
{
    const auto path = folder.getChildFile(name).getFullPathName().toStdString();
    files::WaveEncoder encoder;
    // Float samples keep the signal free of rounding to integers, which matters where a test
    // compares the output closely with its input.
    files::setNumberFormat(encoder, audio::NumberFormat::float32, false);
    // EXPECT is used because gtest's ASSERT macros need a function that returns void. The path is
    // returned even after a failed write.
    EXPECT_TRUE(encoder.openFile(path, audio::makeChannelLayout(signal.getNumChannels(), rate)));
    EXPECT_EQ(encoder.write(signal), signal.getNumFrames());
    EXPECT_TRUE(encoder.finish());
    return path;
}

/** A unit impulse followed by silence. */
audio::Signal32 impulse(int channels, int frames)
{
    audio::Signal32 s(channels, frames, 0.0f);
    for (int c = 0; c < channels; ++c)
        s.getWritePointer(c)[0] = 1.0f;
    return s;
}

/** An exponentially decaying noise tail of the given length. */
audio::Signal32 decayingTail(int channels, int frames)
{
    audio::Signal32 s(channels, frames, 0.0f);
    addGaussianNoise(s, 0.3, 7);
    for (int c = 0; c < channels; ++c)
        for (int t = 0; t < frames; ++t)
            s.getWritePointer(c)[t] *= static_cast<float>(std::exp(-4.0 * t / frames));
    // The envelope falls from 1 to about exp(-4) = 0.018, roughly 35 dB down at the last frame,
    // whatever the length.
    return s;
}

// Creates the processor with a stereo format but no file and no window. Tests can thus load files
// either before or after they call open(), which covers both an editor built from existing state
// and one that has to follow changes.
class ConvolveTest : public EffectEditorFixture
{
protected:
    void SetUp() override
    {
        EffectEditorFixture::SetUp();
        processor = makeProcessor(convolveId);
        ASSERT_NE(processor, nullptr);
        convolve = dynamic_cast<ConvolveProcessor*>(processor.get());
        ASSERT_NE(convolve, nullptr);
        const auto format = audio::makeChannelLayout(2, rate);
        ASSERT_TRUE(processor->setFormats(format, format));
        processor->setIntSetting(512);
    }

    void open()
    {
        editor = openEditor(*processor);
        ASSERT_NE(editor, nullptr);
        settle();
    }

    juce::String row(int slot)
    {
        return child<juce::TextEditor>(slot == 0 ? "sourceFileEditor1" : "sourceFileEditor2").getText();
    }

    // Packs paths in the form a preset stores them, so that a test can hand over a saved list,
    // even one with missing files, without going through a preset file.
    std::vector<audio::CustomDataSegment> listSegment(const std::vector<std::string>& paths)
    {
        std::vector<char> bytes;
        EXPECT_TRUE(audio::writeImpulseResponseFileList(paths, bytes));
        return {
            audio::CustomDataSegment(audio::impulseResponseFilesSegment, bytes.data(), static_cast<int>(bytes.size()))};
    }

    // A typed view of the object that processor owns, valid only as long as that object lives.
    ConvolveProcessor* convolve = nullptr;
};

TEST_F(ConvolveTest, AnImpulseReproducesTheInput)
{
    std::string error;
    ASSERT_TRUE(convolve->setImpulseResponseFile(0, writeWave(root, "impulse.wav", impulse(2, 64)), error)) << error;
    processor->setParameterValue(Convolution::topologyIndex, 1.0f, nullptr, true);
    ASSERT_TRUE(convolve->isValid());
    const auto input = makeSine(2, 4096, 1000.0, rate);
    const auto output = processor->process(input, false);
    ASSERT_EQ(output.getNumFrames(), 4096);
    // Dry at 0 dB plus the wet copy at -12 dB times the normalisation gain.
    const float scale = 1.0f + std::pow(10.0f, -12.0f / 20.0f) * convolve->getGain();
    audio::Signal32 expected(2, 4096);
    for (int c = 0; c < 2; ++c)
        for (int t = 0; t < 4096; ++t)
            expected.getWritePointer(c)[t] = scale * input.getReadPointer(c)[t];
    EXPECT_LT(errorDb(expected, output), -80.0);
}

TEST_F(ConvolveTest, FreshEditorShowsNoFileAndTheErrorLabel)
{
    open();
    EXPECT_EQ(editor->getWidth(), 680);
    EXPECT_EQ(row(0), "(No file loaded)");
    EXPECT_TRUE(child<juce::Label>("errorLabel").isVisible());
    EXPECT_EQ(child<juce::Label>("errorLabel").getText(), "No files loaded or incorrect channel format");
    EXPECT_EQ(child<juce::Label>("errorLabel").findColour(juce::Label::textColourId), juce::Colour(0xffa52a2a));
    // With no response loaded the axis still needs a usable range, here up to 1, while the curve
    // is left out entirely.
    EXPECT_EQ(child<kelm::ui::Axis>("timeAxis").getMaximum(), 1.0);
    EXPECT_FALSE(child<kelm::ui::CurveEditor>("gainCurveEditor").hasCurve(0));
    EXPECT_EQ(child<juce::Label>("fileLabel1").getText(), "IR file:");
    EXPECT_FALSE(child<juce::TextEditor>("sourceFileEditor2").isVisible());
}

TEST_F(ConvolveTest, MatrixModeShowsTheSecondRowAndBackKeepsTheFirst)
{
    const auto path = writeWave(root, "ir.wav", impulse(2, 64));
    std::string error;
    ASSERT_TRUE(convolve->setImpulseResponseFile(0, path, error));
    open();
    // Item 2 is the mode with two files. Choosing it must write the parameter as a single undo
    // step, show the second row and reword the labels to tell which paths each file serves.
    child<juce::ComboBox>("topologyCombo").setSelectedItemIndex(2, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(processor->getParameterValue(Convolution::topologyIndex), 2.0f);
    EXPECT_EQ(settings(*processor).getNumUndoSteps(), 1);
    for (const char* name : {"sourceFileEditor2", "loadButton2", "fileLabel2"})
        EXPECT_TRUE(child<juce::Component>(name).isVisible()) << name;
    EXPECT_EQ(child<juce::Label>("fileLabel1").getText(), "IR file (L to L and R to L):");
    EXPECT_EQ(child<juce::Label>("fileLabel2").getText(), "IR file (L to R and R to R):");
    child<juce::ComboBox>("topologyCombo").setSelectedItemIndex(0, juce::sendNotificationSync);
    EXPECT_FALSE(child<juce::Component>("loadButton2").isVisible());
    EXPECT_EQ(row(0), juce::String(path));
}

TEST_F(ConvolveTest, LoadButtonLoadsTheChosenFileAndUndoBringsTheOldListBack)
{
    const auto path = writeWave(root, "hall.wav", decayingTail(2, 72000));
    open();
    // The dialog is answered by the script, so the answer has to be in place before the button is
    // clicked.
    ScriptedModals modals;
    modals.answerFileDialog(
        [&](ui::FileDialogOptions& options, ui::FileDialogMode)
        {
            EXPECT_EQ(options.title, "Open File");
            EXPECT_EQ(options.fileTypes.size(), convolve->getReadableFileTypes().size());
            EXPECT_EQ(options.fileTypes.front().description, "All Known Media Files");
            options.results.push_back(path);
            return true;
        });
    child<juce::Button>("loadButton1").triggerClick();
    settle();
    EXPECT_EQ(row(0), juce::String(path));
    EXPECT_FALSE(child<juce::Label>("errorLabel").isVisible());
    // 72000 frames at 48000 Hz last 1.5 s, and the time axis must stretch to that length.
    EXPECT_NEAR(child<kelm::ui::Axis>("timeAxis").getMaximum(), 1.5, 1e-9);
    auto& curves = child<kelm::ui::CurveEditor>("gainCurveEditor");
    ASSERT_TRUE(curves.hasCurve(0));
    EXPECT_EQ(curves.getCurve(0)->fillColour, juce::Colour(0x7fffa500));
    // The curve carries one point per pixel of the editor's width, however long the response is.
    EXPECT_EQ(static_cast<int>(curves.getCurve(0)->points.size()), curves.getWidth());

    // A cancelled dialog loads nothing.
    modals.answerFileDialog([](ui::FileDialogOptions&, ui::FileDialogMode) { return false; });
    child<juce::Button>("loadButton1").triggerClick();
    settle();
    EXPECT_EQ(row(0), juce::String(path));

    settings(*processor).undo();
    settings(*processor).undo();
    settle();
    EXPECT_EQ(row(0), "(No file loaded)");
    EXPECT_TRUE(child<juce::Label>("errorLabel").isVisible());
}

TEST_F(ConvolveTest, AFileThatIsNoAudioShowsTheDecoderError)
{
    const auto garbage = root.getChildFile("x.wav");
    // The name ends in .wav but the content is text, so the failure has to come from reading the
    // file.
    ASSERT_TRUE(garbage.replaceWithText("this is not a wave file at all"));
    open();
    ScriptedModals modals;
    modals.answerFileDialog(
        [&](ui::FileDialogOptions& options, ui::FileDialogMode)
        {
            options.results.push_back(garbage.getFullPathName().toStdString());
            return true;
        });
    juce::String shown;
    modals.answerMessageBox(
        [&](const ui::MessageBoxRequest& request)
        {
            EXPECT_EQ(request.title, "Sorry, an error occured :(");
            shown = request.message;
            return 0;
        });
    child<juce::Button>("loadButton1").triggerClick();
    settle();
    // The string starts out empty, so text in it proves that a message box appeared and had
    // something to say. The row keeps the chosen path even though nothing could be decoded.
    EXPECT_FALSE(shown.isEmpty());
    EXPECT_EQ(row(0), garbage.getFullPathName());
    EXPECT_TRUE(child<juce::Label>("errorLabel").isVisible());
}

TEST_F(ConvolveTest, SavedListsLoadAllOrNothing)
{
    const auto path = writeWave(root, "room.wav", impulse(2, 64));
    open();
    // A list naming a file that exists nowhere: empty.
    convolve->setCustomData(listSegment({path, "/nowhere/at/all/cave.wav"}));
    settle();
    EXPECT_EQ(row(0), "(No file loaded)");
    EXPECT_TRUE(child<juce::Label>("errorLabel").isVisible());

    // A moved folder with the file present in the current folder: the full path there.
    convolve->setFileSystem(
        {audio::defaultImpulseResponseFileSystem().exists, [this] { return root.getFullPathName().toStdString(); }});
    convolve->setCustomData(listSegment({"/moved/folder/room.wav"}));
    settle();
    EXPECT_EQ(row(0), juce::String(path));
    EXPECT_FALSE(child<juce::Label>("errorLabel").isVisible());

    // The reset entry hands over no segment at all.
    convolve->setCustomData({});
    settle();
    EXPECT_EQ(row(0), "(No file loaded)");
    EXPECT_EQ(row(1), "(No file loaded)");
}

TEST_F(ConvolveTest, PresetsCarryTheFileList)
{
    const auto first = writeWave(root, "left.wav", impulse(2, 64));
    const auto second = writeWave(root, "right.wav", impulse(2, 64));
    std::string error;
    ASSERT_TRUE(convolve->setImpulseResponseFile(0, first, error));
    ASSERT_TRUE(convolve->setImpulseResponseFile(1, second, error));
    std::vector<audio::CustomDataSegment> segments;
    convolve->getCustomData(segments);
    ASSERT_EQ(segments.size(), 1u);
    const auto bytes = segments[0].stream->toVector();
    EXPECT_EQ(audio::parseImpulseResponseFileList(bytes.data(), bytes.size()),
              std::optional(std::vector<std::string>{first, second}));

    const auto file = root.getChildFile("convolve.preset");
    ASSERT_TRUE(settings(*processor).savePresetFile(file));
    // The target gets no format before loading, so the list must survive in a processor that has
    // not been set up for sound yet.
    auto target = makeProcessor(convolveId);
    ASSERT_TRUE(settings(*target).loadPresetFile(file, {}));
    auto* loaded = dynamic_cast<ConvolveProcessor*>(target.get());
    EXPECT_EQ(loaded->getImpulseResponseFile(0), first);
    EXPECT_EQ(loaded->getImpulseResponseFile(1), second);
    EXPECT_EQ(savedState(*processor), savedState(*target));
}

// A preset naming one response in every slot decoded it, built the engine and kept a copy of the response once a
// slot: a 10 s response named 128 times took 620 MB.
TEST_F(ConvolveTest, APresetNamingOneResponseInEverySlotLoadsItOnce)
{
    constexpr int frames = 48000;
    const auto path = writeWave(root, "hall.wav", decayingTail(2, frames));
    // 2 channels x 48000 frames x 4 bytes = 384000 bytes for one response.
    const auto responseBytes = static_cast<std::int64_t>(2 * frames * sizeof(float));
    processor->setParameterValue(Convolution::topologyIndex, 2.0f, nullptr, true);
    const auto file = root.getChildFile("every-slot.preset");
    for (const int slots : {32, 128})
    {
        SCOPED_TRACE(slots);
        convolve->setCustomData(listSegment(std::vector<std::string>(static_cast<std::size_t>(slots), path)));
        ASSERT_TRUE(settings(*processor).savePresetFile(file));
        auto target = makeProcessor(convolveId);
        const auto format = audio::makeChannelLayout(2, rate);
        // Format and setting are in place before the preset is loaded, so the engine builds happen
        // inside the measured block.
        ASSERT_TRUE(target->setFormats(format, format));
        target->setIntSetting(512);
        int builds = 0;
        std::int64_t peakBytes = 0;
        {
            const audio::LongWorkCounter engines;
            AllocationCounter memory;
            ASSERT_TRUE(settings(*target).loadPresetFile(file, {}));
            builds = engines.count;
            peakBytes = memory.peakBytes();
        }
        // One build each for the defaults the preset starts from (an empty list), its Topology and its list.
        EXPECT_LE(builds, 3);
        // The limit grows by just 1024 bytes per slot: about 12.3 MB for 32 slots and 12.4 MB for
        // 128. A copy in each of 128 slots would need 49 MB and fail.
        EXPECT_LT(peakBytes, 32 * responseBytes + 1024 * slots);
        auto* loaded = dynamic_cast<ConvolveProcessor*>(target.get());
        // Sharing one response must not shorten the list: the slot count and the saved state still
        // have to match the source.
        EXPECT_EQ(loaded->getNumSlots(), slots);
        EXPECT_TRUE(loaded->isValid());
        EXPECT_EQ(savedState(*processor), savedState(*target));
    }
}

TEST_F(ConvolveTest, AutomationReachesTheEditor)
{
    open();
    automate(*processor, Convolution::preDelayIndex, 10.0f, 250.0f);
    settle();
    EXPECT_DOUBLE_EQ(child<juce::Slider>("preDelaySlider").getValue(), 250.0);
}

TEST_F(ConvolveTest, Screenshot)
{
    std::string error;
    // Lengths of 1.5 s and 1 s make the two responses differ in the picture, and topology 2 brings
    // the second row into view.
    ASSERT_TRUE(convolve->setImpulseResponseFile(0, writeWave(root, "hall-left.wav", decayingTail(2, 72000)), error));
    ASSERT_TRUE(convolve->setImpulseResponseFile(1, writeWave(root, "hall-right.wav", decayingTail(2, 48000)), error));
    processor->setParameterValue(Convolution::topologyIndex, 2.0f, nullptr, true);
    open();
    // Absolute temporary paths differ from run to run: the rows show fixed names for the picture.
    child<juce::TextEditor>("sourceFileEditor1").setText("/impulses/hall-left.wav", false);
    child<juce::TextEditor>("sourceFileEditor2").setText("/impulses/hall-right.wav", false);
    KELM_EXPECT_SCREENSHOT(*editor, "convolve");
}
} // namespace
} // namespace kelm::test::convolveeditortest
