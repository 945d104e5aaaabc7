#pragma once

#include "dsp/signals/Signal.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace kelm::test
{
/** Writes a BIN/CUE disc image of known audio, independent of the burner: 16-bit little-endian stereo frames
    whose values follow from their frame number on the disc, and a cue text with one FILE and the given TRACK
    entries. */
class CdImageFixture
{
public:
    struct Track
    {
        int startSector = 0;
        std::string mode = "AUDIO";
    };

    /** The 16-bit code of a channel of disc frame f. */
    static std::int16_t codeAt(std::int64_t frame, int channel)
    {
        return static_cast<std::int16_t>(((frame * 131 + channel * 7919) % 60001) - 30000);
    }
    static float sampleAt(std::int64_t frame, int channel)
    {
        return static_cast<float>(codeAt(frame, channel)) / 32768.0f;
    }

    /** Writes sectors [0, sectors) of the pattern to the .bin; with sparse, only sets the file size (zeros). */
    static void writeBin(const std::filesystem::path& bin, std::int64_t sectors, bool sparse = false)
    {
        const std::int64_t bytes = sectors * 2352;
        writeBinBytes(bin, bytes, sparse);
    }

    static void writeBinBytes(const std::filesystem::path& bin, std::int64_t bytes, bool sparse = false)
    {
        std::ofstream out(bin, std::ios::binary | std::ios::trunc);
        if (!sparse)
        {
            std::vector<char> data(static_cast<std::size_t>(bytes));
            for (std::int64_t i = 0; i + 4 <= bytes; i += 4)
                for (int c = 0; c < 2; ++c)
                {
                    const auto code = static_cast<std::uint16_t>(codeAt(i / 4, c));
                    data[static_cast<std::size_t>(i + 2 * c)] = static_cast<char>(code & 0xff);
                    data[static_cast<std::size_t>(i + 2 * c + 1)] = static_cast<char>(code >> 8);
                }
            out.write(data.data(), static_cast<std::streamsize>(data.size()));
        }
        out.close();
        if (sparse)
            std::filesystem::resize_file(bin, static_cast<std::uintmax_t>(bytes));
    }

    static std::string cueText(const std::string& binName, const std::vector<Track>& tracks)
    {
        std::string text = "FILE \"" + binName + "\" BINARY\n";
        for (std::size_t i = 0; i < tracks.size(); ++i)
        {
            char line[160];
            const int s = tracks[i].startSector;
            std::snprintf(line, sizeof line, "  TRACK %02d %s\n    INDEX 01 %02d:%02d:%02d\n", static_cast<int>(i + 1),
                          tracks[i].mode.c_str(), s / 4500, (s / 75) % 60, s % 75);
            text += line;
        }
        return text;
    }

    static void writeText(const std::filesystem::path& path, const std::string& text)
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }

    /** disc.bin of binSectors sectors and disc.cue over the tracks in folder; returns the cue's path. */
    static std::filesystem::path write(const std::filesystem::path& folder, const std::vector<Track>& tracks,
                                       std::int64_t binSectors, bool sparse = false)
    {
        std::filesystem::create_directories(folder);
        writeBin(folder / "disc.bin", binSectors, sparse);
        writeText(folder / "disc.cue", cueText("disc.bin", tracks));
        return folder / "disc.cue";
    }

    /** The pattern's disc frames [first, first + count) as float. */
    static audio::Signal32 expected(std::int64_t first, int count)
    {
        audio::Signal32 signal(2, count);
        for (int c = 0; c < 2; ++c)
            for (int f = 0; f < count; ++f)
                signal.getWritePointer(c)[f] = sampleAt(first + f, c);
        return signal;
    }
};
} // namespace kelm::test
