#pragma once

#include "core/BinaryStream.h"
#include "core/Guid.h"
#include "core/PropertyContainer.h"
#include "core/Range.h"
#include "dsp/processors/ProcessorParameter.h"
#include "dsp/signals/AudioFormat.h"
#include "dsp/signals/Signal.h"

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

/** The interface of every audio processor: formats, indexed parameters with listeners, streaming processing,
    latency reporting, an optional analysis pass and a compact saved state.

    Lifecycle: construct (the derived constructor registers its parameters with addParameter), setFormats,
    optionally setIntSetting, reset; then process per block, with setPosition and reset/flush when the source
    position jumps; saveState/loadState between blocks.

    process is a stream: output stays time-aligned with the input and may lag it by up to getLatencyInfo().latency
    frames, so a call may return fewer (even zero) frames than it was given; callers loop until they have the
    length they need, and push silence after the end of a stream to get its tail.

    Threads: parameter values are atomic, so editors call setParameterValue on the message thread while the audio
    thread runs process. The base holds no lock for processing; derived processors that keep processing state
    guard process, reset, flush and format changes with a recursive mutex of their own. Listeners are added and
    removed on the message thread and told on the thread that made the change (an automation worker too): the
    list has a lock of its own, held while they are told, so a listener must not wait there for another thread
    that adds or removes one.

    Processors are shared (std::shared_ptr) and not copyable: the parameter table points into the derived object. */
namespace kelm::audio
{
class ProcessorUI;

/** How a processor's output relates to its input in time and length. */
struct LatencyInfo
{
    static constexpr int streamingMode = 0;
    /** The processor needs analyze calls over the whole input before the real run. */
    static constexpr int analysisPassMode = 1;
    /** The processor produces exactly outputLength frames. */
    static constexpr int fixedLengthMode = 2;

    int mode = streamingMode;
    /** Processing latency in frames: how much further input it takes to get out the last input frame. */
    int latency = 0;
    /** Frames by which the output is delayed; offline tasks discard this many frames from its start. */
    int outputDelay = 0;
    /** Output frames per input frame. */
    double rateRatio = 1.0;
    /** Total output frames in fixedLengthMode; -1 otherwise. */
    std::int64_t outputLength = -1;
};

class BaseAudioProcessor : public PropertyContainer
{
public:
    /** Told of parameter, gesture, state and format changes on the thread that made them; every operation is
        empty here, so a listener overrides only what it needs. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** value is the value requested, not the clamped one; source is whoever made the change (null for loading
            and internal changes). */
        virtual void parameterChanged(int index, float value, const void* source);
        virtual void gestureStarted(int index);
        virtual void gestureEnded(int index);
        /** After every loadState that succeeded. */
        virtual void stateLoaded();
        virtual void formatChanged(const AudioFormat& input, const AudioFormat& output);
    };

    /** Marks the custom-data section of a saved state (bytes AF D0 5D 04 EB 05 A0 96 in file order). */
    static constexpr std::uint64_t defaultCustomDataTag = 0x96A005EB045DD0AFull;

    /** Property id of the Range<long long> of source frames the processor is being run over, when present. */
    static constexpr int processingRangePropertyId = 3;

    BaseAudioProcessor() = default;
    ~BaseAudioProcessor() override = default;
    BaseAudioProcessor(const BaseAudioProcessor&) = delete;
    BaseAudioProcessor& operator=(const BaseAudioProcessor&) = delete;

    /** The property container's change hook; empty. */
    void propertyChanged(int id, const Variant& value) override;

    /** The only way formats change. With both formats equal to the current ones: true and nobody is told.
        Otherwise stores both, tells every listener formatChanged and returns true. Derived processors reconfigure
        here (allocating as needed) and may return false for formats they refuse. Not on the audio thread. */
    virtual bool setFormats(const AudioFormat& input, const AudioFormat& output);

    /** The largest number of frames the caller will pass to one process call. */
    virtual void setIntSetting(int blockSize);

    /** Streaming, latency 0, output delay 0, rate ratio 1. Derived processors report their own. */
    virtual LatencyInfo getLatencyInfo();

    /** The parameter's range; 0..0 for a null slot. An index outside the table throws std::out_of_range
        "Parameter index". */
    virtual void getParameterRange(int index, float* minimum, float* maximum) const;

    /** 0 <= index < table size and the slot holds a parameter. Never throws. */
    virtual bool isParameterValid(int index) const;

    /** The parameter's value (bool 0/1, int as float); 0 for a null slot. An index outside the table throws
        std::out_of_range "Parameter index". Lock-free. */
    virtual float getParameterValue(int index) const;

    /** Writes value unless it is within 0.001 of the current value (then nothing is written and nobody told);
        the parameter rounds and clamps it. With notify, every listener hears parameterChanged(index, value,
        source) with the requested value. Null slot: nothing. An index outside the table throws
        std::out_of_range "Parameter index". Lock-free apart from the listeners. */
    virtual void setParameterValue(int index, float value, const void* source, bool notify);

    /** Writes the parameter's default unconditionally (0 and nothing written for a null slot); with notify every
        listener hears it. An index outside the table throws std::out_of_range "Parameter index". */
    virtual void resetParameter(int index, bool notify, const void* source);

    /** Editors call it after writing a group of related parameters, so a processor can recompute once. Empty. */
    virtual void parametersChanged();

    /** The parameter's description; for an index that names no parameter the not-valid record (precision 2). */
    virtual ParameterInfo getParameterInfo(int index) const;

    /** The value with the parameter's precision, a space and its unit ("0.50 dB"); empty for an index that names
        no parameter. Allocates. */
    virtual std::string getParameterText(int index) const;

    /** Table size, null slots included. */
    virtual int getNumParameters() const;

    /** Clears all processing state (histories, FIFOs, estimates). Empty here. */
    virtual void reset();

    /** Discards buffered audio but keeps adaptive state. Empty here. */
    virtual void flush();

    /** The source frame at which the next input block starts. Empty here. */
    virtual void setPosition(std::int64_t frame);

    /** The output block for an input block; the input is not modified. bypass set: the processor is bypassed
        but still called for every block so that it keeps its state and latency; what it returns is its own
        choice. Audio thread: no exception, and no allocation once sized where the processor can manage it. */
    virtual Signal32 process(const Signal32& input, bool bypass) = 0;

    /** One block of the analysis pass (only for analysisPassMode); false here (no analysis). */
    virtual bool analyze(const Signal32& block, bool lastBlock);

    /** Writes the saved state: int32 parameter count N; N records of int32 index and float32 value (0 for a null
        slot); then, for a processor that also implements BaseCustomData, the uint64 custom-data tag, int32
        segment count and per segment int32 name length, the name bytes, int32 data length and the data.
        Little-endian. False when the stream is null or accepts fewer bytes than written. */
    virtual bool saveState(std::shared_ptr<files::BinaryOutputStream> stream);

    /** Reads a saved state and applies it: each record with a valid index is written as by setParameterValue
        (without notification; unknown indices are skipped); custom data is handed to setCustomData when the
        section's tag matches (otherwise the stream is put back where the section would have started and those
        bytes are left to whoever follows). Every listener then hears stateLoaded. Returns false, and applies
        nothing, for a null stream or a truncated or corrupt state (negative or oversized counts are refused
        before anything is allocated for them); returns false with the parameters before it applied when a
        parameter write throws std::out_of_range. Not on the audio thread. */
    virtual bool loadState(std::shared_ptr<files::BinaryInputStream> stream);

    /** The processor's display name. */
    virtual std::string getName() const = 0;

    /** The processor's type GUID; the null GUID here. */
    virtual Guid getProcessorId() const;

    /** False here. */
    virtual bool hasEditor() const;

    /** A new editor the caller owns; null here. */
    virtual ProcessorUI* createEditor();

    /** Registers a parameter (owned by the derived processor) at its fixed index, growing the table with null
        slots as needed. Derived constructors only. A negative index throws std::out_of_range "Parameter index". */
    void addParameter(int index, ProcessorParameter* parameter);

    /** Tells every listener formatChanged with the current formats. */
    void notifyFormatChanged();

    /** Tells every listener stateLoaded, as loadState does: for whoever changes the settings as a whole by other
        means (choosing a preset), so that open editors refresh. */
    void notifyStateLoaded();

    /** Tells every listener that a user gesture on a parameter starts or ends (the parameter sliders). */
    void notifyGestureStarted(int index);
    void notifyGestureEnded(int index);

    AudioFormat getInputFormat() const { return inputFormat; }
    AudioFormat getOutputFormat() const { return outputFormat; }

    /** The block size given to setIntSetting; -1 before. */
    int getBlockSize() const noexcept { return blockSize; }

    std::uint64_t getCustomDataTag() const noexcept { return customDataTag; }

    using PropertyContainer::addListener;
    using PropertyContainer::removeListener;
    /** Appends (editors do so in their constructor); no duplicate check. */
    void addListener(Listener* listener);
    /** Removes every entry equal to the listener (editors do so in their destructor). */
    void removeListener(Listener* listener);

    /** The range held by property 3. Absent, or of another type: std::runtime_error
        "Variant::get: Invalid type exception.". */
    const types::Range<long long>& getProcessingRange() const;

    /** Property 3 when present, else fallback; a value of another type throws as above. */
    types::Range<long long> getProcessingRangeOr(types::Range<long long> fallback) const;

protected:
    /** Empties the slot at index while the table keeps its length: a processor that leaves some of its base's
        parameters out (a light variant) calls it in its constructor, after setting their fixed values. The index
        then counts as not valid, reads 0, saves as 0 and is skipped on load. An index outside the table throws
        std::out_of_range "Parameter index". */
    void removeParameter(int index);

    std::uint64_t customDataTag = defaultCustomDataTag;
    /** Current formats; empty (no channels, rate 0) until setFormats. Derived processors read them directly
        instead of through the copying getters. */
    AudioFormat inputFormat;
    AudioFormat outputFormat;
    int blockSize = -1;

private:
    ProcessorParameter* parameterAt(int index) const;

    template <typename Call>
    void tellListeners(Call call);

    std::vector<ProcessorParameter*> parameters;
    std::recursive_mutex listenerLock;
    std::list<Listener*> processorListeners;
};
} // namespace kelm::audio
