#pragma once

#include "dsp/maths/MapScale.h"
#include "dsp/processors/BaseSpectralProcessor.h"
#include "dsp/processors/ProcessorParameter.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

/** Harmonic exciter: adds synthesized high-frequency content by transposing the spectrum up one octave with a
    phase vocoder, flattening the transposed images of tonal peaks above 5 kHz, shaping the result with an
    equaliser curve (low cut, low shelf, high shelf, high cut; by default about 10 to 20 kHz) and mixing it with
    the dry signal.

    Frames of N samples (the power of two nearest to 10 ms: 512 at 44.1 and 48 kHz), hop N / 8; Dolph-Chebyshev
    analysis window (96 dB side lobes) and a synthesis window that makes their product a Hann window of N / 4
    centred in the frame, so the dry path is reproduced exactly. Latency N + N / 8 (576 at 44.1 kHz).

    Threads: process on the audio thread under the spectral base's lock; parameters from the message thread.
    setFormats sizes every buffer; processSpectrum allocates nothing (equaliser curves are designed where the
    parameters are written). Non-finite input bins enter as 0, and the
    running synthesis phase is kept within (-pi, pi], so neither a bad sample nor hours of audio disturb it. */
namespace kelm::audio
{
class HighFrequencySynthesis : public BaseSpectralProcessor
{
public:
    enum ParameterIndex
    {
        dryLevelIndex = 0,
        effectLevelIndex,
        lowCutFrequencyIndex,
        lowCutSlopeIndex,
        lowShelfFrequencyIndex,
        lowShelfGainIndex,
        lowShelfSlopeIndex,
        highShelfFrequencyIndex,
        highShelfGainIndex,
        highShelfSlopeIndex,
        highCutFrequencyIndex,
        highCutSlopeIndex,
        parameterCount,
    };

    HighFrequencySynthesis();
    ~HighFrequencySynthesis() override;

    /** Refuses (false, nothing stored) unequal rates or channel counts and formats describeUnsupportedFormat
        refuses; otherwise chooses N, plans the frames, the octave map and the filter curve, and resets.
        Allocates. */
    bool setFormats(const AudioFormat& input, const AudioFormat& output) override;
    /** The base's reset, then the synthesis phase is emptied (the previous spectra stay). */
    void reset() override;
    /** "Zestora". */
    std::string getName() const override;
    ComplexSignal32 processSpectrum(ComplexSignal32& spectrum, const Signal32& frame, bool bypass) override;
    void updateWindows() override;

    /** As the base; an equaliser parameter then has its curve designed here and swapped in under the lock, so
        the audio thread never designs one. */
    void setParameterValue(int index, float value, const void* source, bool notify) override;
    void resetParameter(int index, bool notify, const void* source) override;

    /** The equaliser magnitude per bin (one row). */
    Signal32 getFilterCurve() const;
    /** The synthesized magnitudes of the last frame after the image flattening (channels x bins); tests. */
    Signal32 getLastSynthesisMagnitude() const;
    /** The peaks of the last frame as (channel, bin); tests. */
    std::vector<std::pair<int, int>> getLastPeaks() const;
    /** The bin of 5 kHz, from which peaks count. */
    int getPeakStartBin() const;

private:
    Signal32 designFilterCurve(const std::vector<float>& frequencies, int rows) const;
    /** Under the lock (setFormats). */
    void updateFilterCurve();
    void installFilterCurve();

    std::vector<TypedProcessorParameter<float>> parameters;

    int bins = 0;
    int peakStartBin = 0;
    std::vector<float> binFrequencies;
    MapScale octaveMap;
    Signal32 magnitude;
    Signal32 phase;
    Signal32 previousPhase;
    Signal32 previousMagnitude;
    bool hasPrevious = false;
    Signal32 synthesisPhase;
    bool hasSynthesisPhase = false;
    Signal32 image;
    Signal32 filterCurve;
    /** Serialises curve designs, so the last one swapped in is of the latest values. */
    std::mutex curveDesignMutex;
    std::vector<std::pair<int, int>> peaks;
};
} // namespace kelm::audio
