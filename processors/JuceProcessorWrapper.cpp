/*
 * Hosts a plug-in as a member of a processing chain and shows its editor. Formats, block size,
 * reset and loading go through prepareLock; takeOutOfProcessing then clears prepared,
 * preparePlugin runs the plug-in's slow calls without the audio lock, and the result is swapped in
 * under lock. process holds lock for its block and falls back to passThrough when the plug-in is
 * absent, unprepared or faulted. prepareLock must be taken before lock. An open editor sits in a
 * PluginEditorHost registered in editorHosts, and closeEditors must run before the plug-in it
 * shows is deleted.
 */
#include "processors/JuceProcessorWrapper.h"

#include "core/TranslationHook.h"
#include "processors/ProcessorUI.h"
#include "ui/MessageThread.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

namespace kelm::audio
{
namespace
{
// False also when no message manager exists, so openPlugin then refuses to create an instance and
// loadState takes the retirePlugin path.
bool isMessageThread()
{
    return juce::MessageManager::existsAndIsCurrentThread();
}

// Rethrows the stored exception to sort it by type; what() is copied into the string before the
// exception ends. The pointer must not be null, which holds for callers passing
// std::current_exception() inside a handler.
std::string describe(const std::exception_ptr& error)
{
    try
    {
        std::rethrow_exception(error);
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    catch (...)
    {
        return "unknown exception";
    }
}

// Upper limit on the characters requested for a parameter's name and for its value text.
constexpr int maxTextLength = 1024;
} // namespace

/** Keeps a shared wrapper alive while its editor is open; a base of the host so that it goes after ProcessorUI,
    which still speaks to the processor when it is destroyed. */
struct WrapperKeepAlive
{
    // Null when no shared_ptr owns the wrapper; the editor then does nothing to prolong the
    // wrapper's life.
    std::shared_ptr<JuceProcessorWrapper> keptWrapper;
};

/** Holds what the wrapper shows for its plug-in; the wrapper swaps in the "Plug-in not found" label before the
    plug-in it belongs to goes, since a plug-in editor must never outlive its plug-in. */
class PluginEditorHost : private WrapperKeepAlive, public ProcessorUI
{
public:
    // Registers the host with the wrapper last, once content is in place, so closeEditors finds a
    // host it can switch to the label.
    PluginEditorHost(JuceProcessorWrapper& owner, std::unique_ptr<juce::Component> shown)
        : WrapperKeepAlive{owner.weak_from_this().lock()}, ProcessorUI(owner), wrapper(owner)
    {
        // A plug-in editor sets its own size; the host follows it and is not resized by hand.
        for (auto* child : getChildren())
            if (dynamic_cast<juce::ResizableCornerComponent*>(child) != nullptr)
                child->setVisible(false);
        show(std::move(shown));
        wrapper.editorHosts.push_back(this);
    }

    ~PluginEditorHost() override
    {
        // Unregistered first, so a later closeEditors does not call a host that is gone.
        auto& hosts = wrapper.editorHosts;
        hosts.erase(std::remove(hosts.begin(), hosts.end(), this), hosts.end());
        // The shown component goes before the base classes do: WrapperKeepAlive may hold the last
        // reference to the wrapper, and releasing it deletes the plug-in.
        content.reset();
    }

    static std::unique_ptr<juce::Component> makeNotFoundLabel()
    {
        auto label = std::make_unique<juce::Label>("errorLabel",
                                                   juce::String::fromUTF8(translateText("Plug-in not found").c_str()));
        label->setColour(juce::Label::backgroundColourId, juce::Colour(GenericProcessorUI::backgroundColour));
        label->setColour(juce::Label::textColourId, juce::Colour(0xffff0000));
        label->setJustificationType(juce::Justification::centred);
        label->setFont(juce::Font(20.0f));
        // The size matters beyond the label itself, since show gives the host the size of its
        // content.
        label->setSize(400, 200);
        return label;
    }

    /** The plug-in is about to go: its editor goes first. */
    void showNotFound() { show(makeNotFoundLabel()); }

    juce::Component* getContent() const noexcept { return content.get(); }

    void updateControls() override {}

    void fillBackground(juce::Graphics& g, int width, int height) override
    {
        g.setColour(juce::Colour(GenericProcessorUI::backgroundColour));
        g.fillRect(0, 0, width, height);
    }

    void paint(juce::Graphics& g) override { fillBackground(g, getWidth(), getHeight()); }

    // Follows a plug-in editor that resizes itself. The setSize leads to resized, which sets the
    // content to the size it already has, so the two do not keep triggering one another.
    void childBoundsChanged(juce::Component* child) override
    {
        if (child == content.get())
            setSize(content->getWidth(), content->getHeight());
    }

    void resized() override
    {
        ProcessorUI::resized();
        if (content != nullptr)
            content->setBounds(0, 0, content->getWidth(), content->getHeight());
    }

private:
    void show(std::unique_ptr<juce::Component> shown)
    {
        // The old component is destroyed before the new one is attached, so showNotFound has
        // removed the plug-in's editor by the time it returns.
        content.reset();
        content = std::move(shown);
        addAndMakeVisible(*content);
        content->setTopLeftPosition(0, 0);
        setSize(content->getWidth(), content->getHeight());
    }

    JuceProcessorWrapper& wrapper;
    std::unique_ptr<juce::Component> content;
};

JuceProcessorFactory::JuceProcessorFactory(juce::KnownPluginList& knownPlugins,
                                           juce::AudioPluginFormatManager& formatManager)
    : knownPluginList(&knownPlugins), pluginFormatManager(&formatManager)
{
}

std::unique_ptr<juce::AudioPluginInstance>
JuceProcessorFactory::createPluginInstance(const juce::String& identifier, double sampleRate, int blockSize) const
{
    try
    {
        // An empty identifier, an unknown one, a format that fails and an exception all end in
        // null; the format's error text is dropped, so callers cannot tell these cases apart.
        if (identifier.isEmpty())
            return nullptr;
        const auto type = knownPluginList->getTypeForIdentifierString(identifier);
        if (type == nullptr)
            return nullptr;
        juce::String error;
        return pluginFormatManager->createPluginInstance(*type, sampleRate, blockSize, error);
    }
    catch (...)
    {
        return nullptr;
    }
}

GenericProcessorUI::GenericProcessorUI(juce::AudioProcessor& edited) : juce::GenericAudioProcessorEditor(edited) {}

void GenericProcessorUI::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(backgroundColour));
}

JuceProcessorWrapper::JuceProcessorWrapper(std::shared_ptr<JuceProcessorFactory> factoryContext,
                                           const juce::String& identifier)
    : context(std::move(factoryContext)), pluginIdentifier(identifier)
{
    // Set before openPlugin, which passes blockSize on to the format.
    blockSize = defaultBlockSize;
    if (identifier.isNotEmpty())
    {
        // The 48 kHz rate serves only to create the instance; setFormats later prepares it at the
        // chain's rate.
        plugin = openPlugin(identifier, 48000.0);
        // Keeps the identifier with an empty state, so saveState can still write which plug-in
        // belongs here.
        if (plugin == nullptr)
            unavailableRecord = PluginStateRecord{identifier.toStdString(), {}};
    }
}

// Editors go first, then the current plug-in, then those retired by a loadState whose posted
// clean-up has not run; that clean-up holds only a weak pointer and does nothing once the wrapper
// is gone.
JuceProcessorWrapper::~JuceProcessorWrapper()
{
    closeEditors();
    releasePlugin();
    releaseRetiredPlugins();
}

std::unique_ptr<juce::AudioPluginInstance> JuceProcessorWrapper::openPlugin(const juce::String& identifier,
                                                                            double sampleRate)
{
    if (context == nullptr || identifier.isEmpty())
        return nullptr;
    if (!isMessageThread())
    {
        // The formats create instances on the message thread; elsewhere the record is only kept.
        jassertfalse;
        return nullptr;
    }
    auto opened = context->createPluginInstance(identifier, sampleRate, blockSize);
    // The wrapper is the play head, so the plug-in's position queries arrive at getPosition. The
    // pointer is taken back before the plug-in is deleted.
    if (opened != nullptr)
        opened->setPlayHead(this);
    return opened;
}

// Moves the plug-in out under lock, after which process finds null and passes audio through, then
// does the closing calls outside the lock so they do not hold up the audio thread. Editors must be
// closed beforehand.
void JuceProcessorWrapper::releasePlugin()
{
    std::unique_ptr<juce::AudioPluginInstance> old;
    bool wasPrepared = false;
    {
        std::lock_guard guard(lock);
        old = std::move(plugin);
        wasPrepared = prepared.exchange(false);
    }
    if (old == nullptr)
        return;
    try
    {
        old->setPlayHead(nullptr);
        // Only a plug-in that was prepared is released, which keeps releaseResources paired with
        // prepareToPlay.
        if (wasPrepared)
            old->releaseResources();
        old.reset();
    }
    catch (...)
    {
        // Nothing more can be done for a plug-in that throws while it is closed.
        old.release();
    }
}

void JuceProcessorWrapper::retirePlugin()
{
    std::unique_ptr<juce::AudioPluginInstance> old;
    bool wasPrepared = false;
    {
        std::lock_guard guard(lock);
        old = std::move(plugin);
        wasPrepared = prepared.exchange(false);
    }
    if (old == nullptr)
        return;
    try
    {
        if (wasPrepared)
            old->releaseResources();
    }
    catch (...)
    {
    }
    {
        std::lock_guard guard(lock);
        retiredPlugins.push_back(std::move(old));
    }
    // Editors are closed on the message thread only, and a plug-in goes only after its editors.
    ui::postToMessageThread(
        [weak = weak_from_this()]
        {
            // The weak pointer lets the wrapper be deleted before the message arrives. If no
            // shared_ptr owns the wrapper, the lock fails too, and the retired plug-in waits for
            // the destructor.
            if (auto self = weak.lock())
            {
                self->closeEditors();
                self->releaseRetiredPlugins();
            }
        });
}

// Swaps the list into a local under lock, so the plug-ins are deleted without blocking process.
// Their resources were already released by retirePlugin, so only the play head is detached here.
void JuceProcessorWrapper::releaseRetiredPlugins()
{
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> retired;
    {
        std::lock_guard guard(lock);
        retired.swap(retiredPlugins);
    }
    for (auto& old : retired)
    {
        try
        {
            old->setPlayHead(nullptr);
            old.reset();
        }
        catch (...)
        {
            old.release();
        }
    }
}

void JuceProcessorWrapper::closeEditors()
{
    // Copied: a host may be deleted while the label replaces the editor.
    const auto hosts = editorHosts;
    for (auto* host : hosts)
        host->showNotFound();
}

void JuceProcessorWrapper::propertyChanged(int id, const Variant& value)
{
    // The play head and reset run on the audio thread; the properties are written on the message thread.
    if (id == processingRangePropertyId)
    {
        // Only stored here; the play position moves to it at the next reset. A value that is not a
        // range sets the start to frame 0.
        rangeStart = value.is<types::Range<long long>>() ? value.get<types::Range<long long>>().start : 0;
        return;
    }
    // Accepts float, double or int; another type gives nullopt and leaves tempo and time signature
    // as they were.
    const auto number = [&value]() -> std::optional<double>
    {
        if (value.is<float>())
            return value.get<float>();
        if (value.is<double>())
            return value.get<double>();
        if (value.is<int>())
            return value.get<int>();
        return std::nullopt;
    }();
    // NaN and infinity are dropped here, before the casts to int below, where converting them
    // would be undefined.
    if (!number || !std::isfinite(*number))
        return;
    // The tempo is rounded to float precision, so a double of 120.1 is kept as about 120.0999985.
    // The two time signature values are truncated instead: 3.9 becomes 3.
    if (id == 0)
        tempo = static_cast<double>(static_cast<float>(*number));
    else if (id == 1)
        beatsPerBar = static_cast<int>(*number);
    else if (id == 2)
        beatUnit = static_cast<int>(*number);
}

bool JuceProcessorWrapper::setFormats(const AudioFormat& input, const AudioFormat& outputFormatWanted)
{
    // Held until preparePlugin returns, so neither another preparation nor a plug-in swap can come
    // between storing the formats and preparing for them.
    const std::lock_guard preparing(prepareLock);
    bool wasPrepared = false;
    {
        std::lock_guard guard(lock);
        BaseAudioProcessor::setFormats(input, outputFormatWanted);
        // The pass-through of an unprepared or faulted plug-in shapes its blocks here too.
        output.makeWritable(std::max(outputFormat.getNumChannels(), 1), 0, std::max(blockSize, defaultBlockSize));
        if (plugin == nullptr)
            return input.getNumChannels() == outputFormatWanted.getNumChannels() &&
                   input.sampleRate == outputFormatWanted.sampleRate;
        wasPrepared = takeOutOfProcessing();
    }
    return preparePlugin(wasPrepared);
}

// Both flags change under one lock, so process and getLatencyInfo see the same state. Each call
// must be followed by preparePlugin, which clears pluginInPreparation on its way out; otherwise
// the latency would stay frozen at preparedLatency.
bool JuceProcessorWrapper::takeOutOfProcessing()
{
    pluginInPreparation = true;
    return prepared.exchange(false);
}

bool JuceProcessorWrapper::preparePlugin(bool wasPrepared)
{
    // Out of processing (process passes the audio through until the swap below), so the plug-in's own release
    // and prepare (third-party code that may allocate, load files or wait) run without the audio lock. The
    // formats, the block size and the plug-in change only under prepareLock, which this caller holds.
    juce::AudioPluginInstance* instance = plugin.get();
    // Used by the exits that fail: it ends the preparation but leaves prepared false, so process
    // keeps passing audio through.
    const auto finish = [this](bool ready)
    {
        std::lock_guard guard(lock);
        pluginInPreparation = false;
        return ready;
    };
    if (instance == nullptr)
        return finish(false);
    // Done before the format checks, so a plug-in whose new formats are refused ends up released
    // rather than still set up for the old ones.
    if (wasPrepared)
    {
        try
        {
            instance->releaseResources();
        }
        catch (...)
        {
        }
    }
    const int inputChannels = inputFormat.getNumChannels();
    const int outputChannels = outputFormat.getNumChannels();
    const double rate = inputFormat.sampleRate;
    const int frames = blockSize;
    // The plug-in runs at a single rate, so input and output rates must be equal; 44100 in and
    // 48000 out is refused.
    if (inputChannels < 1 || !isUsableRate(rate) || rate != outputFormat.sampleRate || frames < 1)
        return finish(false);
    // Built in locals so that allocation happens outside the audio lock, which later covers little
    // more than swaps.
    int channels = 0;
    std::vector<float> samples;
    std::vector<float*> channelPointers;
    juce::MidiBuffer events;
    int latency = 0;
    try
    {
        // Rate, block size and bus layouts are set before prepareToPlay, as a plug-in's layout may
        // only change while it is unprepared. A refused layout is not an error: the channel counts
        // are read back afterwards and the buffers follow them.
        instance->setRateAndBufferSizeDetails(rate, frames);
        if (auto* bus = instance->getBus(true, 0))
            bus->setCurrentLayout(juce::AudioChannelSet::canonicalChannelSet(inputChannels));
        if (auto* bus = instance->getBus(false, 0))
            bus->setCurrentLayout(juce::AudioChannelSet::canonicalChannelSet(outputChannels));
        instance->prepareToPlay(rate, frames);
        latency = std::max(0, instance->getLatencySamples());

        channels = std::max(instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels());
        // One block of memory holds the channels one after another. With 2 inputs, 6 outputs and
        // 512 frames there are 6 channels, 3072 samples, and channel 2 starts at sample 1024. At
        // least one channel is allocated even if the plug-in reports none.
        samples.assign(static_cast<std::size_t>(std::max(channels, 1)) * static_cast<std::size_t>(frames), 0.0f);
        channelPointers.resize(static_cast<std::size_t>(std::max(channels, 1)));
        for (std::size_t c = 0; c < channelPointers.size(); ++c)
            channelPointers[c] = samples.data() + c * static_cast<std::size_t>(frames);
        events.ensureSize(256);
    }
    catch (...)
    {
        finish(false);
        setFault("The plug-in could not be prepared: " + describe(std::current_exception()));
        return false;
    }
    {
        // Swapped in: the buffers the plug-in was prepared for go out with their predecessors after the lock.
        std::lock_guard guard(lock);
        pluginChannels = channels;
        workSamples.swap(samples);
        // The pointers stay valid because swapping vectors hands over their storage without moving
        // the samples; both vectors must be swapped together.
        workChannels.swap(channelPointers);
        midi.swapWith(events);
        output.makeWritable(std::max(outputChannels, 1), 0, frames);
        output.getWritePointers();
        preparedLatency = latency;
        pluginInPreparation = false;
        // A successful preparation is what ends a fault; the old text remains in faultText, but
        // getFaultText no longer returns it.
        faulted = false;
        prepared = true;
    }
    return true;
}

void JuceProcessorWrapper::setIntSetting(int newBlockSize)
{
    // A block size below 1 is ignored, because process advances by blockSize and would not move
    // forward with 0.
    if (newBlockSize < 1)
        return;
    const std::lock_guard preparing(prepareLock);
    bool prepare = false;
    bool wasPrepared = false;
    {
        std::lock_guard guard(lock);
        blockSize = newBlockSize;
        // Before usable formats are known the size is only stored, and the next setFormats
        // prepares with it. The plug-in is taken out of processing only when preparePlugin will
        // follow.
        prepare = plugin != nullptr && inputFormat.getNumChannels() > 0 && isUsableRate(inputFormat.sampleRate);
        if (prepare)
            wasPrepared = takeOutOfProcessing();
    }
    if (prepare)
        preparePlugin(wasPrepared);
}

LatencyInfo JuceProcessorWrapper::getLatencyInfo()
{
    LatencyInfo info;
    std::lock_guard guard(lock);
    // While the plug-in is being prepared it is not asked: the latency it had when last prepared stands.
    if (plugin != nullptr)
        info.outputDelay = pluginInPreparation ? preparedLatency : std::max(0, plugin->getLatencySamples());
    return info;
}

void JuceProcessorWrapper::getParameterRange(int, float* minimum, float* maximum) const
{
    *minimum = 0.0f;
    *maximum = 1.0f;
}

// JUCE's array returns null for an index out of range, so callers need just one null check for a
// missing plug-in and a bad index.
juce::AudioProcessorParameter* JuceProcessorWrapper::parameterAt(int index) const
{
    if (plugin == nullptr)
        return nullptr;
    return plugin->getParameters()[index];
}

float JuceProcessorWrapper::getParameterValue(int index) const
{
    try
    {
        if (auto* parameter = parameterAt(index))
            return parameter->getValue();
    }
    catch (...)
    {
    }
    // Reached without a plug-in, with an index out of range, or when the plug-in throws.
    return 0.0f;
}

void JuceProcessorWrapper::setParameterValue(int index, float value, const void*, bool)
{
    try
    {
        if (auto* parameter = parameterAt(index))
            parameter->setValue(value);
    }
    catch (...)
    {
    }
}

void JuceProcessorWrapper::parametersChanged() {}

ParameterInfo JuceProcessorWrapper::getParameterInfo(int index) const
{
    try
    {
        if (auto* parameter = parameterAt(index))
        {
            ParameterInfo info;
            info.name = parameter->getName(maxTextLength).toStdString();
            info.minimum = 0.0f;
            info.maximum = 1.0f;
            info.defaultValue = parameter->getDefaultValue();
            info.precision = 2;
            info.valid = true;
            return info;
        }
    }
    catch (...)
    {
    }
    return ParameterInfo{};
}

std::string JuceProcessorWrapper::getParameterText(int index) const
{
    try
    {
        // The plug-in turns its own current normalised value into text, so the result carries
        // whatever unit or wording it chooses.
        if (auto* parameter = parameterAt(index))
            return parameter->getText(parameter->getValue(), maxTextLength).toStdString();
    }
    catch (...)
    {
    }
    return {};
}

int JuceProcessorWrapper::getNumParameters() const
{
    return plugin != nullptr ? plugin->getParameters().size() : 0;
}

void JuceProcessorWrapper::reset()
{
    // A reset while another caller prepares the plug-in is that preparation: prepareToPlay starts it afresh. So the
    // audio thread never waits here for a preparation.
    std::unique_lock preparing(prepareLock, std::try_to_lock);
    if (preparing.owns_lock())
    {
        bool prepare = false;
        {
            std::lock_guard guard(lock);
            prepare = plugin != nullptr && prepared;
            if (prepare)
                takeOutOfProcessing();
        }
        // The plug-in was seen prepared under lock, hence the fixed true: it is released and
        // prepared afresh.
        if (prepare)
            preparePlugin(true);
    }
    // Runs whether or not the lock was won, so the play position restarts even when another thread
    // is preparing the plug-in.
    position = rangeStart.load();
}

void JuceProcessorWrapper::flush() {}

void JuceProcessorWrapper::setPosition(std::int64_t) {}

Signal32 JuceProcessorWrapper::process(const Signal32& input, bool bypass)
{
    const int inputChannels = input.getNumChannels();
    const int frames = input.getNumFrames();
    if (inputChannels == 0 || frames == 0)
        return input;
    // Held for the whole block, so the plug-in and its buffers cannot be swapped between slices.
    std::lock_guard guard(lock);
    if (plugin == nullptr || !prepared || faulted)
        return passThrough(input);

    const int outputChannels = outputFormat.getNumChannels();
    output.makeWritable(outputChannels, frames, blockSize);
    float* const* out = output.getWritePointers();
    std::int64_t nonFinite = 0;
    // A block longer than the plug-in was prepared for is cut up: 5000 frames at a block size of
    // 2048 give slices of 2048, 2048 and 904.
    for (int start = 0; start < frames; start += blockSize)
    {
        const int slice = std::min(blockSize, frames - start);
        // Input channels repeat to fill the plug-in's: mono reaches both sides of a stereo
        // plug-in, and 2 channels fill 4 as 0, 1, 0, 1.
        for (int c = 0; c < pluginChannels; ++c)
            std::copy_n(input.getReadPointer(c % inputChannels) + start, slice,
                        workChannels[static_cast<std::size_t>(c)]);
        // Refers to the work channels without copying, so the plug-in overwrites them in place and
        // its output is read from there below.
        juce::AudioBuffer<float> buffer(workChannels.data(), pluginChannels, slice);
        // Emptied per slice, so events the plug-in wrote during one slice are not fed back to it
        // in the next.
        midi.clear();
        try
        {
            if (bypass)
                plugin->processBlockBypassed(buffer, midi);
            else
                plugin->processBlock(buffer, midi);
        }
        catch (...)
        {
            // setFault takes lock again on this thread, which works because the mutex is
            // recursive. The whole block then passes through, including slices the plug-in had
            // already finished.
            setFault("The plug-in failed while processing: " + describe(std::current_exception()));
            return passThrough(input);
        }
        // Advanced after the slice, so getPosition reports a slice's first frame while the plug-in
        // works on it. Bypassed slices count too; blocks passed through do not.
        position += slice;

        for (int c = 0; c < outputChannels; ++c)
        {
            float* destination = out[c] + start;
            // Output channels beyond the plug-in's take the input channel of the same number, or
            // silence if there is none. With 4 inputs, 6 outputs and a stereo plug-in, 0 and 1 are
            // processed, 2 and 3 copied, 4 and 5 silent.
            if (c < pluginChannels)
            {
                const float* source = workChannels[static_cast<std::size_t>(c)];
                for (int i = 0; i < slice; ++i)
                {
                    const float sample = source[i];
                    const bool finite = std::isfinite(sample);
                    nonFinite += finite ? 0 : 1;
                    destination[i] = finite ? sample : 0.0f;
                }
            }
            else if (c < inputChannels)
                std::copy_n(input.getReadPointer(c) + start, slice, destination);
            else
                std::fill_n(destination, slice, 0.0f);
        }
    }
    // Counted locally and added once, so the atomic is touched at most once per block.
    if (nonFinite > 0)
        nonFiniteSamples += nonFinite;
    return output;
}

Signal32 JuceProcessorWrapper::passThrough(const Signal32& input)
{
    const int inputChannels = input.getNumChannels();
    const int outputChannels = outputFormat.getNumChannels();
    // Without an output format there is no channel count to match, so the input is returned as it
    // is.
    if (outputChannels <= 0 || outputChannels == inputChannels)
        return input;
    // The chain was promised the output format's channels: the input's repeat as they would into the plug-in.
    const int frames = input.getNumFrames();
    output.makeWritable(outputChannels, frames, std::max(blockSize, defaultBlockSize));
    // Mono into stereo copies channel 0 twice; with fewer outputs than inputs, 6 into 2 keeps the
    // first two and drops the others.
    for (int c = 0; c < outputChannels; ++c)
        std::copy_n(input.getReadPointer(c % inputChannels), frames, output.getWritePointer(c));
    return output;
}

void JuceProcessorWrapper::setFault(const std::string& text)
{
    {
        std::lock_guard guard(lock);
        faultText = text;
    }
    // Raised after the text is stored, so a reader that sees the flag finds the matching text.
    faulted = true;
}

std::string JuceProcessorWrapper::getFaultText() const
{
    std::lock_guard guard(lock);
    return faulted ? faultText : std::string();
}

bool JuceProcessorWrapper::saveState(std::shared_ptr<files::BinaryOutputStream> stream)
{
    if (stream == nullptr)
        return false;
    PluginStateRecord record;
    if (plugin != nullptr)
    {
        juce::MemoryBlock state;
        try
        {
            // The state is fetched completely before anything is written, so a plug-in that throws
            // leaves the stream untouched.
            plugin->getStateInformation(state);
        }
        catch (...)
        {
            return false;
        }
        const auto utf8 = pluginIdentifier.toStdString();
        record.identifier = utf8;
        record.state.assign(static_cast<const char*>(state.getData()),
                            static_cast<const char*>(state.getData()) + state.getSize());
    }
    else if (unavailableRecord)
        record = *unavailableRecord;
    else
        return false;
    return writePluginStateRecord(*stream, record);
}

bool JuceProcessorWrapper::loadState(std::shared_ptr<files::BinaryInputStream> stream)
{
    if (stream == nullptr)
        return false;
    // Read in full first: a damaged record returns before the current plug-in is touched.
    auto record = readPluginStateRecord(*stream);
    if (!record)
        return false;

    const auto identifier =
        juce::String::fromUTF8(record->identifier.data(), static_cast<int>(record->identifier.size()));
    // Without a usable input format 44.1 kHz merely opens the plug-in; the setFormats call at the
    // end prepares it for the stored formats.
    const double rate =
        inputFormat.getNumChannels() > 0 && isUsableRate(inputFormat.sampleRate) ? inputFormat.sampleRate : 44100.0;
    // Opened and given its state outside the lock, so processing goes on meanwhile.
    auto opened = openPlugin(identifier, rate);
    if (opened != nullptr)
    {
        try
        {
            opened->setStateInformation(record->state.data(), static_cast<int>(record->state.size()));
        }
        catch (...)
        {
            // The refused instance is deleted on return, so its play head pointer is cleared
            // first; the old plug-in has gone on running throughout.
            opened->setPlayHead(nullptr);
            return false;
        }
    }

    // No preparation may run on the plug-in that goes.
    std::unique_lock preparing(prepareLock);
    if (isMessageThread())
    {
        closeEditors();
        releasePlugin();
    }
    else
        retirePlugin();
    {
        std::lock_guard guard(lock);
        plugin = std::move(opened);
        pluginIdentifier = identifier;
        // Exactly one of the two remains: an opened plug-in that saveState asks for its state, or
        // the record that it writes back.
        if (plugin == nullptr)
            unavailableRecord = std::move(record);
        else
            unavailableRecord.reset();
        faulted = false;
    }
    // setFormats takes prepareLock itself, and that mutex is not recursive, so holding on to it
    // here would deadlock.
    preparing.unlock();
    // Prepares the new plug-in for the formats already stored. The result is not passed on:
    // loading succeeds even if the preparation does not, and audio then passes through.
    setFormats(inputFormat, outputFormat);
    notifyStateLoaded();
    return true;
}

std::string JuceProcessorWrapper::getName() const
{
    if (plugin != nullptr)
        return plugin->getName().toStdString();
    return translateText("Unavailable Plug-in");
}

Guid JuceProcessorWrapper::getProcessorId() const
{
    return processorId;
}

// True even without a plug-in, since createEditor then shows the "Plug-in not found" label.
bool JuceProcessorWrapper::hasEditor() const
{
    return true;
}

ProcessorUI* JuceProcessorWrapper::createEditor()
{
    std::unique_ptr<juce::Component> shown;
    if (plugin != nullptr)
    {
        try
        {
            if (plugin->hasEditor())
                shown.reset(plugin->createEditor());
        }
        catch (...)
        {
            shown.reset();
        }
        // Covers a plug-in without an editor, one that returned null and one that threw while
        // creating it.
        if (shown == nullptr)
            shown = std::make_unique<GenericProcessorUI>(*plugin);
    }
    else
        shown = PluginEditorHost::makeNotFoundLabel();
    return new PluginEditorHost(*this, std::move(shown));
}

// Called by the plug-in through its play head, usually from within process. At 48000 Hz, frame
// 96000 is reported as 2 seconds; without a usable rate the time is 0.
juce::Optional<juce::AudioPlayHead::PositionInfo> JuceProcessorWrapper::getPosition() const
{
    PositionInfo info;
    info.setBpm(tempo.load());
    info.setTimeSignature(TimeSignature{beatsPerBar.load(), beatUnit.load()});
    const std::int64_t frames = position.load();
    info.setTimeInSamples(frames);
    const double rate = inputFormat.sampleRate;
    info.setTimeInSeconds(isUsableRate(rate) ? static_cast<double>(frames) / rate : 0.0);
    info.setIsPlaying(prepared.load());
    return info;
}

// The creator captures both arguments by reference, so the format manager and the known list must
// outlive the registration and the wrappers made from it. Wrappers are made shared, which the
// editors' keep-alive and retirePlugin's weak pointer rely on.
bool registerPluginWrapper(ProcessorFactory& factory, juce::AudioPluginFormatManager& formatManager,
                           juce::KnownPluginList& knownPlugins)
{
    return factory.registerProcessor(
        JuceProcessorWrapper::processorId,
        [&formatManager, &knownPlugins]
        {
            auto shared = std::make_shared<JuceProcessorFactory>(knownPlugins, formatManager);
            return std::shared_ptr<BaseAudioProcessor>(std::make_shared<JuceProcessorWrapper>(shared, juce::String()));
        });
}
} // namespace kelm::audio
