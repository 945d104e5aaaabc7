#include "VisualizerTestSupport.h"

#include "core/graphics/BitmapImage.h"
#include "core/graphics/Palette.h"
#include "editing/visualizers/FrequencyScale.h"
#include "editing/visualizers/SpectrogramVisualizer.h"
#include "editing/visualizers/WaveformVisualizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace kelm::test::visualizerconcurrencytest
{
namespace
{
using audio::Signal32;
using audio::SpectrogramVisualizer;
using audio::WaveformVisualizer;
using graphics::BitmapImage;
using graphics::pixelFormatPremultipliedBgra32;
using Pixels = std::vector<std::uint32_t>;

/** A cycle of message-thread changes, one change of each view per step, so that every state a render may see is
    the state after some step; after the last step the state is the first step's starting state again. */
const std::vector<std::function<void(SpectrogramVisualizer&, WaveformVisualizer&)>>& changeCycle()
{
    static const std::vector<std::function<void(SpectrogramVisualizer&, WaveformVisualizer&)>> cycle{
        [](auto& s, auto& w)
        {
            s.setEnum(0, FrequencyScale::logarithmic);
            w.setVerticalRange({-0.5f, 0.25f});
        },
        [](auto& s, auto&) { s.setEnum(2, graphics::StockPalette::fire); },
        [](auto& s, auto& w)
        {
            s.setVisibleFrequencyRange(200.0f, 8000.0f);
            w.setVerticalRange({-2.0f, 2.0f});
        },
        [](auto& s, auto&) { s.setEnum(0, FrequencyScale::mel); },
        [](auto& s, auto&) { s.setEnum(2, graphics::StockPalette::standard); },
        [](auto& s, auto&) { s.setEnum(0, FrequencyScale::linear); },
        [](auto& s, auto& w)
        {
            s.setVisibleFrequencyRange(0.0f, 22050.0f);
            w.setVerticalRange({-1.0f, 1.0f});
        },
    };
    return cycle;
}

struct Views
{
    SpectrogramVisualizer spectrogram;
    WaveformVisualizer waveform;

    explicit Views(const std::shared_ptr<SignalSource>& source)
    {
        spectrogram.setSource(source);
        waveform.setSource(source);
        // One whole cycle first: from then on every cycle starts from the same state (the frequency range is
        // carried through each scale change, so the first cycle's start differs in its last bits).
        for (const auto& change : changeCycle())
            change(spectrogram, waveform);
    }

    std::pair<Pixels, Pixels> render()
    {
        BitmapImage spectrum(12, 24, pixelFormatPremultipliedBgra32);
        BitmapImage wave(40, 24, pixelFormatPremultipliedBgra32);
        spectrogram.render(spectrum, {2048, 6144});
        waveform.render(wave, {0, 8192});
        return {allPixels(spectrum), allPixels(wave)};
    }
};

// Settings, scale and ranges change on one thread while another renders: no race, and every bitmap is the
// picture of one of the states the changes pass through.
TEST(VisualizerConcurrencyTest, RendersDrawOneConsistentStateWhileSettingsChange)
{
    Signal32 signal = makeSine(3000.0, 0.3, 8192);
    for (int i = 0; i < 8192; ++i)
        signal.getWritePointer(0)[i] += 0.2f * static_cast<float>(i % 200) / 200.0f;
    auto source = std::make_shared<SignalSource>(signal, 44100.0);

    std::vector<Pixels> spectrograms;
    std::vector<Pixels> waveforms;
    {
        Views reference(source);
        for (const auto& change : changeCycle())
        {
            change(reference.spectrogram, reference.waveform);
            auto [spectrum, wave] = reference.render();
            spectrograms.push_back(std::move(spectrum));
            waveforms.push_back(std::move(wave));
        }
    }

    Views views(source);
    std::atomic<bool> done{false};
    int renders = 0;
    int mismatches = 0;
    std::thread renderer(
        [&]
        {
            while (!done.load())
            {
                const auto [spectrum, wave] = views.render();
                ++renders;
                if (std::find(spectrograms.begin(), spectrograms.end(), spectrum) == spectrograms.end() ||
                    std::find(waveforms.begin(), waveforms.end(), wave) == waveforms.end())
                    ++mismatches;
            }
        });
    const auto& cycle = changeCycle();
    for (int i = 0; i < 1000; ++i)
    {
        cycle[static_cast<std::size_t>(i) % cycle.size()](views.spectrogram, views.waveform);
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    done = true;
    renderer.join();
    EXPECT_GT(renders, 0);
    EXPECT_EQ(mismatches, 0) << "of " << renders << " renders";
}
} // namespace
} // namespace kelm::test::visualizerconcurrencytest
