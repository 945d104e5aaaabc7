/*
 * Drives the equaliser's editor through its real child components and its listener callbacks, then
 * reads the results back from the processor's parameters, the curve view and the undo manager. The
 * parameterised tests run once per edition: the fixture opens a new processor and editor for each,
 * and the bool parameter chooses the full or the light one. A button click or a notified parameter
 * write takes effect through the message loop, so settle() has to run before its result is read;
 * listener callbacks called directly need no such wait. The tests at the end build both editions
 * themselves, to compare their parameters, states and pictures. Worker threads started here are
 * joined before the processor they use is destroyed.
 */
#include "processor_ui/effects/BalanciaUI.h"
#include "tests/processor_ui/effects/EffectEditorTestSupport.h"
#include "tests/support/gui/ChildTableCheck.h"
#include "tests/support/gui/ScriptedModals.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

namespace kelm::test::balanciaeditortest
{
namespace
{
using audio::FirEqualizer;

// The test parameter maps onto these ids: false opens the first, true the second.
constexpr const char* balanciaId = "{608FC51B-3A3C-4AEF-B4A3-351EA9C368EE}";
constexpr const char* lightId = "{CCE74AF8-71DA-41CA-8008-CD3EF906510D}";

// The parameter is true for the light edition. The processor, the editor and the undo manager come
// from the base fixture, so the helpers below work on whichever pair open() created last.
class BalanciaEditorTest : public EffectEditorFixture, public ::testing::WithParamInterface<bool>
{
protected:
    void SetUp() override
    {
        EffectEditorFixture::SetUp();
        open(GetParam() ? lightId : balanciaId);
    }

    // An ASSERT leaves only the function it stands in. A failure here still keeps the test body
    // from running, because GoogleTest skips the body after a fatal failure during SetUp.
    void open(const char* guid)
    {
        // The editor goes first because it was created for the processor that the next line
        // replaces; in the other order it would outlive that processor.
        editor.reset();
        processor = makeProcessor(guid);
        ASSERT_NE(processor, nullptr);
        editor = openEditor(*processor);
        ASSERT_NE(editor, nullptr);
        settle();
    }

    // The casts are to references, so an object of the wrong type throws std::bad_cast and fails
    // the test instead of passing on a null pointer.
    BalanciaEditorBase& balancia() { return dynamic_cast<BalanciaEditorBase&>(*editor); }
    FirEqualizer& equalizer() { return dynamic_cast<FirEqualizer&>(*processor); }
    float parameter(int index) { return processor->getParameterValue(index); }

    // Finds a child by component name and type. A missing child throws with its name, so callers
    // can use the reference without a check; tests that expect a child to be absent call
    // findChildByName directly.
    template <typename T>
    T& child(const char* name)
    {
        auto* found = findChildByName<T>(*editor, name);
        if (found == nullptr)
            throw std::runtime_error(std::string("no child ") + name);
        return *found;
    }

    // triggerClick() only posts the click to the message loop. Without settle() the next
    // expectation would read the state from before the button's handler ran.
    void click(const char* name)
    {
        child<juce::Button>(name).triggerClick();
        settle();
    }

    // Filter type 8 means the band is off. A band's parameters lie at the base index plus the band
    // number, so band 3's type is at filterTypeIndex + 3. A new processor has band 0 at type 1 and
    // the others at 8, which gives 1.
    int enabledBands()
    {
        int count = 0;
        for (int b = 0; b < FirEqualizer::bandCount; ++b)
            count += parameter(FirEqualizer::filterTypeIndex + b) != 8.0f ? 1 : 0;
        return count;
    }
};

// Checks the child table against the built screen, then pins a few positions as numbers, so that a
// mistake made in the table itself is noticed too.
TEST_P(BalanciaEditorTest, FollowsItsTableAtItsDesignSize)
{
    const bool light = GetParam();
    const auto table = ui::describeChildren(BalanciaEditorBase::table(light));
    // The light edition has four rows fewer, 43 against 47; the phase combo box and the latency
    // slider checked further down are two of them.
    EXPECT_EQ(table.size(), light ? 43u : 47u);
    EXPECT_EQ(editor->getWidth(), light ? 688 : 720);
    EXPECT_EQ(editor->getHeight(), 516);
    // The factory lambda creates a separate editor for the check, so the fixture's own editor
    // keeps its size. The additional size is 40 wider and 24 taller than the design: 760 by 540
    // for the full edition, 728 by 540 for the light one.
    expectScreenFollowsTable({light ? "BalanciaLight" : "Balancia",
                              [&] { return std::unique_ptr<juce::Component>(processor->createEditor()); },
                              [table] { return table; }},
                             {{editor->getWidth() + 40, 540}});
    // The graph's width depends on the editor's: 720 - 104 = 616 in the full edition and 688 - 104
    // = 584 in the light one. The 616 in the literal is replaced by withWidth().
    EXPECT_EQ(child<juce::Component>("equalizerCurveEditor").getBounds(),
              juce::Rectangle<int>(48, 56, 616, 220).withWidth(editor->getWidth() - 104));
    EXPECT_EQ(child<juce::Component>("bandGroup").getBounds(), juce::Rectangle<int>(16, 312, 416, 190));
    EXPECT_EQ(child<juce::Component>("nextBandButton").getBounds(), juce::Rectangle<int>(405, 394, 20, 20));
    // Both sides are bools: the child must be missing in the light edition and present in the full
    // one.
    EXPECT_EQ(findChildByName<juce::Component>(*editor, "phaseModeComboBox") == nullptr, light);
    EXPECT_EQ(findChildByName<juce::Component>(*editor, "latencySlider") == nullptr, light);
    EXPECT_EQ(child<juce::Slider>("masterGainSlider").getSliderStyle(),
              light ? juce::Slider::LinearVertical : juce::Slider::RotaryVerticalDrag);
    if (!light)
    {
        EXPECT_EQ(child<juce::Slider>("latencySlider").getTooltip(), "The m_latency in milliseconds");
    }
    EXPECT_EQ(child<juce::Button>("analyzerRangeButton").getTooltip(),
              "Click to modify the minium spectral level in the analyzer");
}

// Reads pixels from a rendering of the editor, which shows both the position and the colours of
// the swatches. The swatches lie 40 pixels higher in the light edition.
TEST_P(BalanciaEditorTest, LegendSwatchesSitBesideTheirLabels)
{
    const bool light = GetParam();
    // At scale 1 an image pixel is a component coordinate, so the positions below can be used
    // unconverted.
    const auto image = editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f);
    // The sample is taken to the right of the first swatch, on the row checked inside it: 388 + 6
    // = 394 or 428 + 6 = 434. It serves as the background for both swatches.
    const auto background = image.getPixelAt(574, light ? 394 : 434);
    for (const auto& [y, fill] : {std::pair{light ? 388 : 428, 0x40ffaaccu}, std::pair{light ? 428 : 468, 0x40aaffccu}})
    {
        // The fill has alpha 0x40, about a quarter, so the expected colour has to be blended over
        // the background. The tolerance of 3 per channel absorbs rounding in the blend.
        const auto expected = background.overlaidWith(juce::Colour(fill));
        const auto inside = image.getPixelAt(565, y + 6);
        EXPECT_NEAR(inside.getRed(), expected.getRed(), 3) << y;
        EXPECT_NEAR(inside.getGreen(), expected.getGreen(), 3) << y;
        EXPECT_NEAR(inside.getBlue(), expected.getBlue(), 3) << y;
        // The outline is white at alpha 0x4d, about 30 percent, drawn over the fill. Its expected
        // colour is therefore built on the filled colour and not on the bare background.
        const auto edge = image.getPixelAt(559, y + 6);
        const auto outlined = expected.overlaidWith(juce::Colour(0x4dffffffu));
        EXPECT_NEAR(edge.getRed(), outlined.getRed(), 3) << y;
        EXPECT_NEAR(edge.getGreen(), outlined.getGreen(), 3) << y;
    }
}

// Pins the state right after opening. The controls take their values from the parameters at that
// point, and the zero undo steps at the end show that this is not recorded as an edit by the user.
TEST_P(BalanciaEditorTest, NewProcessorShowsTheFirstBandAndMakesNoUndoStep)
{
    EXPECT_EQ(balancia().getSelectedBandIndex(), 0);
    EXPECT_EQ(balancia().getCurveEditor().getSelectedBand(), 0);
    const auto band = balancia().getCurveEditor().getBand(0);
    EXPECT_EQ(band.type, 1);
    EXPECT_FLOAT_EQ(band.frequency, 500.0f);
    EXPECT_FLOAT_EQ(band.gain, 0.0f);
    EXPECT_EQ(band.colour, juce::Colour(0.0f, 0.7f, 0.8f, 1.0f));
    EXPECT_EQ(enabledBands(), 1);
    for (const auto* name : {"frequencySlider", "gainSlider", "bandWidthSlider", "filterSlopeSlider", "linkButton"})
        EXPECT_TRUE(child<juce::Component>(name).isEnabled()) << name;
    EXPECT_EQ(child<juce::Label>("bandWidthLabel").getText(), "Bandwidth\n(oct.)");
    EXPECT_EQ(child<juce::Button>("gainRangeButton").getButtonText(), "-18");
    EXPECT_EQ(child<juce::Button>("analyzerRangeButton").getButtonText(), "-90");
    // The button's text and the graph's range are separate pieces of state, so both are checked
    // against -18.
    EXPECT_FLOAT_EQ(balancia().getCurveEditor().getMinimumGain(), -18.0f);
    EXPECT_EQ(child<juce::ComboBox>("dropOffComboBox").getText(), "48");
    EXPECT_TRUE(child<juce::Button>("peakButton").getToggleState());
    EXPECT_TRUE(child<juce::Button>("bothButton").getToggleState());
    EXPECT_EQ(manager().getNumUndoSteps(), 0);
}

// A new band becomes the selected one and gets its own frequency, away from band 0's 500 Hz,
// together with a gain of 0, a slope of 12 and channel mode 0. One click makes one undo step.
TEST_P(BalanciaEditorTest, AddAndCutButtonsSwitchBandsAndTheirOwnStates)
{
    click("addBandButton");
    EXPECT_EQ(balancia().getSelectedBandIndex(), 1);
    EXPECT_FLOAT_EQ(parameter(FirEqualizer::filterTypeIndex + 1), 1.0f);
    EXPECT_NEAR(parameter(FirEqualizer::frequencyIndex + 1), 605.8f, 0.05f);
    EXPECT_FLOAT_EQ(parameter(FirEqualizer::gainIndex + 1), 0.0f);
    EXPECT_FLOAT_EQ(parameter(FirEqualizer::slopeIndex + 1), 12.0f);
    EXPECT_FLOAT_EQ(parameter(FirEqualizer::channelModeIndex + 1), 0.0f);
    EXPECT_EQ(manager().getNumUndoSteps(), 1);

    // One band at the start, one from the first click and ten from here make 12, the full set.
    for (int i = 0; i < 10; ++i)
        click("addBandButton");
    EXPECT_EQ(enabledBands(), 12);
    EXPECT_TRUE(child<juce::Button>("addBandButton").isEnabled());
    // With all 12 bands in use the button is still enabled; it is the next click, which finds no
    // free band, that disables it. Cutting a band frees a slot and enables it again.
    click("addBandButton");
    EXPECT_FALSE(child<juce::Button>("addBandButton").isEnabled());
    click("cutBandButton");
    EXPECT_TRUE(child<juce::Button>("addBandButton").isEnabled());
    EXPECT_EQ(enabledBands(), 11);
}

// An empty selection is -1 in the editor and in its curve view alike, and the band controls are
// disabled with it. The next added band takes slot 0 again, which shows that the freed slot is
// reused.
TEST_P(BalanciaEditorTest, CuttingTheOnlyBandLeavesNothingSelected)
{
    click("cutBandButton");
    EXPECT_EQ(enabledBands(), 0);
    EXPECT_EQ(balancia().getSelectedBandIndex(), -1);
    EXPECT_EQ(balancia().getCurveEditor().getSelectedBand(), -1);
    for (const auto* name : {"frequencySlider", "gainSlider", "peakButton", "cutBandButton"})
        EXPECT_FALSE(child<juce::Component>(name).isEnabled()) << name;
    click("addBandButton");
    EXPECT_TRUE(child<juce::Button>("cutBandButton").isEnabled());
    EXPECT_EQ(balancia().getSelectedBandIndex(), 0);
}

TEST_P(BalanciaEditorTest, FilterTypeButtonsSetTypeZeroGainAndTheWidthControl)
{
    // A gain other than zero is needed first; otherwise the zero that the cut and notch types
    // write could not be told from the default.
    equalizer().setParameterValue(FirEqualizer::gainIndex, 5.0f, nullptr, true);
    settle();
    struct Row
    {
        const char* button;
        float type;
        bool gainEnabled;
        const char* widthLabel;
    };
    // The order matters: the low cut clears the gain of 5, and the peak and shelf that follow must
    // not bring it back. One slider serves as bandwidth for peak and notch and as resonance for
    // cut and shelf, so its label changes with the type.
    for (const auto& row :
         {Row{"lowCutButton", 3.0f, false, "Resonance\n(dB)"}, Row{"peakButton", 1.0f, true, "Bandwidth\n(oct.)"},
          Row{"notchButton", 4.0f, false, "Bandwidth\n(oct.)"}, Row{"highShelfButton", 2.0f, true, "Resonance\n(dB)"}})
    {
        click(row.button);
        EXPECT_FLOAT_EQ(parameter(FirEqualizer::filterTypeIndex), row.type) << row.button;
        EXPECT_EQ(child<juce::Slider>("gainSlider").isEnabled(), row.gainEnabled) << row.button;
        EXPECT_EQ(child<juce::Label>("bandWidthLabel").getText(), row.widthLabel) << row.button;
        EXPECT_TRUE(child<juce::Button>(row.button).getToggleState()) << row.button;
    }
    // The cut and notch bands wrote their zero gain back; the shelf starts from it.
    EXPECT_FLOAT_EQ(parameter(FirEqualizer::gainIndex), 0.0f);
}

// Types 5 and 7 can be reached through the parameter but have no button. The button of the
// previous type must therefore go out, or the editor would show a type the band no longer has.
TEST_P(BalanciaEditorTest, TypesWithoutButtonLightNoneAndDisableTheWidth)
{
    for (const float type : {5.0f, 7.0f})
    {
        equalizer().setParameterValue(FirEqualizer::filterTypeIndex, type, nullptr, true);
        settle();
        for (const auto* name :
             {"lowCutButton", "lowShelfButton", "peakButton", "notchButton", "highShelfButton", "highCutButton"})
            EXPECT_FALSE(child<juce::Button>(name).getToggleState()) << name;
        EXPECT_FALSE(child<juce::Slider>("bandWidthSlider").isEnabled());
    }
}

// The answer is queued before the click, because the menu opens and is answered while click() is
// settling. A chosen gain range is symmetric: "-6" shows -6 to +6 dB.
TEST_P(BalanciaEditorTest, RangeMenusSetTheDisplayRangesAndADismissedMenuNothing)
{
    ScriptedModals modals;
    modals.chooseMenuItem("-6");
    click("gainRangeButton");
    EXPECT_EQ(child<juce::Button>("gainRangeButton").getButtonText(), "-6");
    EXPECT_FLOAT_EQ(balancia().getCurveEditor().getMinimumGain(), -6.0f);
    EXPECT_FLOAT_EQ(balancia().getCurveEditor().getMaximumGain(), 6.0f);

    modals.chooseMenuItem("-120");
    click("analyzerRangeButton");
    EXPECT_EQ(child<juce::Button>("analyzerRangeButton").getButtonText(), "-120");
    EXPECT_FLOAT_EQ(balancia().getCurveEditor().getSecondaryMinimum(), -120.0f);

    // The text must stay at the -6 chosen above, so a dismissed menu may neither clear the range
    // nor bring back the initial -18.
    modals.dismissMenu();
    click("gainRangeButton");
    EXPECT_EQ(child<juce::Button>("gainRangeButton").getButtonText(), "-6");
}

// The menu's result can arrive when the editor that asked for it no longer exists. The test passes
// if handling that late answer does not crash, hence the bare SUCCEED().
TEST_P(BalanciaEditorTest, AMenuAnsweredAfterTheEditorClosedIsIgnored)
{
    ScriptedModals modals;
    modals.chooseMenuItem("-6");
    // click() is not used here because its settle() would let the answer arrive while the editor
    // is still open. The short pump lets the posted click run, and the settle() after the reset
    // delivers what remains.
    child<juce::Button>("gainRangeButton").triggerClick();
    pumpMessages(5);
    editor.reset();
    settle();
    SUCCEED();
}

// The settings hold a band index, with -1 for none. Solo and bypass exclude each other, so
// latching one clears the other in the equaliser and on the button.
TEST_P(BalanciaEditorTest, SoloAndBypassLatchOneAtATimeAndReachTheEqualizer)
{
    click("soloBandButton");
    EXPECT_EQ(equalizer().getSettings().soloBand.load(), 0);
    EXPECT_EQ(balancia().getCurveEditor().getSoloBand(), 0);
    click("bypassBandButton");
    EXPECT_EQ(equalizer().getSettings().bypassedBand.load(), 0);
    EXPECT_EQ(equalizer().getSettings().soloBand.load(), -1);
    EXPECT_FALSE(child<juce::Button>("soloBandButton").getToggleState());
    // Adding a band moves the selection to band 1. The latched bypass is dropped, not carried over
    // to the new band.
    click("addBandButton");
    EXPECT_EQ(equalizer().getSettings().bypassedBand.load(), -1);
    EXPECT_FALSE(child<juce::Button>("bypassBandButton").getToggleState());
}

TEST_P(BalanciaEditorTest, AnalyzerAndDropRateCombosWriteTheirParameters)
{
    auto& drop = child<juce::ComboBox>("dropOffComboBox");
    // The parameter receives the number in the text, 12, and not the item's position in the list.
    // The synchronous notification runs the handler before setText() returns, so the value can be
    // read at once.
    drop.setText("12", juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(parameter(FirEqualizer::spectrumAdaptivityIndex), 12.0f);
    child<juce::ComboBox>("analyzer2ComboBox").setSelectedItemIndex(0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(parameter(FirEqualizer::analyzerModeIndex + 1), 0.0f);
    // Each combo box made a step of its own, so a single undo restores the analyzer mode and
    // leaves the drop rate at 12.
    EXPECT_EQ(manager().getNumUndoSteps(), 2);
    manager().undo();
    settle();
    EXPECT_EQ(child<juce::ComboBox>("analyzer2ComboBox").getText(), "Output (mid)");
    EXPECT_EQ(manager().getNumRedoSteps(), 1);
}

// The edits go through the buttons of the source editor handed to the lambda, because click()
// would act on the fixture's editor. Band 1 is selected once it is added, so the shelf button
// changes that band and not band 0.
TEST_P(BalanciaEditorTest, PresetRoundTripKeepsBandsSetThroughTheEditor)
{
    presetRoundTrip(
        GetParam() ? lightId : balanciaId,
        [](audio::ProcessorUI& source)
        {
            findChildByName<juce::Button>(source, "addBandButton")->triggerClick();
            settle();
            findChildByName<juce::Button>(source, "highShelfButton")->triggerClick();
            settle();
        },
        [](audio::ProcessorUI& opened)
        {
            auto& typed = dynamic_cast<BalanciaEditorBase&>(opened);
            EXPECT_EQ(typed.getCurveEditor().getBand(1).type, 2);
            // A result of -1 would mean that no other enabled band was found; band 1 has to be
            // known to the band group as well as to the curve.
            EXPECT_NE(typed.getBandGroup().getAdjacentBand(0, true), -1);
        });
}

// The editor may miss intermediate values while automation and processing overlap, but it must end
// on the last one, 7.5.
TEST_P(BalanciaEditorTest, AutomationWhileAudioRunsLeavesTheEditorWithTheFinalValue)
{
    std::atomic<bool> finite{false};
    auto worker = processBlocks(*processor, 44100.0, 40, finite);
    automate(*processor, FirEqualizer::gainIndex, -4.0f, 7.5f);
    // The worker is joined before settling, so that no block is still running when the remaining
    // updates are handled and the flag is read.
    worker->join();
    settle();
    EXPECT_TRUE(finite.load());
    EXPECT_FLOAT_EQ(balancia().getCurveEditor().getBand(0).gain, 7.5f);
    EXPECT_NEAR(child<juce::Slider>("gainSlider").getValue(), 7.5, 1e-4);
}

// Calls the listener method directly with a frequency and a gain, one point inside each zone. The
// exact borders between the zones are not pinned here.
TEST_P(BalanciaEditorTest, DoubleClickZonesChooseTheTypeAtTheClickedPoint)
{
    auto& curves = balancia().getCurveEditor();
    struct Row
    {
        float frequency;
        float gain;
        float type;
    };
    // Band 0 is already on, so the first request takes band 1 and each later one the next free
    // slot.
    int band = 1;
    for (const auto& row : {Row{40.0f, 3.0f, 3.0f}, Row{100.0f, -4.0f, 0.0f}, Row{1000.0f, 5.0f, 1.0f},
                            Row{3000.0f, 2.0f, 2.0f}, Row{10000.0f, -1.0f, 6.0f}})
    {
        balancia().addBandRequested(&curves, row.frequency, row.gain);
        EXPECT_FLOAT_EQ(parameter(FirEqualizer::filterTypeIndex + band), row.type) << row.frequency;
        EXPECT_FLOAT_EQ(parameter(FirEqualizer::frequencyIndex + band), row.frequency);
        // Cut bands carry no gain: their record's 0 dB is written back.
        const bool cut = row.type == 3.0f || row.type == 6.0f;
        EXPECT_FLOAT_EQ(parameter(FirEqualizer::gainIndex + band), cut ? 0.0f : row.gain);
        EXPECT_EQ(curves.getSelectedBand(), band);
        ++band;
    }
    // These direct requests record no undo step of their own, unlike a click on the add button.
    EXPECT_EQ(manager().getNumUndoSteps(), 0);
}

// Double-clicking a handle turns its band off and restores its defaults in a single undo step.
// Each value is first moved away from its default, so a parameter that was not reset would show.
TEST_P(BalanciaEditorTest, HandleDoubleClickSwitchesTheBandOffAndResetsAllButResonance)
{
    for (const auto& [index, value] :
         {std::pair{FirEqualizer::frequencyIndex, 2000.0f}, std::pair{FirEqualizer::gainIndex, 4.0f},
          std::pair{FirEqualizer::bandWidthIndex, 2.0f}, std::pair{FirEqualizer::slopeIndex, 24.0f},
          std::pair{FirEqualizer::channelModeIndex, 2.0f}, std::pair{FirEqualizer::resonanceIndex, 5.0f}})
        processor->setParameterValue(index, value, nullptr, false);
    balancia().bandDoubleClicked(&balancia().getCurveEditor(), 0);
    EXPECT_FLOAT_EQ(parameter(FirEqualizer::filterTypeIndex), 8.0f);
    EXPECT_FLOAT_EQ(parameter(FirEqualizer::frequencyIndex), 500.0f);
    EXPECT_FLOAT_EQ(parameter(FirEqualizer::gainIndex), 0.0f);
    EXPECT_FLOAT_EQ(parameter(FirEqualizer::bandWidthIndex), 1.0f);
    EXPECT_FLOAT_EQ(parameter(FirEqualizer::slopeIndex), 12.0f);
    EXPECT_FLOAT_EQ(parameter(FirEqualizer::channelModeIndex), 0.0f);
    EXPECT_FLOAT_EQ(parameter(FirEqualizer::resonanceIndex), 5.0f);
    EXPECT_EQ(manager().getNumUndoSteps(), 1);
}

// The record is passed by reference and comes back clamped, so the curve view holds the same
// values as the parameters. Each field starts above its upper limit; the lower limits are not
// covered here.
TEST_P(BalanciaEditorTest, DraggedBandIsClampedBeforeItIsWrittenWithoutNotification)
{
    ProcessorEventCounter counter(*processor);
    auto record = balancia().getCurveEditor().getBand(0);
    record.frequency = 50000.0f;
    record.gain = 50.0f;
    record.slope = 200.0f;
    record.bandwidth = 20.0f;
    record.resonance = 30.0f;
    balancia().bandChanged(&balancia().getCurveEditor(), 0, record);
    EXPECT_FLOAT_EQ(record.frequency, 40000.0f);
    EXPECT_FLOAT_EQ(record.gain, 36.0f);
    EXPECT_FLOAT_EQ(record.slope, 120.0f);
    EXPECT_FLOAT_EQ(record.bandwidth, 8.0f);
    EXPECT_FLOAT_EQ(record.resonance, 24.0f);
    EXPECT_FLOAT_EQ(parameter(FirEqualizer::frequencyIndex), 40000.0f);
    EXPECT_FLOAT_EQ(parameter(FirEqualizer::gainIndex), 36.0f);
    // The writes are silent, so listeners of the processor hear nothing. The slider still has to
    // follow, which means the editor updates it directly.
    EXPECT_EQ(counter.parameterChanges.load(), 0);
    EXPECT_NEAR(child<juce::Slider>("gainSlider").getValue(), 36.0, 1e-4);
}

// The dragged band's change is applied to the other selected bands as a ratio, for gain and
// frequency separately.
TEST_P(BalanciaEditorTest, DraggingOneOfSeveralSelectedBandsScalesTheOthers)
{
    auto& curves = balancia().getCurveEditor();
    for (const auto& [b, gain, frequency] :
         {std::tuple{0, 3.0f, 1000.0f}, std::tuple{1, 2.0f, 15000.0f}, std::tuple{2, 0.0f, 300.0f}})
    {
        processor->setParameterValue(FirEqualizer::filterTypeIndex + b, 1.0f, nullptr, false);
        processor->setParameterValue(FirEqualizer::gainIndex + b, gain, nullptr, false);
        processor->setParameterValue(FirEqualizer::frequencyIndex + b, frequency, nullptr, false);
    }
    // The writes above pass false as their last argument, so the curve view is brought up to date
    // by hand before its records are read.
    balancia().refreshBands();
    for (const int b : {0, 1, 2})
    {
        // getHandle() yields a value to edit; the selection only takes effect once setHandle()
        // stores it.
        auto handle = curves.getHandle(b);
        handle.selected = true;
        curves.setHandle(b, handle);
    }
    auto record = curves.getBand(0);
    record.gain = 6.0f;
    record.frequency = 4000.0f;
    balancia().bandChanged(&curves, 0, record);
    // The gain goes from 3 to 6, a factor of 2: band 1 moves from 2 to 4 dB and band 2 stays at 0.
    // The frequency goes from 1000 to 4000 Hz, a factor of 4: 300 becomes 1200, while 15000 would
    // become 60000 and stops at the 40000 limit.
    EXPECT_FLOAT_EQ(parameter(FirEqualizer::gainIndex + 1), 4.0f);
    EXPECT_FLOAT_EQ(parameter(FirEqualizer::gainIndex + 2), 0.0f);
    EXPECT_FLOAT_EQ(parameter(FirEqualizer::frequencyIndex + 1), 40000.0f);
    EXPECT_FLOAT_EQ(parameter(FirEqualizer::frequencyIndex + 2), 1200.0f);

    // From below 0.1 dB only the signs carry over.
    processor->setParameterValue(FirEqualizer::gainIndex, 0.05f, nullptr, false);
    // As a ratio, 5 / 0.05 = 100 would drive band 1 from 4 dB to the limit. Both gains are
    // positive, so its sign and size stay as they were.
    record = curves.getBand(0);
    record.gain = 5.0f;
    balancia().bandChanged(&curves, 0, record);
    EXPECT_FLOAT_EQ(parameter(FirEqualizer::gainIndex + 1), 4.0f);
}

// With the link on, raising the peak to 6 dB halves the bandwidth from its default of 1 to 0.5.
// The derived value must reach the parameter, the caller's record and the slider; otherwise the
// graph and the controls would disagree.
TEST_P(BalanciaEditorTest, LinkedPeakGainNarrowsTheBandAndTheSliderShowsIt)
{
    click("linkButton");
    EXPECT_TRUE(equalizer().isBandwidthLinked());
    auto record = balancia().getCurveEditor().getBand(0);
    record.gain = 6.0f;
    balancia().bandChanged(&balancia().getCurveEditor(), 0, record);
    EXPECT_FLOAT_EQ(parameter(FirEqualizer::bandWidthIndex), 0.5f);
    EXPECT_FLOAT_EQ(record.bandwidth, 0.5f);
    EXPECT_NEAR(child<juce::Slider>("bandWidthSlider").getValue(), 0.5, 1e-4);
}

// The two flags are solo and bypass. While held they act on the selected band and light the
// button; releasing them restores -1.
TEST_P(BalanciaEditorTest, ModifiersSoloOrBypassWhileDraggingUnlessLatched)
{
    auto& curves = balancia().getCurveEditor();
    balancia().dragModifiersChanged(&curves, true, false);
    EXPECT_EQ(equalizer().getSettings().soloBand.load(), 0);
    EXPECT_TRUE(child<juce::Button>("soloBandButton").getToggleState());
    balancia().dragModifiersChanged(&curves, false, false);
    EXPECT_EQ(equalizer().getSettings().soloBand.load(), -1);

    balancia().dragModifiersChanged(&curves, false, true);
    EXPECT_EQ(curves.getBypassedBand(), 0);
    balancia().dragModifiersChanged(&curves, false, false);

    // Here solo was latched by the button. Releasing the modifiers reports false for both flags
    // again, and that must not undo the latch.
    click("soloBandButton");
    balancia().dragModifiersChanged(&curves, false, false);
    EXPECT_EQ(equalizer().getSettings().soloBand.load(), 0);
    EXPECT_TRUE(child<juce::Button>("soloBandButton").getToggleState());
}

TEST_P(BalanciaEditorTest, BandSlidersWriteTheSelectedBand)
{
    child<juce::Slider>("frequencySlider").setValue(2500.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(parameter(FirEqualizer::frequencyIndex), 2500.0f);
    EXPECT_FLOAT_EQ(balancia().getCurveEditor().getBand(0).frequency, 2500.0f);
    child<juce::Slider>("gainSlider").setValue(-3.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(parameter(FirEqualizer::gainIndex), -3.0f);
    // The width slider writes a different parameter depending on the type. For a shelf the 6 goes
    // to the resonance, and the bandwidth keeps its default of 1.
    click("lowShelfButton");
    child<juce::Slider>("bandWidthSlider").setValue(6.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(parameter(FirEqualizer::resonanceIndex), 6.0f);
    EXPECT_FLOAT_EQ(parameter(FirEqualizer::bandWidthIndex), 1.0f);
}

// Listens on the processor while the slider moves and expects exactly one announcement per move,
// carrying the new gain.
TEST_P(BalanciaEditorTest, TheGainSliderAnnouncesTheGainOfPeakAndShelfBands)
{
    // The curve's refresh wrote the gain silently first, so the announced write found nothing to change.
    struct GainChanges : audio::BaseAudioProcessor::Listener
    {
        void parameterChanged(int index, float value, const void*) override
        {
            if (index == FirEqualizer::gainIndex)
                values.push_back(value);
        }
        std::vector<float> values;
    } changes;
    processor->addListener(&changes);
    float gain = 2.0f;
    for (const char* type : {"peakButton", "lowShelfButton", "highShelfButton"})
    {
        click(type);
        // Choosing a type may announce a gain too, so the record is emptied between the click and
        // the slider move.
        changes.values.clear();
        // The gain takes the values 3.5, 5 and 6.5, so each write is a real change. These are
        // exact in binary, which allows the plain vector comparison below.
        gain += 1.5f;
        child<juce::Slider>("gainSlider").setValue(gain, juce::sendNotificationSync);
        EXPECT_FLOAT_EQ(parameter(FirEqualizer::gainIndex), gain) << type;
        EXPECT_EQ(changes.values, std::vector<float>{gain}) << type;
    }
    // The listener is a local object and the processor outlives it, so it has to be unregistered
    // before the test returns.
    processor->removeListener(&changes);
}

// The buttons still latch and still exclude each other without a selection, but the index sent to
// the equaliser stays -1, so no band is soloed or bypassed.
TEST_P(BalanciaEditorTest, WithNoBandSelectedSoloAndBypassStillToggleAndSendNone)
{
    click("cutBandButton");
    click("soloBandButton");
    EXPECT_TRUE(child<juce::Button>("soloBandButton").getToggleState());
    EXPECT_EQ(equalizer().getSettings().soloBand.load(), -1);
    click("bypassBandButton");
    EXPECT_TRUE(child<juce::Button>("bypassBandButton").getToggleState());
    EXPECT_FALSE(child<juce::Button>("soloBandButton").getToggleState());
    EXPECT_EQ(equalizer().getSettings().bypassedBand.load(), -1);
}

// Shows that spectra are computed while an editor is open and not after it has closed.
TEST_P(BalanciaEditorTest, OpenEditorsMakeTheProcessingComputeSpectra)
{
    auto& eq = equalizer();
    std::atomic<bool> finite{false};
    // Joining at once makes the run sequential, so the spectra are read when no block is being
    // processed.
    processBlocks(*processor, 44100.0, 40, finite)->join();
    EXPECT_TRUE(eq.hasNewAnalyzerSpectra());
    EXPECT_GT(eq.getAnalyzerSpectrum(0).getNumFrames(), 0);

    // Fetching a spectrum clears the mark for new data. It is fetched once more after the editor
    // closes, so that a mark seen later could come only from the second run.
    editor.reset();
    (void)eq.getAnalyzerSpectrum(1);
    processBlocks(*processor, 44100.0, 40, finite)->join();
    EXPECT_FALSE(eq.hasNewAnalyzerSpectra());
}

// Calls the timer method by hand after each change, so the result does not depend on when a real
// tick comes.
TEST_P(BalanciaEditorTest, TimerDrawsEnabledAnalyzersAndRemovesDisabledOnes)
{
    auto& curves = balancia().getCurveEditor();
    std::atomic<bool> finite{false};
    processBlocks(*processor, 44100.0, 40, finite)->join();
    balancia().timerCallback();
    ASSERT_TRUE(curves.hasCurve(BalanciaEditorBase::analyzerCurveKey1));
    ASSERT_TRUE(curves.hasCurve(BalanciaEditorBase::analyzerCurveKey2));
    const auto first = curves.getCurve(BalanciaEditorBase::analyzerCurveKey1);
    // The fills are the same two colours as the legend swatches, which is what ties a curve to its
    // label.
    EXPECT_EQ(first->fillColour, juce::Colour(0x40ffaaccu));
    EXPECT_EQ(first->lineColour, juce::Colour(0x4cffffffu));
    EXPECT_EQ(curves.getCurve(BalanciaEditorBase::analyzerCurveKey2)->fillColour, juce::Colour(0x40aaffccu));

    // An emptied spectrum keeps the old curve.
    equalizer().resetAnalyzers();
    balancia().timerCallback();
    EXPECT_TRUE(curves.hasCurve(BalanciaEditorBase::analyzerCurveKey1));

    // Item 0 switches the analyzer off, and the next tick has to remove its curve while leaving
    // the other one alone.
    child<juce::ComboBox>("analyzer1ComboBox").setSelectedItemIndex(0, juce::sendNotificationSync);
    balancia().timerCallback();
    EXPECT_FALSE(curves.hasCurve(BalanciaEditorBase::analyzerCurveKey1));
    EXPECT_TRUE(curves.hasCurve(BalanciaEditorBase::analyzerCurveKey2));

    child<juce::ComboBox>("analyzer1ComboBox").setSelectedItemIndex(3, juce::sendNotificationSync);
    // After switching back on, further blocks are needed before the tick, because the reset above
    // emptied the spectrum and there would be nothing to draw.
    processBlocks(*processor, 44100.0, 40, finite)->join();
    balancia().timerCallback();
    EXPECT_TRUE(curves.hasCurve(BalanciaEditorBase::analyzerCurveKey1));
}

TEST_P(BalanciaEditorTest, OnlyAPlainClickOnTheGraphResetsTheAnalyzers)
{
    // A reset marks the spectra as new, so the mark tells whether one happened. It is cleared
    // first by fetching a spectrum whose result is dropped.
    auto& eq = equalizer();
    auto& curves = balancia().getCurveEditor();
    (void)eq.getAnalyzerSpectrum(0);
    for (const auto modifier :
         {juce::ModifierKeys::shiftModifier, juce::ModifierKeys::ctrlModifier, juce::ModifierKeys::altModifier})
    {
        balancia().backgroundClicked(&curves, {0.5f, 0.5f}, juce::ModifierKeys(modifier));
        EXPECT_FALSE(eq.hasNewAnalyzerSpectra()) << modifier;
    }
    balancia().backgroundClicked(&curves, {0.5f, 0.5f}, juce::ModifierKeys());
    EXPECT_TRUE(eq.hasNewAnalyzerSpectra());
}

// A spectrum with one full-scale bin makes both axes checkable: the highest point gives the
// horizontal place, and its height shows that 1.0 lies at the top of the plot.
TEST_P(BalanciaEditorTest, AnalyzerCurvePutsASingleBinAtItsFrequency)
{
    const double rate = 44100.0;
    const int bins = 8193;
    audio::Signal32 spectrum(1, bins, 0.0f);
    // Bins are spread evenly up to half the rate: 1000 / 22051 * 8193 is about 371.5, which rounds
    // to bin 372.
    const int bin = static_cast<int>(std::lround(1000.0 / (rate * 0.5 + 1.0) * bins));
    spectrum.getWritePointer(0)[bin] = 1.0f;
    const auto curve =
        balancia().buildAnalyzerCurve(spectrum, juce::Colour(0x4cffffffu), juce::Colour(0x40ffaaccu), rate, 616);
    ASSERT_FALSE(curve.points.empty());
    EXPECT_LE(curve.points.size(), 616u);
    auto peak = curve.points.front();
    for (const auto& point : curve.points)
        if (point.y > peak.y)
            peak = point;
    // 0.5584 is ln(1000 / 20) / ln(22050 / 20), the place of 1 kHz on a logarithmic axis from 20
    // Hz to half the rate. One column of 616 is allowed as error, since points exist per column.
    EXPECT_NEAR(peak.x, 0.5584, 1.0 / 616.0);
    EXPECT_NEAR(peak.y, 1.0, 1e-6);
    // Silent columns sit just below the plot.
    EXPECT_FLOAT_EQ(curve.points.front().y, -0.1f);
    EXPECT_EQ(curve.fillBaseline, 0.0f);
    EXPECT_FLOAT_EQ(curve.thickness, 1.0f);
}

// A level of 1e-6 is -120 dB as an amplitude. With the floor at -120 it lies exactly on the bottom
// line, y = 0; with the floor raised to -60 it falls below the plot.
TEST_P(BalanciaEditorTest, AnalyzerCurveFollowsTheFloor)
{
    audio::Signal32 spectrum(1, 1025, 1e-6f);
    balancia().setAnalyzerFloor(-120);
    const auto low = balancia().buildAnalyzerCurve(spectrum, juce::Colour(), juce::Colour(), 44100.0, 616);
    ASSERT_FALSE(low.points.empty());
    EXPECT_NEAR(low.points.front().y, 0.0, 1e-5);
    balancia().setAnalyzerFloor(-60);
    const auto high = balancia().buildAnalyzerCurve(spectrum, juce::Colour(), juce::Colour(), 44100.0, 616);
    EXPECT_LT(high.points.front().y, 0.0f);
    // No format: nothing to draw.
    EXPECT_TRUE(balancia().buildAnalyzerCurve(spectrum, juce::Colour(), juce::Colour(), 0.0, 616).points.empty());
    // A rate of 40 Hz is treated like no rate at all: half of it is just 20 Hz, and the curve must
    // come back empty.
    EXPECT_TRUE(balancia().buildAnalyzerCurve(spectrum, juce::Colour(), juce::Colour(), 40.0, 616).points.empty());
}

TEST_P(BalanciaEditorTest, OnlyMixedPhaseEnablesTheLatencySlider)
{
    // The check must come before the lookups, because child() throws for controls the light
    // edition does not have.
    if (GetParam())
        GTEST_SKIP() << "the light edition has no phase or latency controls";
    auto& phase = child<juce::ComboBox>("phaseModeComboBox");
    auto& latency = child<juce::Slider>("latencySlider");
    EXPECT_EQ(phase.getText(), "Mixed phase");
    EXPECT_TRUE(latency.isEnabled());
    // The item index is also the parameter value. Index 1, the mixed phase, comes last, so the
    // slider has to be enabled again after being disabled twice.
    for (const auto& [index, enabled] : {std::pair{0, false}, std::pair{2, false}, std::pair{1, true}})
    {
        phase.setSelectedItemIndex(index, juce::sendNotificationSync);
        settle();
        EXPECT_FLOAT_EQ(parameter(FirEqualizer::phaseModeIndex), static_cast<float>(index));
        EXPECT_EQ(latency.isEnabled(), enabled) << index;
    }
}

// The arrows follow frequency, not band number, and wrap at both ends: next from band 2 at 9 kHz
// leads to band 1 at 100 Hz, and previous from band 1 leads back to band 2.
TEST_P(BalanciaEditorTest, ArrowButtonsWalkTheBandsInFrequencyOrder)
{
    click("addBandButton");
    processor->setParameterValue(FirEqualizer::frequencyIndex + 1, 100.0f, nullptr, true);
    settle();
    click("addBandButton");
    processor->setParameterValue(FirEqualizer::frequencyIndex + 2, 9000.0f, nullptr, true);
    settle();
    // Order: band 1 (100 Hz), band 0 (500 Hz), band 2 (9 kHz); band 2 is selected.
    click("nextBandButton");
    EXPECT_EQ(balancia().getCurveEditor().getSelectedBand(), 1);
    click("nextBandButton");
    EXPECT_EQ(balancia().getCurveEditor().getSelectedBand(), 0);
    click("previousBandButton");
    click("previousBandButton");
    EXPECT_EQ(balancia().getCurveEditor().getSelectedBand(), 2);
    EXPECT_EQ(balancia().getSelectedBandIndex(), 2);
}

// Announces a drag and sends three intermediate gains. They share one undo step, so undo returns
// to the 0 dB from before the drag and not to the 4 dB of the last intermediate value.
TEST_P(BalanciaEditorTest, OneDragIsOneUndoStepAndUndoRefreshesEachBandOnce)
{
    auto& curves = balancia().getCurveEditor();
    kelm::ui::CurveEditor::Handle handle = curves.getHandle(0);
    // The start of the drag has to be reported before the changes; the bandChanged() calls after
    // it then belong to that one gesture.
    balancia().handleDragStarted(&curves, 0, handle);
    for (const float gain : {2.0f, 4.0f, 6.0f})
    {
        auto record = curves.getBand(0);
        record.gain = gain;
        balancia().bandChanged(&curves, 0, record);
    }
    EXPECT_EQ(manager().getNumUndoSteps(), 1);

    // Counts how often the curve view reports a change per band. Added after the drag, it sees
    // only what the undo causes, and a count above 1 would mean the band was refreshed repeatedly.
    struct Counter : kelm::ui::EqualizerCurveEditor::Listener
    {
        void bandChanged(kelm::ui::EqualizerCurveEditor*, int index, kelm::ui::EqualizerCurveEditor::Band&) override
        {
            ++changes[static_cast<size_t>(index)];
        }
        std::array<int, 12> changes{};
    } counter;
    curves.addListener(&counter);
    manager().undo();
    settle();
    curves.removeListener(&counter);
    EXPECT_FLOAT_EQ(parameter(FirEqualizer::gainIndex), 0.0f);
    EXPECT_FLOAT_EQ(curves.getBand(0).gain, 0.0f);
    EXPECT_EQ(counter.changes[0], 1);
    EXPECT_EQ(manager().getNumRedoSteps(), 1);
}

// Edits bands while a worker processes 200 blocks, so that parameter writes, filter changes and
// spectrum drawing overlap. The pump after each click gives the editor's timer time to run in
// between.
TEST_P(BalanciaEditorTest, EditingWhileAudioRunsAndTheTimerDrawsSpectra)
{
    std::atomic<bool> finite{false};
    auto worker = processBlocks(*processor, 44100.0, 200, finite);
    for (const auto* button : {"addBandButton", "highShelfButton", "soloBandButton", "bypassBandButton",
                               "addBandButton", "lowCutButton", "cutBandButton"})
    {
        click(button);
        pumpMessages(20);
    }
    worker->join();
    // The last pump comes after the join, so a tick can still draw the final spectra before the
    // curve is looked for.
    pumpMessages(30);
    EXPECT_TRUE(finite.load());
    EXPECT_TRUE(balancia().getCurveEditor().hasCurve(BalanciaEditorBase::analyzerCurveKey1));
}

// The designs run on the equaliser's worker: the tone is measured once the last one is installed.
TEST_P(BalanciaEditorTest, PeakOfSixDecibelsAtOneKilohertzRaisesASineBySixDecibels)
{
    auto& eq = equalizer();
    const auto format = audio::makeChannelLayout(2, 44100.0);
    ASSERT_TRUE(eq.setFormats(format, format));
    eq.setIntSetting(512);
    eq.setParameterValue(FirEqualizer::frequencyIndex, 1000.0f, nullptr, true);
    eq.setParameterValue(FirEqualizer::gainIndex, 6.0f, nullptr, true);
    eq.reset();
    // The wait has a limit, so a design that never finishes fails the assertion below and does not
    // hang the test run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!eq.getDesignQueue().isIdle() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(eq.getDesignQueue().isIdle());
    const auto input = makeSine(2, 44100, 1000.0, 44100.0);
    audio::Signal32 output(2, input.getNumFrames());
    for (int start = 0; start < input.getNumFrames(); start += 512)
    {
        // The last block is shorter: 44100 frames make 86 blocks of 512 and a rest of 68.
        const auto count = std::min(512, input.getNumFrames() - start);
        output.copyRangeFrom(start, eq.process(input.getRegion(start, count), false), 0, count);
    }
    // Well after the filter's latency and length: the steady tone.
    const auto gain = toneAmplitude(output.getReadPointer(0), 22050, 44100, 1000.0) /
                      toneAmplitude(input.getReadPointer(0), 22050, 44100, 1000.0);
    // Dividing by the input's amplitude over the same range cancels the level of the sine. A gain
    // of 6 dB is an amplitude ratio of about 1.995; squared it is about 3.98, and ten times its
    // logarithm is 6.
    EXPECT_NEAR(decibels(gain * gain), 6.0, 0.2); // an amplitude ratio; decibels() takes a power ratio
}

// The name function turns the bool into a readable suffix, so a failing test shows its edition as
// Full or Light.
INSTANTIATE_TEST_SUITE_P(Editions, BalanciaEditorTest, ::testing::Values(false, true),
                         [](const auto& edition) { return std::string(edition.param ? "Light" : "Full"); });

// For tests that need both editions in one body; they take no parameter and create their
// processors themselves.
class BalanciaLightProcessorTest : public EffectEditorTest
{
};

/** Fixed stereo pink noise: white noise of a fixed seed through a three-pole 1/f approximation. */
audio::Signal32 pinkNoise(int frames)
{
    auto noise = makeGaussianNoise(2, frames, 0.1, 7);
    for (int c = 0; c < 2; ++c)
    {
        // The filter states start at zero for each channel, so nothing carries over from the left
        // channel into the right.
        double b0 = 0.0, b1 = 0.0, b2 = 0.0;
        auto* x = noise.getWritePointer(c);
        for (int i = 0; i < frames; ++i)
        {
            // The sample is read before it is overwritten, because the filter works in place.
            const double white = x[i];
            // Three one-pole low-passes with different corners are summed, which steps the slope
            // down gradually. Near zero frequency their gains are about 0.099 / 0.00235 = 42,
            // 0.297 / 0.037 = 8 and 1.053 / 0.43 = 2.4, so the slowest pole dominates the bass.
            b0 = 0.99765 * b0 + white * 0.0990460;
            b1 = 0.96300 * b1 + white * 0.2965164;
            b2 = 0.57000 * b2 + white * 1.0526913;
            x[i] = static_cast<float>(b0 + b1 + b2 + white * 0.1848);
        }
    }
    return noise;
}

// The light edition keeps the two slots in its numbering but marks them invalid, so the indexes of
// the other parameters agree in both editions and a state can pass from one to the other.
TEST_F(BalanciaLightProcessorTest, PhaseAndLatencyAreOutOfTheTableStateAndPresets)
{
    auto light = makeProcessor(lightId);
    auto full = makeProcessor(balanciaId);
    ASSERT_NE(light, nullptr);
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(light->getName(), "Balancia Light");
    EXPECT_EQ(full->getName(), "Balancia");
    EXPECT_EQ(light->getNumParameters(), 91);
    EXPECT_FALSE(light->isParameterValid(FirEqualizer::phaseModeIndex));
    EXPECT_FALSE(light->isParameterValid(FirEqualizer::latencyIndex));
    EXPECT_TRUE(light->isParameterValid(FirEqualizer::autoGainIndex));

    const auto lightPreset = root.getChildFile("light.preset");
    const auto fullPreset = root.getChildFile("full.preset");
    ASSERT_TRUE(settings(*light).savePresetFile(lightPreset));
    ASSERT_TRUE(settings(*full).savePresetFile(fullPreset));
    EXPECT_TRUE(fullPreset.loadFileAsString().contains("PhaseMode"));
    EXPECT_FALSE(lightPreset.loadFileAsString().contains("PhaseMode"));
    EXPECT_FALSE(lightPreset.loadFileAsString().contains("Latency"));

    // A state from a linear-phase Balancia: the light edition keeps its minimum phase.
    full->setParameterValue(FirEqualizer::phaseModeIndex, 2.0f, nullptr, true);
    full->setParameterValue(FirEqualizer::latencyIndex, 50.0f, nullptr, true);
    const auto bytes = savedState(*full);
    auto stream = std::make_shared<files::MemoryStream>();
    stream->write(bytes.data(), static_cast<int>(bytes.size()));
    // Writing leaves the stream at its end; without going back to the start, loadState() would
    // find nothing to read.
    stream->setPosition(0);
    ASSERT_TRUE(light->loadState(stream));
    const auto format = audio::makeChannelLayout(2, 44100.0);
    ASSERT_TRUE(light->setFormats(format, format));
    // Phase mode 0 gives the full edition its minimum phase for comparison. If the light one had
    // taken over the linear phase or the latency of 50 from the state, the two output delays would
    // differ.
    full->setParameterValue(FirEqualizer::phaseModeIndex, 0.0f, nullptr, true);
    ASSERT_TRUE(full->setFormats(format, format));
    EXPECT_EQ(light->getLatencyInfo().outputDelay, full->getLatencyInfo().outputDelay);

    // The saved state carries 0 at the two emptied slots.
    const auto saved = savedState(*light);
    // A state has 4 bytes in front and 8 bytes per parameter, so 91 parameters need at least 732
    // bytes. The size is asserted first because the loop below reads at computed offsets.
    ASSERT_GE(saved.size(), 4u + 91u * 8u);
    for (const int index : {FirEqualizer::phaseModeIndex, FirEqualizer::latencyIndex})
    {
        float value = -1.0f;
        // The value is the second half of its 8-byte entry; for index 0 it starts at byte 8.
        // Copying the bytes avoids a misaligned float read, and the initial -1 cannot be mistaken
        // for the expected 0.
        std::memcpy(&value, saved.data() + 4 + index * 8 + 4, sizeof(float));
        EXPECT_EQ(value, 0.0f) << index;
    }
}

// Renders each edition with the same four bands and the same signal, so the pictures are
// repeatable and differ only by edition.
TEST_F(BalanciaLightProcessorTest, Screenshots)
{
    for (const auto* guid : {balanciaId, lightId})
    {
        auto processor = makeProcessor(guid);
        const auto format = audio::makeChannelLayout(2, 44100.0);
        ASSERT_TRUE(processor->setFormats(format, format));
        struct Band
        {
            int b;
            float type, frequency, gain, channel;
        };
        for (const auto& band :
             {Band{0, 3, 60, 0, 0}, Band{1, 1, 400, 6, 1}, Band{2, 4, 3000, 0, 3}, Band{3, 2, 8000, -5, 0}})
        {
            // These writes pass false as their last argument and come before the editor is
            // created, so it opens with the bands already in place.
            processor->setParameterValue(FirEqualizer::filterTypeIndex + band.b, band.type, nullptr, false);
            processor->setParameterValue(FirEqualizer::frequencyIndex + band.b, band.frequency, nullptr, false);
            processor->setParameterValue(FirEqualizer::gainIndex + band.b, band.gain, nullptr, false);
            processor->setParameterValue(FirEqualizer::channelModeIndex + band.b, band.channel, nullptr, false);
        }
        auto editor = openEditor(*processor);
        settle();
        auto& typed = dynamic_cast<BalanciaEditorBase&>(*editor);
        // Selects the peak at 400 Hz with +6 dB, so the band controls show a type whose gain is in
        // use.
        typed.getCurveEditor().setSelectedBand(1);
        settle();
        // Both analyzers over 2 s of the same pink noise, then one tick draws them.
        processor->setIntSetting(512);
        // The reset installs the finished designs, so the output never depends on when the design thread finishes.
        auto& equalizer = dynamic_cast<FirEqualizer&>(*processor);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!equalizer.getDesignQueue().isIdle() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(equalizer.getDesignQueue().isIdle());
        processor->reset();
        const auto noise = pinkNoise(2 * 44100);
        // Only whole blocks are sent: 88200 frames give 172 blocks, and the remaining 136 frames
        // are left out.
        for (int start = 0; start + 512 <= noise.getNumFrames(); start += 512)
            (void)processor->process(noise.getRegion(start, 512), false);
        // The timer is stopped before the manual tick, so no later tick can change the curves
        // before the picture is taken.
        typed.stopTimer();
        typed.timerCallback();
        // Wrapping the id in a juce::String makes this a comparison of the text and not of two
        // pointers.
        KELM_EXPECT_SCREENSHOT(*editor, juce::String(guid) == balanciaId ? "balancia" : "balancia-light");
    }
}
} // namespace
} // namespace kelm::test::balanciaeditortest
