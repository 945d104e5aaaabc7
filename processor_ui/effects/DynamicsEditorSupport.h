#pragma once

#include "audio_io/analyzers/LevelMeter.h"
#include "dsp/io/BaseAudioWriter.h"
#include "dsp/signals/AudioFormat.h"
#include "ui/graphs/Curve.h"
#include "ui/graphs/CurveEditor.h"

#include <functional>
#include <optional>

/** What the dynamics editors share: two compact meters fed by the processor (processed level and gain change)
    read back as scrolling history curves, the transfer curve of the soft-knee compressor and its threshold and
    ratio markers. Message thread unless a function says otherwise. */
namespace kelm::effects
{
/** The processor's writer calls for one pair of meters (a band's calls for a multiband strip). Each takes the
    processor's lock, which process holds while it writes, so a list never changes under the audio thread. */
struct MeterHooks
{
    std::function<void(audio::BaseAudioWriter*)> addOutput;
    std::function<void(audio::BaseAudioWriter*)> removeOutput;
    std::function<void(audio::BaseAudioWriter*)> addGain;
    std::function<void(audio::BaseAudioWriter*)> removeGain;
};

/** A processed-level meter and a gain-change meter embedded in an editor and registered with the processor.
    The meters are the editor's children; the wiring only borrows them, and detach must run before they go. */
class EmbeddedMeters
{
public:
    /** Sets both meters up: compact, a five-second history, raw sample peaks (the gain history must hold the
        gains as applied, not an upsampled overshoot), the level meter on the digital scale and the change meter
        on the inverted one, both down to floorDb, on a faint background. */
    EmbeddedMeters(LevelMeter& levelMeter, LevelMeter& changeMeter, MeterHooks hooks, float floorDb);
    ~EmbeddedMeters();

    /** Prepares both meters for format, then adds them to the processor's lists. Prepared first, so that the
        audio thread never writes to a meter that has no queue yet. */
    void attach(const audio::AudioFormat& format);
    /** Removes both meters from the processor's lists; nothing when not attached. */
    void detach();
    /** detach, prepare for the new format, attach: what a format change posts to the message thread. */
    void reattach(const audio::AudioFormat& format) { attach(format); }
    bool isAttached() const noexcept { return attached; }

    /** The level history as curve 0 (light grey area up from the bottom) and the gain change as curve 1 (red area
        down from the top), each value at (dB - floor) / -floor within [0, 1], oldest at x 0. No points while the
        meters are unprepared. */
    ui::Curve levelCurve() const;
    ui::Curve changeCurve() const;
    /** Stores both curves under keys 0 and 1 and repaints the graph. */
    void showHistory(ui::CurveEditor& graph) const;

private:
    LevelMeter& level;
    LevelMeter& change;
    MeterHooks hooks;
    float floor;
    bool attached = false;
};

/** The history of one meter's first channel as a curve: values in dB mapped to (dB - floorDb) / -floorDb and
    clamped to [0, 1]; an empty history gives no points. */
ui::Curve historyCurve(LevelMeter& meter, float floorDb, juce::Colour fill, float fillBaseline);

/** The transfer curve of threshold, ratio and knee over pixels points from -60 to 0 dB input, each output level
    at (dB + 60) / 60, unclamped; white, 1.5 pixels. Fewer than 2 points give no curve points. */
ui::Curve transferCurve(float thresholdDb, float ratio, float kneeDb, int pixels);

/** The threshold and ratio markers of a transfer curve graph, keys 0 (threshold on the bottom edge), 1 (on the
    left edge) and 2 (ratio: right edge for a compressor, top edge for an expander), of the given size. */
void setTransferHandles(ui::CurveEditor& graph, float thresholdDb, float ratio, float handleSize);

/** The parameter writes a marker drag makes; both empty when nothing is written. */
struct TransferDrag
{
    std::optional<float> thresholdDb;
    std::optional<float> ratio;
};

/** Maps a dragged marker (x, y already in [0, 1]) to parameters and pins it to its edge. Marker 2 never crosses
    between compression (ratio 1 ... 100) and expansion (0.01 ... 0.999); a threshold at 0 dB leaves a compressor's
    ratio as it was and one at -60 dB an expander's, since the marker then says nothing about the ratio. Never
    yields a value that is not finite. threshold is the current x of marker 0. */
TransferDrag dragTransferHandle(int key, ui::CurveEditor::Handle& handle, float thresholdX, float currentRatio);
} // namespace kelm::effects
