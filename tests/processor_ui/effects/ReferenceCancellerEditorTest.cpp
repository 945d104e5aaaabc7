/*
 * Drives the reference canceller's editor together with its processor and compares what the one
 * shows with what the other holds. The tests reach controls by component name, or call the
 * editor's listener and timer methods directly, as a drag or a tick would. Where a click or a
 * parameter change reaches the other side through a message, settle() has to run before the result
 * is read. Tests that need audio set the stereo format first and then feed blocks, mostly through
 * runMaterial(), so that the timer tick and the filter response have something to work from.
 */
#include "dsp/restoration/FilterResponseSegment.h"
#include "processor_ui/effects/ReferenceCancellerProcessor.h"
#include "tests/processor_ui/effects/EffectEditorTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>

namespace kelm::test::referencecancellereditortest
{
namespace
{
using audio::ReferenceCancelling;
using Equalizer = ui::EqualizerCurveEditor;

// Also handed to makeProcessor() in the state test, so that the processors which load the state
// and the preset are of the same kind as the one under test.
constexpr const char* cancellerId = "{286C2565-051D-4F7E-8B0D-7DABA1D796CB}";

/** Pink noise (a sum of three one-pole filtered white noises), fixed seed, about -20 dBFS. */
std::vector<float> pinkNoise(int frames, unsigned seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<float> white(0.0f, 0.05f);
    std::vector<float> out(static_cast<std::size_t>(frames));
    float b0 = 0.0f;
    float b1 = 0.0f;
    float b2 = 0.0f;
    for (auto& sample : out)
    {
        const auto w = white(random);
        // One white value feeds all three filters and is also added unfiltered, so the parts are
        // correlated. Starting from zero, the first sample is w * (0.0990460 + 0.2965164 +
        // 1.0526913 + 0.1848), about 1.633 * w; after that the three states carry over from sample
        // to sample.
        b0 = 0.99765f * b0 + w * 0.0990460f;
        b1 = 0.96300f * b1 + w * 0.2965164f;
        b2 = 0.57000f * b2 + w * 1.0526913f;
        sample = b0 + b1 + b2 + w * 0.1848f;
    }
    return out;
}

class ReferenceCancellerEditorTest : public OpenEffectEditorTest
{
protected:
    ReferenceCancellerEditorTest() : OpenEffectEditorTest(cancellerId) {}

    Equalizer& curves() { return child<Equalizer>("spectrumCurveEditor"); }
    // The cast to a reference throws std::bad_cast if the open editor is of another type, so a
    // wrong identifier stops the test instead of giving a null pointer.
    ReferenceCancellerUI& canceller() { return dynamic_cast<ReferenceCancellerUI&>(*editor); }
    audio::ReferenceCancellerProcessor& algorithm()
    {
        return dynamic_cast<audio::ReferenceCancellerProcessor&>(*processor);
    }

    /** seconds of the fixed material (left: a 440 Hz tone plus half the reference; right: pink noise, the
        reference) through the processor at 44.1 kHz. */
    void runMaterial(double seconds)
    {
        const auto format = audio::makeChannelLayout(2, 44100.0);
        // The format is set before the first block. A failed ASSERT returns from this helper
        // alone: the calling test goes on, with no audio processed.
        ASSERT_TRUE(processor->setFormats(format, format));
        processor->setIntSetting(1024);
        const auto frames = static_cast<int>(seconds * 44100.0);
        const auto reference = pinkNoise(frames, 3);
        const auto tone = makeSine(1, frames, 440.0, 44100.0);
        // Whole blocks only; the rest is dropped. For 0.1 seconds there are 4410 frames, which
        // give 4 blocks (4096 frames) and leave 314 unused.
        for (int start = 0; start + 1024 <= frames; start += 1024)
        {
            audio::Signal32 block(2, 1024);
            for (int i = 0; i < 1024; ++i)
            {
                const auto r = reference[static_cast<std::size_t>(start + i)];
                block.getWritePointer(0)[i] = 0.25f * tone.getReadPointer(0)[start + i] + 0.5f * r;
                block.getWritePointer(1)[i] = r;
            }
            processor->process(block, false);
        }
    }
};

// No format is set in this test, and the display still has to end at 22050 Hz, half of 44100.
TEST_F(ReferenceCancellerEditorTest, LayoutAndNoFormatSpanThe44kHzDisplay)
{
    EXPECT_EQ(processor->getName(), "Reference Canceller");
    EXPECT_EQ(editor->getWidth(), 736);
    EXPECT_EQ(editor->getHeight(), 480);
    EXPECT_EQ(curves().getBounds(), juce::Rectangle<int>(56, 64, 624, 216));
    EXPECT_EQ(curves().findColour(ui::CurveEditor::borderColourId).getARGB(), 0x00000000u);
    EXPECT_FLOAT_EQ(canceller().getMinimumFrequency(), 20.0f);
    EXPECT_FLOAT_EQ(canceller().getMaximumFrequency(), 22050.0f);
    EXPECT_DOUBLE_EQ(child<ui::Axis>("frequencyAxis").getMaximum(), 22050.0);
    EXPECT_EQ(editor->getConstrainer().getMinimumWidth(), 736);
    // The default choice matters to the other tests: runMaterial() puts the reference on the right
    // channel and relies on this setting.
    EXPECT_EQ(child<juce::ComboBox>("referenceChannelComboBox").getText(), "Right channel");
}

TEST_F(ReferenceCancellerEditorTest, EmphasisShowsFourBandsAndPeaksKeepTheirSlope)
{
    EXPECT_EQ(curves().getNumBands(), 0);
    // triggerClick() posts the click as a message instead of running it here, so the toggle has no
    // effect until settle() lets the message through.
    child<juce::Button>("emphasisToggle").triggerClick();
    settle();
    EXPECT_FLOAT_EQ(value(ReferenceCancelling::enableEmphasisFilterIndex), 1.0f);
    ASSERT_EQ(curves().getNumBands(), 4);
    const float frequencies[] = {100.0f, 500.0f, 2000.0f, 8000.0f};
    const int types[] = {0, 1, 1, 2};
    for (int i = 0; i < 4; ++i)
    {
        const auto band = curves().getBand(i);
        EXPECT_EQ(band.type, types[i]) << i;
        EXPECT_FLOAT_EQ(band.frequency, frequencies[i]) << i;
        EXPECT_FLOAT_EQ(band.gain, 0.0f) << i;
        EXPECT_FLOAT_EQ(band.bandwidth, 1.0f) << i;
        // The two peaks in the middle have a locked slope; the shelves at either end do not.
        EXPECT_EQ(band.slopeLocked, i == 1 || i == 2) << i;
    }

    // A band with values out of range, passed straight to the listener as if dragged there. Gain
    // 15 must end as 10, bandwidth 5 as 3 and frequency 10 as 20 in the processor.
    auto peak = curves().getBand(1);
    peak.gain = 15.0f;
    peak.bandwidth = 5.0f;
    peak.frequency = 10.0f;
    peak.slope = 40.0f;
    canceller().bandChanged(&curves(), 1, peak);
    EXPECT_FLOAT_EQ(value(ReferenceCancelling::lowMidGainIndex), 10.0f);
    EXPECT_FLOAT_EQ(value(ReferenceCancelling::lowMidBandWidthIndex), 3.0f);
    EXPECT_FLOAT_EQ(value(ReferenceCancelling::lowMidFrequencyIndex), 20.0f);
    // bandChanged() takes the band by reference and writes the corrected values back, so the
    // caller's copy changes too: the slope returns from 40 to 12 and the bandwidth from 5 to 3.
    EXPECT_FLOAT_EQ(peak.slope, 12.0f);
    EXPECT_FLOAT_EQ(peak.bandwidth, 3.0f);

    // The index -1 names no band of its own, yet band 1 goes back to its defaults, 0 dB and 500
    // Hz.
    canceller().bandDoubleClicked(&curves(), -1);
    EXPECT_FLOAT_EQ(value(ReferenceCancelling::lowMidGainIndex), 0.0f);
    EXPECT_FLOAT_EQ(curves().getBand(1).frequency, 500.0f);
}

TEST_F(ReferenceCancellerEditorTest, APresetOrUndoMovesTheEmphasisHandles)
{
    // The emphasis filter has to be on first: while it is off the editor has no bands, and band 3
    // could not be read.
    processor->setParameterValue(ReferenceCancelling::enableEmphasisFilterIndex, 1.0f, nullptr, true);
    settle();
    // The state is pushed after the filter is switched on and before the gain changes. The undo
    // therefore takes back the 6 dB alone and leaves the bands on display.
    manager().pushUndoState();
    processor->setParameterValue(ReferenceCancelling::highShelfGainIndex, 6.0f, nullptr, true);
    settle();
    EXPECT_FLOAT_EQ(curves().getBand(3).gain, 6.0f);
    manager().undo();
    settle();
    EXPECT_FLOAT_EQ(curves().getBand(3).gain, 0.0f);
}

TEST_F(ReferenceCancellerEditorTest, ChannelChoiceAndResetButton)
{
    child<juce::ComboBox>("referenceChannelComboBox").setText("Left channel", juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(value(ReferenceCancelling::referenceChannelIndex), 0.0f);
    EXPECT_EQ(manager().getNumUndoSteps(), 1);

    // Gives the processor a format and some audio, so that there is a filter response to replace
    // and then reset.
    runMaterial(0.2);
    // Eight values of 0.25, away from the 1.0 that the reset has to restore. Without this step a
    // button that did nothing could go unnoticed.
    audio::Signal32 bumpy(1, 8, 0.25f);
    algorithm().setFilterResponse(bumpy);
    child<juce::Button>("resetButton").triggerClick();
    settle();
    EXPECT_EQ(manager().getNumUndoSteps(), 2);
    const auto response = algorithm().getFilterResponse(false);
    // An empty response would let the loop below pass without comparing anything.
    ASSERT_GT(response.getNumFrames(), 0);
    for (int k = 0; k < response.getNumFrames(); ++k)
        ASSERT_FLOAT_EQ(response.getReadPointer(0)[k], 1.0f) << k;
}

TEST_F(ReferenceCancellerEditorTest, SpectrumCurvePeaksAtItsBinAndFloorsSilentBins)
{
    constexpr int bins = 2049;
    audio::Signal32 spectrum(1, bins, 0.0f);
    // Bin k lies at k / 2048 * 22050 Hz, so the last bin is at 22050. For 1000 Hz that gives
    // 92.88, rounded to bin 93.
    const auto peakBin = static_cast<int>(std::lround(1000.0 / 22050.0 * (bins - 1)));
    spectrum.getWritePointer(0)[peakBin] = 0.5f;
    spectrum.getWritePointer(0)[peakBin + 40] = 1e-7f; // -140 dB: the floor
    // The last arguments are the sample rate, the width in columns and the decibel range. An
    // amplitude of 0.5 is -6.02 dB and lands at (100 - 6.02) / 100 = 0.94 of the height.
    const auto curve = canceller().makeSpectrumCurve(spectrum, juce::Colour(0xff000000), juce::Colour(0x00000000),
                                                     44100.0f, 624, -100.0f, 0.0f);
    ASSERT_FALSE(curve.points.empty());
    const auto highest =
        std::max_element(curve.points.begin(), curve.points.end(), [](auto a, auto b) { return a.y < b.y; });
    // On a logarithmic axis from 20 to 22050 Hz, 1000 Hz sits at ln(50) / ln(1102.5) = 0.5584. One
    // column of tolerance covers the rounding to a bin.
    EXPECT_NEAR(highest->x, 0.5584, 1.0 / 624.0);
    EXPECT_NEAR(highest->y, (20.0 * std::log10(0.5) + 100.0) / 100.0, 1e-5);
    int floored = 0;
    for (const auto& point : curve.points)
        floored += point.y == 0.0f ? 1 : 0;
    // All points but the peak must be exactly 0. This covers bins of amplitude 0, whose logarithm
    // is minus infinity, as well as values below -100 dB, which must not turn negative.
    EXPECT_EQ(floored, static_cast<int>(curve.points.size()) - 1);

    // Low columns share bins: one point per distinct bin, fewer than the columns.
    std::set<long> distinct;
    // Repeats the mapping from columns to bins independently of the editor. Column 0 is 20 Hz, at
    // 1.86 bins, so it rounds to bin 2. A column is only 1.13 % higher than the one before, so
    // columns 0 to 26 all round to bin 2 and yield a single point.
    auto frequency = 20.0;
    const auto ratio = std::pow(22050.0 / 20.0, 1.0 / 624.0);
    for (int column = 0; column < 624; ++column, frequency *= ratio)
        distinct.insert(std::lround(frequency / 22050.0 * (bins - 1)));
    EXPECT_EQ(curve.points.size(), distinct.size());
    EXPECT_LT(curve.points.size(), 624u);
}

TEST_F(ReferenceCancellerEditorTest, TimerDrawsBothCurvesAndAnEmptySpectrumKeepsTheOldOne)
{
    // A curve with a recognisable colour. No audio has been processed yet, so the tick finds no
    // spectrum and must leave the marker where it is.
    ui::Curve marker(std::vector<float>{0.1f, 0.2f}, juce::Colour(0xff123456));
    curves().setCurve(ReferenceCancellerUI::spectrumCurveKey, marker);
    canceller().timerCallback();
    EXPECT_EQ(curves().getCurve(ReferenceCancellerUI::spectrumCurveKey)->lineColour.getARGB(), 0xff123456u);

    runMaterial(0.3);
    canceller().timerCallback();
    const auto spectrum = curves().getCurve(ReferenceCancellerUI::spectrumCurveKey);
    const auto transfer = curves().getCurve(ReferenceCancellerUI::transferCurveKey);
    // Both pointers are checked before they are read, since a missing curve comes back as null.
    ASSERT_NE(spectrum, nullptr);
    ASSERT_NE(transfer, nullptr);
    EXPECT_EQ(spectrum->fillColour.getARGB(), 0x40ffffffu);
    EXPECT_EQ(transfer->lineColour.getARGB(), 0xffeeac18u);
    EXPECT_GT(spectrum->points.size(), 100u);
}

TEST_F(ReferenceCancellerEditorTest, TicksWhileAWorkerProcessesAtRealTimePace)
{
    processor->setParameterValue(ReferenceCancelling::analysisModeIndex, 1.0f, nullptr, true);
    // Atomic because the player's callback writes it while the test body ticks the editor. It only
    // goes from true to false, so one bad sample in any block is remembered.
    std::atomic<bool> finite{true};
    const auto format = audio::makeChannelLayout(2, 44100.0);
    ASSERT_TRUE(processor->setFormats(format, format));
    processor->setIntSetting(512);
    // The lambda refers to locals of this test. The player is declared after the flag and so is
    // destroyed before it. The noise block is captured once and used again for each call.
    BlockPlayer player(
        [&, block = makeGaussianNoise(2, 512, 0.1, 5)](std::int64_t)
        {
            const auto output = processor->process(block, false);
            for (int c = 0; c < output.getNumChannels(); ++c)
                for (int i = 0; i < output.getNumFrames(); ++i)
                    if (!std::isfinite(output.getReadPointer(c)[i]))
                        finite = false;
        });
    // Each tick comes after another block, however slowly the player is scheduled.
    for (int tick = 0; tick < 12; ++tick)
    {
        ASSERT_TRUE(player.pumpUntilPlayed(1)) << "the player stopped before tick " << tick;
        canceller().timerCallback();
    }
    ASSERT_TRUE(player.pumpUntilPlayed(1));
    // Stopped before the flag is read, so that no later block can change the verdict.
    player.stop();
    EXPECT_TRUE(finite.load());
    EXPECT_NE(curves().getCurve(ReferenceCancellerUI::transferCurveKey), nullptr);
}

TEST_F(ReferenceCancellerEditorTest, FilterResponseIsResizedByNearestIndexAndSurvivesStateAndPresets)
{
    struct Case
    {
        std::vector<float> stored;
        int bins;
        std::vector<float> expected;
    };
    // The expected values fit the index k * stored / bins, rounded down: 4 values to 2 bins takes
    // indices 0 and 2, and 2 values to 4 bins takes 0, 0, 1, 1. With nothing stored the result is
    // 1.0 throughout.
    const Case cases[] = {{{0.0f, 1.0f, 2.0f, 3.0f}, 2, {0.0f, 2.0f}},
                          {{0.0f, 1.0f}, 4, {0.0f, 0.0f, 1.0f, 1.0f}},
                          {{}, 3, {1.0f, 1.0f, 1.0f}}};
    for (const auto& row : cases)
    {
        audio::Signal32 stored(1, static_cast<int>(row.stored.size()));
        std::copy(row.stored.begin(), row.stored.end(), stored.getWritePointer(0));
        const auto resized = audio::resizeNearest(stored, row.bins);
        ASSERT_EQ(resized.getNumFrames(), row.bins);
        for (int k = 0; k < row.bins; ++k)
            EXPECT_FLOAT_EQ(resized.getReadPointer(0)[k], row.expected[static_cast<std::size_t>(k)]) << k;
    }

    runMaterial(0.1);
    audio::Signal32 shape(1, 16);
    for (int k = 0; k < 16; ++k)
        shape.getWritePointer(0)[k] = 0.1f * static_cast<float>(k + 1);
    algorithm().setFilterResponse(shape);
    // Read back from the processor instead of reusing the 16 values, because the response may have
    // another length than what was stored. The copy must match this one.
    const auto before = algorithm().getFilterResponse(false);

    auto target = makeProcessor(cancellerId);
    auto& other = dynamic_cast<audio::ReferenceCancellerProcessor&>(*target);
    const auto format = audio::makeChannelLayout(2, 44100.0);
    // The same format as in runMaterial(), so that both responses have the same number of frames
    // and can be compared value by value.
    ASSERT_TRUE(other.setFormats(format, format));
    auto stream = std::make_shared<files::MemoryStream>();
    ASSERT_TRUE(processor->saveState(stream));
    // Saving leaves the position at the end of the data, so the stream is rewound before it is
    // read.
    ASSERT_TRUE(stream->setPosition(0));
    ASSERT_TRUE(other.loadState(stream));
    EXPECT_EQ(savedState(*processor), savedState(other));
    const auto after = other.getFilterResponse(false);
    ASSERT_EQ(after.getNumFrames(), before.getNumFrames());
    // A difference of exactly zero: the state must carry the response without any rounding.
    EXPECT_EQ(maxAbsDifference(before, after), 0.0);

    const auto file = root.getChildFile("response.xml");
    ASSERT_TRUE(manager().savePresetFile(file));
    auto third = makeProcessor(cancellerId);
    ASSERT_TRUE(third->setFormats(format, format));
    ASSERT_TRUE(settings(*third).loadPresetFile(file, {}));
    EXPECT_EQ(savedState(*processor), savedState(*third));
}

TEST_F(ReferenceCancellerEditorTest, Screenshot)
{
    processor->setParameterValue(ReferenceCancelling::analysisModeIndex, 1.0f, nullptr, true);
    processor->setParameterValue(ReferenceCancelling::enableEmphasisFilterIndex, 1.0f, nullptr, true);
    // The tone and the seeded noise are the same in every run, which keeps the drawn curves
    // repeatable. The explicit tick below draws them from this audio before the picture is taken.
    runMaterial(2.0);
    settle();
    canceller().timerCallback();
    KELM_EXPECT_SCREENSHOT(*editor, "reference-canceller");
}
} // namespace
} // namespace kelm::test::referencecancellereditortest
