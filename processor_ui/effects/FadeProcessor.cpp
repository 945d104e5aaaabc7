/*
 * Fades one stretch of the stream by a gain curve and provides the editor that sets and draws it.
 * The host's range arrives through propertyChanged, is copied under the lock, and process then
 * multiplies each block by the part of the curve that position points at. Formats and block size
 * must be set first, because they size the output buffer. The editor writes parameters by index,
 * then reads everything back in updateControls, and draws its graph with the same static
 * applyFadeCurve that the audio goes through.
 */
#include "processor_ui/effects/FadeProcessor.h"

#include "core/Range.h"
#include "dsp/effects/FadeCurve.h"
#include "processor_ui/effects/EffectEditorSupport.h"
#include "ui/Strings.h"
#include "ui/graphs/Curve.h"

#include <algorithm>

namespace kelm::audio
{
namespace
{
// The one property id that propertyChanged stores; other ids go to the base class alone.
constexpr int rangeProperty = 3;
}

// Both the factory registration and getProcessorId take the GUID from here, so the two cannot
// drift apart.
Guid FadeProcessor::classId()
{
    return Guid::fromString("{68852215-191B-4DAD-B1F2-889F56039401}");
}

// The braces give the lowest and highest value, followed by the default: a fade out, exponential,
// over -60 dB within -112 to 0 dB. The index constants passed to addParameter are the ones the
// editor uses to read and write, so they must stay matched to these objects.
FadeProcessor::FadeProcessor()
{
    function.configure("FadeFunction", "", {FadeFunction::Exponential, FadeFunction::ConstantPower},
                       FadeFunction::Exponential, 0);
    direction.configure("FadeDirection", "", {FadeDirection::fadeIn, FadeDirection::fadeOut}, FadeDirection::fadeOut,
                        0);
    range.configure("Range", "dB", {-112.0f, 0.0f}, -60.0f, 2);
    addParameter(fadeFunctionIndex, &function);
    addParameter(fadeDirectionIndex, &direction);
    addParameter(rangeIndex, &range);
    initialise(*this);
}

FadeProcessor::~FadeProcessor() = default;

ProcessorUI* FadeProcessor::createEditor()
{
    return new FadeUI(*this);
}

// Copies the stored range even when the result is false, and then it may be the value of an
// earlier property, so callers must test the result first. The lock is recursive because reset
// calls this while already holding it.
bool FadeProcessor::readProcessingRange(types::Range<long long>& current) const
{
    std::lock_guard guard(lock);
    current = processingRange;
    return hasRange;
}

// Replaces the stored range but leaves position alone; reset is what moves position to the start
// of the new range.
void FadeProcessor::propertyChanged(int id, const Variant& value)
{
    BaseAudioProcessor::propertyChanged(id, value);
    if (id != rangeProperty)
        return;
    // A property 3 of another type counts as no range.
    std::lock_guard guard(lock);
    hasRange = value.is<types::Range<long long>>();
    if (hasRange)
        processingRange = value.get<types::Range<long long>>();
}

// Callers hold the lock. At least one channel is reserved even if the format reports none, and a
// frame count of zero or less leaves the buffer as it is.
void FadeProcessor::reserveOutput(int frames)
{
    const int channels = std::max(inputFormat.getNumChannels(), 1);
    if (frames > 0)
    {
        output.makeWritable(channels, frames, frames);
        // The fade curve writes through the row table, which is built on first use: here, not on the audio thread.
        output.getWritePointers();
    }
}

bool FadeProcessor::setFormats(const AudioFormat& input, const AudioFormat& outFormat)
{
    std::lock_guard guard(lock);
    // The base class goes first: if it refuses the formats, buffer and position stay untouched,
    // and reserveOutput reads the channel count from inputFormat.
    if (!BaseAudioProcessor::setFormats(input, outFormat))
        return false;
    // The floor of 4096 covers a block size that is small or not set yet: 0 or 512 reserves 4096
    // frames, 8192 reserves 8192.
    reserveOutput(std::max(blockFrames, 4096));
    reset();
    return true;
}

// Keeps the size for a later setFormats, which reserves again with it, so the two calls may come
// in either order.
void FadeProcessor::setIntSetting(int frames)
{
    std::lock_guard guard(lock);
    blockFrames = frames;
    reserveOutput(std::max(blockFrames, 4096));
}

void FadeProcessor::reset()
{
    std::lock_guard guard(lock);
    types::Range<long long> current;
    position = readProcessingRange(current) ? current.start : 0;
}

void FadeProcessor::setPosition(std::int64_t frame)
{
    std::lock_guard guard(lock);
    position = frame;
}

Signal32 FadeProcessor::process(const Signal32& input, bool bypass)
{
    std::lock_guard guard(lock);
    if (bypass || input.isEmpty() || !hasRange)
        return input;
    const auto length = processingRange.end - processingRange.start;
    // A range of no length has no curve: the block passes as it came.
    if (length <= 0)
        return input;
    // A block that fits the prepared size uses output; with 4096 frames reserved, one of 6000 goes
    // to longOutput. Either way the input is copied first and the fade is applied to the copy.
    Signal32& target = output.hasCapacity(input.getNumChannels(), input.getNumFrames()) ? output : longOutput;
    target.assignCopyOf(input);
    // The offset is counted from the start of the range. For a range of 1000 to 5000 and position
    // 1512, offset is 512 and length 4000; before the range starts, the offset is negative.
    applyFadeCurve(static_cast<int>(function.get()), static_cast<int>(direction.get()), range.get(),
                   position - processingRange.start, length, target);
    // The next block carries on where this one ended, so the curve runs through block borders
    // without a step.
    position += input.getNumFrames();
    return target;
}

void FadeProcessor::applyFadeCurve(int curve, int fadeDirection, float rangeDb, std::int64_t offset,
                                   std::int64_t length, Signal32& block)
{
    // The namespace must be spelled out: inside the class the bare name finds this member and
    // hides the library function.
    kelm::audio::applyFadeCurve(static_cast<FadeFunction>(curve), fadeDirection != 0, rangeDb, offset, length, block);
}
} // namespace kelm::audio

using kelm::audio::FadeProcessor;
using kelm::effects::labelOptions;

// Used twice, by the constructor to create the children and by resized to place them. The
// rectangles fit together: the ruler starts at 160 and is 48 high, so it ends at 208 where the
// curve begins, and both start at 56 with equal width, so times line up with the graph.
const kelm::ui::ChildTable<FadeUI>& FadeUI::table()
{
    using namespace kelm::ui::layout;
    static const auto left = labelOptions(juce::Justification::centredLeft);
    static const kelm::ui::ChildTable<FadeUI> rows{
        {&FadeUI::fadeCurve, "fadeCurve", nullptr, {56, 208, W - 72, H - 224}},
        {&FadeUI::fadeFunctionLabel, "fadeFunctionLabel", "Fade function:", {8, 56, 128, 24}, left},
        {&FadeUI::fadeFunctionCombo, "fadeFunctionCombo", nullptr, {144, 56, W - 160, 24}},
        {&FadeUI::fadeInToggle, "fadeInToggle", "Fade in", {140, 118, W - 164, 24}},
        {&FadeUI::fadeOutToggle, "fadeOutToggle", "Fade out", {140, 140, W - 164, 24}},
        {&FadeUI::timeRuler, "timeRuler", nullptr, {56, 160, W - 72, 48}},
        {&FadeUI::levelAxis, "levelAxis", nullptr, {8, 200, 48, H - 200}},
        {&FadeUI::rangeLabel, "rangeLabel", "Range (dB):", {8, 88, 128, 24}, left},
        {&FadeUI::rangeSlider, "rangeSlider", nullptr, {136, 88, W - 152, 24}},
        {&FadeUI::header, "header", nullptr, {0, 0, W, 48}},
    };
    return rows;
}

FadeUI::FadeUI(FadeProcessor& processor) : ProcessorUI(processor), fade(processor)
{
    // Must come first, since the child pointers are null until the table has been built and the
    // lines below dereference them.
    kelm::ui::buildChildren(*this, table());
    kelm::effects::styleLabels(*this);
    kelm::effects::fillCombo(*fadeFunctionCombo, {"Exponential", "Linear", "Sinusoidal", "Logarithmic", "Power"});
    fadeFunctionCombo->addSeparator();
    for (auto* toggle : {fadeInToggle.get(), fadeOutToggle.get()})
        toggle->setRadioGroupId(1, juce::dontSendNotification);
    kelm::effects::styleHorizontal(*rangeSlider, 60);
    rangeSlider->setRange(0.0, 10.0);

    // Setting the size makes JUCE call resized at once, which lays out the children and draws the
    // curve, so they have to exist by now.
    setSize(designWidth, designHeight);
    header->setProcessorUI(this);
    levelAxis->setOrientation(kelm::ui::Axis::Left);
    levelAxis->setRange(0.0, 100.0);
    levelAxis->setTitle(kelm::ui::translate("Gain (%)"));
    rangeSlider->attachToParameter(processor, FadeProcessor::rangeIndex);
    updateControls();
}

// Deletes the children while the editor is still a complete object, before its members and base
// class are torn down.
FadeUI::~FadeUI()
{
    fadeCurve = nullptr;
    fadeFunctionLabel = nullptr;
    fadeFunctionCombo = nullptr;
    fadeInToggle = nullptr;
    fadeOutToggle = nullptr;
    timeRuler = nullptr;
    levelAxis = nullptr;
    rangeLabel = nullptr;
    rangeSlider = nullptr;
    header = nullptr;
}

void FadeUI::updateControls()
{
    kelm::types::Range<long long> range;
    // Works on a copy taken under the processor's lock. Without a range the ruler keeps what it
    // last showed.
    if (fade.readProcessingRange(range))
    {
        timeRuler->setSampleRate(fade.getInputFormat().sampleRate);
        timeRuler->setRange(range.start, range.end);
        timeRuler->repaint();
    }
    const bool fadeOut = kelm::effects::isParameterOn(fade, FadeProcessor::fadeDirectionIndex);
    // Set without notification, otherwise refreshing the display would come back as a click and
    // write the parameter again.
    fadeInToggle->setToggleState(!fadeOut, juce::dontSendNotification);
    fadeOutToggle->setToggleState(fadeOut, juce::dontSendNotification);
    const int function = kelm::effects::roundedParameter(fade, FadeProcessor::fadeFunctionIndex);
    kelm::effects::selectComboId(*fadeFunctionCombo, function);
    rangeSlider->updateFromProcessor();
    // The range can be edited for function values 1 and 4 only; the slider is greyed out for the
    // others.
    rangeSlider->setEnabled(function == 1 || function == 4);
    updateFadeCurve();
}

void FadeUI::updateFadeCurve()
{
    // Before the first layout the width is 0, and there is nothing to draw.
    const int width = fadeCurve->getWidth();
    if (width < 2)
        return;
    // Feeding a constant 1.0 through the fade leaves the gain itself in the block. One frame
    // stands for one pixel, so a graph 608 wide gets the whole fade in 608 frames, whatever the
    // real range length.
    kelm::audio::Signal32 block(1, width, 1.0f);
    FadeProcessor::applyFadeCurve(kelm::effects::roundedParameter(fade, FadeProcessor::fadeFunctionIndex),
                                  kelm::effects::roundedParameter(fade, FadeProcessor::fadeDirectionIndex),
                                  fade.getParameterValue(FadeProcessor::rangeIndex), 0, width, block);
    fadeCurve->setCurve(0, kelm::ui::Curve(block, juce::Colour(0xffeeac18), juce::Colour(0x00000000), 1.5f));
    fadeCurve->repaint();
}

void FadeUI::resized()
{
    ProcessorUI::resized();
    // Placing the children comes before the redraw, because the curve is computed for its new
    // width.
    kelm::ui::layoutChildren(*this, table());
    fadeCurve->setGridLines(levelAxis->getTickPositions(), {});
    updateFadeCurve();
}

void FadeUI::paint(juce::Graphics& g)
{
    fillBackground(g, getWidth(), getHeight());
}

void FadeUI::comboBoxChanged(juce::ComboBox* combo)
{
    // Taken before the write, so that the undo step holds the old value. The selected id is
    // written as the parameter value unchanged, so combo ids and function numbers must agree.
    pushUndoState();
    if (combo == fadeFunctionCombo.get())
        kelm::effects::writeParameter(fade, FadeProcessor::fadeFunctionIndex,
                                      static_cast<float>(combo->getSelectedId()));
    updateControls();
}

void FadeUI::buttonClicked(juce::Button* button)
{
    pushUndoState();
    if (button == fadeInToggle.get())
        kelm::effects::writeParameter(fade, FadeProcessor::fadeDirectionIndex, 0.0f);
    else if (button == fadeOutToggle.get())
        kelm::effects::writeParameter(fade, FadeProcessor::fadeDirectionIndex, 1.0f);
    else
        return;
    updateControls();
}

// Redraws the curve alone; it is computed from the parameter, not from the slider's value.
void FadeUI::sliderValueChanged(juce::Slider* slider)
{
    if (slider == rangeSlider.get())
        updateFadeCurve();
}
