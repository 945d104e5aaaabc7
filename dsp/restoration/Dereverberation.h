#pragma once

#include "dsp/filters/FirFilter.h"
#include "dsp/maths/MapScale.h"
#include "dsp/maths/RealFft.h"
#include "dsp/processors/BaseSpectralProcessor.h"
#include "dsp/processors/ProcessorParameter.h"
#include "dsp/restoration/EmphasisCurve.h"
#include "dsp/restoration/ReverbTimeEstimator.h"
#include "dsp/signals/SignalFifo.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

/** Dereverberation ("DeRoomcast"): reduces the late reverberation of a recording, and optionally corrects the
    colouring of its early reflections.

    Late reverb: on short-time spectra of about 20 ms (N the power of two nearest to sampleRate / 50, hop N / 2,
    latency N + N / 2: 1536 samples at 44.1 kHz) the reverb in every bin is modelled as the peak envelope of the
    input magnitude decaying by 60 dB in "Reverb time" seconds, scaled by "Input reverb level" (and the optional
    emphasis curve). A spectral-subtraction gain, smoothed in time (onset-driven attack, level-driven release),
    relaxed where the reverb estimate stays far below the signal's floor and optionally smoothed across bins,
    mixes a dry and a reverb part at their output levels. setAutoReverbTime lets a blind estimator set
    "Reverb time" frame by frame.

    Early reflections ("ER mode"): while learning (1) a long transform of 8N points every N samples measures how
    the spectrum changes, divided by its smooth envelope over mel bands, tonal bins left out; the weighted average
    is the learnt colouration (4N + 1 magnitudes). While correcting (2) its inverse, limited to +-16 dB and shaped
    by the band curve, is applied as a minimum-phase FIR filter of 4N taps ahead of the spectral processing (no
    added latency). The learnt magnitudes survive reset; magnitudes of another bin count (learnt or saved at
    another rate) are resampled to 4N + 1 bins.

    Threads: every operation takes the processor's recursive lock (the spectral base's), the editor's getters
    included, but no design runs under it: a write of an emphasis parameter computes the emphasis curve, and a
    write of "ER mode", an ER filter parameter or the magnitudes builds the correction filter, on the writing
    thread (writers take turns on a lock of their own), and the lock is held only to copy what they read and to
    hand the result over; the next block takes it, and the curve or filter it replaces goes back to the next
    writer, so process neither allocates nor frees. Allocation: setFormats allocates; afterwards process
    allocates nothing. Not copyable. */
namespace kelm::audio
{
class Dereverberation : public BaseSpectralProcessor
{
public:
    enum class ERCMode : int
    {
        off = 0,
        learning = 1,
        correcting = 2,
    };

    enum ParameterIndex : int
    {
        reverbTimeIndex = 0,
        inputReverbLevelIndex = 1,
        outputDryLevelIndex = 2,
        outputReverbLevelIndex = 3,
        enableEmphasisFilterIndex = 4,
        lowShelfFrequencyIndex = 5,
        highShelfSlopeIndex = 16,
        spectralSmoothingIndex = 17,
        enableDrySignalIndex = 18,
        enableReverbSignalIndex = 19,
        residualModeIndex = 20,
        erModeIndex = 21,
        enableErCurveIndex = 22,
        erFilterGainIndex = 23,
        erLowCutFrequencyIndex = 24,
        erHighCutFrequencyIndex = 25,
        parameterCount = 26,
    };

    static constexpr int melBandCount = 128;
    static constexpr int melKernelTaps = 48;

    Dereverberation();
    ~Dereverberation() override;

    /** The frame size for a rate: the power of two nearest to the integer part of sampleRate / 50 (at equal
        distance the smaller); 0 for rates outside the supported range. */
    static int frameSizeFor(double sampleRate);

    /** Unchanged formats: true, nothing done. Refuses (false, nothing stored) formats whose channel counts or rates
        differ, without channels, or at an unsupported rate. Otherwise stores them, rebuilds everything (the
        early-reflection filter included), resets and returns true. */
    bool setFormats(const AudioFormat& input, const AudioFormat& outFormat) override;

    /** Restarts the gain, envelope and level trackers and the reverb-time estimator; keeps the early-reflection
        learning, queue and filter. */
    void reset() override;

    Signal32 process(const Signal32& input, bool bypass) override;

    /** "DeRoomcast". */
    std::string getName() const override;

    /** Writes the parameter, then computes what it changes off the audio thread (see the class note). */
    void setParameterValue(int index, float value, const void* source, bool notify) override;
    void resetParameter(int index, bool notify, const void* source) override;

    ComplexSignal32 processSpectrum(ComplexSignal32& spectrumIn, const Signal32& frame, bool bypass) override;

    /** Blind reverb-time estimation on or off; switching it on restarts the estimator. */
    void setAutoReverbTime(bool enabled);
    bool getAutoReverbTime() const;

    /** Copies of the last frame's input, output and late-reverb magnitudes (channels x (N/2 + 1)); empty before
        the first frame. The lock covers the copying only: the copy's storage is made outside it. */
    Signal32 getInputMagnitude() const;
    Signal32 getOutputMagnitude() const;
    Signal32 getReverbMagnitude() const;

    /** The late-reverb emphasis curve (parameters 5 to 16) at the frequencies (Hz). Allocates. */
    Signal32 computeEmphasisCurve(const std::vector<float>& frequencies) const;

    /** Rebuilds the early-reflection correction filter from the learnt magnitudes while "ER mode" is 2, or
        removes it when there are none or the mode is another; the next block takes it. */
    void updateEarlyReflectionsFilter();

    /** The minimum-phase response (1 channel, 4N samples) of the learnt colouration (inverse false) or of its
        correction (inverse true); empty when nothing is learnt or before the first format. */
    Signal32 getEarlyReflectionsCurve(bool inverse = false) const;
    /** 4N: the length of getEarlyReflectionsCurve. */
    int getEarlyReflectionsLength() const;
    /** The correction's band weighting at the frequencies (Hz): high-pass at "ER low cut frequency" x the "ER
        filter gain" x low-pass at "ER high cut frequency" (order 12 each); 0 at 0 Hz. */
    Signal32 computeEarlyReflectionsBandCurve(const std::vector<float>& frequencies) const;

    void clearEarlyReflectionMagnitudes();
    bool hasEarlyReflectionMagnitudes() const;
    Signal32 getEarlyReflectionMagnitudes() const;
    /** Stores the magnitudes (channel 0; resampled to 4N + 1 bins when they have another count, non-finite values
        counting as 1) and updateEarlyReflectionsFilter. */
    void setEarlyReflectionMagnitudes(const Signal32& magnitudes);
    /** True while a correction filter exists or is handed to the next block. */
    bool hasEarlyReflectionsFilter() const;

    /** Taps of the spectral-smoothing kernel (rebuilt by format changes only). */
    int getSmoothingKernelLength() const;

    /** Tonal-bin rejection of the learning: phase (count values, modified) is referred to the frame centre (odd
        bins shifted by pi); wherever a bin's phase agrees with both neighbours (summed wrapped differences below
        0.3) out takes previous in that bin and its neighbours, elsewhere measurement. */
    static void rejectTonalBins(const float* measurement, const float* previous, float* phase, float* out,
                                int count) noexcept;

private:
    void analyzeEarlyReflections(const Signal32& block);
    /** The work of a parameter write at index: the emphasis curve or the correction filter. */
    void rebuildAfterWrite(int index);
    /** The correction filter of the current magnitudes and ER parameters: null unless "ER mode" is 2 and
        something is learnt. Called with designLock; takes the lock only to copy the magnitudes. Allocates. */
    std::unique_ptr<FirFilter> buildCorrectionFilter() const;
    /** getEarlyReflectionsCurve of a copy of the magnitudes, without the lock; called with designLock. */
    Signal32 makeEarlyReflectionsCurve(const Signal32& magnitudes, bool inverse) const;
    /** The magnitudes' copy of the caller's own, copied under the lock into storage made outside it; the caller
        must not hold the lock. */
    Signal32 copyEarlyReflectionMagnitudes() const;
    void updateSmoothingKernel();
    void prepareEarlyReflections();
    /** earlyReflectionMagnitudes resampled to 4N + 1 bins when they have another count. */
    void fitEarlyReflectionMagnitudes();

    TypedProcessorParameter<float> reverbTime;
    TypedProcessorParameter<float> inputReverbLevel;
    TypedProcessorParameter<float> outputDryLevel;
    TypedProcessorParameter<float> outputReverbLevel;
    BoolProcessorParameter enableEmphasisFilter;
    EmphasisParameters emphasisBands;
    TypedProcessorParameter<float> spectralSmoothing;
    BoolProcessorParameter enableDrySignal;
    BoolProcessorParameter enableReverbSignal;
    BoolProcessorParameter residualMode;
    TypedProcessorParameter<ERCMode> erMode;
    BoolProcessorParameter enableErCurve;
    TypedProcessorParameter<float> erFilterGain;
    TypedProcessorParameter<float> erLowCutFrequency;
    TypedProcessorParameter<float> erHighCutFrequency;
    std::vector<ProcessorParameter*> parameterTable;

    bool autoReverbTime = false;
    static constexpr float releaseTime = 100.0f;
    float previousLevel = 0.0f;
    float attackState = 0.0f;
    float releaseState = 0.0f;
    Signal32 gainState;
    Signal32 decayEnvelope;
    Signal32 reverbMagnitude;
    Signal32 inputMagnitude;
    Signal32 outputMagnitude;
    Signal32 previousMagnitude;
    Signal32 floorMagnitude;
    float floorRise = 0.0f;
    Signal32 ones;
    /** The spectral-smoothing kernel, guarded by smootherLock. */
    std::vector<float> bandSmoother;
    mutable std::mutex smootherLock;
    Signal32 smoothedRow;
    Signal32 gains;
    std::vector<float> binFrequencies;
    ReverbTimeEstimator estimator;
    Signal32 emphasisCurve;
    int bins = 0;

    // Early-reflection stage.
    int longFftSize = 0;
    int erHop = 0;
    BoundedSignalFifo erQueue;
    RealFft erFft;
    Signal32 erWindow;
    std::vector<float> longBinFrequencies;
    Signal32 earlyReflectionMagnitudes;
    Signal32 previousErMagnitude;
    double erWeight = 0.0;
    std::unique_ptr<FirFilter> correctionFilter;
    /** Serialises the writers' designs and setFormats; taken before the lock where both are held. */
    mutable std::mutex designLock;
    /** Handed over by a writer while its flag is set (under the lock); the next block swaps them in, which leaves
        what they replace here for the next writer to free. */
    std::unique_ptr<FirFilter> pendingCorrectionFilter;
    bool correctionFilterPending = false;
    Signal32 pendingEmphasisCurve;
    bool emphasisCurvePending = false;
    std::vector<float> melSmoother;
    MapScale toMelScale;
    MapScale fromMelScale;
    Signal32 erMono;
    Signal32 erFrame;
    ComplexSignal32 erSpectrum;
    Signal32 erMagnitude;
    Signal32 erChange;
    Signal32 melBands;
    Signal32 melSmoothed;
    Signal32 erEnvelope;
    Signal32 erRatio;
    Signal32 erPhase;
    Signal32 erMeasurement;
    Signal32 erOnes;
};
} // namespace kelm::audio
