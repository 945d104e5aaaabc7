// The impulse-response file list that presets and chains carry for the convolution. A refused list must not have
// allocated for the counts it claims; an accepted one holds paths within the limit and writes back to the bytes it
// was read from (up to the ignored tail). It then loads as a preset loads it, each path standing in for a file: each
// distinct file is opened once and the engine built once, however many slots name it, and only the slots the engine
// reads hold their responses.
#include "fuzz/FuzzSupport.h"

#include "dsp/effects/Convolution.h"
#include "dsp/effects/ImpulseResponseFileList.h"
#include "dsp/processors/LongWorkProbe.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

using namespace kelm;

namespace
{
/** A short stereo response, as a file the list could name. */
class ResponseReader : public audio::BaseAudioReader
{
public:
    ResponseReader()
    {
        format = audio::makeChannelLayout(2, 44100.0);
        length = 64;
    }

    int read(audio::Signal32& block) override
    {
        const int n = static_cast<int>(std::min<std::int64_t>(block.getNumFrames(), length - position));
        for (int c = 0; c < block.getNumChannels(); ++c)
        {
            float* row = block.getWritePointer(c);
            for (int t = 0; t < n; ++t)
                row[t] = 1.0f / static_cast<float>(1 + position + t);
        }
        position += n;
        return n;
    }

private:
    std::int64_t position = 0;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > (1u << 20))
        return 0;
    const auto* bytes = reinterpret_cast<const char*>(data);
    const auto parsed = audio::parseImpulseResponseFileList(bytes, size);
    if (!parsed)
        return 0;
    for (const auto& path : *parsed)
        fuzz::check(path.size() <= audio::maximumImpulseResponsePathBytes, "paths stay within the limit");
    std::vector<char> written;
    fuzz::check(audio::writeImpulseResponseFileList(*parsed, written), "an accepted list writes");
    fuzz::check(written.size() <= size && std::memcmp(written.data(), bytes, written.size()) == 0,
                "an accepted list writes back to its own bytes");

    // A path ending in ".wav" names a response; any other, a file that is not audio.
    std::size_t opened = 0;
    audio::Convolution convolution(
        [&opened](const std::string& path, std::string& error) -> std::shared_ptr<audio::BaseAudioReader>
        {
            ++opened;
            if (!path.ends_with(".wav"))
            {
                error = "not audio";
                return nullptr;
            }
            return std::make_shared<ResponseReader>();
        });
    convolution.setParameterValue(audio::Convolution::topologyIndex, 2.0f, nullptr, false);
    const auto stereo = audio::makeChannelLayout(2, 44100.0);
    convolution.setFormats(stereo, stereo);
    convolution.setIntSetting(512);
    int builds = 0;
    {
        const audio::LongWorkCounter engines;
        convolution.setImpulseResponseFiles(*parsed);
        builds = engines.count;
    }
    std::unordered_set<std::string> distinct;
    for (const auto& path : *parsed)
        if (!path.empty())
            distinct.insert(path);
    fuzz::check(opened <= distinct.size(), "each file the list names is opened once");
    fuzz::check(builds == 1, "a list builds the engine once");
    fuzz::check(convolution.getNumSlots() == static_cast<int>(parsed->size()), "every slot of the list is kept");
    // A stereo matrix reads two slots of two channels: the slots after them keep no response.
    fuzz::check(convolution.getResponseSamplesHeld() <= 2 * 2 * 64, "only the slots an engine reads hold responses");
    return 0;
}
