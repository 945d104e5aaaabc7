/*
 * Keeps the ordered track list of an audio CD and turns each track's source into a reader, a
 * duration and a 44,100 Hz stereo stream. AudioCdTrack::setSource builds the reader that
 * getDuration and createCdReader depend on, and the layout adds up those durations to place tracks
 * on the disc. For undo, getState and setState exchange track lists that share the same track
 * objects, and stateChanged tells the listeners.
 */
#include "editing/AudioCdLayout.h"

#include "core/TranslationHook.h"
#include "dsp/processors/AudioFormatConversion.h"
#include "editing/AudioProcessingReader.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace kelm::editing
{
namespace
{
audio::AudioFormat cdFormat()
{
    audio::AudioFormat result;
    result.channelTypes = {audio::ChannelType::Left, audio::ChannelType::Right};
    result.sampleRate = 44100.0;
    return result;
}
} // namespace

bool AudioCdTrack::setSource(const std::string& newTitle, std::shared_ptr<BaseMediaSource> newSource,
                             std::shared_ptr<audio::BaseAudioProcessor> processor)
{
    // An empty source leaves the reader empty too, so the duration becomes 0 and createCdReader
    // throws. The title is set last: if creating a reader throws, the old reader and title stay
    // beside the new source.
    source = std::move(newSource);
    auto sourceReader = source ? source->createAudioReader() : nullptr;
    if (processor && sourceReader)
    {
        auto processing = std::make_shared<audio::AudioProcessingReader>(std::move(sourceReader), std::move(processor));
        // As an export does: without it a latent processor would start the track late and cut its last frames.
        processing->setDelayHandling(audio::AudioProcessingReader::DelayHandling::SkipOutputDelay);
        reader = std::move(processing);
    }
    else
        reader = std::move(sourceReader);
    title = newTitle;
    return true;
}

double AudioCdTrack::getDuration() const
{
    if (!reader)
        return 0.0;
    const double rate = reader->getFormat().sampleRate;
    // A reader without a usable rate would put NaN or infinity on the burn page.
    if (!(rate > 0.0) || !std::isfinite(rate))
        return 0.0;
    return static_cast<double>(reader->getLength()) / rate;
}

std::shared_ptr<audio::BaseAudioReader> AudioCdTrack::createCdReader(std::string* error) const
{
    if (!reader)
        throw std::logic_error("The track has no audio");
    const audio::AudioFormat target = cdFormat();
    const audio::AudioFormat trackFormat = reader->getFormat();
    // The caller gets the track's own reader here, not a copy, so both work on one read position.
    if (trackFormat == target)
        return reader;
    auto converter = std::make_shared<audio::AudioFormatConversion>();
    // A converter that refused the format would hand the burner audio in a format nobody set up.
    if (!converter->setFormats(trackFormat, target))
    {
        if (error != nullptr)
            *error = translateText("Unable to convert the track to the audio CD format");
        return {};
    }
    auto converting = std::make_shared<audio::AudioProcessingReader>(reader, std::move(converter));
    return converting;
}

void AudioCdLayout::Listener::layoutChanged(AudioCdLayout&) {}

AudioCdLayout::AudioCdLayout() : format(cdFormat()) {}

AudioCdLayout::AudioCdLayout(const AudioCdLayout& other)
    : ChangeManager(), PropertyContainer(), format(), tracks(other.tracks)
{
}

AudioCdLayout::~AudioCdLayout() = default;

void AudioCdLayout::addTrack(std::shared_ptr<AudioCdTrack> track)
{
    tracks.push_back(std::move(track));
}

void AudioCdLayout::insertTrack(int index, std::shared_ptr<AudioCdTrack> track)
{
    // With 3 tracks, index 10 appends and -1 inserts at the front.
    const auto at = std::clamp<std::int64_t>(index, 0, getNumTracks());
    tracks.insert(tracks.begin() + at, std::move(track));
}

bool AudioCdLayout::removeTrack(const std::shared_ptr<AudioCdTrack>& track)
{
    const auto found = std::find(tracks.begin(), tracks.end(), track);
    if (found == tracks.end())
        return false;
    tracks.erase(found);
    return true;
}

void AudioCdLayout::removeAllTracks()
{
    tracks.clear();
}

std::shared_ptr<AudioCdTrack> AudioCdLayout::getTrack(int index) const
{
    if (index < 0 || index >= getNumTracks())
        return nullptr;
    return tracks[static_cast<std::size_t>(index)];
}

std::pair<std::int64_t, std::int64_t> AudioCdLayout::getTrackRange(int index) const
{
    if (index < 0 || index >= getNumTracks())
        throw std::out_of_range("Track index");
    auto frames = [this](const std::shared_ptr<AudioCdTrack>& track)
    {
        // Each track is rounded on its own and an empty entry counts as 0 frames, so one track's
        // end is exactly the next one's start. Two tracks of 2.5 s at 44,100 Hz give 0 to 110250
        // and 110250 to 220500.
        const double product = format.sampleRate * (track ? track->getDuration() : 0.0);
        return static_cast<std::int64_t>(product > 0.0 ? product + 0.5 : product - 0.5);
    };
    std::int64_t start = 0;
    for (int i = 0; i < index; ++i)
        start += frames(tracks[static_cast<std::size_t>(i)]);
    return {start, start + frames(tracks[static_cast<std::size_t>(index)])};
}

Variant AudioCdLayout::getState()
{
    // A default layout carrying this track list: the snapshot keeps the list, nothing else.
    auto snapshot = std::make_shared<Variant::VariantImpl<AudioCdLayout>>();
    // Copies pointers, not tracks: a later change inside a track shows in this snapshot as well.
    snapshot->value.tracks = tracks;
    return Variant(std::static_pointer_cast<Variant::BaseVariantImpl>(std::move(snapshot)));
}

void AudioCdLayout::setState(const Variant& state, const PropertyContainer&)
{
    // The typed get comes first, so a wrong type throws before the list is touched. Listeners are
    // not told here; stateChanged does that.
    const AudioCdLayout& snapshot = state.get<AudioCdLayout>();
    if (&snapshot != this)
        tracks = snapshot.tracks;
}

void AudioCdLayout::stateChanged()
{
    // A copy, so a listener that removes itself does not disturb the walk.
    const auto toTell = listeners;
    // A listener removed before its turn is still called in this walk, so it must live until the
    // walk ends.
    for (Listener* listener : toTell)
        listener->layoutChanged(*this);
}

void AudioCdLayout::addListener(Listener* listener)
{
    // Not owned and not checked for duplicates: a listener added twice is told twice, and
    // removeListener drops both entries.
    listeners.push_back(listener);
}

void AudioCdLayout::removeListener(Listener* listener)
{
    std::erase(listeners, listener);
}
} // namespace kelm::editing
