#pragma once

#include "audio_io/analyzers/LevelMeter.h"
#include "processors/ProcessorUI.h"
#include "tests/processor_ui/effects/EffectEditorTestSupport.h"
#include "ui/graphs/CurveEditor.h"

#include <cmath>
#include <random>
#include <vector>

/** What the tests of the editors with embedded meters share: material cut into blocks, a worker that feeds it while
    the test drains the meters and ticks the editor, and the history curves' ends. */
namespace kelm::test
{
constexpr int meterBlockFrames = 512;

/** The signal cut into blocks of 512 frames (the last one shorter). */
inline std::vector<audio::Signal32> cutIntoBlocks(const audio::Signal32& signal)
{
    std::vector<audio::Signal32> blocks;
    for (int start = 0; start < signal.getNumFrames(); start += meterBlockFrames)
    {
        const auto frames = std::min(meterBlockFrames, signal.getNumFrames() - start);
        audio::Signal32 block(signal.getNumChannels(), frames);
        for (int c = 0; c < signal.getNumChannels(); ++c)
            std::copy_n(signal.getReadPointer(c) + start, frames, block.getWritePointer(c));
        blocks.push_back(std::move(block));
    }
    return blocks;
}

/** Seeded pink noise (white noise through Kellet's three-pole economy filter) at rmsDb dBFS, with a 1 kHz sine
    burst of amplitude 0.5 from burstStart to burstEnd seconds. */
inline audio::Signal32 makePinkNoiseWithBurst(int channels, double seconds, double sampleRate, double rmsDb,
                                              double burstStart, double burstEnd, unsigned seed)
{
    const auto frames = static_cast<int>(seconds * sampleRate);
    auto signal = makeGaussianNoise(channels, frames, 1.0, seed);
    for (int c = 0; c < channels; ++c)
    {
        auto* x = signal.getWritePointer(c);
        double b0 = 0.0, b1 = 0.0, b2 = 0.0;
        for (int t = 0; t < frames; ++t)
        {
            const double white = x[t];
            b0 = 0.99765 * b0 + white * 0.0990460;
            b1 = 0.96300 * b1 + white * 0.2965164;
            b2 = 0.57000 * b2 + white * 1.0526913;
            x[t] = static_cast<float>(b0 + b1 + b2 + white * 0.1848);
        }
        const auto scale = std::pow(10.0, rmsDb / 20.0) / rms(x, 0, frames);
        for (int t = 0; t < frames; ++t)
        {
            const auto time = t / sampleRate;
            const auto burst = time >= burstStart && time < burstEnd
                                   ? 0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * t / sampleRate)
                                   : 0.0;
            x[t] = static_cast<float>(x[t] * scale + burst);
        }
    }
    return signal;
}

/** Every level meter under component, at any depth. */
inline void collectMeters(juce::Component& component, std::vector<LevelMeter*>& meters)
{
    for (auto* child : component.getChildren())
    {
        if (auto* meter = dynamic_cast<LevelMeter*>(child))
            meters.push_back(meter);
        collectMeters(*child, meters);
    }
}

/** Lets every queued block reach the histories of every meter under the editor, then ticks the editor once.
    Message thread. */
inline void drainMetersAndTick(juce::Component& editor)
{
    std::vector<LevelMeter*> meters;
    collectMeters(editor, meters);
    for (int round = 0; round < 4; ++round)
        for (auto* meter : meters)
            meter->timerCallback();
    if (auto* timer = dynamic_cast<juce::Timer*>(&editor))
        timer->timerCallback();
}

/** Feeds the blocks through the processor on a worker, a quarter of a second at a time, draining the meters and
    ticking the editor after each quarter, as the message thread would while audio plays. */
inline void feedWhileTicking(audio::BaseAudioProcessor& processor, juce::Component& editor,
                             const std::vector<audio::Signal32>& blocks, double sampleRate)
{
    const auto perQuarter = std::max(1, static_cast<int>(sampleRate / 4 / meterBlockFrames));
    for (size_t first = 0; first < blocks.size(); first += static_cast<size_t>(perQuarter))
    {
        const auto count = static_cast<int>(std::min(blocks.size() - first, static_cast<size_t>(perQuarter)));
        ProcessorWorker worker([&](int i) { processor.process(blocks[first + static_cast<size_t>(i)], false); }, count);
        worker.join();
        drainMetersAndTick(editor);
    }
}

/** The graph's curve under key, or an empty one. */
inline ui::Curve curveOf(juce::Component& editor, int key, const char* graphName = "gainCurveComponent")
{
    auto* graph = findChildByName<ui::CurveEditor>(editor, graphName);
    if (graph == nullptr)
        return {};
    const auto curve = graph->getCurve(key);
    return curve != nullptr ? *curve : ui::Curve{};
}
} // namespace kelm::test
