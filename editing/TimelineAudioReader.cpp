/*
 * Mixes a timeline's tracks and buses into blocks of audio on demand. A read repeats mix passes
 * until its output queue holds enough frames; each pass renders the tracks in parallel on a thread
 * pool, adds them into the bus buffers, folds the other buses into the master's, and hands the sum
 * to the master chain. The position member counts the frames mixed, so it runs ahead of the caller
 * by whatever is still queued. A pass holds the timeline's mutex throughout and first rebuilds the
 * track readers if the tracks were replaced.
 */
#include "editing/TimelineAudioReader.h"

#include "core/ThreadPool.h"
#include "dsp/processors/CompositeAudioProcessor.h"
#include "editing/AudioBus.h"
#include "editing/AudioProcessingReader.h"
#include "editing/AutomationCurve.h"
#include "editing/Timeline.h"
#include "editing/TimelineTrack.h"
#include "editing/TrackAudioReader.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <thread>

namespace kelm::editing
{
namespace
{
/** How many master-chain passes one read may take to gather its frames: far more than a spectral chain's
    start-up needs, so a chain that keeps returning nothing ends in silence rather than a hung device. */
constexpr int maximumMixPasses = 256;

int poolSize()
{
    // hardware_concurrency may return 0 when the core count is unknown; the pool still gets one
    // thread then.
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

/** dest rows += source rows x gain[row] over frames frames of the rows both have (gain 0 past the list). */
void addScaled(audio::Signal32& dest, const audio::Signal32& source, const std::vector<float>& gains, int frames)
{
    const int channels = std::min(dest.getNumChannels(), source.getNumChannels());
    // Limits the run to the shorter signal, so a chain that returns fewer frames than it was given
    // is not read past its end.
    frames = std::min({frames, dest.getNumFrames(), source.getNumFrames()});
    for (int c = 0; c < channels; ++c)
    {
        const float gain = static_cast<std::size_t>(c) < gains.size() ? gains[static_cast<std::size_t>(c)] : 0.0f;
        if (gain == 0.0f)
            continue;
        const float* in = source.getReadPointer(c);
        float* out = dest.getWritePointer(c);
        for (int i = 0; i < frames; ++i)
            out[i] += in[i] * gain;
    }
}
} // namespace

TimelineAudioReader::TimelineAudioReader(Timeline& mixed)
    : timeline(mixed), format(mixed.getFormat()), pool(std::make_unique<ThreadPool>(poolSize()))
{
    std::lock_guard guard(timeline.getLock());
    for (int l = 0; l < timeline.getNumBuses(); ++l)
    {
        const auto& chain = timeline.getBus(l)->getProcessor();
        // Only a chain that has no input channels yet takes the mix format; one that was already
        // set up keeps its formats.
        if (chain && chain->getInputFormat().getNumChannels() == 0)
            chain->setFormats(format, format);
        busChains.push_back(chain);
    }
    output.reserveBlocks(8);
    buildTrackReaders();
}

TimelineAudioReader::~TimelineAudioReader()
{
    // Queued jobs capture this reader and write into its buffers, so the pool is stopped before
    // any member is destroyed.
    pool->shutdown();
}

std::int64_t TimelineAudioReader::getLength() const
{
    return timeline.getLength();
}

// Compares track objects, not their contents: an edit inside a track keeps its reader, while a
// reorder or an undo, which restores tracks as new objects, forces a rebuild even at the same
// count. Since builtTracks shares ownership, a new track can't reuse the address of one still
// listed. Call with the timeline's mutex held.
bool TimelineAudioReader::tracksUnchanged() const
{
    const int count = timeline.getNumTracks();
    if (count != static_cast<int>(builtTracks.size()))
        return false;
    for (int i = 0; i < count; ++i)
        if (timeline.getTrack(i) != builtTracks[static_cast<std::size_t>(i)])
            return false;
    return true;
}

// Gathers the new set in locals and installs it at the end, so an exception while a reader is
// being made leaves the old set in place. Afterwards trackReaders, trackSources, builtTracks,
// trackBlocks and trackJobs share one index per track.
void TimelineAudioReader::buildTrackReaders()
{
    std::vector<std::shared_ptr<audio::BaseAudioReader>> readers;
    std::vector<std::shared_ptr<TrackAudioReader>> sources;
    std::vector<std::shared_ptr<TimelineTrack>> tracks;
    for (int i = 0; i < timeline.getNumTracks(); ++i)
    {
        auto source = std::make_shared<TrackAudioReader>(timeline, i);
        auto reader = std::make_shared<audio::AudioProcessingReader>(source, source->getTrack()->getProcessor());
        reader->setIdle(isIdle());
        // A reader built in mid-playback has to start at the next frame to mix, level with the
        // others.
        reader->setPosition(position);
        tracks.push_back(source->getTrack());
        sources.push_back(std::move(source));
        readers.push_back(std::move(reader));
    }
    {
        // setIdle walks this list under the same mutex, so the swap can't happen under its loop.
        std::lock_guard guard(readersMutex);
        trackReaders = std::move(readers);
    }
    trackSources = std::move(sources);
    builtTracks = std::move(tracks);
    trackBlocks.resize(builtTracks.size());
    trackJobs.resize(builtTracks.size());
}

bool TimelineAudioReader::setPosition(std::int64_t frame)
{
    for (const auto& reader : trackReaders)
        if (!reader->setPosition(frame))
            return false;
    position = frame;
    // Frames still queued were mixed for the old place; with the queue empty, the next frame mixed
    // is also the next one delivered.
    output.clear();
    // What the bus chains still hold (a reverb's tail, a delay's line) belongs to the old position.
    for (const auto& chain : busChains)
        if (chain)
        {
            chain->setPosition(frame);
            chain->reset();
        }
    return true;
}

void TimelineAudioReader::setIdle(bool isIdle)
{
    BaseAudioReader::setIdle(isIdle);
    std::lock_guard guard(readersMutex);
    for (const auto& reader : trackReaders)
        reader->setIdle(isIdle);
}

std::string TimelineAudioReader::getLastError() const
{
    std::lock_guard guard(errorMutex);
    return lastError;
}

void TimelineAudioReader::recordError(const std::string& text)
{
    std::lock_guard guard(errorMutex);
    lastError = text;
}

// Returns the full block size even past the timeline's end or after a failure, so a caller finds
// the end through getLength, not through a short read.
int TimelineAudioReader::read(audio::Signal32& block)
{
    const int frames = block.getNumFrames();
    const int channels = block.getNumChannels();
    // The frame this block starts at: with 1536 frames mixed and 512 still queued, it is 1024.
    // After a failure, a 512-frame block resumes at 1536.
    const std::int64_t readStart = position - output.size();
    try
    {
        for (int pass = 0; output.size() < frames && pass < maximumMixPasses; ++pass)
        {
            if (mix(channels, frames))
            {
                const auto master = timeline.getBus(Timeline::masterBus);
                // The chain may return fewer frames than it receives, which is why the loop tests
                // the queue's size instead of running one pass. It runs after mix has released its
                // hold on the mutex.
                output.push(master->getProcessor()->process(mixBuffer, false));
            }
            else
                output.push(mixBuffer);
        }
        output.popInto(block);
        return frames;
    }
    catch (const std::exception& error)
    {
        recordError(error.what());
    }
    catch (...)
    {
        recordError("Unknown exception while mixing the timeline");
    }
    // The block is lost, the timeline goes on: everything restarts right after it.
    block.clear();
    output.clear();
    position = readStart + frames;
    for (const auto& reader : trackReaders)
    {
        // Caught per reader, so one that fails to move doesn't keep those after it from being
        // repositioned.
        try
        {
            reader->setPosition(position);
        }
        catch (...)
        {
        }
    }
    return frames;
}

// Leaves one pass in mixBuffer and returns whether it should go through the master chain. With the
// master muted it returns false and the buffer is silent, yet the tracks have been rendered and
// position has advanced, so unmuting resumes in time.
bool TimelineAudioReader::mix(int channels, int frames)
{
    std::lock_guard guard(timeline.getLock());
    if (!tracksUnchanged())
        buildTrackReaders();

    const int busCount = timeline.getNumBuses();
    busBuffers.resize(static_cast<std::size_t>(busCount));
    busActive.resize(static_cast<std::size_t>(busCount));
    for (int l = 0; l < busCount; ++l)
    {
        const auto index = static_cast<std::size_t>(l);
        busActive[index] = !timeline.getBus(l)->getBool(AudioBus::muteProperty, false);
        if (busActive[index])
        {
            busBuffers[index].makeWritable(channels, frames);
            // Tracks are added into this buffer, so the previous pass must be wiped first. A muted
            // bus keeps stale contents, and busActive has to be checked before its buffer is used.
            busBuffers[index].clear();
        }
    }

    renderTrackJobs(channels, frames);
    for (std::size_t i = 0; i < builtTracks.size(); ++i)
        sendTrackToBuses(i, frames);
    // Advanced only after the sends, which take position as the start of this block when they
    // render their curves.
    position += frames;

    mixBuffer.makeWritable(channels, frames);
    mixBuffer.clear();
    if (busCount == 0 || !busActive[0])
        return false;
    timeline.getBus(Timeline::masterBus)->getChannelGains(busGains);
    // The master's gains are applied here, ahead of its chain, which read runs on the finished
    // sum.
    addScaled(mixBuffer, busBuffers[0], busGains, frames);
    for (int l = 1; l < busCount; ++l)
        if (busActive[static_cast<std::size_t>(l)])
            addBus(l, frames);
    return true;
}

void TimelineAudioReader::renderTrackJobs(int channels, int frames)
{
    bool anySoloed = false;
    // Settled before the first job is submitted, because each track's source must know whether any
    // track at all is soloed.
    for (const auto& track : builtTracks)
        anySoloed = anySoloed || track->getBool(TimelineTrack::soloProperty, false);
    for (std::size_t i = 0; i < builtTracks.size(); ++i)
    {
        trackSources[i]->setAnyTrackSoloed(anySoloed);
        trackBlocks[i].makeWritable(channels, frames);
        // Each job touches only the entries at its own index, captured by value, so the jobs need
        // no lock between them. The track's listeners are called on the pool thread and get the
        // block before any send level is applied.
        trackJobs[i] = pool->submit(
            [this, i]
            {
                trackReaders[i]->read(trackBlocks[i]);
                builtTracks[i]->notifyListeners(trackBlocks[i]);
            });
    }
    // Every job is waited for before any failure leaves: the jobs use this reader's buffers.
    std::exception_ptr failure;
    for (auto& job : trackJobs)
    {
        try
        {
            job.get();
        }
        catch (...)
        {
            // Keeps the first failure in track order; later ones are dropped.
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

void TimelineAudioReader::sendTrackToBuses(std::size_t trackIndex, int frames)
{
    const TimelineTrack& track = *builtTracks[trackIndex];
    const audio::Signal32& block = trackBlocks[trackIndex];
    const int channels = std::min(block.getNumChannels(), busBuffers.empty() ? 0 : busBuffers[0].getNumChannels());
    for (std::size_t l = 0; l < busBuffers.size(); ++l)
    {
        if (!busActive[l])
            continue;
        audio::Signal32& bus = busBuffers[l];
        // Only the auxiliary bus can be automated. When the track has that curve, it replaces the
        // fixed send level for the whole block.
        const auto* sendCurveData = l == static_cast<std::size_t>(Timeline::auxiliaryBus)
                                        ? track.findAutomationCurve(TimelineTrack::AutomationCurveId::auxSend)
                                        : nullptr;
        if (sendCurveData)
        {
            // The block's span in seconds: at 48000 Hz, position 48000 with 480 frames gives 1.0
            // to 1.01.
            const double t0 = static_cast<double>(position) / format.sampleRate;
            const double t1 = static_cast<double>(position + frames) / format.sampleRate;
            sendCurveData->render(1, frames, t0, t1, sendCurve);
            float* gains = sendCurve.getWritePointer(0);
            // Turns the curve's decibels into factors in place: 0 gives 1, -20 gives 0.1.
            for (int i = 0; i < frames; ++i)
                gains[i] = std::pow(10.0f, gains[i] / 20.0f);
            for (int c = 0; c < channels; ++c)
            {
                const float* in = block.getReadPointer(c);
                float* out = bus.getWritePointer(c);
                for (int i = 0; i < frames; ++i)
                    out[i] += in[i] * gains[i];
            }
            continue;
        }
        const float factor = TimelineTrack::getSend(track.getSends(), static_cast<int>(l));
        if (factor == 0.0f)
            continue;
        for (int c = 0; c < channels; ++c)
        {
            const float* in = block.getReadPointer(c);
            float* out = bus.getWritePointer(c);
            for (int i = 0; i < frames; ++i)
                out[i] += in[i] * factor;
        }
    }
}

void TimelineAudioReader::addBus(int busIndex, int frames)
{
    const auto bus = timeline.getBus(busIndex);
    const auto index = static_cast<std::size_t>(busIndex);
    // Here the chain runs before the bus gains, the reverse of the master's order, and the result
    // joins the mix ahead of the master chain.
    const audio::Signal32 processed = bus->getProcessor()->process(busBuffers[index], false);
    bus->getChannelGains(busGains);
    addScaled(mixBuffer, processed, busGains, frames);
}
} // namespace kelm::editing
