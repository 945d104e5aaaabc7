/*
 * Supplies the Time Stretch processor's id and editor, and the editor's conversions between
 * percentage, duration and tempo. The only value stored is the time scale factor in percent; the
 * new duration and new tempo are derived from it. A typed entry is turned into a percentage and
 * written to the processor, while the slider is attached to the parameter directly. Both routes
 * end in updateControls, which recomputes the fields from the processor, so no field is a source
 * of truth.
 */
#include "processor_ui/effects/TimeStretchProcessor.h"

#include "core/Range.h"
#include "processor_ui/effects/EffectEditorSupport.h"
#include "ui/Strings.h"
#include "ui/widgets/TimeFormat.h"

#include <cmath>

namespace kelm::audio
{
Guid TimeStretchProcessor::classId()
{
    return Guid::fromString("{60E4A2DE-8906-47B3-B8D6-047D6043B9DD}");
}

TimeStretchProcessor::TimeStretchProcessor()
{
    // Runs in the body, when both base classes are already constructed, because the processor
    // hands itself over.
    initialise(*this);
}

TimeStretchProcessor::~TimeStretchProcessor() = default;

ProcessorUI* TimeStretchProcessor::createEditor()
{
    return new TimeStretchUI(*this);
}
} // namespace kelm::audio

using kelm::audio::TimeScaleModification;
using kelm::effects::defaultTempo;
using kelm::effects::labelOptions;
using kelm::effects::tempoProperty;

namespace
{
// Index of the property that holds the processing range; rangeLength checks its type before asking
// for the range.
constexpr int rangeProperty = 3;

/** Time format 0 with the settings tempo 120 and four beats per bar. */
kelm::ui::TimeFormatSettings durationFormat()
{
    // Formatting and parsing share these settings, so a duration shown in a field can be typed
    // back in the same form.
    return {};
}
} // namespace

const kelm::ui::ChildTable<TimeStretchUI>& TimeStretchUI::table()
{
    using namespace kelm::ui::layout;
    static const auto left = labelOptions(juce::Justification::centredLeft, 15.0f);
    static const auto centred = labelOptions(juce::Justification::centred, 15.0f);
    static const kelm::ui::ChildTable<TimeStretchUI> rows{
        {&TimeStretchUI::durationScaleLabel, "durationScaleLabel", "New duration (%):", {16, 56, 150, 24}, left},
        {&TimeStretchUI::durationScaleSlider, "durationScaleSlider", nullptr, {168, 56, W - 192, 24}},
        {&TimeStretchUI::originalDurationLabel, "originalDurationLabel", "Original duration:", {16, 96, 150, 24}, left},
        {&TimeStretchUI::originalDurationEditor, "originalDurationEditor", nullptr, {176, 96, 104, 24}},
        {&TimeStretchUI::toDurationLabel, "toDurationLabel", "to", {280, 96, 40, 24}, centred},
        {&TimeStretchUI::newDurationEditor, "newDurationEditor", nullptr, {320, 96, 104, 24}},
        {&TimeStretchUI::originalTempoLabel, "originalTempoLabel", "Original tempo (BPM):", {16, 135, 150, 24}, left},
        {&TimeStretchUI::originalTempoEditor, "originalTempoEditor", nullptr, {176, 135, 104, 24}},
        {&TimeStretchUI::toTempoLabel, "toTempoLabel", "to", {280, 135, 40, 24}, centred},
        {&TimeStretchUI::newTempoEditor, "newTempoEditor", nullptr, {320, 135, 104, 24}},
        {&TimeStretchUI::header, "header", nullptr, {0, 0, W, 48}},
    };
    return rows;
}

TimeStretchUI::TimeStretchUI(kelm::audio::TimeStretchProcessor& processor) : ProcessorUI(processor), stretch(processor)
{
    // Creates the children; the styling, listener and attachment calls below all dereference them.
    kelm::ui::buildChildren(*this, table());
    kelm::effects::styleLabels(*this);
    kelm::effects::styleHorizontal(*durationScaleSlider, 50);
    durationScaleSlider->setSkewFactor(0.4);
    durationScaleSlider->setTooltip(kelm::ui::translate("Sets the new duration in percent of the original duration"));
    // Prepares one single-line field. The original values are read-only and show no caret, the new
    // ones can be edited. The text is a placeholder set without a change message; updateControls
    // replaces or clears it at the end of the constructor.
    auto setUp = [](juce::TextEditor& editor, bool editable, const char* text, const char* tooltip)
    {
        editor.setMultiLine(false);
        editor.setReadOnly(!editable);
        editor.setCaretVisible(editable);
        editor.setText(text, false);
        editor.setTooltip(kelm::ui::translate(tooltip));
    };
    setUp(*originalDurationEditor, false, "00:00:00:000", "Shows the original duration");
    setUp(*newDurationEditor, true, "00:00:00:000", "Enter the desired duration after processing");
    setUp(*originalTempoEditor, false, "120.00", "Shows the original tempo in BPM");
    setUp(*newTempoEditor, true, "120.00", "Enter the desired tempo in BPM after processing");

    setSize(designWidth, designHeight);
    header->setProcessorUI(this);
    // Only the two editable fields are listened to, since Return in them is what starts a
    // conversion.
    newTempoEditor->addListener(this);
    newDurationEditor->addListener(this);
    durationScaleSlider->attachToParameter(processor, TimeScaleModification::timeScaleFactorIndex);
    updateControls();
}

TimeStretchUI::~TimeStretchUI()
{
    // Has to come before the resets below, which leave both editor pointers null.
    newTempoEditor->removeListener(this);
    newDurationEditor->removeListener(this);
    durationScaleLabel = nullptr;
    durationScaleSlider = nullptr;
    originalDurationLabel = nullptr;
    originalDurationEditor = nullptr;
    toDurationLabel = nullptr;
    newDurationEditor = nullptr;
    originalTempoLabel = nullptr;
    originalTempoEditor = nullptr;
    toTempoLabel = nullptr;
    newTempoEditor = nullptr;
    header = nullptr;
}

float TimeStretchUI::tempo() const
{
    // The type is checked before the value is read, and the value is then checked too, because the
    // tempo feeds the conversions in both directions. A stored 0, a negative number or a NaN gives
    // the default, just like a missing property.
    const float value =
        stretch.hasValueOfType<float>(tempoProperty) ? stretch.getFloat(tempoProperty, defaultTempo) : defaultTempo;
    return std::isfinite(value) && value > 0.0f ? value : defaultTempo;
}

std::optional<std::int64_t> TimeStretchUI::rangeLength() const
{
    // An empty result means there is nothing to show, which callers treat differently from a
    // length of 0: updateControls clears the duration fields for the former and formats the
    // latter.
    if (!stretch.hasValueOfType<kelm::types::Range<long long>>(rangeProperty) ||
        !kelm::audio::isUsableRate(stretch.getInputFormat().sampleRate))
        return std::nullopt;
    const auto range = stretch.getProcessingRange();
    // A range from 1000 to 49000 gives 48000 frames; one whose end lies before its start counts as
    // 0, never as a negative length.
    return std::max<std::int64_t>(range.end - range.start, 0);
}

void TimeStretchUI::updateControls()
{
    durationScaleSlider->updateFromProcessor();
    // Percent becomes a multiplier for durations and a divisor for tempos: at 150 % the factor is
    // 1.5, so 120 BPM becomes 120 / 1.5 = 80.00.
    const float factor = stretch.getParameterValue(TimeScaleModification::timeScaleFactorIndex) / 100.0f;
    const float original = tempo();
    // Passing false keeps the refresh from sending text change messages.
    originalTempoEditor->setText(juce::String(original, 2), false);
    newTempoEditor->setText(juce::String(original / factor, 2), false);
    const auto length = rangeLength();
    // The tempo fields are filled in before this exit because they need neither a range nor a
    // sample rate.
    if (!length)
    {
        originalDurationEditor->clear();
        newDurationEditor->clear();
        return;
    }
    const double rate = stretch.getInputFormat().sampleRate;
    // Rounded to whole frames: 48000 frames at a factor of 1.5 give 72000, which at 48 kHz turns
    // one second into one and a half.
    const auto stretched = static_cast<std::int64_t>(std::lround(static_cast<float>(*length) * factor));
    originalDurationEditor->setText(kelm::ui::formatTimePosition(*length, rate, durationFormat()), false);
    newDurationEditor->setText(kelm::ui::formatTimePosition(stretched, rate, durationFormat()), false);
}

void TimeStretchUI::resized()
{
    ProcessorUI::resized();
    kelm::ui::layoutChildren(*this, table());
}

void TimeStretchUI::paint(juce::Graphics& g)
{
    fillBackground(g, getWidth(), getHeight());
}

void TimeStretchUI::sliderValueChanged(juce::Slider* slider)
{
    // The slider is attached to the parameter, so only the derived fields need work here.
    // updateControls computes them from the processor's value, not from the slider's position.
    if (slider == durationScaleSlider.get())
        updateControls();
}

void TimeStretchUI::textEditorReturnKeyPressed(juce::TextEditor& editor)
{
    // Each branch reduces its entry to a percentage of the original duration, so both share the
    // write at the end.
    float percent = 0.0f;
    if (&editor == newDurationEditor.get())
    {
        // Without a usable range, or with text that does not parse, the method returns early: the
        // parameter stays as it is and the typed text remains in the field.
        const auto length = rangeLength();
        std::int64_t frames = 0;
        // A range of no frames has no duration to scale.
        if (!length || *length == 0 ||
            !kelm::ui::parseTimePosition(editor.getText(), stretch.getInputFormat().sampleRate, durationFormat(),
                                         frames))
            return;
        // With a range of 48000 frames, a typed duration of 72000 frames gives 72000 * 100 / 48000
        // = 150 %.
        percent = static_cast<float>(frames) * 100.0f / static_cast<float>(*length);
    }
    else if (&editor == newTempoEditor.get())
    {
        // Text that is not a number reads as 0. Tempo and duration are inversely related: from 120
        // BPM, typing 80 gives 120 * 100 / 80 = 150 %, and typing 240 gives 50 %.
        const double typed = editor.getText().trim().getDoubleValue();
        // No tempo (0 or no number) asks for the longest duration; a negative one clamps to the shortest.
        percent = typed == 0.0 || !std::isfinite(typed) ? 400.0f : static_cast<float>(tempo() * 100.0 / typed);
    }
    else
        return;
    kelm::effects::writeParameter(stretch, TimeScaleModification::timeScaleFactorIndex, percent);
    // Replaces the typed text with values computed from what the processor now holds, and brings
    // the slider and the other fields into line.
    updateControls();
}
