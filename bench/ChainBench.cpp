#include "core/MemoryStream.h"
#include "dsp/processors/CompositeAudioProcessor.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace
{
using kelm::audio::AudioFormat;
using kelm::audio::BaseAudioProcessor;
using kelm::audio::Signal32;

/** A one-pole low-pass with a gain: a light member, so the figures show the chain's own cost per block. */
class OnePoleProcessor : public BaseAudioProcessor
{
public:
    bool setFormats(const AudioFormat& input, const AudioFormat& output) override
    {
        BaseAudioProcessor::setFormats(input, output);
        state.assign(static_cast<std::size_t>(input.getNumChannels()), 0.0f);
        outputBlock = Signal32(input.getNumChannels(), 4096);
        return true;
    }

    Signal32 process(const Signal32& input, bool bypass) override
    {
        const int frames = input.getNumFrames();
        outputBlock.setSize(input.getNumChannels(), frames);
        const float gain = bypass ? 1.0f : 0.9f;
        for (int c = 0; c < input.getNumChannels(); ++c)
        {
            const float* x = input.getReadPointer(c);
            float* y = outputBlock.getWritePointer(c);
            float s = state[static_cast<std::size_t>(c)];
            for (int i = 0; i < frames; ++i)
            {
                s += 0.25f * (x[i] - s);
                y[i] = gain * s;
            }
            state[static_cast<std::size_t>(c)] = s;
        }
        return outputBlock;
    }

    std::string getName() const override { return "One pole"; }

private:
    std::vector<float> state;
    Signal32 outputBlock;
};

std::vector<std::shared_ptr<OnePoleProcessor>> makeMembers(const AudioFormat& format)
{
    std::vector<std::shared_ptr<OnePoleProcessor>> members;
    for (int i = 0; i < 4; ++i)
    {
        members.push_back(std::make_shared<OnePoleProcessor>());
        members.back()->setFormats(format, format);
    }
    return members;
}
} // namespace

// Four members, one of them bypassed; stereo blocks of range(0) frames. items/s is frames per second.
static void BM_ChainFourMembers(benchmark::State& state)
{
    const AudioFormat format = kelm::audio::makeChannelLayout(2, 48000.0);
    kelm::audio::CompositeAudioProcessor chain;
    for (const auto& member : makeMembers(format))
        chain.insertProcessor(-1, member);
    chain.setBypassed(2, true);
    chain.setFormats(format, format);
    const int frames = static_cast<int>(state.range(0));
    const Signal32 input(2, frames, 0.5f);
    for (auto _ : state)
    {
        Signal32 output = chain.process(input, false);
        benchmark::DoNotOptimize(output.getReadPointer(0));
    }
    state.SetItemsProcessed(state.iterations() * frames);
}
BENCHMARK(BM_ChainFourMembers)->Arg(64)->Arg(512)->Arg(4096);

// The same four members called one after another without a chain: the difference is the chain's overhead.
static void BM_ChainFourMembersCalledDirectly(benchmark::State& state)
{
    const AudioFormat format = kelm::audio::makeChannelLayout(2, 48000.0);
    const auto members = makeMembers(format);
    const int frames = static_cast<int>(state.range(0));
    const Signal32 input(2, frames, 0.5f);
    for (auto _ : state)
    {
        Signal32 block = input;
        for (int i = 0; i < 4; ++i)
            block = members[static_cast<std::size_t>(i)]->process(block, i == 2);
        benchmark::DoNotOptimize(block.getReadPointer(0));
    }
    state.SetItemsProcessed(state.iterations() * frames);
}
BENCHMARK(BM_ChainFourMembersCalledDirectly)->Arg(64)->Arg(512)->Arg(4096);

// A chain file as deep as the loader takes (32 chains), each level holding range(0) empty chains besides the next
// level, saved and loaded again. With the nesting bounded, both run in time linear in the file's size: the
// complexity fit over the sizes should come out as O(N).
static void BM_ChainFileNestedSaveAndLoad(benchmark::State& state)
{
    kelm::audio::ProcessorFactory factory;
    kelm::audio::registerCompositeAudioProcessor(factory);
    auto outer = std::make_shared<kelm::audio::CompositeAudioProcessor>();
    auto level = outer;
    for (int depth = 1; depth < 32; ++depth)
    {
        for (int i = 0; i < state.range(0); ++i)
            level->insertProcessor(-1, std::make_shared<kelm::audio::CompositeAudioProcessor>());
        auto nested = std::make_shared<kelm::audio::CompositeAudioProcessor>();
        level->insertProcessor(-1, nested);
        level = nested;
    }
    std::int64_t bytes = 0;
    for (auto _ : state)
    {
        auto stream = std::make_shared<kelm::files::MemoryStream>();
        if (!outer->saveState(stream))
            state.SkipWithError("the chain was not saved");
        bytes = stream->getSize();
        stream->setPosition(0);
        kelm::audio::CompositeAudioProcessor loaded;
        loaded.setProcessorFactory(&factory);
        if (!loaded.loadState(stream))
            state.SkipWithError("the chain was not loaded");
    }
    state.SetBytesProcessed(state.iterations() * bytes);
    state.SetComplexityN(bytes);
}
BENCHMARK(BM_ChainFileNestedSaveAndLoad)->RangeMultiplier(4)->Range(1, 256)->Complexity(benchmark::oN);
