#pragma once

#include "core/BinaryStream.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

/** A file that goes to FFmpeg's demuxers (MPEG-4, ASF, MPEG program streams) or to libvorbis is opened first by the
    worker MediaOpenCheck (tools/MediaOpenCheck), with the same decoder code, so that a library that crashes, loops
    or floods on it takes only the worker with it. The worker opens the file and reads its first second of audio (of
    each link, for Ogg); the caller watches its resident memory and its processor time and kills it past either bound.
   Only a file the worker read is opened in the calling process.

    The worker is found beside the running executable (the folder of /proc/self/exe), where the build copies it for
    the application, the tests, the benchmarks and the fuzz targets. The check is on by default; the worker turns it
    off for itself. Any thread; each check starts a process of its own and blocks the calling thread for at most
    wallTimeLimit (plus the time to reap a killed worker); on a machine that runs the worker at once, timeLimit. */
namespace kelm::files::openCheck
{
/** Which of our decoders the worker opens the data with. */
enum class Decoder
{
    media,
    oggVorbis,
};

/** What the worker's resident memory may grow by over what it held when it started (the sanitizers' runtimes hold
    tens of megabytes before any code of ours runs), and the processor time it may use. */
inline constexpr std::int64_t residentLimitBytes = std::int64_t{512} << 20;
inline constexpr std::chrono::milliseconds timeLimit{5000};
/** How long the worker may take by the clock, whatever processor time it got: a worker that waits rather than works
    (or a machine so busy that it is hardly run) is stopped here. */
inline constexpr std::chrono::milliseconds wallTimeLimit{30000};

/** The worker's verdict: read, or the refusal's texts for the decoder's getOpenError and getLimitError (the limit
    error names the file, or "the audio data" for a stream, and says what happened). */
struct Verdict
{
    bool read = false;
    std::string openError;
    std::string limitError;
};

/** Opens the file at path in the worker; a refusal names the file (its name without the folder). */
Verdict checkFile(Decoder decoder, const std::string& path);

/** The same for data without a path: the stream's bytes from its position on are handed to the worker through an
    unnamed temporary file, and the stream is put back where it was. A stream that cannot seek is read to its end
    first and replaced by one that gives the same bytes, as unable to seek. */
Verdict checkStream(Decoder decoder, std::shared_ptr<BinaryInputStream>& stream);

/** Whether decoders consult the worker (true until turned off); process-wide, read at each open. */
bool isEnabled();
void setEnabled(bool enabled);

/** The worker's path: MediaOpenCheck beside the running executable unless set (tests point it elsewhere; empty
    returns to the default). Set it before other threads open files. */
std::string getWorkerPath();
void setWorkerPath(std::string path);
} // namespace kelm::files::openCheck
