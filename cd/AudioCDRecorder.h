#pragma once

#include "cd/CdBurnBackend.h"
#include "core/BaseTask.h"
#include "core/ThreadPool.h"
#include "editing/AudioCdLayout.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kelm::cd
{
class RecordTask;

/** Removes every trailing blank (character 32) and nothing else; blanks only become empty. */
std::string trimTrailingBlanks(const std::string& text);

/** The burn screen's access to the CD recorders: lists them with readable names, keeps the user's choice (an index
    into the last list), reports the chosen recorder's write speeds and queues a RecordTask for the layout on a
    private pool with one worker, so burns never overlap and never block the message thread.

    The list holds the machine's recorders, then the disc-image pseudo-drives named by the environment variable
    KELM_CD_PSEUDO_DRIVES (";"-separated "stdio:<path>") and those added by addPseudoDrive. Failures of the
    listing are printed to standard output and the operation returns what it has.

    Message thread (or one thread at a time). Burns run on one worker, in the order queued, and tell the listeners
    there; scans and speed reads run on a worker of their own, so that a drive that does not answer never holds up a
    burn, and a show of the burn screen during a burn lists the recorders at once. Destroying the recorder waits for
    a running burn (unless abandonBurns let it go) and drops the queued ones without a word; it never waits for a
    scan. */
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

    /** What a scan on the worker found: the recorders, the selection clamped into them (-1 when empty) and the
        write speeds of the selected one. */
    struct DeviceScan
    {
        std::vector<DeviceInfo> devices;
        int selectedDevice = -1;
        std::vector<int> writeSpeeds;
    };

    /** Readies the burning service (backend, libburn's when none is given) without touching a drive: the list
        stays empty and selectedDevice -1 until a scan is listed (queueDeviceScan, refreshDevices). */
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
    /** Queues on the scan worker a scan of the recorders and a read of the speeds of the one at selectedDevice, and
        hands the result to whenDone there; the caller never waits for a drive, which may take seconds to answer or
        be in another program's use. A scan queued or running when the recorder shuts down calls nothing; whenDone
        may still be destroyed on the scan worker after the recorder is gone, so it must hold nothing that goes
        with the recorder. */
    void queueDeviceScan(std::function<void(DeviceScan)> whenDone);
    /** Queues on the scan worker a read of the write speeds of the recorder at selectedDevice; whenDone gets them
        there (empty for a pseudo-drive or no selection), under the same rules as a scan's. */
    void queueSpeedRead(std::function<void(std::vector<int>)> whenDone);
    /** Takes a scan's list and selection as the recorder's own (on the recorder's own thread). */
    void applyDeviceScan(const DeviceScan& scan);

    /** Rebuilds the device list on the calling thread. */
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

    /** Whether a burn started here is queued or running (not ended, not abandoned): one queued behind a busy worker
        counts, since shutdown would wait for it once the worker takes it. */
    bool hasPendingBurns() const;

    /** Lets the burns started here go for a burn stuck in the drive, which the user has been told of: no listener
        hears of them any more (a notification in flight is waited for, nothing else), neither cancel nor
        hasPendingBurns sees them, and shutdown no longer waits for the running one, which ends on its worker
        whenever the drive lets it. Returns the recordUnfinishedFile lines of the files their writes have made for
        unfinished disc images, which a process that ends before the burns leaves behind. */
    std::vector<std::string> abandonBurns();

    /** Waits for the running burn (unless abandoned) and drops the queued ones; no burn starts afterwards. Never
        waits for a scan or a speed read. */
    void shutdown();

    const std::vector<DeviceInfo>& getDevices() const noexcept { return devices; }

    int selectedDevice = -1;

private:
    static std::vector<DeviceInfo> scanDevices(CdBurnBackend& service, std::vector<std::string> pseudoAddresses);
    static std::vector<int> readWriteSpeeds(CdBurnBackend& service, const std::string& id);
    /** The id of the selected device; empty when there is none. */
    std::string selectedId() const;

    std::vector<BaseTask::Listener*> listeners;
    std::string clientName;
    std::shared_ptr<editing::AudioCdLayout> layout;
    std::shared_ptr<CdBurnBackend> backend;
    bool available = false;
    int writeSpeed = 0;
    std::vector<std::string> pseudoDrives;
    std::vector<DeviceInfo> devices;
    // The burns started here, for cancel; a burn's worker job holds it until it has run.
    std::vector<std::weak_ptr<RecordTask>> burns;
    std::shared_ptr<ThreadPool> pool;
    std::shared_ptr<ThreadPool> scanPool;
    /** Raised by shutdown: a scan job that sees it calls nothing. */
    std::shared_ptr<std::atomic<bool>> scansStopped = std::make_shared<std::atomic<bool>>(false);
    bool burnsAbandoned = false;
};
} // namespace kelm::cd
