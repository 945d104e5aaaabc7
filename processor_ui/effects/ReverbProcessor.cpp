/*
 * Runs the reverb with a reduced parameter list and connects it to its editor. The free functions
 * in the middle handle the bypass switches, the level lock and the preset exclusion, working on
 * the controls they are handed and not on the editor itself. In the editor, sliders write through
 * their attached parameters and also report to the level lock, buttons go through
 * clickReverbSwitch, and curve drags through writeBandAt. updateControls goes the other way, from
 * the processor to the controls. The level lock has to exist before a slider can report a change.
 */
#include "processor_ui/effects/ReverbProcessor.h"

#include "processor_ui/effects/EffectEditorSupport.h"
#include "ui/Strings.h"

#include <cmath>

namespace kelm::audio
{
Guid ReverbProcessor::classId()
{
    return Guid::fromString("{C296CE0F-E228-4A79-8D5A-3AD552D7D99B}");
}

ReverbProcessor::ReverbProcessor()
{
    // The fixed values are set while their slots still exist; the settings manager then captures its default state
    // from the short list.
    setParameterValue(modulationDepthIndex, 0.0f, nullptr, true);
    setParameterValue(earlyReflectionsTypeIndex, static_cast<float>(digital1Short), nullptr, true);
    for (const auto index : removedParameters)
        removeParameter(index);
    initialise(*this);
}

ReverbProcessor::~ReverbProcessor() = default;

ProcessorUI* ReverbProcessor::createEditor()
{
    // The editor keeps a reference to this processor, so it has to be deleted first.
    return new ReverbUI(*this);
}
} // namespace kelm::audio

using kelm::audio::Reverberation;
using kelm::effects::labelOptions;
using kelm::effects::withTooltip;

namespace kelm::effects
{
// Built on the first call and kept from then on, so the returned reference stays valid and
// ReverbUI::bands can pass it on.
const std::array<FixedBand, 4>& reverbEqualizerBands()
{
    static const auto fixed = postEqualizerBands<Reverberation>(
        {juce::Colour(0xffff0000), juce::Colour(0xffee82ee), juce::Colour(0xff0000ff), juce::Colour(0xff008000)});
    return fixed;
}

// With on false the set is empty, which lifts an earlier exclusion. With on true it holds the dry
// level, the reverb level and the dry bypass; the early reflections level and the other two bypass
// parameters are left out of it and so still follow presets.
std::set<int> reverbLevelExclusion(bool on)
{
    if (!on)
        return {};
    return {Reverberation::dryLevelIndex, Reverberation::reverbLevelIndex, Reverberation::bypassDryIndex};
}

// Expects the button to be a sibling of the header, because the child's x is relative to the
// header and header.getX() is added to reach the parent's coordinates. The 32 is the button's
// width of 24 plus a gap of 8: with the header at 0 and the preset button at 300, this one spans
// 268 to 292. Without a child of that name it stays at x = 264.
void placeBesidePresetControls(const juce::Component& header, juce::Component& button)
{
    auto bounds = juce::Rectangle<int>(264, 8, 24, 24);
    for (const auto* child : header.getChildren())
        if (child->getName() == "previousPresetButton")
            bounds.setX(header.getX() + child->getX() - 32);
    button.setBounds(bounds);
}

juce::String padlockGlyph()
{
    // The code point lies in Unicode's private use area, so it shows as a padlock only in a font
    // that assigns that symbol to it.
    return juce::String::charToString(static_cast<juce::juce_wchar>(0xf023));
}

// The parameters store a bypass while the toggles mean enabled, so the value is inverted: a bypass
// that is on shows an unticked toggle. No notification is sent, as that would count as a click and
// push an undo state. The ignore and lock buttons are left alone, having no parameter read here.
void showReverbSwitches(const Reverberation& processor, const ReverbSwitches& switches)
{
    switches.dry->setToggleState(!isParameterOn(processor, Reverberation::bypassDryIndex), juce::dontSendNotification);
    switches.reverb->setToggleState(!isParameterOn(processor, Reverberation::bypassLateReverbIndex),
                                    juce::dontSendNotification);
    switches.earlyReflections->setToggleState(!isParameterOn(processor, Reverberation::bypassEarlyReflectionsIndex),
                                              juce::dontSendNotification);
}

void clickReverbSwitch(Reverberation& processor, ProcessorSettingsManager& settings, juce::Button& button,
                       const ReverbSwitches& switches, LevelLock& lock)
{
    // Silent writes: the toggle already shows the new state, so no refresh is asked for.
    const auto bypassed = button.getToggleState() ? 0.0f : 1.0f;
    if (&button == switches.dry)
        processor.setParameterValue(Reverberation::bypassDryIndex, bypassed, nullptr, false);
    else if (&button == switches.reverb)
        processor.setParameterValue(Reverberation::bypassLateReverbIndex, bypassed, nullptr, false);
    else if (&button == switches.earlyReflections)
        processor.setParameterValue(Reverberation::bypassEarlyReflectionsIndex, bypassed, nullptr, false);
    else if (&button == switches.ignoreLevels)
    {
        // Flipped by hand, and before applyLevelExclusion, which reads the state back from this
        // button; in the other order the exclusion would lag one click behind.
        button.setToggleState(!button.getToggleState(), juce::dontSendNotification);
        applyLevelExclusion(settings, switches);
    }
    else if (&button == switches.lockLevels)
        lock.clicked();
}

void applyLevelExclusion(ProcessorSettingsManager& settings, const ReverbSwitches& switches)
{
    // Hands over the complete set for the button's current state, so calling this again with the
    // same state changes nothing.
    settings.setExcludedParameters(reverbLevelExclusion(switches.ignoreLevels->getToggleState()));
}
} // namespace kelm::effects

// The display's rectangles meet edge to edge: gainAxis ends at x = 280 + 44 = 324, where
// equalizerEditor begins, and the editor's bottom, 76 + H - 136 = H - 60, is the top of
// eqFrequencyAxis. The three faders are H - 224 high and grow with the window, while the knobs
// keep their size and their distance from the bottom.
const kelm::ui::ChildTable<ReverbUI>& ReverbUI::table()
{
    using namespace kelm::ui::layout;
    static const auto centred = labelOptions();
    static const auto bold = []
    {
        auto options = labelOptions(juce::Justification::centredLeft);
        options.fontStyle = juce::Font::bold;
        return options;
    }();
    static const kelm::ui::ChildTable<ReverbUI> rows{
        {&ReverbUI::header, "header", nullptr, {0, 0, W, 48}},
        {&ReverbUI::lowerPanel, "lowerPanel", nullptr, {280, 56, W - 280, H - 68}},
        {&ReverbUI::earlyReflectionsLevelSlider,
         "earlyReflectionsLevelSlider",
         nullptr,
         {200, 88, 80, H - 224},
         withTooltip("The amount of early reflections relative to the roomcast level in dB.")},
        {&ReverbUI::reverbLevelSlider,
         "reverbLevelSlider",
         nullptr,
         {112, 88, 80, H - 224},
         withTooltip("The amount of reverberation in the output mix in dB.")},
        {&ReverbUI::reverbLevelLabel, "reverbLevelLabel", "Reverb\nlevel (dB)", {112, 56, 80, 32}, centred},
        {&ReverbUI::roomSizeSlider,
         "roomSizeSlider",
         nullptr,
         {104, H - 96, 88, 80},
         withTooltip("The size of the room")},
        {&ReverbUI::roomSizeLabel, "roomSizeLabel", "Room\nsize (%)", {104, H - 128, 88, 32}, centred},
        {&ReverbUI::preDelaySlider,
         "preDelaySlider",
         nullptr,
         {192, H - 96, 88, 80},
         withTooltip("The pre-delay in milliseconds")},
        {&ReverbUI::preDelayLabel, "preDelayLabel", "Pre-delay\n(ms)", {192, H - 128, 88, 32}, centred},
        {&ReverbUI::dryLevelSlider,
         "dryLevelSlider",
         nullptr,
         {24, 88, 80, H - 224},
         withTooltip("The amount of dry signal in the output mix in dB.")},
        {&ReverbUI::dryLevelLabel, "dryLevelLabel", "Dry level\n(dB)", {24, 56, 80, 32}, centred},
        {&ReverbUI::gainAxis, "gainAxis", nullptr, {280, 56, 44, H - 104}},
        {&ReverbUI::eqFrequencyAxis, "eqFrequencyAxis", nullptr, {312, H - 60, W - 312, 40}},
        {&ReverbUI::equalizerEditor, "equalizerEditor", nullptr, {324, 76, W - 340, H - 136}},
        {&ReverbUI::equalizerLabel, "equalizerLabel", "Output equalizer", {320, 52, W - 364, 24}, bold},
        {&ReverbUI::reverbTimeSlider,
         "reverbTimeSlider",
         nullptr,
         {15, H - 96, 88, 80},
         withTooltip("The reverberation time in seconds")},
        {&ReverbUI::reverbTimeLabel, "reverbTimeLabel", "Reverb\ntime (s)", {15, H - 128, 88, 32}, centred},
        {&ReverbUI::erLevelLabel, "erLevelLabel", "ER\nlevel (dB)", {200, 56, 80, 32}, centred},
        {&ReverbUI::dryToggle,
         "dryToggle",
         nullptr,
         {15, H - 158, 24, 24},
         withTooltip("Enable or disable the dry signal")},
        {&ReverbUI::reverbToggle,
         "reverbToggle",
         nullptr,
         {103, H - 158, 24, 24},
         withTooltip("Enable or disable the late reverberation")},
        {&ReverbUI::earlyReflectionsToggle,
         "earlyReflectionsToggle",
         nullptr,
         {191, H - 158, 24, 24},
         withTooltip("Enable or disable the early reflections")},
        // Beside the header's preset controls, which the header places: positioned in resized.
        {&ReverbUI::ignoreLevelsButton, "ignoreLevelsButton", "L", kelm::ui::placedByScreen,
         withTooltip("Activate this if you don't want the roomcast and dry levels to be affected by the presets")},
        // Its height fraction rounds to the nearest pixel, which the table's floor cannot say: placed in resized.
        {&ReverbUI::lockLevelsButton, "lockLevelsButton", "L", kelm::ui::placedByScreen,
         withTooltip("Activate this to lock the relationship between the dry and the roomcast level.")},
    };
    return rows;
}

const std::array<kelm::effects::FixedBand, 4>& ReverbUI::bands()
{
    return kelm::effects::reverbEqualizerBands();
}

ReverbUI::ReverbUI(kelm::audio::ReverbProcessor& processor) : ProcessorUI(processor), reverb(processor)
{
    // Both icon buttons are made before buildChildren goes through the table that lists them.
    ignoreLevelsButton = std::make_unique<kelm::ui::IconButton>("ignoreLevelsButton", juce::String());
    lockLevelsButton = std::make_unique<kelm::ui::IconButton>("lockLevelsButton", juce::String());
    kelm::ui::buildChildren(*this, table());
    kelm::effects::styleLabels(*this);
    for (auto* fader : {dryLevelSlider.get(), reverbLevelSlider.get(), earlyReflectionsLevelSlider.get()})
        kelm::effects::styleFader(*fader);
    for (auto* dial : {reverbTimeSlider.get(), preDelaySlider.get(), roomSizeSlider.get()})
        kelm::effects::styleKnob(*dial);
    // Needs the two sliders and the button to exist, and has to be in place before the sliders are
    // attached and updated below: sliderValueChanged dereferences levelLock without checking that
    // it is filled.
    levelLock.emplace(*dryLevelSlider, *reverbLevelSlider, *lockLevelsButton);

    header->setProcessorUI(this);
    // Comes before setSize, which runs resized; that looks among the header's children for the
    // preset button to place ignoreLevelsButton beside it.
    header->showPresetControls(40);
    setSize(designWidth, designHeight);
    ignoreLevelsButton->setLabelText(kelm::effects::padlockGlyph());
    lockLevelsButton->setLabelText(kelm::effects::padlockGlyph());

    kelm::effects::setUpFrequencyAxis(*eqFrequencyAxis);
    updateFrequencyRange();
    // The low shelf's gain range sets both the editor and its axis, so the other bands are shown
    // on the same scale.
    kelm::effects::setUpGainRange(*equalizerEditor, *gainAxis, processor, Reverberation::postLowShelfGainIndex);
    equalizerEditor->addListener(this);

    dryLevelSlider->attachToParameter(processor, Reverberation::dryLevelIndex);
    reverbLevelSlider->attachToParameter(processor, Reverberation::reverbLevelIndex);
    earlyReflectionsLevelSlider->attachToParameter(processor, Reverberation::earlyReflectionsLevelIndex);
    reverbTimeSlider->attachToParameter(processor, Reverberation::reverbTimeIndex);
    preDelaySlider->attachToParameter(processor, Reverberation::preDelayIndex);
    roomSizeSlider->attachToParameter(processor, Reverberation::roomSizeIndex);
    // Skews after binding, which takes the range from the parameter.
    roomSizeSlider->setSkewFactor(0.7);
    preDelaySlider->setSkewFactor(0.4);
    reverbTimeSlider->setSkewFactor(0.5);
    updateControls();
    // Makes the settings manager match this editor's button from the start, instead of keeping an
    // exclusion set through an earlier editor.
    kelm::effects::applyLevelExclusion(reverb, switches());
}

ReverbUI::~ReverbUI()
{
    equalizerEditor->removeListener(this);
    // Emptied before the sliders and the button it was built with are deleted below.
    levelLock.reset();
    header = nullptr;
    lowerPanel = nullptr;
    earlyReflectionsLevelSlider = nullptr;
    reverbLevelSlider = nullptr;
    reverbLevelLabel = nullptr;
    roomSizeSlider = nullptr;
    roomSizeLabel = nullptr;
    preDelaySlider = nullptr;
    preDelayLabel = nullptr;
    dryLevelSlider = nullptr;
    dryLevelLabel = nullptr;
    gainAxis = nullptr;
    eqFrequencyAxis = nullptr;
    equalizerEditor = nullptr;
    equalizerLabel = nullptr;
    reverbTimeSlider = nullptr;
    reverbTimeLabel = nullptr;
    erLevelLabel = nullptr;
    dryToggle = nullptr;
    reverbToggle = nullptr;
    earlyReflectionsToggle = nullptr;
    ignoreLevelsButton = nullptr;
    lockLevelsButton = nullptr;
}

// Also reads the input rate again, since apart from the constructor this is the only place that
// calls updateFrequencyRange.
void ReverbUI::updateControls()
{
    for (auto* slider : {dryLevelSlider.get(), reverbLevelSlider.get(), earlyReflectionsLevelSlider.get(),
                         reverbTimeSlider.get(), preDelaySlider.get(), roomSizeSlider.get()})
        slider->updateFromProcessor();
    kelm::effects::showReverbSwitches(reverb, switches());
    updateBands();
    updateFrequencyRange();
}

void ReverbUI::updateFrequencyRange()
{
    const auto sampleRate = static_cast<float>(reverb.getInputFormat().sampleRate);
    minimumFrequency = 10.0f;
    // Reverberation starts at 48 kHz; a rate that leaves no room above 10 Hz keeps the display where it was.
    if (!std::isfinite(sampleRate) || sampleRate <= 2.0f * minimumFrequency)
        return;
    maximumFrequency = sampleRate * 0.5f;
    // Takes the whole sample rate, not the half stored in maximumFrequency: at 48 kHz it is given
    // 48000 while maximumFrequency is 24000.
    kelm::effects::showFrequencyRange(*equalizerEditor, *eqFrequencyAxis, minimumFrequency, sampleRate);
}

void ReverbUI::updateBands()
{
    kelm::effects::showBands(*equalizerEditor, reverb, bands());
}

kelm::effects::ReverbSwitches ReverbUI::switches() const
{
    // The order has to match the fields of ReverbSwitches, as swapping two toggles would still
    // compile and cross their parameters. The pointers do not own the buttons, so a copy must not
    // be kept past this editor's life.
    return {dryToggle.get(), reverbToggle.get(), earlyReflectionsToggle.get(), ignoreLevelsButton.get(),
            lockLevelsButton.get()};
}

void ReverbUI::resized()
{
    ProcessorUI::resized();
    kelm::ui::layoutChildren(*this, table());
    // Rounding matters here: at a height of 500 the product is 184.7, which gives 185 where a
    // floor would give 184.
    lockLevelsButton->setBounds(99, juce::roundToInt(getHeight() * 0.3694), 18, 18);
    // Last, because it reads the position of the header and of its preset button, which the layout
    // above has to settle first.
    kelm::effects::placeBesidePresetControls(*header, *ignoreLevelsButton);
}

void ReverbUI::paint(juce::Graphics& g)
{
    fillBackground(g, getWidth(), getHeight());
}

void ReverbUI::sliderDragStarted(juce::Slider* slider)
{
    // Only the two sliders that levelLock was built with need a capture, and it comes before the
    // drag's first value change.
    if (slider == dryLevelSlider.get() || slider == reverbLevelSlider.get())
        levelLock->capture();
}

void ReverbUI::sliderValueChanged(juce::Slider* slider)
{
    // Passes on changes from any slider that reports here; the lock gets the pointer to tell them
    // apart. The parameters themselves are written by the attachments.
    levelLock->sliderMoved(slider);
}

void ReverbUI::buttonClicked(juce::Button* button)
{
    pushUndoState();
    // reverb is passed twice because the one object is both the algorithm, which takes the bypass
    // values, and the settings manager, which takes the exclusion. The undo state is pushed
    // beforehand so that it holds the values from before the click.
    kelm::effects::clickReverbSwitch(reverb, reverb, *button, switches(), *levelLock);
}

void ReverbUI::bandChanged(kelm::ui::EqualizerCurveEditor* editor, int index,
                           kelm::ui::EqualizerCurveEditor::Band& band)
{
    if (editor == equalizerEditor.get())
        kelm::effects::writeBandAt(reverb, bands(), index, band, false);
}

void ReverbUI::bandDoubleClicked(kelm::ui::EqualizerCurveEditor*, int index)
{
    // Changes the parameters only; updateBands then moves the handle to match.
    kelm::effects::resetBandPositionAt(reverb, bands(), index);
    updateBands();
}

void ReverbUI::handleDragStarted(kelm::ui::CurveEditor*, int, kelm::ui::CurveEditor::Handle&)
{
    // One undo state at the start of a drag covers the many bandChanged calls that follow, so a
    // single undo takes back the whole movement.
    pushUndoState();
}
