/*
 * Checks a loudness meter's readouts, graph, transport handling and settings page, mainly with 1
 * kHz tones whose loudness can be worked out by hand. start prepares a meter and sets it playing,
 * feed hands it windows of a tenth of a second with their end positions, and the results are read
 * from child labels, found by component id, and from the graph. The positions matter as well as
 * the sound, because full updates are timed by them. Transport changes may come from a second
 * thread; the pause button then shows them at the next timerCallback.
 */
#include "audio_io/analyzers/LoudnessMeter.h"

#include "tests/audio_io/AudioIOTestSupport.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/SignalTestSupport.h"
#include "tests/support/gui/GuiTestSupport.h"
#include "tests/support/gui/ScriptedModals.h"
#include "ui/properties/PropertyEditor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <thread>

namespace kelm::test::loudnessmetertest
{
namespace
{
using audio::Signal32;

// What a loudness readout shows while nothing has been measured: a minus and the infinity sign,
// U+221E.
const juce::String minusInfinity = juce::String("-") + juce::String::charToString(0x221e);

// -20 dBFS gives 0.1 and -23 gives 0.0708. Minus infinity gives exactly 0, which stereoTone relies
// on for a silent channel.
double dbfsToAmplitude(double dbfs)
{
    return std::pow(10.0, dbfs / 20.0);
}

juce::Label& labelOf(LoudnessMeter& meter, const juce::String& id)
{
    auto* label = dynamic_cast<juce::Label*>(meter.findChildWithID(id));
    EXPECT_NE(label, nullptr) << id;
    return *label;
}

/** The first number of a readout ("-23.0 (-22.9)" reads -23.0). */
double readout(LoudnessMeter& meter, const juce::String& id)
{
    // getDoubleValue takes the leading number and stops at the bracket, so the maximum behind it
    // is ignored.
    return labelOf(meter, id).getText().getDoubleValue();
}

/** Hands the signal to the meter window by window as the analyzer's timer does, each window at the position of its
    end; the position after the signal. */
std::int64_t feed(LoudnessMeter& meter, const Signal32& signal, std::int64_t position = 0)
{
    // The meter has to be prepared: the loop advances by the window length and would not end at 0.
    // A rest shorter than a window is dropped and is not part of the returned position.
    const int window = meter.getWindowLength();
    for (int start = 0; start + window <= signal.getNumFrames(); start += window)
    {
        // Advanced before the call, so a first window of 4800 frames is reported at 4800, not at
        // 0. A following feed needs the returned position, since starting over at 0 can look like
        // a seek.
        position += window;
        meter.processQueuedBlock(signal.getRegion(start, window), position);
    }
    return position;
}

/** A tone of amplitudes per channel (dBFS of the peak; -inf leaves the channel silent). */
Signal32 stereoTone(double seconds, double leftDbfs, double rightDbfs, double rate)
{
    auto left = dbfsToAmplitude(leftDbfs);
    auto right = dbfsToAmplitude(rightDbfs);
    // The step is added from one channel to the next, so right - left gives the second channel its
    // own level. For -20 dBFS and minus infinity that is 0.1 and a step of -0.1.
    return makeSine(2, static_cast<int>(seconds * rate), 1000.0, rate,
                    {.amplitude = left, .amplitudeStep = right - left});
}

/** A meter prepared at the rate and started from a stop. */
void start(LoudnessMeter& meter, double rate)
{
    meter.prepare(stereoFormat(rate));
    // State 0 is playing, 1 stopped and 2 paused. A new meter is paused and does not measure the
    // windows it is handed, so without this call feed would have no effect.
    meter.setTransportState(0);
}

TEST(LoudnessMeterTest, StartsPausedWithEmptyReadoutsAndItsLayout)
{
    LoudnessMeter meter;
    EXPECT_EQ(meter.dockName, "Loudness Meter");
    EXPECT_EQ(meter.getName(), "Loudness Meter");
    EXPECT_EQ(meter.getPropertyKeys(), (std::list<std::pair<std::string, int>>{{"TARGET-LEVEL", 0}}));
    EXPECT_FLOAT_EQ(meter.getProperties().getFloat(0), -23.0f);
    EXPECT_FLOAT_EQ(meter.getTargetLevel(), -23.0f);
    EXPECT_TRUE(meter.hasSettings());
    EXPECT_TRUE(meter.isPaused());
    EXPECT_EQ(meter.getWidth(), 600);
    EXPECT_EQ(meter.getHeight(), 200);

    using R = juce::Rectangle<int>;
    // The graph lies 16 pixels inside the span of both axes: the loudness axis covers y 0 to 168
    // around the graph's 16 to 152, the time axis x 0 to 392 around its 16 to 376. Moving one of
    // them means moving the others.
    const std::pair<const char*, R> layout[] = {
        {"loudnessCurve", R(16, 16, 360, 136)},
        {"momentaryGauge", R(380, 16, 16, 136)},
        {"shortTermGauge", R(400, 16, 16, 136)},
        {"loudnessAxis", R(416, 0, 48, 168)},
        {"timeAxis", R(0, 152, 392, 48)},
        {"resetButton", R(416, 160, 24, 24)},
        {"pauseButton", R(440, 160, 24, 24)},
        {"momentaryHeader", R(464, 8, 128, 16)},
        {"momentaryValue", R(464, 20, 128, 24)},
        {"shortTermValue", R(464, 60, 128, 24)},
        {"integratedHeader", R(464, 88, 128, 16)},
        {"integratedValue", R(464, 100, 128, 24)},
        {"loudnessRangeHeader", R(464, 128, 128, 16)},
        {"loudnessRangeValue", R(464, 140, 128, 24)},
    };
    for (const auto& [id, bounds] : layout)
    {
        auto* child = meter.findChildWithID(id);
        ASSERT_NE(child, nullptr) << id;
        EXPECT_EQ(child->getBounds(), bounds) << id;
        EXPECT_EQ(child->getName(), id);
    }

    // A dynamic_cast to a reference throws if the child has another type. That both children exist
    // was asserted in the loop above.
    auto& reset = dynamic_cast<ui::IconButton&>(*meter.findChildWithID("resetButton"));
    auto& pause = dynamic_cast<ui::IconButton&>(*meter.findChildWithID("pauseButton"));
    EXPECT_EQ(reset.getLabelText(), juce::String::charToString(0xf1ce));
    EXPECT_EQ(pause.getLabelText(), juce::String::charToString(0xf04c));
    EXPECT_EQ(reset.getButtonText(), ">|<");
    EXPECT_TRUE(pause.getToggleState());
    EXPECT_FALSE(reset.getToggleState());

    // The constructor's full update replaced "XX.X" with what an empty measurement reports.
    EXPECT_EQ(labelOf(meter, "momentaryValue").getText(), minusInfinity + " (" + minusInfinity + ")");
    EXPECT_EQ(labelOf(meter, "shortTermValue").getText(), minusInfinity + " (" + minusInfinity + ")");
    EXPECT_EQ(labelOf(meter, "integratedValue").getText(), minusInfinity);
    EXPECT_EQ(labelOf(meter, "loudnessRangeValue").getText(), "0.0");
    EXPECT_EQ(labelOf(meter, "momentaryHeader").getText(), "Momentary (LUFS)");

    // The graph's grid follows the axes' ticks.
    auto& axis = dynamic_cast<ui::Axis&>(*meter.findChildWithID("loudnessAxis"));
    EXPECT_FALSE(axis.getTickPositions().empty());
    EXPECT_EQ(axis.getTitle(), "Loudness (LUFS)");

    const auto rows = meter.getPropertyRepresentations();
    ASSERT_EQ(rows.size(), 1u);
    const auto* target = dynamic_cast<TextEditorRepresentation*>(rows.front().get());
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->getLabel(), "Target level (LUFS)");
    EXPECT_EQ(target->getSuggestions(), (std::vector<std::string>{"-23 LUFS (default)"}));
}

// The meter docked at the default window's height (about 150 pixels) cut the last readout off.
TEST(LoudnessMeterTest, ReadoutsTakeASecondColumnWhenShortAndAreNeverClipped)
{
    LoudnessMeter meter;
    const char* headers[] = {"momentaryHeader", "shortTermHeader", "integratedHeader", "loudnessRangeHeader"};
    const char* values[] = {"momentaryValue", "shortTermValue", "integratedValue", "loudnessRangeValue"};
    struct SizeCase
    {
        int width, height, columns;
    };
    // In the one-column layout the last readout ends at y 164, so a height of 168 still holds it
    // and 148 does not.
    for (const auto [width, height, columns] :
         {SizeCase{600, 200, 1}, SizeCase{600, 168, 1}, SizeCase{508, 148, 2}, SizeCase{600, 100, 2}})
    {
        meter.setSize(width, height);
        std::set<int> columnsSeen;
        for (int i = 0; i < 4; ++i)
        {
            for (const char* id : {headers[i], values[i]})
            {
                auto& label = labelOf(meter, id);
                EXPECT_TRUE(meter.getLocalBounds().contains(label.getBounds())) << id << " at " << height;
                const auto& font = label.getFont();
                EXPECT_LE(font.getStringWidthFloat(label.getText()), static_cast<float>(label.getWidth())) << id;
                EXPECT_LE(font.getHeight(), static_cast<float>(label.getHeight()) + 0.5f) << id;
            }
            // The set keeps different x positions once, so its size is the number of columns the
            // headers stand in.
            columnsSeen.insert(labelOf(meter, headers[i]).getX());
        }
        EXPECT_EQ(static_cast<int>(columnsSeen.size()), columns) << height;
        // The graph and its axes give way to the second column.
        EXPECT_LE(meter.findChildWithID("loudnessAxis")->getRight(), labelOf(meter, headers[0]).getX()) << height;
    }
}

TEST(LoudnessMeterTest, WindowsAreATenthOfASecondWithoutOverlap)
{
    for (const auto& [rate, window] : {std::pair{44100.0, 4410}, std::pair{48000.0, 4800}, std::pair{8000.0, 800}})
    {
        LoudnessMeter meter;
        meter.prepare(stereoFormat(rate));
        // A tenth of 44100 is 4410 frames. The hop has to equal the window, or frames would be
        // measured twice or skipped.
        EXPECT_EQ(meter.getWindowLength(), window) << rate;
        EXPECT_EQ(meter.getHopLength(), window) << rate;
        EXPECT_TRUE(meter.isMeasuring());
    }
}

struct ReadingRow
{
    const char* name;
    double leftDbfs, rightDbfs;
};

// Ten seconds of a 1 kHz tone from a stop: stereo at -23 dBFS, or one channel at -20 dBFS (3 dB less power).
TEST(LoudnessMeterTest, AToneReadsItsLoudnessEverywhere)
{
    const double minus = -std::numeric_limits<double>::infinity();
    // Loudness adds up the power of the channels. A sine with a peak of -23 dBFS has a mean square
    // of about -26 dB, and two of them sum to -23; one at -20 dBFS has -23 by itself. Both rows
    // therefore expect the same reading.
    const ReadingRow rows[] = {{"stereo -23 dBFS", -23.0, -23.0}, {"left only -20 dBFS", -20.0, minus}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        LoudnessMeter meter;
        start(meter, 44100.0);
        EXPECT_FALSE(meter.isPaused());
        feed(meter, stereoTone(10.0, row.leftDbfs, row.rightDbfs, 44100.0));
        // The texts have one decimal: a reading of -23.05 shows as "-23.1", still 0.1 from -23.0.
        for (const char* id : {"momentaryValue", "shortTermValue", "integratedValue"})
            EXPECT_NEAR(readout(meter, id), -23.0, 0.1 + 1e-9) << id;
        EXPECT_NEAR(meter.getLoudness().getIntegratedLoudness(-70.0f, -10.0f), -23.0, 0.1);
        // The maxima in parentheses.
        EXPECT_NEAR(
            labelOf(meter, "momentaryValue").getText().fromFirstOccurrenceOf("(", false, false).getDoubleValue(), -23.0,
            0.1);
        for (const int key : {LoudnessMeter::momentaryCurveKey, LoudnessMeter::shortTermCurveKey})
        {
            const auto curve = meter.getGraph().getCurve(key);
            ASSERT_NE(curve, nullptr);
            // At ten windows per second 300 points cover 30 s. The ten seconds of tone fill the
            // newest third at the back, so the front point is still from before the measurement.
            ASSERT_EQ(curve->points.size(), 300u);
            // Graph heights run from 0 at -59 LUFS to 1 at -5, so -23 lies at (-23 + 59) / 54 = 36
            // / 54.
            EXPECT_NEAR(curve->points.back().y, 36.0 / 54.0, 0.01) << "-23 LUFS on the -59..-5 graph";
            EXPECT_EQ(curve->points.front().y, 0.0f) << "before the measurement: the bottom edge";
            EXPECT_FLOAT_EQ(curve->thickness, 1.5f);
        }
        EXPECT_EQ(meter.getGraph().getCurve(LoudnessMeter::momentaryCurveKey)->lineColour, juce::Colour(0xffffde6f));
        EXPECT_EQ(meter.getGraph().getCurve(LoudnessMeter::shortTermCurveKey)->lineColour, juce::Colour(0xff4682b4));
    }
}

TEST(LoudnessMeterTest, TwentySecondsAtTwoLevelsSpanTenLoudnessUnits)
{
    LoudnessMeter meter;
    start(meter, 44100.0);
    auto position = feed(meter, stereoTone(20.0, -20.0, -20.0, 44100.0));
    // Goes on from the first tone's end at 882000 frames, or 20 s, to 1764000, or 40 s, so there
    // is no jump in position between the two levels.
    position = feed(meter, stereoTone(20.0, -30.0, -30.0, 44100.0), position);
    EXPECT_NEAR(readout(meter, "loudnessRangeValue"), 10.0, 1.0);
    // Full updates come about a second apart, so the last one may lie one interval and a window of
    // 0.1 s behind the end.
    EXPECT_NEAR(meter.getLastFullUpdate(), static_cast<double>(position) / 44100.0, 1.1);
}

TEST(LoudnessMeterTest, TheMarkerTurnsRedAboveTheTargetAndTheBandFollowsIt)
{
    LoudnessMeter meter;
    start(meter, 48000.0);
    feed(meter, stereoTone(3.0, -23.0, -23.0, 48000.0));
    // The targets are set around the measured value and not around -23, so a difference of 0.01
    // decides the colour whatever the measurement's own error is. An equal target stays white: the
    // marker turns red strictly above it.
    const float integrated = meter.getLoudness().getIntegratedLoudness(-70.0f, -10.0f);
    const struct
    {
        float target;
        juce::uint32 colour;
    } rows[] = {{integrated, 0xffffffff}, {integrated - 0.01f, 0xffff0000}, {integrated + 0.01f, 0xffffffff}};
    for (const auto& row : rows)
    {
        meter.getProperties().setValue(0, row.target);
        // Forces the full update that refreshes the marker; otherwise it would wait for more than
        // a second of audio position.
        meter.updateReadouts(true);
        const auto marker = meter.getGraph().getHandle(0);
        EXPECT_EQ(marker.colour, juce::Colour(row.colour)) << row.target;
        EXPECT_FLOAT_EQ(marker.x, 1.0f);
        EXPECT_NEAR(marker.y, (integrated + 59.0) / 54.0, 1e-5);
        EXPECT_EQ(marker.shape, 3);
        EXPECT_EQ(marker.rotation, 1);
        EXPECT_EQ(marker.flags, ui::CurveEditor::Handle::HorizontalGuide);
        EXPECT_FALSE(marker.selectable);
    }

    // The tinted band reaches from the target up; its position is not limited to the graph.
    for (const auto& [target, y] : {std::pair{-23.0f, 36.0f / 54.0f}, std::pair{-70.0f, -11.0f / 54.0f}})
    {
        // The band needs no update call, as a changed target moves it at once. -70 lies below the
        // graph's lower edge: (-70 + 59) / 54 = -11 / 54.
        meter.getProperties().setValue(0, target);
        const auto band = meter.getGraph().getCurve(LoudnessMeter::targetCurveKey);
        ASSERT_NE(band, nullptr);
        ASSERT_EQ(band->points.size(), 2u);
        EXPECT_NEAR(band->points[0].y, y, 1e-6);
        EXPECT_NEAR(band->points[1].y, y, 1e-6);
        // The fill reaches from the target to 1.0, the top of the graph. The line itself is fully
        // transparent, so just the tint is seen.
        EXPECT_FLOAT_EQ(band->fillBaseline, 1.0f);
        EXPECT_EQ(band->fillColour, juce::Colour(0x19ff0000));
        EXPECT_EQ(band->lineColour.getAlpha(), 0);
    }
}

TEST(LoudnessMeterTest, PauseContinuesAndStopRestartsTheMeasurement)
{
    LoudnessMeter meter;
    start(meter, 48000.0);
    auto& pause = dynamic_cast<juce::Button&>(*meter.findChildWithID("pauseButton"));
    const auto tone = stereoTone(1.0, -23.0, -23.0, 48000.0);
    auto position = feed(meter, tone);
    // Kept to tell resuming from restarting: the same second of tone again has to double this
    // count, with nothing added by the window handed over during the pause.
    const auto blocks = meter.getLoudness().getNumMomentaryBlocks();
    ASSERT_GT(blocks, 0u);
    meter.timerCallback();
    EXPECT_FALSE(pause.getToggleState());

    meter.setTransportState(2);
    EXPECT_TRUE(meter.isPaused());
    EXPECT_FALSE(meter.processQueuedBlock(tone.getRegion(0, 4800), position)) << "paused: nothing to show";
    meter.timerCallback();
    EXPECT_TRUE(pause.getToggleState());
    meter.setTransportState(0);
    EXPECT_FALSE(meter.isPaused());
    position = feed(meter, tone, position);
    EXPECT_EQ(meter.getLoudness().getNumMomentaryBlocks(), 2 * blocks) << "resumed, not restarted";

    // A stop at the end of a play range comes from the audio device thread.
    std::thread audioThread([&meter] { meter.setTransportState(1); });
    // Joining first makes the state set on the other thread visible here and keeps that thread
    // from overlapping with the tick.
    audioThread.join();
    EXPECT_TRUE(meter.isPaused());
    meter.timerCallback();
    EXPECT_TRUE(pause.getToggleState());
    // The restart happens inside this call: the count is 0 before any window or tick. Coming from
    // state 2 above, the same call kept the measurement.
    meter.setTransportState(0);
    EXPECT_EQ(meter.getLoudness().getNumMomentaryBlocks(), 0u) << "playing from a stop restarts";
    meter.timerCallback();
    EXPECT_FALSE(pause.getToggleState());
}

TEST(LoudnessMeterTest, ButtonsPauseAndResetTheMeasurement)
{
    LoudnessMeter meter;
    start(meter, 48000.0);
    feed(meter, stereoTone(2.0, -23.0, -23.0, 48000.0));
    auto& pause = dynamic_cast<juce::Button&>(*meter.findChildWithID("pauseButton"));
    // A click is handled on the message thread, so the button changes at once, without the tick
    // that a transport change needs.
    meter.buttonClicked(&pause);
    EXPECT_TRUE(meter.isPaused());
    EXPECT_TRUE(pause.getToggleState());
    meter.buttonClicked(&pause);
    EXPECT_FALSE(meter.isPaused());
    EXPECT_FALSE(pause.getToggleState());

    meter.buttonClicked(dynamic_cast<juce::Button*>(meter.findChildWithID("resetButton")));
    EXPECT_EQ(meter.getLoudness().getNumMomentaryBlocks(), 0u);
    EXPECT_FALSE(meter.isPaused()) << "reset leaves the pause alone";
    EXPECT_EQ(labelOf(meter, "integratedValue").getText(), minusInfinity);
    EXPECT_EQ(labelOf(meter, "momentaryValue").getText(), minusInfinity + " (" + minusInfinity + ")");
    // The update clock goes back to 0 too, so the next full update is due once the position is
    // more than a second from there.
    EXPECT_EQ(meter.getLastFullUpdate(), 0.0);
}

// The integrated readout is refreshed about once per second of audio position; a jump of more than a second (a seek)
// refreshes it at the next window.
TEST(LoudnessMeterTest, ASeekGivesAFullUpdateAtTheNextWindow)
{
    LoudnessMeter meter;
    start(meter, 48000.0);
    const auto window = stereoTone(0.1, -23.0, -23.0, 48000.0);
    // Positions are in frames. 4800 and 48000 are 0.1 s and 1 s, neither more than a second from
    // the last update at 0. 480000 is 10 s and gives an update; 96000 is 2 s, which is 8 s away
    // from that, and the distance counts in both directions.
    meter.processQueuedBlock(window, 4800);
    EXPECT_EQ(meter.getLastFullUpdate(), 0.0);
    meter.processQueuedBlock(window, 48000);
    EXPECT_EQ(meter.getLastFullUpdate(), 0.0) << "a second is not more than a second";
    meter.processQueuedBlock(window, 10 * 48000);
    EXPECT_EQ(meter.getLastFullUpdate(), 10.0);
    meter.processQueuedBlock(window, 2 * 48000);
    EXPECT_EQ(meter.getLastFullUpdate(), 2.0) << "backwards too";
    EXPECT_NE(labelOf(meter, "integratedValue").getText(), minusInfinity);
}

// A broken sample is measured as silence: one NaN would otherwise stay in the weighting filters for good.
TEST(LoudnessMeterTest, NonFiniteSamplesAreMeasuredAsZero)
{
    for (const float broken : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
    {
        LoudnessMeter meter, reference;
        start(meter, 48000.0);
        start(reference, 48000.0);
        auto block = stereoTone(0.1, -23.0, -23.0, 48000.0);
        // The reference gets plain zeros exactly where the other meter gets the broken samples, so
        // the two have to agree to the last digit if those are measured as zero.
        block.getWritePointer(0)[10] = 0.0f;
        block.getWritePointer(1)[20] = 0.0f;
        auto position = feed(reference, block);
        block.getWritePointer(0)[10] = broken;
        // The negated value puts minus infinity into the right channel, so both signs are covered.
        block.getWritePointer(1)[20] = -broken;
        feed(meter, block);
        // Both meters go on from the same position, so their full updates fall on the same windows
        // and the texts can be compared for equality.
        feed(meter, stereoTone(5.0, -23.0, -23.0, 48000.0), position);
        feed(reference, stereoTone(5.0, -23.0, -23.0, 48000.0), position);
        EXPECT_NEAR(readout(meter, "momentaryValue"), -23.0, 0.1);
        for (const char* id : {"momentaryValue", "shortTermValue", "integratedValue", "loudnessRangeValue"})
            EXPECT_EQ(labelOf(meter, id).getText(), labelOf(reference, id).getText()) << id;
        EXPECT_EQ(meter.getLoudness().getIntegratedLoudness(-70.0f, -10.0f),
                  reference.getLoudness().getIntegratedLoudness(-70.0f, -10.0f));
    }
}

// A rate the measurement cannot take leaves the meter unprepared instead of throwing out of the engine's
// registration.
TEST(LoudnessMeterTest, AnUnusableFormatLeavesTheMeterUnprepared)
{
    // At 2 Hz a tenth of a second is 0.2 frames, less than one. The last format has a usable rate
    // but no channels.
    const audio::AudioFormat formats[] = {stereoFormat(0.0),
                                          stereoFormat(2.0),
                                          stereoFormat(std::numeric_limits<double>::quiet_NaN()),
                                          stereoFormat(std::numeric_limits<double>::infinity()),
                                          {{}, 48000.0}};
    for (const auto& format : formats)
    {
        LoudnessMeter meter;
        EXPECT_NO_THROW(meter.prepare(format)) << format.sampleRate;
        EXPECT_FALSE(meter.isMeasuring());
        meter.setTransportState(0);
        // Handed over directly because feed advances by the window length and needs a prepared
        // meter. The meter is set playing first, so it is not the pause that makes this false.
        EXPECT_FALSE(meter.processQueuedBlock(Signal32(2, 4800, 0.5f), 4800));
        EXPECT_EQ(labelOf(meter, "momentaryValue").getText(), minusInfinity + " (" + minusInfinity + ")");
        EXPECT_EQ(labelOf(meter, "integratedValue").getText(), minusInfinity);
    }
    LoudnessMeter meter;
    meter.prepare(stereoFormat(2.0));
    meter.prepare(stereoFormat(48000.0));
    EXPECT_TRUE(meter.isMeasuring()) << "a usable format later prepares it";
}

// Through the queue and the 40 ms timer: a paused meter goes idle; playing and sound wake it.
TEST(LoudnessMeterTest, FedThroughTheQueueItFollowsTheTransport)
{
    LoudnessMeter meter;
    meter.stopTimer();
    meter.prepare(stereoFormat(48000.0));
    const auto tone = stereoTone(0.5, -23.0, -23.0, 48000.0);
    // Half a second at 48 kHz is 24000 frames or five windows. The position passed is that of the
    // end of the block, so the second block is at 48000.
    meter.enqueueBlock(tone, false, 24000);
    meter.timerCallback();
    EXPECT_TRUE(meter.isIdle()) << "paused";
    EXPECT_EQ(meter.getLoudness().getNumMomentaryBlocks(), 0u);

    meter.setTransportState(0);
    meter.enqueueBlock(tone, false, 48000);
    meter.timerCallback();
    EXPECT_FALSE(meter.isIdle());
    // The paused tick dropped four windows; this one measures the fifth and the new five (one more waits).
    EXPECT_EQ(meter.getLoudness().getNumMomentaryBlocks(), 5u);
    EXPECT_TRUE(meter.getGraph().hasCurve(LoudnessMeter::momentaryCurveKey));
}

// Regression: the stop at a range end posted a message to update the button, an allocation on the audio thread.
TEST(LoudnessMeterTest, AStopFromTheAudioThreadAllocatesNothingAndTheNextTickShowsIt)
{
    LoudnessMeter meter;
    meter.stopTimer();
    start(meter, 48000.0);
    // The tick brings the button in line with the playing state, so that the change after the stop
    // can be told from a state left over from preparing.
    meter.timerCallback();
    pumpMessages(10);
    auto& pause = dynamic_cast<juce::Button&>(*meter.findChildWithID("pauseButton"));
    ASSERT_FALSE(pause.getToggleState());
    std::size_t allocations = 0;
    std::thread audioThread(
        [&]
        {
            // Created inside the thread, so starting the thread is not counted, and read right
            // after the one call that is measured.
            AllocationCounter counter;
            meter.setTransportState(1);
            allocations = counter.count();
        });
    audioThread.join();
    EXPECT_EQ(allocations, 0u);
    EXPECT_FALSE(pause.getToggleState()) << "shown by the message thread, not the audio thread";
    meter.timerCallback();
    EXPECT_TRUE(pause.getToggleState());
}

TEST(LoudnessMeterTest, TheTargetLevelIsSetThroughTheSettingsPage)
{
    const struct
    {
        const char* typed;
        float target;
    } rows[] = {{"-16", -16.0f}, {"-23 LUFS (default)", -23.0f}};
    for (const auto& row : rows)
    {
        LoudnessMeter meter;
        // Starting from -30 makes both rows a real change; -23 is the default and would pass even
        // if the page did nothing.
        meter.getProperties().setValue(0, -30.0f);
        ScriptedModals modals;
        modals.answerComponent(
            [&row](juce::Component& dialog)
            {
                auto* page = dynamic_cast<ui::PropertyEditor*>(&dialog);
                EXPECT_NE(page, nullptr);
                if (page == nullptr)
                    return 0;
                auto* field = dynamic_cast<juce::ComboBox*>(page->getElements()[0]->getEditorComponent());
                EXPECT_NE(field, nullptr);
                // The text is set without a notification and read by applyChanges. A suggestion
                // arrives as its whole text, from which the number -23 has to be taken.
                if (field != nullptr)
                    field->setText(row.typed, juce::dontSendNotification);
                page->applyChanges();
                return 1;
            });
        meter.mouseUp(mouseUpOver(meter));
        EXPECT_FLOAT_EQ(meter.getTargetLevel(), row.target) << row.typed;
        // For a target of -16 the band starts at (-16 + 59) / 54 = 43 / 54, about 0.80.
        EXPECT_NEAR(meter.getGraph().getCurve(LoudnessMeter::targetCurveKey)->points[0].y, (row.target + 59.0) / 54.0,
                    1e-6);
    }
}
} // namespace
} // namespace kelm::test::loudnessmetertest

namespace kelm::test::loudnessmetertest
{
namespace
{
// Adds nothing to its base, which supplies createAudioIO and the device that is stepped below, but
// gives the playback test a suite name of its own.
class LoudnessMeterPlaybackTest : public VirtualDeviceTest
{
};

// Played through the virtual device: registering prepares the meter, playing from a stop starts it, and the end of
// the play range stops the transport on the audio thread, which pauses the meter and, after a pump, its button.
TEST_F(LoudnessMeterPlaybackTest, APlayedRangeIsMeasuredAndItsEndPausesTheMeter)
{
    AudioIO& audio = createAudioIO();
    LoudnessMeter meter;
    meter.stopTimer();
    // The meter is registered by pointer and lives in this function, so it has to be removed
    // before the function ends, as the last line does.
    audio.addAnalyzer(true, &meter);
    EXPECT_EQ(meter.getWindowLength(), 4410);
    auto source = std::make_shared<SineSource>(stereoFormat(44100.0), 1000.0, dbfsToAmplitude(-23.0));
    ASSERT_TRUE(audio.setSource(source));
    // The range is 5 s or 220500 frames. 130 ticks of about 40 ms make 5.2 s, so its end is
    // reached inside the loop.
    audio.play(0, {0, 5 * 44100}, false);
    EXPECT_FALSE(meter.isPaused());
    auto& pause = dynamic_cast<juce::Button&>(*meter.findChildWithID("pauseButton"));
    // The device runs on a thread of its own, 40 ms of callbacks per timer tick.
    for (int tick = 0; tick < 130; ++tick)
    {
        // The thread is joined before the tick, so audio and message work run on different threads
        // but take turns, and the result does not depend on scheduling.
        std::thread audioThread([this] { device->step(7); });
        audioThread.join();
        meter.timerCallback();
    }
    // The paused meter keeps its last readouts, so the tone's loudness can still be read after the
    // range has ended.
    EXPECT_NEAR(readout(meter, "momentaryValue"), -23.0, 0.1);
    EXPECT_NEAR(readout(meter, "shortTermValue"), -23.0, 0.1);
    EXPECT_EQ(audio.getTransportState(), AudioIO::Stopped);
    EXPECT_TRUE(meter.isPaused());
    pumpMessages(20);
    EXPECT_TRUE(pause.getToggleState());
    audio.removeAnalyzer(&meter);
}
} // namespace
} // namespace kelm::test::loudnessmetertest
