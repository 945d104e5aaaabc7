/*
 * Runs recording and playback over one audio device. The device callback works in pieces: input is
 * routed, resampled, analysed and recorded, while the source is read into a FIFO, resampled and
 * routed to the outputs. The callback holds transportLock for a whole piece and takes positionLock
 * inside it, so code that needs both takes them in that order. The message thread changes state
 * under these locks but seeks the source and tells listeners outside them; sourceBusy keeps the
 * callback off the source meanwhile. A new format means closing and reopening the device.
 */
#include "audio_io/AudioIO.h"

#include "audio_io/analyzers/BaseAnalyzer.h"
#include "dsp/maths/DecibelHelpers.h"
#include "ui/Strings.h"

#include <algorithm>
#include <chrono>
#include <cmath>

using kelm::audio::AudioFormat;
using kelm::audio::ChannelType;
using kelm::audio::Signal32;

namespace
{
constexpr int minimumSourceBlockFrames = 128;
constexpr float silenceRms = 1e-10f;
bool isUsableFormat(const AudioFormat& format)
{
    // A format with a rate but no channels is not usable. setSource and clearRecordingTarget use
    // such a format to mark an input side that is not in use.
    return format.getNumChannels() > 0 && kelm::audio::isUsableRate(format.sampleRate);
}

bool isSilentBlock(const Signal32& block)
{
    return block.isEmpty() || block.getRms() <= silenceRms;
}

/** The largest absolute sample over all channels. */
float peakOf(const Signal32& block)
{
    float peak = 0.0f;
    for (int c = 0; c < block.getNumChannels(); ++c)
    {
        const float* row = block.getReadPointer(c);
        for (int i = 0; i < block.getNumFrames(); ++i)
            peak = std::max(peak, std::abs(row[i]));
    }
    return peak;
}

int channelId(ChannelType type)
{
    return static_cast<int>(type);
}

// Both callers pass formats that differ only in rate. blockFrames is the largest block the
// resampler will be handed: a device piece on the input side, a source block on the output side.
void configureResampler(kelm::audio::SampleRateConversion& resampler, const AudioFormat& from, const AudioFormat& to,
                        int blockFrames)
{
    resampler.setFormats(from, to);
    resampler.setParameterValue(kelm::audio::SampleRateConversion::linearInterpolationIndex, 1.0f, nullptr, false);
    resampler.setParameterValue(kelm::audio::SampleRateConversion::cutOffScalingIndex, 95.0f, nullptr, false);
    resampler.setIntSetting(blockFrames);
}
} // namespace

void AudioIO::Listener::sourceChanged(std::shared_ptr<kelm::audio::BaseAudioReader>) {}
void AudioIO::Listener::transportStateChanged(std::shared_ptr<kelm::audio::BaseAudioReader>, TransportState) {}
void AudioIO::Listener::recordingStateChanged(std::shared_ptr<kelm::audio::BaseAudioWriter>, int) {}

AudioIO::AudioIO(juce::AudioDeviceManager& manager, const juce::XmlElement* savedState)
    : deviceManager(manager), savedSettings(savedState)
{
    outputFormat = AudioFormat{{ChannelType::Left, ChannelType::Right}, 44100.0};

    const juce::XmlElement* setupXml = AudioSettingsStore::findDeviceSetup(savedState);
    // The last argument lets the manager fall back to a default device. It does so only when no
    // setup was saved.
    juce::String error =
        setupXml != nullptr
            ? deviceManager.initialise(inputFormat.getNumChannels(), outputFormat.getNumChannels(), setupXml, false)
            : deviceManager.initialise(inputFormat.getNumChannels(), outputFormat.getNumChannels(), nullptr, true);
    // The order matters: this call builds the mix matrices and writes its own channel masks into
    // deviceSetup, and the next one replaces the whole setup with what the manager opened.
    updateDeviceChannels();
    copySetupFromDeviceManager();
    if (error.isEmpty() && deviceManager.getCurrentAudioDevice() == nullptr)
        error = kelm::ui::translate("Unable to initialize audio device");
    setLastError(error);
    // Adding the callback to an open device starts it at once, so the maps and formats have to be
    // in place by now.
    deviceManager.addAudioCallback(this);
    writerThread.startThread();
}

AudioIO::~AudioIO()
{
    // The device goes first, so that no callback runs while the rest is taken down. The writer
    // thread is then woken from its endless wait and joined without a time limit.
    deviceManager.closeAudioDevice();
    deviceManager.removeAudioCallback(this);
    writerThread.signalThreadShouldExit();
    writerThread.notify();
    writerThread.stopThread(-1);
}

AudioIO::AudioWriterThread::AudioWriterThread(AudioIO& owner) : juce::Thread(juce::String()), audio(owner) {}

AudioIO::AudioWriterThread::~AudioWriterThread()
{
    signalThreadShouldExit();
    notify();
    stopThread(-1);
}

void AudioIO::AudioWriterThread::run()
{
    while (!threadShouldExit())
    {
        // Sleeps until notified. An exit request that arrives during the wait still gets one
        // writing pass before the loop sees the flag.
        wait(-1);
        audio.writeQueuedAudio(RecordingWriter::writerThreadMinimumFrames);
    }
}

void AudioIO::setLastError(const juce::String& text)
{
    std::lock_guard lock(errorMutex);
    // A source error that is still waiting happened before this one: it is replaced, not shown later.
    takeSourceErrorLocked();
    lastError = text;
}

// Picks up a text the audio thread has left since the last call. The text stays until another
// replaces it, so asking twice gives the same answer.
juce::String AudioIO::getLastError() const
{
    std::lock_guard lock(errorMutex);
    takeSourceErrorLocked();
    return lastError;
}

// Passes a text to the message thread through a single slot, without lock or allocation. While one
// text waits, later ones are dropped, so the first error of a series is the one shown.
void AudioIO::postSourceError(const char* text) noexcept
{
    // Only the audio thread writes the slot, and only while nothing waits in it: the reader sees whole texts.
    if (sourceErrorWaiting.load(std::memory_order_acquire) != 0)
        return;
    std::size_t length = 0;
    // Leaves room for the terminator; a longer text is cut.
    while (text[length] != '\0' && length + 1 < sizeof sourceErrorText)
    {
        sourceErrorText[length] = text[length];
        ++length;
    }
    sourceErrorText[length] = '\0';
    // The release store publishes the bytes written above; the acquire load in
    // takeSourceErrorLocked pairs with it.
    sourceErrorWaiting.store(1, std::memory_order_release);
}

// The caller holds errorMutex, which keeps two readers from taking the slot at once.
void AudioIO::takeSourceErrorLocked() const
{
    if (sourceErrorWaiting.load(std::memory_order_acquire) == 0)
        return;
    lastError = juce::String::fromUTF8(sourceErrorText);
    // Cleared only after the copy, because from here on the audio thread may overwrite the buffer.
    sourceErrorWaiting.store(0, std::memory_order_release);
}

// Locks like a plain lock but records how long the callback had to wait. When the mutex is free no
// clock is read.
std::unique_lock<std::recursive_mutex> AudioIO::lockForCallback(std::recursive_mutex& mutex) const noexcept
{
    std::unique_lock<std::recursive_mutex> lock(mutex, std::try_to_lock);
    if (lock.owns_lock())
        return lock;
    const auto start = std::chrono::steady_clock::now();
    lock.lock();
    const std::int64_t waited =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
    std::int64_t longest = longestCallbackWaitNanoseconds.load();
    // A failed exchange reloads longest. With 500 stored and 800 waited, 800 goes in; if another
    // thread stores 900 first, the loop ends and 900 stays.
    while (waited > longest && !longestCallbackWaitNanoseconds.compare_exchange_weak(longest, waited))
    {
    }
    return lock;
}

double AudioIO::getLongestCallbackLockWaitMicroseconds() const noexcept
{
    return static_cast<double>(longestCallbackWaitNanoseconds.load()) / 1000.0;
}

void AudioIO::copySetupFromDeviceManager()
{
    deviceSetup = deviceManager.getAudioDeviceSetup();
    // A device buffer of 64 frames is kept as 128, so the next opening asks for at least that.
    deviceSetup.bufferSize = std::max(deviceSetup.bufferSize, minimumSourceBlockFrames);
}

void AudioIO::updateDeviceChannels()
{
    auto* device = deviceManager.getCurrentAudioDevice();
    // Both maps check their entries against these counts, so the counts are set before the maps
    // are rebuilt.
    deviceInputChannels = device != nullptr ? device->getInputChannelNames().size() : 2;
    deviceOutputChannels = device != nullptr ? device->getOutputChannelNames().size() : 2;
    updateInputChannelMap();
    updateOutputChannelMap();
}

// Gives each format channel one device channel, opens only the device channels in use and builds
// the matrix that leads from them to the format's channels. A channel without a map entry takes
// the device channel at its own position.
void AudioIO::updateInputChannelMap()
{
    std::lock_guard lock(transportLock);
    const kelm::PropertyContainer& inputChannelMap = savedSettings.getInputChannelMap();
    const int channels = inputFormat.getNumChannels();
    std::vector<int> deviceChannelOf(static_cast<size_t>(channels), -1);
    juce::BigInteger active;
    for (int j = 0; j < channels; ++j)
    {
        const int id = channelId(inputFormat.channelTypes[static_cast<size_t>(j)]);
        const int d = inputChannelMap.hasProperty(id) ? inputChannelMap.getInt(id) : j;
        // A channel that is not assigned or out of range keeps -1, and its matrix row stays zero.
        if (d >= 0 && d < deviceInputChannels)
        {
            active.setBit(d);
            deviceChannelOf[static_cast<size_t>(j)] = d;
        }
    }
    const int activeCount = active.countNumberOfSetBits();
    if (channels > 0 && activeCount > 0)
    {
        inputMapConversion.setFormats(kelm::audio::makeChannelLayout(activeCount, inputFormat.sampleRate), inputFormat);
        Signal32 matrix(channels, activeCount, 0.0f);
        // The device delivers its open channels packed together, so a column is the number of open
        // channels below d. With Left on device channel 2 and Right on 5, Left reads column 0 and
        // Right column 1.
        for (int j = 0; j < channels; ++j)
            if (const int d = deviceChannelOf[static_cast<size_t>(j)]; d >= 0)
                matrix.getWritePointer(j)[active.getBitRange(0, d).countNumberOfSetBits()] = 1.0f;
        inputMapConversion.setMixMatrix(matrix);
    }
    deviceSetup.inputChannels = active;
    // With the default flag set the device manager would pick the channels itself and ignore the
    // mask.
    deviceSetup.useDefaultInputChannels = false;
}

// The counterpart of updateInputChannelMap, with a list of routes because one format channel may
// feed two device channels. Format channels that share a device channel are summed there.
void AudioIO::updateOutputChannelMap()
{
    std::lock_guard lock(transportLock);
    const kelm::PropertyContainer& outputChannelMap = savedSettings.getOutputChannelMap();
    const int channels = outputFormat.getNumChannels();
    std::vector<std::pair<int, int>> routes; // (device channel, format channel)
    juce::BigInteger active;
    const auto route = [&](int deviceChannel, int formatChannel)
    {
        if (deviceChannel >= 0 && deviceChannel < deviceOutputChannels)
        {
            active.setBit(deviceChannel);
            routes.emplace_back(deviceChannel, formatChannel);
        }
    };
    for (int j = 0; j < channels; ++j)
    {
        const ChannelType type = outputFormat.channelTypes[static_cast<size_t>(j)];
        if (type == ChannelType::Mono)
        {
            // A mono channel sounds on the device channels of Left and Right.
            route(outputChannelMap.getInt(channelId(ChannelType::Left), 0), j);
            route(outputChannelMap.getInt(channelId(ChannelType::Right), 1), j);
        }
        else
        {
            const int id = channelId(type);
            route(outputChannelMap.hasProperty(id) ? outputChannelMap.getInt(id) : j, j);
        }
    }
    const int activeCount = active.countNumberOfSetBits();
    if (channels > 0 && activeCount > 0)
    {
        outputMapConversion.setFormats(outputFormat,
                                       kelm::audio::makeChannelLayout(activeCount, outputFormat.sampleRate));
        Signal32 matrix(activeCount, channels, 0.0f);
        // Rows are open device channels, columns format channels. A mono format with the default
        // map gives two rows, each with a 1 in column 0.
        for (const auto& [d, j] : routes)
            matrix.getWritePointer(active.getBitRange(0, d).countNumberOfSetBits())[j] = 1.0f;
        outputMapConversion.setMixMatrix(matrix);
    }
    deviceSetup.outputChannels = active;
    deviceSetup.useDefaultOutputChannels = false;
}

// Expects a closed device. Besides counting, it fills empty device names in deviceSetup, so that
// the opening that follows uses the same devices that were counted.
std::pair<int, int> AudioIO::channelCountsOfDeviceToOpen()
{
    auto* type = deviceManager.getCurrentDeviceTypeObject();
    if (type == nullptr)
        return {2, 2};
    // A side the formats need but the setup names no device for takes the type's default device.
    const auto defaultName = [type](bool input)
    {
        const auto names = type->getDeviceNames(input);
        // A default index of -1 becomes 0, and an empty list gives an empty name.
        return names[std::max(type->getDefaultDeviceIndex(input), 0)];
    };
    if (deviceSetup.inputDeviceName.isEmpty() && inputFormat.getNumChannels() > 0)
        deviceSetup.inputDeviceName = defaultName(true);
    if (deviceSetup.outputDeviceName.isEmpty() && outputFormat.getNumChannels() > 0)
        deviceSetup.outputDeviceName = defaultName(false);
    // The device is closed now, so its channel counts come from a device object that is not opened.
    std::unique_ptr<juce::AudioIODevice> probe(
        type->createDevice(deviceSetup.outputDeviceName, deviceSetup.inputDeviceName));
    if (probe == nullptr)
        return {2, 2};
    return {probe->getInputChannelNames().size(), probe->getOutputChannelNames().size()};
}

// Applies the current formats, maps and device names by closing the device and opening it again.
// The message thread calls it after changing any of these; false means that no device is running
// and getLastError has the reason.
bool AudioIO::reopenDevice()
{
    deviceManager.closeAudioDevice();
    // The maps are rebuilt with the counts of the device about to be opened: with the closed device's stand-in
    // counts (2) a map naming a third or fourth device channel would go silent.
    const auto [inputs, outputs] = channelCountsOfDeviceToOpen();
    deviceInputChannels = inputs;
    deviceOutputChannels = outputs;
    updateInputChannelMap();
    updateOutputChannelMap();
    // One rate serves both sides. setSource copies the source's rate into inputFormat when nothing
    // is recorded, and audioDeviceAboutToStart sets up a resampler for a side whose rate differs
    // from the device's.
    deviceSetup.sampleRate = inputFormat.sampleRate;
    // While the device is closed: the callback never meets an analyzer half prepared for the new format.
    analyzers.prepare(inputFormat, outputFormat);

    juce::String error =
        deviceManager.initialise(deviceSetup.inputChannels.countNumberOfSetBits(),
                                 deviceSetup.outputChannels.countNumberOfSetBits(), nullptr, false, {}, &deviceSetup);
    auto* device = deviceManager.getCurrentAudioDevice();
    // An opening that reports no error can still leave no open device, so that case gets a text of
    // its own.
    if (error.isEmpty() && (device == nullptr || !device->isOpen()))
        error = kelm::ui::translate("Unable to initialize audio device");
    setLastError(error);
    if (error.isNotEmpty())
        return false;
    // The manager may have settled on other values than those asked for, so what it opened is read
    // back. After a failure deviceSetup keeps the request.
    copySetupFromDeviceManager();
    return true;
}

bool AudioIO::setInputDevice(const juce::String& name, juce::String& error)
{
    if (name == deviceSetup.inputDeviceName)
        return true;
    const auto oldInput = deviceSetup.inputDeviceName;
    const auto oldOutput = deviceSetup.outputDeviceName;
    deviceSetup.inputDeviceName = name;
    // A type with joint devices needs the same name on both sides.
    if (auto* type = deviceManager.getCurrentDeviceTypeObject();
        type != nullptr && !type->hasSeparateInputsAndOutputs())
        deviceSetup.outputDeviceName = name;
    // Tried as the user's choice first; a refusal puts both old names back. On success
    // reopenDevice follows, since the maps have to fit the new device's channels.
    error = deviceManager.setAudioDeviceSetup(deviceSetup, true);
    if (error.isNotEmpty())
    {
        deviceSetup.inputDeviceName = oldInput;
        deviceSetup.outputDeviceName = oldOutput;
        return false;
    }
    if (!reopenDevice())
    {
        error = kelm::ui::translate("Unable to initialize audio device");
        return false;
    }
    return true;
}

juce::String AudioIO::getInputDeviceName() const
{
    return deviceSetup.inputDeviceName;
}

juce::StringArray AudioIO::getInputDeviceNames() const
{
    auto* type = deviceManager.getCurrentDeviceTypeObject();
    return type != nullptr ? type->getDeviceNames(true) : juce::StringArray();
}

void AudioIO::setInputMonitoring(bool shouldMonitor)
{
    inputMonitoring.store(shouldMonitor);
}

bool AudioIO::setSource(std::shared_ptr<kelm::audio::BaseAudioReader> reader)
{
    if (reader == nullptr)
    {
        clearSource();
        return true;
    }
    // The reader stays idle until play wakes it.
    reader->setIdle(true);
    const AudioFormat format = reader->getFormat();
    auto* device = deviceManager.getCurrentAudioDevice();
    // The replaced source is released here, after the locks: its destructor may wait (a read-ahead thread joins),
    // and every device callback would wait with it.
    std::shared_ptr<kelm::audio::BaseAudioReader> previous;
    // With the same format and an open device, the source can be swapped under the running
    // callback, since buffers, maps and resamplers still fit.
    if (format == outputFormat && device != nullptr && device->isOpen())
    {
        std::lock_guard lock(transportLock);
        previous = std::exchange(source, reader);
    }
    else
    {
        // The callback reads outputFormat and the buffers sized from it, so the format is replaced
        // while the device is closed.
        deviceManager.closeAudioDevice();
        {
            std::lock_guard lock(transportLock);
            previous = std::exchange(source, reader);
        }
        outputFormat = format;
        // Nothing is set up for recording, so the input side takes the source's rate with no
        // channels. A source at 48000 Hz thus makes reopenDevice ask for 48000 Hz.
        if (inputFormat.getNumChannels() == 0 || !(inputFormat.sampleRate > 0.0))
            inputFormat = AudioFormat{{}, format.sampleRate};
        if (!reopenDevice())
        {
            {
                std::lock_guard lock(transportLock);
                outputFormat = AudioFormat{};
                // reader still holds a reference, so this reset does not run the destructor under
                // the lock.
                source.reset();
            }
            return false;
        }
    }
    // A copy, because walking the list itself would break if a listener removed itself during the
    // call.
    const std::vector<Listener*> toTell(listeners.begin(), listeners.end());
    for (auto* listener : toTell)
        listener->sourceChanged(reader);
    return true;
}

// Unlike stop, this tells neither listeners nor analyzers.
void AudioIO::clearSource()
{
    std::shared_ptr<kelm::audio::BaseAudioReader> previous;
    {
        std::lock_guard lock(transportLock);
        std::lock_guard position(positionLock);
        previous = std::move(source);
        transport.markStopped();
    }
    // Released outside the locks, as in setSource.
    previous.reset();
}

std::shared_ptr<kelm::audio::BaseAudioReader> AudioIO::getSource() const
{
    std::lock_guard lock(transportLock);
    return source;
}

// Runs work with no engine lock held and then clears sourceBusy, which the caller has set under
// both locks. Meanwhile the callback plays silence, and play, pause and stop return without
// effect. The flag is cleared after an exception too, as playback would otherwise stay silent for
// good.
template <typename Work>
void AudioIO::whileSourceBusy(kelm::audio::BaseAudioReader& reader, Work&& work)
{
    const auto done = [this]
    {
        std::lock_guard lock(transportLock);
        std::lock_guard positionGuard(positionLock);
        sourceBusy = false;
    };
    try
    {
        work(reader);
    }
    catch (...)
    {
        done();
        throw;
    }
    done();
}

// Works in three steps: claims the source under the locks, seeks it without them, then starts the
// transport under them again. A call while already playing is ignored and does not move the
// position.
void AudioIO::play(std::int64_t position, PlayRange range, bool loop)
{
    std::shared_ptr<kelm::audio::BaseAudioReader> reader;
    {
        std::lock_guard lock(transportLock);
        if (source == nullptr || transport.getState() == Playing || sourceBusy)
            return;
        // Frames still queued from before would otherwise sound ahead of the new position, and the
        // resamplers would carry over their old state.
        outputFifo.clear();
        inputResampler.reset();
        outputResampler.reset();
        std::lock_guard positionGuard(positionLock);
        reader = source;
        sourceBusy = true;
    }
    // Sought and woken outside the engine's locks: the chain's own locks may be held by its editor or a worker for
    // as long as their work takes, and the device callbacks must not wait with this thread.
    whileSourceBusy(*reader,
                    [position](kelm::audio::BaseAudioReader& busy)
                    {
                        // The seek comes before the reader is woken, so it starts from the new
                        // place.
                        busy.setPosition(position);
                        busy.setIdle(false);
                    });
    {
        std::lock_guard lock(transportLock);
        std::lock_guard positionGuard(positionLock);
        // Every public operation runs on this thread: only a listener called from the seek could have replaced it.
        if (source != reader || transport.getState() == Playing)
            return;
        transport.startFrom(position, range, loop);
    }
    notifyTransport(Playing, false);
}

void AudioIO::pause()
{
    changeTransportState(Paused, false);
}

void AudioIO::stop()
{
    changeTransportState(Stopped, false);
}

// The callback passes true for its stop at a range end or after a failed read; it already holds
// both locks. pause and stop pass false and take the locks only around the state change.
void AudioIO::changeTransportState(TransportState newState, bool fromAudioThread)
{
    if (fromAudioThread)
    {
        // The device thread holds both locks: the source goes idle there, as nothing waits for this thread.
        if (source == nullptr || !transport.changeState(*source, newState))
            return;
        notifyTransport(newState, true);
        return;
    }
    std::shared_ptr<kelm::audio::BaseAudioReader> reader;
    {
        std::lock_guard lock(transportLock);
        std::lock_guard positionGuard(positionLock);
        // A request made while another operation uses the source is dropped, not queued.
        if (source == nullptr || sourceBusy || !transport.setState(newState))
            return;
        reader = source;
        sourceBusy = true;
    }
    // Set idle (which resets its chain) outside the engine's locks, as play seeks.
    whileSourceBusy(*reader, [](kelm::audio::BaseAudioReader& busy) { busy.setIdle(true); });
    notifyTransport(newState, false);
}

// Tells the listeners first and the analyzers second. Away from the audio thread both lists are
// copied under the lock and called without it, so a slow listener does not hold up the device
// callback.
void AudioIO::notifyTransport(TransportState newState, bool fromAudioThread)
{
    if (fromAudioThread)
    {
        // The audio thread holds transportLock, under which the lists change: walked in place, no allocation.
        for (auto* listener : listeners)
            listener->transportStateChanged(source, newState);
        analyzers.setTransportStateLocked(newState);
        return;
    }
    std::shared_ptr<kelm::audio::BaseAudioReader> current;
    std::vector<Listener*> toTell;
    std::vector<BaseAnalyzer*> toSet;
    {
        std::lock_guard lock(transportLock);
        current = source;
        toTell.assign(listeners.begin(), listeners.end());
        analyzers.appendAll(toSet);
    }
    for (auto* listener : toTell)
        listener->transportStateChanged(current, newState);
    for (auto* analyzer : toSet)
        analyzer->setTransportState(newState);
}

void AudioIO::setPlaybackPosition(std::int64_t position)
{
    std::shared_ptr<kelm::audio::BaseAudioReader> reader;
    std::int64_t placed = 0;
    {
        std::lock_guard lock(transportLock);
        std::lock_guard positionGuard(positionLock);
        // The reader and the transport both get this adjusted position, so the two agree.
        placed = transport.placeInRange(position);
        // Without a source, or while another operation uses it, only the transport's position
        // moves and no reader is sought.
        if (source == nullptr || sourceBusy)
        {
            transport.moveTo(placed);
            return;
        }
        reader = source;
        sourceBusy = true;
    }
    // Sought outside the engine's locks, as play seeks.
    whileSourceBusy(*reader, [placed](kelm::audio::BaseAudioReader& busy) { busy.setPosition(placed); });
    std::lock_guard lock(transportLock);
    std::lock_guard positionGuard(positionLock);
    transport.moveTo(placed);
}

void AudioIO::setPlaybackRange(PlayRange range)
{
    // positionLock is enough, because the callback reads the range under it in readSourceBlock.
    std::lock_guard lock(positionLock);
    transport.setRange(range);
}

std::int64_t AudioIO::getPlaybackPosition() const
{
    std::lock_guard lock(positionLock);
    return transport.getPosition();
}

AudioIO::PlayRange AudioIO::getPlaybackRange() const
{
    std::lock_guard lock(positionLock);
    return transport.getRange();
}

void AudioIO::addListener(Listener* listener)
{
    std::lock_guard lock(transportLock);
    // Registering twice has no effect, so a listener is told once per change.
    if (std::find(listeners.begin(), listeners.end(), listener) == listeners.end())
        listeners.push_back(listener);
}

void AudioIO::removeListener(Listener* listener)
{
    std::lock_guard lock(transportLock);
    listeners.remove(listener);
}

void AudioIO::addAnalyzer(bool output, BaseAnalyzer* analyzer)
{
    // The formats change only on the message thread.
    const AudioFormat& format = output ? outputFormat : inputFormat;
    // Without a usable format the analyzer is prepared for stereo at 48000 Hz for now;
    // reopenDevice prepares it again with the formats then in force.
    analyzers.add(output ? AnalyzerFeed::Side::Output : AnalyzerFeed::Side::Input, analyzer,
                  isUsableFormat(format) ? format : AudioFormat{{ChannelType::Left, ChannelType::Right}, 48000.0});
}

void AudioIO::removeAnalyzer(BaseAnalyzer* analyzer)
{
    analyzers.remove(analyzer);
}

void AudioIO::writeQueuedAudio(int minimumFrames)
{
    recorder.writeQueued(minimumFrames);
}

bool AudioIO::setRecordingTarget(const AudioFormat& format, std::shared_ptr<kelm::audio::BaseAudioWriter> writer)
{
    // A device that is closed (a refused reopen for playback, say) would record nothing while reporting success:
    // it is opened again like a new format, and a refusal is reported.
    auto* device = deviceManager.getCurrentAudioDevice();
    const bool sameFormat = format == inputFormat && device != nullptr && device->isOpen();
    if (!sameFormat)
    {
        // One device clock serves both sides: a recording at another rate than the playing source is refused
        // before anything is closed, so playback goes on.
        if (getSource() != nullptr && format.sampleRate != outputFormat.sampleRate)
        {
            setLastError(kelm::ui::translate("Input sample rate doesn't match output sample rate."));
            return false;
        }
        deviceManager.closeAudioDevice();
    }
    recorder.replaceTarget(format, std::move(writer), !sameFormat, [&] { inputFormat = format; });
    // The device is open with fitting maps and buffers, so playback goes on without a gap.
    if (sameFormat)
        return true;
    if (!reopenDevice())
    {
        std::lock_guard lock(transportLock);
        // The empty format is not usable, so processInput leaves the input alone until a new
        // target is set.
        inputFormat = AudioFormat{};
        recorder.releaseTarget();
        return false;
    }
    return true;
}

void AudioIO::clearRecordingTarget()
{
    // Keeps the source's rate but no channels: the input side counts as unused, while a later
    // reopenDevice still has a rate to ask for.
    recorder.clearTarget([this] { inputFormat = AudioFormat{{}, outputFormat.sampleRate}; });
}

// Applies the timer's rules to one input block, after processInput has recorded it. The block that
// meets a stop rule is therefore part of the recording, while the block that meets a start rule is
// not: recording begins with the next one.
void AudioIO::checkTimerRecord(const Signal32& block)
{
    const std::int64_t frames = block.getNumFrames();
    const double rate = inputFormat.sampleRate;
    const TimerRecordSettings& s = timerSettings;
    // fetch_add answers the old count, so frames is added again to get the new one.
    const std::int64_t elapsed = elapsedFrames.fetch_add(frames) + frames;
    if (recordingState.load() == Recording)
    {
        const std::int64_t recorded = recordingFrames.fetch_add(frames) + frames;
        // With a stop time of 10 at 44100 Hz, the block that brings the count to 441000 or more
        // ends the recording.
        if (s.stopMode == StopAfterTime && static_cast<double>(recorded) >= s.stopTime * rate)
            changeRecordingState(NotRecording, true);
        else if (s.stopMode == StopOnSilence)
        {
            const float peak = peakOf(block);
            const bool silent =
                !(peak > 0.0f) || kelm::audio::gainToDecibels(static_cast<double>(peak)) < s.silenceThreshold;
            // Only unbroken silence counts, as one louder block sets the count back to 0. With a
            // threshold of -60 a peak of 0.0005, about -66 dB, is silent. A peak of 0 is silent
            // without a conversion to decibels.
            const std::int64_t silence = silent ? silenceFrames.fetch_add(frames) + frames : 0;
            if (!silent)
                silenceFrames.store(0);
            if (static_cast<double>(silence) >= s.silenceDuration * rate)
                changeRecordingState(NotRecording, true);
        }
    }
    // Read again because a rule above may just have stopped the recording; the state is then
    // NotRecording, and no start rule applies.
    if (recordingState.load() != WaitingForStart)
        return;
    if (s.startMode == StartAfterDelay && static_cast<double>(elapsed) >= s.startDelay * rate)
        changeRecordingState(Recording, true);
    else if (s.startMode == StartOnSignal)
    {
        const float peak = peakOf(block);
        if (peak > 0.0f && kelm::audio::gainToDecibels(static_cast<double>(peak)) > s.silenceThreshold)
            changeRecordingState(Recording, true);
    }
}

void AudioIO::changeRecordingState(int newState, bool fromAudioThread)
{
    // The exchange stores the new state and detects a repeat in one step, so if two threads ask
    // for the same state the listeners hear of it once.
    if (recordingState.exchange(newState) == newState)
        return;
    if (fromAudioThread)
    {
        // The audio thread holds transportLock, under which the list changes: walked in place, no allocation.
        for (auto* listener : listeners)
            listener->recordingStateChanged(recorder.getTarget(), newState);
        return;
    }
    std::shared_ptr<kelm::audio::BaseAudioWriter> target;
    std::vector<Listener*> toTell;
    {
        std::lock_guard lock(transportLock);
        target = recorder.getTarget();
        toTell.assign(listeners.begin(), listeners.end());
    }
    for (auto* listener : toTell)
        listener->recordingStateChanged(target, newState);
}

void AudioIO::startRecording()
{
    // Turns the timer off first, so that its stop rules do not end a recording started by hand.
    timerActive.store(false);
    changeRecordingState(Recording, false);
}

void AudioIO::stopRecording()
{
    if (recordingState.load() == NotRecording)
        return;
    changeRecordingState(NotRecording, false);
}

void AudioIO::startTimerRecording()
{
    int newState = Recording;
    {
        // The callback counts while it holds this lock, so it sees the counters either all old or
        // all reset.
        std::lock_guard lock(transportLock);
        elapsedFrames.store(0);
        recordingFrames.store(0);
        silenceFrames.store(0);
        timerActive.store(true);
        // Any other start mode records at once.
        if (timerSettings.startMode == StartAfterDelay || timerSettings.startMode == StartOnSignal)
            newState = WaitingForStart;
    }
    // Called after the lock is released, as it tells the listeners.
    changeRecordingState(newState, false);
}

AudioIO::TimerRecordSettings AudioIO::getTimerRecordSettings() const
{
    std::lock_guard lock(transportLock);
    return timerSettings;
}

void AudioIO::setTimerRecordSettings(const TimerRecordSettings& settings)
{
    // checkTimerRecord works on a reference to these settings for a whole block; the lock keeps
    // them from changing under it.
    std::lock_guard lock(transportLock);
    timerSettings = settings;
}

// Sets up everything that depends on the device's rate and buffer size before the callbacks begin:
// buffers, resamplers and the FIFO. Each side is marked ready only if its format is usable at this
// moment.
void AudioIO::audioDeviceAboutToStart(juce::AudioIODevice* device)
{
    std::lock_guard lock(transportLock);
    const double deviceRate = device->getCurrentSampleRate();
    maxPieceFrames = std::max(device->getCurrentBufferSizeSamples(), 1);
    // A device buffer of 64 gives pieces of 64 frames, but the source is still read in blocks of
    // 128.
    sourceBlockFrames = std::max(maxPieceFrames, minimumSourceBlockFrames);
    const int deviceInputs = std::max(device->getActiveInputChannels().countNumberOfSetBits(), 1);
    const int deviceOutputs = std::max(device->getActiveOutputChannels().countNumberOfSetBits(), 1);

    inputPathReady = isUsableFormat(inputFormat);
    resampleInput = inputPathReady && inputFormat.sampleRate != deviceRate;
    if (resampleInput)
        configureResampler(inputResampler, AudioFormat{inputFormat.channelTypes, deviceRate}, inputFormat,
                           maxPieceFrames);
    const int outputChannels = std::max(outputFormat.getNumChannels(), 1);
    outputPathReady = isUsableFormat(outputFormat);
    resampleOutput = outputPathReady && outputFormat.sampleRate != deviceRate;
    if (resampleOutput)
        configureResampler(outputResampler, outputFormat, AudioFormat{outputFormat.channelTypes, deviceRate},
                           sourceBlockFrames);

    inputBuffer = Signal32(deviceInputs, maxPieceFrames, 0.0f);
    outputBuffer = Signal32(deviceOutputs, maxPieceFrames, 0.0f);
    sourceBlock = Signal32(outputChannels, sourceBlockFrames, 0.0f);
    transport.prepare(outputChannels, sourceBlockFrames);
    fifoBlock = Signal32(outputChannels, maxPieceFrames, 0.0f);
    silentBlock = Signal32(outputChannels, maxPieceFrames, 0.0f);
    // With 512 frames, a source at 44100 Hz and a device at 48000 Hz, one read yields up to 558
    // device frames, and the FIFO holds 2 * (512 + 558) + 256 = 2396.
    const double ratio = resampleOutput ? deviceRate / outputFormat.sampleRate : 1.0;
    const int framesPerRead = static_cast<int>(std::ceil(sourceBlockFrames * ratio));
    outputFifo.prepare(outputChannels, 2 * (maxPieceFrames + framesPerRead) + 256);
    // A bound on source reads per piece: a resampler that yields nothing must not hang the callback.
    maxSourceReadsPerPiece = maxPieceFrames / std::max(framesPerRead, 1) + 8;

    // One pass over zeros sizes every converter's output now, not in the first callbacks.
    {
        Signal32 converted = inputMapConversion.process(inputBuffer, false);
        if (resampleInput)
            converted = inputResampler.process(converted, false);
    }
    if (resampleOutput)
        outputResampler.process(sourceBlock, false);
    outputMapConversion.process(fifoBlock, false);
    // The pass over zeros left its state in the resamplers, and the stream must start without it.
    inputResampler.reset();
    outputResampler.reset();
}

void AudioIO::audioDeviceStopped() {}

void AudioIO::audioDeviceIOCallbackWithContext(const float* const* inputChannelData, int numInputChannels,
                                               float* const* outputChannelData, int numOutputChannels, int numSamples,
                                               const juce::AudioIODeviceCallbackContext&)
{
    audioDeviceIOCallback(inputChannelData, numInputChannels, outputChannelData, numOutputChannels, numSamples);
}

void AudioIO::audioDeviceIOCallback(const float* const* inputChannelData, int numInputChannels,
                                    float* const* outputChannelData, int numOutputChannels, int numSamples)
{
    // Longer callbacks than the device announced run in pieces of the size everything was prepared for.
    const int piece = maxPieceFrames > 0 ? maxPieceFrames : numSamples;
    // Prepared for 512 frames, a callback of 1200 runs as pieces of 512, 512 and 176.
    for (int offset = 0; offset < numSamples; offset += piece)
        processPiece(inputChannelData, numInputChannels, outputChannelData, numOutputChannels, offset,
                     std::min(piece, numSamples - offset));
}

// Handles one piece under transportLock. Monitoring has to follow processPlayback, which
// overwrites the output buffer, while the monitored input is added to what is there.
void AudioIO::processPiece(const float* const* inputChannelData, int numInputChannels, float* const* outputChannelData,
                           int numOutputChannels, int offset, int frames)
{
    const auto lock = lockForCallback(transportLock);
    inputBuffer.setSize(std::max(numInputChannels, 1), frames);
    outputBuffer.setSize(std::max(numOutputChannels, 1), frames);
    const bool inputRan = processInput(inputChannelData, numInputChannels, offset, frames);
    processPlayback(frames);
    // The monitored input goes through the output map, which expects as many channels as the
    // output format has.
    if (inputRan && inputMonitoring.load() && inputFormat.getNumChannels() == outputFormat.getNumChannels())
        addMonitoredInput(frames);
    for (int c = 0; c < numOutputChannels; ++c)
        if (outputChannelData[c] != nullptr)
            kelm::audio::copySamples(outputBuffer.getReadPointer(c), outputChannelData[c] + offset, frames);
}

bool AudioIO::processInput(const float* const* inputChannelData, int numInputChannels, int offset, int frames)
{
    // inputPathReady dates from the device start, whereas the format can be cleared while the
    // device runs, so both are checked.
    if (numInputChannels < 1 || !inputPathReady || !isUsableFormat(inputFormat))
        return false;
    for (int c = 0; c < numInputChannels; ++c)
    {
        // A missing device channel is zeroed, as the buffer would otherwise still hold the samples
        // of an earlier piece.
        if (inputChannelData[c] != nullptr)
            kelm::audio::copySamples(inputChannelData[c] + offset, inputBuffer.getWritePointer(c), frames);
        else
            kelm::audio::zeroSamples(inputBuffer.getWritePointer(c), frames);
    }
    // Routing comes before resampling, because the resampler is set up for the channels of the
    // input format.
    Signal32 block = inputMapConversion.process(inputBuffer, false);
    if (resampleInput)
        block = inputResampler.process(block, false);
    const bool silent = isSilentBlock(block);
    // Read before the block is appended, so it is the position of the block's first frame.
    const std::int64_t position = recorder.getRecordedFrames();
    analyzers.feed(AnalyzerFeed::Side::Input, block, silent, position);
    if (recordingState.load() == Recording)
        recorder.append(block);
    if (timerActive.load())
        checkTimerRecord(block);
    return true;
}

// Reads whole source blocks into the FIFO until it covers the piece, then takes out just the
// frames needed. With pieces of 64, source blocks of 128 and no resampling, every second piece
// causes a read.
void AudioIO::processPlayback(int frames)
{
    const int rows = outputBuffer.getNumChannels();
    // With nothing to read, the analyzers still receive silent blocks at the current position, and
    // the output is zeroed.
    if (source == nullptr || !outputPathReady || sourceBusy)
    {
        if (analyzers.hasAnalyzers(AnalyzerFeed::Side::Output) && isUsableFormat(outputFormat))
        {
            silentBlock.setSize(outputFormat.getNumChannels(), frames);
            std::int64_t position = 0;
            {
                const auto lock = lockForCallback(positionLock);
                position = transport.getPosition();
            }
            analyzers.feed(AnalyzerFeed::Side::Output, silentBlock, true, position);
        }
        kelm::audio::zeroRows(outputBuffer, 0, 0, frames);
        return;
    }

    for (int reads = 0; outputFifo.size() < frames && reads < maxSourceReadsPerPiece; ++reads)
    {
        const std::int64_t position = readSourceBlock(sourceBlock);
        const bool silent = isSilentBlock(sourceBlock);
        // Fed before resampling, since the analyzers are prepared for the source's format, and at
        // the time of reading, which can be ahead of what is heard.
        analyzers.feed(AnalyzerFeed::Side::Output, sourceBlock, silent, position);
        if (resampleOutput)
            outputFifo.push(outputResampler.process(sourceBlock, false));
        else
            outputFifo.push(sourceBlock);
    }
    fifoBlock.setSize(fifoBlock.getNumChannels(), frames);
    outputFifo.popInto(fifoBlock);
    const Signal32 routed = outputMapConversion.process(fifoBlock, false);
    // The device may hand over more channels than the map fills; the rows left over are zeroed
    // below.
    const int routedRows = std::min(routed.getNumChannels(), rows);
    for (int c = 0; c < routedRows; ++c)
        kelm::audio::copySamples(routed.getReadPointer(c), outputBuffer.getWritePointer(c), frames);
    kelm::audio::zeroRows(outputBuffer, routedRows, 0, frames);
}

// Starts again from the raw input buffer rather than the block processInput made, which may have
// been resampled. Input and output share the device's clock, so no resampler is needed. The
// samples are added to the playback without a limit on the sum.
void AudioIO::addMonitoredInput(int frames)
{
    const Signal32 input = inputMapConversion.process(inputBuffer, false);
    const Signal32 routed = outputMapConversion.process(input, false);
    const int rows = std::min(routed.getNumChannels(), outputBuffer.getNumChannels());
    const int count = std::min(routed.getNumFrames(), frames);
    for (int c = 0; c < rows; ++c)
    {
        const float* from = routed.getReadPointer(c);
        float* to = outputBuffer.getWritePointer(c);
        for (int i = 0; i < count; ++i)
            to[i] += from[i];
    }
}

// Reads one block for processPlayback, which already runs under transportLock; positionLock is
// taken inside it. Any exception from the reader is turned into silence and a stop by
// failSourceRead. The result is the transport's position after the read.
std::int64_t AudioIO::readSourceBlock(Signal32& block)
{
    const auto lock = lockForCallback(positionLock);
    try
    {
        // A range that ends without looping stops the transport here, while both locks are still held.
        if (transport.read(*source, block) && transport.getState() != Stopped)
            changeTransportState(Stopped, true);
    }
    catch (const std::exception& e)
    {
        failSourceRead(block, e.what());
    }
    catch (...)
    {
        failSourceRead(block, "Unknown error while reading the source");
    }
    return transport.getPosition();
}

void AudioIO::failSourceRead(Signal32& block, const char* text)
{
    // The exception stays in the callback: silence, a stop as at a range end, and the text for the user.
    kelm::audio::zeroRows(block, 0, 0, block.getNumFrames());
    postSourceError(text);
    if (transport.getState() != Stopped)
    {
        // Setting the source idle or telling a listener may throw as well. The transport is then
        // marked stopped on its own, so that the exception does not leave the callback.
        try
        {
            changeTransportState(Stopped, true);
        }
        catch (...)
        {
            transport.markStopped();
        }
    }
}

std::unique_ptr<juce::XmlElement> AudioIO::createStateXml() const
{
    return savedSettings.createStateXml(deviceManager);
}
