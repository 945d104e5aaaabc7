#pragma once

#include "dsp/effects/FormantScaling.h"
#include "dsp/effects/TimePitchSupport.h"
#include "dsp/maths/MapScale.h"
#include "dsp/processors/BaseSpectralProcessor.h"
#include "dsp/processors/ProcessorParameter.h"

#include <array>
#include <string>
#include <vector>

/** Shifts the pitch without changing the duration and mixes up to four shifted voices, each with its interval,
    direction, fine tuning, volume and stereo pan.

    A phase vocoder on frames of N = the power of two nearest fs / 12.5 (4,096 at 44.1 kHz), overlap 8 (latency
    N + N/8): voice v with ratio r = 2^((FineTuning/100 + s x TransposeInterval) / 12) (s = -1 down) reads output
    bin k's magnitude at input position k / r and advances its phase by r times the true frequency of source bin
    round(k / r); a source bin's onset (magnitude above 1.5 times the last frame's) restarts the phase from the
    input, and the bins beside each spectral peak are locked to it. With "MaintainTimbre" the envelope of the
    owned formant scaler is divided out before the shift and multiplied back after, so formants stay put.

    Windows: a Dolph-Chebyshev analysis window (96 dB side lobes) and a synthesis window that makes their
    product a Hann window over N/4 centred in the frame, which overlap-adds to unity at the hop.

    Threads as the spectral base: process on the audio thread under the processor's lock, parameters from any
    thread (atomic; a change made before a frame is seen by that frame). After setFormats process allocates
    nothing, also while tunings, volumes, pans, voices and the smoothing move. */
namespace kelm::audio
{
class PitchScaleModification : public BaseSpectralProcessor
{
public:
    enum class TransposeDirection : int
    {
        up = 0,
        down = 1,
    };

    static constexpr int voiceCount = 4;

    /** Parameter indices: EnableVoice0..3 at 0..3, TransposeInterval 4..7, TransposeDirection 8..11,
        FineTuning 12..15, Volume 16..19, Pan 20..23, then these two. */
    static constexpr int enableVoiceIndex = 0;
    static constexpr int transposeIntervalIndex = 4;
    static constexpr int transposeDirectionIndex = 8;
    static constexpr int fineTuningIndex = 12;
    static constexpr int volumeIndex = 16;
    static constexpr int panIndex = 20;
    static constexpr int maintainTimbreIndex = 24;
    static constexpr int timbreSmoothingIndex = 25;

    PitchScaleModification();
    ~PitchScaleModification() override = default;

    /** Refuses (false, nothing stored) differing channel counts or rates and what describeUnsupportedFormat
        refuses; otherwise frame size, windows, the formant scaler, the frequency maps and every buffer.
        Allocates; not on the audio thread. */
    bool setFormats(const AudioFormat& input, const AudioFormat& output) override;
    void setIntSetting(int blockSize) override;
    /** The base's, on the input with non-finite samples entering as 0. */
    Signal32 process(const Signal32& input, bool bypass) override;
    /** The framing state only: the previous spectra and the voices' phases carry over. */
    void reset() override;
    /** "Change pitch". */
    std::string getName() const override;
    ComplexSignal32 processSpectrum(ComplexSignal32& spectrum, const Signal32& frame, bool bypass) override;
    void updateWindows() override;

    /** Rebuilds the frequency map of every voice whose tuning changed (every voice when forced). Under the lock;
        no allocation once setFormats has run. */
    void updateFrequencyMaps(bool force);

    /** Voice v's spectrum (magnitudes mapped and scaled, phases advanced and locked) into out. Under the lock. */
    void synthesizeVoice(int voice, const Signal32& magnitude, const Signal32& phase, const Signal32& phaseDelta,
                         ComplexSignal32& out);

    /** Voice v's pitch ratio from its current parameters. */
    double getPitchRatio(int voice) const noexcept;

    /** The owned formant scaler that estimates the timbre envelope (its "SmoothingWidth" follows
        "TimbreSmoothing" from the next frame on). */
    const FormantScaling& getTimbreEstimator() const noexcept { return timbre; }

    /** N for a rate: the power of two nearest fs / 12.5. */
    static int frameSizeFor(double sampleRate) noexcept;

private:
    struct Peak
    {
        int bin;
        int channel;
    };

    struct Voice
    {
        BoolProcessorParameter enable;
        TypedProcessorParameter<int> interval;
        TypedProcessorParameter<TransposeDirection> direction;
        TypedProcessorParameter<float> fineTuning;
        TypedProcessorParameter<float> volume;
        TypedProcessorParameter<float> pan;
        kelm::MapScale map;
        Signal32 phase;
        bool hasPhase = false;
        float ratio = 1.0f;
    };

    std::array<Voice, voiceCount> voices;
    BoolProcessorParameter maintainTimbre;
    TypedProcessorParameter<float> timbreSmoothing;
    FormantScaling timbre;

    Signal32 magnitude;
    Signal32 phase;
    Signal32 phaseDelta;
    Signal32 previousPhase;
    Signal32 previousMagnitude;
    bool hasPrevious = false;
    Signal32 mapped;
    ComplexSignal32 voiceSpectrum;
    ComplexSignal32 sum;
    std::vector<Peak> peaks;
    FiniteInputGuard inputGuard;
};
} // namespace kelm::audio
