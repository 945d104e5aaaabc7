/*
 * Measures each queued block per channel and draws the result as bars on a scale whose low end may
 * be compressed. A block goes through processQueuedBlock, upsampled first when the factor is above
 * 1, into measureBlock, which updates peak, RMS, history and hold. All geometry and scale drawing
 * rests on levelToPosition: the ticks call it directly, the bars through levelToY. prepare has to
 * run layout, upsampler set-up and reset after the base has the new format, because each of them
 * takes the channel count or rate from getFormat. paint works from cached rectangles, colours and
 * levels and measures nothing.
 */
#include "audio_io/analyzers/LevelMeter.h"

#include "audio_io/analyzers/AnalyzerSettingValue.h"
#include "dsp/maths/DecibelHelpers.h"
#include "ui/Strings.h"
#include "ui/themes/BaseTheme.h"

#include <algorithm>
#include <cmath>
#include <limits>

using kelm::analyzers::readSetting;
using kelm::audio::AudioFormat;
using kelm::audio::Signal32;
using kelm::ui::translate;

namespace
{
// Rows kept free above the bars for the clip box, which is topPad - 4 = 4 rows high, and below
// them for the held-peak text. Compact layout uses 0 for both.
constexpr int topPad = 8;
constexpr int bottomPad = 18;

std::string label(const char* text)
{
    return translate(text).toStdString();
}
} // namespace

LevelMeter::LevelMeter()
    : upsampler(std::make_shared<kelm::audio::SampleRateConversion>()), axis(std::make_unique<kelm::ui::Axis>())
{
    dockName = "Level Meter";
    setName(translate("Level Meter"));
    properties.setValue(scaleModeId, DigitalFullScale, false);
    properties.setValue(measurementModeId, TruePeak, false);
    properties.setValue(peakHoldTimeId, 3.0f, false);
    properties.setValue(dropRateId, 48.0f, false);
    properties.setValue(midLevelId, -20.0f, false);
    properties.setValue(lowLevelScaleId, 4, false);
    // The upper limit leaves CustomInverted outside the property's range; that mode is entered by
    // calling setScale directly.
    properties.setValueLimits(scaleModeId, {DigitalFullScale, KSystem12, {}});
    properties.setValueLimits(measurementModeId, {SamplePeak, TruePeak, {}});
    properties.setValueLimits(lowLevelScaleId, {1, 64, {}});
    propertyKeys.emplace_back("METERSCALE-ID", scaleModeId);
    propertyKeys.emplace_back("MEASUREMENT-MODE", measurementModeId);
    propertyKeys.emplace_back("PEAKHOLDTIME", peakHoldTimeId);
    propertyKeys.emplace_back("DROPRATE", dropRateId);
    propertyKeys.emplace_back("MIDLEVEL", midLevelId);
    propertyKeys.emplace_back("LOWLEVELSCALE", lowLevelScaleId);

    axis->setComponentID("scaleAxis");
    addAndMakeVisible(*axis);
    // With the mid level equal to the minimum there is no compressed region, so the scale is
    // linear from -100 to 0 dB until setScale is called with other values. The colours are cached
    // last, by calling colourChanged directly, since paint reads only the cached copies.
    setScale(DigitalFullScale, -100.0f, -100.0f);
    layoutBars();
    colourChanged();
}

LevelMeter::~LevelMeter()
{
    // The timer could otherwise measure into members that are already gone.
    stopTimer();
    axis.reset();
    upsampler.reset();
}

// The thresholds are in scale units, not dBFS: on K-20, overThreshold 4 with headroom 20 means -16
// dBFS. Whoever converts one to a gain has to subtract the headroom first, as paint does.
void LevelMeter::setScale(int newMode, float newMidLevel, float newMinLevel)
{
    mode = newMode;
    switch (newMode)
    {
    case DigitalFullScale:
        headroom = 0.0f;
        warningThreshold = -14.0f;
        overThreshold = -10.0f;
        break;
    case KSystem20:
    case KSystem14:
    case KSystem12:
        headroom = newMode == KSystem20 ? 20.0f : newMode == KSystem14 ? 14.0f : 12.0f;
        warningThreshold = 0.0f;
        overThreshold = 4.0f;
        break;
    case CustomInverted:
        headroom = 0.0f;
        warningThreshold = newMinLevel;
        overThreshold = newMinLevel;
        break;
    default:
        break;
    }
    minLevel = newMinLevel;
    // Keeps minLevel <= midLevel, and midLevel <= headroom as long as the minimum itself is not
    // above the headroom. With headroom 0, a requested mid level of 5 becomes 0; with a minimum of
    // -100, a request of -120 becomes -100.
    midLevel = newMinLevel > newMidLevel ? newMinLevel : std::min(headroom, newMidLevel);
    updateScaleTicks();
}

double LevelMeter::levelToPosition(double level) const
{
    const double r = headroom;
    const double m = midLevel;
    const double l = minLevel;
    const double f = lowLevelFactor;
    const double g = std::max(0.0, level);
    // Limits the level from below to the scale's minimum, so silence gives y = l and position 0
    // instead of minus infinity. Negative gains were already raised to 0 above.
    const double d = g > 0.0 ? std::max(kelm::audio::gainToDecibels(g), l - r) : l - r;
    const double y = r + d;
    const double numerator = y <= m ? (y - l) * f : (y - m) + (m - l) * f;
    return numerator / ((m - l) * f + (r - m));
}

int LevelMeter::levelToY(const juce::Rectangle<int>& bar, double level) const
{
    double relative = levelToPosition(level);
    // A degenerate scale (no span) gives NaN or infinities; the bar then reads as empty or full, never undefined.
    relative = std::isnan(relative) ? 0.0 : std::clamp(relative, 0.0, 1.0);
    // Rows grow downwards, so position 1 gives the top row and position 0 gives bar.getBottom(),
    // one past the last row. On a bar at y 18 with height 100, position 0.75 gives row 18 + 25 =
    // 43.
    return bar.getY() + static_cast<int>((1.0 - relative) * bar.getHeight());
}

// Depends on headroom, mid level, minimum and lowLevelFactor, so it must run after a change to any
// of them. setScale calls it at its end; a new lowLevelFactor alone does not move the ticks.
void LevelMeter::updateScaleTicks()
{
    axis->setRange(minLevel, headroom);
    std::vector<kelm::ui::Axis::Tick> ticks;
    auto addTick = [this, &ticks](int value)
    {
        // The label is in scale units and the mapping expects a gain relative to full scale, hence
        // the subtraction: 0 on K-20 is placed at -20 dBFS. Ticks above the headroom come out over
        // 1 and are dropped, and the NaN of a scale without span fails both comparisons.
        const double relative = levelToPosition(kelm::audio::decibelsToGain(static_cast<double>(value - headroom)));
        if (relative >= 0.0 && relative <= 1.0)
            ticks.push_back({juce::String(value), static_cast<float>(relative)});
    };
    for (int value = -100; value <= -30; value += 10)
        addTick(value);
    for (int value = -20; value <= 20; value += 2)
        addTick(value);
    axis->setCustomTicks(ticks);
    axis->repaint();
}

// The caller must hold meterMutex; it is a plain std::mutex, so locking here again would deadlock.
// Without a usable format nothing happens, and prepare calls this again once there is one. At
// 48000 Hz and factor 4 the target rate is 192000 Hz.
void LevelMeter::setUpsamplerFormats()
{
    const AudioFormat current = getFormat();
    if (oversampling > 1 && current.getNumChannels() > 0 && kelm::audio::isUsableRate(current.sampleRate))
    {
        AudioFormat upsampled = current;
        upsampled.sampleRate = current.sampleRate * oversampling;
        upsampler->setFormats(current, upsampled);
    }
}

void LevelMeter::setOversampling(int factor)
{
    std::lock_guard lock(meterMutex);
    oversampling = factor;
    // Peaks taken at the previous factor must not feed the next hold value. The displayed hold
    // itself stays until the next block is measured.
    levelHistory.clear();
    setUpsamplerFormats();
}

// Changes only sizes and visibility; levels and settings stay. The width of the scale column is 0
// in compact mode, which lets the bars use nearly the whole component.
void LevelMeter::setCompact(int newCompact)
{
    compact = newCompact;
    if (newCompact == 0)
    {
        scaleWidth = 30;
        margin = 10;
    }
    else if (newCompact == 1)
    {
        scaleWidth = 0;
        margin = 1;
    }
    layoutBars();
}

void LevelMeter::setPeakHoldTime(float seconds)
{
    peakHoldTime = seconds;
}

void LevelMeter::prepare(const AudioFormat& newFormat)
{
    BaseAnalyzer::prepare(newFormat);
    layoutBars();
    {
        // The lock ends with this block, before reset runs. reset then resizes the level vectors
        // to the new channel count, which brings them back in step with the bars laid out above;
        // paint draws no bars while the two counts differ.
        std::lock_guard lock(meterMutex);
        setUpsamplerFormats();
    }
    reset();
}

void LevelMeter::reset()
{
    BaseAnalyzer::reset();
    const auto channels = static_cast<size_t>(getFormat().getNumChannels());
    // Neutral is 0 for normal scales but 1.0 for the inverted one, so a reset gain-reduction bar
    // is empty instead of showing full reduction.
    rms.assign(channels, neutralLevel());
    peak.assign(channels, neutralLevel());
    hold.assign(channels, neutralLevel());
    levelHistory.clear();
    if (oversampling > 1)
        upsampler->reset();
    repaint();
}

// Takes the raw peak and RMS of each channel, lets the shown levels follow them, and then derives
// the hold from the recent raw peaks. The caller holds meterMutex. The factor only states how much
// denser than the format's rate the samples are, so that the fall time comes out right.
void LevelMeter::measureBlock(const Signal32& block, int factor)
{
    const bool inverted = mode == CustomInverted;
    const int channels = block.getNumChannels();
    const int frames = block.getNumFrames();
    const auto count = static_cast<size_t>(channels);
    newRms.assign(count, 0.0f);
    newPeak.assign(count, neutralLevel());
    // With no frames the loop is skipped, which avoids a division by zero and keeps the inverted
    // start value of infinity out of the levels; the fresh peaks then stay neutral.
    for (int c = 0; c < channels && frames > 0; ++c)
    {
        const float* samples = block.getReadPointer(c);
        double sum = 0.0;
        float extreme = inverted ? std::numeric_limits<float>::infinity() : 0.0f;
        for (int i = 0; i < frames; ++i)
        {
            float magnitude = std::abs(samples[i]);
            // A broken sample is shown as a clip that then falls normally, never as a level stuck at NaN.
            if (!std::isfinite(magnitude))
                magnitude = 1.0f;
            sum += static_cast<double>(magnitude) * magnitude;
            extreme = inverted ? std::min(extreme, magnitude) : std::max(extreme, magnitude);
        }
        // The factor of root two makes a sine's RMS read the same as its peak: a full-scale sine
        // has an RMS of about 0.707 and is shown as 1.0.
        newRms[static_cast<size_t>(c)] = static_cast<float>(std::sqrt(sum / frames) * std::sqrt(2.0));
        newPeak[static_cast<size_t>(c)] = extreme;
    }

    const double rate = getFormat().sampleRate;
    // The gain that lowers a level by dropRate over the block's duration. 4800 frames at 48000 Hz
    // last 0.1 s, so 48 dB/s gives -4.8 dB, a gain of about 0.575; upsampled four times, 19200
    // frames divided by 4 * 48000 give the same 0.1 s.
    const auto fall =
        static_cast<float>(kelm::audio::decibelsToGain(-(frames * static_cast<double>(dropRate) / (factor * rate))));
    auto follow = [fall, inverted](std::vector<float>& stored, const std::vector<float>& fresh)
    {
        stored.resize(fresh.size(), 0.0f);
        for (size_t c = 0; c < fresh.size(); ++c)
        {
            const bool rises = inverted ? fresh[c] < stored[c] : fresh[c] > stored[c];
            // A rise is taken over at once, while a fall approaches the fresh value instead of
            // zero, so a steady lower signal is reached smoothly and not undershot. In inverted
            // mode a smaller value counts as the rise.
            stored[c] = rises ? fresh[c] : stored[c] * fall + fresh[c] * (1.0f - fall);
        }
    };
    follow(peak, newPeak);
    follow(rms, newRms);

    // The history takes the raw peaks, not the falling ones, so the hold shows what was really
    // measured. With windowLength 4800 at 48000 Hz and a hold time of 3 s, 30 entries remain and
    // the 31st pushes the oldest out.
    levelHistory.push_back(newPeak);
    while (!levelHistory.empty() &&
           static_cast<double>(windowLength) * static_cast<double>(levelHistory.size()) / rate > peakHoldTime)
        levelHistory.pop_front();

    // Starting from the fresh peaks keeps the hold valid even when a hold time of 0 has just
    // emptied the history. The size checks cover entries with a different channel count.
    hold = newPeak;
    for (const auto& entry : levelHistory)
        for (size_t c = 0; c < hold.size() && c < entry.size(); ++c)
            hold[c] = inverted ? std::min(hold[c], entry[c]) : std::max(hold[c], entry[c]);
}

// Returns whether any held peak is above 1e-10, so the result stays true through silence until the
// last audible window has left the history. A neutral hold of 1.0 in inverted mode counts as well.
bool LevelMeter::processQueuedBlock(const Signal32& block, std::int64_t)
{
    std::lock_guard lock(meterMutex);
    const AudioFormat current = getFormat();
    // measureBlock divides by the rate, so nothing may be measured before a usable format is set.
    if (current.getNumChannels() <= 0 || !kelm::audio::isUsableRate(current.sampleRate))
        return false;
    if (oversampling < 2)
        measureBlock(block, 1);
    else
        measureBlock(upsampler->process(block, false), oversampling);
    float largest = 0.0f;
    for (const float value : hold)
        largest = std::max(largest, value);
    return largest > 1e-10f;
}

Signal32 LevelMeter::getLevelHistory()
{
    if (windowLength <= 0)
        return {};
    const int channels = getFormat().getNumChannels();
    const double wanted = static_cast<double>(peakHoldTime) * getFormat().sampleRate / windowLength;
    // The hold time is not limited here (editors set their own); an absurd one must not truncate undefined.
    const int n = std::isfinite(wanted) ? static_cast<int>(std::clamp(wanted, 0.0, 1.0e7)) : 0;
    // The padding goes into the stored list, not into a copy. That does not disturb the hold,
    // since neutral values never win the comparison, and measureBlock drops entries from this same
    // end first. Afterwards the list holds at least n entries, so the loop below cannot run past
    // its end.
    while (static_cast<int>(levelHistory.size()) < n)
        levelHistory.emplace_front(static_cast<size_t>(channels), neutralLevel());
    Signal32 result(channels, n);
    auto entry = levelHistory.begin();
    for (int i = 0; i < n; ++i, ++entry)
        for (int c = 0; c < channels; ++c)
            result.getWritePointer(c)[i] =
                static_cast<size_t>(c) < entry->size() ? (*entry)[static_cast<size_t>(c)] : neutralLevel();
    return result;
}

// Splits the width into one column per channel and derives the clip and text boxes from each bar.
// At width 100 with margin 10, scale width 30 and two channels, a column is (100 - 10 - 30) / 2 =
// 30, giving bars 20 wide at x 40 and 70. A component without area keeps its previous rectangles.
void LevelMeter::layoutBars()
{
    const int width = getWidth();
    const int height = getHeight();
    if (width <= 0 || height <= 0)
        return;
    const int top = compact != 0 ? 0 : topPad;
    const int bottom = compact != 0 ? 0 : bottomPad;
    const int channels = getFormat().getNumChannels();
    const int column = (width - margin - scaleWidth) / std::max(channels, 1);
    barRects.clear();
    clipRects.clear();
    textRects.clear();
    for (int c = 0; c < channels; ++c)
    {
        const juce::Rectangle<int> bar(scaleWidth + margin + c * column, margin + top, column - margin,
                                       height - 2 * margin - top - bottom);
        barRects.push_back(bar);
        // In compact layout this height is negative and the text box below has height 0; paint
        // skips the clip box by the compact flag and the text by isEmpty.
        clipRects.emplace_back(bar.getX(), margin, bar.getWidth(), top - 4);
        textRects.emplace_back(bar.getX() - 3, bar.getBottom(), std::max(0, bar.getWidth() + 6), bottom);
    }
    // The axis box reaches one margin beyond the bars at both ends, which is why its inset follows
    // the margin.
    axis->setBounds(margin, top, scaleWidth, height - top - bottom);
    axis->setVisible(compact == 0);
    axis->setInset(margin + 1);
}

void LevelMeter::resized()
{
    layoutBars();
}

bool LevelMeter::hasSettings() const
{
    return compact == 0;
}

// The numeric rows only list suggested values. Limits for hold time, drop rate and low-level
// factor are enforced in applySettings, whatever is entered here.
BaseAnalyzer::PropertyRepresentations LevelMeter::getPropertyRepresentations()
{
    using kelm::MultipleChoiceRepresentation;
    using kelm::TextEditorRepresentation;
    PropertyRepresentations rows;
    rows.push_back(std::make_shared<MultipleChoiceRepresentation<LevelMeterMode>>(
        scaleModeId, label("Meter scales"),
        std::vector<std::pair<std::string, LevelMeterMode>>{{label("Digital full-scale"), DigitalFullScale},
                                                            {label("K-20 (K-System large theater)"), KSystem20},
                                                            {label("K-14 (K-System home theater)"), KSystem14},
                                                            {label("K-12 (K-System broadcast)"), KSystem12}}));
    rows.push_back(std::make_shared<MultipleChoiceRepresentation<MeasurementMode>>(
        measurementModeId, label("Measurement mode"),
        std::vector<std::pair<std::string, MeasurementMode>>{{label("Sample peak"), SamplePeak},
                                                             {label("True peak"), TruePeak}}));
    rows.push_back(std::make_shared<TextEditorRepresentation>(peakHoldTimeId, label("Peak hold time (s)"),
                                                              std::vector<std::string>{"3", "5", "10", "30", "60"}));
    rows.push_back(std::make_shared<TextEditorRepresentation>(dropRateId, label("Level drop rate (dB/s)"),
                                                              std::vector<std::string>{"24", "48", "72", "96"}));
    rows.push_back(std::make_shared<TextEditorRepresentation>(
        midLevelId, label("Level Scale Threshold (dB)"),
        std::vector<std::string>{"-16", "-20", "-24", "-28", "-32", "-36", "-40", "-48"}));
    rows.push_back(std::make_shared<TextEditorRepresentation>(lowLevelScaleId,
                                                              label("Downscaling factor for low levels"),
                                                              std::vector<std::string>{"1", "2", "4", "6", "8"}));
    return rows;
}

void LevelMeter::applySettings()
{
    peakHoldTime = std::clamp(readSetting(properties, peakHoldTimeId, 3.0f), 0.0f, 60.0f);
    // A negative rate would make the fall gain exceed 1, and levels would grow during silence.
    dropRate = std::max(0.0f, readSetting(properties, dropRateId, 48.0f));
    // Must come before setScale, which rebuilds the ticks from this factor. A setting of 4 gives
    // 0.25; the lower limit of 1 also rules out a division by zero.
    lowLevelFactor = 1.0f / static_cast<float>(std::clamp(readSetting(properties, lowLevelScaleId, 1), 1, 64));
    setOversampling(readSetting(properties, measurementModeId, TruePeak) == TruePeak ? 4 : 1);
    setScale(readSetting(properties, scaleModeId, DigitalFullScale), readSetting(properties, midLevelId, -20.0f),
             -100.0f);
}

void LevelMeter::colourChanged()
{
    using kelm::ui::BaseTheme;
    backgroundColour = findColour(BaseTheme::meterBackgroundColourId);
    barBackgroundColour = backgroundColour.brighter(0.2f);
    warningColour = findColour(BaseTheme::meterWarningColourId);
    overColour = findColour(BaseTheme::meterOverColourId);
    normalColour = findColour(BaseTheme::meterNormalColourId);
    repaint();
}

juce::String LevelMeter::getPeakText(float heldPeak) const
{
    const double value = kelm::audio::gainToDecibels(static_cast<double>(heldPeak)) + headroom;
    // The negated comparison also catches NaN. On the digital scale a held 0.5 gives "-6.02"; on
    // K-20 a held 0.1 gives -20 + 20, so "0.00".
    if (!(value >= -192.0))
        return juce::String("-") + juce::String::charToString(static_cast<juce::juce_wchar>(0x221E));
    return juce::String::formatted("%.2f", value);
}

void LevelMeter::paint(juce::Graphics& g)
{
    g.fillAll(backgroundColour);
    if (barRects.size() != peak.size())
        return;
    const auto fillRows = [&g](const juce::Rectangle<int>& bar, int from, int to, juce::Colour colour)
    {
        if (to > from)
        {
            g.setColour(colour);
            g.fillRect(bar.getX(), from, bar.getWidth(), to - from);
        }
    };
    for (size_t c = 0; c < barRects.size(); ++c)
    {
        const auto& bar = barRects[c];
        if (bar.getWidth() <= 0 || bar.getHeight() <= 0)
            continue;
        const int top = bar.getY();
        const int bottom = bar.getBottom();
        const int yW = levelToY(bar, kelm::audio::decibelsToGain(static_cast<double>(warningThreshold - headroom)));
        const int yO = levelToY(bar, kelm::audio::decibelsToGain(static_cast<double>(overThreshold - headroom)));
        const int yP = levelToY(bar, peak[c]);
        const int yH = c < hold.size() ? levelToY(bar, hold[c]) : bottom;
        const int yR = c < rms.size() ? levelToY(bar, rms[c]) : bottom;
        const float held = c < hold.size() ? hold[c] : 0.0f;
        fillRows(bar, top, bottom, barBackgroundColour);
        if (mode != CustomInverted)
        {
            // The three fills meet at yW and yO, and fillRows drops empty spans, so each zone
            // appears only as far as the peak reaches. On a digital scale a peak of -12 dB fills
            // normal up to -14 and warning up to -12, and leaves the over zone empty.
            fillRows(bar, std::max(yP, yW), bottom, normalColour);
            if (yP < yW)
                fillRows(bar, std::max(yP, yO), yW, warningColour);
            if (yO < yW)
                fillRows(bar, std::max(yP, top), yO, overColour);
            const int holdRow = std::max(yH, top);
            fillRows(bar, holdRow, holdRow + 2, yH < yO ? overColour : yH >= yW ? normalColour : warningColour);
            const int rmsRow = std::max(yR, top);
            fillRows(bar, rmsRow, rmsRow + 2, juce::Colour(0xffffffff));
            if (c < clipRects.size() && compact == 0)
            {
                // The clip box compares with digital full scale in every mode drawn here, whereas
                // the text below changes colour from 0 on the scale, which on K-20 is already a
                // gain of 0.1.
                g.setColour(held >= 1.0f ? overColour : barBackgroundColour);
                g.fillRect(clipRects[c]);
            }
        }
        else
        {
            // Hangs from the top: a level of 1.0 has position 1, so yP equals top and nothing is
            // filled; the lower the gain, the further down the bar reaches.
            fillRows(bar, top, yP, overColour);
            const int holdRow = std::max(yH, top);
            fillRows(bar, holdRow, holdRow + 2, overColour);
            const int rmsRow = std::max(yR, top);
            fillRows(bar, rmsRow, rmsRow + 2, juce::Colour(0xffffffff));
        }
        if (c < textRects.size() && !textRects[c].isEmpty())
        {
            const bool over = static_cast<double>(held) >= kelm::audio::decibelsToGain(static_cast<double>(-headroom));
            g.setColour(over ? overColour : juce::Colour(0xffffffff));
            g.drawText(getPeakText(held), textRects[c], juce::Justification::centredBottom, false);
        }
    }
}
