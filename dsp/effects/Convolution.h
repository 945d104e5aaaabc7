#pragma once

#include "dsp/filters/Delay.h"
#include "dsp/filters/FirFilter.h"
#include "dsp/io/AudioFileOpener.h"
#include "dsp/processors/BaseAudioProcessor.h"
#include "dsp/processors/ProcessorParameter.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

/** Convolution reverb: convolves the input with impulse responses loaded from audio files, normalised by their
    energy, pre-delayed and mixed with the undelayed dry signal. Numbered slots hold a path and the response
    decoded and converted to the input format at load time. A slot no engine can read (one past the input's
    channel count, whose response converted for that count fits no engine) keeps only the response's length, which
    still counts as Lmax; the envelope shows the responses kept.

    Topologies: 0 mono input (the channels summed unscaled, output c = sum * channel c of slot 0); 1 parallel
    channels (output c = input c * channel c of slot 0); 2 matrix (output o = sum over c of input c * channel c
    of slot o, every response padded to the longest). Wet gain 1 / max(sqrt(Lmax S), 10^-9.6), with S the sum of
    r^2 = C sum(x^2) / N over the responses used. While the loaded set does not fit the format and topology
    (not valid) the input passes through dry and unscaled.

    Files: read through the opener given to the constructor in blocks of at most 65,536 frames until the reader
    stops (a truncated file gives its real length; nothing is allocated for a length a header claims). Refused,
    leaving the slot empty: anything the opener refuses, a response of no frames, longer than 30 s at its own
    rate, or holding non-finite samples, and a file whose reader reports that its audio ended or broke before
    its length (a cut or damaged compressed file; the error is the reader's text).

    Threads: process on the audio thread; parameters, the slot operations, isValid, prepareImpulseResponse and
    the accessors on the message thread. A file is decoded, converted and its engine built (FirFilter prepared
    for the block size) with no processor lock held (loads are serialised by a lock of their own); the new engine
    is swapped in under the processor lock and the old one released on the loading thread. A Topology change
    builds its engine the same way on the thread that writes the parameter. A block longer than the prepared size
    runs in slices of that size. process allocates only in the block after a PreDelay change (the delay line
    crossfades to its new length) and to grow a long block's output to a length it never had, and frees nothing. A
    new engine's first block computes every partition at once, so a new engine runs that block over silence before
    it is installed; after a reset the engine knows its history is silence and the next block costs what any block
    does. Non-finite samples enter the engine as 0. */
namespace kelm::audio
{
class Convolution : public BaseAudioProcessor
{
public:
    enum class Topology : int
    {
        monoInput = 0,
        parallelChannels = 1,
        matrixProcessing = 2,
    };

    enum ParameterIndex
    {
        dryLevelIndex = 0,
        reverbLevelIndex,
        topologyIndex,
        preDelayIndex,
    };

    explicit Convolution(AudioFileOpener opener);
    ~Convolution() override;

    /** Refuses (false) unequal rates and formats describeUnsupportedFormat refuses. Otherwise sets the pre-delay,
        rebuilds the engine from the responses as loaded (not converted again) and resets; true. Allocates. */
    bool setFormats(const AudioFormat& input, const AudioFormat& output) override;
    void setIntSetting(int blockSize) override;
    /** Clears the engine's and the pre-delay's history; costs no more than a block and allocates nothing. */
    void reset() override;
    /** As the base; a new Topology builds its engine here, off the audio thread (see applyTopology). */
    void setParameterValue(int index, float value, const void* source, bool notify) override;
    void resetParameter(int index, bool notify, const void* source) override;
    Signal32 process(const Signal32& input, bool bypass) override;
    /** "Convolve". */
    std::string getName() const override;

    /** Grows the slot list to slot + 1 when needed, loads the file into the slot and rebuilds the engine. True
        when the slot now holds a response; otherwise the slot is empty and error holds the reason. A negative
        slot is refused. Message thread; blocks only other loads while the file is read. */
    bool setImpulseResponseFile(int slot, const std::string& path, std::string& error);
    /** Loads a whole list, as a preset or chain carries it: slot i := paths[i] and the slots after the list are
        emptied (the slot count never shrinks), as setImpulseResponseFile slot by slot would, their errors
        discarded. Each file is decoded once whatever the spelling of its path (its device and inode tell it), a
        refusal included, and the slots naming it share that one response; the engine is rebuilt once. Message
        thread; blocks only other loads while the files are read. */
    void setImpulseResponseFiles(const std::vector<std::string>& paths);
    /** Reloads every slot from its path for the current input format (failed slots become empty, their errors
        discarded); the engine is not rebuilt (updateImpulseResponses or setFormats does that). */
    void clearImpulseResponses();
    /** Rebuilds the engine, the valid flag and the gain from the loaded responses. */
    void updateImpulseResponses();
    /** envelope's first row (its length the number of points) := the dB envelope of the loaded responses'
        magnitudes for display; empty when nothing is loaded. */
    void prepareImpulseResponse(Signal32& envelope);
    /** Response samples the envelopes have read since construction, so that a test can bound that work. Any thread. */
    std::int64_t getEnvelopeSamplesRead() const { return envelopeSamplesRead.load(std::memory_order_relaxed); }
    /** Samples of the responses the slots hold, a response that slots share counted once, so that a test can bound
        that memory. Message thread. */
    std::int64_t getResponseSamplesHeld() const;
    /** The file as a response in the current input format, or empty with error set (see the class note). */
    Signal32 loadImpulseResponse(const std::string& path, std::string& error) const;
    /** signal followed by zeros up to length frames (unchanged when already that long). */
    static Signal32 padToLength(const Signal32& signal, int length);

    /** Rebuilds first when Topology has changed. */
    bool isValid();
    /** The text after the last slash or backslash of the slot's path; empty outside the list. */
    std::string getImpulseResponseFileName(int slot) const;
    /** The slot's path; empty outside the list. */
    std::string getImpulseResponseFile(int slot) const;
    /** Lmax / input rate, in seconds (0 before formats are set). */
    double getImpulseResponseDuration() const;
    int getNumSlots() const;
    /** The normalisation gain in use. */
    float getGain() const;

private:
    struct Engine
    {
        std::unique_ptr<FirFilter> filter;
        Topology topology = Topology::monoInput;
        bool valid = false;
        bool gainComputed = false;
        float gain = 1.0f;
    };
    /** Whether a new engine runs its first block (silence) before it is installed: off the audio thread only. */
    enum class Warming
    {
        run,
        skip,
    };
    Engine buildEngine(Topology topology, const std::vector<Signal32>& slots, int lengthMax, int channels,
                       int maxFrames, Warming warm) const;
    void rebuildEngine(Warming warm);
    /** Each slot's response (empty past the slots an engine reads) and length in frames. */
    struct LoadedResponses
    {
        std::vector<Signal32> responses;
        std::vector<int> frames;
    };
    /** The responses for paths, each file decoded once whatever the spelling of its path and shared by the slots
        naming it; an empty path gives an empty slot without a decode. */
    LoadedResponses loadResponses(const std::vector<std::string>& slotPaths) const;
    /** Under the processor lock runs store (which sets paths and responses), then builds the engine for them without
        that lock and installs it, building again while the formats, the block size or the Topology moved meanwhile.
        The caller holds loadLock. */
    void storeAndInstall(const std::function<void()>& store);
    /** The slots an engine for that many channels reads: the first, or in a matrix one per output. Under lock. */
    std::vector<Signal32> engineSlots(int channels) const;
    static void primeEngine(FirFilter& filter, Topology mode, const Signal32& silence);
    void installEngine(Engine& engine);
    /** Builds the engine for a Topology that differs from the installed engine's, without the processor lock,
        and swaps it in; until then process keeps the engine it has, run as the topology it was built for. */
    void applyTopology();
    void updatePreDelay();
    void sizeBuffers();
    int maxBlockFrames() const;
    static int longestLength(const std::vector<int>& frames);

    mutable std::recursive_mutex lock;
    std::mutex loadLock;
    AudioFileOpener opener;

    TypedProcessorParameter<float> dryLevel;
    TypedProcessorParameter<float> reverbLevel;
    TypedProcessorParameter<Topology> topology;
    TypedProcessorParameter<float> preDelay;

    std::unique_ptr<FirFilter> engine;
    /** The topology the installed engine was built for: what process runs. */
    Topology engineTopology = Topology::monoInput;
    std::unique_ptr<FirFilter> retiredEngine; // replaced on the audio thread; released on the message thread
    Delay<float> preDelayLine;
    float gain = 1.0f;
    int lengthMax = 0;
    bool valid = false;
    std::vector<std::string> paths;
    std::vector<Signal32> responses;
    /** Each slot's response length: a slot past those an engine reads keeps its length but not its response. */
    std::vector<int> responseFrames;
    std::atomic<std::int64_t> envelopeSamplesRead{0};

    Signal32 work;
    Signal32 mono;
    Signal32 outputs[2];
    int nextOutput = 0;
    Signal32 sliceInput;
    /** The output of a block longer than the prepared size; kept across format changes, so that it grows once. */
    Signal32 longResult;
};
} // namespace kelm::audio
