// Noise profile files ("*.profile") as the noise-reduction editors load them from disk. A refused file must leave
// the profile as it was; an accepted one must hold only finite magnitudes within the limits and write back to the
// same bytes.
#include "fuzz/FuzzSupport.h"

#include "core/MemoryStream.h"
#include "dsp/restoration/NoiseProfileFile.h"

#include <cstdint>
#include <cstring>

using namespace kelm;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > (1u << 20))
        return 0;
    files::MemoryStream input;
    input.write(data, static_cast<int>(size));
    input.setPosition(0);

    audio::Signal32 before(1, 3, 0.25f);
    audio::Signal32 profile = before;
    const auto result = audio::readNoiseProfile(input, profile);
    if (result != audio::NoiseProfileFileResult::ok)
    {
        fuzz::check(profile.getNumFrames() == 3 && profile.getReadPointer(0)[2] == 0.25f,
                    "a refused file leaves the profile");
        return 0;
    }
    fuzz::check(audio::isValidNoiseProfile(profile), "an accepted profile holds finite magnitudes within limits");

    files::MemoryStream output;
    fuzz::check(audio::writeNoiseProfile(output, profile), "an accepted profile writes back");
    const auto written = static_cast<std::size_t>(output.getSize());
    // An empty profile writes both counts as 0, whatever the file said about the other.
    if (!profile.isEmpty())
        fuzz::check(written == 20 + 4 * static_cast<std::size_t>(profile.getNumChannels()) *
                                        static_cast<std::size_t>(profile.getNumFrames()) &&
                        written <= size && std::memcmp(output.getData(), data, written) == 0,
                    "a written profile repeats the bytes read");
    return 0;
}
