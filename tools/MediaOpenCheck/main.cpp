// The worker of formats/MediaOpenCheck.h: opens one file with the decoder the application would use and reads its
// first second of audio (of each link, for Ogg), then reports on its standard output. The caller bounds its memory
// and time and kills it past either; a crash here costs only this process.
//
//     MediaOpenCheck media|ogg file <path>      the file by its path, as openFile opens it
//     MediaOpenCheck media|ogg stream <path>    the bytes at path as a stream without a name
//
// Report lines: "started <resident bytes>" at once, then "read", or "refused" with "open <text>" and "limit <text>"
// (the decoder's open and limit errors). KELM_MEDIA_OPEN_CHECK_PLANT (tests only) makes the reading crash ("crash"),
// never end ("loop") or take memory without end ("flood").
#include "core/FileStream.h"
#include "formats/MediaOpenCheck.h"
#include "formats/MfDecoder.h"
#include "formats/OggVorbisDecoder.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace kelm;

namespace
{
void report(const std::string& text)
{
    const std::string line = text + "\n";
    for (std::size_t at = 0; at < line.size();)
    {
        const ssize_t written = ::write(1, line.data() + at, line.size() - at);
        if (written <= 0)
            std::_Exit(3);
        at += static_cast<std::size_t>(written);
    }
}

std::string residentBytes()
{
    FILE* statm = std::fopen("/proc/self/statm", "r");
    long long size = 0;
    long long pages = 0;
    if (statm != nullptr)
    {
        if (std::fscanf(statm, "%lld %lld", &size, &pages) != 2)
            pages = 0;
        std::fclose(statm);
    }
    return std::to_string(pages * ::sysconf(_SC_PAGESIZE));
}

/** The planted fault the tests ask for, where the reading starts. */
void plantedFault()
{
    const char* plant = std::getenv("KELM_MEDIA_OPEN_CHECK_PLANT");
    if (plant == nullptr)
        return;
    if (std::strcmp(plant, "crash") == 0)
        std::raise(SIGSEGV);
    if (std::strcmp(plant, "loop") == 0)
    {
        volatile unsigned spin = 0;
        for (;;)
            spin = spin + 1u;
    }
    if (std::strcmp(plant, "flood") == 0)
    {
        // Mapped and filled by the kernel, so the memory grows as fast here as in any build.
        constexpr std::size_t chunk = std::size_t{64} << 20;
        for (;;)
            if (::mmap(nullptr, chunk, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0) ==
                MAP_FAILED)
                ::pause();
    }
}

/** Reads a second of audio from each start (or what there is up to the next): links closer than that are read on
    into, farther ones sought. */
void readFirstSecond(files::BaseAudioDecoder& decoder, const std::vector<std::int64_t>& starts)
{
    const int channels = decoder.getFormat().getNumChannels();
    const auto second = static_cast<std::int64_t>(std::max(1.0, decoder.getFormat().sampleRate));
    audio::Signal32 block(channels, 4096);
    for (const std::int64_t start : starts)
    {
        if (start >= decoder.getPosition() + second && !decoder.setPosition(start))
            continue;
        while (decoder.getPosition() < start + second)
            if (decoder.read(block) <= 0)
                return;
    }
}
} // namespace

int main(int argc, char** argv)
{
    // A crash here is expected of some files: no core file for it.
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    report("started " + residentBytes());
    if (argc != 4)
        return 2;
    const std::string kind = argv[1];
    const bool byPath = std::strcmp(argv[2], "file") == 0;
    const std::string path = argv[3];
    // This process is where the check runs: its decoders open the data themselves.
    files::openCheck::setEnabled(false);

    std::unique_ptr<files::BaseAudioDecoder> decoder;
    bool opened = false;
    std::shared_ptr<files::BinaryInputStream> stream;
    if (!byPath)
    {
        auto file = std::make_shared<files::FileStream>();
        if (file->open(path, files::FileStream::accessRead, files::FileStream::openExisting))
            stream = std::shared_ptr<files::BinaryInputStream>(file, static_cast<files::InputStream*>(file.get()));
    }
    if (kind == "media")
    {
        auto media = std::make_unique<files::MfDecoder>();
        opened = byPath ? media->openFile(path) : stream && media->openMediaStream(stream);
        decoder = std::move(media);
    }
    else if (kind == "ogg")
    {
        auto ogg = std::make_unique<files::OggVorbisDecoder>();
        opened = byPath ? ogg->openFile(path) : stream && ogg->openStream(stream);
        decoder = std::move(ogg);
    }
    else
        return 2;
    if (!opened)
    {
        report("refused");
        report("open " + decoder->getOpenError());
        report("limit " + decoder->getLimitError());
        std::_Exit(0);
    }
    plantedFault();
    std::vector<std::int64_t> starts{0};
    if (auto* ogg = dynamic_cast<files::OggVorbisDecoder*>(decoder.get()))
        starts = ogg->getLinkStarts();
    readFirstSecond(*decoder, starts);
    report("read");
    // The leak checks of the sanitized builds look at the decoders in the processes that keep them.
    std::_Exit(0);
}
