#pragma once

#include "dsp/filters/FirFilter.h"
#include "dsp/maths/Interpolation.h"
#include "dsp/maths/LinearPrediction.h"
#include "dsp/maths/MapScale.h"
#include "dsp/maths/PhaseReconstruction.h"
#include "dsp/maths/RealFft.h"
#include "dsp/processors/BaseAudioProcessor.h"
#include "dsp/processors/ProcessorParameter.h"
#include "dsp/signals/AlternatingSignals.h"
#include "dsp/signals/SignalFifo.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

/** Filter correction ("Unveil"): removes the colouring of an unknown filter a recording passed through and
    replaces it with a chosen spectral balance.

    The source filter is learnt from the programme as a linear-prediction polynomial A (order L - 1, L =
    FilterLength x fs / 1000 + 1 coefficients, over Hamming-windowed blocks of 2L samples at a hop of L; blocks
    below "EstimationThreshold" are skipped). |A|, the inverse of the learnt envelope, times the target curve
    of "TargetModel", normalised to a 1/f-weighted mean of 1 and optionally scaled in dB by the emphasis points,
    is the correction magnitude; its minimum-phase impulse response (50 ms) filters the audio with no latency.
    While learning, the filter is redesigned at most every 40 ms of audio.

    Filters travel as (coefficients, sample rate) pairs. A filter learnt at another rate is warped onto the
    current bins by frequency (bins above its own Nyquist frequency take its last value), so its corrections land
    at the frequencies they were learnt at.

    Threads: process and every getter and setter take the processor's recursive mutex; editors read the curves
    from the message thread, copied under the mutex into storage allocated outside it. setFormats and reset take the
   lock too. setSourceFilter and setTargetFilter (a filter loaded while audio runs) hold it only to store the filter and
   to copy their inputs and then the design in: they design in rows of their own without it, one at a time, so that the
   audio thread never waits for a design it did not ask for. Allocation: setFormats allocates (for the longest
   FilterLength and every fixed target model); process then allocates nothing. Not copyable. */
namespace kelm::audio
{
class Deconvolution : public BaseAudioProcessor
{
public:
    enum class EstimationMode : int
    {
        /** The first qualifying block after a reset sets the source filter. */
        single = 0,
        /** Every qualifying block is averaged into the source filter. */
        average = 1,
        /** No estimation; reset keeps the source filter. */
        off = 2,
    };

    enum class TargetModel : int
    {
        automatic = 0,
        music = 1,
        musicDark = 2,
        musicLessHarsh = 3,
        speech = 4,
        custom = 5,
    };

    enum ParameterIndex : int
    {
        estimationModeIndex = 0,
        estimationThresholdIndex = 1,
        filterLengthIndex = 2,
        targetModelIndex = 3,
        masterGainIndex = 4,
        enableAnalyzersIndex = 5,
        enableEmphasisIndex = 6,
        firstPointActiveIndex = 7,
        firstPointFrequencyIndex = 19,
        firstPointLevelIndex = 31,
        parameterCount = 43,
    };

    static constexpr int pointCount = 12;

    /** A filter and the sample rate it belongs to. */
    struct RatedFilter
    {
        Signal32 coefficients;
        double sampleRate = 0.0;
    };

    Deconvolution();
    ~Deconvolution() override;

    /** Refuses (false, nothing stored) formats whose rates or channel layouts differ, without channels, or at a
        rate outside the supported range. Otherwise sizes everything, designs the filter and returns true. */
    bool setFormats(const AudioFormat& input, const AudioFormat& outFormat) override;

    /** Forgets the learnt source filter (unless EstimationMode is off), the average and the queued audio. */
    void reset() override;

    /** The corrected block times the master gain (or the input with bypass; learning continues). */
    Signal32 process(const Signal32& input, bool bypass) override;

    /** "Unveil". */
    std::string getName() const override;

    /** Designs the correction from the source filter, target and emphasis. */
    void updateFilter();

    RatedFilter getSourceFilter() const;
    /** Stores the filter (cut to N coefficients) and redesigns. A rate <= 0 or non-finite, or a non-finite
        coefficient, is refused: nothing changes. An empty signal clears it. */
    void setSourceFilter(const Signal32& coefficients, double sampleRate);

    /** The custom target while TargetModel is custom, else an empty signal; and its rate. */
    RatedFilter getTargetFilter() const;
    /** As setSourceFilter, for the custom target. */
    void setTargetFilter(const Signal32& coefficients, double sampleRate);
    bool hasTargetFilter() const;

    /** A copy of the last designed linear correction magnitude (1 x bins). */
    Signal32 getCorrectionCurve() const;
    /** A copy of the correction's impulse response (1 channel, 50 ms). */
    Signal32 getCorrectionResponse() const;
    /** Copies of the smoothed input and output magnitude spectra (1 x (M/2 + 1)). */
    std::pair<Signal32, Signal32> getAnalyzerSpectra() const;

    int getFftSize() const noexcept { return fftSize; }
    int getAnalyzerFftSize() const noexcept { return analyzerFftSize; }
    int getAnalyzerHop() const noexcept { return analyzerHop; }
    /** L for the current FilterLength and rate. */
    int getFilterCoefficientCount() const;

private:
    /** The rows, transforms and results of one design. The audio thread designs in its own under the mutex; the
        filter setters in a second one under designLock alone. */
    struct DesignWork
    {
        /** Sizes everything for the transform size, the bins and the response's taps. Allocates. */
        void prepare(int transformSize, int binCount, double rate, int responseTaps);

        int fftSize = 0;
        int taps = 0;
        RealFft fft;
        Signal32 coefficientFrame;
        ComplexSignal32 coefficientSpectrum;
        Signal32 rawResponse;
        Signal32 sourceResponse;
        Signal32 coarseResponse;
        Signal32 shortFilter;
        Signal32 minimumPhase;
        ComplexSignal32 designSpectrum;
        Signal32 designTime;
        PhaseReconstruction phaseReconstruction;
        MapScale rateWarp;
        double rateWarpRatio = 0.0;
        std::vector<BaseInterpolation::Point> curvePoints;
        /** The setters' copies of the inputs. */
        Signal32 sourceCopy, targetCopy, emphasisCopy;
        /** Results: the target curve (in: the one in force), the correction magnitude and one row of response. */
        Signal32 target;
        Signal32 curve;
        Signal32 response;
    };

    /** What a design starts from. */
    struct DesignInputs
    {
        const Signal32* source;
        double sourceRate;
        const Signal32* target;
        double targetRate;
        TargetModel model;
        /** False when the target curve in the work must be made again from the model (a new target filter). */
        bool targetCurveCurrent;
        const Signal32* emphasis;
    };

    void analyzeBlock(const Signal32& block);
    /** |FFT of the coefficients| over the current bins, warped from their rate when it differs, into out. */
    void filterResponse(DesignWork& work, const Signal32& coefficients, double rate, Signal32& out) const;
    /** The target curve of the inputs' model into work.target. */
    void computeTarget(DesignWork& work, const DesignInputs& inputs, const Signal32& sourceResponse) const;
    void computeAutomaticTarget(DesignWork& work, const DesignInputs& inputs, const Signal32& sourceResponse) const;
    /** The correction magnitude and its minimum-phase impulse response into work. Reads only what setFormats set
        besides the inputs. */
    void designCorrection(DesignWork& work, const DesignInputs& inputs) const;
    /** The minimum-phase impulse response of work.curve into work.response. */
    void makeMinimumPhaseResponse(DesignWork& work) const;
    /** Mutex held: takes over the work's curves and response into the response not held by the filter. */
    void installDesign(const DesignWork& work);
    DesignInputs currentInputs(bool targetCurveCurrent) const;
    /** Mutex held: the target curve of the model from the stored filters. */
    void updateTargetCurve();
    /** The setters' path: stores the filter and designs without the mutex. */
    void loadFilter(const Signal32& coefficients, double rate, bool isTarget);
    void updateEmphasisCurve();
    void updateAnalyzers(const Signal32& input, const Signal32& output);
    void prepareAnalysis(int coefficientCount);
    int coefficientCountFor(float filterLengthMs) const;
    /** Stores a source or target filter after the checks of setSourceFilter; false when refused. */
    bool storeFilter(const Signal32& coefficients, double rate, Signal32& filter, double& filterRate) const;

    /** Held by a setter's design and by setFormats, before the mutex: the setters' work and what setFormats sizes
        stay put while a setter designs without the mutex. */
    std::mutex designLock;
    DesignWork audioWork;
    DesignWork setterWork;
    /** Counts the designs taken over; a setter's design made beside another is dropped for a redesign by the
        audio thread at its next block, the target curve made again first when the setter brought a new target. */
    std::uint64_t designsInstalled = 0;
    bool redesignRequested = false;
    bool targetCurveStale = false;
    mutable std::recursive_mutex mutex;
    double timeSinceUpdate = 0.0;
    std::int64_t averageCount = 0;
    int fftSize = 0;
    int bins = 0;
    double sampleRate = 0.0;
    Signal32 sourceFilter;
    double sourceSampleRate = 0.0;
    Signal32 targetFilter;
    double targetSampleRate = 0.0;
    FirFilter correctionFilter;
    /** The response the filter holds and the one the next design writes, swapped per design so that the filter
        never shares the block being written. */
    Signal32 responses[2];
    int activeResponse = 0;
    std::vector<Signal32> responseList;
    Signal32 analysisWindow;
    Signal32 spectralWeights;
    Signal32 correctionCurve;
    std::vector<float> binFrequencies;
    BoundedSignalFifo inputQueue;
    Signal32 analysisBlock;
    LinearPredictionWorkspace prediction;
    std::vector<double> predictionCoefficients;
    Signal32 blockAverage;

    int analyzerFftSize = 0;
    int analyzerHop = 0;
    RealFft analyzerFft;
    Signal32 analyzerWindow;
    BoundedSignalFifo inputAnalyzerQueue;
    BoundedSignalFifo outputAnalyzerQueue;
    Signal32 analyzerFrame;
    ComplexSignal32 analyzerSpectrum;
    Signal32 analyzerMagnitude;
    Signal32 monoBlock;
    Signal32 inputSpectrum;
    Signal32 outputSpectrum;

    Signal32 emphasisCurve;
    Signal32 targetCurve;
    /** The target curves of the fixed models (music, music dark, music less harsh, speech) at the bins. */
    std::array<Signal32, 4> modelTargets;
    /** L for the longest FilterLength: what the analysis rows are sized for. */
    int largestCoefficientCount = 0;
    /** The emphasis points' working list. */
    std::vector<BaseInterpolation::Point> curvePoints;
    AlternatingSignals outputs;
    /** A block longer than the buffers: each slice's input, and the whole output (grown once, kept). */
    Signal32 longBlockSlice;
    Signal32 longBlockOutput;

    TypedProcessorParameter<EstimationMode> estimationMode;
    TypedProcessorParameter<float> estimationThreshold;
    TypedProcessorParameter<float> filterLength;
    TypedProcessorParameter<TargetModel> targetModel;
    TypedProcessorParameter<float> masterGain;
    BoolProcessorParameter enableAnalyzers;
    BoolProcessorParameter enableEmphasis;
    std::array<BoolProcessorParameter, pointCount> pointActive;
    std::array<TypedProcessorParameter<float>, pointCount> pointFrequency;
    std::array<TypedProcessorParameter<float>, pointCount> pointLevel;
    std::vector<ProcessorParameter*> parameterTable;
};
} // namespace kelm::audio
