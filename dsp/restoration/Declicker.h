#pragma once

#include "dsp/processors/ProcessorParameter.h"
#include "dsp/restoration/SpectralRepairProcessor.h"
#include "dsp/signals/Signal.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

/** Repairs impulsive disturbances in the short-time spectrum ("Pristel"): clicks (impulses of up to a few
    milliseconds), crackle (dense, very short impulses) and thumps (low-frequency bursts).

    Per frame (N = the power of two nearest to rate / 25, 2048 at 44.1 and 48 kHz, overlap 4, latency N + N / 4):
    the tonal peaks of the spectrum are found; the phase-only spectrum without them gives a detection signal in
    which impulses stand out; click regions (its spread envelope above a median-relative threshold set by
    "ClickSensitivity", widened by "ClickExpand" and divided before and after the click by "ClickTimeSkew") and
    crackle spots (the detection signal above a threshold set by "CrackleSensitivity") are marked for
    reconstruction; optionally the magnitudes below "ThumpCutOff" may rise by at most 1.2 times per hop while an
    impulse is present; the marked samples are then rebuilt in eight iterations that alternate a spectral
    subtraction of the defect spectrum with substitution of the kept samples. "ResidualMode" outputs what was
    removed. With all detectors off the input passes unchanged (within float rounding).

    Threads: process, reset, flush and setFormats take the processor's recursive mutex (processSpectrum runs
    under it); the detection stage and getDetectionRates also take a plain detection mutex, so the editor can poll
    the rates while audio runs. Parameters are atomic and read once per use.
    Allocation: setFormats sizes every buffer; process allocates nothing afterwards (see BaseSpectralProcessor). */
namespace kelm::audio
{
class Declicker : public SpectralRepairProcessor
{
public:
    enum ParameterIndex
    {
        enableDecrackleIndex = 0,
        crackleSensitivityIndex = 1,
        enableDeclickIndex = 2,
        clickSensitivityIndex = 3,
        clickExpandIndex = 4,
        clickTimeSkewIndex = 5,
        enableDethumpIndex = 6,
        thumpSensitivityIndex = 7,
        thumpCutOffIndex = 8,
        residualModeIndex = 9,
    };

    Declicker();
    ~Declicker() override;

    /** Accepts what acceptsRepairFormats accepts; otherwise false and nothing of the processor's set-up changes.
        Builds the mask smoothing kernel (Hann of 0.16 ms, odd length) and the frame geometry, then resets.
        Allocates; not on the audio thread. */
    bool setFormats(const AudioFormat& input, const AudioFormat& outFormat) override;

    /** The base's reset, and forgets the previous magnitude, the detection peak and the counters (not the time of
        the last rate query). */
    void reset() override;

    /** "Pristel". */
    std::string getName() const override;

    /** One frame of the repair (see the class note). Bypassed, or for a frame whose largest absolute sample is
        below 1e-10, the spectrum is returned unchanged. Audio thread: no allocation, no exception. */
    ComplexSignal32 processSpectrum(ComplexSignal32& spectrumIn, const Signal32& frame, bool bypass) override;

    /** Clicks and crackles found per second since the previous query (every sample is examined in four frames
        and each channel counts apart, so the counts are divided by channels x 4 x the elapsed seconds); then the
        counters restart. 0 and 0 when no time has passed or the processor is unconfigured. Message thread; takes
        only the detection mutex. */
    void getDetectionRates(float& clicksPerSecond, float& cracklesPerSecond);

    /** Click regions and crackle spots counted since the last rate query or reset (per channel and frame). */
    int getClickCount() const;
    int getCrackleCount() const;

    /** The mask smoothing kernel of channel 0 (empty before setFormats). */
    const std::vector<float>& getSmoothingKernel() const noexcept { return smoothingKernel; }

private:
    void prepareBuffers();
    /** The tonal mask P (1 at peaks and their neighbours) from the magnitudes. */
    void findTonalPeaks();
    /** d := |inverse of the phase-only spectrum without the tonal peaks|, per channel. */
    void computeDetectionSignal();
    /** Fills the keep mask from the detection signal, and per channel whether anything was marked. */
    void detectDefects();
    void spreadEnvelope(const float* d, float* e, float forwardCoefficient, float backwardCoefficient) const;
    void smoothMask(int channel);
    /** Thump limiting into the limited magnitude and time frame; returns whether it acted. */
    bool limitThumps();

    static std::int64_t nowTicks();

    int clickCount = 0;
    int crackleCount = 0;
    std::int64_t lastRateQuery = 0;
    Signal32 previousMagnitude;
    bool hasPreviousMagnitude = false;
    float detectionPeak = 0.0f;
    std::vector<float> smoothingKernel;

    BoolProcessorParameter enableDecrackle;
    TypedProcessorParameter<float> crackleSensitivity;
    BoolProcessorParameter enableDeclick;
    TypedProcessorParameter<float> clickSensitivity;
    TypedProcessorParameter<float> clickExpand;
    TypedProcessorParameter<float> clickTimeSkew;
    BoolProcessorParameter enableDethump;
    TypedProcessorParameter<float> thumpSensitivity;
    TypedProcessorParameter<float> thumpCutOff;
    BoolProcessorParameter residualMode;

    mutable std::mutex detectionMutex;

    Signal32 magnitude;
    ComplexSignal32 unitPhase;
    Signal32 tonalMask;
    Signal32 detection;
    Signal32 envelope;
    Signal32 keepMask;
    Signal32 smoothedMask;
    Signal32 limitedMagnitude;
    Signal32 limitedFrame;
    Signal32 tonalPart;
    Signal32 defectSpectrum;
    ComplexSignal32 estimate;
    ComplexSignal32 scratchSpectrum;
    Signal32 scratchFrame;
    std::vector<float> medianScratch;
    std::vector<char> marked;
};
} // namespace kelm::audio
