#include "audio_io/plugins/PlugInScanner.h"

#include "audio_io/plugins/PlugInValidationProtocol.h"
#include "editing/GlobalEditingSettings.h"
#include "ui/MessageThread.h"
#include "ui/ModalInteractions.h"
#include "ui/Strings.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{
constexpr double defaultValidationTimeSeconds = 10.0;

/** Error boxes are shown from a posted call: the scanner is made inside button handlers and constructors that
    must return first. Only the text is captured, so the box may outlive the scanner. */
void showErrorLater(const juce::String& englishText)
{
    kelm::ui::postToMessageThread([englishText] { kelm::ui::showErrorMessage(kelm::ui::translate(englishText)); });
}

/** JUCE reports a successful launch as soon as its pipe exists, even when exec fails in the child; a path that
    cannot be executed would then be relaunched every time-out, forever. */
bool isExecutableFile(const juce::File& file)
{
    std::error_code error;
    const auto path = std::filesystem::path(file.getFullPathName().toStdString());
    return std::filesystem::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

/** How long a validator that was told to quit, or lost its connection, may take to exit before it is killed. */
constexpr auto exitGraceTime = std::chrono::milliseconds(250);

/** The ids of this process's children whose command name is the executable's file name (as the kernel keeps it,
    cut to 15 characters), zombies included: JUCE does not tell the id of the process it starts. */
std::vector<pid_t> findChildProcessesOf(const juce::File& executable)
{
    const auto name = executable.getFileName().toStdString().substr(0, 15);
    const auto self = ::getpid();
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error))
    {
        const auto id = entry.path().filename().string();
        if (id.empty() || !std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        std::ifstream statFile(entry.path() / "stat");
        std::string stat;
        if (!std::getline(statFile, stat))
            continue;
        // "pid (name) state ppid ...": the name may hold spaces and parentheses, so it ends at the last ')'.
        const auto open = stat.find('(');
        const auto close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open)
            continue;
        std::istringstream rest(stat.substr(close + 1));
        char state = 0;
        long parent = 0;
        if (rest >> state >> parent && parent == self && stat.compare(open + 1, close - open - 1, name) == 0)
            found.push_back(static_cast<pid_t>(std::stol(id)));
    }
    return found;
}

juce::String channelTag(int numInputChannels)
{
    switch (numInputChannels)
    {
    case 1:
        return "[M]";
    case 2:
        return "[S]";
    case 6:
        return "[5.1]";
    case 8:
        return "[7.1]";
    default:
        return "[" + juce::String(numInputChannels) + "]";
    }
}
} // namespace

/** A lost connection, handed to the message thread behind the blocks that arrived before it. */
class PlugInScanner::ConnectionLostMessage : public juce::Message
{
public:
    explicit ConnectionLostMessage(int connection) : connectionNumber(connection) {}

    const int connectionNumber;
};

PlugInScanner::PlugInScanner(juce::AudioPluginFormatManager& formats, juce::KnownPluginList& known,
                             bool instrumentsAllowed)
    : PlugInScanner(
          formats, known, instrumentsAllowed,
          juce::File::getSpecialLocation(juce::File::currentExecutableFile).getSiblingFile("PlugInValidation"))
{
}

PlugInScanner::PlugInScanner(juce::AudioPluginFormatManager& formats, juce::KnownPluginList& known,
                             bool instrumentsAllowed, const juce::File& executable)
    : formatManager(formats), knownPlugins(known), validationExecutable(executable),
      allowInstruments(instrumentsAllowed)
{
    for (int i = 0; i < formatManager.getNumFormats(); ++i)
        searchPaths.push_back(formatManager.getFormat(i)->getDefaultLocationsToSearch());
    processLaunched = launchValidationProcess();
}

PlugInScanner::~PlugInScanner()
{
    // Stops JUCE's connection threads while this object is whole; what they still report is posted to a
    // listener that is about to go and is dropped.
    killWorkerProcess();
    reapValidationProcess();
}

void PlugInScanner::addListener(Listener* listener)
{
    listeners.push_back(listener);
}

void PlugInScanner::scanForChanges()
{
    for (size_t i = 0; i < listeners.size(); ++i)
        listeners[i]->scanStarted();

    const auto types = knownPlugins.getTypes();
    for (int t = types.size(); --t >= 0;)
    {
        const auto& type = types.getReference(t);
        juce::AudioPluginFormat* format = nullptr;
        for (int f = 0; f < formatManager.getNumFormats(); ++f)
            if (formatManager.getFormat(f)->getName() == type.pluginFormatName)
                format = formatManager.getFormat(f);
        if (format == nullptr || !knownPlugins.isListingUpToDate(type.fileOrIdentifier, *format))
            knownPlugins.removeType(type);
    }

    const auto blacklist = knownPlugins.getBlacklistedFiles();
    for (int f = 0; f < formatManager.getNumFormats(); ++f)
    {
        auto* format = formatManager.getFormat(f);
        const auto candidates = format->searchPathsForPlugins(getSearchPath(f), true, false);
        for (const auto& candidate : candidates)
            if (!knownPlugins.isListingUpToDate(candidate, *format) && !blacklist.contains(candidate))
                pendingScans.push_back({candidate, format->getName()});
    }

    continueScan();
}

void PlugInScanner::scanFiles(const juce::StringArray& files)
{
    for (size_t i = 0; i < listeners.size(); ++i)
        listeners[i]->scanStarted();

    const auto blacklist = knownPlugins.getBlacklistedFiles();
    for (const auto& file : files)
    {
        if (blacklist.contains(file))
            continue;
        for (int f = 0; f < formatManager.getNumFormats(); ++f)
        {
            auto* format = formatManager.getFormat(f);
            if (format->fileMightContainThisPluginType(file))
            {
                if (!knownPlugins.isListingUpToDate(file, *format))
                    pendingScans.push_back({file, format->getName()});
                break;
            }
        }
    }

    continueScan();
}

void PlugInScanner::rescanAll()
{
    knownPlugins.clear();
    scanForChanges();
}

juce::FileSearchPath PlugInScanner::getVstSearchPath() const
{
    for (int f = 0; f < formatManager.getNumFormats(); ++f)
        if (formatManager.getFormat(f)->getName() == "VST")
            return getSearchPath(f);
    return {};
}

void PlugInScanner::setVstSearchPath(const juce::FileSearchPath& path)
{
    for (int f = 0; f < formatManager.getNumFormats(); ++f)
        if (formatManager.getFormat(f)->getName() == "VST")
            setSearchPath(f, path);
}

juce::FileSearchPath PlugInScanner::getSearchPath(int formatIndex) const
{
    if (formatIndex < 0 || static_cast<size_t>(formatIndex) >= searchPaths.size())
        return {};
    return searchPaths[static_cast<size_t>(formatIndex)];
}

void PlugInScanner::setSearchPath(int formatIndex, const juce::FileSearchPath& path)
{
    if (formatIndex < 0 || formatIndex >= formatManager.getNumFormats())
        return;
    if (static_cast<size_t>(formatIndex) >= searchPaths.size())
        searchPaths.resize(static_cast<size_t>(formatIndex) + 1);
    searchPaths[static_cast<size_t>(formatIndex)] = path;
}

void PlugInScanner::handleMessageFromWorker(const juce::MemoryBlock& block)
{
    postMessage(new AsyncMessage(block, connectionNumber.load()));
}

void PlugInScanner::handleConnectionLost()
{
    // JUCE may report one loss twice (reader and ping thread); the number lets only the first count.
    postMessage(new ConnectionLostMessage(connectionNumber.load()));
}

void PlugInScanner::handleMessage(const juce::Message& message)
{
    if (const auto* lost = dynamic_cast<const ConnectionLostMessage*>(&message))
    {
        if (lost->connectionNumber == connectionNumber.load())
            handleLostConnection();
        return;
    }

    const auto* received = dynamic_cast<const AsyncMessage*>(&message);
    if (received == nullptr || received->connectionNumber != connectionNumber.load())
        return;

    const auto tree = plugin_validation::memoryBlockToValueTree(received->data);
    if (tree.hasType(plugin_validation::startingScanType))
    {
        currentIdentifier = tree[plugin_validation::identifierProperty].toString();
        currentName = tree[plugin_validation::friendlyNameProperty].toString();
        for (size_t i = 0; i < listeners.size(); ++i)
            listeners[i]->scanningPlugin(currentName);
    }
    else if (tree.hasType(plugin_validation::scanResultType))
    {
        handleScanResult(tree);
    }
}

bool PlugInScanner::launchValidationProcess()
{
    // The old connection goes first: a loss it reports while closing carries the old number and is dropped.
    killWorkerProcess();
    reapValidationProcess();
    connectionOpen = false;
    ++connectionNumber;

    if (!validationExecutable.exists())
    {
        showErrorLater("Unable to find the PlugInValidation executable file. Please reinstall the application");
        return false;
    }
    if (!isExecutableFile(validationExecutable))
    {
        showErrorLater("Unable to start plug-in validation process. Please reinstall the application");
        return false;
    }
    // Launches happen on the message thread only, so the one new child of that name is the one just started.
    const auto running = findChildProcessesOf(validationExecutable);
    // No stream flags: output nobody reads would fill the pipe and block a chatty plug-in until its time-out.
    const bool launched = launchWorkerProcess(validationExecutable, plugin_validation::processIdentifier, 0, 0);
    for (const auto id : findChildProcessesOf(validationExecutable))
        if (std::find(running.begin(), running.end(), id) == running.end())
            validationProcessId = id;
    if (!launched)
    {
        // A validator that never connected is of no use; JUCE would leave it running.
        reapValidationProcess();
        showErrorLater("Unable to start plug-in validation process. Please reinstall the application");
        return false;
    }
    connectionOpen = true;
    ++statistics.launches;
    return true;
}

void PlugInScanner::reapValidationProcess()
{
    const auto id = static_cast<pid_t>(std::exchange(validationProcessId, 0));
    if (id <= 0)
        return;
    // An unreaped child keeps its id, so the kill below cannot reach another process.
    const auto deadline = std::chrono::steady_clock::now() + exitGraceTime;
    for (;;)
    {
        const auto result = ::waitpid(id, nullptr, WNOHANG);
        if (result == id || (result < 0 && errno != EINTR))
            return;
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ::kill(id, SIGKILL);
    while (::waitpid(id, nullptr, 0) < 0 && errno == EINTR)
    {
    }
}

void PlugInScanner::sendNextScan()
{
    if (pendingScans.empty())
        return;
    const auto next = pendingScans.front();
    pendingScans.pop_front();

    juce::ValueTree limit(plugin_validation::commandType);
    limit.setProperty(plugin_validation::commandProperty, plugin_validation::setMaximumValidationTime, nullptr);
    limit.setProperty(plugin_validation::timeInSecondsProperty, getMaximumValidationTime(), nullptr);
    sendCommand(limit);

    juce::ValueTree scan(plugin_validation::commandType);
    scan.setProperty(plugin_validation::commandProperty, plugin_validation::scanIdentifierCommand, nullptr);
    scan.setProperty(plugin_validation::formatProperty, next.formatName, nullptr);
    scan.setProperty(plugin_validation::identifierProperty, next.identifier, nullptr);
    sendCommand(scan);

    // Without a validator no answer will come: the rest is dropped unscanned so that the scan still ends.
    if (!connectionOpen)
    {
        pendingScans.clear();
        finishScan();
    }
}

bool PlugInScanner::sendCommand(const juce::ValueTree& command)
{
    if (!connectionOpen || !sendMessageToWorker(plugin_validation::valueTreeToMemoryBlock(command)))
    {
        ++statistics.messagesDropped;
        return false;
    }
    ++statistics.messagesSent;
    return true;
}

void PlugInScanner::handleScanResult(const juce::ValueTree& result)
{
    if (static_cast<bool>(result[plugin_validation::successProperty]))
    {
        for (const auto& child : result)
        {
            auto description = plugin_validation::treeToDescription(child);
            if (description.pluginFormatName.equalsIgnoreCase("vst"))
                description.descriptiveName << " " << channelTag(description.numInputChannels);
            if (!description.isInstrument || allowInstruments)
                knownPlugins.addType(description);
        }
    }
    else
    {
        if (result.hasProperty(plugin_validation::friendlyNameProperty))
            failedNames.add(result[plugin_validation::friendlyNameProperty].toString());
        if (result.hasProperty(plugin_validation::identifierProperty))
            knownPlugins.addToBlacklist(result[plugin_validation::identifierProperty].toString());
    }

    // The result settles this plug-in: a validator lost before the next STARTINGSCAN charges nobody.
    currentIdentifier.clear();
    currentName.clear();

    continueScan();
}

void PlugInScanner::handleLostConnection()
{
    if (currentIdentifier.isNotEmpty())
    {
        knownPlugins.addToBlacklist(currentIdentifier);
        failedNames.add(currentName);
    }
    currentIdentifier.clear();
    currentName.clear();

    processLaunched = launchValidationProcess();
    // Without a validator the queue could never advance: the rest is dropped unscanned (not blacklisted) and the
    // scan ends with the failures so far.
    if (!processLaunched)
        pendingScans.clear();

    continueScan();
}

void PlugInScanner::continueScan()
{
    if (!pendingScans.empty())
        sendNextScan();
    else
        finishScan();
}

void PlugInScanner::finishScan()
{
    const auto names = failedNames;
    failedNames.clear();
    for (size_t i = 0; i < listeners.size(); ++i)
        listeners[i]->scanFinished(names);
}

double PlugInScanner::getMaximumValidationTime() const
{
    // A value of another type would throw out of a button handler or the message loop and end the
    // application; like a limit that is not finite and positive, it means the default.
    try
    {
        const auto seconds = kelm::editing::getGlobalProperties().getDouble(
            kelm::editing::GlobalProperty::maximumValidationTime, defaultValidationTimeSeconds);
        if (std::isfinite(seconds) && seconds > 0.0)
            return seconds;
    }
    catch (const std::runtime_error&)
    {
    }
    return defaultValidationTimeSeconds;
}
