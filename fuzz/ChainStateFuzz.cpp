// A processing-chain file loaded into a chain whose factory knows the fuzz processors (and nested chains). A
// refused file must leave the chain as it was; an accepted one must process, and save and load again to the
// same members, bypass bits, parameter values and custom data.
#include "fuzz/FuzzProcessors.h"
#include "fuzz/FuzzSupport.h"

#include "dsp/processors/CompositeAudioProcessor.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

using namespace kelm;
using audio::CompositeAudioProcessor;

namespace
{
// Both chains of a run, and those of later runs, share this one instance. The chains hold only its
// address, so it has to outlive them, which static storage provides.
audio::ProcessorFactory& factory()
{
    static audio::ProcessorFactory instance;
    // The comma expression performs the registration and then yields true, so the static's
    // one-time initialisation registers the types on the first call and skips it on later ones.
    static const bool registered = (fuzz::registerFuzzProcessors(instance), true);
    (void)registered;
    return instance;
}

// The factory is set here because a load needs it to create members.
std::shared_ptr<CompositeAudioProcessor> makeChain()
{
    auto chain = std::make_shared<CompositeAudioProcessor>();
    chain->setProcessorFactory(&factory());
    const auto format = audio::makeChannelLayout(2, 48000.0);
    chain->setFormats(format, format);
    return chain;
}

/** Members, bypass bits and custom data equal, parameter values within the 0.001 a load leaves unwritten. */
void checkSameContent(CompositeAudioProcessor& a, CompositeAudioProcessor& b)
{
    // The counts are compared first because the loops below index b with a's counts.
    fuzz::check(a.getNumProcessors() == b.getNumProcessors(), "a reloaded chain has the same members");
    fuzz::check(a.getNumParameters() == b.getNumParameters(), "a reloaded chain has the same parameters");
    // The bound sits just above 0.001 to leave room for float rounding: 0.5 against 0.5005 passes,
    // 0.5 against 0.502 fails. A NaN on either side fails too, since its comparison is false.
    for (int i = 0; i < a.getNumParameters(); ++i)
        fuzz::check(std::fabs(a.getParameterValue(i) - b.getParameterValue(i)) <= 0.0011f,
                    "a reloaded chain has the same parameter values");
    for (int m = 0; m < a.getNumProcessors(); ++m)
    {
        const auto first = a.getProcessor(m);
        const auto second = b.getProcessor(m);
        fuzz::check(first->getProcessorId() == second->getProcessorId(), "a reloaded member has the same type");
        fuzz::check(a.isBypassed(m) == b.isBypassed(m), "a reloaded member has the same bypass bit");
        // The type of the first member picks the branch. The reference cast of the second throws
        // std::bad_cast on a mismatch instead of giving null. Nested chains recurse, so members
        // are compared at every depth.
        if (auto* chainA = dynamic_cast<CompositeAudioProcessor*>(first.get()))
            checkSameContent(*chainA, dynamic_cast<CompositeAudioProcessor&>(*second));
        else if (auto* curveA = dynamic_cast<fuzz::CurveProcessor*>(first.get()))
        {
            auto& curveB = dynamic_cast<fuzz::CurveProcessor&>(*second);
            fuzz::check(curveA->notes == curveB.notes, "reloaded notes are the same");
            const audio::Signal32& x = curveA->curve;
            const audio::Signal32& y = curveB.curve;
            fuzz::check(x.getNumChannels() == y.getNumChannels() && x.getNumFrames() == y.getNumFrames(),
                        "a reloaded curve has the same shape");
            // Samples are compared as bits, so a NaN equals an identical NaN, while 0.0 and -0.0
            // differ. Curves without frames skip the comparison.
            for (int c = 0; c < x.getNumChannels() && x.getNumFrames() > 0; ++c)
                fuzz::check(std::memcmp(x.getReadPointer(c), y.getReadPointer(c),
                                        static_cast<std::size_t>(x.getNumFrames()) * sizeof(float)) == 0,
                            "a reloaded curve has the same samples");
        }
    }
}

std::vector<char> save(CompositeAudioProcessor& chain)
{
    auto stream = std::make_shared<files::MemoryStream>();
    fuzz::check(chain.saveState(stream), "a loaded chain can be saved");
    return stream->toVector();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto chain = makeChain();
    // A bypassed member gives the chain content that a refused load could visibly disturb; an
    // empty chain would hide a load that cleared it.
    chain->insertProcessor(-1, std::make_shared<fuzz::PlainProcessor>());
    chain->setBypassed(0, true);
    const std::vector<char> before = save(*chain);

    if (!chain->loadState(fuzz::memoryStreamOf(data, size)))
    {
        fuzz::check(save(*chain) == before, "a refused file leaves the chain as it was");
        return 0;
    }

    for (int i = 0; i < chain->getNumParameters(); ++i)
    {
        (void)chain->getParameterText(i);
        (void)chain->getParameterInfo(i);
    }
    (void)chain->getLatencyInfo();
    // Two channels match the layout makeChain sets.
    const audio::Signal32 block(2, 32, 0.25f);
    (void)chain->process(block, false);
    (void)chain->process(block, true);

    // Saving comes after processing, so the comparison below covers the state that processing
    // left.
    const std::vector<char> saved = save(*chain);
    auto reloaded = makeChain();
    fuzz::check(
        reloaded->loadState(fuzz::memoryStreamOf(reinterpret_cast<const std::uint8_t*>(saved.data()), saved.size())),
        "a saved chain loads again");
    checkSameContent(*chain, *reloaded);
    return 0;
}
