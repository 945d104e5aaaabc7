#pragma once

#include "audio_io/analyzers/BaseAnalyzer.h"
#include "dsp/processors/SampleRateConversion.h"
#include "ui/graphs/Axis.h"

#include <list>
#include <memory>
#include <mutex>
#include <vector>

/** One vertical bar per channel: the peak level (instant rise, fall at the drop rate), a peak-hold line, an RMS
    line, a clip box above and the held peak as text below, on a digital or K-System scale whose low-level region
    may be compressed. True-peak mode measures the block upsampled four times.

    Producers only feed the base's queue; measuring, history, layout and painting run on the message thread, so
    paint reads the levels without a lock. The meter lock guards the measurement and the upsampler set-up and is
    taken after the analyzer lock. */
class LevelMeter : public BaseAnalyzer
{
public:
    // Fixed underlying types: a number read from a settings file is a valid value of the type until it is checked.
    enum LevelMeterMode : int
    {
        DigitalFullScale = 0,
        KSystem20 = 1,
        KSystem14 = 2,
        KSystem12 = 3,
        /** Gain reduction: neutral at 1.0, the bar hangs from the top; not offered in the settings. */
        CustomInverted = 4
    };

    enum MeasurementMode : int
    {
        SamplePeak = 0,
        TruePeak = 1
    };

    /** Property ids of the meter's container. */
    enum PropertyIds
    {
        scaleModeId = 0,
        measurementModeId = 1,
        peakHoldTimeId = 2,
        dropRateId = 3,
        midLevelId = 4,
        lowLevelScaleId = 5
    };

    LevelMeter();
    ~LevelMeter() override;

    /** Mode, headroom and thresholds from the mode (an unknown mode keeps headroom and thresholds), the mid level
        kept between the minimum level and the headroom; rebuilds the scale ticks. */
    void setScale(int mode, float midLevel, float minLevel);
    /** Stores the factor and clears the history; sets the upsampler up for a prepared format when above 1.
        Levels are kept. Takes the meter lock. */
    void setOversampling(int factor);
    /** 0: with scale and margins; 1: bars only; other values change only the flag. */
    void setCompact(int newCompact);
    /** Stores the hold time as given (not limited, properties untouched). */
    void setPeakHoldTime(float seconds);

    /** The recent raw window peaks padded at the oldest end with neutral values to cover the hold time: one row per
        channel, oldest first; empty before prepare. Message thread. */
    kelm::audio::Signal32 getLevelHistory();
    void layoutBars();

    /** 0 at the bottom of the bar, 1 at the top; not limited (a degenerate scale gives NaN or infinities). */
    double levelToPosition(double level) const;

    void prepare(const kelm::audio::AudioFormat& newFormat) override;
    void reset() override;
    bool processQueuedBlock(const kelm::audio::Signal32& block, std::int64_t position) override;
    bool hasSettings() const override;
    PropertyRepresentations getPropertyRepresentations() override;
    void applySettings() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void colourChanged() override;

    const std::vector<float>& getRms() const noexcept { return rms; }
    const std::vector<float>& getPeak() const noexcept { return peak; }
    const std::vector<float>& getHold() const noexcept { return hold; }
    int getMode() const noexcept { return mode; }
    float getHeadroom() const noexcept { return headroom; }
    float getMidLevel() const noexcept { return midLevel; }
    float getMinLevel() const noexcept { return minLevel; }
    float getWarningThreshold() const noexcept { return warningThreshold; }
    float getOverThreshold() const noexcept { return overThreshold; }
    float getDropRate() const noexcept { return dropRate; }
    float getLowLevelFactor() const noexcept { return lowLevelFactor; }
    float getPeakHoldTime() const noexcept { return peakHoldTime; }
    int getOversampling() const noexcept { return oversampling; }
    bool isCompact() const noexcept { return compact != 0; }
    const std::vector<juce::Rectangle<int>>& getBarRects() const noexcept { return barRects; }
    const std::vector<juce::Rectangle<int>>& getClipRects() const noexcept { return clipRects; }
    const std::vector<juce::Rectangle<int>>& getTextRects() const noexcept { return textRects; }
    kelm::ui::Axis& getAxis() noexcept { return *axis; }
    /** The text under a bar for a held peak: the level in scale units with two decimals, or "-∞" for silence. */
    juce::String getPeakText(float heldPeak) const;
    /** The pixel row of a level on a bar (the position limited to 0..1 first). */
    int levelToY(const juce::Rectangle<int>& bar, double level) const;

private:
    void updateScaleTicks();
    void measureBlock(const kelm::audio::Signal32& block, int factor);
    float neutralLevel() const noexcept { return mode == CustomInverted ? 1.0f : 0.0f; }
    void setUpsamplerFormats();

    std::mutex meterMutex;
    std::vector<float> rms, peak, hold;
    std::list<std::vector<float>> levelHistory;
    /** The vector of the current window's raw peaks (reused). */
    std::vector<float> newRms, newPeak;

    float dropRate = 48.0f;
    float lowLevelFactor = 0.25f;
    float peakHoldTime = 3.0f;
    int oversampling = 4;

    int mode = 0;
    float headroom = 0.0f;
    float midLevel = -100.0f;
    float minLevel = -100.0f;
    float warningThreshold = -14.0f;
    float overThreshold = -10.0f;

    int compact = 0;
    int scaleWidth = 30;
    int margin = 10;

    std::shared_ptr<kelm::audio::SampleRateConversion> upsampler;
    std::vector<juce::Rectangle<int>> barRects, clipRects, textRects;
    std::unique_ptr<kelm::ui::Axis> axis;

    juce::Colour backgroundColour, barBackgroundColour, warningColour, overColour, normalColour;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(LevelMeter)
};
