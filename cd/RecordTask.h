#pragma once

#include "cd/BaseIMAPITask.h"
#include "cd/CdBurnBackend.h"
#include "editing/AudioCdLayout.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kelm::cd
{
/** Writes an audio CD layout to a recorder: one audio track per layout track, 16-bit stereo at 44,100 Hz, each
    track rounded up to whole sectors with the pause before the next track as silence at its end, ISRCs and the
    media catalog number when set.

    The constructor (on the message thread) takes a snapshot of the layout: a CD reader per track, the pauses,
    ISRCs and the catalog number, so the layout may change or go while the disc is written. run (on the
    recorder's worker) checks the snapshot, then writes through the backend, and ends with exactly one of
    taskCompleted, taskAborted with an empty message (cancelled; the write's own result does not matter then) or
    taskAborted with a failure text, always after one taskStarted("Preparing audio CD image"). Every text it may
    show is translated by the constructor: a burn given up at a quit may still run while the process exits, which
    tears down the translation hook. */
class RecordTask : public BaseIMAPITask
{
public:
    /** The write's progress events: status texts, a line on standard output and the task's progress. */
    class EventReceiver : public CdWriteListener
    {
    public:
        explicit EventReceiver(RecordTask* owner) : task(owner) {}

        /** Action 1, 2, 3 sets the status text "Preparing write", "Writing to CD", "Finishing write" (others leave
            it); prints "ElapsedTime=e, RemainingTime=r"; sets the progress e x 100 / max(1, e + r), never lower
            than one reported before. Once the task's cancel flag is set it only cancels the write: a burn stuck in
            the drive may be given up while the process exits, which tears down the translation hook and the
            console. S_OK. */
        Status Update(CdWriteControl& control, int action, int elapsedSeconds, int remainingSeconds) override;
        /** The task's cancel flag. */
        bool isWriteCancelled() const override;
        /** Kept by the task until the write returns (getUnfinishedFile). */
        void unfinishedFileMade(const std::string& record) override;

    private:
        RecordTask* task;
        float lastProgress = 0.0f;
    };

    /** Takes the snapshot. writeSpeed in sectors a second (0: the drive's choice). */
    RecordTask(const std::string& clientName, const std::string& recorderId,
               std::shared_ptr<editing::AudioCdLayout> layout, bool ejectWhenDone,
               std::shared_ptr<CdBurnBackend> backend, int writeSpeed = 0);
    ~RecordTask() override;

    void run() override;

    /** The recordUnfinishedFile line of the file the running write has made for its unfinished disc image, from
        its making until the write returns; empty otherwise. Any thread. */
    std::string getUnfinishedFile() const;

    /** Whole sectors for a track of that many frames: (frames + 587) / 588. */
    static std::int64_t sectorsForFrames(std::int64_t frames) noexcept;
    /** A pause in sectors: seconds x 75 rounded to the nearest integer, ties to even. */
    static double pauseSectors(double seconds) noexcept;
    /** The CD time code's 100 minutes. */
    static constexpr std::int64_t maximumSectors = 450'000;
    static constexpr int maximumTracks = 99;

    /** The ISRC in upper case when text is 2 letters, 3 letters or digits and 7 digits (either case); empty
        otherwise. */
    static std::string normaliseIsrc(const std::string& text);

private:
    struct TrackSnapshot
    {
        std::shared_ptr<editing::AudioCdTrack> track;
        std::shared_ptr<audio::BaseAudioReader> reader;
        std::string readerError;
        std::string isrc;
        double pauseBefore = 0.0;
    };

    /** Checks the snapshot and builds the write; throws std::runtime_error with the text for the user. */
    CdWriteRequest prepareWrite() const;

    /** The texts of the burn in the user's language; the templates hold #TRACKNUMBER#. */
    struct Texts
    {
        std::string preparingImage, initializingRecorder, preparingWrite, writingToCd, finishingWrite, noTracks,
            tooManyTracks, invalidCatalogNumber, invalidIsrcTemplate, invalidPauseTemplate, tooLong, noRecorder,
            notWritten, noBlankDisc;
    };
    static Texts translatedTexts();

    std::shared_ptr<editing::AudioCdLayout> layout;
    bool ejectWhenDone;
    std::shared_ptr<CdBurnBackend> backend;
    int writeSpeed;
    std::vector<TrackSnapshot> tracks;
    std::string mediaCatalogNumber;
    Texts texts;
    mutable std::mutex unfinishedFileMutex;
    std::string unfinishedFile;
};
} // namespace kelm::cd
