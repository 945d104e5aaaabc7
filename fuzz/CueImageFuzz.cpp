// A cue sheet from outside, opened the way the CD extraction screen opens an image: the input is written as a .cue
// beside a fixed ten-sector .bin, the ripper opens it and reads the first and last sector of every track it
// reports (a sector it cannot read is an error it throws, not a fault).
#include "cd/AudioCDRipper.h"
#include "fuzz/FuzzSupport.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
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

std::size_t openDescriptors()
{
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator()));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Image image;
    std::ofstream(image.cue, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    // However many FILE lines the sheet has, an open image holds none of its files and its reads only a few.
    const std::size_t before = openDescriptors();
    if (!image.ripper.open(image.index))
        return 0;
    fuzz::check(openDescriptors() <= before, "an open image holds no data file open");
    audio::Signal32 block(2, AudioCDRipper::framesPerSector);
    for (int track = 0; track < image.ripper.getNumTracks(); ++track)
    {
        auto reader = image.ripper.createReader(track);
        try
        {
            reader->read(block);
            reader->setPosition(reader->getLength() - AudioCDRipper::framesPerSector);
            reader->read(block);
        }
        catch (const std::runtime_error&)
        {
        }
    }
    fuzz::check(openDescriptors() <= before + 4, "reads hold a few data files open at most");
    image.ripper.close();
    return 0;
}
