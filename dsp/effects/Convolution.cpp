#include "dsp/effects/Convolution.h"

#include "core/TranslationHook.h"
#include "dsp/effects/OversamplingStage.h"
#include "dsp/processors/AudioFormatConversion.h"
#include "dsp/processors/BlockSlicing.h"
#include "dsp/processors/LongWorkProbe.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <unordered_map>
#include <unordered_set>

namespace kelm::audio
{
namespace
{
constexpr int readBlockFrames = 65536;
constexpr int shortestReadBlockFrames = 4096;
constexpr double longestResponseSeconds = 30.0;
const float gainFloor = std::pow(10.0f, -9.6f);

std::string fileNameOf(const std::string& path)
{
    const auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

/** What tells one file from another whatever the spelling of its path ("d//ir.wav", "d/./ir.wav", a link to it):
    its device and inode. A path that names nothing is its own key (the opener refuses it). */
std::string fileIdentity(const std::string& path)
{
    struct stat status = {};
    if (::stat(path.c_str(), &status) == 0)
        return "inode " + std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
    return "path " + path;
}

/** The slots an engine may read of responses converted to format: one per output channel of a matrix, whose
    channel count they were converted to. A response for n channels in slot n or later never fits an engine: one
    for more channels needs more channels of it. Without a format the responses stay as the files hold them, so
    any supported channel count may read them. */
std::size_t slotsEnginesRead(const AudioFormat& format)
{
    const int channels = format.getNumChannels();
    return static_cast<std::size_t>(channels >= 1 ? channels : maximumSupportedChannels);
}

/** The response's r^2 = C x (sum of squares) / N over all its channels. */
double squaredLevel(const Signal32& s)
{
    if (s.isEmpty())
        return 0.0;
    double sum = 0.0;
    for (int c = 0; c < s.getNumChannels(); ++c)
    {
        const float* x = s.getReadPointer(c);
        for (int t = 0; t < s.getNumFrames(); ++t)
            sum += static_cast<double>(x[t]) * x[t];
    }
    return s.getNumChannels() * sum / s.getNumFrames();
}

Signal32 firstChannels(const Signal32& s, int count, int frames)
{
    Signal32 out(count, frames, 0.0f);
    for (int c = 0; c < count; ++c)
        std::copy_n(s.getReadPointer(c), std::min(frames, s.getNumFrames()), out.getWritePointer(c));
    return out;
}

Signal32 concatenate(const std::vector<Signal32>& pieces, int channels, int frames)
{
    Signal32 out(channels, frames, 0.0f);
    int position = 0;
    for (const Signal32& piece : pieces)
    {
        const int n = std::min(piece.getNumFrames(), frames - position);
        for (int c = 0; c < channels && n > 0; ++c)
            std::copy_n(piece.getReadPointer(c), n, out.getWritePointer(c) + position);
        position += std::max(n, 0);
    }
    return out;
}

bool allFinite(const Signal32& s)
{
    for (int c = 0; c < s.getNumChannels(); ++c)
        for (int t = 0; t < s.getNumFrames(); ++t)
            if (!std::isfinite(s.getReadPointer(c)[t]))
                return false;
    return true;
}

/** The signal in the target format; the converter is flushed so that it keeps round(L x rate ratio) frames. */
Signal32 convert(const Signal32& signal, const AudioFormat& from, const AudioFormat& to)
{
    AudioFormatConversion conversion;
    conversion.setFormats(from, to);
    conversion.reset();
    const auto wanted =
        static_cast<int>(std::llround(static_cast<double>(signal.getNumFrames()) * to.sampleRate / from.sampleRate));
    std::vector<Signal32> pieces;
    int collected = 0;
    Signal32 converted = conversion.process(signal, false);
    collected += converted.getNumFrames();
    pieces.push_back(converted);
    const Signal32 silence(from.getNumChannels(), 4096, 0.0f);
    // The resampler holds back its latency; silence pushes it out. Bounded in case a converter never delivers.
    for (int round = 0; collected < wanted && round < 64; ++round)
    {
        Signal32 tail;
        tail.assignCopyOf(conversion.process(silence, false));
        collected += tail.getNumFrames();
        pieces.push_back(tail);
    }
    return concatenate(pieces, to.getNumChannels(), wanted);
}
} // namespace

Convolution::Convolution(AudioFileOpener fileOpener) : opener(std::move(fileOpener))
{
    dryLevel.configure("DryLevel", "dB", {-48.0f, 12.0f}, 0.0f, 2);
    reverbLevel.configure("ReverbLevel", "dB", {-48.0f, 12.0f}, -12.0f, 2);
    topology.configure("Topology", "", {Topology::monoInput, Topology::matrixProcessing}, Topology::monoInput, 0);
    preDelay.configure("PreDelay", "ms", {0.0f, 1000.0f}, 0.0f, 1);
    addParameter(dryLevelIndex, &dryLevel);
    addParameter(reverbLevelIndex, &reverbLevel);
    addParameter(topologyIndex, &topology);
    addParameter(preDelayIndex, &preDelay);
}

Convolution::~Convolution() = default;

int Convolution::maxBlockFrames() const
{
    return blockSize > 0 ? blockSize : 4096;
}

int Convolution::longestLength(const std::vector<int>& frames)
{
    return frames.empty() ? 0 : *std::max_element(frames.begin(), frames.end());
}

bool Convolution::setFormats(const AudioFormat& input, const AudioFormat& output)
{
    if (input.sampleRate != output.sampleRate || !describeUnsupportedFormat(input).empty())
        return false;
    std::lock_guard<std::recursive_mutex> guard(lock);
    BaseAudioProcessor::setFormats(input, output);
    sizeBuffers();
    rebuildEngine(Warming::run);
    reset();
    return true;
}

void Convolution::setIntSetting(int newBlockSize)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    BaseAudioProcessor::setIntSetting(newBlockSize);
    if (inputFormat.getNumChannels() > 0)
    {
        sizeBuffers();
        rebuildEngine(Warming::run);
    }
}

void Convolution::sizeBuffers()
{
    const int channels = inputFormat.getNumChannels();
    const int frames = maxBlockFrames();
    for (Signal32* buffer : {&work, &outputs[0], &outputs[1]})
    {
        *buffer = Signal32(channels, frames);
        buffer->getWritePointers();
    }
    mono = Signal32(1, frames);
    sliceInput = Signal32(std::max(channels, 1), frames, 0.0f);
    // Sized for the longest pre-delay, so that moving it on the audio thread allocates nothing.
    preDelayLine.setDelaySamples(static_cast<int>(std::nearbyint(1000.0 * inputFormat.sampleRate / 1000.0)));
    preDelayLine.prepare(channels, frames);
    updatePreDelay();
}

void Convolution::updatePreDelay()
{
    preDelayLine.setDelaySamples(static_cast<int>(std::nearbyint(preDelay.get() * inputFormat.sampleRate / 1000.0)));
}

void Convolution::reset()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    // The engine's reset costs no more than a block: a reset at every play start and loop wrap of a preview runs
    // on the audio thread.
    if (engine)
        engine->reset();
    preDelayLine.reset();
}

void Convolution::primeEngine(FirFilter& filter, Topology mode, const Signal32& silence)
{
    // After a reset or a build the engine's first block recomputes every partition at once (15 to 20 ms for a
    // 3 s response, more than a 512-frame block lasts). One block of silence does it here instead; as the
    // history is silence either way, the output that follows is unchanged.
    if (mode == Topology::parallelChannels)
        filter.processToOutputs(silence);
    else
        filter.process(silence);
}

Convolution::Engine Convolution::buildEngine(Topology mode, const std::vector<Signal32>& slots, int longest,
                                             int channels, int maxFrames, Warming warm) const
{
    // A test stops a loaded response's build here and sees the audio thread play on: loads and Topology changes
    // hold no processor lock here.
    noteLongWorkStart();
    Engine result;
    result.topology = mode;
    if (channels < 1 || slots.empty())
        return result;
    const auto fits = [channels](const Signal32& s) { return !s.isEmpty() && s.getNumChannels() >= channels; };
    std::vector<Signal32> engineResponses;
    double s = 0.0;
    if (mode == Topology::matrixProcessing)
    {
        if (static_cast<int>(slots.size()) < channels)
            return result;
        for (int o = 0; o < channels; ++o)
        {
            const Signal32& response = slots[static_cast<std::size_t>(o)];
            if (!fits(response))
                return result;
            engineResponses.push_back(firstChannels(response, channels, longest));
            s += squaredLevel(response);
        }
    }
    else
    {
        const Signal32& first = slots.front();
        if (!fits(first))
            return result;
        if (mode == Topology::monoInput)
            for (int c = 0; c < channels; ++c)
                engineResponses.push_back(first.getChannel(c));
        else
            engineResponses.push_back(firstChannels(first, channels, first.getNumFrames()));
        s = squaredLevel(first);
    }
    result.filter = std::make_unique<FirFilter>();
    result.filter->setImpulseResponses(engineResponses);
    result.filter->prepare(maxFrames);
    if (warm == Warming::run)
        primeEngine(*result.filter, mode, Signal32(mode == Topology::monoInput ? 1 : channels, maxFrames, 0.0f));
    result.valid = true;
    result.gainComputed = true;
    result.gain = 1.0f / std::max(static_cast<float>(std::sqrt(static_cast<double>(longest) * s)), gainFloor);
    return result;
}

void Convolution::installEngine(Engine& built)
{
    valid = built.valid;
    engineTopology = built.topology;
    if (built.gainComputed)
        gain = built.gain;
    std::swap(engine, built.filter); // the old engine leaves with built, to be released by its owner
}

void Convolution::setParameterValue(int index, float value, const void* source, bool notify)
{
    BaseAudioProcessor::setParameterValue(index, value, source, notify);
    if (index == topologyIndex)
        applyTopology();
}

void Convolution::resetParameter(int index, bool notify, const void* source)
{
    BaseAudioProcessor::resetParameter(index, notify, source);
    if (index == topologyIndex)
        applyTopology();
}

void Convolution::applyTopology()
{
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        if (topology.get() == engineTopology)
            return;
    }
    std::lock_guard<std::mutex> loading(loadLock);
    std::vector<Signal32> snapshot;
    AudioFormat format;
    Topology mode;
    int maxFrames = 0;
    int longest = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        mode = topology.get();
        if (mode == engineTopology)
            return;
        format = inputFormat;
        snapshot = engineSlots(format.getNumChannels());
        maxFrames = maxBlockFrames();
        longest = lengthMax;
    }
    // Planned and warmed without the processor lock: audio keeps running on the old engine meanwhile.
    Engine built = buildEngine(mode, snapshot, longest, format.getNumChannels(), maxFrames, Warming::run);
    std::lock_guard<std::recursive_mutex> guard(lock);
    // Formats or the block size changed meanwhile: setFormats and setIntSetting have built for them already.
    if (format == inputFormat && maxFrames == maxBlockFrames() && mode == topology.get())
        installEngine(built);
}

void Convolution::updateImpulseResponses()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    rebuildEngine(Warming::skip);
}

void Convolution::rebuildEngine(Warming warm)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    // Built with the current Topology, so process need not rebuild for a change made before (a preset, a restored
    // state) and stall its first block. A change after this reading sets the flag again.
    topology.testAndClearChanged();
    Engine built =
        buildEngine(topology.get(), responses, lengthMax, inputFormat.getNumChannels(), maxBlockFrames(), warm);
    installEngine(built);
    retiredEngine = std::move(built.filter);
}

Signal32 Convolution::process(const Signal32& input, bool bypass)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (bypass)
        return input;
    if (preDelay.testAndClearChanged())
        updatePreDelay();
    // A new Topology is built where it is written; this block runs the engine installed, as what it was built for.
    topology.testAndClearChanged();
    dryLevel.testAndClearChanged();
    reverbLevel.testAndClearChanged();
    if (!valid || !engine)
        return input;

    const int channels = inputFormat.getNumChannels();
    const int frames = input.getNumFrames();
    // Longer than the engine and the buffers were prepared for: slices of that size, so that neither grows (and
    // frees its old memory) on the audio thread; the engine's history runs on across the slices.
    if (frames > maxBlockFrames())
        return processInSlices(input, maxBlockFrames(), sliceInput, longResult,
                               [this](const Signal32& slice) { return process(slice, false); });
    copyFiniteInput(input, channels, work);
    const Signal32& x = preDelay.get() > 0.0f ? preDelayLine.process(work) : work;
    const Signal32* wet = nullptr;
    Signal32 summed;
    switch (engineTopology)
    {
    case Topology::monoInput:
    {
        mono.makeWritable(1, frames);
        float* m = mono.getWritePointer(0);
        std::fill_n(m, frames, 0.0f);
        for (int c = 0; c < channels; ++c)
        {
            const float* xc = x.getReadPointer(c);
            for (int t = 0; t < frames; ++t)
                m[t] += xc[t];
        }
        summed = engine->process(mono);
        wet = &summed;
        break;
    }
    case Topology::parallelChannels:
        wet = &engine->processToOutputs(x)[0];
        break;
    case Topology::matrixProcessing:
        summed = engine->process(x);
        wet = &summed;
        break;
    }

    const float dry = std::pow(10.0f, dryLevel.get() / 20.0f);
    const float wetGain = gain * std::pow(10.0f, reverbLevel.get() / 20.0f);
    const int rows = std::min(channels, input.getNumChannels());
    Signal32& out = outputs[nextOutput];
    nextOutput ^= 1;
    out.makeWritable(rows, frames);
    for (int c = 0; c < rows; ++c)
    {
        const float* d = work.getReadPointer(c);
        const float* y = wet->getReadPointer(c);
        float* o = out.getWritePointer(c);
        for (int t = 0; t < frames; ++t)
            o[t] = d[t] * dry + y[t] * wetGain;
    }
    return out;
}

std::string Convolution::getName() const
{
    return "Convolve";
}

Signal32 Convolution::loadImpulseResponse(const std::string& path, std::string& error) const
{
    AudioFormat target;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        target = inputFormat;
    }
    const std::string name = fileNameOf(path);
    const auto refuse = [&](const char* text)
    {
        error = translateTemplate(text, "#FILE#", name);
        return Signal32();
    };
    std::shared_ptr<BaseAudioReader> reader = opener ? opener(path, error) : nullptr;
    if (!reader)
        return {};
    const AudioFormat format = reader->getFormat();
    if (format.getNumChannels() < 1 || !describeUnsupportedFormat(format).empty())
        return refuse("Unable to parse the file #FILE#");

    const auto limit = static_cast<std::int64_t>(longestResponseSeconds * format.sampleRate);
    // One block for the whole file, no longer than the length the reader announces unless that is very short: a list
    // of many short responses costs what they hold, while a length that is only a claim never sizes it past the cap.
    const std::int64_t announced = reader->getLength();
    const int blockFrames =
        announced > 0 ? static_cast<int>(std::clamp<std::int64_t>(announced, shortestReadBlockFrames, readBlockFrames))
                      : readBlockFrames;
    std::vector<Signal32> pieces;
    std::int64_t frames = 0;
    try
    {
        Signal32 block(format.getNumChannels(), blockFrames);
        for (;;)
        {
            const int got = std::min(reader->read(block), blockFrames);
            if (got <= 0)
                break;
            frames += got;
            if (frames > limit)
                return refuse("The impulse response #FILE# is longer than 30 seconds.");
            Signal32 piece = block.getRegion(0, got);
            if (!allFinite(piece))
                return refuse("The impulse response #FILE# holds invalid samples.");
            pieces.push_back(piece);
        }
    }
    catch (const std::exception&)
    {
        return refuse("Unable to parse the file #FILE#");
    }
    // A cut or damaged file would reverberate with silence where its response was lost.
    if (std::string problem = reader->getReadError(); !problem.empty())
    {
        error = std::move(problem);
        return {};
    }
    if (frames == 0)
        return refuse("Unable to parse the file #FILE#");
    reader.reset(); // the file is closed before the conversion

    Signal32 response = concatenate(pieces, format.getNumChannels(), static_cast<int>(frames));
    if (target.getNumChannels() < 1 || target.sampleRate <= 0.0 ||
        (format.sampleRate == target.sampleRate && format.channelTypes == target.channelTypes))
        return response;
    return convert(response, format, target);
}

bool Convolution::setImpulseResponseFile(int slot, const std::string& path, std::string& error)
{
    if (slot < 0)
        return false;
    std::lock_guard<std::mutex> loading(loadLock);
    // Decoding, conversion and the engine's planning run without the processor lock: audio keeps running.
    const Signal32 response = loadImpulseResponse(path, error);
    storeAndInstall(
        [&]
        {
            const auto index = static_cast<std::size_t>(slot);
            if (paths.size() <= index)
            {
                paths.resize(index + 1);
                responses.resize(index + 1);
                responseFrames.resize(index + 1);
            }
            paths[index] = path;
            responses[index] = index < slotsEnginesRead(inputFormat) ? response : Signal32();
            responseFrames[index] = response.isEmpty() ? 0 : response.getNumFrames();
        });
    return !response.isEmpty() && response.getNumFrames() > 0;
}

void Convolution::setImpulseResponseFiles(const std::vector<std::string>& list)
{
    std::lock_guard<std::mutex> loading(loadLock);
    LoadedResponses loaded = loadResponses(list);
    storeAndInstall(
        [&]
        {
            const std::size_t count = std::max(paths.size(), list.size());
            paths.assign(list.begin(), list.end());
            paths.resize(count);
            responses = std::move(loaded.responses);
            responses.resize(count);
            responseFrames = std::move(loaded.frames);
            responseFrames.resize(count);
        });
}

Convolution::LoadedResponses Convolution::loadResponses(const std::vector<std::string>& slotPaths) const
{
    std::size_t kept = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        kept = slotsEnginesRead(inputFormat);
    }
    // A list may name one file in every slot, by one spelling of its path or many: a second decode would hold a
    // second copy of the same response, and a file refused once is refused again. Slots past those an engine reads
    // keep only their length (the longest sets the gain), so that a long list holds no more than the engine uses.
    struct Decoded
    {
        Signal32 response;
        int frames = 0;
    };
    std::unordered_map<std::string, Decoded> decoded;
    LoadedResponses loaded;
    loaded.responses.reserve(slotPaths.size());
    loaded.frames.reserve(slotPaths.size());
    for (std::size_t slot = 0; slot < slotPaths.size(); ++slot)
    {
        const std::string& path = slotPaths[slot];
        if (path.empty())
        {
            loaded.responses.emplace_back();
            loaded.frames.push_back(0);
            continue;
        }
        auto [entry, isNew] = decoded.try_emplace(fileIdentity(path));
        if (isNew)
        {
            std::string ignored;
            entry->second.response = loadImpulseResponse(path, ignored);
            entry->second.frames = entry->second.response.isEmpty() ? 0 : entry->second.response.getNumFrames();
        }
        loaded.responses.push_back(slot < kept ? entry->second.response : Signal32());
        loaded.frames.push_back(entry->second.frames);
        // Past the slots an engine reads a decoded response is no longer needed: only its length is.
        if (slot + 1 == kept)
            for (auto& [identity, file] : decoded)
                file.response = Signal32();
        else if (slot >= kept)
            entry->second.response = Signal32();
    }
    return loaded;
}

std::vector<Signal32> Convolution::engineSlots(int channels) const
{
    const std::size_t count = std::min(responses.size(), static_cast<std::size_t>(std::max(channels, 1)));
    return {responses.begin(), responses.begin() + static_cast<std::ptrdiff_t>(count)};
}

void Convolution::storeAndInstall(const std::function<void()>& store)
{
    // When the formats, the block size or the Topology changed while the engine was built, it is built again for
    // them, still without the processor lock: a rebuild under it held the audio thread for the whole build (90 ms in
    // a sanitized build for a response of half a second). A Topology change builds only once loadLock is free, so
    // its writer changes it no further meanwhile.
    Engine built;
    AudioFormat format;
    Topology mode = Topology::monoInput;
    int maxFrames = 0;
    bool stored = false;
    for (;;)
    {
        std::vector<Signal32> used;
        int longest = 0;
        {
            std::lock_guard<std::recursive_mutex> guard(lock);
            if (!stored)
            {
                store();
                lengthMax = longestLength(responseFrames);
                stored = true;
            }
            else if (format == inputFormat && mode == topology.get() && maxFrames == maxBlockFrames())
            {
                installEngine(built);
                retiredEngine.reset();
                return;
            }
            format = inputFormat;
            topology.testAndClearChanged(); // the engine below is built for the Topology read next
            mode = topology.get();
            maxFrames = maxBlockFrames();
            longest = lengthMax;
            used = engineSlots(format.getNumChannels());
        }
        built = buildEngine(mode, used, longest, format.getNumChannels(), maxFrames, Warming::run);
    }
}

void Convolution::clearImpulseResponses()
{
    std::lock_guard<std::mutex> loading(loadLock);
    std::vector<std::string> slotPaths;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        slotPaths = paths;
    }
    LoadedResponses reloaded = loadResponses(slotPaths);
    std::lock_guard<std::recursive_mutex> guard(lock);
    responses = std::move(reloaded.responses);
    responseFrames = std::move(reloaded.frames);
    lengthMax = longestLength(responseFrames);
}

Signal32 Convolution::padToLength(const Signal32& signal, int length)
{
    if (signal.getNumFrames() >= length)
        return signal;
    return firstChannels(signal, signal.getNumChannels(), length);
}

void Convolution::prepareImpulseResponse(Signal32& envelope)
{
    // The audio thread takes the lock every block: under it the responses are only copied, as for an engine build;
    // the curve is made after, with one logarithm a point rather than one a sample (the logarithm keeps the order
    // of values, so the peaks are the same).
    std::vector<Signal32> shown;
    int length = 0;
    double scale = 1.0;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        if (lengthMax < 1 || responses.empty())
        {
            envelope = Signal32();
            return;
        }
        // Magnitudes in every topology: a signed sum would read negative lobes as silence.
        if (topology.get() == Topology::matrixProcessing)
            shown = responses;
        else
            shown.assign(1, responses.front());
        length = lengthMax;
        scale = 1.0 / std::max(1, inputFormat.getNumChannels());
    }
    // Slots naming one file share its response: it is read once and counted once for each of them.
    std::vector<std::pair<const Signal32*, int>> distinct;
    std::unordered_map<const void*, std::size_t> indexOf;
    for (const Signal32& s : shown)
    {
        if (s.isEmpty())
            continue;
        const auto [entry, isNew] = indexOf.try_emplace(s.getStorage().get(), distinct.size());
        if (isNew)
            distinct.emplace_back(&s, 0);
        ++distinct[entry->second].second;
    }
    std::vector<double> curve(static_cast<std::size_t>(length), 0.0);
    for (const auto& [s, slots] : distinct)
    {
        for (int c = 0; c < s->getNumChannels(); ++c)
            for (int t = 0; t < s->getNumFrames(); ++t)
                curve[static_cast<std::size_t>(t)] += slots * static_cast<double>(std::abs(s->getReadPointer(c)[t]));
        envelopeSamplesRead += static_cast<std::int64_t>(s->getNumChannels()) * s->getNumFrames();
    }
    const int points = envelope.getNumFrames();
    if (points < 1)
        return;
    const auto frames = static_cast<std::int64_t>(length);
    float* e = envelope.getWritePointer(0);
    const auto span = frames / points < 2 ? 1 : frames / points;
    for (int i = 0; i < points; ++i)
    {
        const auto start = frames * i / points;
        const auto end = std::min<std::int64_t>(start + span, frames);
        double peak = curve[static_cast<std::size_t>(start)];
        for (auto t = start + 1; t < end; ++t)
            peak = std::max(peak, curve[static_cast<std::size_t>(t)]);
        e[i] = static_cast<float>(20.0 * std::log10(std::max(peak * scale, static_cast<double>(gainFloor))));
    }
}

bool Convolution::isValid()
{
    std::unique_ptr<FirFilter> released;
    {
        applyTopology();
        std::lock_guard<std::recursive_mutex> guard(lock);
        released = std::move(retiredEngine);
        return valid;
    }
}

std::string Convolution::getImpulseResponseFileName(int slot) const
{
    const std::string path = getImpulseResponseFile(slot);
    return fileNameOf(path);
}

std::string Convolution::getImpulseResponseFile(int slot) const
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (slot < 0 || static_cast<std::size_t>(slot) >= paths.size())
        return {};
    return paths[static_cast<std::size_t>(slot)];
}

double Convolution::getImpulseResponseDuration() const
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return inputFormat.sampleRate > 0.0 ? lengthMax / inputFormat.sampleRate : 0.0;
}

std::int64_t Convolution::getResponseSamplesHeld() const
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    std::unordered_set<const void*> counted;
    std::int64_t samples = 0;
    for (const Signal32& response : responses)
        if (!response.isEmpty() && counted.insert(response.getStorage().get()).second)
            samples += static_cast<std::int64_t>(response.getNumChannels()) * response.getNumFrames();
    return samples;
}

int Convolution::getNumSlots() const
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return static_cast<int>(paths.size());
}

float Convolution::getGain() const
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return gain;
}
} // namespace kelm::audio
