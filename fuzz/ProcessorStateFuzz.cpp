// A processor's saved state (parameter records, then the custom-data section) loaded into a processor with
// custom data and into one without. A refused state applies nothing; an accepted one saves and loads back
// into the same processor unchanged.
#include "fuzz/FuzzProcessors.h"
#include "fuzz/FuzzSupport.h"

#include <cstdint>
#include <memory>
#include <vector>

using namespace kelm;

namespace
{
std::vector<char> save(audio::BaseAudioProcessor& processor)
{
    auto stream = std::make_shared<files::MemoryStream>();
    fuzz::check(processor.saveState(stream), "a processor saves its state");
    return stream->toVector();
}

std::shared_ptr<files::MemoryStream> streamOf(const std::vector<char>& bytes)
{
    return fuzz::memoryStreamOf(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

/** Loads the input into a processor whose state differs from the defaults; checks the refusal or the
    round trip. */
void loadInto(audio::BaseAudioProcessor& processor, const std::shared_ptr<files::BinaryInputStream>& stream)
{
    const std::vector<char> before = save(processor);
    if (!processor.loadState(stream))
    {
        fuzz::check(save(processor) == before, "a refused state applies nothing");
        return;
    }
    for (int i = 0; i < processor.getNumParameters(); ++i)
        (void)processor.getParameterText(i);
    const std::vector<char> saved = save(processor);
    fuzz::check(processor.loadState(streamOf(saved)), "a saved state loads again");
    fuzz::check(save(processor) == saved, "loading a processor's own state changes nothing");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    {
        fuzz::CurveProcessor curve;
        curve.setParameterValue(0, 2.5f, nullptr, false);
        curve.notes = {'o', 'l', 'd'};
        loadInto(curve, fuzz::memoryStreamOf(data, size));
    }
    {
        fuzz::CurveProcessor curve;
        curve.setParameterValue(1, 9.0f, nullptr, false);
        loadInto(curve, std::make_shared<fuzz::UnsizedStream>(data, size));
    }
    {
        fuzz::PlainProcessor plain;
        plain.setParameterValue(0, -6.0f, nullptr, false);
        const auto stream = fuzz::memoryStreamOf(data, size);
        loadInto(plain, stream);
    }
    return 0;
}
