#pragma once

#include "cd/AudioStream.h"

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kelm::cd
{
/** How libburn addresses a disc image written in place of a recorder: the prefix, then the image's path. */
inline constexpr std::string_view pseudoDrivePrefix = "stdio:";

/** One recorder as the burning library lists it; vendor and product as the drive reports them (padded). */
struct CdDriveDescription
{
    std::string address;
    std::string vendor;
    std::string product;
};

/** One track to write: its audio (the pause before the next track already at its end) and its ISRC (12
    characters, upper case; empty: none). */
struct CdTrackWrite
{
    std::shared_ptr<AudioStream> stream;
    std::string isrc;
};

/** A whole disc to write to one recorder. */
struct CdWriteRequest
{
    std::string address;
    std::string clientName;
    std::vector<CdTrackWrite> tracks;
    /** 13 digits; empty: none. */
    std::string mediaCatalogNumber;
    /** Sectors a second; 0 lets the drive choose. */
    int writeSpeed = 0;
    bool ejectWhenDone = false;
    /** The failure for a recorder that holds no blank CD-R or CD-RW, in the user's language: the write translates
        nothing itself, since one given up at a quit may still run while the process exits. */
    std::string noBlankDiscText = "There is no blank CD-R or CD-RW in the drive.";
};

/** What a running write offers its progress listener: stopping it. Any thread. */
class CdWriteControl
{
public:
    virtual ~CdWriteControl() = default;
    virtual void cancelWrite() = 0;
};

/** Hears a running write: action 1 preparing, 2 writing, 3 finishing (0 none of these); seconds elapsed and
    estimated to go. Called on the thread that runs the write, every 100 ms or so. */
class CdWriteListener
{
public:
    virtual ~CdWriteListener() = default;
    virtual Status Update(CdWriteControl& control, int action, int elapsedSeconds, int remainingSeconds) = 0;
    /** Whether the write's owner has asked it to stop. Asked on the thread that runs the write once the service is
        its own, before the recorder is taken, and again just before anything is written: a write may have waited
        long for the service (behind a drive scan, say), and a recorder never taken neither loads its tray nor
        ejects it, and a disc never written stays blank. */
    virtual bool isWriteCancelled() const = 0;
    /** The write has made the file it writes a disc image into until the image is finished, which it removes
        itself when it fails or is cancelled: record is that file's recordUnfinishedFile line (empty when it could
        not be told). A write given up at a quit leaves the file for the next start to remove. Called on the thread
        that runs the write, before anything is written into the file. */
    virtual void unfinishedFileMade(const std::string& record) { (void)record; }
};

/** The machine's disc-writing service behind the recorder and its record task: the libburn one
    (getLibburnBackend) or a test's stand-in. */
class CdBurnBackend
{
public:
    virtual ~CdBurnBackend() = default;

    /** False when the service cannot run here (the recorder then lists nothing). */
    virtual bool initialise() = 0;
    /** The real recorders of the machine, in the service's order. Throws std::exception on failure. */
    virtual std::vector<CdDriveDescription> scanDrives() = 0;
    /** The write speeds of a recorder in sectors a second, in the service's order. Throws on failure. */
    virtual std::vector<int> getWriteSpeeds(const std::string& address) = 0;
    /** Writes the disc, telling listener as it goes; returns when the write has ended (written or cancelled).
        When listener.isWriteCancelled holds before the recorder is taken, the recorder is not taken; when it holds
        just before the write, nothing is written; either way the write ends as cancelled. Throws std::exception
        with the text for the user on failure. Releases the recorder on every path. */
    virtual void write(const CdWriteRequest& request, CdWriteListener& listener) = 0;
};

/** The process-wide backend over libburn (initialised on first use, finished at exit). */
std::shared_ptr<CdBurnBackend> getLibburnBackend();

/** Test hook: every later drive scan of the libburn backend takes this much longer, as on a machine whose drives
    answer slowly (0: no delay). Any thread. */
void setLibburnScanDelay(std::chrono::milliseconds delay);

/** The points of the libburn backend's work a test may watch, to order a write against a scan. */
enum class LibburnStep
{
    /** A drive scan holds the service (before its delay). */
    scanHoldsService,
    /** A write is about to wait for the service. */
    writeAsksForService,
    /** A recorder is about to be taken: a drive loads its tray. */
    recorderTaken,
};

/** Test hook: hears each step of the libburn backend on the thread that passes it. */
class LibburnStepWatch
{
public:
    virtual ~LibburnStepWatch() = default;
    virtual void passed(LibburnStep step) = 0;
};

/** Test hook: watch hears every later step (null: none). Kept as a plain pointer, never torn down at exit, where a
    burn given up at a quit may still pass a step; watch must outlive every step it may hear. Any thread. */
void setLibburnStepWatch(LibburnStepWatch* watch);
} // namespace kelm::cd
