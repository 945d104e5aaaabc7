/*
 * Feeds incoming blocks to a loudness measurement and shows it as gauges, text readouts and
 * history curves. Each tick shows a pending pause change and then runs the base's tick;
 * processQueuedBlock replaces bad samples, measures, and refreshes the display. Momentary and
 * short-term values are updated with every measured block, integrated loudness and range only
 * after the position has moved by more than a second. The atomic paused flag links transport,
 * pause button and analysis, while analyzerMutex covers preparing and resetting the measurement.
 */
#include "audio_io/analyzers/LoudnessMeter.h"

#include "audio_io/analyzers/AnalyzerSettingValue.h"
#include "dsp/signals/SignalOperations.h"
#include "ui/Strings.h"
#include "ui/layout/ChildTable.h"
#include "ui/themes/BaseTheme.h"

#include <algorithm>
#include <cmath>
#include <exception>

using kelm::audio::AudioFormat;
using kelm::audio::Signal32;
using kelm::ui::translate;

namespace
{
// State numbers as transportStateChanged receives them; a number outside these three leaves the
// paused flag alone.
constexpr int playing = 0;
constexpr int stopped = 1;
constexpr int pausedState = 2;
// Gates for the integrated loudness as in ITU-R BS.1770: blocks below -70 LUFS are ignored, and so
// are those more than 10 LU below the loudness of the remaining ones.
constexpr float integratedAbsoluteGate = -70.0f;
constexpr float integratedRelativeGate = -10.0f;

/** True when every sample of the block is a finite number. */
bool isFinite(const Signal32& block)
{
    for (int c = 0; c < block.getNumChannels(); ++c)
    {
        const float* row = block.getReadPointer(c);
        for (int i = 0; i < block.getNumFrames(); ++i)
            if (!std::isfinite(row[i]))
                return false;
    }
    return true;
}
} // namespace

LoudnessMeter::LoudnessMeter() : resetButton(translate(">|<"), {}), pauseButton(translate("||"), {})
{
    dockName = "Loudness Meter";
    setName(translate("Loudness Meter"));
    // Comes before the set-up below, which adjusts the children that the table describes.
    kelm::ui::buildChildren(*this, childTable());
    properties.setValue(targetLevelId, -23.0f, false);
    propertyKeys.emplace_back("TARGET-LEVEL", targetLevelId);

    loudnessAxis.setOrientation(kelm::ui::Axis::Right);
    loudnessAxis.setRange(displayMinimum, displayMaximum);
    loudnessAxis.setTitle(translate("Loudness (LUFS)"));

    graph.setColour(kelm::ui::CurveEditor::borderColourId, juce::Colour(0xff808080).withAlpha(0.1f));
    graph.setColour(kelm::ui::CurveEditor::backgroundColourId,
                    findColour(kelm::ui::BaseTheme::meterBackgroundColourId).brighter(0.05f));

    for (auto [gauge, colour] :
         {std::pair{&momentaryGauge, momentaryColour}, std::pair{&shortTermGauge, shortTermColour}})
    {
        // Gauges and axis share one range, and makeHistoryCurve scales by the same limits, so a
        // loudness sits at the same height in all of them.
        gauge->setRange(displayMinimum, displayMaximum);
        gauge->setColour(kelm::ui::GaugeComponent::barColourId, juce::Colour(colour));
    }

    timeAxis.setOrientation(kelm::ui::Axis::Below);
    // Now is at the right edge, with older values towards the left.
    timeAxis.setRange(-historySeconds, 0.0);
    timeAxis.setTitle(translate("Time (s)"));

    // Both labels are private-use code points, so they need a font that contains these glyphs.
    resetButton.setLabelText(juce::String::charToString(static_cast<juce::juce_wchar>(0xf1ce)));
    resetButton.setConnectedEdges(juce::Button::ConnectedOnRight);
    pauseButton.setLabelText(juce::String::charToString(static_cast<juce::juce_wchar>(0xf04c)));
    pauseButton.setConnectedEdges(juce::Button::ConnectedOnLeft);
    for (auto* button : {&resetButton, &pauseButton})
    {
        // A click on either button leaves the keyboard focus where it was.
        button->setWantsKeyboardFocus(false);
        button->setMouseClickGrabsKeyboardFocus(false);
    }

    momentaryValue.setColour(juce::Label::textColourId, juce::Colour(momentaryColour));
    shortTermValue.setColour(juce::Label::textColourId, juce::Colour(shortTermColour));

    pauseButton.setToggleState(true, juce::dontSendNotification);
    // Giving the component a size triggers resized, which lays out the children and hands the axis
    // ticks to the graph, so the children and axis ranges must be ready by now.
    setSize(600, 200);
    updateReadouts(true);
    applySettings();
}

// The timer stops first, because a tick would reach into members that are about to go.
LoudnessMeter::~LoudnessMeter()
{
    stopTimer();
    resetButton.removeListener(this);
    pauseButton.removeListener(this);
}

// Bounds are written in terms of the component's width W and height H. At W = 600 the graph spans
// x 16 to 376, the gauges 380 to 396 and 400 to 416, and the axis 416 to 464, where the readouts
// begin. Graph and gauges share the same top and height, and each axis reaches 16 pixels beyond
// the graph at both ends; a change to one of these rows has to be carried over to the others. The
// table is static, so all meters share it.
const kelm::ui::ChildTable<LoudnessMeter>& LoudnessMeter::childTable()
{
    using namespace kelm::ui::layout;
    using T = LoudnessMeter;
    constexpr int centred = juce::Justification::centred;
    constexpr kelm::ui::ChildOptions header{.fontHeight = 13.0f, .justification = centred};
    constexpr kelm::ui::ChildOptions value{
        .fontHeight = 20.0f, .fontStyle = juce::Font::bold, .justification = centred};
    // The readouts are placed by resized() (readoutColumns) and filled by updateReadouts.
    static const kelm::ui::ChildTable<T> rows{
        {&T::loudnessAxis, "loudnessAxis", nullptr, {W - 184, 0, 48, H - 32}},
        {&T::graph, "loudnessCurve", nullptr, {16, 16, W - 240, H - 64}},
        {&T::momentaryGauge, "momentaryGauge", nullptr, {W - 220, 16, 16, H - 64}},
        {&T::shortTermGauge, "shortTermGauge", nullptr, {W - 200, 16, 16, H - 64}},
        {&T::momentaryHeader, "momentaryHeader", "Momentary (LUFS)", kelm::ui::placedByScreen, header},
        {&T::shortTermHeader, "shortTermHeader", "Short-term (LUFS)", kelm::ui::placedByScreen, header},
        {&T::integratedHeader, "integratedHeader", "Integrated (LUFS)", kelm::ui::placedByScreen, header},
        {&T::loudnessRangeHeader, "loudnessRangeHeader", "Loudness Range (LU)", kelm::ui::placedByScreen, header},
        {&T::momentaryValue, "momentaryValue", nullptr, kelm::ui::placedByScreen, value},
        {&T::shortTermValue, "shortTermValue", nullptr, kelm::ui::placedByScreen, value},
        {&T::integratedValue, "integratedValue", nullptr, kelm::ui::placedByScreen, value},
        {&T::loudnessRangeValue, "loudnessRangeValue", nullptr, kelm::ui::placedByScreen, value},
        {&T::timeAxis, "timeAxis", nullptr, {0, H - 48, W - 208, 48}},
        {&T::resetButton, "resetButton", ">|<", {W - 184, H - 40, 24, 24}},
        {&T::pauseButton, "pauseButton", "||", {W - 160, H - 40, 24, 24}},
    };
    return rows;
}

// One column when four readouts of readoutPitch fit below readoutTop, otherwise two. The result
// must divide 4, because resized splits the readouts evenly.
int LoudnessMeter::readoutColumns(int height)
{
    return height >= readoutTop + 4 * readoutPitch ? 1 : 2;
}

void LoudnessMeter::prepare(const AudioFormat& newFormat)
{
    BaseAnalyzer::prepare(newFormat);
    std::lock_guard analysis(analyzerMutex);
    if (kelm::audio::isUsableRate(newFormat.sampleRate))
    {
        // A window is a tenth of a second, 4800 frames at 48000 Hz, and the hop equals it, so
        // windows neither overlap nor leave gaps and no sample is measured twice. With an unusable
        // rate the previous lengths stay.
        windowLength = static_cast<int>(std::nearbyint(newFormat.sampleRate / 10.0));
        hopLength = windowLength;
    }
    try
    {
        loudness.prepare(newFormat);
        // Set only after the measurement has accepted the format; processQueuedBlock measures
        // nothing while it is false. A format without channels also leaves it false.
        prepared = newFormat.getNumChannels() > 0;
    }
    catch (const std::exception&)
    {
        // A rate the measurement cannot work at (not finite, below 5 Hz): nothing is measured until the next
        // format, and the readouts keep showing an empty measurement.
        loudness.reset();
        prepared = false;
    }
    lastFullUpdate = 0.0;
}

// Clears only the measurement, under the lock, and does not touch the display. The reset button
// refreshes the readouts itself; after a transport start the next measured blocks do so.
void LoudnessMeter::resetMeasurement()
{
    std::lock_guard analysis(analyzerMutex);
    loudness.reset();
}

void LoudnessMeter::transportStateChanged(int oldState, int newState)
{
    if (newState == playing)
    {
        // Resuming from pause continues the running measurement, while a start from any other
        // state begins a new one. The reset comes before the flag is cleared, so that no block of
        // the new run is counted and then wiped.
        if (oldState != pausedState)
            resetMeasurement();
        paused.store(false);
    }
    else if (newState == stopped || newState == pausedState)
        paused.store(true);
    // A stop at the end of a play range arrives on the audio device thread, which must neither allocate nor wait
    // for the message thread: it only flags the button, and the next tick shows it.
    pauseStateDisplay.requestFromAudioThread();
}

void LoudnessMeter::showPauseState()
{
    // Reads the flag at display time, so after several changes between two ticks only the latest
    // state is shown. Setting it without notification keeps it from coming back as a click, which
    // would flip paused in buttonClicked.
    pauseButton.setToggleState(paused.load(), juce::dontSendNotification);
}

void LoudnessMeter::timerCallback()
{
    // Polled before the base's tick, so a pause flagged from another thread is already visible
    // when this tick's work begins.
    pauseStateDisplay.poll();
    BaseAnalyzer::timerCallback();
}

// Scales loudness to the graph's 0 to 1 range: displayMinimum becomes 0, displayMaximum 1 and the
// midpoint 0.5. Values outside are limited to the edges, so the curve never leaves the graph.
kelm::ui::Curve LoudnessMeter::makeHistoryCurve(const Signal32& history, juce::Colour colour) const
{
    // The history starts with minus infinity before the measurement began: that part lies on the bottom edge.
    const Signal32 relative =
        kelm::audio::clampToRange(history.subtractConstant(static_cast<float>(displayMinimum))
                                      .divideByConstant(static_cast<float>(displayMaximum - displayMinimum)),
                                  0.0f, 1.0f);
    return kelm::ui::Curve(relative, colour, juce::Colour(0x00000000), 1.5f);
}

// Returns true for every block that was measured, silent ones included, and false when paused or
// unprepared. A block arriving in those states is not measured later, so paused time does not
// enter the integrated value.
bool LoudnessMeter::processQueuedBlock(const Signal32& block, std::int64_t blockPosition)
{
    if (paused.load() || !prepared)
        return false;
    if (isFinite(block))
        loudness.process(block);
    else
    {
        // The block is const, so bad samples are zeroed in a member copy, made only when needed. A
        // NaN that got into a running sum would stay there and spoil all later readings.
        cleanBlock.assignCopyOf(block);
        for (int c = 0; c < cleanBlock.getNumChannels(); ++c)
        {
            float* row = cleanBlock.getWritePointer(c);
            for (int i = 0; i < cleanBlock.getNumFrames(); ++i)
                if (!std::isfinite(row[i]))
                    row[i] = 0.0f;
        }
        loudness.process(cleanBlock);
    }

    const double seconds = static_cast<double>(blockPosition) / getFormat().sampleRate;
    // The absolute difference also triggers a full update after a jump backwards. With
    // tenth-of-a-second windows and the last update at 0, the window at 1.0 s does not qualify yet
    // and the one at 1.1 s does.
    if (std::abs(seconds - lastFullUpdate) > 1.0)
    {
        updateReadouts(true);
        lastFullUpdate = seconds;
    }
    else
        updateReadouts(false);

    const auto span = static_cast<float>(historySeconds);
    // Both curves are rebuilt from the measurement's history for every block and replaced under
    // their keys, so no curve state has to be kept in step here.
    graph.setCurve(momentaryCurveKey,
                   makeHistoryCurve(loudness.getMomentaryHistory(span), juce::Colour(momentaryColour)));
    graph.setCurve(shortTermCurveKey,
                   makeHistoryCurve(loudness.getShortTermHistory(span), juce::Colour(shortTermColour)));
    graph.repaint();
    return true;
}

juce::String LoudnessMeter::formatLoudness(float value)
{
    // The negated comparison sends NaN as well as values below floorLevel to the minus infinity
    // text. Other values get one decimal, for example "-23.0".
    if (!(value >= floorLevel))
        return juce::String("-") + juce::String::charToString(static_cast<juce::juce_wchar>(0x221e));
    return juce::String(value, 1);
}

// Writes the current value with its maximum in brackets, and the same pair to the gauge as value
// and marker. A full update adds the integrated loudness, the range and the guide line in the
// graph.
void LoudnessMeter::updateReadouts(bool full)
{
    const float momentary = loudness.getMomentaryLoudness();
    const float momentaryMaximum = loudness.getMaxMomentaryLoudness();
    momentaryValue.setText(formatLoudness(momentary) + " (" + formatLoudness(momentaryMaximum) + ")",
                           juce::dontSendNotification);
    momentaryGauge.setValue(momentary);
    momentaryGauge.setMarkerValue(momentaryMaximum);

    const float shortTerm = loudness.getShortTermLoudness();
    const float shortTermMaximum = loudness.getMaxShortTermLoudness();
    shortTermValue.setText(formatLoudness(shortTerm) + " (" + formatLoudness(shortTermMaximum) + ")",
                           juce::dontSendNotification);
    shortTermGauge.setValue(shortTerm);
    shortTermGauge.setMarkerValue(shortTermMaximum);

    if (!full)
        return;
    const float integrated = loudness.getIntegratedLoudness(integratedAbsoluteGate, integratedRelativeGate);
    integratedValue.setText(formatLoudness(integrated), juce::dontSendNotification);
    loudnessRangeValue.setText(formatLoudness(loudness.getLoudnessRange()), juce::dontSendNotification);
    // Before anything is measured the integrated value may be minus infinity; the limit then puts
    // the guide on the bottom edge.
    const auto y = static_cast<float>(std::clamp(toGraph(integrated), 0.0, 1.0));
    // Red only above the target; a value exactly on it stays white.
    const juce::Colour colour = integrated > targetLevel ? juce::Colour(0xffff0000) : juce::Colour(0xffffffff);
    graph.setHandle(0, kelm::ui::CurveEditor::Handle(1.0f, y, 10.0f, 3, 1,
                                                     kelm::ui::CurveEditor::Handle::HorizontalGuide, colour, {}));
    graph.repaint();
}

void LoudnessMeter::applySettings()
{
    targetLevel = kelm::analyzers::readSetting(properties, targetLevelId, -23.0f);
    const auto y = static_cast<float>(toGraph(targetLevel));
    // Two equal points make a horizontal line with an invisible stroke. With the fill baseline at
    // 1, the top of the graph, the area above the target is tinted in a red of about 10 percent
    // opacity.
    kelm::ui::Curve band(std::vector<float>{y, y}, juce::Colour(0x00000000), juce::Colour(0x19ff0000), 1.5f);
    band.fillBaseline = 1.0f;
    graph.setCurve(targetCurveKey, band);
    graph.repaint();
}

BaseAnalyzer::PropertyRepresentations LoudnessMeter::getPropertyRepresentations()
{
    return {std::make_shared<kelm::TextEditorRepresentation>(
        targetLevelId, translate("Target level (LUFS)").toStdString(),
        std::vector<std::string>{translate("-23 LUFS (default)").toStdString()})};
}

void LoudnessMeter::buttonClicked(juce::Button* button)
{
    if (button == &resetButton)
    {
        // The readouts are refreshed here because no block may follow while the meter is paused.
        // Setting lastFullUpdate to 0 restarts the one-second spacing from the beginning of the
        // positions.
        resetMeasurement();
        lastFullUpdate = 0.0;
        updateReadouts(true);
    }
    else if (button == &pauseButton)
    {
        paused.store(!paused.load());
        pauseButton.setToggleState(paused.load(), juce::dontSendNotification);
    }
}

void LoudnessMeter::resized()
{
    // When the four readouts do not fit one above the other they take two columns, and the graph gives way.
    const int columns = readoutColumns(getHeight());
    const int extraColumns = columns - 1;
    // The table is laid out in a narrower area when a second readout column is needed, so
    // everything anchored to W moves left by readoutWidth and the graph shrinks by the same
    // amount.
    kelm::ui::layoutChildren(*this, childTable(), getLocalBounds().withTrimmedRight(extraColumns * readoutWidth));
    const int perColumn = 4 / columns;
    const std::pair<juce::Label*, juce::Label*> readouts[] = {{&momentaryHeader, &momentaryValue},
                                                              {&shortTermHeader, &shortTermValue},
                                                              {&integratedHeader, &integratedValue},
                                                              {&loudnessRangeHeader, &loudnessRangeValue}};
    for (int i = 0; i < 4; ++i)
    {
        // Fills the columns top to bottom, left to right. With two columns, readouts 0 and 1 go
        // one readoutWidth to the left and 2 and 3 to the right edge column; with one column the
        // offset is 0 for all four and x is the width minus 136.
        const int x = getWidth() - 136 - (extraColumns - i / perColumn) * readoutWidth;
        const int y = readoutTop + (i % perColumn) * readoutPitch;
        readouts[i].first->setBounds(x, y, 128, 16);
        readouts[i].second->setBounds(x, y + 12, 128, 24);
    }
    // The ticks depend on the axis sizes just set, and the grid lines copy the tick positions, so
    // the order is layout, ticks, grid.
    loudnessAxis.updateTicks();
    timeAxis.updateTicks();
    graph.setGridLines(loudnessAxis.getTickPositions(), timeAxis.getTickPositions());
}

void LoudnessMeter::paint(juce::Graphics& g)
{
    // Only the background is painted here; the child components draw everything else.
    g.fillAll(findColour(kelm::ui::BaseTheme::meterBackgroundColourId));
}
