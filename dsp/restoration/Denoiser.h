#pragma once

#include "core/ValueMapping.h"
#include "dsp/maths/MapScale.h"
#include "dsp/processors/BaseSpectralProcessor.h"
#include "dsp/processors/ProcessorParameter.h"
#include "dsp/restoration/EmphasisCurve.h"
#include "dsp/restoration/NoiseEstimator.h"

#include <array>
#include <vector>

/** The spectral noise reducer ("Calmira"): every short-time spectrum is compared bin by bin with a threshold
    derived from a noise profile; bins well above it pass, bins near or below it are attenuated by a smooth
    hyperbolic-tangent gate, never by more than "MaximumAttenuation". The gains are smoothed across frequency on
    128 mel bands (except at narrow peaks of the profile) and across time with attack and release times that
    speed up at level jumps, then applied to the magnitude with the phase kept.

    Frames: N = the power of two nearest to sampleRate / 25 (2048 at 44.1 and 48 kHz, 4096 at 96 kHz, 256 at
    8 kHz), hop N / 4; latency N + N / 4 (2560 at 44.1 kHz).

    The noise profile (linear magnitudes, channels x (N/2 + 1) bins, in the units of the spectral base: a sinusoid
    of amplitude A on a bin reads A) comes from "NoiseProfileMode":
    - adaptive (0): the noise-floor tracker of NoiseEstimator, broadband or combined after "EstimationMode";
    - frozen (1): the profile handed in with setNoiseProfile, unchanged until replaced; it survives reset and
      format changes (a profile of another shape is fitted with resizeByNearest at the next frame);
    - learn (2): the mean of all frames since the mode was chosen; the audio passes unchanged.
    The wizard's noise analysis learns a profile with its own NoiseEstimator fed with frames windowed by
    getAnalysisWindow, sets "NoiseProfileMode" to 1 and hands the profile in with setNoiseProfile.

    Threads: every public operation takes the processor's recursive mutex. The audio thread runs process; editors
    call getNoiseProfile, getInputSpectrum, setNoiseProfile and updateThresholdProfile from the message thread.
    Parameter writes are atomic and take effect at the next frame.

    Allocation: setFormats allocates; afterwards process allocates nothing (an emphasis curve re-evaluated after a
    band moved is written into storage sized there). getNoiseProfile and getInputSpectrum return private copies, so a
   caller holding one never makes the audio thread copy, made in storage allocated outside the lock. Not copyable. */
namespace kelm::audio
{
/** A (channels, length) signal whose channel c is source channel c modulo the source's channel count and whose
    sample k is source sample floor(k x sourceLength / length). All zeros when the source or the target shape is
    empty. Allocates the result. */
Signal32 resizeByNearest(const Signal32& source, int channels, int length);

/** As resizeByNearest, into dest (reshaped; no allocation when its storage is large enough and not shared).
    source and dest must be different signals. */
void resizeByNearestInto(const Signal32& source, int channels, int length, Signal32& dest);

class Denoiser : public BaseSpectralProcessor
{
public:
    /** Values of "NoiseProfileMode". */
    enum class NoiseProfileMode : int
    {
        adaptive = 0,
        frozen = 1,
        learn = 2,
    };

    /** Values of "EstimationMode" (adaptive profile only). */
    enum class EstimationMode : int
    {
        /** "Broadband": tonal components are kept out of the profile, so only broadband noise is reduced. */
        broadband = 0,
        /** "Combined": the raw magnitude is tracked, so narrowband noise is reduced too. */
        combined = 1,
    };

    /** Parameter indices. */
    enum ParameterIndex : int
    {
        reductionIndex = 0,
        maximumAttenuationIndex = 1,
        attackTimeIndex = 2,
        releaseTimeIndex = 3,
        noiseProfileModeIndex = 4,
        adaptationTimeIndex = 5,
        enableEmphasisFilterIndex = 6,
        lowShelfFrequencyIndex = 7,
        lowShelfGainIndex = 8,
        lowShelfSlopeIndex = 9,
        lowMidFrequencyIndex = 10,
        lowMidGainIndex = 11,
        lowMidBandWidthIndex = 12,
        highMidFrequencyIndex = 13,
        highMidGainIndex = 14,
        highMidBandWidthIndex = 15,
        highShelfFrequencyIndex = 16,
        highShelfGainIndex = 17,
        highShelfSlopeIndex = 18,
        residualModeIndex = 19,
        softKneeIndex = 20,
        estimationModeIndex = 21,
        parameterCount = 22,
    };

    /** Mel bands of the frequency smoothing and taps of its kernel. */
    static constexpr int melBandCount = 128;
    static constexpr int bandSmoothingTaps = 13;
    /** Lowest threshold value (about -192 dB), so the gate never divides by zero. */
    static constexpr float minimumThreshold = 2.5118864e-10f; // 10^-9.6

    /** Registers the parameters with their defaults; no format (audio passes through until setFormats). */
    Denoiser();
    ~Denoiser() override;

    /** The frame size for a sample rate: the power of two nearest to the integer part of sampleRate / 25 (at
        equal distance the smaller); 0 for rates this processor refuses (not finite, below 100 Hz or above
        10 MHz). */
    static int frameSizeFor(double sampleRate);

    /** Refuses (false, nothing changed) formats whose channel counts or sample rates differ, that have no
        channels, or whose rate frameSizeFor refuses. Otherwise stores them, sets the frame size (hop N / 4),
        prepares the estimator, the band-smoothing kernel and the mel scales, resets and returns true. The noise
        profile is kept. Allocates; not on the audio thread. */
    bool setFormats(const AudioFormat& input, const AudioFormat& outFormat) override;

    /** Empties the pipeline, the gain smoothing, the display spectrum and the estimator; keeps the noise profile
        and recomputes the threshold from it. */
    void reset() override;

    /** "Calmira". */
    std::string getName() const override;

    /** One frame: profile update, gate, smoothing and gains (or the input unchanged in learn mode or bypass).
        A spectrum of another shape than the configured channels x (N/2 + 1) is returned unchanged. */
    ComplexSignal32 processSpectrum(ComplexSignal32& spectrumIn, const Signal32& frame, bool bypass) override;

    /** A copy of the threshold profile (the curve the gate compares against: the profile shaped by the emphasis
        curve and scaled by "Reduction", never below minimumThreshold) when threshold is true, else of the noise
        profile. Empty before a profile exists. Any thread; allocates the copy. */
    Signal32 getNoiseProfile(bool threshold) const;

    /** Replaces the noise profile (any shape: one fitted to the current frame shape at the next frame) and
        recomputes the threshold. In frozen mode it stays until replaced; in adaptive and learn modes the next
        frame overwrites it. Always true. Any thread; allocates. */
    bool setNoiseProfile(const Signal32& profile);

    /** A copy of the input magnitude spectrum with a slow fall (96 dB per second), for display. Any thread;
        allocates the copy. */
    Signal32 getInputSpectrum() const;

    /** One linear gain per frequency (Hz), one channel: the product of the low shelf, the two peaking bands and
        the high shelf set by parameters 7 to 18; 1 everywhere with all four gains at 0 dB. Allocates. */
    Signal32 computeEmphasisCurve(const std::vector<float>& frequencies) const;

    /** Recomputes the threshold profile and the narrowband and broadband masks from the noise profile (nothing
        while it has no channels). Any thread, lock held or not. */
    void updateThresholdProfile();

    /** Bin centre frequencies in Hz (k x sampleRate / N). Not locked: read it between format changes. */
    const std::vector<float>& getBinFrequencies() const noexcept { return binFrequencies; }

protected:
    /** The gain engine for one frame: writes the processed spectrum into spectrum (magnitude and phase of the
        input, mag = |spectrum|). */
    void reduceNoise(ComplexSignal32& spectrumIn);
    /** updateThresholdProfile without taking the lock or re-evaluating the emphasis curve. */
    void updateThresholdFromCurve();
    /** Re-evaluates the cached emphasis curve at the bin frequencies (no allocation after setFormats). */
    void refreshEmphasisCurve();

    Signal32 noiseProfile;
    Signal32 thresholdProfile;
    Signal32 narrowbandMask;
    Signal32 broadbandMask;
    Signal32 smoothedGains;
    Signal32 previousGains;
    Signal32 inputSpectrum;
    std::vector<float> binFrequencies;
    float previousLevel = 0.0f;
    float attackState = 0.0f;
    float releaseState = 0.0f;
    /** The 13-tap Hann kernel of the band smoothing (unit sum). */
    std::vector<float> bandSmoother;
    /** Per band, 1 / (the kernel weight that falls on bands 0 ... 127), so the edge bands keep their level. */
    std::vector<float> bandSmootherNormalisation;
    MapScale toMelScale;
    MapScale fromMelScale;
    NoiseEstimator estimator;

    TypedProcessorParameter<float> reduction;
    TypedProcessorParameter<float> maximumAttenuation;
    TypedProcessorParameter<float> attackTime;
    TypedProcessorParameter<float> releaseTime;
    TypedProcessorParameter<NoiseProfileMode> noiseProfileMode;
    TypedProcessorParameter<float> adaptationTime;
    BoolProcessorParameter enableEmphasisFilter;
    EmphasisParameters emphasisBands;
    BoolProcessorParameter residualMode;
    TypedProcessorParameter<float> softKnee;
    TypedProcessorParameter<EstimationMode> estimationMode;

private:
    /** Sizes every working signal for the current format. */
    void sizeBuffers();

    std::vector<ProcessorParameter*> parameterTable;
    Signal32 emphasisCurve;
    /** The working row of its evaluation. */
    Signal32 emphasisFactor;
    /** The band settings emphasisCurve was evaluated with, so an unchanged rewrite costs nothing. */
    EmphasisBands emphasisSettings;
    /** The profile fitted to the frame shape; swapped with noiseProfile. */
    Signal32 profileScratch;
    Signal32 magnitude;
    Signal32 phase;
    Signal32 gains;
    Signal32 melGains;
    Signal32 melSmoothed;
    Signal32 bandGains;
    int bins = 0;
};
} // namespace kelm::audio
