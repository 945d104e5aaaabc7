/*
 * Runs one set of tests over eight effect editors, with a row of data standing for each editor. A
 * row gives the processor's identity, the editor's design size, its layout table, one slider tied
 * to a parameter, and a pair of functions that set and check two values. The parameterised tests
 * create the processor from the row, open its editor and compare controls, parameters and saved
 * state in both directions. Settling the message queue between a change and its check matters,
 * because refreshes and clicks arrive later. Two tests at the end cover the processor catalogue
 * and the editor registry.
 */
#include "processor_ui/effects/DitherProcessor.h"
#include "processor_ui/effects/HarmonizeProcessor.h"
#include "processor_ui/effects/ModulateProcessor.h"
#include "processor_ui/effects/NormalizeUI.h"
#include "processor_ui/effects/PhonoFilterProcessor.h"
#include "processor_ui/effects/SignalGeneratorUI.h"
#include "processor_ui/effects/TransposeUI.h"
#include "processor_ui/effects/VolumeUI.h"
#include "processors/ProcessorEditorRegistry.h"
#include "tests/processor_ui/effects/EffectEditorTestSupport.h"
#include "tests/support/ProcessorCatalogueTable.h"
#include "tests/support/gui/ChildTableCheck.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kelm::test::effecteditorstest
{
namespace
{
/** A slider the automation test writes through its parameter, and what it shows. */
struct AutomatedSlider
{
    // Component name used to find the slider among the editor's children.
    const char* slider;
    // Index of the parameter behind that slider. The two must belong together, since the tests
    // write one and read the other.
    int index;
    // Must differ from last: the tests move between the two values, and equal ones would let a
    // missed refresh pass unnoticed.
    float other;
    // The value an automation burst ends on, and so the one the slider has to show afterwards.
    float last;
};

/** One editor of the family: identity, layout table, the slider automation drives, a preset round trip. */
struct EditorCase
{
    // Empty for processors whose GUID is taken from their class; guidOf then goes by name.
    const char* guid;
    // Serves as the expected processor and editor name, as the key in guidOf, and without its
    // spaces as the test's name suffix, so it has to be unique.
    const char* name;
    int width;
    int height;
    // Wrapped in a function so that the description is built when a test calls it, not while the
    // list of cases is put together.
    std::function<std::vector<ui::ChildSpec>()> table;
    AutomatedSlider automated;
    // Works through the controls, as a user would, so the path from control to parameter is
    // covered too.
    std::function<void(audio::ProcessorUI&)> setTwoValues;
    // The counterpart of setTwoValues. It must name the same controls and values, and it takes the
    // editor as an argument because it may be handed another one than the setter got.
    std::function<void(audio::ProcessorUI&)> checkTwoValues;
};

// Throws when the child is missing or of another type, so the test fails with the child's name and
// the helpers below can use the reference without a null check.
template <typename T>
T& childOf(juce::Component& editor, const char* name)
{
    auto* found = findChildByName<T>(editor, name);
    if (found == nullptr)
        throw std::runtime_error(std::string("no child ") + name);
    return *found;
}

void setSlider(audio::ProcessorUI& editor, const char* name, double value)
{
    // The synchronous notification runs the slider's listeners before this returns, so a caller
    // needs no settling for the listeners to have been called.
    childOf<juce::Slider>(editor, name).setValue(value, juce::sendNotificationSync);
}

// Picks by the visible text, which keeps the rows independent of item order. A text that matches
// no item leaves the selection as it was, and the later check of the shown text has to report it.
void chooseItem(audio::ProcessorUI& editor, const char* name, const char* text)
{
    auto& combo = childOf<juce::ComboBox>(editor, name);
    for (int i = 0; i < combo.getNumItems(); ++i)
        if (combo.getItemText(i) == text)
            combo.setSelectedItemIndex(i, juce::sendNotificationSync);
}

void expectSlider(audio::ProcessorUI& editor, const char* name, double value)
{
    // The tolerance absorbs rounding between the slider's double and the parameter's float.
    EXPECT_NEAR(childOf<juce::Slider>(editor, name).getValue(), value, 1e-4) << name;
}

void expectItem(audio::ProcessorUI& editor, const char* name, const char* text)
{
    EXPECT_EQ(childOf<juce::ComboBox>(editor, name).getText(), text) << name;
}

// Fields follow the order of EditorCase. In the Modulate row, for example, the slider
// modulationDepthSlider belongs to parameter 4 and is moved to 30 and then 70, while the preset
// check uses a combo and a different slider. A new editor needs a row here, and also a branch in
// guidOf if its GUID is left empty.
std::vector<EditorCase> editorCases()
{
    return {
        {"{AB385C2D-42A3-430C-8B31-0C953C12F418}",
         "Modulate",
         600,
         272,
         [] { return ui::describeChildren(ModulateUI::table()); },
         {"modulationDepthSlider", 4, 30.0f, 70.0f},
         [](audio::ProcessorUI& e)
         {
             chooseItem(e, "modulationShapeCombo", "Random");
             setSlider(e, "delaySlider", 40.0);
         },
         [](audio::ProcessorUI& e)
         {
             expectItem(e, "modulationShapeCombo", "Random");
             expectSlider(e, "delaySlider", 40.0);
         }},
        {"{BE2597D0-3B33-425A-8C8B-9701119197BE}",
         "Harmonize",
         688,
         520,
         [] { return ui::describeChildren(HarmonizeUI::table()); },
         {"volumeSlider1", 16, -10.0f, -20.0f},
         [](audio::ProcessorUI& e)
         {
             chooseItem(e, "intervalCombo1", "Major third");
             setSlider(e, "panSlider2", -40.0);
         },
         [](audio::ProcessorUI& e)
         {
             EXPECT_EQ(findChildByName<juce::ComboBox>(e, "intervalCombo1")->getText(), "Major third");
             expectSlider(e, "panSlider2", -40.0);
         }},
        {"{DFD9F56B-2195-4476-9001-832CFD7BD2F8}",
         "Dither",
         600,
         400,
         [] { return ui::describeChildren(DitherUI::table()); },
         {"ditherLevelSlider", 2, 40.0f, 60.0f},
         [](audio::ProcessorUI& e)
         {
             // This is the item's text, not an index or a number, so it has to match the combo's
             // wording exactly.
             chooseItem(e, "resolutionComboBox", "20");
             setSlider(e, "filterLengthSlider", 2.5);
         },
         [](audio::ProcessorUI& e)
         {
             expectItem(e, "resolutionComboBox", "20");
             expectSlider(e, "filterLengthSlider", 2.5);
         }},
        {"{BAFA8637-3E8E-4C79-A5A6-2DC3D2D9EEE8}",
         "Phono Filter",
         600,
         400,
         [] { return ui::describeChildren(PhonoFilterUI::table()); },
         {"outputLevelSlider", 1, 3.0f, -6.0f},
         [](audio::ProcessorUI& e)
         {
             chooseItem(e, "filterModeCombo", "Emphasis");
             setSlider(e, "timeConstant2Slider", 250.0);
         },
         [](audio::ProcessorUI& e)
         {
             expectItem(e, "filterModeCombo", "Emphasis");
             expectSlider(e, "timeConstant2Slider", 250.0);
         }},
        {"",
         "Normalize",
         800,
         184,
         [] { return ui::describeChildren(NormalizeUI::table()); },
         {"targetLevelSlider", 0, -20.0f, -16.0f},
         [](audio::ProcessorUI& e)
         {
             chooseItem(e, "methodCombo", "Sample peak");
             // The same slider that automation drives in this row. The tests use separate
             // processors, so the values do not meet.
             setSlider(e, "targetLevelSlider", -3.0);
         },
         [](audio::ProcessorUI& e)
         {
             expectItem(e, "methodCombo", "Sample peak");
             expectSlider(e, "targetLevelSlider", -3.0);
         }},
        {"",
         "Signal Generator",
         800,
         256,
         [] { return ui::describeChildren(SignalGeneratorUI::table()); },
         {"amplitudeSlider", 2, -20.0f, -6.0f},
         [](audio::ProcessorUI& e)
         {
             chooseItem(e, "signalTypeCombo", "Pink noise");
             setSlider(e, "durationSlider", 30.0);
         },
         [](audio::ProcessorUI& e)
         {
             expectItem(e, "signalTypeCombo", "Pink noise");
             expectSlider(e, "durationSlider", 30.0);
         }},
        {"",
         "Transpose",
         640,
         180,
         [] { return ui::describeChildren(TransposeUI::table()); },
         {"fineTuneSlider", 2, 20.0f, -30.0f},
         [](audio::ProcessorUI& e)
         {
             chooseItem(e, "intervalCombo", "Minor sixth");
             setSlider(e, "smoothingSlider", 900.0);
         },
         [](audio::ProcessorUI& e)
         {
             expectItem(e, "intervalCombo", "Minor sixth");
             expectSlider(e, "smoothingSlider", 900.0);
         }},
        {"",
         "Volume",
         680,
         148,
         [] { return ui::describeChildren(VolumeUI::table()); },
         {"volumeSlider", 0, -6.0f, 3.0f},
         [](audio::ProcessorUI& e)
         {
             setSlider(e, "volumeSlider", -12.5);
             // triggerClick only posts the click. Without the pumping after it, the toggle could
             // still be off when the caller goes on to save the state.
             childOf<juce::Button>(e, "invertToggle").triggerClick();
             pumpMessages(30);
         },
         [](audio::ProcessorUI& e)
         {
             expectSlider(e, "volumeSlider", -12.5);
             // One click has to end in the on state, so the row relies on the toggle being off in
             // a fresh editor.
             EXPECT_TRUE(childOf<juce::Button>(e, "invertToggle").getToggleState());
         }},
    };
}

/** The simple processors' GUIDs come from their classes. */
std::string guidOf(const EditorCase& row)
{
    if (row.guid[0] != '\0')
        return row.guid;
    // Copied into a std::string so that the comparisons below look at the characters and not at
    // pointers.
    const std::string name = row.name;
    if (name == "Normalize")
        return audio::NormalizeProcessor::classId().toString();
    if (name == "Signal Generator")
        return audio::SignalGeneratorProcessor::classId().toString();
    if (name == "Transpose")
        return audio::TransposeProcessor::classId().toString();
    // Taken for every remaining name, not just "Volume". A new row with an empty GUID gets the
    // volume processor unless a branch for its name is added above.
    return audio::VolumeProcessor::classId().toString();
}

// Joins the shared editor fixture with the row under test. A fresh fixture object is built for
// each test, so guid starts out empty each time.
class EffectEditorsTest : public EffectEditorTest, public testing::WithParamInterface<EditorCase>
{
protected:
    // Has to run before guid is used: it stores the row's GUID, which the tests then pass on to
    // create further processors of the same kind.
    std::shared_ptr<audio::BaseAudioProcessor> makeCaseProcessor()
    {
        guid = guidOf(GetParam());
        return makeProcessor(guid.c_str());
    }

    std::string guid;
};

TEST_P(EffectEditorsTest, IdentityDesignSizeAndHeader)
{
    const auto& row = GetParam();
    auto processor = makeCaseProcessor();
    ASSERT_NE(processor, nullptr);
    // Two requests with one GUID must give two objects. The first is still held here, so its
    // address cannot be reused by the second.
    EXPECT_NE(makeProcessor(guid.c_str()), processor);
    EXPECT_EQ(processor->getName(), row.name);
    EXPECT_TRUE(processor->hasEditor());
    EXPECT_EQ(processor->getProcessorId(), Guid::fromString(guid));
    // Created before the editor opens and kept until the end of the test, so the editor's name is
    // compared while it is in force and must still equal the row's plain name.
    ScopedBracketTranslation translation;
    auto editor = openEditor(*processor);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->getName(), row.name);
    EXPECT_EQ(editor->getWidth(), row.width);
    EXPECT_EQ(editor->getHeight(), row.height);
    auto* header = findChildByName<juce::Component>(*editor, "header");
    ASSERT_NE(header, nullptr);
    // The header spans the full design width at the top and is 48 pixels high.
    EXPECT_EQ(header->getBounds(), juce::Rectangle<int>(0, 0, row.width, 48));
}

TEST_P(EffectEditorsTest, ChildrenFollowTheTable)
{
    const auto& row = GetParam();
    auto processor = makeCaseProcessor();
    ASSERT_NE(processor, nullptr);
    // The lambda refers to processor, which therefore has to outlive this call. The extra pair is
    // 40 wider and 24 higher than the design size, for example 640 by 296 for Modulate's 600 by
    // 272.
    expectScreenFollowsTable(
        {row.name, [&] { return std::unique_ptr<juce::Component>(processor->createEditor()); }, row.table},
        {{row.width + 40, row.height + 24}});
}

TEST_P(EffectEditorsTest, AutomationBurstRefreshesWithTheFinalValues)
{
    const auto& slider = GetParam().automated;
    auto processor = makeCaseProcessor();
    auto editor = openEditor(*processor);
    // Lets work left over from opening the editor finish, so that the refresh checked below stems
    // from the automation.
    settle();
    automate(*processor, slider.index, slider.other, slider.last);
    settle();
    expectSlider(*editor, slider.slider, slider.last);

    // A state load refreshes as well.
    auto other = makeProcessor(guid.c_str());
    // The state comes from a second processor without an editor. The open slider stands at last by
    // now, so only the load can bring it to other.
    other->setParameterValue(slider.index, slider.other, nullptr, false);
    auto state = std::make_shared<files::MemoryStream>();
    ASSERT_TRUE(other->saveState(state));
    // Saving leaves the stream at its end; loading has to read from the start.
    state->setPosition(0);
    ASSERT_TRUE(processor->loadState(state));
    settle();
    expectSlider(*editor, slider.slider, slider.other);

    // A refresh queued for an editor that is gone by then reaches nothing.
    automate(*processor, slider.index, slider.last, slider.other);
    // The editor must go after the burst and before the settling, while a refresh may still be
    // waiting. No expectation follows: the test passes if settle returns normally.
    editor.reset();
    settle();
}

TEST_P(EffectEditorsTest, EditorStaysLiveWhileAudioRuns)
{
    const auto& automated = GetParam().automated;
    auto processor = makeCaseProcessor();
    auto editor = openEditor(*processor);
    // Atomic because the worker reports through it while this thread runs, and declared before the
    // worker so that it outlives it.
    std::atomic<bool> allFinite{true};
    auto worker = processBlocks(*processor, 44100.0, 100, allFinite);
    auto& slider = childOf<juce::Slider>(*editor, automated.slider);
    // Even rounds write other and odd rounds write last. The twentieth round has i = 19, so the
    // loop ends on last, which both final checks expect; an odd number of rounds would end on
    // other.
    for (int i = 0; i < 20; ++i)
    {
        slider.setValue(i % 2 == 0 ? automated.other : automated.last, juce::sendNotificationSync);
        pumpMessages(1);
    }
    // Joining first means that allFinite covers all the worker's blocks when it is read.
    worker->join();
    settle();
    EXPECT_TRUE(allFinite.load());
    expectSlider(*editor, automated.slider, automated.last);
    EXPECT_FLOAT_EQ(processor->getParameterValue(automated.index), automated.last);
}

TEST_P(EffectEditorsTest, PresetRoundTripAndReset)
{
    const auto& row = GetParam();
    auto processor = makeCaseProcessor();
    // Gets only the GUID and the two functions, so the processor made above keeps its defaults for
    // the second half. That processor's creation still has to come first, because it fills in
    // guid.
    presetRoundTrip(guid.c_str(), row.setTwoValues, row.checkTwoValues);

    auto editor = openEditor(*processor);
    row.setTwoValues(*editor);
    settle();
    editor->buildPresetMenu();
    // The first preset entry restores the defaults, which the comparison with an untouched
    // processor confirms. The menu is built before an item is chosen from it.
    editor->presetMenuItemChosen(audio::ProcessorUI::presetItemBase);
    settle();
    auto fresh = makeProcessor(guid.c_str());
    // Comparing the saved states covers everything that is stored. The loop after it goes through
    // the parameters one by one, so a failure names the index that differs.
    EXPECT_EQ(savedState(*processor), savedState(*fresh));
    for (int i = 0; i < processor->getNumParameters(); ++i)
        EXPECT_FLOAT_EQ(processor->getParameterValue(i), fresh->getParameterValue(i)) << i;
    expectSlider(*editor, row.automated.slider, fresh->getParameterValue(row.automated.index));
}

INSTANTIATE_TEST_SUITE_P(EveryEditor, EffectEditorsTest, testing::ValuesIn(editorCases()),
                         [](const testing::TestParamInfo<EditorCase>& param)
                         {
                             // GoogleTest allows no spaces in a parameterised test's name, so
                             // "Phono Filter" becomes "PhonoFilter".
                             auto name = std::string(param.param.name);
                             name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
                             return name;
                         });

TEST_F(EffectEditorTest, TheFamilysProcessorsAreTheCataloguesRows)
{
    // Counts the matches, because a GUID absent from the catalogue would otherwise skip the checks
    // silently. One missing row gives 3 instead of 4.
    int found = 0;
    for (const auto& row : processorCatalogue)
        for (const auto* id : {"{AB385C2D-42A3-430C-8B31-0C953C12F418}", "{BE2597D0-3B33-425A-8C8B-9701119197BE}",
                               "{DFD9F56B-2195-4476-9001-832CFD7BD2F8}", "{BAFA8637-3E8E-4C79-A5A6-2DC3D2D9EEE8}"})
            if (Guid::fromString(row.id) == Guid::fromString(id))
            {
                auto processor = makeProcessor(id);
                ASSERT_NE(processor, nullptr);
                EXPECT_EQ(processor->getName(), row.name);
                EXPECT_EQ(processor->hasEditor(), row.hasEditor);
                ++found;
            }
    EXPECT_EQ(found, 4);
    const auto families = audio::getProcessorFamilyNames();
    EXPECT_NE(std::find(families.begin(), families.end(), "Effects"), families.end());
}

TEST_F(EffectEditorTest, SimpleProcessorsHaveNoEditorUntilTheFamilyRegistersIt)
{
    // Created once and kept for both halves. It has no editor at first and gets one later, so the
    // registry is consulted when an editor is opened, not when the processor is made.
    auto volume = makeProcessor(audio::VolumeProcessor::classId().toString().c_str());
    // An empty factory takes the place of the registered one.
    audio::registerProcessorEditor(audio::VolumeProcessor::classId(), {});
    // An expectation, not an assertion: a failure here must not leave the test before the
    // registration below puts the editor back for other tests in the same process.
    EXPECT_EQ(openEditor(*volume), nullptr);
    audio::registerEffectEditors();
    auto editor = openEditor(*volume);
    EXPECT_NE(dynamic_cast<VolumeUI*>(editor.get()), nullptr);
}
} // namespace
} // namespace kelm::test::effecteditorstest
