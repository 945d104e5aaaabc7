#pragma once

#include "dsp/signals/AudioFormat.h"
#include "dsp/signals/Signal.h"
#include "processor_ui/restoration/RestorationProcessors.h"
#include "processors/ProcessorCatalogue.h"
#include "processors/ProcessorUI.h"
#include "tests/support/PrivateTestFolders.h"
#include "tests/support/gui/ChildLookup.h"
#include "tests/support/gui/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>

namespace kelm::test
{
constexpr double materialRate = 44100.0;
constexpr int materialBlock = 512;

/** Fixed stereo "music": a slowly changing chord of harmonic tones with a little noise, peak about 0.5. */
inline audio::Signal32 makeMusic(double seconds, double sampleRate = materialRate)
{
    const int frames = static_cast<int>(seconds * sampleRate);
    audio::Signal32 music(2, frames);
    const double notes[] = {220.0, 277.18, 329.63, 440.0, 554.37};
    std::uint32_t seed = 12345u;
    for (int t = 0; t < frames; ++t)
    {
        const double time = t / sampleRate;
        double left = 0.0;
        double right = 0.0;
        for (int n = 0; n < 5; ++n)
        {
            const double envelope = 0.5 + 0.5 * std::sin(2.0 * std::numbers::pi * (0.3 + 0.17 * n) * time + n);
            for (int h = 1; h <= 3; ++h)
            {
                const double tone =
                    envelope / (h * 9.0) * std::sin(2.0 * std::numbers::pi * notes[n] * h * time + 0.7 * n * h);
                left += tone * (n % 2 == 0 ? 1.0 : 0.6);
                right += tone * (n % 2 == 0 ? 0.6 : 1.0);
            }
        }
        seed = seed * 1664525u + 1013904223u;
        const double noise = (static_cast<double>(seed >> 8) / 16777216.0 - 0.5) * 0.002;
        music.getWritePointer(0)[t] = static_cast<float>(left + noise);
        music.getWritePointer(1)[t] = static_cast<float>(right - noise);
    }
    return music;
}

/** Music with a click of 0.8 and a 1 ms decay every 50 ms. */
inline audio::Signal32 makeMusicWithClicks(double seconds)
{
    auto signal = makeMusic(seconds);
    const int spacing = static_cast<int>(materialRate * 0.05);
    for (int c = 0; c < 2; ++c)
        for (int start = spacing / 2; start + 64 < signal.getNumFrames(); start += spacing)
            for (int k = 0; k < 44; ++k)
                signal.getWritePointer(c)[start + k] +=
                    static_cast<float>((k % 2 == 0 ? 0.8 : -0.8) * std::exp(-k / 8.0));
    return signal;
}

/** Music raised to a peak of 1 and clipped at -6 dBFS. */
inline audio::Signal32 makeClippedMusic(double seconds)
{
    auto signal = makeMusic(seconds);
    float peak = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int t = 0; t < signal.getNumFrames(); ++t)
            peak = std::max(peak, std::abs(signal.getReadPointer(c)[t]));
    const float clip = std::pow(10.0f, -6.0f / 20.0f);
    for (int c = 0; c < 2; ++c)
        for (int t = 0; t < signal.getNumFrames(); ++t)
        {
            auto& x = signal.getWritePointer(c)[t];
            x = std::clamp(x / peak, -clip, clip);
        }
    return signal;
}

/** Music with 50 Hz hum and its first six harmonics, each at 0.02. */
inline audio::Signal32 makeMusicWithHum(double seconds)
{
    auto signal = makeMusic(seconds);
    for (int c = 0; c < 2; ++c)
        for (int t = 0; t < signal.getNumFrames(); ++t)
            for (int h = 1; h <= 7; ++h)
                signal.getWritePointer(c)[t] +=
                    static_cast<float>(0.02 * std::sin(2.0 * std::numbers::pi * 50.0 * h * t / materialRate));
    return signal;
}

/** Configures the processor for stereo 44.1 kHz in 512-frame blocks. */
inline void prepare(audio::BaseAudioProcessor& processor, double sampleRate = materialRate)
{
    const auto format = audio::makeChannelLayout(2, sampleRate);
    ASSERT_TRUE(processor.setFormats(format, format));
    processor.setIntSetting(materialBlock);
    processor.reset();
}

/** Pushes the signal through in 512-frame blocks, copied into block (which must hold one). */
inline void push(audio::BaseAudioProcessor& processor, const audio::Signal32& signal, audio::Signal32& block)
{
    for (int start = 0; start + materialBlock <= signal.getNumFrames(); start += materialBlock)
    {
        for (int c = 0; c < signal.getNumChannels(); ++c)
            std::copy_n(signal.getReadPointer(c) + start, materialBlock, block.getWritePointer(c));
        processor.process(block, false);
    }
}

inline void push(audio::BaseAudioProcessor& processor, const audio::Signal32& signal)
{
    audio::Signal32 block(signal.getNumChannels(), materialBlock);
    push(processor, signal, block);
}

/** Adds the restoration family to the catalogue, as the application does at start-up; once per process. */
inline void addRestorationFamily()
{
    static const bool added = []
    {
        audio::addProcessorFamily("Restoration", audio::registerRestorationProcessors);
        return true;
    }();
    (void)added;
}

/** The catalogue's factory (with the restoration family) of a host of the test's own, and private HOME, XDG and
    TMPDIR folders. */
class RestorationTest : public testing::Test
{
protected:
    RestorationTest() : factory((addRestorationFamily(), audio::makeProcessorFactory(formats, knownPlugins))) {}

    template <typename P>
    std::shared_ptr<P> make()
    {
        return std::dynamic_pointer_cast<P>(factory.createProcessor(P::classId()));
    }

    /** The processor's editor, typed. */
    template <typename Editor>
    static std::unique_ptr<Editor> openEditor(audio::BaseAudioProcessor& processor)
    {
        auto* editor = processor.createEditor();
        auto* typed = dynamic_cast<Editor*>(editor);
        if (typed == nullptr)
            delete editor;
        return std::unique_ptr<Editor>(typed);
    }

    PrivateTestFolders folders;
    juce::AudioPluginFormatManager formats;
    juce::KnownPluginList knownPlugins;
    audio::ProcessorFactory& factory;
};
} // namespace kelm::test
