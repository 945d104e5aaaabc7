/*
 * Lets tests play audio without hardware: a JUCE device type hands out devices built from
 * descriptions, and each device feeds computed input to a callback and records what it puts out.
 * createDevice copies a description into a device, open picks channels, rate and buffer size, and
 * start publishes the callback, which then runs through runCallback, either from step on the
 * caller's thread or from a thread of the device. The type and its devices share one State through
 * a shared_ptr, so a device may outlive the type. The timing mode must be set before start, and
 * the capture sized before the callbacks whose output is wanted.
 */
#include "tests/support/audio_io/VirtualAudioDeviceType.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace
{
// The result points into the vector, so it holds only while the caller keeps the state's lock and
// the list unchanged. Of two devices with the same name the first is found.
const VirtualDeviceSpec* findSpec(const std::vector<VirtualDeviceSpec>& devices, const juce::String& name)
{
    for (const auto& spec : devices)
        if (spec.name == name)
            return &spec;
    return nullptr;
}

// Drops the bits at count and above, so a request for more channels than the device has is cut
// down instead of refused: bits 0, 2 and 3 wanted of 2 channels leave bit 0.
juce::BigInteger limitTo(const juce::BigInteger& wanted, int count)
{
    juce::BigInteger active;
    for (int i = 0; i < count; ++i)
        if (wanted[i])
            active.setBit(i);
    return active;
}

// Declared ahead because State holds a pointer to the device, while the device's inline methods
// need State complete.
class VirtualAudioDevice;
} // namespace

struct VirtualAudioDeviceType::State
{
    // Guards the members below except the two atomics. The readiness predicate and callable input
    // signals run while it is held, so they must not call a method of the type that locks it, such
    // as getCapturedFrames: the mutex is not recursive.
    mutable std::mutex mutex;
    std::vector<VirtualDeviceSpec> devices;
    // Empty when no refusal is pending.
    juce::String nextOpenRefusal;
    std::vector<std::pair<double, juce::String>> refusedRates;
    // Indexed by device channel, not by position among the active ones; a channel past the end
    // delivers silence.
    std::vector<VirtualInputSignal> inputSignals;
    juce::AudioBuffer<float> capture;
    // Also the position in capture where the next callback's output goes.
    int capturedFrames = 0;
    int opens = 0;
    int starts = 0;
    OpenSettings lastOpen;
    /** Below 0: stepped. */
    double timedSpeed = -1.0;
    std::function<bool()> readyForCallback;
    // Not owned. A successful open sets it and close clears it, unless another device has opened
    // since and taken its place.
    VirtualAudioDevice* openDevice = nullptr;
    // Relaxed: a test polls them while the device plays, and a poll that acquired the callback's writes would order
    // for the thread sanitizer what a real device's callbacks leave unordered (a race between a callback and the
    // message thread would go unreported).
    std::atomic<std::int64_t> longestCallbackNanoseconds{0};
    std::atomic<std::int64_t> callbackCount{0};
};

namespace
{
class VirtualAudioDevice final : public juce::AudioIODevice
{
public:
    VirtualAudioDevice(std::shared_ptr<VirtualAudioDeviceType::State> sharedState, const juce::String& deviceName,
                       const juce::String& deviceTypeName, const juce::String& inputName,
                       const juce::String& outputName, juce::StringArray inputs, juce::StringArray outputs,
                       juce::Array<double> rates, juce::Array<int> sizes, int defaultSize)
        : juce::AudioIODevice(deviceName, deviceTypeName), state(std::move(sharedState)), inputDeviceName(inputName),
          outputDeviceName(outputName), inputNames(std::move(inputs)), outputNames(std::move(outputs)),
          sampleRates(std::move(rates)), bufferSizes(std::move(sizes)), defaultBufferSize(defaultSize)
    {
    }

    // Joins the timed thread before the members it uses go away (destroying a joinable std::thread
    // ends the process) and takes this device out of the shared state.
    ~VirtualAudioDevice() override { close(); }

    juce::StringArray getOutputChannelNames() override { return outputNames; }
    juce::StringArray getInputChannelNames() override { return inputNames; }
    juce::Array<double> getAvailableSampleRates() override { return sampleRates; }
    juce::Array<int> getAvailableBufferSizes() override { return bufferSizes; }
    int getDefaultBufferSize() override { return defaultBufferSize; }

    juce::String open(const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels, double sampleRate,
                      int bufferSizeSamples) override
    {
        // Must come before the lock, since close takes the same mutex. A refused open therefore
        // leaves the device closed, even if it was open before.
        close();
        std::lock_guard lock(state->mutex);
        lastError.clear();
        // The exchange empties the pending text, so it refuses a single open. It wins over a
        // refused rate, and of several entries for one rate the first gives the text.
        if (state->nextOpenRefusal.isNotEmpty())
            lastError = std::exchange(state->nextOpenRefusal, {});
        for (const auto& [rate, text] : state->refusedRates)
            if (rate == sampleRate && lastError.isEmpty())
                lastError = text;
        if (lastError.isNotEmpty())
            return lastError;

        activeInputs = limitTo(inputChannels, inputNames.size());
        activeOutputs = limitTo(outputChannels, outputNames.size());
        currentRate = sampleRate > 0.0 ? sampleRate : sampleRates[0];
        bufferSize = bufferSizeSamples > 0 ? bufferSizeSamples : defaultBufferSize;
        // At least one row, even with no active channel. The buffers are sized here so that the
        // callbacks need not allocate.
        inputBuffer.setSize(std::max(activeInputs.countNumberOfSetBits(), 1), bufferSize);
        outputBuffer.setSize(std::max(activeOutputs.countNumberOfSetBits(), 1), bufferSize);
        inputChannelNumbers.clear();
        outputChannelNumbers.clear();
        // Maps the packed rows the callback sees to device channels: with channels 0 and 3 active,
        // row 1 carries channel 3. Input signals and capture rows go by the device channel.
        for (int i = 0; i < inputNames.size(); ++i)
            if (activeInputs[i])
                inputChannelNumbers.push_back(i);
        for (int i = 0; i < outputNames.size(); ++i)
            if (activeOutputs[i])
                outputChannelNumbers.push_back(i);
        // One entry more than there are channels, so data() is not null when none is active; the
        // extra entry stays null.
        inputPointers.assign(inputChannelNumbers.size() + 1, nullptr);
        outputPointers.assign(outputChannelNumbers.size() + 1, nullptr);

        // Reached only past the refusals, so a refused open changes neither the count nor the last
        // settings.
        ++state->opens;
        state->lastOpen = {inputDeviceName, outputDeviceName, activeInputs, activeOutputs, currentRate, bufferSize};
        state->openDevice = this;
        opened = true;
        return {};
    }

    void close() override
    {
        // Stops first, without the state's lock: a callback still running needs that lock to fill
        // its inputs and capture its outputs, and stop waits for it.
        stop();
        std::lock_guard lock(state->mutex);
        if (state->openDevice == this)
            state->openDevice = nullptr;
        opened = false;
    }

    bool isOpen() override { return opened; }

    void start(juce::AudioIODeviceCallback* newCallback) override
    {
        if (!opened || newCallback == nullptr)
            return;
        // Ends an earlier run, so that its callback gets audioDeviceStopped before the new one is
        // told to start, even when both are the same object.
        stop();
        // Called before the callback is published, so no audio callback can reach it unprepared,
        // and outside the locks, so it may query the device, isPlaying included.
        newCallback->audioDeviceAboutToStart(this);
        double speed = -1.0;
        {
            std::lock_guard lock(callbackMutex);
            callback = newCallback;
            framesProcessed = 0;
        }
        {
            std::lock_guard lock(state->mutex);
            ++state->starts;
            // Read once per start, which is why a later setTimed or setStepped leaves a running
            // device as it is.
            speed = state->timedSpeed;
        }
        if (speed >= 0.0)
        {
            // Set before the thread exists; otherwise its loop could see false and end at once.
            timedRunning = true;
            timedThread = std::thread([this, speed] { runTimed(speed); });
        }
    }

    // Returns once no callback is running and none can begin. Not to be called from inside an
    // audio callback: it would join its own thread or lock callbackMutex a second time.
    void stop() override
    {
        if (timedThread.joinable())
        {
            timedRunning = false;
            // Joined before callbackMutex is taken, because the thread may need that mutex to
            // finish its last callback.
            timedThread.join();
        }
        juce::AudioIODeviceCallback* old = nullptr;
        {
            std::lock_guard lock(callbackMutex);
            old = std::exchange(callback, nullptr);
        }
        // Told outside the lock, and only if a callback was set, so a second stop or a close after
        // stop does not notify it again.
        if (old != nullptr)
            old->audioDeviceStopped();
    }

    bool isPlaying() override
    {
        std::lock_guard lock(callbackMutex);
        return callback != nullptr;
    }

    juce::String getLastError() override { return lastError; }
    int getCurrentBufferSizeSamples() override { return bufferSize; }
    double getCurrentSampleRate() override { return currentRate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return activeOutputs; }
    juce::BigInteger getActiveInputChannels() const override { return activeInputs; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

    /** One callback on the calling thread; false when the device is not started. */
    bool runCallback()
    {
        // Waits before taking callbackMutex, so isPlaying and getFramesProcessed do not block
        // meanwhile, and before the clock starts, so the wait does not count as callback time.
        waitUntilReady();
        // Held through the whole callback, which must therefore not call isPlaying, stop or
        // getFramesProcessed. fillInputs and captureOutputs take the state's mutex inside this
        // one; code that took the two in the opposite order could deadlock.
        std::lock_guard lock(callbackMutex);
        if (callback == nullptr)
            return false;
        const auto started = std::chrono::steady_clock::now();
        fillInputs();
        // A channel the callback leaves untouched is captured as silence, not as the previous
        // block.
        outputBuffer.clear();
        // Fetched anew after each clear: getWritePointer also drops JUCE's mark that the buffer is
        // cleared. With pointers kept from an earlier callback the mark would stay, and copyFrom
        // would capture silence.
        for (size_t i = 0; i < outputChannelNumbers.size(); ++i)
            outputPointers[i] = outputBuffer.getWritePointer(static_cast<int>(i));
        for (size_t i = 0; i < inputChannelNumbers.size(); ++i)
            inputPointers[i] = inputBuffer.getReadPointer(static_cast<int>(i));
        callback->audioDeviceIOCallbackWithContext(inputPointers.data(), static_cast<int>(inputChannelNumbers.size()),
                                                   outputPointers.data(), static_cast<int>(outputChannelNumbers.size()),
                                                   bufferSize, juce::AudioIODeviceCallbackContext{});
        captureOutputs();
        framesProcessed += bufferSize;

        // The time covers making the inputs and capturing the outputs as well as the callback
        // itself.
        const std::int64_t took =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started).count();
        std::int64_t longest = state->longestCallbackNanoseconds.load(std::memory_order_relaxed);
        // A failed exchange reloads longest, so the loop ends when the value is stored or a longer
        // one is already there: with 500 taken against 300, a concurrent 600 ends it and stays.
        while (took > longest &&
               !state->longestCallbackNanoseconds.compare_exchange_weak(longest, took, std::memory_order_relaxed))
        {
        }
        state->callbackCount.fetch_add(1, std::memory_order_relaxed);
        return true;
    }

    std::int64_t getFramesProcessed() const
    {
        std::lock_guard lock(callbackMutex);
        return framesProcessed;
    }

private:
    // Polls about every 200 microseconds and lets go of the state's lock between polls, so other
    // threads can use the type while this one waits.
    void waitUntilReady()
    {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        for (;;)
        {
            {
                // Called by reference: copying the callable could allocate in the callback.
                std::lock_guard lock(state->mutex);
                if (!state->readyForCallback || state->readyForCallback())
                    return;
            }
            if (std::chrono::steady_clock::now() > giveUp)
                return;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }

    void fillInputs()
    {
        std::lock_guard lock(state->mutex);
        for (size_t i = 0; i < inputChannelNumbers.size(); ++i)
        {
            const auto channel = static_cast<size_t>(inputChannelNumbers[i]);
            float* row = inputBuffer.getWritePointer(static_cast<int>(i));
            static const VirtualInputSignal silent;
            // By reference: copying the callable could allocate in the callback.
            const VirtualInputSignal& signal =
                channel < state->inputSignals.size() ? state->inputSignals[channel] : silent;
            for (int n = 0; n < bufferSize; ++n)
            {
                // Counted from the start of the device, not of the block, so signals run on across
                // callbacks: with a buffer of 256 the second block begins at frame 256.
                const std::int64_t frame = framesProcessed + n;
                switch (signal.kind)
                {
                case VirtualInputSignal::Kind::silence:
                    row[n] = 0.0f;
                    break;
                case VirtualInputSignal::Kind::counter:
                    // A float holds whole numbers exactly up to 16777216, a little over six
                    // minutes at 44100 Hz; beyond that neighbouring frames can share a value.
                    row[n] = static_cast<float>(frame);
                    break;
                case VirtualInputSignal::Kind::sine:
                    // Computed from the frame number instead of a running phase, so no error
                    // builds up. 1000 Hz at 48000 Hz has its first peak at frame 12, a quarter of
                    // the 48-frame cycle.
                    row[n] = signal.amplitude *
                             static_cast<float>(std::sin(2.0 * juce::MathConstants<double>::pi * signal.frequencyHz *
                                                         static_cast<double>(frame) / currentRate));
                    break;
                case VirtualInputSignal::Kind::callable:
                    row[n] = signal.function ? signal.function(frame, currentRate) : 0.0f;
                    break;
                }
            }
        }
    }

    void captureOutputs()
    {
        std::lock_guard lock(state->mutex);
        auto& capture = state->capture;
        // Takes what still fits, and nothing once the capture is full or was never sized: 1000
        // frames with a buffer of 256 take three whole blocks, then 232 frames.
        const int take = std::min(bufferSize, capture.getNumSamples() - state->capturedFrames);
        if (take <= 0)
            return;
        for (size_t i = 0; i < outputChannelNumbers.size(); ++i)
            if (outputChannelNumbers[i] < capture.getNumChannels())
                capture.copyFrom(outputChannelNumbers[i], state->capturedFrames, outputBuffer, static_cast<int>(i), 0,
                                 take);
        state->capturedFrames += take;
    }

    void runTimed(double speed)
    {
        using clock = std::chrono::steady_clock;
        // The time one buffer lasts, divided by the speed: 256 frames at 48000 Hz and speed 2 give
        // about 2.67 ms. The lower bound avoids a division by zero at speed 0, where the period
        // goes unused.
        const auto period = std::chrono::duration<double>(bufferSize / currentRate / std::max(speed, 1e-9));
        auto deadline = clock::now();
        while (timedRunning)
        {
            runCallback();
            if (speed > 0.0)
            {
                // Advances from the previous deadline, not from now, so a late callback is
                // followed by shorter waits and the average rate holds.
                deadline += std::chrono::duration_cast<clock::duration>(period);
                std::this_thread::sleep_until(deadline);
            }
        }
    }

    std::shared_ptr<VirtualAudioDeviceType::State> state;
    juce::String inputDeviceName, outputDeviceName;
    juce::StringArray inputNames, outputNames;
    juce::Array<double> sampleRates;
    juce::Array<int> bufferSizes;
    int defaultBufferSize;

    bool opened = false;
    juce::String lastError;
    juce::BigInteger activeInputs, activeOutputs;
    double currentRate = 44100.0;
    int bufferSize = 256;
    juce::AudioBuffer<float> inputBuffer, outputBuffer;
    std::vector<int> inputChannelNumbers, outputChannelNumbers;
    std::vector<const float*> inputPointers;
    std::vector<float*> outputPointers;

    mutable std::mutex callbackMutex;
    juce::AudioIODeviceCallback* callback = nullptr;
    std::int64_t framesProcessed = 0;
    std::atomic<bool> timedRunning{false};
    std::thread timedThread;
};

// The lock is released on return, so the caller must make sure the device is not deleted while it
// uses the pointer.
VirtualAudioDevice* findOpenDevice(VirtualAudioDeviceType::State& state)
{
    std::lock_guard lock(state.mutex);
    return state.openDevice;
}
} // namespace

VirtualAudioDeviceType::VirtualAudioDeviceType(std::vector<VirtualDeviceSpec> devices, bool separateInputsAndOutputs,
                                               const juce::String& deviceTypeName)
    : juce::AudioIODeviceType(deviceTypeName), state(std::make_shared<State>()), separate(separateInputsAndOutputs)
{
    state->devices = std::move(devices);
}

VirtualAudioDeviceType::~VirtualAudioDeviceType() = default;

void VirtualAudioDeviceType::setDevices(std::vector<VirtualDeviceSpec> devices)
{
    {
        std::lock_guard lock(state->mutex);
        state->devices = std::move(devices);
    }
    // Called after the lock is released, because a listener is likely to ask for the device names,
    // which takes it again. Devices already created keep the description they were built with.
    callDeviceChangeListeners();
}

// An empty text withdraws a refusal still pending.
void VirtualAudioDeviceType::refuseNextOpen(const juce::String& errorText)
{
    std::lock_guard lock(state->mutex);
    state->nextOpenRefusal = errorText;
}

void VirtualAudioDeviceType::refuseRate(double sampleRate, const juce::String& errorText)
{
    std::lock_guard lock(state->mutex);
    state->refusedRates.emplace_back(sampleRate, errorText);
}

void VirtualAudioDeviceType::setInputSignal(int channel, VirtualInputSignal signal)
{
    if (channel < 0)
        return;
    std::lock_guard lock(state->mutex);
    // Grows the list with silent entries: setting channel 3 first makes four, of which 0 to 2 stay
    // silent.
    if (state->inputSignals.size() <= static_cast<size_t>(channel))
        state->inputSignals.resize(static_cast<size_t>(channel) + 1);
    state->inputSignals[static_cast<size_t>(channel)] = std::move(signal);
}

void VirtualAudioDeviceType::setOutputCapture(int frames)
{
    std::lock_guard lock(state->mutex);
    // As many rows as the widest device in the list has outputs, and at least one, whichever
    // device is open.
    int rows = 1;
    for (const auto& spec : state->devices)
        rows = std::max(rows, spec.outputChannelNames.size());
    state->capture.setSize(rows, std::max(frames, 0));
    state->capture.clear();
    state->capturedFrames = 0;
}

// Hands out the live buffer without a lock: read it between steps or after a stop, and not across
// a setOutputCapture, which resizes it.
const juce::AudioBuffer<float>& VirtualAudioDeviceType::getCapturedOutput() const
{
    return state->capture;
}

int VirtualAudioDeviceType::getCapturedFrames() const
{
    std::lock_guard lock(state->mutex);
    return state->capturedFrames;
}

void VirtualAudioDeviceType::clearCapture()
{
    std::lock_guard lock(state->mutex);
    state->capture.clear();
    state->capturedFrames = 0;
}

int VirtualAudioDeviceType::step(int callbacks)
{
    auto* device = findOpenDevice(*state);
    int run = 0;
    // Ends early when the device has no callback, so the result can be less than asked for.
    while (device != nullptr && run < callbacks && device->runCallback())
        ++run;
    return run;
}

void VirtualAudioDeviceType::setTimed(double speedFactor)
{
    std::lock_guard lock(state->mutex);
    // A negative factor becomes 0, as fast as possible, because below 0 the field means stepped.
    state->timedSpeed = std::max(speedFactor, 0.0);
}

void VirtualAudioDeviceType::setStepped()
{
    std::lock_guard lock(state->mutex);
    state->timedSpeed = -1.0;
}

void VirtualAudioDeviceType::setReadyForCallback(std::function<bool()> ready)
{
    std::lock_guard lock(state->mutex);
    // The predicate is polled under the same lock, so once this returns the previous one is no
    // longer running and what it refers to may go.
    state->readyForCallback = std::move(ready);
}

int VirtualAudioDeviceType::getOpenCount() const
{
    std::lock_guard lock(state->mutex);
    return state->opens;
}

int VirtualAudioDeviceType::getStartCount() const
{
    std::lock_guard lock(state->mutex);
    return state->starts;
}

VirtualAudioDeviceType::OpenSettings VirtualAudioDeviceType::getLastOpenSettings() const
{
    std::lock_guard lock(state->mutex);
    return state->lastOpen;
}

std::int64_t VirtualAudioDeviceType::getFramesProcessed() const
{
    auto* device = findOpenDevice(*state);
    // A stopped device that is still open keeps its count until the next start sets it to 0.
    return device != nullptr ? device->getFramesProcessed() : 0;
}

double VirtualAudioDeviceType::getLongestCallbackMicroseconds() const
{
    return static_cast<double>(state->longestCallbackNanoseconds.load(std::memory_order_relaxed)) / 1000.0;
}

std::int64_t VirtualAudioDeviceType::getCallbackCount() const
{
    return state->callbackCount.load(std::memory_order_relaxed);
}

// The two values are reset one after the other, so a callback running meanwhile may still add to
// either; stop the device first for a clean start.
void VirtualAudioDeviceType::resetCallbackStatistics()
{
    state->longestCallbackNanoseconds.store(0, std::memory_order_relaxed);
    state->callbackCount.store(0, std::memory_order_relaxed);
}

// Nothing to look for: the list comes from the constructor and setDevices.
void VirtualAudioDeviceType::scanForDevices() {}

juce::StringArray VirtualAudioDeviceType::getDeviceNames(bool wantInputNames) const
{
    std::lock_guard lock(state->mutex);
    juce::StringArray names;
    for (const auto& spec : state->devices)
    {
        const auto& channels = wantInputNames ? spec.inputChannelNames : spec.outputChannelNames;
        // A type without separate inputs and outputs lists every device on both sides, as JUCE's do.
        if (!separate || !channels.isEmpty())
            names.add(spec.name);
    }
    return names;
}

int VirtualAudioDeviceType::getDefaultDeviceIndex(bool) const
{
    return 0;
}

int VirtualAudioDeviceType::getIndexOfDevice(juce::AudioIODevice* device, bool asInput) const
{
    // A device of another type gives -1, even if it has the name of one listed here; so does a
    // device whose name has left the list.
    auto* virtualDevice = dynamic_cast<VirtualAudioDevice*>(device);
    if (virtualDevice == nullptr)
        return -1;
    return getDeviceNames(asInput).indexOf(device->getName());
}

bool VirtualAudioDeviceType::hasSeparateInputsAndOutputs() const
{
    return separate;
}

juce::AudioIODevice* VirtualAudioDeviceType::createDevice(const juce::String& outputDeviceName,
                                                          const juce::String& inputDeviceName)
{
    std::lock_guard lock(state->mutex);
    const VirtualDeviceSpec* output = findSpec(state->devices, outputDeviceName);
    const VirtualDeviceSpec* input = findSpec(state->devices, inputDeviceName);
    if (!separate)
    {
        // One device serves both sides.
        if (output == nullptr)
            output = input;
        // With an output found, the input name is ignored; an unknown output name falls back to
        // the input's device.
        input = output;
    }
    if (output == nullptr && input == nullptr)
        return nullptr;
    // The output side, when there is one, gives the device its name, buffer sizes and default
    // size; the input side does so only for an input-only device.
    const VirtualDeviceSpec& timing = output != nullptr ? *output : *input;
    juce::Array<double> rates = timing.sampleRates;
    // Two different devices can run together only at rates both have: 44100 and 48000 against
    // 48000 and 96000 leaves 48000.
    if (output != nullptr && input != nullptr && input != output)
        rates.removeIf([input](double rate) { return !input->sampleRates.contains(rate); });
    // The manager takes the open device's type name for its current type.
    return new VirtualAudioDevice(state, timing.name, getTypeName(), input != nullptr ? input->name : juce::String(),
                                  output != nullptr ? output->name : juce::String(),
                                  input != nullptr ? input->inputChannelNames : juce::StringArray(),
                                  output != nullptr ? output->outputChannelNames : juce::StringArray(), rates,
                                  timing.bufferSizes, timing.defaultBufferSize);
}

void addJuceAndVirtualDeviceTypes(juce::AudioDeviceManager& manager)
{
    // Asking for the list makes the manager create JUCE's own types while it lists none.
    manager.getAvailableDeviceTypes();
    manager.addAudioDeviceType(std::make_unique<VirtualAudioDeviceType>());
}
