/*
 * Checks the reverb as a reduced form of the Roomcast effect, then the behaviour of its editor.
 * The two processors share the parameter indices of Reverberation, but seven of the 26 slots are
 * empty here, so states, presets and sound are compared across that gap. The editor tests move
 * sliders, buttons and equalizer bands and read the parameters back, or go the other way. The
 * preset manager sits between them: it counts undo steps and holds the set of parameters that a
 * preset must not touch.
 */
#include "processor_ui/effects/ReverbProcessor.h"
#include "processor_ui/effects/RoomcastProcessor.h"
#include "tests/processor_ui/effects/EffectEditorTestSupport.h"

#include <gtest/gtest.h>

namespace kelm::test::reverbeditortest
{
namespace
{
using audio::Reverberation;

constexpr const char* reverbId = "{C296CE0F-E228-4A79-8D5A-3AD552D7D99B}";

class ReverbEditorTest : public OpenEffectEditorTest
{
protected:
    ReverbEditorTest() : OpenEffectEditorTest(reverbId) {}

    ui::EqualizerCurveEditor& curves() { return child<ui::EqualizerCurveEditor>("equalizerEditor"); }
    // Looked up from the current editor at each call, so it stays valid after a test closes the
    // editor and opens another.
    ReverbUI& reverb() { return dynamic_cast<ReverbUI&>(*editor); }
};

// A linear search through the processor's own list, so the tests follow that list and not a second
// copy of it.
bool isRemoved(int index)
{
    const auto& removed = audio::ReverbProcessor::removedParameters;
    return std::find(removed.begin(), removed.end(), index) != removed.end();
}

TEST_F(ReverbEditorTest, SevenSlotsAreEmptyReadZeroAndIgnoreWritesAndResets)
{
    EXPECT_EQ(processor->getName(), "Reverb");
    ASSERT_EQ(processor->getNumParameters(), 26);
    int valid = 0;
    for (int index = 0; index < 26; ++index)
    {
        valid += processor->isParameterValid(index) ? 1 : 0;
        // Works in both directions: a listed slot must be invalid, and a slot that is not listed
        // must be valid. Together with the count of 19 this fixes the number of empty slots at 7.
        EXPECT_EQ(processor->isParameterValid(index), !isRemoved(index)) << index;
    }
    EXPECT_EQ(valid, 19);
    for (const auto index : audio::ReverbProcessor::removedParameters)
    {
        // Neither the write of 5.0 nor the reset may leave anything behind: an empty slot reads
        // exactly 0.
        processor->setParameterValue(index, 5.0f, nullptr, true);
        processor->resetParameter(index, true, nullptr);
        EXPECT_EQ(value(index), 0.0f) << index;
    }

    const auto file = root.getChildFile("short.preset");
    ASSERT_TRUE(manager().savePresetFile(file));
    const auto xml = juce::XmlDocument::parse(file);
    ASSERT_NE(xml, nullptr);
    const auto* list = xml->getChildByName("ParameterSettings");
    ASSERT_NE(list, nullptr);
    // Empty slots are left out of the preset file: one element for each of the 19 valid
    // parameters, not 26.
    EXPECT_EQ(list->getNumChildElements(), 19);
}

TEST_F(ReverbEditorTest, ARoomcastStateLoadsWithoutReachingTheEmptySlots)
{
    audio::RoomcastProcessor full;
    // Two values for slots that are empty in the reverb and one that both effects have. After
    // loading, 70 must arrive for the room size, while 40 and 2 must vanish without making the
    // load fail.
    full.setParameterValue(Reverberation::lowBoostIndex, 40.0f, nullptr, false);
    full.setParameterValue(Reverberation::earlyReflectionsTypeIndex, 2.0f, nullptr, false);
    full.setParameterValue(Reverberation::roomSizeIndex, 70.0f, nullptr, false);
    auto stream = std::make_shared<files::MemoryStream>();
    ASSERT_TRUE(full.saveState(stream));
    // The stream stands at its end after saving and has to go back to the start before the reverb
    // reads it.
    ASSERT_TRUE(stream->setPosition(0));
    ASSERT_TRUE(processor->loadState(stream));
    EXPECT_FLOAT_EQ(value(Reverberation::roomSizeIndex), 70.0f);
    EXPECT_EQ(value(Reverberation::lowBoostIndex), 0.0f);
    EXPECT_EQ(value(Reverberation::earlyReflectionsTypeIndex), 0.0f);
    settle();
    EXPECT_DOUBLE_EQ(child<juce::Slider>("roomSizeSlider").getValue(), 70.0);
}

TEST_F(ReverbEditorTest, SoundsAsARoomcastWithoutModulationAndWithDigitalShortReflections)
{
    audio::RoomcastProcessor full;
    // These two settings turn the full effect into the reduced one: no modulation, and early
    // reflections of type 8, which the Roomcast list calls "Digital 1 (short)". The other
    // parameters keep their defaults on both sides.
    full.setParameterValue(Reverberation::modulationDepthIndex, 0.0f, nullptr, false);
    full.setParameterValue(Reverberation::earlyReflectionsTypeIndex, 8.0f, nullptr, false);
    const auto format = audio::makeChannelLayout(2, 48000.0);
    // The cast gives both list entries the same pointer type, which the braced list needs. Both
    // processors get the same format and setting before their first block, as any difference in
    // setup could show up in the comparison.
    for (auto* one : {static_cast<audio::BaseAudioProcessor*>(&full), processor.get()})
    {
        ASSERT_TRUE(one->setFormats(format, format));
        one->setIntSetting(1024);
    }
    const auto noise = makeGaussianNoise(2, 96000, 0.1, 7);
    double largest = 0.0;
    double wet = 0.0;
    // 96000 frames are two seconds at 48 kHz. They give 93 whole blocks, and the last 768 frames
    // are not used.
    for (int start = 0; start + 1024 <= noise.getNumFrames(); start += 1024)
    {
        audio::Signal32 block(2, 1024);
        for (int c = 0; c < 2; ++c)
            std::copy_n(noise.getReadPointer(c) + start, 1024, block.getWritePointer(c));
        // Both receive the same block in the same order, so whatever they carry over from earlier
        // blocks stays comparable.
        const auto expected = full.process(block, false);
        const auto actual = processor->process(block, false);
        ASSERT_EQ(actual.getNumFrames(), expected.getNumFrames());
        largest = std::max(largest, maxAbsDifference(expected, actual));
        wet += energy(actual, 0, actual.getNumFrames());
    }
    // Exact equality, with no tolerance: the two must compute the same samples. The energy check
    // below rules out that they agree merely because both are silent.
    EXPECT_EQ(largest, 0.0);
    EXPECT_GT(wet, 0.0);
}

TEST_F(ReverbEditorTest, FreshEditorShowsTheDefaultsBandsAndA48kHzDisplay)
{
    EXPECT_EQ(editor->getWidth(), 800);
    EXPECT_EQ(editor->getHeight(), 360);
    EXPECT_DOUBLE_EQ(child<juce::Slider>("dryLevelSlider").getValue(), 0.0);
    EXPECT_DOUBLE_EQ(child<juce::Slider>("reverbLevelSlider").getValue(), -15.0);
    EXPECT_DOUBLE_EQ(child<juce::Slider>("earlyReflectionsLevelSlider").getValue(), 0.0);
    EXPECT_NEAR(child<juce::Slider>("reverbTimeSlider").getValue(), 2.0, 1e-6);
    EXPECT_DOUBLE_EQ(child<juce::Slider>("roomSizeSlider").getValue(), 30.0);
    EXPECT_DOUBLE_EQ(child<juce::Slider>("preDelaySlider").getValue(), 0.0);
    // The buttons show what is switched on while the parameters are bypasses, so a default bypass
    // of 0 appears as a pressed button.
    for (const auto* name : {"dryToggle", "reverbToggle", "earlyReflectionsToggle"})
        EXPECT_TRUE(child<juce::Button>(name).getToggleState()) << name;
    EXPECT_EQ(child<juce::Button>("lockLevelsButton").getBounds(), juce::Rectangle<int>(99, 133, 18, 18));
    const auto& previous = child<juce::Component>("previousPresetButton");
    EXPECT_TRUE(previous.isVisible());
    // The button is placed relative to the preset controls, 32 pixels to the left of the
    // previous-preset button.
    EXPECT_EQ(child<juce::Button>("ignoreLevelsButton").getX(), previous.getX() - 32);

    struct Expected
    {
        int type;
        float frequency;
        juce::uint32 colour;
    };
    const Expected expected[] = {
        {3, 10.0f, 0xffff0000}, {0, 200.0f, 0xffee82ee}, {2, 2000.0f, 0xff0000ff}, {6, 8000.0f, 0xff008000}};
    for (int i = 0; i < 4; ++i)
    {
        const auto band = curves().getBand(i);
        EXPECT_EQ(band.type, expected[i].type) << i;
        EXPECT_FLOAT_EQ(band.frequency, expected[i].frequency) << i;
        EXPECT_FLOAT_EQ(band.gain, 0.0f) << i;
        EXPECT_EQ(band.colour.getARGB(), expected[i].colour) << i;
    }
    EXPECT_FLOAT_EQ(curves().getMinimumFrequency(), 10.0f);
    EXPECT_FLOAT_EQ(curves().getSampleRate(), 48000.0f);
    // Filling the controls while the editor opens must not count as a user's edit.
    EXPECT_EQ(manager().getNumUndoSteps(), 0);
}

TEST_F(ReverbEditorTest, BandsAreClampedAndDoubleClicksResetThePositionOnly)
{
    auto shelf = curves().getBand(1);
    shelf.gain = 20.0f;
    shelf.slope = 6.0f;
    // The band is passed by reference and comes back corrected: a gain of 20 is limited to 12 in
    // the caller's copy as well as in the parameter.
    reverb().bandChanged(&curves(), 1, shelf);
    EXPECT_FLOAT_EQ(shelf.gain, 12.0f);
    EXPECT_FLOAT_EQ(value(Reverberation::postLowShelfGainIndex), 12.0f);

    // Written without notification, so the editor is not told. The double clicks have to work from
    // the processor's values and not from what the display last showed.
    processor->setParameterValue(Reverberation::postLowShelfCutOffIndex, 700.0f, nullptr, false);
    processor->setParameterValue(Reverberation::postHighPassCutOffIndex, 90.0f, nullptr, false);
    processor->setParameterValue(Reverberation::postHighPassSlopeIndex, 12.0f, nullptr, false);
    // A double click resets frequency and gain and leaves the slope alone. The shelf goes from 700
    // Hz and 12 dB to 200 Hz and 0 dB and keeps slope 6; the high pass goes from 90 to 10 Hz and
    // keeps slope 12.
    reverb().bandDoubleClicked(&curves(), 1);
    reverb().bandDoubleClicked(&curves(), 0);
    EXPECT_FLOAT_EQ(value(Reverberation::postLowShelfCutOffIndex), 200.0f);
    EXPECT_FLOAT_EQ(value(Reverberation::postLowShelfGainIndex), 0.0f);
    EXPECT_FLOAT_EQ(value(Reverberation::postLowShelfSlopeIndex), 6.0f);
    EXPECT_FLOAT_EQ(value(Reverberation::postHighPassCutOffIndex), 10.0f);
    EXPECT_FLOAT_EQ(value(Reverberation::postHighPassSlopeIndex), 12.0f);
    EXPECT_FLOAT_EQ(curves().getBand(1).frequency, 200.0f);
    EXPECT_FLOAT_EQ(curves().getBand(0).slope, 12.0f);
}

TEST_F(ReverbEditorTest, ButtonClicksWriteSilentlyAndMakeOneUndoStepEach)
{
    ProcessorEventCounter counter(*processor);
    struct Click
    {
        const char* button;
        int index;
    };
    // An index of -1 marks a button with no parameter behind it. Such a button starts released and
    // ends pressed, whereas the three toggles start pressed, end released and set their bypass to
    // 1.
    const Click clicks[] = {{"dryToggle", Reverberation::bypassDryIndex},
                            {"reverbToggle", Reverberation::bypassLateReverbIndex},
                            {"earlyReflectionsToggle", Reverberation::bypassEarlyReflectionsIndex},
                            {"ignoreLevelsButton", -1},
                            {"lockLevelsButton", -1}};
    int steps = 0;
    for (const auto& click : clicks)
    {
        auto& button = child<juce::Button>(click.button);
        button.triggerClick();
        // The click arrives as a message, so it has to be processed before the undo steps and the
        // button state are read.
        settle();
        EXPECT_EQ(manager().getNumUndoSteps(), ++steps) << click.button;
        if (click.index >= 0)
        {
            EXPECT_FALSE(button.getToggleState()) << click.button;
            EXPECT_FLOAT_EQ(value(click.index), 1.0f) << click.button;
        }
        else
        {
            EXPECT_TRUE(button.getToggleState()) << click.button;
        }
    }
    // The clicks did change parameters, but through silent writes, so the listener on the
    // processor has counted nothing.
    EXPECT_EQ(counter.parameterChanges.load(), 0);
}

TEST_F(ReverbEditorTest, IgnoredLevelsSurviveTheResetEntryAndAFactoryPresetUntilANewEditor)
{
    // A factory preset with every level changed.
    {
        audio::ReverbProcessor source;
        source.setParameterValue(Reverberation::dryLevelIndex, -20.0f, nullptr, false);
        source.setParameterValue(Reverberation::reverbLevelIndex, -30.0f, nullptr, false);
        source.setParameterValue(Reverberation::bypassDryIndex, 1.0f, nullptr, false);
        source.setParameterValue(Reverberation::roomSizeIndex, 80.0f, nullptr, false);
        ASSERT_TRUE(factoryFolder("Reverb").createDirectory());
        ASSERT_TRUE(source.savePresetFile(factoryFolder("Reverb").getChildFile("Big.xml")));
    }
    // The preset file was written after the manager was set up, so the tree is rebuilt to include
    // it. It then becomes entry 1, after the reset entry 0.
    manager().rebuildPresetTree();

    child<juce::Button>("ignoreLevelsButton").triggerClick();
    settle();
    // Exactly three parameters are held back: both levels and the dry bypass. The early
    // reflections level is not among them.
    EXPECT_EQ(
        manager().getExcludedParameters(),
        (std::set<int>{Reverberation::dryLevelIndex, Reverberation::reverbLevelIndex, Reverberation::bypassDryIndex}));
    processor->setParameterValue(Reverberation::dryLevelIndex, -3.0f, nullptr, true);
    processor->setParameterValue(Reverberation::reverbLevelIndex, -9.0f, nullptr, true);
    processor->setParameterValue(Reverberation::roomSizeIndex, 55.0f, nullptr, true);

    // The preset holds -20, -30 and a dry bypass of 1, but just the room size of 80 gets through.
    // The excluded three keep the values they had before.
    manager().selectPreset(1);
    EXPECT_FLOAT_EQ(value(Reverberation::roomSizeIndex), 80.0f);
    EXPECT_FLOAT_EQ(value(Reverberation::dryLevelIndex), -3.0f);
    EXPECT_FLOAT_EQ(value(Reverberation::reverbLevelIndex), -9.0f);
    EXPECT_FLOAT_EQ(value(Reverberation::bypassDryIndex), 0.0f);

    // Entry 0 returns the parameters to their defaults, the room size to 30, and respects the same
    // exclusions.
    manager().selectPreset(0);
    EXPECT_FLOAT_EQ(value(Reverberation::roomSizeIndex), 30.0f);
    EXPECT_FLOAT_EQ(value(Reverberation::dryLevelIndex), -3.0f);
    EXPECT_FLOAT_EQ(value(Reverberation::reverbLevelIndex), -9.0f);

    // The old editor is destroyed first. A plain assignment would open the new one while the old
    // one was still attached to the processor.
    editor.reset();
    editor = openEditor(*processor);
    EXPECT_TRUE(manager().getExcludedParameters().empty());
}

TEST_F(ReverbEditorTest, LockKeepsTheDifferenceAndADragStartRecapturesIt)
{
    auto& dry = child<juce::Slider>("dryLevelSlider");
    auto& level = child<juce::Slider>("reverbLevelSlider");
    dry.setValue(-6.0, juce::sendNotificationSync);
    level.setValue(0.0, juce::sendNotificationSync);
    settle();
    child<juce::Button>("lockLevelsButton").triggerClick();
    settle();
    // The offset is dry minus reverb level, here -6 - 0.
    EXPECT_FLOAT_EQ(reverb().getLevelOffset(), -6.0f);

    level.setValue(-20.0, juce::sendNotificationSync);
    settle();
    EXPECT_NEAR(value(Reverberation::dryLevelIndex), -26.0f, 1e-4);
    // With the offset of -6 the reverb level would have to be 24, but it stops at 18. The dry
    // level is then pulled back from 18 to 12, so the difference survives at the end of the range.
    dry.setValue(18.0, juce::sendNotificationSync);
    settle();
    EXPECT_NEAR(value(Reverberation::reverbLevelIndex), 18.0f, 1e-4);
    EXPECT_NEAR(value(Reverberation::dryLevelIndex), 12.0f, 1e-4);

    // Unlocked moves, then a drag start takes the new difference.
    child<juce::Button>("lockLevelsButton").triggerClick();
    settle();
    // Unlocked, this moves the dry level alone. The reverb level still stands at 18, so the
    // difference is now -18 and no longer the captured -6.
    dry.setValue(0.0, juce::sendNotificationSync);
    settle();
    child<juce::Button>("lockLevelsButton").triggerClick();
    settle();
    level.setValue(-10.0, juce::sendNotificationSync);
    settle();
    // Called directly in place of a mouse press. The expected offset is taken from the sliders as
    // they stand at this moment.
    reverb().sliderDragStarted(&dry);
    EXPECT_FLOAT_EQ(reverb().getLevelOffset(), static_cast<float>(dry.getValue() - level.getValue()));
}

TEST_F(ReverbEditorTest, SliderAndStateRefreshesStillReachTheEditor)
{
    automate(*processor, Reverberation::postHighShelfGainIndex, -3.0f, 5.0f);
    settle();
    EXPECT_FLOAT_EQ(curves().getBand(2).gain, 5.0f);
    // The first function edits one editor and the second checks the one opened from the resulting
    // preset. Both look up components in the editor they are given, not in the fixture's.
    presetRoundTrip(
        reverbId,
        [&](audio::ProcessorUI& source)
        {
            auto& typed = dynamic_cast<ReverbUI&>(source);
            auto* eq = findChildByName<ui::EqualizerCurveEditor>(source, "equalizerEditor");
            auto band = eq->getBand(3);
            band.frequency = 5000.0f;
            typed.bandChanged(eq, 3, band);
            findChildByName<juce::Button>(source, "reverbToggle")->triggerClick();
            // The click has to be handled before the function returns, or the preset could be
            // saved without it. The slider change below is synchronous and needs no wait.
            settle();
            findChildByName<juce::Slider>(source, "reverbTimeSlider")->setValue(4.5, juce::sendNotificationSync);
        },
        [&](audio::ProcessorUI& opened)
        {
            auto* eq = findChildByName<ui::EqualizerCurveEditor>(opened, "equalizerEditor");
            EXPECT_FLOAT_EQ(eq->getBand(3).frequency, 5000.0f);
            EXPECT_FALSE(findChildByName<juce::Button>(opened, "reverbToggle")->getToggleState());
            EXPECT_NEAR(findChildByName<juce::Slider>(opened, "reverbTimeSlider")->getValue(), 4.5, 1e-6);
        });
}

TEST_F(ReverbEditorTest, Screenshot)
{
    processor->setParameterValue(Reverberation::postLowShelfGainIndex, 5.0f, nullptr, true);
    processor->setParameterValue(Reverberation::postHighShelfGainIndex, -4.0f, nullptr, true);
    settle();
    KELM_EXPECT_SCREENSHOT(*editor, "reverb");
}
} // namespace
} // namespace kelm::test::reverbeditortest
