#pragma once

#include "dsp/processors/BaseAudioProcessor.h"
#include "dsp/processors/PluginStateRecord.h"
#include "dsp/processors/ProcessorFactory.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

/** VST and VST3 plug-ins standing in a processing chain, hosted in process through JUCE.

    In-process hosting has no guard against a plug-in that crashes (the process ends) or hangs (its thread stalls):
    the guard is that only plug-ins the out-of-process validator accepted reach the known list, and only those are
    opened. Exceptions out of plug-in calls are caught on the calling thread.

    Threads: opening, state, parameters and editors on the message thread; process on the audio thread or a worker.
    process holds the wrapper's lock for its block. setFormats, setIntSetting, reset and loadState prepare the
    plug-in one at a time (prepareLock) outside that lock: they take the plug-in out of processing, release and
    prepare it, and swap it back in with the buffers sized for it, each step under the lock only for a copy, so
    process passes its blocks through meanwhile instead of waiting. A reset finding a preparation under way leaves
    the plug-in to it. */
namespace kelm::audio
{
class ProcessorUI;
class PluginEditorHost;

/** What the wrappers open plug-ins through: the application's known list and format manager (not owned). */
class JuceProcessorFactory
{
public:
    JuceProcessorFactory(juce::KnownPluginList& knownPlugins, juce::AudioPluginFormatManager& formatManager);

    /** The first known description whose identifier matches (the file hash and unique id at its end, ignoring
        case), created synchronously; null when none matches or the format cannot open it. Message thread: the
        formats create their instances there. Never throws. */
    std::unique_ptr<juce::AudioPluginInstance> createPluginInstance(const juce::String& identifier, double sampleRate,
                                                                    int blockSize) const;

    juce::KnownPluginList& getKnownPluginList() const noexcept { return *knownPluginList; }
    juce::AudioPluginFormatManager& getFormatManager() const noexcept { return *pluginFormatManager; }

private:
    juce::KnownPluginList* knownPluginList;
    juce::AudioPluginFormatManager* pluginFormatManager;
};

/** The editor shown for a plug-in without one of its own: JUCE's generic sliders on the dark background. */
class GenericProcessorUI : public juce::GenericAudioProcessorEditor
{
public:
    static constexpr juce::uint32 backgroundColour = 0xff16161c;

    explicit GenericProcessorUI(juce::AudioProcessor& edited);
    void paint(juce::Graphics& g) override;
};

/** An editor holds on to the wrapper it shows (when the wrapper is shared), so a chain may drop a member whose
    editor is still open. */
class JuceProcessorWrapper : public BaseAudioProcessor,
                             public juce::AudioPlayHead,
                             public std::enable_shared_from_this<JuceProcessorWrapper>
{
public:
    static constexpr Guid processorId{0x7FFF0CC9, 0x8FF7, 0x4C10, {0x95, 0xF9, 0x04, 0x79, 0x57, 0x94, 0x46, 0x64}};
    static constexpr int defaultBlockSize = 2048;

    /** Opens the plug-in (48 kHz, 2048 frames) when the identifier is not empty; an identifier that matches nothing
        leaves the wrapper "Unavailable Plug-in", passing audio through. Message thread. */
    JuceProcessorWrapper(std::shared_ptr<JuceProcessorFactory> context, const juce::String& identifier);
    /** Closes its editors, then releases and deletes the plug-in. Message thread. */
    ~JuceProcessorWrapper() override;

    void propertyChanged(int id, const Variant& value) override;
    /** Stores the formats; with a plug-in, prepares it when the input has channels and both rates are equal
        (true), else releases it (false). Without a plug-in audio passes through, so equal channel counts and
        rates are accepted. */
    bool setFormats(const AudioFormat& input, const AudioFormat& output) override;
    /** The plug-in's block size; blocks longer than it are processed in slices. Prepares again at once. */
    void setIntSetting(int newBlockSize) override;
    /** outputDelay is the plug-in's latency. */
    LatencyInfo getLatencyInfo() override;
    /** 0 to 1 for every index: plug-in parameters are normalised. */
    void getParameterRange(int index, float* minimum, float* maximum) const override;
    float getParameterValue(int index) const override;
    /** Forwarded to the plug-in; no processor listener is told. */
    void setParameterValue(int index, float value, const void* source, bool notify) override;
    void parametersChanged() override;
    ParameterInfo getParameterInfo(int index) const override;
    std::string getParameterText(int index) const override;
    int getNumParameters() const override;
    /** Prepares a prepared plug-in again and starts the play position at the processing range's first frame. */
    void reset() override;
    void flush() override;
    void setPosition(std::int64_t frame) override;
    /** The plug-in's output, in slices of at most the block size; without a prepared plug-in and once the plug-in
        has faulted the input passes through in the output format's channels (the input itself when the counts
        match, its channels repeated otherwise); an empty block comes back as it is. Non-finite output samples become 0.
       Allocates nothing once prepared (while the caller lets go of the previous result). */
    Signal32 process(const Signal32& input, bool bypass) override;
    /** int32 L, identifier, int32 S, state. False, nothing written, when the wrapper never held a plug-in
        record. */
    bool saveState(std::shared_ptr<files::BinaryOutputStream> stream) override;
    /** A damaged record: false, nothing changed. A record naming a plug-in that cannot be opened (not known,
        blacklisted, or not on the message thread) is kept as it is, for saveState: true, "Unavailable Plug-in".
        False, nothing changed, when the plug-in refuses the state. Away from the message thread the plug-in it
        replaces is released only later on the message thread, after its open editors were closed. */
    bool loadState(std::shared_ptr<files::BinaryInputStream> stream) override;
    std::string getName() const override;
    Guid getProcessorId() const override;
    bool hasEditor() const override;
    /** The plug-in's own editor, a GenericProcessorUI or the "Plug-in not found" label, inside a ProcessorUI sized
        to it. The caller owns it; it must go before the wrapper. */
    ProcessorUI* createEditor() override;

    juce::Optional<PositionInfo> getPosition() const override;

    /** Set when the plug-in threw out of processing: blocks pass through until the next successful prepare. */
    bool isFaulted() const noexcept { return faulted.load(); }
    std::string getFaultText() const;
    /** Output samples that were not finite and were written as 0, since construction. */
    std::int64_t getNonFiniteSampleCount() const noexcept { return nonFiniteSamples.load(); }

    bool hasPlugin() const noexcept { return plugin != nullptr; }
    bool isPrepared() const noexcept { return prepared.load(); }
    juce::String getPluginIdentifier() const { return pluginIdentifier; }
    juce::AudioPluginInstance* getPluginInstance() const noexcept { return plugin.get(); }

private:
    friend class PluginEditorHost;

    std::unique_ptr<juce::AudioPluginInstance> openPlugin(const juce::String& identifier, double sampleRate);
    /** prepareLock and lock held: marks the plug-in as in preparation and out of processing; whether it was
        prepared. */
    bool takeOutOfProcessing();
    /** prepareLock held, lock not, the plug-in out of processing: releases the plug-in when it was prepared,
        prepares it for the current formats and block size, sizes the buffers and swaps them in. */
    bool preparePlugin(bool wasPrepared);
    void releasePlugin();
    /** Away from the message thread: unprepares the plug-in and keeps it until the message thread has closed its
        editors (releaseRetiredPlugins). */
    void retirePlugin();
    void releaseRetiredPlugins();
    void closeEditors();
    /** Lock held: the input in the output format's channels. */
    Signal32 passThrough(const Signal32& input);
    juce::AudioProcessorParameter* parameterAt(int index) const;
    void setFault(const std::string& text);

    mutable std::recursive_mutex lock;
    /** Held by whoever prepares the plug-in or replaces it; never taken by process. Taken before lock. */
    std::mutex prepareLock;
    std::atomic<bool> prepared{false};
    /** Under lock: a preparation runs outside it, and preparedLatency stands for the plug-in's latency. */
    bool pluginInPreparation = false;
    int preparedLatency = 0;
    std::atomic<std::int64_t> position{0};
    /** The processing range's first frame (property 3), where reset starts the play position. */
    std::atomic<std::int64_t> rangeStart{0};
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    /** Replaced away from the message thread, waiting for their editors to close. */
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> retiredPlugins;
    std::shared_ptr<JuceProcessorFactory> context;
    juce::String pluginIdentifier;
    /** The record last loaded for a plug-in that could not be opened, saved back unchanged. */
    std::optional<PluginStateRecord> unavailableRecord;

    /** The play head's values, read on the audio thread: properties 0 (tempo), 1 and 2 (time signature). */
    std::atomic<double> tempo{120.0};
    std::atomic<int> beatsPerBar{4};
    std::atomic<int> beatUnit{4};

    std::atomic<bool> faulted{false};
    std::string faultText;
    std::atomic<std::int64_t> nonFiniteSamples{0};

    /** Sized at prepare: the plug-in's channels (the larger of its inputs and outputs) by the block size. */
    int pluginChannels = 0;
    std::vector<float> workSamples;
    std::vector<float*> workChannels;
    juce::MidiBuffer midi;
    Signal32 output;

    std::vector<PluginEditorHost*> editorHosts;
};

/** Registers the wrapper's creator: a new shared JuceProcessorFactory over the list and manager and a wrapper with
    no plug-in, per call. */
bool registerPluginWrapper(ProcessorFactory& factory, juce::AudioPluginFormatManager& formatManager,
                           juce::KnownPluginList& knownPlugins);
} // namespace kelm::audio
