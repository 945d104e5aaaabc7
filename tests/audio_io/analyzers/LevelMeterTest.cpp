/*
 * Checks a level meter from its stored settings through measurement to layout, painting and the
 * settings dialog. Signal tests apply settings, prepare a meter and hand it synthetic windows
 * directly through feed, so the readings do not depend on real time. Others go through write and
 * timerCallback, the route with the queue and the analyzer lock, and one of them runs a producer
 * thread against a stalled analysis. Stored settings reach the meter through its property listener
 * or applySettings, so values set by hand have to come after them.
 */
#include "audio_io/analyzers/LevelMeter.h"

#include "tests/audio_io/AudioIOTestSupport.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/SignalTestSupport.h"
#include "tests/support/gui/GuiTestSupport.h"
#include "tests/support/gui/ScriptedModals.h"
#include "ui/properties/PropertyEditor.h"
#include "ui/themes/BaseTheme.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <numbers>
#include <thread>

namespace kelm::test::levelmetertest
{
namespace
{
using audio::Signal32;

constexpr double rate = 48000.0;

// Amplitude to decibels relative to full scale: 0.5 gives -6.02 and 1.0 gives 0. An amplitude of 0
// gives minus infinity, which no tolerance can be compared with.
double toDb(float linear)
{
    return 20.0 * std::log10(static_cast<double>(linear));
}

/** Hands the signal to the meter window by window, as the analyzer's timer does; returns the last result. */
bool feed(LevelMeter& meter, const Signal32& signal)
{
    // The meter has to be prepared, as the loop advances by its window length. Just whole windows
    // are handed over: 2000 frames at a window of 960 make two calls and the last 80 frames are
    // dropped. A signal shorter than a window makes no call and returns false.
    const int window = meter.getWindowLength();
    bool result = false;
    for (int start = 0; start + window <= signal.getNumFrames(); start += window)
    {
        Signal32 block(signal.getNumChannels(), window);
        for (int c = 0; c < signal.getNumChannels(); ++c)
            std::copy_n(signal.getReadPointer(c) + start, window, block.getWritePointer(c));
        // Later windows overwrite the result, so true says that the meter was still active at the
        // end of the signal, not throughout it.
        result = meter.processQueuedBlock(block, 0);
    }
    return result;
}

/** A meter prepared for stereo at 48 kHz with its stored settings applied, then sample or true peak. */
void prepareMeter(LevelMeter& meter, int oversampling)
{
    // applySettings sets the oversampling from the stored measurement mode, which is true peak by
    // default and gives 4. The argument therefore has to be set after it, or it would be lost.
    meter.applySettings();
    meter.setOversampling(oversampling);
    meter.prepare(stereoFormat(rate));
}

TEST(LevelMeterTest, StoresItsSettingsWithoutApplyingThem)
{
    LevelMeter meter;
    const std::list<std::pair<std::string, int>> keys{{"METERSCALE-ID", 0}, {"MEASUREMENT-MODE", 1},
                                                      {"PEAKHOLDTIME", 2},  {"DROPRATE", 3},
                                                      {"MIDLEVEL", 4},      {"LOWLEVELSCALE", 5}};
    EXPECT_EQ(meter.getPropertyKeys(), keys);
    const auto& properties = meter.getProperties();
    // The fallback passed here differs from the expected value, so a property missing from the
    // store fails the check instead of passing on its fallback. The next line does the same.
    EXPECT_EQ(properties.getValue<LevelMeter::LevelMeterMode>(0, LevelMeter::KSystem12), LevelMeter::DigitalFullScale);
    EXPECT_EQ(properties.getValue<LevelMeter::MeasurementMode>(1, LevelMeter::SamplePeak), LevelMeter::TruePeak);
    EXPECT_FLOAT_EQ(properties.getFloat(2), 3.0f);
    EXPECT_FLOAT_EQ(properties.getFloat(3), 48.0f);
    EXPECT_FLOAT_EQ(properties.getFloat(4), -20.0f);
    EXPECT_EQ(properties.getInt(5), 4);
    EXPECT_EQ(meter.dockName, "Level Meter");
    EXPECT_EQ(meter.getName(), "Level Meter");
    // Until the settings are first applied the bar is one slope from -100 to 0 dB.
    EXPECT_FLOAT_EQ(meter.getHeadroom(), 0.0f);
    EXPECT_FLOAT_EQ(meter.getMidLevel(), -100.0f);
    EXPECT_FLOAT_EQ(meter.getMinLevel(), -100.0f);
    // On one straight slope -50 dB lies at (-50 + 100) / 100 = 0.5; a bend at a mid level would
    // move it.
    EXPECT_NEAR(meter.levelToPosition(std::pow(10.0, -50.0 / 20.0)), 0.5, 1e-9);
    EXPECT_EQ(meter.getOversampling(), 4);

    const auto rows = meter.getPropertyRepresentations();
    ASSERT_EQ(rows.size(), 6u);
    const std::vector<std::pair<int, std::string>> labels{
        {0, "Meter scales"},           {1, "Measurement mode"},           {2, "Peak hold time (s)"},
        {3, "Level drop rate (dB/s)"}, {4, "Level Scale Threshold (dB)"}, {5, "Downscaling factor for low levels"}};
    // The rows are walked in step with the labels, which relies on them coming in the order of the
    // property ids. The size assertion above keeps the iterator from running past the end.
    auto row = rows.begin();
    for (const auto& [id, text] : labels)
    {
        EXPECT_EQ((*row)->getPropertyId(), id);
        EXPECT_EQ((*row)->getLabel(), text);
        ++row;
    }
    const auto* scales = dynamic_cast<MultipleChoiceBase*>(rows.front().get());
    ASSERT_NE(scales, nullptr);
    ASSERT_EQ(scales->getChoices().size(), 4u);
    EXPECT_EQ(scales->getChoices()[1].text, "K-20 (K-System large theater)");
    EXPECT_EQ(scales->getChoices()[3].value, 3);
}

// One property change and the state expected after it. Columns that the change does not concern
// hold the applied defaults, so a setting that spills over into another is caught too.
struct SettingRow
{
    int id;
    Variant value;
    float holdTime, dropRate, lowLevelFactor, midLevel;
    int oversampling;
};

// Each setting as the page or a settings file leaves it, limited as the meter uses it; a value of another type
// (a hand-edited file) reads as absent rather than throwing out of the listener call.
TEST(LevelMeterTest, AppliedSettingsAreLimited)
{
    // The stored downscaling factor n is used as 1 / n with n kept within 1 to 64: 4 gives 0.25, 0
    // gives 1 and 100 gives 1/64. An unusable hold time falls back to 3 s and an unknown
    // measurement mode to true peak, but the double 2.5 in the integer property 5 gives a factor
    // of 1, not the default 0.25.
    const SettingRow rows[] = {
        {2, Variant(100.0f), 60.0f, 48.0f, 0.25f, -20.0f, 4},
        {2, Variant(-1.0f), 0.0f, 48.0f, 0.25f, -20.0f, 4},
        {2, Variant(std::numeric_limits<float>::quiet_NaN()), 3.0f, 48.0f, 0.25f, -20.0f, 4},
        {2, Variant(std::string("abc")), 3.0f, 48.0f, 0.25f, -20.0f, 4},
        {3, Variant(-5.0f), 3.0f, 0.0f, 0.25f, -20.0f, 4},
        {5, Variant(0), 3.0f, 48.0f, 1.0f, -20.0f, 4},
        {5, Variant(100), 3.0f, 48.0f, 1.0f / 64.0f, -20.0f, 4},
        {5, Variant(2.5), 3.0f, 48.0f, 1.0f, -20.0f, 4},
        {4, Variant(5.0f), 3.0f, 48.0f, 0.25f, 0.0f, 4},
        {4, Variant(-200.0f), 3.0f, 48.0f, 0.25f, -100.0f, 4},
        {1, Variant(LevelMeter::SamplePeak), 3.0f, 48.0f, 0.25f, -20.0f, 1},
        {1, Variant(7), 3.0f, 48.0f, 0.25f, -20.0f, 4},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.id);
        LevelMeter meter;
        // No applySettings is needed, since the listener acts on the change. A fresh meter has a
        // mid level of -100 dB, yet rows that change another property expect -20, so one change
        // brings the stored mid level into effect as well.
        EXPECT_NO_THROW(meter.getProperties().setProperty(row.id, row.value));
        EXPECT_FLOAT_EQ(meter.getPeakHoldTime(), row.holdTime);
        EXPECT_FLOAT_EQ(meter.getDropRate(), row.dropRate);
        EXPECT_FLOAT_EQ(meter.getLowLevelFactor(), row.lowLevelFactor);
        EXPECT_FLOAT_EQ(meter.getMidLevel(), row.midLevel);
        EXPECT_EQ(meter.getOversampling(), row.oversampling);
    }
}

// Headroom is how far the top of the scale lies above its 0, in dB. The thresholds are in scale
// units, so 4 on a scale with 20 dB of headroom means -16 dBFS.
struct ScaleRow
{
    int mode;
    float headroom, warning, over;
};

TEST(LevelMeterTest, ScaleModesSetHeadroomAndThresholds)
{
    const ScaleRow rows[] = {{0, 0, -14, -10}, {1, 20, 0, 4}, {2, 14, 0, 4}, {3, 12, 0, 4}, {4, 0, -40, -40}};
    for (const auto& row : rows)
    {
        LevelMeter meter;
        // The arguments after the mode are the mid level and the minimum level. In mode 4 both
        // thresholds come out at the minimum, here -40.
        meter.setScale(row.mode, -20.0f, -40.0f);
        EXPECT_FLOAT_EQ(meter.getHeadroom(), row.headroom);
        EXPECT_FLOAT_EQ(meter.getWarningThreshold(), row.warning);
        EXPECT_FLOAT_EQ(meter.getOverThreshold(), row.over);
        EXPECT_NEAR(meter.levelToPosition(1.0), 1.0, 1e-6) << "full scale at the top";
    }
    LevelMeter meter;
    meter.setScale(1, -20.0f, -40.0f);
    // An unknown mode is stored as given but leaves the headroom of the scale before it in place,
    // here the 20 dB of mode 1.
    meter.setScale(9, -20.0f, -40.0f);
    EXPECT_EQ(meter.getMode(), 9);
    EXPECT_FLOAT_EQ(meter.getHeadroom(), 20.0f);
    // A mid level of -50 dB would lie below the minimum of -40, so it is raised to -40 and the two
    // coincide.
    meter.setScale(0, -50.0f, -40.0f);
    EXPECT_FLOAT_EQ(meter.getMidLevel(), -40.0f) << "a minimum above the mid level moves it";
}

TEST(LevelMeterTest, PeakTextIsTheHeldPeakInScaleUnits)
{
    LevelMeter meter;
    meter.prepare(stereoFormat(rate));
    // Tall enough that the axis keeps every second tick near the top.
    meter.setSize(188, 600);
    meter.applySettings();
    EXPECT_EQ(meter.getPeakText(0.5f), "-6.02");
    EXPECT_EQ(meter.getPeakText(0.0f), juce::String("-") + juce::String::charToString(0x221E));
    // The listener switches the scale at once. The text adds the headroom to the level, so full
    // scale reads 0 + 20 = 20.00.
    meter.getProperties().setValue(0, LevelMeter::KSystem20);
    EXPECT_EQ(meter.getPeakText(1.0f), "20.00");
    EXPECT_NEAR(meter.levelToPosition(1.0), 1.0, 1e-6);
    // The tick "0" sits at -20 dBFS.
    const auto& ticks = meter.getAxis().getTicks();
    const auto zero = std::find_if(ticks.begin(), ticks.end(), [](const auto& tick) { return tick.label == "0"; });
    ASSERT_NE(zero, ticks.end());
    EXPECT_NEAR(zero->position, meter.levelToPosition(0.1), 1e-6);
}

TEST(LevelMeterTest, SineReadsItsRmsAndPeak)
{
    LevelMeter meter;
    prepareMeter(meter, 1);
    // These are ten windows of a tone with a peak of 0.5. Its plain RMS would be 0.354 or -9.03
    // dB; expecting -6.02 for the RMS too means that the meter's RMS is raised by 3.01 dB, so that
    // a sine reads the same on both.
    feed(meter, makeSine(2, 48000 / 5, 1000.0, rate));
    for (int c = 0; c < 2; ++c)
    {
        EXPECT_NEAR(toDb(meter.getRms()[static_cast<size_t>(c)]), -6.02, 0.05);
        EXPECT_NEAR(toDb(meter.getPeak()[static_cast<size_t>(c)]), -6.02, 0.05);
        EXPECT_NEAR(toDb(meter.getHold()[static_cast<size_t>(c)]), -6.02, 0.05);
    }
}

// A 6 kHz tone at a quarter of its sample spacing off its crests: the samples miss the crest by 0.69 dB, the
// fourfold upsampled stream finds it.
TEST(LevelMeterTest, TruePeakFindsTheCrestBetweenSamples)
{
    // A 6 kHz cycle has eight samples at 48 kHz, 45 degrees apart. The phase of pi / 8 puts the
    // nearest ones 22.5 degrees from the crest, where the tone has 0.924 of its height: 20 *
    // log10(0.924) = -0.69 dB.
    const auto tone = makeSine(2, 48000 / 5, 6000.0, rate, {.amplitude = 1.0, .phase = std::numbers::pi / 8});
    const struct
    {
        int oversampling;
        double expected, tolerance;
    } rows[] = {{1, -0.69, 0.02}, {4, 0.0, 0.2}};
    for (const auto& row : rows)
    {
        LevelMeter meter;
        prepareMeter(meter, row.oversampling);
        feed(meter, tone);
        EXPECT_NEAR(toDb(meter.getHold()[0]), row.expected, row.tolerance) << row.oversampling;
        EXPECT_NEAR(toDb(meter.getHold()[1]), row.expected, row.tolerance) << row.oversampling;
    }
}

TEST(LevelMeterTest, LevelsFallAtTheDropRate)
{
    // The upsampler's filter looks ahead, so in true peak the tone's tail holds the level for one more window.
    const struct
    {
        int oversampling;
        double fall;
    } rows[] = {{1, 24.0}, {4, 24.0 - 48.0 / 50.0}};
    for (const auto& row : rows)
    {
        LevelMeter meter;
        prepareMeter(meter, row.oversampling);
        feed(meter, makeSine(2, 48000 / 5, 1000.0, rate));
        const float before = meter.getPeak()[0];
        // 24000 frames are 25 windows or half a second, so at the default 48 dB/s the peak falls
        // by 24 dB. In true peak one window less counts: 24 - 0.96 = 23.04.
        feed(meter, Signal32(2, 24000, 0.0f));
        EXPECT_NEAR(toDb(before) - toDb(meter.getPeak()[0]), row.fall, 0.5) << row.oversampling;
    }
    LevelMeter still;
    still.getProperties().setValue(3, -5.0f);
    prepareMeter(still, 1);
    feed(still, makeSine(2, 9600, 1000.0, rate));
    const float before = still.getPeak()[0];
    feed(still, Signal32(2, 24000, 0.0f));
    EXPECT_FLOAT_EQ(still.getPeak()[0], before) << "drop rate 0 never falls";
}

TEST(LevelMeterTest, HoldTimeZeroShowsTheRawWindowPeak)
{
    LevelMeter meter;
    meter.getProperties().setValue(2, 0.0f);
    prepareMeter(meter, 1);
    feed(meter, makeSine(2, 9600, 1000.0, rate));
    // One window at 0.1 right after a tone that peaked at 0.5. A hold time above zero would keep
    // showing 0.5, and a fall at the drop rate would come down by just 0.96 dB in this window.
    feed(meter, Signal32(2, 960, 0.1f));
    EXPECT_FLOAT_EQ(meter.getHold()[0], 0.1f);
}

TEST(LevelMeterTest, ABrokenSampleReadsAsFullScaleAndThenFalls)
{
    for (const float broken : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
    {
        for (const int oversampling : {1, 4})
        {
            LevelMeter meter;
            prepareMeter(meter, oversampling);
            Signal32 block(2, 960, 0.0f);
            // The bad sample sits in a single window of the left channel. Taken into the running
            // levels as it is, it would stay there, because no decay turns NaN or infinity back
            // into a finite level.
            block.getWritePointer(0)[100] = broken;
            feed(meter, block);
            EXPECT_FLOAT_EQ(meter.getHold()[0], 1.0f);
            EXPECT_TRUE(std::isfinite(meter.getRms()[0]));
            // Ten silent windows are 0.2 s, enough for the peak to fall by roughly 9 dB from full
            // scale.
            feed(meter, Signal32(2, 9600, 0.0f));
            EXPECT_TRUE(std::isfinite(meter.getPeak()[0]));
            EXPECT_LT(meter.getPeak()[0], 1.0f);
        }
    }
}

TEST(LevelMeterTest, GainReductionModeHangsFromTheTop)
{
    LevelMeter meter;
    meter.applySettings();
    // Set after applySettings, which would put the stored scale back, and before prepare, so that
    // the levels start at this scale's rest value of 1.0 instead of 0.
    meter.setScale(LevelMeter::CustomInverted, -20.0f, -20.0f);
    meter.setOversampling(1);
    meter.prepare(stereoFormat(rate));
    EXPECT_EQ(meter.getPeak(), (std::vector<float>{1.0f, 1.0f}));
    meter.setSize(188, 252);
    const auto bar = meter.getBarRects()[0];
    EXPECT_EQ(meter.levelToY(bar, meter.getPeak()[0]), bar.getY()) << "a reset meter shows no bar";
    feed(meter, Signal32(2, 960, 0.5f));
    // The level gets from 1.0 to 0.5 within one window, although 48 dB/s allows a fall of just
    // 0.96 dB in that time. In this mode a falling level is followed directly.
    EXPECT_NEAR(toDb(meter.getPeak()[0]), -6.02, 0.01);
    EXPECT_NEAR(meter.levelToPosition(0.5), meter.levelToPosition(std::pow(10.0, -6.02 / 20.0)), 1e-3);

    const auto history = meter.getLevelHistory();
    ASSERT_EQ(history.getNumChannels(), 2);
    // The default hold time of 3 s at 50 windows per second makes 150 entries per channel, oldest
    // first. Entry 0 still has the rest value and entry 149 is the window just fed.
    ASSERT_EQ(history.getNumFrames(), 150);
    EXPECT_FLOAT_EQ(history.getReadPointer(0)[0], 1.0f);
    EXPECT_FLOAT_EQ(history.getReadPointer(0)[149], 0.5f);

    // No span between minimum and headroom: positions stay within the bar.
    meter.setScale(LevelMeter::CustomInverted, 0.0f, 0.0f);
    EXPECT_GE(meter.levelToY(bar, 0.5), bar.getY());
    EXPECT_LE(meter.levelToY(bar, 0.5), bar.getBottom());
}

TEST(LevelMeterTest, HistoryAfterPrepareIsNeutral)
{
    LevelMeter meter;
    EXPECT_EQ(meter.getLevelHistory().getNumFrames(), 0);
    meter.prepare(stereoFormat(rate));
    const auto history = meter.getLevelHistory();
    ASSERT_EQ(history.getNumChannels(), 2);
    ASSERT_EQ(history.getNumFrames(), 150);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 150; ++i)
            ASSERT_EQ(history.getReadPointer(c)[i], 0.0f);
    // An infinite hold time cannot be turned into a number of windows, so the history is empty
    // instead of being sized from it.
    meter.setPeakHoldTime(std::numeric_limits<float>::infinity());
    EXPECT_EQ(meter.getLevelHistory().getNumFrames(), 0);
}

TEST(LevelMeterTest, GoesIdleOnceSilenceOutlastsTheHoldTime)
{
    LevelMeter meter;
    // A hold of 0.1 s is five windows. After three silent ones the meter is still active; after
    // thirteen the hold has run out and the last result is false.
    meter.getProperties().setValue(2, 0.1f);
    prepareMeter(meter, 4);
    EXPECT_TRUE(feed(meter, makeSine(2, 9600, 1000.0, rate)));
    EXPECT_TRUE(feed(meter, Signal32(2, 3 * 960, 0.0f)));
    EXPECT_FALSE(feed(meter, Signal32(2, 10 * 960, 0.0f)));

    // Through the queue: an idle meter wakes on sound.
    meter.write(Signal32(2, 960, 0.0f));
    meter.timerCallback();
    // Writing sound ends the idle state by itself, before the next tick. The tick then measures
    // it, and a hold above 0.4 fits the tone's peak of 0.5.
    meter.write(makeSine(2, 2 * 960, 1000.0, rate));
    EXPECT_FALSE(meter.isIdle());
    meter.timerCallback();
    EXPECT_GT(meter.getHold()[0], 0.4f);

    LevelMeter empty;
    empty.prepare({{}, rate});
    EXPECT_FALSE(empty.processQueuedBlock(Signal32(1, 960, 0.5f), 0));
}

TEST(LevelMeterTest, BarsAreLaidOutPerChannel)
{
    LevelMeter meter;
    meter.prepare(stereoFormat(rate));
    meter.setSize(188, 252);
    using R = juce::Rectangle<int>;
    // The axis takes x 10 to 40 and the bars follow at a distance of 74 pixels. Downwards come the
    // clip boxes to y 14, the bars from 18 to 224 and directly below them the peak texts, 6 pixels
    // wider than the bars and centred on them.
    EXPECT_EQ(meter.getBarRects(), (std::vector<R>{R(40, 18, 64, 206), R(114, 18, 64, 206)}));
    EXPECT_EQ(meter.getClipRects()[0], R(40, 10, 64, 4));
    EXPECT_EQ(meter.getTextRects()[0], R(37, 224, 70, 18));
    EXPECT_EQ(meter.getAxis().getBounds(), R(10, 8, 30, 226));
    EXPECT_EQ(meter.getAxis().getInset(), 11);
    EXPECT_TRUE(meter.getAxis().isVisible());
    EXPECT_TRUE(meter.hasSettings());

    meter.setCompact(1);
    EXPECT_EQ(meter.getBarRects(), (std::vector<R>{R(1, 1, 92, 250), R(94, 1, 92, 250)}));
    EXPECT_FALSE(meter.getAxis().isVisible());
    EXPECT_FALSE(meter.hasSettings());
    EXPECT_TRUE(meter.getMouseCursor() == juce::MouseCursor(juce::MouseCursor::NormalCursor));
}
} // namespace
} // namespace kelm::test::levelmetertest

namespace kelm::test::levelmetertest
{
namespace
{
/** Two meters and one titled axis per orientation, as a user sees them. */
class MeterGallery final : public juce::Component
{
public:
    MeterGallery()
    {
        for (auto* meter : {&digital, &kSystem})
        {
            meter->applySettings();
            meter->setOversampling(1);
            meter->prepare(stereoFormat(rate));
            // Without the timer no tick can change the levels between feeding them and taking the
            // screenshot.
            meter->stopTimer();
            addAndMakeVisible(*meter);
        }
        kSystem.getProperties().setValue(0, LevelMeter::KSystem20);
        digital.setBounds(0, 0, 188, 252);
        kSystem.setBounds(196, 0, 188, 252);
        // -6 dBFS left, -20 dBFS right; the K-20 meter gets full scale on the left and silence on the right.
        feed(digital, makeSine(2, 9600, 1000.0, rate, {.amplitude = 0.5, .amplitudeStep = -0.4}));
        feed(kSystem, makeSine(2, 9600, 1000.0, rate, {.amplitude = 1.0, .amplitudeStep = -1.0}));
        // The index is also the orientation value. Axes 0 and 2 are upright and get narrow bounds,
        // 1 and 3 lie flat, so the titles have to stay in this order.
        const char* titles[] = {"Left", "Above", "Right", "Below"};
        for (int i = 0; i < 4; ++i)
        {
            auto& axis = axes[static_cast<size_t>(i)];
            axis.setOrientation(i);
            axis.setRange(-60.0, 0.0);
            axis.setTitle(titles[i]);
            addAndMakeVisible(axis);
        }
        axes[0].setBounds(392, 0, 50, 252);
        axes[2].setBounds(450, 0, 50, 252);
        axes[1].setBounds(0, 260, 250, 44);
        axes[3].setBounds(258, 260, 250, 44);
        setSize(508, 304);
    }

    void paint(juce::Graphics& g) override { g.fillAll(juce::Colours::black); }

    LevelMeter digital, kSystem;
    std::array<ui::Axis, 4> axes;
};

TEST(LevelMeterPaintTest, MetersAsTheUserSeesThem)
{
    MeterGallery gallery;
    KELM_EXPECT_SCREENSHOT(gallery, "level-meter");
}
} // namespace
} // namespace kelm::test::levelmetertest

namespace kelm::test::levelmetertest
{
namespace
{
/** A meter whose first analysis holds the analyzer lock until the producer is done or ten seconds passed. */
class HeldLevelMeter final : public LevelMeter
{
public:
    bool processQueuedBlock(const Signal32& block, std::int64_t blockPosition) override
    {
        // Just the first analysis stalls. A promise can be fulfilled once, so a second set_value
        // would throw, and later ticks have to run without waiting.
        if (!held)
        {
            held = true;
            entered.set_value();
            // A producer blocked by the lock held here could never give the release. The wait then
            // ends after ten seconds and records it, so the test fails instead of hanging.
            producerWaited = released.wait_for(std::chrono::seconds(10)) != std::future_status::ready;
        }
        return LevelMeter::processQueuedBlock(block, blockPosition);
    }

    bool held = false;
    bool producerWaited = false;
    // entered tells the producer that the analysis has begun. released must be given a valid
    // future before the first analysis, because waiting on an empty shared_future is undefined.
    std::promise<void> entered;
    std::shared_future<void> released;
};

// While the message thread is inside a true-peak analysis (the analyzer lock held), a producer feeds a second of
// 128-frame blocks: every feed returns without waiting for the analysis and allocates nothing; then the ticks
// measure and paint what was fed. How long a feed takes is a benchmark figure (LevelMeterBench), not a pass mark.
TEST(LevelMeterThreadTest, TheProducerNeverWaitsForTheAnalysisNorAllocates)
{
    HeldLevelMeter meter;
    meter.stopTimer();
    meter.applySettings();
    meter.prepare(stereoFormat(rate));
    meter.setSize(188, 252);
    std::promise<void> release;
    meter.released = release.get_future().share();
    const auto tone = makeSine(2, 128, 1000.0, rate, {.amplitude = 0.5});
    const Signal32 silence(2, 128, 0.0f);
    // 20 * 128 = 2560 frames hold two whole windows. At least one is needed: if the first tick had
    // nothing to analyse, entered would not be set and the producer would wait for good.
    for (int i = 0; i < 20; ++i)
        meter.write(tone);
    std::size_t allocations = 0;
    std::thread producer(
        [&]
        {
            meter.entered.get_future().wait();
            {
                // The counter lives just around the writes and is read before its scope ends, so
                // waiting on the future before it and fulfilling the promise after it do not
                // count.
                AllocationCounter counter;
                // Sound and silence alternate, so the meter also goes idle and wakes.
                for (int i = 0; i < static_cast<int>(rate) / 128; ++i)
                    meter.write((i / 50) % 2 == 0 ? tone : silence);
                allocations = counter.count();
            }
            release.set_value();
        });
    meter.timerCallback();
    producer.join();
    EXPECT_FALSE(meter.producerWaited);
    EXPECT_EQ(allocations, 0u);
    juce::Image image(juce::Image::ARGB, 188, 252, true);
    for (int tick = 0; tick < 30; ++tick)
    {
        meter.timerCallback();
        juce::Graphics g(image);
        meter.paint(g);
    }
    // 2560 + 375 * 128 = 50560 frames were written, nearly 53 windows for 31 ticks, so measuring
    // them takes more than one window per tick. Up to one window may stay queued.
    EXPECT_LE(meter.getQueuedFrames(), meter.getWindowLength()) << "the ticks measured everything fed";
}
} // namespace
} // namespace kelm::test::levelmetertest

namespace kelm::test::levelmetertest
{
namespace
{
// One window of constant level per channel, so the sample peak is exactly the given value. The
// constructor fills both channels with the left level, then the right one is overwritten.
Signal32 levels(float left, float right)
{
    Signal32 block(2, 960, left);
    std::fill_n(block.getWritePointer(1), 960, right);
    return block;
}

// Looks for an exact colour match, so blended pixels at the edges of glyphs do not count. Right
// and bottom are exclusive, as in juce::Rectangle.
bool hasPixelOf(const juce::Image& image, const juce::Rectangle<int>& area, juce::Colour colour)
{
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (image.getPixelAt(x, y) == colour)
                return true;
    return false;
}

// On K-20 the text turns to the over colour from -20 dBFS (the scale's 0), the clip box only at full scale.
TEST(LevelMeterPaintTest, KTwentyMarksOverFromItsZeroAndClipsAtFullScale)
{
    const struct
    {
        float left, right;
        bool leftTextOver, rightTextOver, leftClip, rightClip;
    } rows[] = {{0.1f, 0.09f, true, false, false, false}, {1.0f, 0.99f, true, true, true, false}};
    // 0.1 is -20 dBFS, the scale's 0, and 0.09 is -20.9. 0.99 is -0.09 dBFS, which colours the
    // text but not the clip box. The text changes at 0 although the over threshold of this scale
    // is 4.
    for (const auto& row : rows)
    {
        LevelMeter meter;
        meter.getProperties().setValue(0, LevelMeter::KSystem20);
        // Sample peak keeps 0.99 at 0.99; in true peak the interpolated step from silence could
        // overshoot to full scale and light the clip box.
        meter.setOversampling(1);
        meter.prepare(stereoFormat(rate));
        meter.setSize(188, 252);
        feed(meter, levels(row.left, row.right));
        juce::Image image(juce::Image::ARGB, 188, 252, true);
        {
            // The inner scope ends the Graphics before the pixels are read, so its drawing is
            // complete in the image.
            juce::Graphics g(image);
            meter.paint(g);
        }
        const auto over = meter.findColour(ui::BaseTheme::meterOverColourId);
        const auto& text = meter.getTextRects();
        const auto& clip = meter.getClipRects();
        EXPECT_EQ(hasPixelOf(image, text[0], over), row.leftTextOver) << row.left;
        EXPECT_EQ(hasPixelOf(image, text[1], over), row.rightTextOver) << row.right;
        EXPECT_EQ(image.getPixelAt(clip[0].getCentreX(), clip[0].getCentreY()) == over, row.leftClip) << row.left;
        EXPECT_EQ(image.getPixelAt(clip[1].getCentreX(), clip[1].getCentreY()) == over, row.rightClip) << row.right;
    }
}

TEST(LevelMeterTest, OnlyAFullMeterOpensItsSettings)
{
    for (const int compact : {0, 1})
    {
        LevelMeter meter;
        meter.setSize(188, 252);
        meter.setCompact(compact);
        ScriptedModals modals;
        int opened = 0;
        // A dialog is scripted for the full meter alone. With pending() at 0 afterwards, that
        // answer was used.
        if (compact == 0)
            modals.answerComponent(
                [&opened](juce::Component& dialog)
                {
                    EXPECT_EQ(dialog.getName(), "Analyzer Settings");
                    ++opened;
                    return 0;
                });
        meter.mouseUp(mouseUpOver(meter));
        EXPECT_EQ(opened, compact == 0 ? 1 : 0);
        EXPECT_EQ(modals.pending(), 0u);
        EXPECT_EQ(meter.getMouseCursor() == juce::MouseCursor(juce::MouseCursor::PointingHandCursor), compact == 0);
    }
}
} // namespace
} // namespace kelm::test::levelmetertest

namespace kelm::test::levelmetertest
{
namespace
{
// Searches the page's direct children by component id. A missing button throws with the id in the
// message, so callers get a reference they can use without a check.
juce::Button& pageButton(juce::Component& page, const juce::String& id)
{
    auto* button = dynamic_cast<juce::Button*>(page.findChildWithID(id));
    if (button == nullptr)
        throw std::runtime_error(("no button " + id).toStdString());
    return *button;
}

/** The choice row of the property on a generated page. */
juce::ComboBox& choiceOf(ui::PropertyEditor& page, int propertyId)
{
    for (const auto& element : page.getElements())
        if (element->getPropertyId() == propertyId)
            if (auto* box = dynamic_cast<juce::ComboBox*>(element->getEditorComponent()))
                return *box;
    throw std::runtime_error("no choice row");
}

// The user opens the settings in their dialog window, picks K-20 and a longer hold, and presses OK (the dialog
// closes and the meter follows) or Cancel (nothing changes).
TEST(LevelMeterTest, ASettingChangedThroughThePageReachesTheMeter)
{
    const struct
    {
        const char* button;
        int mode;
        float holdTime;
    } rows[] = {{"okButton", LevelMeter::KSystem20, 10.0f}, {"cancelButton", LevelMeter::DigitalFullScale, 3.0f}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.button);
        LevelMeter meter;
        meter.applySettings();
        meter.setSize(188, 252);
        ScriptedModals modals;
        modals.answerComponent(
            [&row](juce::Component& dialog)
            {
                auto* page = dynamic_cast<ui::PropertyEditor*>(&dialog);
                EXPECT_NE(page, nullptr);
                if (page == nullptr)
                    return 0;
                EXPECT_EQ(page->getElements().size(), 6u);
                const int result =
                    runModalWhile(*page,
                                  [&]
                                  {
                                      choiceOf(*page, LevelMeter::scaleModeId).setSelectedId(LevelMeter::KSystem20);
                                      auto* holdTime =
                                          dynamic_cast<juce::ComboBox*>(page->getElements()[2]->getEditorComponent());
                                      EXPECT_NE(holdTime, nullptr);
                                      // The text is set without a notification, so the page has to
                                      // read the field itself when OK is pressed, and Cancel has
                                      // to discard it.
                                      if (holdTime != nullptr)
                                          holdTime->setText("10", juce::dontSendNotification);
                                      page->buttonClicked(&pageButton(*page, row.button));
                                  });
                // The conversion to juce::String compares the characters; comparing the two const
                // char pointers would compare addresses.
                EXPECT_EQ(result, juce::String(row.button) == "okButton" ? 1 : 2) << "the button closes the dialog";
                return result;
            });
        meter.mouseUp(mouseUpOver(meter));
        EXPECT_EQ(modals.pending(), 0u);
        EXPECT_EQ(meter.getMode(), row.mode);
        EXPECT_FLOAT_EQ(meter.getHeadroom(), row.mode == LevelMeter::KSystem20 ? 20.0f : 0.0f);
        EXPECT_FLOAT_EQ(meter.getPeakHoldTime(), row.holdTime);
        EXPECT_EQ(meter.getProperties().getValue<LevelMeter::LevelMeterMode>(0, LevelMeter::KSystem12), row.mode);
    }
}
} // namespace
} // namespace kelm::test::levelmetertest

namespace kelm::test::levelmetertest
{
namespace
{
TEST(LevelMeterPaintTest, SettingsDialogAsTheUserSeesIt)
{
    LevelMeter meter;
    meter.setSize(188, 252);
    ScriptedModals modals;
    modals.answerComponent(
        [](juce::Component& dialog)
        {
            // The choice rows show their selection once the message loop has run.
            pumpMessages(20);
            KELM_EXPECT_SCREENSHOT(dialog, "analyzer-settings");
            // 2 is the result that the cancel button gives, so the dialog ends without a change.
            return 2;
        });
    meter.mouseUp(mouseUpOver(meter));
    EXPECT_EQ(modals.pending(), 0u);
}
} // namespace
} // namespace kelm::test::levelmetertest
