#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <deque>
#include <vector>

/** Keeps the application's known-plugin list current by having every new or changed VST and VST3 plug-in loaded
    and described by a separate process, the validator "PlugInValidation", so that a plug-in that crashes, hangs or
    fails to load never takes the application down. Plug-ins that fail go on the known list's blacklist and are
    named when the scan ends.

    The validator gets one plug-in at a time: a time limit and the plug-in's identifier; it answers "STARTINGSCAN",
    then "SCANRESULT" (see PlugInValidationProtocol.h). A lost connection (crash, hang past the limit, exit) is
    charged to the plug-in named by the last "STARTINGSCAN" and a new validator is started for the rest. A validator
    whose connection is gone is reaped (killed when it has not exited within a moment), so none stays behind as a
    zombie.

    Everything except handleMessageFromWorker and handleConnectionLost runs on the message thread, listener calls
    included; those two are called on JUCE's connection threads and only post to the message thread. */
class PlugInScanner : public juce::ChildProcessCoordinator, public juce::MessageListener
{
public:
    /** Told of a scan's progress, on the message thread. Not owned. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void scanStarted() {}
        /** The validator is loading this plug-in (its friendly name, the full path for a file). */
        virtual void scanningPlugin(const juce::String& friendlyName) { juce::ignoreUnused(friendlyName); }
        /** The queue is empty; the names of the plug-ins that failed during this scan (duplicates kept). */
        virtual void scanFinished(const juce::StringArray& failedNames) { juce::ignoreUnused(failedNames); }
    };

    /** One message from the validator, handed from the connection thread to the message thread. */
    class AsyncMessage : public juce::Message
    {
    public:
        AsyncMessage(const juce::MemoryBlock& block, int connection) : data(block), connectionNumber(connection) {}

        const juce::MemoryBlock data;
        /** Which validator connection sent it: blocks of a connection already replaced are dropped. */
        const int connectionNumber;
    };

    /** What the scanner did with its validators, for diagnostics and tests. */
    struct Statistics
    {
        /** Validator processes started (successful launches only). */
        int launches = 0;
        /** Commands sent to a validator. */
        int messagesSent = 0;
        /** Commands dropped because no validator was connected. */
        int messagesDropped = 0;
    };

    /** The validator "PlugInValidation" in the folder of the running executable. Starts it at once; when it is
        missing or cannot start, an error box says so (asynchronously) and isValidationProcessStarted() is false.
        The search paths start as each format's default locations. */
    PlugInScanner(juce::AudioPluginFormatManager& formatManager, juce::KnownPluginList& knownPlugins,
                  bool allowInstruments);
    /** The same with the validator at the given path. */
    PlugInScanner(juce::AudioPluginFormatManager& formatManager, juce::KnownPluginList& knownPlugins,
                  bool allowInstruments, const juce::File& validationExecutable);
    /** Stops and reaps the validator; no listener is called and queued validator messages are dropped. */
    ~PlugInScanner() override;

    /** Appended without a duplicate check; never removed (the listener owns the scanner). */
    void addListener(Listener* listener);

    /** Removes known types whose format is gone or whose file changed, queues every plug-in file of the search
        paths that is neither up to date in the known list nor blacklisted, and starts validating the queue.
        Listeners hear scanStarted now and scanFinished when the queue is done (at once when it is empty).
        Not guarded against a scan still running (the plug-in manager disables its buttons meanwhile). */
    void scanForChanges();
    /** Clears the known types (the blacklist stays), then scanForChanges. */
    void rescanAll();
    /** Has the validator load the given files, as one scan (scanStarted ... scanFinished): each file that a
        registered format might hold, that is not blacklisted and not up to date in the known list; anything else
        is ignored. Dropped files come here so that a plug-in that crashes never loads in the application. */
    void scanFiles(const juce::StringArray& files);

    /** The search path of the first format named exactly "VST"; empty when there is none. */
    juce::FileSearchPath getVstSearchPath() const;
    /** Replaces the search path of every format named exactly "VST". */
    void setVstSearchPath(const juce::FileSearchPath& path);
    /** The search path of the format with this index in the format manager; empty for a bad index. */
    juce::FileSearchPath getSearchPath(int formatIndex) const;
    /** Replaces it; a bad index is ignored. */
    void setSearchPath(int formatIndex, const juce::FileSearchPath& path);

    /** Whether a validator is running: false when it could not be started, at construction or after a lost one. */
    bool isValidationProcessStarted() const { return processLaunched; }

    Statistics getStatistics() const { return statistics; }

    /** Connection thread: posts a copy of the block to the message thread. */
    void handleMessageFromWorker(const juce::MemoryBlock& block) override;
    /** Connection or ping thread: posts the loss to the message thread, in order with the blocks before it. */
    void handleConnectionLost() override;
    /** Message thread: one validator message or lost connection. */
    void handleMessage(const juce::Message& message) override;

private:
    struct PendingScan
    {
        juce::String identifier;
        juce::String formatName;
    };
    class ConnectionLostMessage;

    /** Stops and reaps the running validator, then starts a new one; on failure shows why (asynchronously) and
        returns false. */
    bool launchValidationProcess();
    /** Waits for the last validator started, which was told to quit or is gone, killing it when it has not
        exited within a moment. JUCE keeps the child process to itself and never waits for it. */
    void reapValidationProcess();
    void sendNextScan();
    bool sendCommand(const juce::ValueTree& command);
    /** Charges the plug-in being validated, starts a new validator and goes on with the queue. */
    void handleLostConnection();
    void handleScanResult(const juce::ValueTree& result);
    /** The next entry, or the end of the scan when the queue is empty. */
    void continueScan();
    void finishScan();
    double getMaximumValidationTime() const;

    juce::AudioPluginFormatManager& formatManager;
    juce::KnownPluginList& knownPlugins;
    const juce::File validationExecutable;
    std::vector<juce::FileSearchPath> searchPaths;
    const bool allowInstruments;
    bool processLaunched = false;
    /** Whether JUCE holds a connection object: sending without one is a JUCE assertion. */
    bool connectionOpen = false;
    /** The process id of the last validator started, until it is reaped; 0 when none is known. */
    int validationProcessId = 0;
    /** Numbers the validator connections; read on the connection threads to tag what they post. */
    std::atomic<int> connectionNumber{0};
    std::deque<PendingScan> pendingScans;
    juce::String currentIdentifier;
    juce::String currentName;
    juce::StringArray failedNames;
    std::vector<Listener*> listeners;
    Statistics statistics;

    JUCE_DECLARE_NON_COPYABLE(PlugInScanner)
};
