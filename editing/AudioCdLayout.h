#pragma once

#include "core/ChangeManager.h"
#include "core/PropertyContainer.h"
#include "core/Variant.h"
#include "dsp/io/BaseAudioReader.h"
#include "dsp/processors/BaseAudioProcessor.h"
#include "dsp/signals/AudioFormat.h"
#include "editing/BaseMediaSource.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kelm::editing
{
/** One track of an audio CD: the document its audio comes from, the reader that delivers it (possibly through a
    processor chain), a title, an ISRC (empty: none) and the pause before it in seconds (2.0). Values are stored
    unchecked; the burner decides what a disc accepts. Always held by std::shared_ptr; shared between a layout,
    its undo snapshots and a burner job, without a lock: the message thread changes it while nothing burns. */
class AudioCdTrack
{
public:
    AudioCdTrack() = default;
    virtual ~AudioCdTrack() = default;
    AudioCdTrack(const AudioCdTrack&) = delete;
    AudioCdTrack& operator=(const AudioCdTrack&) = delete;

    /** Keeps the source, takes a new reader from it (through a new AudioProcessingReader over the processor when
        one is given, which drops the processor's output delay so that the track's frames line up with the
        source's, as an export does) and sets the title. The source's and the processing reader's exceptions pass
       through, the new source then kept. True. */
    bool setSource(const std::string& newTitle, std::shared_ptr<BaseMediaSource> newSource,
                   std::shared_ptr<audio::BaseAudioProcessor> processor);

    const std::string& getTitle() const noexcept { return title; }
    const std::string& getIsrc() const noexcept { return isrc; }
    void setIsrc(const std::string& newIsrc) { isrc = newIsrc; }
    double getPauseBeforeTrack() const noexcept { return pauseBeforeTrack; }
    void setPauseBeforeTrack(double seconds) noexcept { pauseBeforeTrack = seconds; }

    std::shared_ptr<BaseMediaSource> getSource() const { return source; }
    std::shared_ptr<audio::BaseAudioReader> getReader() const { return reader; }

    /** The reader's length over its rate, in seconds; 0.0 without a reader or for a rate that is not positive. */
    double getDuration() const;

    /** A reader of the track as [Left, Right] at 44,100 Hz: the track's reader itself when it has exactly that
        format, otherwise a new processing reader through a new format converter (time-aligned: a frame of the
        track lands at its frame times 44,100 / rate). Needs a reader (std::logic_error otherwise). When the
        converter refuses the track's format (a rate it cannot resample from), nothing is returned and error, when
        given, is set to the reason. Allocates. */
    std::shared_ptr<audio::BaseAudioReader> createCdReader(std::string* error = nullptr) const;

private:
    std::shared_ptr<BaseMediaSource> source;
    std::string title;
    std::string isrc;
    std::shared_ptr<audio::BaseAudioReader> reader;
    double pauseBeforeTrack = 2.0;
};

/** What goes onto an audio CD: the ordered tracks and the media catalog number (empty: none). An undoable
    document: an edit bracketed by beginChange and endChange records a snapshot of the track list (the same
    track objects in the same order; values inside the tracks and the catalog number are not part of it), and
    every closed change, undo and redo tells the listeners. The list operations themselves neither snapshot
    nor notify.

    No lock: the message thread changes it; the burner reads it while a disc is written, when nobody changes
    it. */
class AudioCdLayout : public ChangeManager, public PropertyContainer
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void layoutChanged(AudioCdLayout& layout);
    };

    /** No tracks, [Left, Right] at 44,100 Hz, no catalog number, no listeners, no undo steps. */
    AudioCdLayout();
    /** Copies the track list alone (for snapshots): the copy's format is empty, it has no catalog number, no
        listeners and no undo steps. */
    AudioCdLayout(const AudioCdLayout& other);
    AudioCdLayout& operator=(const AudioCdLayout&) = delete;
    ~AudioCdLayout() override;

    void addTrack(std::shared_ptr<AudioCdTrack> track);
    /** Inserts before index, clamped to [0, number of tracks]. */
    void insertTrack(int index, std::shared_ptr<AudioCdTrack> track);
    /** Removes the first entry holding that object; false (nothing changed) when there is none. */
    bool removeTrack(const std::shared_ptr<AudioCdTrack>& track);
    void removeAllTracks();
    std::int64_t getNumTracks() const noexcept { return static_cast<std::int64_t>(tracks.size()); }
    /** The track at index; empty outside [0, number of tracks). */
    std::shared_ptr<AudioCdTrack> getTrack(int index) const;

    /** [start, end) of the track on the disc in frames at the layout's rate, pauses not counted: each track
        lasts rate x duration frames rounded half away from zero. The index must be valid (std::out_of_range
        otherwise). */
    std::pair<std::int64_t, std::int64_t> getTrackRange(int index) const;

    std::string getMediaCatalogNumber() const { return mediaCatalogNumber; }
    /** Stored unchecked, like the tracks' values; the burner refuses one that is not 13 digits. */
    void setMediaCatalogNumber(const std::string& number) { mediaCatalogNumber = number; }
    const audio::AudioFormat& getFormat() const noexcept { return format; }

    /** A Variant holding a new layout with this track list. */
    Variant getState() override;
    /** Takes the track list of the layout the Variant holds; std::runtime_error "Variant::get: Invalid type
        exception." (list unchanged) for any other Variant. */
    void setState(const Variant& state, const PropertyContainer& properties) override;
    /** Tells every listener, in list order. */
    void stateChanged() override;

    void addListener(Listener* listener);
    /** Removes every entry of that listener. */
    void removeListener(Listener* listener);

private:
    audio::AudioFormat format;
    std::vector<std::shared_ptr<AudioCdTrack>> tracks;
    std::vector<Listener*> listeners;
    std::string mediaCatalogNumber;
};
} // namespace kelm::editing
