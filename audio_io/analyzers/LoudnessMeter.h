#pragma once

#include "audio_io/analyzers/BaseAnalyzer.h"
#include "dsp/maths/ItuLoudness.h"
#include "ui/MessageThread.h"
#include "ui/graphs/Axis.h"
#include "ui/graphs/CurveEditor.h"
#include "ui/layout/ChildTable.h"
#include "ui/widgets/GaugeComponent.h"
#include "ui/widgets/IconButton.h"

#include <atomic>
#include <cstdint>

/** Programme loudness after ITU-R BS.1770: momentary and short-term loudness as text, as two gauges and as curves
    over the last 30 seconds, the integrated loudness as a marker on the graph, the loudness range as text, and the
    area above the target level tinted. Windows of 100 ms without overlap.

    The measurement follows the transport: playing from a stop starts a new one, stop and pause pause it (resuming
    from a pause continues it). A stop can come from the audio device thread at the end of a play range, so the
    paused flag is atomic and the pause button follows at the next 40 ms tick, through an atomic flag (the audio
    thread neither allocates nor posts). Everything else runs on the message thread; the measurement itself
    inside the analyzer lock. */
class LoudnessMeter : public BaseAnalyzer, public juce::Button::Listener
{
public:
    enum PropertyIds
    {
        targetLevelId = 0
    };

    enum CurveKeys
    {
        targetCurveKey = 0,
        momentaryCurveKey = 1,
        shortTermCurveKey = 2
    };

    static constexpr double displayMinimum = -59.0;
    static constexpr double displayMaximum = -5.0;
    static constexpr double historySeconds = 30.0;
    static constexpr float floorLevel = -192.0f;
    static constexpr juce::uint32 momentaryColour = 0xffffde6f;
    static constexpr juce::uint32 shortTermColour = 0xff4682b4;
    /** A readout's header and value: first top, vertical pitch, column width. */
    static constexpr int readoutTop = 8;
    static constexpr int readoutPitch = 40;
    static constexpr int readoutWidth = 128;

    LoudnessMeter();
    ~LoudnessMeter() override;

    /** The base's prepare, then 100 ms windows without overlap and the measurement prepared for the format. A
        format the measurement cannot take (no usable rate) leaves the meter unprepared: readouts show minus
        infinity and nothing is analysed. */
    void prepare(const kelm::audio::AudioFormat& newFormat) override;
    /** Playing from anything but a pause restarts the measurement and unpauses; stop and pause pause. Any thread. */
    void transportStateChanged(int oldState, int newState) override;
    /** Shows a pause state flagged from another thread, then the base tick. */
    void timerCallback() override;
    bool processQueuedBlock(const kelm::audio::Signal32& block, std::int64_t position) override;
    bool hasSettings() const override { return true; }
    PropertyRepresentations getPropertyRepresentations() override;
    /** Reads the target level and redraws the tinted band above it. */
    void applySettings() override;

    /** Momentary and short-term readouts every window; with full also integrated loudness, range and marker. */
    void updateReadouts(bool full);
    /** "-∞" below the floor (and for what is not a number), otherwise one decimal place. */
    static juce::String formatLoudness(float loudness);

    void buttonClicked(juce::Button* button) override;
    void resized() override;
    void paint(juce::Graphics& g) override;

    /** The children in creation order; the readouts are placed by resized(). */
    static const kelm::ui::ChildTable<LoudnessMeter>& childTable();

    bool isPaused() const noexcept { return paused.load(); }
    bool isMeasuring() const noexcept { return prepared; }
    float getTargetLevel() const noexcept { return targetLevel; }
    double getLastFullUpdate() const noexcept { return lastFullUpdate; }
    const kelm::audio::ItuLoudness& getLoudness() const noexcept { return loudness; }
    kelm::ui::CurveEditor& getGraph() noexcept { return graph; }

private:
    /** Relative height of a loudness on the graph (not limited). */
    static double toGraph(double lufs) { return (lufs - displayMinimum) / (displayMaximum - displayMinimum); }
    /** A history as a curve of the graph: each value mapped to the display range and limited to it. */
    kelm::ui::Curve makeHistoryCurve(const kelm::audio::Signal32& history, juce::Colour colour) const;
    void resetMeasurement();
    /** One column of readouts when the height takes all four, else two. */
    static int readoutColumns(int height);
    /** Message thread: the pause button shows the paused flag. */
    void showPauseState();

    kelm::audio::ItuLoudness loudness;
    /** False until the measurement accepted a format. */
    bool prepared = false;
    std::atomic<bool> paused{true};
    float targetLevel = -23.0f;
    double lastFullUpdate = 0.0;
    /** The block with every non-finite sample as 0: one NaN would otherwise stay in the weighting filters. */
    kelm::audio::Signal32 cleanBlock;

    kelm::ui::Axis loudnessAxis;
    kelm::ui::CurveEditor graph;
    kelm::ui::GaugeComponent momentaryGauge, shortTermGauge;
    juce::Label momentaryHeader, shortTermHeader, integratedHeader, loudnessRangeHeader;
    juce::Label momentaryValue, shortTermValue, integratedValue, loudnessRangeValue;
    kelm::ui::Axis timeAxis;
    kelm::ui::IconButton resetButton, pauseButton;
    /** Raised by a transport change (on whichever thread, the audio thread too); the tick shows the pause state. */
    kelm::ui::CoalescedCall pauseStateDisplay{[this] { showPauseState(); }};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(LoudnessMeter)
};
