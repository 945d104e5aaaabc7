#include "cd/AudioCDRecorder.h"

#include "cd/RecordTask.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>

namespace kelm::cd
{
namespace
{
constexpr std::string_view pseudoDrivePrefix = "stdio:";

std::vector<std::string> pseudoDrivesFromEnvironment()
{
    std::vector<std::string> addresses;
    const char* value = std::getenv("KELM_CD_PSEUDO_DRIVES");
    if (value == nullptr)
        return addresses;
    std::string list = value;
    std::size_t start = 0;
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
} // namespace

std::string trimTrailingBlanks(const std::string& text)
{
    const auto end = text.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

AudioCDRecorder::AudioCDRecorder(std::shared_ptr<CdBurnBackend> burnBackend)
    : backend(burnBackend ? std::move(burnBackend) : getLibburnBackend()), pool(std::make_shared<ThreadPool>(1))
{
    if (initialiseDiscMaster())
    {
        refreshDevices();
        if (!devices.empty())
            selectedDevice = 0;
    }
}

AudioCDRecorder::~AudioCDRecorder()
{
    shutdown();
}

void AudioCDRecorder::cancel()
{
    for (const auto& burn : burns)
        if (const auto task = burn.lock())
            task->cancel();
}

void AudioCDRecorder::shutdown()
{
    if (pool)
        pool->shutdown();
}

void AudioCDRecorder::addListener(BaseTask::Listener* listener)
{
    listeners.push_back(listener);
}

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

std::string AudioCDRecorder::describeDevice(const CdDriveDescription& drive) const
{
    return drive.address + " [" + trimTrailingBlanks(drive.vendor) + ", " + trimTrailingBlanks(drive.product) + "]";
}

void AudioCDRecorder::refreshDevices()
{
    devices.clear();
    if (!available && !initialiseDiscMaster())
        return;
    try
    {
        for (const auto& drive : backend->scanDrives())
            devices.push_back({drive.address, describeDevice(drive)});
    }
    catch (const std::exception& e)
    {
        std::cout << e.what() << std::endl;
    }
    auto addresses = pseudoDrivesFromEnvironment();
    addresses.insert(addresses.end(), pseudoDrives.begin(), pseudoDrives.end());
    for (const auto& address : addresses)
        devices.push_back({address, address.substr(pseudoDrivePrefix.size()) + " [Disc image, BIN/CUE]"});
}

std::vector<std::string> AudioCDRecorder::getDeviceNames()
{
    refreshDevices();
    std::vector<std::string> names;
    for (const auto& device : devices)
        names.push_back(device.name);
    if (devices.empty())
        selectedDevice = -1;
    else
        selectedDevice = std::clamp(selectedDevice, 0, static_cast<int>(devices.size()) - 1);
    return names;
}

std::vector<int> AudioCDRecorder::getWriteSpeeds()
{
    if (selectedDevice < 0 || selectedDevice >= static_cast<int>(devices.size()))
        return {};
    const auto& id = devices[static_cast<std::size_t>(selectedDevice)].id;
    if (id.starts_with(pseudoDrivePrefix))
        return {};
    try
    {
        return backend->getWriteSpeeds(id);
    }
    catch (const std::exception& e)
    {
        std::cout << e.what() << std::endl;
        return {};
    }
}

bool AudioCDRecorder::startRecording(bool ejectWhenDone)
{
    if (!layout || selectedDevice < 0 || selectedDevice >= static_cast<int>(devices.size()))
        return false;
    auto task = std::make_shared<RecordTask>(clientName, devices[static_cast<std::size_t>(selectedDevice)].id, layout,
                                             ejectWhenDone, backend, writeSpeed);
    for (auto* listener : listeners)
        task->addListener(listener);
    std::erase_if(burns, [](const auto& burn) { return burn.expired(); });
    burns.push_back(task);
    pool->enqueue(std::move(task));
    return true;
}
} // namespace kelm::cd
