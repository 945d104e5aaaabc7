#pragma once

#include "audio_io/AnalyzerFeed.h"
#include "audio_io/AudioSettingsStore.h"
#include "audio_io/AudioTransport.h"
#include "audio_io/RecordingWriter.h"
#include "core/PropertyContainer.h"
#include "dsp/io/BaseAudioReader.h"
#include "dsp/io/BaseAudioWriter.h"
#include "dsp/processors/AudioFormatConversion.h"
#include "dsp/processors/SampleRateConversion.h"
#include "dsp/signals/AudioFormat.h"
#include "dsp/signals/SignalFifo.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

class BaseAnalyzer;

/** The one bridge between the audio device and the application. In every device callback it converts the device
    input through the input channel map (and a resampler when the rates differ) into the recording format and hands
    it to the input analyzers; pulls the playback source in blocks of the device buffer size (at least 128 frames),
    hands each block to the output analyzers, resamples it to the device rate when the rates differ and routes it
    through the output channel map to the device; and optionally mixes the routed input into the output.

    Around the callback it keeps the transport (play, pause, stop, play range, looping, position), the device setup
    and the two channel maps, and tells its listeners about source and transport changes.

    Threads: every public operation runs on the message thread. The callback runs on the audio thread and
    allocates nothing after audioDeviceAboutToStart (its buffers, the output FIFO and the analyzers' queues are
    sized there and in BaseAnalyzer::prepare); callbacks longer than the prepared buffer size run in pieces.
    Locks: transportLock, then positionLock, then the source's own; both recursive. A play range that ends without
    looping stops the transport on the audio thread, which then tells listeners and analyzers while it holds both
    locks: a listener must not wait there for the message thread. A source that throws in the callback (a read
    error; getPosition of an unseekable source played with a range) gives silence, stops the transport as at a
    range end and leaves its text in getLastError(): the callback only copies the text into a fixed slot and
    flags it, and the message thread turns it into the error text. No operation holds either lock for longer
    than a copy of a bounded chunk: analyzers are prepared before they are registered and the writer takes the
    record queue in chunks. */
class AudioIO : public juce::AudioIODeviceCallback
{
public:
    /** Playing, Stopped, Paused. */
    using TransportState = AudioTransport::State;
    using enum AudioTransport::State;

    enum RecordingState : int
    {
        NotRecording = 0,
        Recording = 1,
        WaitingForStart = 2
    };

    enum TimerStartMode : int
    {
        StartImmediately = 0,
        StartAfterDelay = 1,
        StartOnSignal = 2
    };

    enum TimerStopMode : int
    {
        StopByButton = 0,
        StopAfterTime = 1,
        StopOnSilence = 2
    };

    /** The timer-record automaton's settings: times in seconds, the threshold in dB. */
    struct TimerRecordSettings
    {
        int startMode = StartImmediately;
        int startDelay = 10;
        int stopMode = StopByButton;
        int stopTime = 600;
        int silenceDuration = 5;
        float silenceThreshold = -48.0f;
    };

    /** Moves the record queue into the recording target, so that the audio thread never waits for the disk. */
    class AudioWriterThread : public juce::Thread
    {
    public:
        explicit AudioWriterThread(AudioIO& owner);
        ~AudioWriterThread() override;
        void run() override;

    private:
        AudioIO& audio;
    };

    /** A frame range [begin, end); end at or below begin means no range. */
    using PlayRange = AudioTransport::PlayRange;

    /** Told of changes on the thread that caused them (see the class note for the audio thread). */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void sourceChanged(std::shared_ptr<kelm::audio::BaseAudioReader> source);
        virtual void transportStateChanged(std::shared_ptr<kelm::audio::BaseAudioReader> source, TransportState state);
        virtual void recordingStateChanged(std::shared_ptr<kelm::audio::BaseAudioWriter> target, int state);
    };

    /** Initialises the device manager from the saved "AUDIO-IO" element's "DEVICESETUP" child (no fallback to the
        default device when that fails) or with the default device, and registers itself as its callback. With no
        device, the channel counts are 2 and getLastError() says why; it never throws for a missing device. */
    AudioIO(juce::AudioDeviceManager& manager, const juce::XmlElement* savedState);
    ~AudioIO() override;
    AudioIO(const AudioIO&) = delete;
    AudioIO& operator=(const AudioIO&) = delete;

    juce::AudioDeviceManager& getDeviceManager() noexcept { return deviceManager; }
    /** The mirrored setup used to reopen the device, edited in place by the device settings page. */
    juce::AudioDeviceManager::AudioDeviceSetup& getDeviceSetup() noexcept { return deviceSetup; }
    kelm::PropertyContainer& getInputChannelMap() noexcept { return savedSettings.getInputChannelMap(); }
    kelm::PropertyContainer& getOutputChannelMap() noexcept { return savedSettings.getOutputChannelMap(); }
    std::vector<kelm::audio::ChannelType> getChannelMapTypes() const { return channelMapTypes; }

    /** Reads the open device's channel counts (2 each without a device) and rebuilds both channel maps. */
    void updateDeviceChannels();
    /** Closes the device, rebuilds the channel maps with the channel counts of the device about to be opened and
        opens it at the recording format's rate with the channels the maps select. False with the device manager's
        text in getLastError() when it fails or no device opens. */
    bool reopenDevice();
    /** Switches the input device (and the output device of a type without separate inputs and outputs). False
        with the device manager's text, or with the translated "Unable to initialize audio device" when reopening
        fails. */
    bool setInputDevice(const juce::String& name, juce::String& error);
    juce::String getInputDeviceName() const;
    juce::StringArray getInputDeviceNames() const;
    juce::String getLastError() const;
    void setInputMonitoring(bool shouldMonitor);
    bool isInputMonitoring() const noexcept { return inputMonitoring.load(); }

    /** Makes the reader the playback source (set idle). The same format as the current one with a device open
        swaps it in; another restarts the device at its rate. False, with the source released and the playback
        format emptied, when the device cannot be reopened. Listeners hear sourceChanged on success. The previous
        source is let go on the calling thread after the locks, so that its destructor never holds up a callback. */
    bool setSource(std::shared_ptr<kelm::audio::BaseAudioReader> reader);
    /** Releases the source (on the calling thread, after the locks) and sets the transport to Stopped; nobody is
        told. */
    void clearSource();
    std::shared_ptr<kelm::audio::BaseAudioReader> getSource() const;

    /** Seeks the source to position and plays; nothing without a source or while Playing. */
    void play(std::int64_t position, PlayRange range, bool loop);
    /** Nothing without a source or while Paused. */
    void pause();
    /** Back to the start position; nothing without a source or while Stopped. */
    void stop();
    void setPlaybackPosition(std::int64_t position);
    void setPlaybackRange(PlayRange range);
    std::int64_t getPlaybackPosition() const;
    PlayRange getPlaybackRange() const;
    TransportState getTransportState() const noexcept { return transport.getState(); }
    kelm::audio::AudioFormat getOutputFormat() const { return outputFormat; }
    kelm::audio::AudioFormat getInputFormat() const { return inputFormat; }

    /** Ignored when already present. */
    void addListener(Listener* listener);
    /** Removes every entry of it. */
    void removeListener(Listener* listener);

    /** Prepares the analyzer for the played (output) or recorded signal (the format of that side, or Left, Right
        at 48,000 Hz while it has none) and registers it. */
    void addAnalyzer(bool output, BaseAnalyzer* analyzer);
    void removeAnalyzer(BaseAnalyzer* analyzer);

    /** The recording format and target: the same format on an open device swaps the target in; another, or a
        closed device, reopens the device at its rate. With a source set, a format at another rate than the playback
        is refused ("Input sample rate doesn't match output sample rate.") before anything changes. False when
        reopening fails: no format, no target. The target may be empty, which keeps the input path (analyzers,
        monitoring) running without recording. */
    bool setRecordingTarget(const kelm::audio::AudioFormat& format,
                            std::shared_ptr<kelm::audio::BaseAudioWriter> writer);
    /** Writes everything queued to the target, releases it and stops the input path (no channels at the playback
        rate). */
    void clearRecordingTarget();
    int getRecordingState() const noexcept { return recordingState.load(); }

    /** Switch recording on (timer off) and off at once; listeners hear recordingStateChanged. */
    void startRecording();
    void stopRecording();
    /** Arms the automaton with the current timer settings. */
    void startTimerRecording();
    TimerRecordSettings getTimerRecordSettings() const;
    void setTimerRecordSettings(const TimerRecordSettings& settings);
    /** Frames queued for the target since the last reset. */
    std::int64_t getRecordedLength() const noexcept { return recorder.getRecordedFrames(); }
    void resetRecordedLength() noexcept { recorder.resetRecordedFrames(); }
    /** Frames the callback could not queue because the writer fell more than the queue's length behind, since the
        last reset. A take that lost frames has holes: whoever commits it must say so. */
    std::int64_t getLostRecordedFrames() const noexcept { return recorder.getLostFrames(); }
    void resetLostRecordedFrames() noexcept { recorder.resetLostFrames(); }
    /** The longest time a callback waited for transportLock or positionLock since the last reset, in
        microseconds: what the message thread and the writer make the audio thread wait. */
    double getLongestCallbackLockWaitMicroseconds() const noexcept;
    void resetCallbackLockWait() noexcept { longestCallbackWaitNanoseconds.store(0); }
    /** Writes the queue to the target as one block when it holds more than minimumFrames (a backlog longer than
        a block gathered in one allocation is written in several). The queue is taken in chunks, so the callback
        never waits for more than one chunk's copy. Writes never overlap and keep the queue's order, whichever
        thread calls. */
    void writeQueuedAudio(int minimumFrames);

    /** The "AUDIO-IO" element: both channel maps, then the device manager's state when it has one. */
    std::unique_ptr<juce::XmlElement> createStateXml() const;

    int getDeviceInputChannelCount() const noexcept { return deviceInputChannels; }
    int getDeviceOutputChannelCount() const noexcept { return deviceOutputChannels; }

    // juce::AudioIODeviceCallback
    void audioDeviceIOCallbackWithContext(const float* const* inputChannelData, int numInputChannels,
                                          float* const* outputChannelData, int numOutputChannels, int numSamples,
                                          const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart(juce::AudioIODevice* device) override;
    void audioDeviceStopped() override;

    /** The device callback (audio thread). */
    void audioDeviceIOCallback(const float* const* inputChannelData, int numInputChannels,
                               float* const* outputChannelData, int numOutputChannels, int numSamples);

private:
    void processPiece(const float* const* inputChannelData, int numInputChannels, float* const* outputChannelData,
                      int numOutputChannels, int offset, int frames);
    bool processInput(const float* const* inputChannelData, int numInputChannels, int offset, int frames);
    void processPlayback(int frames);
    void addMonitoredInput(int frames);
    /** Fills the block from the source under positionLock (see the class note on ranges). */
    std::int64_t readSourceBlock(kelm::audio::Signal32& block);
    void failSourceRead(kelm::audio::Signal32& block, const char* text);
    void updateInputChannelMap();
    void updateOutputChannelMap();
    void copySetupFromDeviceManager();
    /** The transport change of play, pause and stop; fromAudioThread walks the lists in place. */
    void changeTransportState(TransportState newState, bool fromAudioThread);
    /** Runs work on the source marked busy, outside both locks; clears the mark after it, also when it throws. */
    template <typename Work>
    void whileSourceBusy(kelm::audio::BaseAudioReader& reader, Work&& work);
    void notifyTransport(TransportState newState, bool fromAudioThread);
    void setLastError(const juce::String& text);
    /** Audio thread: keeps the text in the fixed slot unless one is waiting already; no allocation, no lock. */
    void postSourceError(const char* text) noexcept;
    /** Message thread: turns a waiting source error into lastError. Caller holds errorMutex. */
    void takeSourceErrorLocked() const;
    /** Locks for the callback, recording how long a contended lock was waited for. */
    std::unique_lock<std::recursive_mutex> lockForCallback(std::recursive_mutex& mutex) const noexcept;
    std::pair<int, int> channelCountsOfDeviceToOpen();
    void checkTimerRecord(const kelm::audio::Signal32& block);
    /** Stores the new state and tells the listeners when it changed; fromAudioThread walks the list in place. */
    void changeRecordingState(int newState, bool fromAudioThread);
    std::list<Listener*> listeners;
    juce::AudioDeviceManager& deviceManager;
    std::atomic<bool> inputMonitoring{false};
    std::atomic<int> recordingState{NotRecording};
    /** The automaton runs on every input block. Its clocks count converted input frames, so that boundaries fall
        on exact frames rather than on summed durations. */
    std::atomic<bool> timerActive{false};
    std::atomic<std::int64_t> elapsedFrames{0}, recordingFrames{0}, silenceFrames{0};
    /** Under transportLock, which the audio thread holds anyway. */
    TimerRecordSettings timerSettings;
    /** The play state, range, looping and positions, and the reading of the source in pieces: its state changes
        under both locks, the rest under positionLock. */
    AudioTransport transport;
    juce::AudioDeviceManager::AudioDeviceSetup deviceSetup;
    kelm::audio::AudioFormat inputFormat;
    kelm::audio::AudioFormat outputFormat;
    /** Device input rows; device output rows; source blocks. */
    kelm::audio::Signal32 inputBuffer, outputBuffer, sourceBlock;
    /** FIFO output popped for the device; zeros for the output analyzers without a source. */
    kelm::audio::Signal32 fifoBlock, silentBlock;
    mutable std::mutex errorMutex;
    mutable juce::String lastError;
    /** A source error from the audio thread: 0 none, 1 written and waiting for the message thread. */
    mutable std::atomic<int> sourceErrorWaiting{0};
    char sourceErrorText[256] = {};
    mutable std::atomic<std::int64_t> longestCallbackWaitNanoseconds{0};
    int deviceInputChannels = 2;
    int deviceOutputChannels = 2;
    std::shared_ptr<kelm::audio::BaseAudioReader> source;
    /** The message thread seeks the source, or sets it idle or awake, outside both locks (its chain takes locks of
        its own, which an editor or a worker may hold while it works): meanwhile the callback plays silence and
        leaves the source alone. Written under both locks. */
    bool sourceBusy = false;
    /** Converted output at the device rate, before the output channel map. */
    kelm::audio::BoundedSignalFifo outputFifo;
    kelm::audio::SampleRateConversion inputResampler, outputResampler;
    kelm::audio::ChannelFormatConversion inputMapConversion, outputMapConversion;
    /** The channel maps and their saved form. */
    AudioSettingsStore savedSettings;
    mutable std::recursive_mutex transportLock, positionLock;
    /** The input and output analyzers, under transportLock. */
    AnalyzerFeed analyzers{transportLock};
    /** The recording target, the record queue and the writes to the target, under transportLock. Its recorded
        frames are the position of the input analyzers' blocks. */
    RecordingWriter recorder{transportLock, [this] { writerThread.notify(); },
                             [this](const juce::String& text) { setLastError(text); }};
    std::vector<kelm::audio::ChannelType> channelMapTypes{kelm::audio::ChannelType::Left,
                                                          kelm::audio::ChannelType::Right};

    /** Set in audioDeviceAboutToStart: the largest piece a callback handles at once, the frames read from the
        source per block, and whether the rates differ (equal rates bypass the resamplers, sample-exact). */
    int maxPieceFrames = 0;
    int sourceBlockFrames = 128;
    int maxSourceReadsPerPiece = 0;
    bool resampleInput = false;
    bool resampleOutput = false;
    bool inputPathReady = false;
    bool outputPathReady = false;

    /** Last: it starts when everything else exists and stops first. */
    AudioWriterThread writerThread{*this};
};
