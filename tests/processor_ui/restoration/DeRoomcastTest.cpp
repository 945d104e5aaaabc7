/*
 * Exercises a dereverberation processor together with its editor, from the parameter table and
 * preset data to latency, allocations and screenshots. Tests change one side, by setting
 * parameters or clicking buttons, and read the effect back from the other. Much of it turns on the
 * early reflection mode: 0 is off, 1 learns a set of magnitudes and 2 applies them. An open editor
 * catches up with the processor through its timer callback, which several tests call by hand to
 * avoid waiting for real time. Two helpers supply the input: a fixed magnitude curve and music
 * with an artificial reverb tail.
 */
#include "core/MemoryStream.h"
#include "dsp/signals/NoiseGenerator.h"
#include "processor_ui/restoration/DeRoomcastProcessor.h"
#include "processor_ui/restoration/DeRoomcastUI.h"
#include "tests/processor_ui/restoration/RestorationTestSupport.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/LatencyProbe.h"
#include "tests/support/TestPaths.h"
#include "tests/support/gui/ButtonClicks.h"
#include "tests/support/gui/ChildTableCheck.h"

#include <atomic>
#include <set>
#include <thread>

namespace kelm::test::deroomcasttest
{
namespace
{
using audio::Dereverberation;

/** Magnitudes of a learned colouration: 4097 values around 1. */
audio::Signal32 makeMagnitudes(int count = 4097)
{
    // The formula has no random part, so repeated calls give identical data. The values stay
    // between 0.7 and 1.3, hence finite and positive, until a test spoils one deliberately.
    audio::Signal32 magnitudes(1, count);
    for (int k = 0; k < count; ++k)
        magnitudes.getWritePointer(0)[k] = 1.0f + 0.3f * std::sin(static_cast<float>(k) * 0.01f);
    return magnitudes;
}

/** Music in a room: each channel convolved with a 0.6 s exponentially decaying noise tail. */
audio::Signal32 makeReverberantMusic(double seconds)
{
    const auto dry = makeMusic(seconds);
    const int tailLength = static_cast<int>(0.6 * materialRate);
    audio::NoiseGenerator generator(1, audio::gaussianDistribution, 1.0f, 0.0f, 4);
    const auto noise = generator.generate(tailLength);
    std::vector<float> tail(static_cast<std::size_t>(tailLength));
    // The exponent reaches about -6.9 at the last tap, and exp(-6.9) is roughly 0.001, so the tail
    // falls by 60 dB over its 0.6 s.
    for (int k = 0; k < tailLength; ++k)
        tail[static_cast<std::size_t>(k)] =
            0.02f * noise.getReadPointer(0)[k] * std::exp(-6.9f * static_cast<float>(k) / tailLength);
    // Tap 0 is the direct sound. Setting it to 1 replaces the noise value there, so the dry music
    // passes at full level with the much weaker tail behind it.
    tail[0] = 1.0f;
    audio::Signal32 wet(2, dry.getNumFrames());
    // The convolution below adds into this buffer, so it has to start from silence.
    wet.clear();
    // A sparse tail (every 8th tap) keeps the convolution short enough for a sanitised build.
    for (int c = 0; c < 2; ++c)
    {
        const float* x = dry.getReadPointer(c);
        float* y = wet.getWritePointer(c);
        for (int k = 0; k < tailLength; k += 8)
        {
            // The kept taps are raised by 8 to make up for the seven skipped after each, while the
            // direct tap keeps its gain of 1. Early in the tail that gives about 0.02 * 8 = 0.16
            // times the noise value.
            const float h = tail[static_cast<std::size_t>(k)] * (k == 0 ? 1.0f : 8.0f);
            // Starting at t = k keeps x[t - k] from reading before the first frame. The output is
            // as long as the dry music, so any ringing past its end is cut off.
            for (int t = k; t < dry.getNumFrames(); ++t)
                y[t] += h * x[t - k];
        }
    }
    return wet;
}

// GoogleTest builds a new fixture for every test, so each one starts with its own processor at
// default settings. The member initialiser can call make because the base class is constructed
// first.
class DeRoomcastTest : public RestorationTest
{
protected:
    std::shared_ptr<audio::DeRoomcastProcessor> processor = make<audio::DeRoomcastProcessor>();
};

TEST_F(DeRoomcastTest, IdentityAndParameterTable)
{
    EXPECT_EQ(processor->getProcessorId(), Guid::fromString("{8DF4C658-D3A2-4EDD-B21E-7EF506490363}"));
    EXPECT_EQ(processor->getName(), "DeRoomcast");
    // The magnitudes are saved and restored through this interface, which the preset test below
    // depends on.
    EXPECT_NE(dynamic_cast<audio::BaseCustomData*>(processor.get()), nullptr);
    struct Row
    {
        int index;
        const char* name;
        const char* unit;
        float minimum, maximum, defaultValue;
        // A negative value means that the precision is not compared; the on/off rows use -1 for
        // this.
        int precision;
    };
    const Row rows[] = {
        {0, "Reverb time", "s", 0.1f, 12, 1, 2},
        {1, "Input reverb level", "dB", -48, 0, -12, 1},
        {2, "Output dry level", "dB", -48, 12, 0, 1},
        {3, "Output reverb level", "dB", -48, 12, 0, 1},
        {4, "Enable emphasis filter", "", 0, 1, 0, -1},
        {5, "Low shelf frequency", "Hz", 20, 20000, 100, 1},
        {6, "Low shelf gain", "dB", -8, 8, 0, 1},
        {7, "Low shelf slope", "dB/oct.", 3, 96, 12, 1},
        {8, "Low mid frequency", "Hz", 20, 20000, 500, 1},
        {9, "Low mid gain", "dB", -8, 8, 0, 1},
        {10, "Low mid bandwidth", "Oct.", 0.1f, 3, 1, 2},
        {11, "High mid frequency", "Hz", 20, 20000, 2000, 1},
        {12, "High mid gain", "dB", -8, 8, 0, 1},
        {13, "High mid bandwidth", "Oct.", 0.1f, 3, 1, 2},
        {14, "High shelf frequency", "Hz", 20, 20000, 8000, 1},
        {15, "High shelf gain", "dB", -8, 8, 0, 1},
        {16, "High shelf slope", "dB/oct.", 3, 96, 12, 1},
        {17, "Spectral smoothing", "%", 0, 100, 0, 0},
        {18, "Enable dry signal", "", 0, 1, 1, -1},
        {19, "Enable reverb signal", "", 0, 1, 0, -1},
        {20, "Residual mode", "", 0, 1, 0, -1},
        {21, "ER mode", "", 0, 2, 0, 0},
        {22, "Enable ER curve", "", 0, 1, 0, -1},
        {23, "ER filter gain", "dB", -8, 0, 0, 1},
        {24, "ER low cut frequency", "", 0, 1600, 100, 1},
        {25, "ER high cut frequency", "", 2000, 24000, 20000, 1},
    };
    // This has to be fatal: the rows address indices 0 to 25, and with fewer parameters the loop
    // would ask for information that does not exist.
    ASSERT_EQ(processor->getNumParameters(), 26);
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        const auto info = processor->getParameterInfo(row.index);
        EXPECT_EQ(info.name, row.name);
        EXPECT_EQ(info.unit, row.unit);
        EXPECT_FLOAT_EQ(info.minimum, row.minimum);
        EXPECT_FLOAT_EQ(info.maximum, row.maximum);
        EXPECT_FLOAT_EQ(info.defaultValue, row.defaultValue);
        if (row.precision >= 0)
        {
            EXPECT_EQ(info.precision, row.precision);
        }
    }
}

// Covers the rule that magnitudes are stored only in mode 2, then a full round trip through a
// preset file, and finally how single data segments are accepted, skipped or used to clear.
TEST_F(DeRoomcastTest, MagnitudesTravelOnlyWhileAppliedAndBringBackModeAndFilter)
{
    prepare(*processor);
    processor->setEarlyReflectionMagnitudes(makeMagnitudes());
    for (const float mode : {0.0f, 1.0f})
    {
        processor->setParameterValue(Dereverberation::erModeIndex, mode, nullptr, false);
        // Set again after the mode change, so that an empty segment list cannot be explained by
        // magnitudes lost during the switch.
        processor->setEarlyReflectionMagnitudes(makeMagnitudes());
        std::vector<audio::CustomDataSegment> segments;
        processor->getCustomData(segments);
        EXPECT_TRUE(segments.empty()) << mode;
    }
    processor->setParameterValue(Dereverberation::erModeIndex, 2.0f, nullptr, false);
    processor->setEarlyReflectionMagnitudes(makeMagnitudes());
    // The reference is read back from the processor rather than taken from the helper, so the
    // round trip is compared with what was really held when saving.
    const auto stored = processor->getEarlyReflectionMagnitudes();
    const auto preset = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("room.preset");
    ASSERT_TRUE(processor->savePresetFile(preset));

    // A second processor starts without magnitudes and in the default mode 0, so whatever it holds
    // after loading must have come from the file.
    auto restored = make<audio::DeRoomcastProcessor>();
    prepare(*restored);
    ASSERT_TRUE(restored->loadPresetFile(preset, {}));
    EXPECT_FLOAT_EQ(restored->getParameterValue(Dereverberation::erModeIndex), 2.0f);
    ASSERT_TRUE(restored->hasEarlyReflectionMagnitudes());
    const auto magnitudes = restored->getEarlyReflectionMagnitudes();
    ASSERT_EQ(magnitudes.getNumFrames(), stored.getNumFrames());
    // A bytewise comparison, four bytes per float, requires the values to come back exactly and
    // not merely close.
    EXPECT_EQ(std::memcmp(magnitudes.getReadPointer(0), stored.getReadPointer(0), 4u * stored.getNumFrames()), 0);
    EXPECT_TRUE(restored->hasEarlyReflectionsFilter());

    // An empty segment clears them; other names and a NaN segment are skipped without stopping the loop.
    auto poisoned = makeMagnitudes();
    poisoned.getWritePointer(0)[10] = std::numeric_limits<float>::quiet_NaN();
    std::vector<audio::CustomDataSegment> segments;
    segments.emplace_back("Other", makeMagnitudes(5));
    segments.emplace_back("EarlyReflectionMagnitudes", poisoned);
    restored->setCustomData(segments);
    EXPECT_TRUE(restored->hasEarlyReflectionMagnitudes());
    // The empty segment goes behind the two that are skipped. The magnitudes can only disappear if
    // the loop gets past both of them.
    segments.emplace_back("EarlyReflectionMagnitudes", audio::Signal32(0, 0));
    restored->setCustomData(segments);
    EXPECT_FALSE(restored->hasEarlyReflectionMagnitudes());
}

// Walks the buttons through one whole round: nothing learned, learning (mode 1), filter applied
// (mode 2), curve shown, and filter off again (mode 0).
TEST_F(DeRoomcastTest, EarlyReflectionButtonsFollowTheWorkflow)
{
    prepare(*processor);
    auto editor = openEditor<audio::DeRoomcastUI>(*processor);
    EXPECT_FALSE(editor->erEnableButton->isEnabled());
    EXPECT_FALSE(editor->erCurveButton->isEnabled());

    // Gives the processor old magnitudes, so that the click on the learn button has something to
    // discard.
    processor->setEarlyReflectionMagnitudes(makeMagnitudes());
    ASSERT_TRUE(clickButton(*editor->erLearnButton));
    EXPECT_FLOAT_EQ(processor->getParameterValue(Dereverberation::erModeIndex), 1.0f);
    EXPECT_FALSE(processor->hasEarlyReflectionMagnitudes()) << "learning starts afresh";
    EXPECT_TRUE(editor->erLearnButton->getToggleState());

    // The learning display: levels and time, nothing of the frequency display.
    EXPECT_EQ(editor->spectrumAxis->getTitle(), "Amplitude (dB)");
    EXPECT_DOUBLE_EQ(editor->spectrumAxis->getMinimum(), -48.0);
    EXPECT_EQ(editor->horizontalAxis->getTitle(), "Time (ms)");
    EXPECT_NEAR(editor->horizontalAxis->getMaximum(), 92.9, 0.05);
    EXPECT_FALSE(editor->emphasisAxis->isVisible());
    EXPECT_EQ(editor->spectrumCurveEditor->getNumBands(), 0);
    EXPECT_FALSE(editor->spectrumCurveEditor->hasHandle(audio::DeRoomcastUI::gainHandle));
    EXPECT_FALSE(editor->spectrumCurveEditor->hasCurve(audio::DeRoomcastUI::filterCurve));

    // No audio runs in this test, so the result of learning is put in by hand. The second click
    // then has magnitudes to apply and moves on to mode 2.
    processor->setEarlyReflectionMagnitudes(makeMagnitudes()); // what learning would leave
    ASSERT_TRUE(clickButton(*editor->erLearnButton));
    EXPECT_FLOAT_EQ(processor->getParameterValue(Dereverberation::erModeIndex), 2.0f);
    EXPECT_TRUE(editor->erEnableButton->isEnabled());
    EXPECT_TRUE(editor->erCurveButton->isEnabled());
    EXPECT_TRUE(editor->erEnableButton->getToggleState());
    EXPECT_EQ(editor->horizontalAxis->getTitle(), "Frequency (Hz)");
    EXPECT_TRUE(editor->emphasisAxis->isVisible());

    // The four bands expected below belong to the emphasis filter (two shelves and two mids),
    // which is off by default and must be enabled first.
    processor->setParameterValue(Dereverberation::enableEmphasisFilterIndex, 1.0f, nullptr, false);
    ASSERT_TRUE(clickButton(*editor->erCurveButton));
    EXPECT_FLOAT_EQ(processor->getParameterValue(Dereverberation::enableErCurveIndex), 1.0f);
    EXPECT_EQ(editor->spectrumCurveEditor->getNumBands(), 4);
    for (const int id :
         {audio::DeRoomcastUI::gainHandle, audio::DeRoomcastUI::lowCutHandle, audio::DeRoomcastUI::highCutHandle})
        EXPECT_TRUE(editor->spectrumCurveEditor->hasHandle(id)) << id;
    EXPECT_TRUE(editor->spectrumCurveEditor->hasCurve(audio::DeRoomcastUI::filterCurve));

    // Filter off: mode 0, curve controls hidden.
    ASSERT_TRUE(clickButton(*editor->erEnableButton));
    // Switching the filter off resets the curve parameter as well, so the curve display does not
    // reappear by itself when a filter is applied later.
    EXPECT_FLOAT_EQ(processor->getParameterValue(Dereverberation::erModeIndex), 0.0f);
    EXPECT_FLOAT_EQ(processor->getParameterValue(Dereverberation::enableErCurveIndex), 0.0f);
    EXPECT_FALSE(editor->erCurveButton->isEnabled());
    EXPECT_FALSE(editor->spectrumCurveEditor->hasHandle(audio::DeRoomcastUI::gainHandle));
}

// Moves handles to places their parameters do not allow. The mode, curve switch and magnitudes are
// set before the editor opens, so the handles exist from the start.
TEST_F(DeRoomcastTest, FilterHandlesWriteTheirLimitedParameters)
{
    prepare(*processor);
    processor->setParameterValue(Dereverberation::erModeIndex, 2.0f, nullptr, false);
    processor->setParameterValue(Dereverberation::enableErCurveIndex, 1.0f, nullptr, false);
    processor->setEarlyReflectionMagnitudes(makeMagnitudes());
    auto editor = openEditor<audio::DeRoomcastUI>(*processor);
    auto& curves = *editor->spectrumCurveEditor;
    ASSERT_TRUE(curves.hasHandle(audio::DeRoomcastUI::gainHandle));

    auto gain = curves.getHandle(audio::DeRoomcastUI::gainHandle);
    gain.y = 1.0f;
    gain.x = 0.3f;
    // The call corrects the passed handle in place: x is forced back to 1, so this handle moves
    // only vertically, and y = 1 corresponds to 0 dB, the top of the -8 to 0 dB range.
    editor->handleMoved(&curves, audio::DeRoomcastUI::gainHandle, gain);
    EXPECT_FLOAT_EQ(gain.x, 1.0f);
    EXPECT_FLOAT_EQ(processor->getParameterValue(Dereverberation::erFilterGainIndex), 0.0f);

    auto lowCut = curves.getHandle(audio::DeRoomcastUI::lowCutHandle);
    // 5000 Hz lies above the 1600 Hz maximum of the low cut, so the parameter is expected to stop
    // at 1600. The vertical position is forced back to 1.
    lowCut.x = curves.frequencyToX(5000.0f);
    lowCut.y = 0.4f;
    editor->handleMoved(&curves, audio::DeRoomcastUI::lowCutHandle, lowCut);
    EXPECT_FLOAT_EQ(lowCut.y, 1.0f);
    EXPECT_FLOAT_EQ(processor->getParameterValue(Dereverberation::erLowCutFrequencyIndex), 1600.0f);
    // The local copy was moved, not the handle in the curve editor. Only after this update is the
    // displayed handle compared with the limited frequency.
    editor->updateEmphasisDisplay();
    EXPECT_NEAR(curves.getHandle(audio::DeRoomcastUI::lowCutHandle).x, curves.frequencyToX(1600.0f), 1e-4f);
}

TEST_F(DeRoomcastTest, DetectionDisablesTheReverbTimeKnobWhichFollowsTheEstimate)
{
    prepare(*processor);
    auto editor = openEditor<audio::DeRoomcastUI>(*processor);
    EXPECT_TRUE(editor->reverbTimeSlider->isEnabled());
    ASSERT_TRUE(clickButton(*editor->detectButton));
    EXPECT_TRUE(editor->detectButton->getToggleState());
    EXPECT_TRUE(processor->getAutoReverbTime());
    EXPECT_FALSE(editor->reverbTimeSlider->isEnabled());
    // Stands in for a new estimate by writing the parameter directly. The slider is disabled
    // during detection but must still show the value after the next timer tick.
    processor->setParameterValue(Dereverberation::reverbTimeIndex, 3.5f, nullptr, false);
    editor->timerCallback();
    EXPECT_NEAR(editor->reverbTimeSlider->getValue(), 3.5, 1e-6);
    ASSERT_TRUE(clickButton(*editor->detectButton));
    EXPECT_FALSE(processor->getAutoReverbTime());
    EXPECT_TRUE(editor->reverbTimeSlider->isEnabled());
}

TEST_F(DeRoomcastTest, EditorFollowsItsTableWithUniqueIds)
{
    expectScreenFollowsTable({"DeRoomcastUI", [&] { return std::make_unique<audio::DeRoomcastUI>(*processor); },
                              [] { return ui::describeChildren(audio::DeRoomcastUI::table()); }},
                             {{900, 520}});
    auto editor = openEditor<audio::DeRoomcastUI>(*processor);
    std::set<juce::String> ids;
    for (auto* child : editor->getChildren())
        if (child->getName().isNotEmpty())
        {
            // insert reports false in second for a name already in the set, so a duplicate fails
            // here and is named in the message. Children without a name are passed over.
            EXPECT_TRUE(ids.insert(child->getName()).second) << child->getName();
        }
    EXPECT_EQ(editor->getWidth(), 716);
    EXPECT_EQ(editor->getHeight(), 448);
    EXPECT_EQ(editor->getTimerInterval(), 40);
}

// The processor is not prepared here, unlike in the other editor tests. Even with mode 2, the
// curve switch and magnitudes in place, the display must leave its axis untitled and draw no
// filter curve.
TEST_F(DeRoomcastTest, WithoutAFormatTheAxesStayEmpty)
{
    processor->setParameterValue(Dereverberation::erModeIndex, 2.0f, nullptr, false);
    processor->setParameterValue(Dereverberation::enableErCurveIndex, 1.0f, nullptr, false);
    processor->setEarlyReflectionMagnitudes(makeMagnitudes());
    auto editor = openEditor<audio::DeRoomcastUI>(*processor);
    editor->timerCallback();
    EXPECT_TRUE(editor->horizontalAxis->getTitle().isEmpty());
    EXPECT_FALSE(editor->spectrumCurveEditor->hasCurve(audio::DeRoomcastUI::filterCurve));
}

TEST_F(DeRoomcastTest, LatencyAndNoAllocationWhileTheEditorTicksAndMagnitudesArrive)
{
    auto probe = make<audio::DeRoomcastProcessor>();
    const auto mono = audio::makeChannelLayout(1, materialRate);
    ASSERT_TRUE(probe->setFormats(mono, mono));
    probe->reset();
    EXPECT_EQ(probe->getLatencyInfo().latency, 1536);
    ImpulseProbeOptions options;
    options.blockSize = 64;
    const auto result = probeImpulse(*probe, options);
    // The measured lag may exceed the reported latency by up to one block, so with 64 frames the
    // accepted range is 1536 to 1600.
    EXPECT_GE(result.lag, 1536);
    EXPECT_LE(result.lag, 1536 + options.blockSize);

    prepare(*processor);
    auto editor = openEditor<audio::DeRoomcastUI>(*processor);
    const auto music = makeMusic(1.0);
    std::atomic<bool> done{false};
    std::size_t allocations = 0;
    std::thread audio(
        [&]
        {
            audio::Signal32 block(2, materialBlock);
            // A first pass before the counter exists keeps one-time allocations, including the
            // block above, out of the result.
            push(*processor, music, block);
            AllocationCounter counter;
            for (int pass = 0; pass < 3; ++pass)
                push(*processor, music, block);
            allocations = counter.count();
            // Set last, so the main loop keeps ticking the editor during all counted passes. The
            // plain allocations variable is read only after join, which makes that access free of
            // a race.
            done = true;
        });
    while (!done)
    {
        editor->timerCallback();
        pumpMessages(5);
    }
    audio.join();
    EXPECT_EQ(allocations, 0u);
}

// The folder is found beside the configured screenshot directory: for a setting of a/b this gives
// a/restoration/screenshots.
const juce::File approvedFolder = juce::File(kelm::test::sourcePath(KELM_APPROVED_SCREENSHOT_DIR))
                                      .getParentDirectory()
                                      .getChildFile("restoration/screenshots");

// Plays the material through the processor and ticks the editor by block count instead of by
// clock, so the number of display updates does not depend on machine speed. The material needs two
// channels.
void feed(audio::BaseAudioProcessor& processor, juce::Timer& editor, const audio::Signal32& material)
{
    audio::Signal32 block(2, materialBlock);
    int blocks = 0;
    // Only whole blocks are played; a shorter remainder at the end is dropped.
    for (int start = 0; start + materialBlock <= material.getNumFrames(); start += materialBlock)
    {
        for (int c = 0; c < 2; ++c)
            std::copy_n(material.getReadPointer(c) + start, materialBlock, block.getWritePointer(c));
        processor.process(block, false);
        // Ten blocks, for example, give two ticks, after the fourth and the eighth.
        if (++blocks % 4 == 0)
            editor.timerCallback();
    }
}

TEST_F(DeRoomcastTest, Screenshots)
{
    const auto material = makeReverberantMusic(2.0);
    prepare(*processor);
    processor->setParameterValue(Dereverberation::enableEmphasisFilterIndex, 1.0f, nullptr, false);
    // Four places after the low shelf frequency at index 5 is index 9, the low mid gain, so the
    // emphasis curve shows a 3 dB bump.
    processor->setParameterValue(Dereverberation::lowShelfFrequencyIndex + 4, 3.0f, nullptr, false);
    processor->setParameterValue(Dereverberation::erModeIndex, 2.0f, nullptr, false);
    processor->setParameterValue(Dereverberation::enableErCurveIndex, 1.0f, nullptr, false);
    processor->setParameterValue(Dereverberation::erFilterGainIndex, -3.0f, nullptr, false);
    processor->setEarlyReflectionMagnitudes(makeMagnitudes());
    auto editor = openEditor<audio::DeRoomcastUI>(*processor);
    // The editor's own timer would add ticks at unpredictable moments and make the picture vary,
    // so feed alone drives the updates.
    editor->stopTimer();
    feed(*processor, *editor, material);
    pumpMessages(50);
    expectMatchesApprovedScreenshot(*editor, "deroomcast", approvedFolder);

    auto learner = make<audio::DeRoomcastProcessor>();
    prepare(*learner);
    auto learning = openEditor<audio::DeRoomcastUI>(*learner);
    learning->stopTimer();
    // The click puts the second processor into mode 1, so the same material now fills the learning
    // display.
    ASSERT_TRUE(clickButton(*learning->erLearnButton));
    feed(*learner, *learning, material);
    pumpMessages(50);
    expectMatchesApprovedScreenshot(*learning, "deroomcast-learning", approvedFolder);
}
} // namespace
} // namespace kelm::test::deroomcasttest
