/*
 * Gives a four-voice pitch shifter its own id, name and editor window. The window treats its
 * voices alike through two parallel tables, voices() for the member pointers and voiceIds for the
 * ids and captions, both indexed 0 to 3; a voice's parameter is likewise a base index plus that
 * number. table() turns them into child rows, which the constructor uses to build the children and
 * resized() to place them. Clicks pass through buttonClicked() into parameters, and
 * updateControls() then reads the parameters back, so the window ends up showing what the
 * processor holds. The children must exist before setSize(), the attachments and updateControls()
 * run.
 */
#include "processor_ui/effects/HarmonizeProcessor.h"

#include "processor_ui/effects/EffectEditorSupport.h"
#include "processor_ui/effects/IntervalNames.h"

namespace kelm::audio
{
// Parsed from the text on each call. getProcessorId() returns this same value, so the two cannot
// drift apart.
Guid HarmonizeProcessor::classId()
{
    return Guid::fromString("{BE2597D0-3B33-425A-8C8B-9701119197BE}");
}

// In this body virtual calls already reach this class's overrides; from a base constructor
// getName() would still resolve to the base's version.
HarmonizeProcessor::HarmonizeProcessor()
{
    // After the bases, so the preset folders are named after this class's name.
    initialise(*this);
}

HarmonizeProcessor::~HarmonizeProcessor() = default;

// The preset folders take their name from here, so a new text also changes where presets are kept.
std::string HarmonizeProcessor::getName() const
{
    return "Harmonize";
}

// The caller receives a bare pointer and owns it. The editor holds a reference to this processor,
// so it must be deleted before the processor is.
ProcessorUI* HarmonizeProcessor::createEditor()
{
    return new HarmonizeUI(*this);
}
} // namespace kelm::audio

using kelm::audio::PitchScaleModification;
using kelm::effects::withTooltip;

// Maps a voice index to its children by pointer to member, so one static table serves all editor
// instances and loops can write this->*m.panSlider instead of four copies of the code.
const std::array<HarmonizeUI::VoiceMembers, HarmonizeUI::voiceCount>& HarmonizeUI::voices()
{
    // Entries are matched to VoiceMembers by position. Several fields share a type (the three
    // sliders, the three labels, the two buttons), so a swapped pair still compiles and wires the
    // wrong control.
    static const std::array<VoiceMembers, voiceCount> members{{
        {&HarmonizeUI::intervalLabel1, &HarmonizeUI::fineTuneLabel1, &HarmonizeUI::fineTuneSlider1,
         &HarmonizeUI::intervalCombo1, &HarmonizeUI::upButton1, &HarmonizeUI::downButton1, &HarmonizeUI::volumeLabel1,
         &HarmonizeUI::volumeSlider1, &HarmonizeUI::panLabel1, &HarmonizeUI::panSlider1,
         &HarmonizeUI::enableVoiceToggle1},
        {&HarmonizeUI::intervalLabel2, &HarmonizeUI::fineTuneLabel2, &HarmonizeUI::fineTuneSlider2,
         &HarmonizeUI::intervalCombo2, &HarmonizeUI::upButton2, &HarmonizeUI::downButton2, &HarmonizeUI::volumeLabel2,
         &HarmonizeUI::volumeSlider2, &HarmonizeUI::panLabel2, &HarmonizeUI::panSlider2,
         &HarmonizeUI::enableVoiceToggle2},
        {&HarmonizeUI::intervalLabel3, &HarmonizeUI::fineTuneLabel3, &HarmonizeUI::fineTuneSlider3,
         &HarmonizeUI::intervalCombo3, &HarmonizeUI::upButton3, &HarmonizeUI::downButton3, &HarmonizeUI::volumeLabel3,
         &HarmonizeUI::volumeSlider3, &HarmonizeUI::panLabel3, &HarmonizeUI::panSlider3,
         &HarmonizeUI::enableVoiceToggle3},
        {&HarmonizeUI::intervalLabel4, &HarmonizeUI::fineTuneLabel4, &HarmonizeUI::fineTuneSlider4,
         &HarmonizeUI::intervalCombo4, &HarmonizeUI::upButton4, &HarmonizeUI::downButton4, &HarmonizeUI::volumeLabel4,
         &HarmonizeUI::volumeSlider4, &HarmonizeUI::panLabel4, &HarmonizeUI::panSlider4,
         &HarmonizeUI::enableVoiceToggle4},
    }};
    return members;
}

namespace
{
/** Component ids of the children that carry their voice's number. */
struct VoiceIds
{
    // All fields have the same type and are filled by position, so their order must match the rows
    // of voiceIds.
    const char* fineTuneSlider;
    const char* upButton;
    const char* downButton;
    const char* volumeSlider;
    const char* panSlider;
    const char* enableVoiceToggle;
    // The caption shown beside the switch, not an id.
    const char* enableVoiceText;
};

// Indexed by voice up to voiceCount, but its length is not tied to that constant: a fifth voice
// needs a row here and an entry in both offset arrays, or the loops read past the end.
constexpr VoiceIds voiceIds[] = {
    {"fineTuneSlider1", "upButton1", "downButton1", "volumeSlider1", "panSlider1", "enableVoiceToggle1", "VOICE 1"},
    {"fineTuneSlider2", "upButton2", "downButton2", "volumeSlider2", "panSlider2", "enableVoiceToggle2", "VOICE 2"},
    {"fineTuneSlider3", "upButton3", "downButton3", "volumeSlider3", "panSlider3", "enableVoiceToggle3", "VOICE 3"},
    {"fineTuneSlider4", "upButton4", "downButton4", "volumeSlider4", "panSlider4", "enableVoiceToggle4", "VOICE 4"},
};
// Shift of each voice's children from those of voice 1. The steps of 336 and 216 equal the
// distances between the panels in panelX (352 - 16) and panelY (272 - 56), so panels and offsets
// must move together.
constexpr int voiceOffsetX[] = {0, 336, 0, 336};
constexpr int voiceOffsetY[] = {0, 0, 216, 216};
} // namespace

// The same rows serve for building and for layout, so a child added here needs no second entry
// elsewhere. Each row holds the member, its id, its text or null, its bounds and, where needed,
// options.
const kelm::ui::ChildTable<HarmonizeUI>& HarmonizeUI::table()
{
    // Built by the lambda on the first call and kept for the life of the program; later editors
    // reuse it.
    static const kelm::ui::ChildTable<HarmonizeUI> rows = []
    {
        using namespace kelm::ui::layout;
        const auto centred = kelm::effects::labelOptions();
        const auto right = kelm::effects::labelOptions(juce::Justification::centredRight);
        kelm::ui::ChildTable<HarmonizeUI> built;
        for (int v = 0; v < voiceCount; ++v)
        {
            const auto& m = voices()[static_cast<size_t>(v)];
            const auto& ids = voiceIds[v];
            const int dx = voiceOffsetX[v];
            const int dy = voiceOffsetY[v];
            // Example: voice 4 (v = 3) has dx = 336 and dy = 216, so this label lands at 360, 312,
            // which is 8 right of and 40 below the corner of its panel at 352, 272. Ids written
            // out with a 1 are the same for all four voices.
            built.push_back({m.intervalLabel, "intervalLabel1", "Interval:", {24 + dx, 96 + dy, 72, 24}, right});
            built.push_back(
                {m.fineTuneLabel, "fineTuneLabel1", "Fine tune\n(cents)", {24 + dx, 132 + dy, 88, 24}, centred});
            built.push_back({m.fineTuneSlider,
                             ids.fineTuneSlider,
                             nullptr,
                             {24 + dx, 160 + dy, 88, 80},
                             withTooltip(kelm::effects::fineTuneTooltip)});
            built.push_back({m.intervalCombo,
                             "intervalCombo1",
                             nullptr,
                             {104 + dx, 96 + dy, 160, 24},
                             withTooltip(kelm::effects::intervalTooltip)});
            built.push_back({m.upButton, ids.upButton, nullptr, {272 + dx, 96 + dy, 24, 24}});
            built.push_back({m.downButton, ids.downButton, nullptr, {296 + dx, 96 + dy, 24, 24}});
            // The timbre controls belong to no voice and are added once. Their place among voice
            // 1's rows keeps the row order equal to the declaration order of the members.
            if (v == 0)
            {
                built.push_back({&HarmonizeUI::maintainTimbreToggle,
                                 "maintainTimbreToggle",
                                 "Maintain timbre",
                                 {16, H - 35, 168, 24},
                                 withTooltip(kelm::effects::maintainTimbreTooltip)});
                // With W = 688 the slider starts at 356 and is 312 wide, ending at 668; its label
                // ends at 348, leaving a gap of 8.
                built.push_back(
                    {&HarmonizeUI::smoothingSlider, "smoothingSlider", nullptr, {W - 332, H - 35, W - 376, 24}});
                built.push_back({&HarmonizeUI::smoothingLabel,
                                 "smoothingLabel",
                                 "Timbre smoothing (Hz):",
                                 {188, H - 35, 160, 24},
                                 right});
            }
            built.push_back({m.volumeLabel, "volumeLabel1", "Volume\n(dB)", {128 + dx, 132 + dy, 88, 24}, centred});
            built.push_back({m.volumeSlider, ids.volumeSlider, nullptr, {128 + dx, 160 + dy, 88, 80}});
            built.push_back({m.panLabel, "panLabel1", "Pan\n(%)", {232 + dx, 132 + dy, 88, 24}, centred});
            built.push_back({m.panSlider, ids.panSlider, nullptr, {232 + dx, 160 + dy, 88, 80}});
            built.push_back(
                {m.enableVoiceToggle, ids.enableVoiceToggle, ids.enableVoiceText, {24 + dx, 64 + dy, 224, 24}});
        }
        built.push_back({&HarmonizeUI::header, "header", nullptr, {0, 0, W, 48}});
        return built;
    }();
    return rows;
}

HarmonizeUI::HarmonizeUI(kelm::audio::HarmonizeProcessor& processor) : ProcessorUI(processor), harmonize(processor)
{
    // The arrow buttons take constructor arguments, so they are made here, ahead of
    // buildChildren() and its pass over the rows that name them.
    for (int v = 0; v < voiceCount; ++v)
    {
        const auto& m = voices()[static_cast<size_t>(v)];
        this->*m.upButton = std::make_unique<kelm::ui::IconButton>(voiceIds[v].upButton, juce::String());
        this->*m.downButton = std::make_unique<kelm::ui::IconButton>(voiceIds[v].downButton, juce::String());
    }
    kelm::ui::buildChildren(*this, table());
    kelm::effects::styleLabels(*this);
    // Dereferences the children without a check, so it has to follow buildChildren().
    for (int v = 0; v < voiceCount; ++v)
    {
        const auto& m = voices()[static_cast<size_t>(v)];
        kelm::effects::styleCombo(*(this->*m.intervalCombo));
        kelm::effects::styleDirectionButtons(*(this->*m.upButton), *(this->*m.downButton));
        for (auto slider : {m.fineTuneSlider, m.volumeSlider, m.panSlider})
            kelm::effects::styleKnob(*(this->*slider), 48);
    }
    kelm::effects::styleHorizontal(*smoothingSlider);

    // setSize() calls resized() at once, and that lays out the children; they must all exist by
    // now.
    setSize(designWidth, designHeight);
    header->setProcessorUI(this);
    // Relies on each parameter group having four consecutive indices in voice order: the pan of
    // voice 3 is panIndex + 2.
    for (int v = 0; v < voiceCount; ++v)
    {
        const auto& m = voices()[static_cast<size_t>(v)];
        (this->*m.fineTuneSlider)->attachToParameter(processor, PitchScaleModification::fineTuningIndex + v);
        (this->*m.volumeSlider)->attachToParameter(processor, PitchScaleModification::volumeIndex + v);
        (this->*m.panSlider)->attachToParameter(processor, PitchScaleModification::panIndex + v);
        (this->*m.intervalCombo)
            ->attachToParameter(processor, PitchScaleModification::transposeIntervalIndex + v,
                                kelm::effects::intervalNames());
    }
    smoothingSlider->attachToParameter(processor, PitchScaleModification::timbreSmoothingIndex);
    // Last, because it touches all the controls attached above as well as the switches and arrows,
    // which have no attachment and get their first state here.
    updateControls();
}

// Releases the children voice by voice and the header last. Left to the members' own destruction
// the order would be the reverse of their declaration, with the header first.
HarmonizeUI::~HarmonizeUI()
{
    for (const auto& m : voices())
    {
        (this->*m.intervalLabel).reset();
        (this->*m.fineTuneLabel).reset();
        (this->*m.fineTuneSlider).reset();
        (this->*m.intervalCombo).reset();
        (this->*m.upButton).reset();
        (this->*m.downButton).reset();
        (this->*m.volumeLabel).reset();
        (this->*m.volumeSlider).reset();
        (this->*m.panLabel).reset();
        (this->*m.panSlider).reset();
        (this->*m.enableVoiceToggle).reset();
    }
    maintainTimbreToggle = nullptr;
    smoothingSlider = nullptr;
    smoothingLabel = nullptr;
    header = nullptr;
}

// Copies the parameters into the controls. Toggle states are set without notification, since a
// notification would come back as buttonClicked() and push another undo state.
void HarmonizeUI::updateControls()
{
    for (int v = 0; v < voiceCount; ++v)
    {
        const auto& m = voices()[static_cast<size_t>(v)];
        (this->*m.enableVoiceToggle)
            ->setToggleState(harmonize.getParameterValue(PitchScaleModification::enableVoiceIndex + v) >= 0.5f,
                             juce::dontSendNotification);
        // One parameter drives both arrows, so exactly one of them is lit: 0.0 lights up, 1.0
        // lights down, and 0.5 already counts as down.
        const bool down = harmonize.getParameterValue(PitchScaleModification::transposeDirectionIndex + v) >= 0.5f;
        (this->*m.upButton)->setToggleState(!down, juce::dontSendNotification);
        (this->*m.downButton)->setToggleState(down, juce::dontSendNotification);
        (this->*m.intervalCombo)->updateFromProcessor();
        for (auto slider : {m.fineTuneSlider, m.volumeSlider, m.panSlider})
            (this->*slider)->updateFromProcessor();
    }
    const bool timbre = harmonize.getParameterValue(PitchScaleModification::maintainTimbreIndex) >= 0.5f;
    maintainTimbreToggle->setToggleState(timbre, juce::dontSendNotification);
    // Smoothing can be edited only while the timbre is being maintained; its value is still
    // refreshed when disabled.
    smoothingSlider->setEnabled(timbre);
    smoothingSlider->updateFromProcessor();
}

void HarmonizeUI::resized()
{
    ProcessorUI::resized();
    kelm::ui::layoutChildren(*this, table());
}

void HarmonizeUI::paint(juce::Graphics& g)
{
    fillBackground(g, getWidth(), getHeight());
    // The tints are translucent and go over the background just filled; the children are drawn on
    // top afterwards.
    for (size_t v = 0; v < static_cast<size_t>(voiceCount); ++v)
    {
        g.setColour(juce::Colour(panelColours[v]));
        g.fillRect(panelX[v], panelY[v], 320, 200);
    }
}

// Finds the clicked button by comparing pointers and writes its parameter as 0 or 1. For example,
// down on voice 3 (v = 2) writes 1 to transposeDirectionIndex + 2, and updateControls() then
// lights the down arrow.
void HarmonizeUI::buttonClicked(juce::Button* button)
{
    // Must come before the write, so that the undo step holds the old values.
    pushUndoState();
    const auto write = [this](int index, bool on)
    { kelm::effects::writeParameter(harmonize, index, on ? 1.0f : 0.0f); };
    for (int v = 0; v < voiceCount; ++v)
    {
        const auto& m = voices()[static_cast<size_t>(v)];
        if (button == (this->*m.upButton).get())
            write(PitchScaleModification::transposeDirectionIndex + v, false);
        else if (button == (this->*m.downButton).get())
            write(PitchScaleModification::transposeDirectionIndex + v, true);
        else if (button == (this->*m.enableVoiceToggle).get())
            write(PitchScaleModification::enableVoiceIndex + v, button->getToggleState());
    }
    // A toggle button has already flipped when this callback runs, so its state is the new value
    // to store.
    if (button == maintainTimbreToggle.get())
        write(PitchScaleModification::maintainTimbreIndex, button->getToggleState());
    // The arrows do not toggle by themselves; this call is what moves the light from one to the
    // other.
    updateControls();
}

void HarmonizeUI::sliderDragStarted(juce::Slider*) {}

void HarmonizeUI::sliderValueChanged(juce::Slider*) {}
