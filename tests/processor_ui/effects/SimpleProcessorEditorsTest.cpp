/*
 * Drives the normalize, signal generator, transpose and volume editors through their named child
 * controls and checks parameter values, control states and undo counts. Each test starts with
 * open, which makes the processor, lets the test preset it, builds the editor on it and then
 * settles. Changes are followed both ways: a control set with synchronous notification is checked
 * at once, while a click or a parameter set on the processor is checked after settle has run the
 * posted work. A parameterised suite on the same fixture compares pictures, with the modulate
 * editor added.
 */
#include "core/TranslationHook.h"
#include "processor_ui/effects/ModulateProcessor.h"
#include "processor_ui/effects/NormalizeUI.h"
#include "processor_ui/effects/SignalGeneratorUI.h"
#include "processor_ui/effects/TransposeUI.h"
#include "processor_ui/effects/VolumeUI.h"
#include "tests/processor_ui/effects/EffectEditorTestSupport.h"

#include <gtest/gtest.h>

namespace kelm::test::simpleprocessoreditorstest
{
namespace
{
using audio::NormalizeProcessor;
using audio::SignalGeneratorProcessor;
using audio::TransposeProcessor;
using audio::VolumeProcessor;

class SimpleEditorTest : public EffectEditorFixture
{
protected:
    // The before callback runs between the making of the processor and of the editor, so the
    // editor is built from the preset state instead of being told of a change. The return type has
    // to be void because the ASSERT macros leave the function with a plain return.
    void open(const Guid& id, const std::function<void(audio::BaseAudioProcessor&)>& before = {})
    {
        processor = makeProcessor(id.toString().c_str());
        ASSERT_NE(processor, nullptr);
        // The default argument is an empty std::function, and calling an empty one throws
        // std::bad_function_call.
        if (before)
            before(*processor);
        editor = openEditor(*processor);
        ASSERT_NE(editor, nullptr);
        settle();
    }

    bool enabled(const char* name) { return child(name).isEnabled(); }
    // Dereferences processor, so it needs a successful open first. The count is a running total,
    // which is why several tests store it and compare against the stored value.
    int undoSteps() { return settings(*processor).getNumUndoSteps(); }
};

TEST_F(SimpleEditorTest, NormalizeGatesFollowTheMethodAndKeepTheirValues)
{
    open(NormalizeProcessor::classId());
    auto& method = child<juce::ComboBox>("methodCombo");
    EXPECT_EQ(child<juce::Label>("targetLevelLabel").getText(), "Target level (LUFS/LKFS):");
    child<juce::Slider>("absoluteGateSlider").setValue(-80.0, juce::sendNotificationSync);
    // Taken after the slider was set to -80, so the comparison below counts the method change
    // alone.
    const int stepsBefore = undoSteps();

    method.setText("True peak", juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(processor->getParameterValue(NormalizeProcessor::measurementMethodIndex), 1.0f);
    EXPECT_EQ(undoSteps(), stepsBefore + 1);
    EXPECT_EQ(child<juce::Label>("targetLevelLabel").getText(), "Target level (dB):");
    // The peak method switches off both gates as a whole, toggles as well as sliders.
    for (const auto* name : {"absoluteGateToggle", "relativeGateToggle", "absoluteGateSlider", "relativeGateSlider"})
        EXPECT_FALSE(enabled(name)) << name;
    // Disabling must not reset the slider: -80 is still there now and again after the switch back
    // to the first method.
    EXPECT_DOUBLE_EQ(child<juce::Slider>("absoluteGateSlider").getValue(), -80.0);

    method.setText("ITU-R BS.1770 (EBU R-128)", juce::sendNotificationSync);
    for (const auto* name : {"absoluteGateToggle", "relativeGateToggle", "absoluteGateSlider", "relativeGateSlider"})
        EXPECT_TRUE(enabled(name)) << name;
    EXPECT_DOUBLE_EQ(child<juce::Slider>("absoluteGateSlider").getValue(), -80.0);

    // A gate switch is no undo step of its own.
    const int steps = undoSteps();
    // JUCE delivers triggerClick through the message queue, so nothing has changed until settle
    // has run.
    child<juce::Button>("absoluteGateToggle").triggerClick();
    settle();
    // The gate starts switched on, so a single click takes the parameter to 0. Only the slider of
    // that gate goes off; the relative gate keeps both of its controls.
    EXPECT_FLOAT_EQ(processor->getParameterValue(NormalizeProcessor::enableAbsoluteGateIndex), 0.0f);
    EXPECT_FALSE(enabled("absoluteGateSlider"));
    EXPECT_TRUE(enabled("relativeGateSlider"));
    EXPECT_TRUE(enabled("relativeGateToggle"));
    EXPECT_EQ(undoSteps(), steps);
}

TEST_F(SimpleEditorTest, NormalizeShowsAStoredMethod)
{
    // The method is stored before the editor exists. Building the editor has to select the
    // matching item without writing it back as an edit, hence the undo count of 0.
    open(NormalizeProcessor::classId(), [](audio::BaseAudioProcessor& p)
         { p.setParameterValue(NormalizeProcessor::measurementMethodIndex, 3.0f, nullptr, false); });
    EXPECT_EQ(child<juce::ComboBox>("methodCombo").getText(), "Global RMS (AES)");
    EXPECT_EQ(undoSteps(), 0);
}

TEST_F(SimpleEditorTest, SignalGeneratorEnablesTheFrequenciesTheTypeUses)
{
    open(SignalGeneratorProcessor::classId());
    // Expected enabled state of the two frequency sliders for one signal type: a sine needs the
    // start frequency only, a sweep needs both, noise needs neither.
    struct Row
    {
        const char* type;
        bool start;
        bool end;
    };
    for (const auto row :
         {Row{"Sine", true, false}, Row{"Exponential sweep", true, true}, Row{"Linear sweep", true, true},
          Row{"White noise", false, false}, Row{"Pink noise", false, false}, Row{"Brown noise", false, false}})
    {
        child<juce::ComboBox>("signalTypeCombo").setText(row.type, juce::sendNotificationSync);
        settle();
        EXPECT_EQ(enabled("startFrequencySlider"), row.start) << row.type;
        EXPECT_EQ(enabled("endFrequencySlider"), row.end) << row.type;
    }
    // The loop ends on its sixth row, so the processor holds type 5, counted from 0, and the combo
    // box still shows that item after the last settle.
    EXPECT_FLOAT_EQ(processor->getParameterValue(SignalGeneratorProcessor::signalTypeIndex), 5.0f);
    EXPECT_EQ(child<juce::ComboBox>("signalTypeCombo").getText(), "Brown noise");
}

TEST_F(SimpleEditorTest, TransposeDirectionTimbreAndInterval)
{
    open(TransposeProcessor::classId());
    child<juce::ComboBox>("intervalCombo").setText("Perfect fourth", juce::sendNotificationSync);
    child<juce::Button>("downButton").triggerClick();
    settle();
    // The two buttons act as a pair: a click on down also releases up. The direction is a
    // parameter of its own, so the interval keeps its name when the direction turns.
    EXPECT_TRUE(child<juce::Button>("downButton").getToggleState());
    EXPECT_FALSE(child<juce::Button>("upButton").getToggleState());
    EXPECT_EQ(child<juce::ComboBox>("intervalCombo").getText(), "Perfect fourth");
    EXPECT_FLOAT_EQ(processor->getParameterValue(TransposeProcessor::directionIndex), 1.0f);
    // One step for the chosen interval and one for the click on down.
    EXPECT_EQ(undoSteps(), 2);

    // At once: by the click's own handler, before any posted refresh.
    auto& timbre = child<juce::Button>("maintainTimbreToggle");
    timbre.setToggleState(false, juce::sendNotificationSync);
    EXPECT_FALSE(enabled("smoothingSlider"));
    timbre.setToggleState(true, juce::sendNotificationSync);
    EXPECT_TRUE(enabled("smoothingSlider"));

    // The duration toggle shows what the processor holds only after the posted refresh.
    processor->setParameterValue(TransposeProcessor::maintainDurationIndex, 0.0f, nullptr, true);
    EXPECT_TRUE(child<juce::Button>("maintainDurationToggle").getToggleState());
    settle();
    EXPECT_FALSE(child<juce::Button>("maintainDurationToggle").getToggleState());
    // Counted afresh, so that steps left by the timbre switches above do not matter.
    const int steps = undoSteps();
    // The refresh has just switched the toggle off, so this click switches it on and stores 1.
    child<juce::Button>("maintainDurationToggle").triggerClick();
    settle();
    EXPECT_FLOAT_EQ(processor->getParameterValue(TransposeProcessor::maintainDurationIndex), 1.0f);
    EXPECT_EQ(undoSteps(), steps + 1);
}

TEST_F(SimpleEditorTest, TransposeNegativeIntervalShowsNoItemUntilChosen)
{
    open(TransposeProcessor::classId(), [](audio::BaseAudioProcessor& p)
         { p.setParameterValue(TransposeProcessor::intervalIndex, -3.0f, nullptr, false); });
    auto& combo = child<juce::ComboBox>("intervalCombo");
    // Id 0 is what a JUCE ComboBox reports when nothing is selected. The preset -3 has no item,
    // and opening the editor on it must not record an edit.
    EXPECT_EQ(combo.getSelectedId(), 0);
    EXPECT_EQ(undoSteps(), 0);
    combo.setText("Major sixth", juce::sendNotificationSync);
    // A major sixth spans nine semitones, and the choice replaces the stored -3 with 9.
    EXPECT_FLOAT_EQ(processor->getParameterValue(TransposeProcessor::intervalIndex), 9.0f);
}

TEST_F(SimpleEditorTest, VolumeInvertToggleIsOneUndoStep)
{
    open(VolumeProcessor::classId());
    auto& invert = child<juce::Button>("invertToggle");
    // The expected text holds UTF-8 bytes, so it goes through fromUTF8; the plain char constructor
    // of juce::String is meant for ASCII.
    EXPECT_EQ(invert.getButtonText(), juce::String::fromUTF8("Invert phase (\xc3\x98)"));
    invert.triggerClick();
    settle();
    EXPECT_FLOAT_EQ(processor->getParameterValue(VolumeProcessor::invertIndex), 1.0f);
    EXPECT_EQ(undoSteps(), 1);
    // Undo acts on the settings of the processor, not on the button. The toggle follows after
    // settle, and the reference taken above still holds because the editor stays open.
    settings(*processor).undo();
    settle();
    EXPECT_FALSE(invert.getToggleState());
    EXPECT_FLOAT_EQ(processor->getParameterValue(VolumeProcessor::invertIndex), 0.0f);
}

TEST_F(SimpleEditorTest, VolumeSuffixStaysUntranslated)
{
    // Installed before open because the button gets its text while the editor is built. Upper case
    // makes translated text easy to tell from the source text.
    setTranslationFunction([](const std::string& text) { return juce::String(text).toUpperCase().toStdString(); });
    open(VolumeProcessor::classId());
    EXPECT_EQ(child<juce::Button>("invertToggle").getButtonText(), juce::String::fromUTF8("INVERT PHASE (\xc3\x98)"));
    // The editor goes first, then the hook is cleared. The hook is set through a free function and
    // would otherwise outlast this test and change the texts in later ones.
    editor.reset();
    setTranslationFunction({});
}

// One picture: file names both the screenshot and the test. The class id is wrapped in a function,
// so it is fetched when the test runs and not while the cases are listed. An empty arrange leaves
// the editor as it opened.
struct ScreenshotCase
{
    const char* file;
    std::function<Guid()> id;
    std::function<void(audio::ProcessorUI&)> arrange;
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second testing::Test
// base next to the one the fixture already has.
class EditorScreenshotTest : public SimpleEditorTest, public testing::WithParamInterface<ScreenshotCase>
{
};

TEST_P(EditorScreenshotTest, AtDesignSize)
{
    open(GetParam().id());
    if (GetParam().arrange)
        GetParam().arrange(*editor);
    // Settles again because arrange may have changed controls after open had settled.
    settle();
    KELM_EXPECT_SCREENSHOT(*editor, GetParam().file);
}

INSTANTIATE_TEST_SUITE_P(
    Editors, EditorScreenshotTest,
    testing::Values(ScreenshotCase{"modulate", [] { return audio::ModulateProcessor::classId(); }, {}},
                    ScreenshotCase{"normalize", [] { return NormalizeProcessor::classId(); }, {}},
                    ScreenshotCase{"signal-generator", [] { return SignalGeneratorProcessor::classId(); },
                                   [](audio::ProcessorUI& e) {
                                       // A linear sweep uses both frequencies, so the picture
                                       // shows both sliders enabled.
                                       findChildByName<juce::ComboBox>(e, "signalTypeCombo")
                                           ->setText("Linear sweep", juce::sendNotificationSync);
                                   }},
                    ScreenshotCase{"transpose", [] { return TransposeProcessor::classId(); }, {}},
                    ScreenshotCase{"volume", [] { return VolumeProcessor::classId(); }, {}}),
    [](const testing::TestParamInfo<ScreenshotCase>& param)
    {
        // GoogleTest does not accept dashes in a parameter name, so "signal-generator" becomes
        // "signalgenerator". Names must stay unique once the dashes are gone.
        auto name = std::string(param.param.file);
        name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
        return name;
    });
} // namespace
} // namespace kelm::test::simpleprocessoreditorstest
