/*
 * Lists CD drives and disc-image pseudo drives, and queues burns to the selected one. Scans and
 * speed reads can run directly on the caller's thread or as jobs in scanPool, while burns go to a
 * separate pool, so a drive that hangs in a scan does not hold up a burn. selectedDevice is an
 * index into devices, so a scan has to fill that list, and a layout has to be set, before
 * startRecording can succeed. Burns are tracked through weak pointers, which lets a finished task
 * disappear without being unregistered.
 */
#include "cd/AudioCDRecorder.h"

#include "cd/RecordTask.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>

namespace kelm::cd
{
namespace
{
// Entries are separated by semicolons. One that lacks the pseudo-drive prefix, or has nothing
// after it, is dropped, so empty entries do no harm.
std::vector<std::string> pseudoDrivesFromEnvironment()
{
    std::vector<std::string> addresses;
    const char* value = std::getenv("KELM_CD_PSEUDO_DRIVES");
    if (value == nullptr)
        return addresses;
    std::string list = value;
    std::size_t start = 0;
    // start may equal the size after a trailing semicolon; substr then yields an empty entry, and
    // the next step ends the loop.
    while (start <= list.size())
    {
        const auto end = std::min(list.find(';', start), list.size());
        const auto entry = list.substr(start, end - start);
        if (entry.starts_with(pseudoDrivePrefix) && entry.size() > pseudoDrivePrefix.size())
            addresses.push_back(entry);
        start = end + 1;
    }
    return addresses;
}

// The environment is read on the caller's thread: a scan job reading it could race a setenv there.
std::vector<std::string> withEnvironmentDrives(const std::vector<std::string>& added)
{
    auto addresses = pseudoDrivesFromEnvironment();
    addresses.insert(addresses.end(), added.begin(), added.end());
    return addresses;
}

// Gives -1 for an empty list and otherwise a valid index: with three devices, 5 becomes 2 and -1
// becomes 0, so the first device is chosen once there is one.
int clampedSelection(int selection, std::size_t count)
{
    return count == 0 ? -1 : std::clamp(selection, 0, static_cast<int>(count) - 1);
}
} // namespace

// Removes spaces only; text made of nothing but spaces becomes empty.
std::string trimTrailingBlanks(const std::string& text)
{
    const auto end = text.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

// A null backend selects the libburn one. A failed initialisation does not stop construction; it
// is recorded in available.
AudioCDRecorder::AudioCDRecorder(std::shared_ptr<CdBurnBackend> burnBackend)
    : backend(burnBackend ? std::move(burnBackend) : getLibburnBackend()), pool(std::make_shared<ThreadPool>(1)),
      scanPool(std::make_shared<ThreadPool>(1))
{
    initialiseDiscMaster();
}

AudioCDRecorder::~AudioCDRecorder()
{
    shutdown();
}

void AudioCDRecorder::cancel()
{
    // Locking keeps the task alive during the call; tasks already released are skipped.
    for (const auto& burn : burns)
        if (const auto task = burn.lock())
            task->cancel();
}

bool AudioCDRecorder::hasPendingBurns() const
{
    return std::any_of(burns.begin(), burns.end(),
                       [](const auto& burn)
                       {
                           const auto task = burn.lock();
                           return task != nullptr && !task->hasEnded();
                       });
}

// Gives up the burns without cancelling them: it detaches the current listeners, returns the names
// of unfinished files and forgets the tasks. From then on cancel and hasPendingBurns no longer see
// them, and shutdown does not wait for the burn pool.
std::vector<std::string> AudioCDRecorder::abandonBurns()
{
    burnsAbandoned = true;
    std::vector<std::string> unfinishedFiles;
    for (const auto& burn : burns)
        if (const auto task = burn.lock())
        {
            for (auto* listener : listeners)
                task->removeListener(listener);
            if (const auto record = task->getUnfinishedFile(); !record.empty())
                unfinishedFiles.push_back(record);
        }
    burns.clear();
    return unfinishedFiles;
}

void AudioCDRecorder::shutdown()
{
    // Set before the pools are let go, so that queued scan jobs return at once and a running one
    // drops its result.
    scansStopped->store(true);
    // A drive that does not answer holds its scan for as long as it likes; nobody waits for it.
    if (scanPool)
        releaseWithoutWaiting(std::move(scanPool));
    if (!pool)
        return;
    if (burnsAbandoned)
        releaseWithoutWaiting(std::move(pool));
    else
        pool->shutdown();
}

// The pointer is not owned. It is handed to burns started later, not to those already queued.
void AudioCDRecorder::addListener(BaseTask::Listener* listener)
{
    listeners.push_back(listener);
}

// Affects later burns only; a task that already has this listener keeps it.
void AudioCDRecorder::removeListener(BaseTask::Listener* listener)
{
    listeners.erase(std::remove(listeners.begin(), listeners.end(), listener), listeners.end());
}

void AudioCDRecorder::addPseudoDrive(const std::string& path)
{
    pseudoDrives.push_back(std::string(pseudoDrivePrefix) + path);
}

bool AudioCDRecorder::initialiseDiscMaster()
{
    try
    {
        available = backend->initialise();
    }
    catch (const std::exception& e)
    {
        std::cout << e.what() << std::endl;
        available = false;
    }
    return available;
}

// Works from its arguments alone, so a pool job can run it without the recorder. If scanDrives
// throws, the pseudo drives are still appended.
std::vector<AudioCDRecorder::DeviceInfo> AudioCDRecorder::scanDevices(CdBurnBackend& service,
                                                                      std::vector<std::string> pseudoAddresses)
{
    std::vector<DeviceInfo> found;
    try
    {
        // Without the service nothing is offered, not even the disc images.
        if (!service.initialise())
            return found;
        for (const auto& drive : service.scanDrives())
            found.push_back({drive.address, drive.address + " [" + trimTrailingBlanks(drive.vendor) + ", " +
                                                trimTrailingBlanks(drive.product) + "]"});
    }
    catch (const std::exception& e)
    {
        std::cout << e.what() << std::endl;
    }
    // The id keeps the prefix, by which readWriteSpeeds recognises a pseudo drive; the displayed
    // name leaves it out.
    for (const auto& address : pseudoAddresses)
        found.push_back({address, address.substr(pseudoDrivePrefix.size()) + " [Disc image, BIN/CUE]"});
    return found;
}

// An empty result can mean no selection, a pseudo drive or a failed read; the first two do not
// reach the backend.
std::vector<int> AudioCDRecorder::readWriteSpeeds(CdBurnBackend& service, const std::string& id)
{
    if (id.empty() || id.starts_with(pseudoDrivePrefix))
        return {};
    try
    {
        return service.getWriteSpeeds(id);
    }
    catch (const std::exception& e)
    {
        std::cout << e.what() << std::endl;
        return {};
    }
}

void AudioCDRecorder::refreshDevices()
{
    devices = scanDevices(*backend, withEnvironmentDrives(pseudoDrives));
}

// whenDone runs inside the pool job, not on the caller's thread, and is not called once shutdown
// has begun. The recorder's own list stays unchanged until the result is passed to
// applyDeviceScan.
void AudioCDRecorder::queueDeviceScan(std::function<void(DeviceScan)> whenDone)
{
    // The job holds copies only: the recorder may be gone when a queued scan would have run.
    if (!scanPool)
        return;
    scanPool->submit(
        [scanning = backend, pseudo = withEnvironmentDrives(pseudoDrives), selection = selectedDevice,
         done = std::move(whenDone), stopped = scansStopped]
        {
            if (stopped->load())
                return;
            DeviceScan scan;
            scan.devices = scanDevices(*scanning, pseudo);
            // Clamped against the new list first, so the speeds belong to the device that will end
            // up selected.
            scan.selectedDevice = clampedSelection(selection, scan.devices.size());
            if (scan.selectedDevice >= 0)
                scan.writeSpeeds =
                    readWriteSpeeds(*scanning, scan.devices[static_cast<std::size_t>(scan.selectedDevice)].id);
            if (!stopped->load())
                done(std::move(scan));
        });
}

void AudioCDRecorder::queueSpeedRead(std::function<void(std::vector<int>)> whenDone)
{
    if (!scanPool)
        return;
    // The id is taken now, so a later change of selection does not redirect the read.
    scanPool->submit(
        [reading = backend, id = selectedId(), done = std::move(whenDone), stopped = scansStopped]
        {
            if (stopped->load())
                return;
            auto speeds = readWriteSpeeds(*reading, id);
            if (!stopped->load())
                done(std::move(speeds));
        });
}

void AudioCDRecorder::applyDeviceScan(const DeviceScan& scan)
{
    devices = scan.devices;
    selectedDevice = clampedSelection(scan.selectedDevice, devices.size());
}

std::string AudioCDRecorder::selectedId() const
{
    if (selectedDevice < 0 || selectedDevice >= static_cast<int>(devices.size()))
        return {};
    return devices[static_cast<std::size_t>(selectedDevice)].id;
}

// Rescans on the calling thread, so it can block on a slow drive. It also replaces devices and may
// move the selection.
std::vector<std::string> AudioCDRecorder::getDeviceNames()
{
    refreshDevices();
    std::vector<std::string> names;
    for (const auto& device : devices)
        names.push_back(device.name);
    selectedDevice = clampedSelection(selectedDevice, devices.size());
    return names;
}

std::vector<int> AudioCDRecorder::getWriteSpeeds()
{
    return readWriteSpeeds(*backend, selectedId());
}

// True means the burn was queued, not that it succeeded.
bool AudioCDRecorder::startRecording(bool ejectWhenDone)
{
    if (!layout || selectedDevice < 0 || selectedDevice >= static_cast<int>(devices.size()))
        return false;
    auto task = std::make_shared<RecordTask>(clientName, devices[static_cast<std::size_t>(selectedDevice)].id, layout,
                                             ejectWhenDone, backend, writeSpeed);
    // Listeners are attached before the task is queued, so they miss none of its early events.
    for (auto* listener : listeners)
        task->addListener(listener);
    // Drops entries of released tasks, so the list does not grow with each burn.
    std::erase_if(burns, [](const auto& burn) { return burn.expired(); });
    // Must come before the move below, which empties task.
    burns.push_back(task);
    pool->enqueue(std::move(task));
    return true;
}
} // namespace kelm::cd
