#pragma once

#include "cd/CdBurnBackend.h"
#include "core/BaseTask.h"
#include "core/ThreadPool.h"
#include "editing/AudioCdLayout.h"

#include <memory>
#include <string>
#include <vector>

namespace kelm::cd
{
/** Removes every trailing blank (character 32) and nothing else; blanks only become empty. */
std::string trimTrailingBlanks(const std::string& text);

/** The burn screen's access to the CD recorders: lists them with readable names, keeps the user's choice (an index
    into the last list), reports the chosen recorder's write speeds and queues a RecordTask for the layout on a
    private pool with one worker, so burns never overlap and never block the message thread.

    The list holds the machine's recorders, then the disc-image pseudo-drives named by the environment variable
    KELM_CD_PSEUDO_DRIVES (";"-separated "stdio:<path>") and those added by addPseudoDrive. Failures of the
    listing are printed to standard output and the operation returns what it has.

    Message thread (or one thread at a time); tasks run on the worker and tell the listeners there. Destroying the
    recorder waits for a running burn and drops the queued ones without a word. */
class AudioCDRecorder
{
public:
    struct DeviceInfo
    {
        /** The libburn address ("/dev/sr0", "stdio:/path/disc.bin"). */
        std::string id;
        /** address [vendor, product], or <path> [Disc image, BIN/CUE] for a pseudo-drive. */
        std::string name;
    };

    /** Lists the recorders through backend (libburn's when none is given); selectedDevice is 0 when one exists. */
    explicit AudioCDRecorder(std::shared_ptr<CdBurnBackend> backend = {});
    virtual ~AudioCDRecorder();
    AudioCDRecorder(const AudioCDRecorder&) = delete;
    AudioCDRecorder& operator=(const AudioCDRecorder&) = delete;

    /** Non-owning; handed to every task started later. */
    void addListener(BaseTask::Listener* listener);
    void removeListener(BaseTask::Listener* listener);
    void setClientName(const std::string& name) { clientName = name; }
    void setLayout(std::shared_ptr<editing::AudioCdLayout> newLayout) { layout = std::move(newLayout); }
    /** Sectors a second for the next burns; 0 lets the drive choose. */
    void setWriteSpeed(int sectorsPerSecond) { writeSpeed = sectorsPerSecond; }
    /** A disc image (BIN and CUE) at path, listed after the recorders from the next refresh on. */
    void addPseudoDrive(const std::string& path);

    /** False when the burning service cannot run here (printed to standard output). */
    bool initialiseDiscMaster();
    /** Rebuilds the device list. */
    void refreshDevices();
    /** refreshDevices, then the names in order; selectedDevice is clamped into the list (-1 when empty). */
    std::vector<std::string> getDeviceNames();
    /** The chosen recorder's write speeds in sectors a second; empty for a pseudo-drive or no selection. */
    std::vector<int> getWriteSpeeds();
    /** Queues a burn of the layout (snapshot taken now) to the chosen recorder; false when there is no layout or
        no valid selection. */
    bool startRecording(bool ejectWhenDone);

    /** Cancels the burns started here that have not ended: a running one ends as cancelled at its next progress
        report, a queued one when its turn comes. */
    void cancel();

    /** Waits for the running burn and drops the queued ones; no burn starts afterwards. */
    void shutdown();

    const std::vector<DeviceInfo>& getDevices() const noexcept { return devices; }

    int selectedDevice = -1;

private:
    std::string describeDevice(const CdDriveDescription& drive) const;

    std::vector<BaseTask::Listener*> listeners;
    std::string clientName;
    std::shared_ptr<editing::AudioCdLayout> layout;
    std::shared_ptr<CdBurnBackend> backend;
    bool available = false;
    int writeSpeed = 0;
    std::vector<std::string> pseudoDrives;
    std::vector<DeviceInfo> devices;
    // The burns started here, for cancel; a burn's worker job holds it until it has run.
    std::vector<std::weak_ptr<BaseTask>> burns;
    std::shared_ptr<ThreadPool> pool;
};
} // namespace kelm::cd
