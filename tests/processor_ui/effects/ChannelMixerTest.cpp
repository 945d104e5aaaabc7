/*
 * Tests a mixer whose outputs are weighted sums of its inputs, first as plain signal processing
 * and then through its editor. Sound tests create the processor by its id, give it input and
 * output formats, write parameters and compare the processed block with sums worked out here.
 * Editor tests open the window on a processor, then change formats, controls, automation or
 * presets and check that tabs, strips, parameters and undo steps agree. A parameter cell is one
 * input feeding one output, with a level and an invert switch, and both halves of the tests rely
 * on the same cell order.
 */
#include "processor_ui/effects/ChannelMixerProcessor.h"
#include "tests/processor_ui/effects/EffectEditorTestSupport.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

namespace kelm::test::channelmixertest
{
namespace
{
using audio::ChannelMixerProcessor;

constexpr const char* mixerId = "{DC7A3AC0-C897-4907-9568-132C837C3CD8}";
constexpr double rate = 48000.0;

/** Two channels: 1 kHz at amplitude 0.5 on the left, 0.25 on the right and a quarter period later. */
audio::Signal32 stereoInput()
{
    // The channels differ in both amplitude and phase, so a sum that uses the wrong channel or
    // weight does not match by accident.
    return makeSine(2, 512, 1000.0, rate, {.amplitude = 0.5, .channelPhase = 1.0, .amplitudeStep = -0.25});
}

/** One row of the mixing table: parameter writes, then out[o] = sum gains[o][i] x in[i]. */
struct MixCase
{
    const char* name;
    std::vector<std::pair<const char*, float>> writes;
    // First index is the output, second the input, the reverse of the order in the parameter
    // names: 50 % on "Ch2->Ch1Level" is gains[0][1] = 0.5.
    float gains[2][2];
};

int indexOf(audio::BaseAudioProcessor& processor, const std::string& name)
{
    for (int index = 0; index < processor.getNumParameters(); ++index)
        if (processor.getParameterInfo(index).name == name)
            return index;
    // An unknown name marks the test as failed but returns index 0, so the caller carries on with
    // a valid parameter instead of an index out of range.
    ADD_FAILURE() << name;
    return 0;
}

class ChannelMixerMixTest : public EffectEditorTest, public testing::WithParamInterface<MixCase>
{
};

TEST_P(ChannelMixerMixTest, OutputsAreTheWeightedSumsFromTheNextBlock)
{
    auto processor = makeProcessor(mixerId);
    const auto format = audio::makeChannelLayout(2, rate);
    ASSERT_TRUE(processor->setFormats(format, format));
    const auto input = stereoInput();
    // With no parameter written, the stereo input must come through unchanged. This block also
    // means that the writes below hit a processor that is already running.
    EXPECT_LT(maxAbsDifference(input, processor->process(input, false)), 1e-7);

    for (const auto& [name, value] : GetParam().writes)
        processor->setParameterValue(indexOf(*processor, name), value, nullptr, true);
    const auto output = processor->process(input, false);
    ASSERT_EQ(output.getNumChannels(), 2);
    for (int o = 0; o < 2; ++o)
        for (int t = 0; t < input.getNumFrames(); ++t)
        {
            // The comparison starts at frame 0 of the block after the writes, so the new gains
            // must apply in full at once. A ramp from the old gains would miss the 1e-6 tolerance.
            const float expected = GetParam().gains[o][0] * input.getReadPointer(0)[t] +
                                   GetParam().gains[o][1] * input.getReadPointer(1)[t];
            ASSERT_NEAR(output.getReadPointer(o)[t], expected, 1e-6) << "output " << o << " frame " << t;
        }
}

// Inversion flips the sign of the cell's level and does not set a level of its own. In
// InvertAtLevelZero the cell is at 0 %, so the mix stays the identity, while in SwapChannels 25 %
// with the invert switch on gives -0.25 from the first input into the second output.
INSTANTIATE_TEST_SUITE_P(Table, ChannelMixerMixTest,
                         testing::Values(MixCase{"Defaults", {}, {{1, 0}, {0, 1}}},
                                         MixCase{
                                             "HalfOfRightIntoLeft", {{"Ch2->Ch1Level", 50.0f}}, {{1, 0.5f}, {0, 1}}},
                                         MixCase{"InvertAtFullLevel", {{"Ch1->Ch1Invert", 1.0f}}, {{-1, 0}, {0, 1}}},
                                         MixCase{"InvertAtLevelZero", {{"Ch2->Ch1Invert", 1.0f}}, {{1, 0}, {0, 1}}},
                                         MixCase{"SwapChannels",
                                                 {{"Ch1->Ch1Level", 0.0f},
                                                  {"Ch2->Ch2Level", 0.0f},
                                                  {"Ch2->Ch1Level", 100.0f},
                                                  {"Ch1->Ch2Level", 25.0f},
                                                  {"Ch1->Ch2Invert", 1.0f}},
                                                 {{0, 1}, {-0.25f, 0}}}),
                         [](const testing::TestParamInfo<MixCase>& param) { return std::string(param.param.name); });

class ChannelMixerProcessorTest : public EffectEditorTest
{
};

TEST_F(ChannelMixerProcessorTest, ParameterTableNamesEveryCell)
{
    auto processor = makeProcessor(mixerId);
    // 8 inputs by 8 outputs make 64 levels, followed by 64 invert switches, 128 in total. Within a
    // half the index is output x 8 + input, counted from zero: 1 is input 2 into output 1, and 8
    // is input 1 into output 2.
    ASSERT_EQ(processor->getNumParameters(), 128);
    EXPECT_EQ(processor->getName(), "Channel Mixer");
    EXPECT_EQ(processor->getParameterInfo(1).name, "Ch2->Ch1Level");
    EXPECT_EQ(processor->getParameterInfo(8).name, "Ch1->Ch2Level");
    EXPECT_EQ(processor->getParameterInfo(64 + 1).name, "Ch2->Ch1Invert");
    EXPECT_EQ(processor->getParameterInfo(1).unit, "%");
    EXPECT_EQ(processor->getParameterInfo(1).precision, 1);
    // Index 9 = 1 x 8 + 1 feeds input 2 into output 2. Such straight-through cells start at 100 %
    // and index 1, a cross cell, at 0 %, which makes the default mix the identity.
    EXPECT_FLOAT_EQ(processor->getParameterInfo(9).defaultValue, 100.0f);
    EXPECT_FLOAT_EQ(processor->getParameterInfo(1).defaultValue, 0.0f);
    EXPECT_FLOAT_EQ(processor->getParameterInfo(1).maximum, 100.0f);
}

TEST_F(ChannelMixerProcessorTest, LevelSetsTheGainInDecibels)
{
    auto processor = makeProcessor(mixerId);
    const auto format = audio::makeChannelLayout(2, rate);
    ASSERT_TRUE(processor->setFormats(format, format));
    // Muting the direct path leaves output 1 with nothing but input 2 at half level. Its ratio to
    // input 2 is then 20 log10(0.5) = -6.0206 dB, whatever the amplitude of the sine.
    processor->setParameterValue(indexOf(*processor, "Ch1->Ch1Level"), 0.0f, nullptr, true);
    processor->setParameterValue(indexOf(*processor, "Ch2->Ch1Level"), 50.0f, nullptr, true);
    const auto input = makeSine(2, 4800, 1000.0, rate);
    const auto output = processor->process(input, false);
    audio::Signal32 left(1, 4800), right(1, 4800);
    std::copy_n(output.getReadPointer(0), 4800, left.getWritePointer(0));
    std::copy_n(input.getReadPointer(1), 4800, right.getWritePointer(0));
    EXPECT_NEAR(20.0 * std::log10(rms(left, 0, 4800) / rms(right, 0, 4800)), -6.0206, 0.001);
}

TEST_F(ChannelMixerProcessorTest, DifferentRatesAreRefused)
{
    auto processor = makeProcessor(mixerId);
    EXPECT_FALSE(processor->setFormats(audio::makeChannelLayout(2, 44100.0), audio::makeChannelLayout(2, rate)));
    // After the refusal the processor must still run and pass the block through, so a rejected
    // format pair does not leave it silent or unusable.
    const auto input = stereoInput();
    EXPECT_LT(maxAbsDifference(input, processor->process(input, false)), 1e-7);
}

TEST_F(ChannelMixerProcessorTest, ChannelsBeyondTheTableOrTheInputStaySilent)
{
    auto processor = makeProcessor(mixerId);
    // Ten inputs: the ninth and tenth have no cells, so they reach no output and no output of theirs sounds.
    ASSERT_TRUE(processor->setFormats(audio::makeChannelLayout(10, rate), audio::makeChannelLayout(10, rate)));
    // Amplitudes rise by 0.01 from channel to channel, so a channel routed to the wrong output
    // shows up as a wrong level.
    const auto wide = makeSine(10, 256, 1000.0, rate, {.amplitudeStep = 0.01});
    auto output = processor->process(wide, false);
    ASSERT_EQ(output.getNumChannels(), 10);
    for (int c = 0; c < 10; ++c)
        for (int t = 0; t < 256; ++t)
            ASSERT_FLOAT_EQ(output.getReadPointer(c)[t], c < 8 ? wide.getReadPointer(c)[t] : 0.0f) << c;

    // Four outputs over a stereo input: the matrix has no rows for outputs 3 and 4.
    ASSERT_TRUE(processor->setFormats(audio::makeChannelLayout(2, rate), audio::makeChannelLayout(4, rate)));
    const auto input = stereoInput();
    output = processor->process(input, false);
    ASSERT_EQ(output.getNumChannels(), 4);
    EXPECT_LT(maxAbsDifference(input, output), 1e-7);
    for (int c = 2; c < 4; ++c)
        for (int t = 0; t < 512; ++t)
            ASSERT_EQ(output.getReadPointer(c)[t], 0.0f);
}

TEST_F(ChannelMixerProcessorTest, ProcessAllocatesNothingWhileParametersChange)
{
    auto processor = makeProcessor(mixerId);
    const auto format = audio::makeChannelLayout(2, rate);
    ASSERT_TRUE(processor->setFormats(format, format));
    const auto input = stereoInput();
    const int index = indexOf(*processor, "Ch2->Ch1Level");
    // One block runs before counting starts, which keeps work done once on the first block out of
    // the total.
    processor->process(input, false);
    std::size_t allocations = 0;
    // 10 x 48000 / 512 gives 937 blocks, just under ten seconds of sound, with the level running
    // through 0 to 99 % again and again.
    for (int block = 0; block < 10 * 48000 / 512; ++block)
    {
        processor->setParameterValue(index, static_cast<float>(block % 100), nullptr, false);
        // Created after the parameter write, so only the allocations made by process() are
        // counted.
        AllocationCounter counter;
        processor->process(input, false);
        allocations += counter.count();
    }
    EXPECT_EQ(allocations, 0u);
}

class ChannelMixerEditorTest : public EffectEditorFixture
{
protected:
    // Passing 0 channels opens the editor on a processor that was never given a format, the state
    // in which it has no tabs.
    void open(int channels)
    {
        processor = makeProcessor(mixerId);
        ASSERT_NE(processor, nullptr);
        if (channels > 0)
        {
            const auto format = audio::makeChannelLayout(channels, rate);
            ASSERT_TRUE(processor->setFormats(format, format));
        }
        editor = openEditor(*processor);
        ASSERT_NE(editor, nullptr);
        settle();
    }

    juce::TabbedComponent& tabs() { return *findChildByName<juce::TabbedComponent>(*editor, "tabs"); }

    // Matches keep the order of the tab's children, so the entry at index i belongs to the strip
    // of input i. The tests depend on this when they pick a cell by tab and position.
    template <typename T>
    std::vector<T*> stripChildren(int tab)
    {
        std::vector<T*> found;
        for (auto* child : tabs().getTabContentComponent(tab)->getChildren())
            if (auto* typed = dynamic_cast<T*>(child))
                found.push_back(typed);
        return found;
    }
};

TEST_F(ChannelMixerEditorTest, StereoShowsATabPerOutputWithAStripPerInput)
{
    open(2);
    EXPECT_EQ(editor->getWidth(), 840);
    EXPECT_EQ(editor->getHeight(), 400);
    EXPECT_EQ(findChildByName<juce::Component>(*editor, "header")->getBounds(), juce::Rectangle<int>(0, 0, 840, 56));
    // Margins of 16 at left, right and bottom: 16 + 808 + 16 = 840 and 48 + 336 + 16 = 400. The
    // top edge at 48 lies 8 pixels above the header's lower edge at 56.
    EXPECT_EQ(tabs().getBounds(), juce::Rectangle<int>(16, 48, 808, 336));
    EXPECT_EQ(tabs().getTabBarDepth(), 32);
    ASSERT_EQ(tabs().getNumTabs(), 2);
    EXPECT_EQ(tabs().getTabNames(), juce::StringArray({"Left", "Right"}));
    EXPECT_EQ(tabs().getTabBackgroundColour(1), juce::Colour(0x19ffffff));
    for (int tab = 0; tab < 2; ++tab)
    {
        const auto labels = stripChildren<juce::Label>(tab);
        const auto sliders = stripChildren<juce::Slider>(tab);
        const auto switches = stripChildren<juce::ToggleButton>(tab);
        ASSERT_EQ(labels.size(), 2u);
        ASSERT_EQ(sliders.size(), 2u);
        ASSERT_EQ(switches.size(), 2u);
        EXPECT_EQ(labels[0]->getText(), "Left (%)");
        EXPECT_EQ(labels[1]->getText(), "Right (%)");
        // The two bytes are the UTF-8 form of the letter Ø, so the text has to go through fromUTF8
        // rather than the constructor for plain ASCII strings.
        EXPECT_EQ(switches[1]->getButtonText(), juce::String::fromUTF8("Invert (\xc3\x98)"));
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(labels[static_cast<std::size_t>(i)]->getX(), 16 + 96 * i);
        // Tabs stand for outputs and strips for inputs, so the slider at 100 % is the first one in
        // tab 0 and the second one in tab 1.
        EXPECT_DOUBLE_EQ(sliders[static_cast<std::size_t>(tab)]->getValue(), 100.0);
        EXPECT_DOUBLE_EQ(sliders[static_cast<std::size_t>(1 - tab)]->getValue(), 0.0);
    }
}

TEST_F(ChannelMixerEditorTest, TabsFollowTheInputChannelCount)
{
    open(0);
    EXPECT_EQ(tabs().getNumTabs(), 0);
    const auto stereo = audio::makeChannelLayout(2, rate);
    ASSERT_TRUE(processor->setFormats(stereo, stereo));
    settle();
    ASSERT_EQ(tabs().getNumTabs(), 2);
    // Remembered so that the check below can tell tabs that were kept from tabs rebuilt with the
    // same count and names.
    auto* firstStrip = tabs().getTabContentComponent(0);

    // Another layout of two channels keeps the tabs (and their names).
    auto other = stereo;
    other.channelTypes = {audio::ChannelType::Undefined, audio::ChannelType::Undefined};
    ASSERT_TRUE(processor->setFormats(other, other));
    EXPECT_EQ(tabs().getTabContentComponent(0), firstStrip);
    EXPECT_EQ(tabs().getTabNames(), juce::StringArray({"Left", "Right"}));

    const auto mono = audio::makeChannelLayout(1, rate);
    ASSERT_TRUE(processor->setFormats(mono, mono));
    settle();
    ASSERT_EQ(tabs().getNumTabs(), 1);
    EXPECT_EQ(stripChildren<juce::Slider>(0).size(), 1u);

    // Ten inputs: strips and tabs only for the eight the table covers.
    const auto wide = audio::makeChannelLayout(10, rate);
    ASSERT_TRUE(processor->setFormats(wide, wide));
    settle();
    EXPECT_EQ(tabs().getNumTabs(), 8);
    EXPECT_EQ(stripChildren<juce::Slider>(7).size(), 8u);
}

TEST_F(ChannelMixerEditorTest, InvertClickMakesNoStepAndJoinsTheNextUndo)
{
    open(2);
    // Second strip of the first tab, input 2 into output 1. It starts at 0 %, which leaves room
    // for the upward drag to raise it.
    auto& level = *stripChildren<juce::Slider>(0)[1];
    const auto centre = level.getLocalBounds().getCentre().toFloat();
    const auto time = juce::Time::getCurrentTime();
    auto event = [&](juce::Point<float> at)
    {
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at,
                                juce::ModifierKeys::leftButtonModifier, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &level, &level,
                                time, centre, time, 1, false);
    };
    // Press, drag 40 pixels up and release form one gesture, which must end as exactly one undo
    // step.
    level.mouseDown(event(centre));
    level.mouseDrag(event(centre.translated(0.0f, -40.0f)));
    level.mouseUp(event(centre.translated(0.0f, -40.0f)));
    const int levelCell = ChannelMixerProcessor::levelIndex(1, 0);
    EXPECT_GT(processor->getParameterValue(levelCell), 0.0f);
    EXPECT_EQ(manager().getNumUndoSteps(), 1);

    // The switch changes its parameter at once but adds no step of its own. The single undo below
    // therefore has to take back both the level and the inversion, and bring the open controls
    // along.
    stripChildren<juce::ToggleButton>(0)[0]->setToggleState(true, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(processor->getParameterValue(ChannelMixerProcessor::invertOffset), 1.0f);
    EXPECT_EQ(manager().getNumUndoSteps(), 1);
    settle();

    manager().undo();
    settle();
    EXPECT_FLOAT_EQ(processor->getParameterValue(levelCell), 0.0f);
    EXPECT_FLOAT_EQ(processor->getParameterValue(ChannelMixerProcessor::invertOffset), 0.0f);
    EXPECT_DOUBLE_EQ(level.getValue(), 0.0);
    EXPECT_FALSE(stripChildren<juce::ToggleButton>(0)[0]->getToggleState());
}

TEST_F(ChannelMixerEditorTest, AutomationAndPresetsReachTheStrips)
{
    open(2);
    automate(*processor, ChannelMixerProcessor::levelIndex(1, 1) + ChannelMixerProcessor::invertOffset, 1.0f, 1.0f);
    // Input 1 into output 2, shown as the first strip of the second tab. The slider must end on
    // the last automated value, 42.
    automate(*processor, ChannelMixerProcessor::levelIndex(0, 1), 10.0f, 42.0f);
    settle();
    EXPECT_DOUBLE_EQ(stripChildren<juce::Slider>(1)[0]->getValue(), 42.0);
    EXPECT_TRUE(stripChildren<juce::ToggleButton>(1)[1]->getToggleState());

    // A preset saved from another mixer lands in this one's open editor.
    auto source = makeProcessor(mixerId);
    source->setParameterValue(ChannelMixerProcessor::levelIndex(1, 0), 50.0f, nullptr, true);
    // Offset 3 is input 4 into output 1, for which a stereo editor has no strip. Only the
    // comparison of saved states can show that it arrived, and that the automated values from
    // above were replaced.
    source->setParameterValue(ChannelMixerProcessor::invertOffset + 3, 1.0f, nullptr, true);
    const auto file = root.getChildFile("mixer.preset");
    ASSERT_TRUE(settings(*source).savePresetFile(file));
    ASSERT_TRUE(manager().loadPresetFile(file, {}));
    settle();
    EXPECT_DOUBLE_EQ(stripChildren<juce::Slider>(0)[1]->getValue(), 50.0);
    EXPECT_EQ(savedState(*source), savedState(*processor));
}

TEST_F(ChannelMixerEditorTest, Screenshot)
{
    open(2);
    processor->setParameterValue(ChannelMixerProcessor::levelIndex(1, 0), 50.0f, nullptr, true);
    stripChildren<juce::ToggleButton>(0)[1]->setToggleState(true, juce::sendNotificationSync);
    // Lets the strips catch up with the level written straight to the processor before the picture
    // is taken.
    settle();
    KELM_EXPECT_SCREENSHOT(*editor, "channel-mixer");
}
} // namespace
} // namespace kelm::test::channelmixertest
