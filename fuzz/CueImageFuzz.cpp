// A cue sheet from outside, opened the way the CD extraction screen opens an image: the input is written as a .cue
// beside a fixed ten-sector .bin, the ripper opens it through libcdio's image driver and reads the first and last
// sector of every track it reports.
#include "cd/AudioCDRipper.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace kelm;

namespace
{
struct Image
{
    Image()
    {
        const char* temporary = std::getenv("TMPDIR");
        std::string pattern = std::string(temporary != nullptr ? temporary : "/tmp") + "/cue-fuzz-XXXXXX";
        folder = mkdtemp(pattern.data());
        std::vector<char> sectors(10 * 2352);
        for (std::size_t i = 0; i < sectors.size(); ++i)
            sectors[i] = static_cast<char>(i * 31);
        std::ofstream(folder / "disc.bin", std::ios::binary)
            .write(sectors.data(), static_cast<std::streamsize>(sectors.size()));
        cue = folder / "disc.cue";
        ripper.addImage(cue.string());
        index = static_cast<int>(ripper.getDrives().size()) - 1;
    }

    ~Image()
    {
        ripper.close();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    std::filesystem::path folder;
    std::filesystem::path cue;
    AudioCDRipper ripper;
    int index = 0;
};
} // namespace

// libcdio 2.1's cue parser loses a copied FILE name when the line after it is malformed; the leak is its own and
// small, and would stop every run at the first such input.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libcdio.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Image image;
    std::ofstream(image.cue, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!image.ripper.open(image.index))
        return 0;
    audio::Signal32 block(2, AudioCDRipper::framesPerSector);
    for (int track = 0; track < image.ripper.getNumTracks(); ++track)
    {
        auto reader = image.ripper.createReader(track);
        reader->read(block);
        reader->setPosition(reader->getLength() - AudioCDRipper::framesPerSector);
        reader->read(block);
    }
    image.ripper.close();
    return 0;
}
