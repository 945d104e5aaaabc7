#pragma once

#include "core/ThreadPool.h"
#include "dsp/filters/FirFilter.h"
#include "dsp/maths/RealFft.h"
#include "dsp/processors/BaseAudioProcessor.h"
#include "dsp/processors/ProcessorParameter.h"
#include "dsp/signals/Signal.h"
#include "dsp/signals/SignalFifo.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

/** The twelve-band FIR equaliser ("Balancia").

    Each band has a shape, frequency, gain, bandwidth, slope and resonance and acts on both channels, the mid or
    side signal, or the left or right channel. Designs turn the bands' magnitude responses into FIR filters in
    minimum, mixed or linear phase; they run on a private one-thread pool, and finished filters replace the
    running ones at a block boundary with a one-block Hann crossfade, primed first with the recent input so that
    no start-up transient is heard. Two spectrum analyzers feed an editor's display.

    Threads and locks: the audio thread runs process, which only tests for a finished design with a zero timeout.
    The worker runs designs one at a time from snapshots of the settings. Editors call the parameter setters,
    scheduleFilterDesign, the solo, bypass, link and analyzer calls on the message thread. setFormats, reset,
    setIntSetting and process hold the processing lock; the design queue and the analyzers have locks of their
    own, taken after the processing lock and never together; no design runs under a lock: setFormats designs for
    the new format on its caller's thread before it takes the processing lock; reset never designs. Settings are
    snapshotted for a design under a lock of their own that setFormats also takes, and a finished design made for
    another format than the current one is dropped.

    Real time: setFormats and setIntSetting size every buffer (histories, crossfade ramps, mid/side work,
    analyzer queues and FFT) for blocks up to the announced size (4096 frames when none is announced); design
    jobs prepare their filters for it on the worker. Replaced filters go to the queue's retire box, emptied by the
    next design job or the destructor. So process neither allocates nor frees filters; a block longer than
    announced goes through in pieces of the announced size, and only the block it returns grows for it. process
    never throws: a failed design is dropped and its text kept for getDesignError. Not copyable. */
namespace kelm::audio
{
class FirEqualizer : public BaseAudioProcessor
{
public:
    static constexpr int bandCount = 12;

    enum class FilterType : int
    {
        lowShelf = 0,
        peak = 1,
        highShelf = 2,
        lowCut = 3,
        notch = 4,
        bandPass = 5,
        highCut = 6,
        noFilter = 7,
        unused = 8,
    };

    enum class ChannelMode : int
    {
        both = 0,
        mid = 1,
        side = 2,
        left = 3,
        right = 4,
    };

    enum class PhaseMode : int
    {
        minimum = 0,
        mixed = 1,
        linear = 2,
    };

    /** 0 off; 1-4 input mid, side, left, right; 5-8 the same of the output. */
    enum class AnalyzerMode : int
    {
        off = 0,
        inputMid = 1,
        inputSide = 2,
        inputLeft = 3,
        inputRight = 4,
        outputMid = 5,
        outputSide = 6,
        outputLeft = 7,
        outputRight = 8,
    };

    /** First index of each row of the parameter table; band n (0-based) adds n. */
    enum ParameterIndex
    {
        filterTypeIndex = 0,
        frequencyIndex = 12,
        gainIndex = 24,
        bandWidthIndex = 36,
        slopeIndex = 48,
        channelModeIndex = 60,
        masterGainIndex = 72,
        phaseModeIndex = 73,
        latencyIndex = 74,
        spectrumAdaptivityIndex = 75,
        analyzerModeIndex = 76,
        autoGainIndex = 78,
        resonanceIndex = 79,
        parameterCount = 91,
    };

    /** Every value a design reads, as numbers, so that two designs can be compared: the band parameters, master
        gain, phase mode, latency, auto gain, solo and bypassed band, sample rate and channel count. */
    using SettingsKey = std::array<double, 7 * bandCount + 8>;

    /** What a design reads. The processor's live instance holds the registered parameter objects; a design works
        on a copy (the copy constructor snapshots every value), so later changes never disturb it. */
    struct FilterSettings
    {
        /** Parameters at their defaults, soloBand and bypassedBand -1, not prepared. */
        FilterSettings();
        FilterSettings(const FilterSettings& other);
        FilterSettings& operator=(const FilterSettings&) = delete;

        /** Stores channel count and rate and derives maxLength = round(0.24 fs), fftSize = twice the smallest power
            of two >= maxLength, the bin frequencies k fs / N and the auto-gain weighting (a 50 Hz first-order low
            pass over the bins, summing to 1). Allocates. */
        void prepare(int channels, double rate);
        /** Takes what prepare derived from other, which was prepared for the new format; other gets the values these
            settings had. Parameters stay. No allocation and no work of size: for use under a lock. */
        void swapPreparedWith(FilterSettings& other) noexcept;

        /** Latency of one stage: 0 (minimum), round(Latency fs / 1000) (mixed), maxLength / 2 (linear). */
        int getLatencySamples() const;

        SettingsKey makeKey() const;

        TypedProcessorParameter<PhaseMode> phaseMode;
        TypedProcessorParameter<float> latency;
        BoolProcessorParameter autoGain;
        TypedProcessorParameter<float> masterGain;
        std::array<TypedProcessorParameter<FilterType>, bandCount> filterType;
        std::array<TypedProcessorParameter<float>, bandCount> frequency;
        std::array<TypedProcessorParameter<float>, bandCount> gain;
        std::array<TypedProcessorParameter<float>, bandCount> bandwidth;
        std::array<TypedProcessorParameter<float>, bandCount> slope;
        std::array<TypedProcessorParameter<float>, bandCount> resonance;
        std::array<TypedProcessorParameter<ChannelMode>, bandCount> channelMode;

        int fftSize = 0;
        int maxLength = 0;
        /** Written by the editor while another thread may snapshot them. */
        std::atomic<int> soloBand{-1};
        std::atomic<int> bypassedBand{-1};
        double sampleRate = 0.0;
        int channelCount = 0;
        std::vector<float> binFrequencies;
        Signal32 autoGainWeighting;
    };

    /** A design's filters: up to two stages, the left/right one run as a mixing filter when linearPhase. */
    struct FilterResults
    {
        std::unique_ptr<FirFilter> midSideStage;
        std::unique_ptr<FirFilter> leftRightStage;
        bool linearPhase = false;
        /** The settings the design was made from. */
        SettingsKey designedFrom{};

        bool hasStages() const noexcept { return midSideStage != nullptr || leftRightStage != nullptr; }
    };

    /** The one-slot queue of designs in front of the worker: a design in flight (or its uncollected result) and
        one parked request, which only the newest request keeps. A job owns its settings snapshot and its
        promise; each running job, once done, starts the parked one. Also keeps the retire box, where the audio
        thread leaves replaced filters and dropped results for the worker (or the destructor) to free. */
    class FilterDesignQueue
    {
    public:
        /** Called on the worker with the snapshot before each design; tests use it to hold the worker inside a
            design or to make one fail (an exception thrown here fails the design). */
        using DesignHook = std::function<void(const FilterSettings&)>;

        /** One design request: design from the snapshot, prepare the stages for blocks of blockFrames, deliver. */
        struct DesignJob
        {
            DesignJob(const FilterSettings& settings, int maxBlockFrames)
                : snapshot(settings), blockFrames(maxBlockFrames)
            {
            }
            FilterSettings snapshot;
            int blockFrames;
            DesignHook hook;
            std::promise<FilterResults> promise;
        };

        /** A design's future with the job whose promise shares its state: while the job lives, the audio
            thread's get() frees nothing. */
        struct Delivery
        {
            std::future<FilterResults> future;
            std::shared_ptr<DesignJob> job;
        };

        explicit FilterDesignQueue(std::shared_ptr<ThreadPool> workerPool);
        /** Discards the parked job and stops the worker after the design in progress (its result is dropped). */
        ~FilterDesignQueue();
        FilterDesignQueue(const FilterDesignQueue&) = delete;
        FilterDesignQueue& operator=(const FilterDesignQueue&) = delete;

        /** Starts the job at once when no design is running (its future becomes current, or pending when a
            finished result still waits in current); otherwise parks it in place of any parked job. Any thread;
            takes the queue lock. */
        void submit(std::shared_ptr<DesignJob> job);

        /** The queue lock when it is free, else a lock that owns nothing: a caller that must not wait for it
            passes it to takeReadyResult and retire. */
        std::unique_lock<std::mutex> tryHold();

        /** Audio thread: a result that finished in the parked slot replaces the current one; the current
            finished result is handed over when maySwap, else kept. Zero-timeout test, never waits for a design. A
            failed design throws its exception here (and is gone). Takes the queue lock unless held owns it. */
        std::optional<FilterResults> takeReadyResult(bool maySwap, const std::unique_lock<std::mutex>* held = nullptr);

        /** What cancel forgot: the caller frees it, outside its locks (results hold whole filters). */
        struct Cancelled
        {
            Delivery current;
            Delivery pending;
            std::shared_ptr<DesignJob> job;
        };

        /** Forgets the current result, the parked job and its future; a running design finishes unseen. */
        [[nodiscard]] Cancelled cancel();

        /** Run by every job when its design is done: hands the parked job to the worker, or marks the worker
            idle. */
        void startPendingJob();

        /** Audio thread: keeps replaced filters until the worker frees them. Takes the queue lock unless held owns
            it. */
        void retire(FilterResults&& stages, const std::unique_lock<std::mutex>* held = nullptr);

        /** True when no design is running or parked (a finished result may wait). Tests poll it. */
        bool isIdle() const;

        /** Number of retired filter sets not yet freed (tests). */
        int getRetiredCount() const;

        /** The hook given to jobs made after this call; empty removes it. */
        void setDesignHook(DesignHook hook);
        DesignHook getDesignHook() const;

    private:
        static constexpr int retireSlots = 2;

        struct RetireBox
        {
            std::array<FilterResults, retireSlots> stages;
            std::array<Delivery, retireSlots> futures;
            std::array<std::shared_ptr<DesignJob>, retireSlots> jobs;
        };

        void runJob(const std::shared_ptr<DesignJob>& job);
        void startOnWorker(std::shared_ptr<DesignJob> job);
        /** Under the lock: keeps a dropped result's future (and the filters in it) for the worker to free. */
        void retireFuture(Delivery&& delivery);
        /** Under the lock: keeps the job of a taken result for the worker to free. */
        void retireJob(std::shared_ptr<DesignJob>&& job);
        /** Under the lock: moves the box's contents out; the caller frees them outside the lock. */
        RetireBox takeRetired();

        std::shared_ptr<ThreadPool> pool;
        mutable std::mutex lock;
        Delivery current;
        Delivery pending;
        std::shared_ptr<DesignJob> pendingJob;
        /** A job is on the worker (queued or running); it starts the parked one when it ends. */
        bool designRunning = false;
        RetireBox retired;
        DesignHook designHook;
    };

    FirEqualizer();
    /** Releases the pool, then stops the worker (after the design in progress) with the queue. */
    ~FirEqualizer() override;

    /** Accepts equal channel counts and rates within describeUnsupportedFormat's limits (else false and nothing
        changes); designs the filters on this thread without the processing lock, then under it prepares the
        settings, sizes every buffer and installs the filters. Histories stay. Throws a design failure (nothing
        changed then). Allocates; locks. */
    bool setFormats(const AudioFormat& input, const AudioFormat& output) override;

    /** Announces the largest block; sizes the buffers and prepares the installed filters for it. Locks. */
    void setIntSetting(int newBlockSize) override;

    /** outputDelay = the live settings' stage latency, doubled when both stages are installed. */
    LatencyInfo getLatencyInfo() override;

    /** Ignores a value equal to the current one; with the bandwidth link on, a peak band's gain change rescales
        its bandwidth by (|g_old| + 6) / (|g_new| + 6) without notification; then stores the value and schedules a
        design. */
    void setParameterValue(int index, float value, const void* source, bool notify) override;

    /** Writes the default as the base does, then schedules a design. */
    void resetParameter(int index, bool notify, const void* source) override;

    /** Schedules a design of the live settings. */
    void parametersChanged() override;

    /** Installs a design the worker has finished for the current format (a pending one keeps running on the
        worker and process installs it when done; nothing is designed here), and empties the filters' states, the
        histories and the analyzer queues. When the design queue is busy, the next process installs it first
        instead: a reset never waits for the queue under the processing lock. Audio thread: no allocation, no
        design, never throws (a failed design's text is kept for getDesignError). Locks. */
    void reset() override;

    /** The equalised block (the format's channel count; missing input rows count as silence). With bypass the
        input delayed by the reported latency. Before formats the input itself. Audio thread: see class note. */
    Signal32 process(const Signal32& input, bool bypass) override;

    std::string getName() const override;

    /** Snapshots the live settings and queues a design of them; nothing before usable formats. Message thread;
        takes only the queue lock. */
    void scheduleFilterDesign(const FilterSettings& liveSettings);

    /** Band 0..11 or -1 for none; stores it in the live settings and schedules a design. */
    void setSoloBand(int band);
    void setBypassedBand(int band);

    void setBandwidthLinked(bool linked) noexcept { bandwidthLinked.store(linked); }
    bool isBandwidthLinked() const noexcept { return bandwidthLinked.load(); }

    /** Editors that show spectra count themselves in and out; analysis runs only while the count is above 0. */
    void addAnalyzerClient() noexcept { analyzerClients.fetch_add(1); }
    void removeAnalyzerClient() noexcept { analyzerClients.fetch_sub(1); }

    bool hasNewAnalyzerSpectra() const noexcept { return analyzerUpdated.load(); }
    /** A copy of spectrum n (0 or 1): analyzerFftSize / 2 + 1 linear magnitudes, empty until the analyzer ran;
        clears the new-spectra flag. Allocates; takes the analyzer lock. */
    Signal32 getAnalyzerSpectrum(int n);
    /** Empties both spectra and raises the new-spectra flag (so that editors redraw). */
    void resetAnalyzers();

    /** The text of the last failed design collected by process; empty when the last one succeeded. Locks. */
    std::string getDesignError() const;

    /** The live settings: editors and the catalogue processors read them; parameters change through
        setParameterValue. */
    const FilterSettings& getSettings() const noexcept { return settings; }
    int getAnalyzerFftSize() const noexcept { return analyzerFftSize; }
    int getMinSwapInterval() const noexcept { return minSwapInterval; }
    FilterDesignQueue& getDesignQueue() noexcept { return *designQueue; }

    /** Calls visitor with the installed stages under the processing lock (tests, response plots). */
    template <typename Visitor>
    void visitInstalledStages(Visitor&& visitor)
    {
        std::lock_guard<std::recursive_mutex> guard(processingLock);
        visitor(static_cast<const FilterResults&>(installed));
    }

    /** The design of one snapshot: the bands' responses combined per channel group, turned into one or two
        stages. Pure; allocates; runs on the worker or, from setFormats, on the caller's thread. */
    static FilterResults designFilters(const FilterSettings& settings);
    /** One impulse response per magnitude channel (N/2 + 1 bins each) in the settings' phase mode. */
    static Signal32 designImpulseResponse(const FilterSettings& settings, const Signal32& magnitude);
    /** The shortest power-of-two window (from 256 up to maxLength) that keeps the response within 0.1 dB of the
        target wherever it lies above -48 dB, on every channel. */
    static int findFilterLength(const Signal32& impulseResponse, const Signal32& magnitude,
                                const FilterSettings& settings);
    /** The 1 x N time window of a response of `length` samples in the settings' phase mode. */
    static Signal32 makeDesignWindow(const FilterSettings& settings, int length);
    /** The linear magnitude of one band over the bin frequencies; a soloed shape becomes the filter that lets
        the band's region through. */
    static Signal32 makeBandResponse(const FilterSettings& settings, int band, bool soloed);

private:
    class DryDelay;

    void registerParameters();
    struct WorkBuffers;
    /** Buffers for blocks of up to blockFrames at a format. Allocates; touches nothing of the processor's. */
    static std::unique_ptr<WorkBuffers> makeWorkBuffers(int channels, double rate, int maxLength, int blockFrames,
                                                        int analyzerFrameSize);
    /** Under the processing lock: fresh become the buffers, the ones they replace are left in fresh (to be freed
        after the lock). */
    void installWorkBuffers(std::unique_ptr<WorkBuffers>& fresh);
    /** Prepares results for the announced block and makes them the installed filters; returns the filters they
        replace, for the caller to free outside the processing lock. */
    [[nodiscard]] FilterResults install(FilterResults&& results);
    /** process for a block of at most the announced size. */
    Signal32 processPiece(const Signal32& input, bool bypass);
    /** Whether a design was made for the current format (rate and channel count). */
    bool fitsFormat(const FilterResults& results) const;
    /** output := the stages applied to input [0, frames); leaves the stage-two input in stageTwoBuffer. */
    void filterBlock(const FilterResults& stages, const Signal32& input, Signal32& out);
    void updateCrossfadeRamps(int frames);
    void primeStage(FirFilter& stage, const BoundedSignalFifo& history);
    void runAnalyzers(const Signal32& dry, const Signal32& wet);
    bool drainAnalyzerFifo(BoundedSignalFifo& fifo, bool inputSide);
    void updateAnalyzer(const Signal32& frame, bool inputSide);
    void storeDesignError(const char* text) noexcept;
    /** A finished design for the current format from the queue (one for another format is retired); a failed
        one leaves its text for getDesignError. Under the processing lock. */
    std::optional<FilterResults> takeReadyDesign(bool maySwap, const std::unique_lock<std::mutex>* held = nullptr);
    /** Under the processing lock: a finished design replaces the installed filters without a crossfade. */
    void installReadyDesign(const std::unique_lock<std::mutex>* held);
    int getOutputDelay() const;

    mutable std::recursive_mutex processingLock;
    /** Held while setFormats rewrites the formats and the settings' format part, and while a design's snapshot is
        taken; after the processing lock when both are held. */
    std::mutex snapshotLock;
    int samplesSinceSwap = 0;
    int minSwapInterval = 0;
    /** A reset found the design queue busy: the next process installs a finished design first, as reset would. */
    bool installDesignFirst = false;
    std::atomic<int> analyzerClients{0};
    std::atomic<bool> bandwidthLinked{false};
    FilterResults installed;
    int rampFrames = 0;
    int analyzerFftSize = 0;
    std::atomic<bool> analyzerUpdated{false};
    mutable std::mutex analyzerLock;
    std::array<Signal32, 2> spectra;
    std::array<bool, 2> spectrumFilled{false, false};

    // Work buffers, sized for the format and the announced block.
    std::unique_ptr<WorkBuffers> work;
    int preparedBlockFrames = 0;
    std::atomic<int> designBlockFrames{0};
    int outputIndex = 0;
    /** A block longer than announced: the whole output (kept, so that it grows once). */
    Signal32 longOutput;
    std::array<char, 256> designError{};

    FilterSettings settings;
    std::array<TypedProcessorParameter<AnalyzerMode>, 2> analyzerMode;
    TypedProcessorParameter<float> spectrumAdaptivity;

    std::unique_ptr<FilterDesignQueue> designQueue;
    std::shared_ptr<ThreadPool> pool;
};
} // namespace kelm::audio
