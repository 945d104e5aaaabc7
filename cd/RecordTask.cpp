/*
 * Burns an audio CD layout as a task. The constructor takes a snapshot of the layout's tracks,
 * readers and codes; run() has prepareWrite() check that snapshot and turn it into a request, then
 * passes the request to the backend. During the write the backend calls back through
 * EventReceiver, which forwards status, progress and the unfinished file's name to the task, and
 * passes a cancel on to the write. The cancelled state decides how the run is reported, and a
 * mutex guards the file name.
 */
#include "cd/RecordTask.h"

#include "core/TranslationHook.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <iostream>
#include <stdexcept>

namespace kelm::cd
{
namespace
{
// Plain ASCII comparison, so the result depends neither on the locale nor on whether char is
// signed.
bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
} // namespace

Status RecordTask::EventReceiver::Update(CdWriteControl& control, int action, int elapsedSeconds, int remainingSeconds)
{
    // A cancelled burn may have been given up; it touches nothing but the task and the write.
    if (task->isCancelled())
    {
        // Returning S_OK here means the stop is requested through the control, not signalled as a
        // callback error.
        control.cancelWrite();
        return S_OK;
    }
    // An action outside 1 to 3 keeps the current status text, but the progress below is still
    // updated.
    switch (action)
    {
    case 1:
        task->setStatusText(task->texts.preparingWrite);
        break;
    case 2:
        task->setStatusText(task->texts.writingToCd);
        break;
    case 3:
        task->setStatusText(task->texts.finishingWrite);
        break;
    default:
        break;
    }
    std::cout << "ElapsedTime=" << elapsedSeconds << ", RemainingTime=" << remainingSeconds << std::endl;
    // Adding in 64 bits keeps two large int values from overflowing, and the floor of 1 prevents a
    // division by zero when both times are 0. With 30 seconds elapsed and 90 remaining, the sum is
    // 120 and progress is 25; a later 40 and 160 would give 20, so the bar stays at 25.
    const auto sum = std::max<std::int64_t>(1, std::int64_t{elapsedSeconds} + remainingSeconds);
    const float progress = static_cast<float>(elapsedSeconds) * 100.0f / static_cast<float>(sum);
    // The remaining time is an estimate in whole seconds; the bar should not move back when it is corrected.
    lastProgress = std::clamp(std::max(lastProgress, progress), 0.0f, 100.0f);
    task->setProgress(lastProgress);
    return S_OK;
}

bool RecordTask::EventReceiver::isWriteCancelled() const
{
    return task->isCancelled();
}

void RecordTask::EventReceiver::unfinishedFileMade(const std::string& record)
{
    const std::lock_guard lock(task->unfinishedFileMutex);
    task->unfinishedFile = record;
}

// Returns a copy made under the lock, so the caller's string is unaffected when run() clears the
// name. It is empty once the write has ended.
std::string RecordTask::getUnfinishedFile() const
{
    const std::lock_guard lock(unfinishedFileMutex);
    return unfinishedFile;
}

// The two templates must keep #TRACKNUMBER# in translation, because prepareWrite() replaces that
// exact text with the track's number.
RecordTask::Texts RecordTask::translatedTexts()
{
    return {.preparingImage = translateText("Preparing audio CD image"),
            .initializingRecorder = translateText("Initializing CD recording device"),
            .preparingWrite = translateText("Preparing write"),
            .writingToCd = translateText("Writing to CD"),
            .finishingWrite = translateText("Finishing write"),
            .noTracks = translateText("The audio CD layout holds no tracks."),
            .tooManyTracks = translateText("An audio CD holds at most 99 tracks."),
            .invalidCatalogNumber = translateText("The media catalog number is invalid."),
            .invalidIsrcTemplate = translateText("The ISRC number for track #TRACKNUMBER# is invalid"),
            .invalidPauseTemplate = translateText("The pause before track #TRACKNUMBER# is invalid"),
            .tooLong = translateText("The audio CD layout is too long."),
            .noRecorder = translateText("No CD recorder is available"),
            .notWritten = translateText("The CD could not be written"),
            .noBlankDisc = translateText("There is no blank CD-R or CD-RW in the drive.")};
}

// Problems with the layout are not thrown from here: a null layout leaves the track list empty,
// and a reader that can't be created leaves its message in the snapshot. prepareWrite() raises
// both later, so they reach the user as a failed task.
RecordTask::RecordTask(const std::string& client, const std::string& recorder,
                       std::shared_ptr<editing::AudioCdLayout> cdLayout, bool eject,
                       std::shared_ptr<CdBurnBackend> burnBackend, int speed)
    : BaseIMAPITask(client, recorder), layout(std::move(cdLayout)), ejectWhenDone(eject),
      backend(std::move(burnBackend)), writeSpeed(speed), texts(translatedTexts())
{
    if (!layout)
        return;
    mediaCatalogNumber = layout->getMediaCatalogNumber();
    for (int i = 0; i < layout->getNumTracks(); ++i)
    {
        // A null track still gets a snapshot, which keeps positions, and so the track numbers in
        // messages, in step with the layout.
        TrackSnapshot snapshot;
        snapshot.track = layout->getTrack(i);
        if (snapshot.track)
        {
            snapshot.isrc = snapshot.track->getIsrc();
            snapshot.pauseBefore = snapshot.track->getPauseBeforeTrack();
            try
            {
                snapshot.reader = snapshot.track->createCdReader(&snapshot.readerError);
            }
            catch (const std::exception& e)
            {
                snapshot.readerError = e.what();
            }
        }
        if (!snapshot.reader && snapshot.readerError.empty())
            snapshot.readerError = translateText("The track has no audio");
        tracks.push_back(std::move(snapshot));
    }
}

RecordTask::~RecordTask() = default;

// Rounds up, so one frame beyond a full sector takes another whole sector. Negative lengths count
// as 0.
std::int64_t RecordTask::sectorsForFrames(std::int64_t frames) noexcept
{
    return (std::max<std::int64_t>(0, frames) + AudioStream::framesPerSector - 1) / AudioStream::framesPerSector;
}

// Uses 75 sectors per second: 2 seconds give 150, and 0.5 gives 37.5, rounded to 38. The result
// stays a double so that a huge pause can be compared with the limit before any integer
// conversion.
double RecordTask::pauseSectors(double seconds) noexcept
{
    return std::nearbyint(seconds * 75.0);
}

// Accepts two letters, three letters or digits, then seven digits, and returns them in upper case:
// "usabc1234567" becomes "USABC1234567". Anything else gives an empty string, including the
// 15-character form with hyphens.
std::string RecordTask::normaliseIsrc(const std::string& text)
{
    if (text.size() != 12)
        return {};
    for (std::size_t i = 0; i < 12; ++i)
    {
        const char c = text[i];
        const bool fits = i < 2 ? isLetter(c) : i < 5 ? (isLetter(c) || isDigit(c)) : isDigit(c);
        if (!fits)
            return {};
    }
    std::string upper = text;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
    return upper;
}

CdWriteRequest RecordTask::prepareWrite() const
{
    if (tracks.empty())
        throw std::runtime_error(texts.noTracks);
    if (tracks.size() > static_cast<std::size_t>(maximumTracks))
        throw std::runtime_error(texts.tooManyTracks);
    if (!mediaCatalogNumber.empty() && (mediaCatalogNumber.size() != 13 ||
                                        !std::all_of(mediaCatalogNumber.begin(), mediaCatalogNumber.end(), isDigit)))
        throw std::runtime_error(texts.invalidCatalogNumber);

    CdWriteRequest request;
    request.address = recorderId;
    request.clientName = clientName;
    request.mediaCatalogNumber = mediaCatalogNumber;
    request.writeSpeed = writeSpeed;
    request.ejectWhenDone = ejectWhenDone;
    request.noBlankDiscText = texts.noBlankDisc;

    std::vector<std::int64_t> sectors;
    double totalSectors = 0.0;
    for (std::size_t i = 0; i < tracks.size(); ++i)
    {
        const auto number = std::to_string(i + 1);
        const auto& track = tracks[i];
        const auto isrc = normaliseIsrc(track.isrc);
        // An empty result can mean either no code or a bad one; only a non-empty original makes it
        // an error.
        if (!track.isrc.empty() && isrc.empty())
            throw std::runtime_error(replacePlaceholder(texts.invalidIsrcTemplate, "#TRACKNUMBER#", number));
        // The first track's pause is not checked because it is never used: the sum below only adds
        // the pause of a following track.
        if (i > 0 && !(std::isfinite(track.pauseBefore) && track.pauseBefore >= 0.0))
            throw std::runtime_error(replacePlaceholder(texts.invalidPauseTemplate, "#TRACKNUMBER#", number));
        if (!track.reader)
            throw std::runtime_error(track.readerError);
        // For example, a track of 1000 sectors followed by one with a 2-second pause becomes 1150
        // sectors.
        double trackSectors = static_cast<double>(sectorsForFrames(track.reader->getLength()));
        // The pause before the next track is written as silence at the end of this one.
        if (i + 1 < tracks.size())
            trackSectors += pauseSectors(tracks[i + 1].pauseBefore);
        totalSectors += trackSectors;
        // Written as a negated comparison so that a NaN total is rejected as well.
        if (!(totalSectors <= static_cast<double>(maximumSectors)))
            throw std::runtime_error(texts.tooLong);
        request.tracks.push_back({nullptr, isrc});
        sectors.push_back(static_cast<std::int64_t>(trackSectors));
    }
    // Streams are created only after every track has passed, so a rejected layout creates none.
    for (std::size_t i = 0; i < tracks.size(); ++i)
        request.tracks[i].stream =
            std::make_shared<AudioStream>(static_cast<std::int32_t>(sectors[i]), tracks[i].reader);
    return request;
}

void RecordTask::run()
{
    notifyStarted(texts.preparingImage);
    try
    {
        const auto request = prepareWrite();
        setStatusText(texts.initializingRecorder);
        // Last check before the backend is used; a cancel during preparation ends the task without
        // starting a write.
        if (isCancelled())
        {
            notifyCancelled();
            return;
        }
        if (!backend)
            throw std::runtime_error(texts.noRecorder);
        EventReceiver receiver(this);
        // The write has removed or finished its file by the time it returns, whichever way.
        struct Forget
        {
            RecordTask& task;
            ~Forget()
            {
                // Runs on a normal return and also during unwinding, before the catch block below,
                // so the name is already cleared when the outcome is notified.
                const std::lock_guard lock(task.unfinishedFileMutex);
                task.unfinishedFile.clear();
            }
        } forget{*this};
        backend->write(request, receiver);
    }
    catch (const std::exception& e)
    {
        // A cancelled write may end in any error; the user asked for the stop, so it reads as a cancel.
        if (isCancelled())
            notifyCancelled();
        else
            notifyFailed(*e.what() != 0 ? std::string(e.what()) : texts.notWritten);
        return;
    }
    // The write can also return normally after a cancel, so the state is checked again before
    // reporting completion.
    if (isCancelled())
        notifyCancelled();
    else
        notifyCompleted();
}
} // namespace kelm::cd
