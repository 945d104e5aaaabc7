#pragma once

#include "dsp/filters/IirFilter.h"
#include "dsp/maths/RealFft.h"
#include "dsp/processors/BaseAudioProcessor.h"
#include "dsp/processors/ProcessorParameter.h"
#include "dsp/restoration/SinusoidalSynthesis.h"
#include "dsp/signals/AlternatingSignals.h"
#include "dsp/signals/Signal.h"

#include <mutex>
#include <string>
#include <vector>

/** Removes mains hum and buzz ("Silvane"): a fundamental between 40 and 500 Hz with a chosen number of harmonics,
    optionally only the odd ones.

    The actual fundamental is tracked near the nominal "FundamentalFrequency" from the phase advance of its spectral
    peak between analyses (analysis length about 100 ms, hop about 40 ms: 4096 / 2048 at 44.1 and 48 kHz); a
    measured drift larger than "Adaptivity" (Hz per second) per hop pulls the estimate 30 % back to the nominal
    value instead. Harmonics are removed in one of two ways:
    - normal mode: per harmonic a SinusoidalSynthesis measures the component in what the lower harmonics left and
      the synthesised sinusoid is subtracted, one hop at a time (latency one hop: output comes in pieces of a hop);
    - "AggressiveMode": per harmonic a band-pass (Q 25) is subtracted, a cascade of notches (no latency).
    "ResidualMode" outputs the removed hum instead. Bypass returns the input block at once while the tracking goes
    on; the frames that waited for removal when bypass began come out first when it ends.

    Blocks of any length may be passed: a long block is worked through in pieces of at most a hop, so the output
    equals that of hop-sized calls and the buffers stay bounded.

    Threads: process, reset, flush, setFormats, getLatencyInfo, getHarmonics and getSpectrum take the processor's
    recursive mutex; parameters are atomic and may be set from any thread, and take effect with the next block.
    Allocation: setFormats, reset and setIntSetting size every buffer for blocks of up to max(block size, 4096)
    frames; process then allocates nothing (a longer block grows the output buffers once). The returned block is
    one of two output buffers used in turn: a caller may keep the last block while it asks for the next, but one
    that keeps more makes process allocate a fresh buffer. */
namespace kelm::audio
{
class Dehummer : public BaseAudioProcessor
{
public:
    static constexpr int maxHarmonics = 96;

    enum ParameterIndex
    {
        fundamentalFrequencyIndex = 0,
        sensitivityIndex = 1,
        adaptivityIndex = 2,
        numberOfHarmonicsIndex = 3,
        onlyOddHarmonicsIndex = 4,
        aggressiveModeIndex = 5,
        residualModeIndex = 6,
    };

    /** One harmonic for the editor: its frequency in Hz and whether it is being removed as a stable component. */
    struct HarmonicInfo
    {
        float frequency = 0.0f;
        bool active = false;
    };

    Dehummer();
    ~Dehummer() override;

    /** Accepts equal channel counts (at least one) and equal sample rates; anything else returns false and changes
        nothing of the processor's own set-up. Sizes the analysis (the power of two nearest to rate / 10) and the
        hop (nearest to rate / 25), then resets. Allocates; not on the audio thread. */
    bool setFormats(const AudioFormat& input, const AudioFormat& output) override;

    /** Stores the block size and sizes the output buffer for it. */
    void setIntSetting(int blockSize) override;

    /** Streaming; latency 0 in aggressive mode, one hop otherwise. */
    LatencyInfo getLatencyInfo() override;

    /** Empties the queues, forgets the spectra and the components, and returns the tracking to the nominal
        frequency. No allocation. */
    void reset() override;
    /** Same as reset. */
    void flush() override;

    /** See the class note. Unconfigured, the block itself is returned. Rows missing from a block with fewer
        channels than the format read as silence. Audio thread: no allocation once sized, no exception. */
    Signal32 process(const Signal32& input, bool bypass) override;

    /** "Silvane". */
    std::string getName() const override;

    /** The harmonics currently removed, in order: frequency and activity (always active in aggressive mode). */
    std::vector<HarmonicInfo> getHarmonics();

    /** A copy of the peak-hold magnitude spectrum of the analyses, one row of 2 x analysis size + 1 bins (4 times
        zero-padded, falling by 96 dB per second); empty before the first analysis. The hold is kept up while this
        is called at least once a second; after a longer pause it starts again from the last analysis (whatever it
        held then had fallen by 96 dB or more). Takes the lock; after a pause it transforms the last analysis
        there (about a tenth of a millisecond). */
    Signal32 getSpectrum();

    /** Harmonic number of slot i: 2i + 1 with "OnlyOddHarmonics", else i + 1. */
    int getHarmonicNumber(int i) const;

    /** The fundamental being tracked, in Hz. */
    float getTrackedFundamental() const;
    int getAnalysisSize() const noexcept { return analysisSize; }
    int getHopSize() const noexcept { return hopSize; }

private:
    /** Grows the output blocks to hold frames if they are smaller, then makes the next one in turn currentOutput. */
    void takeOutputBlock(int frames);
    /** Appends frames [start, start + count) of the input (count <= hop) to the analysis queue and analyses once
        a whole analysis length is queued. */
    void feedAnalysis(const Signal32& input, int start, int count);
    void analyzeBlock();
    void trackFundamental(const ComplexSignal32& spectrum);
    void updatePeakSpectrum();
    /** Appends to the removal queue and moves every finished frame to the output at outputFrames. */
    void feedRemoval(const Signal32& input, int start, int count, int& outputFrames);
    void removeNormal(int& outputFrames);
    void removeAggressive(int& outputFrames);
    /** work (count frames) := hum removed from chunkBuffer's first count frames. */
    void removeWithSynthesis(int count);
    void removeWithNotches(int count);
    void emitChunk(int count, int& outputFrames);
    void dropChunkFrames(int count);

    mutable std::recursive_mutex mutex;

    int channelCount = 0;
    double sampleRate = 0.0;
    int analysisSize = 0;
    int hopSize = 0;
    float fundamental = 50.0f;

    RealFft analysisFft;
    RealFft paddedFft;
    std::vector<IirFilter64> notchFilters;
    FilterCoefficients notchCoefficients;
    std::vector<SinusoidalSynthesis> synthesizers;

    Signal32 peakSpectrum;
    bool hasPeakSpectrum = false;
    /** Whether an analysis ran since the last reset: summed then holds its windowed block. */
    bool hasAnalysis = false;
    /** Analyses since getSpectrum was last called; at spectrumWatchAnalyses (about a second) and beyond nobody is
        taken to watch the display spectrum. */
    int analysesSinceSpectrumRead = 0;
    int spectrumWatchAnalyses = 0;
    Signal32 analysisWindow;
    ComplexSignal32 previousSpectrum;
    bool hasPreviousSpectrum = false;

    /** Input waiting for analysis: analysisFrames per row. */
    Signal32 analysisBuffer;
    int analysisFrames = 0;
    /** Input waiting for removal: chunkFrames per row. */
    Signal32 chunkBuffer;
    int chunkFrames = 0;
    /** Output blocks used in turn, so that a caller holding the last one while it asks for the next (out =
        process (...)) costs no copy. `currentOutput` is the one being written. */
    AlternatingSignals outputBlocks;
    Signal32* currentOutput = nullptr;

    Signal32 summed;
    Signal32 padded;
    ComplexSignal32 spectrum;
    ComplexSignal32 paddedSpectrum;
    Signal32 magnitude;
    Signal32 paddedMagnitude;
    Signal32 work;
    Signal32 component;
    Signal64 work64;
    Signal64 filtered64;

    TypedProcessorParameter<float> fundamentalFrequency;
    TypedProcessorParameter<float> sensitivity;
    TypedProcessorParameter<float> adaptivity;
    BoolProcessorParameter onlyOddHarmonics;
    TypedProcessorParameter<int> numberOfHarmonics;
    BoolProcessorParameter aggressiveMode;
    BoolProcessorParameter residualMode;
};
} // namespace kelm::audio
