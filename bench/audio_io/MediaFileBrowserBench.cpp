// The media file browser's folder listing: a folder of 5,000 files (4,000 audio files of six extensions, 1,000
// others) and 50 hidden folders, page cache warm, from the browser's creation (which lists its start folder) to
// the change notice that shows the last row (target: at most 1,000 ms), the longest change notice handled on the
// message thread (target: at most 16 ms) and the filter calls made on the message thread (target: none).
// And the preview of 60-minute WAV, FLAC and MP3 files on the virtual device at 48 kHz with 256-frame callbacks:
// from the click (startPreview) to the first decoded block leaving the device (target: at most 20 ms), and the
// mean and longest callback over the first ten seconds (targets: 10 % and 50 % of the 5.33-ms period). The device
// is stepped on the benchmark's thread, so each callback is timed alone; the files are written once, the first
// run takes a minute or two for that.
#include "audio_io/MediaFileBrowser.h"
#include "dsp/signals/Signal.h"
#include "editing/GlobalEditingSettings.h"
#include "tests/support/audio_io/VirtualAudioDeviceType.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

/** Counts where the filter is asked and times each change notice. */
class MeasuredBrowser final : public MediaFileBrowser
{
public:
    using MediaFileBrowser::MediaFileBrowser;

    bool isFileSuitable(const juce::File& file) const override
    {
        note();
        return MediaFileBrowser::isFileSuitable(file);
    }
    bool isDirectorySuitable(const juce::File& file) const override
    {
        note();
        return MediaFileBrowser::isDirectorySuitable(file);
    }
    void changeListenerCallback(juce::ChangeBroadcaster* source) override
    {
        const auto start = Clock::now();
        MediaFileBrowser::changeListenerCallback(source);
        longestNotice =
            std::max(longestNotice, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        lastNotice = Clock::now();
    }

    mutable std::atomic<int> messageThreadFilterCalls{0};
    double longestNotice = 0.0;
    Clock::time_point lastNotice;

private:
    void note() const
    {
        if (juce::MessageManager::getInstance()->isThisTheMessageThread())
            ++messageThreadFilterCalls;
    }
};

juce::File makeFolder()
{
    auto folder = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("kelm-browser-bench");
    folder.deleteRecursively();
    folder.createDirectory();
    const char* audioExtensions[] = {"wav", "flac", "mp3", "ogg", "aif", "w64"};
    for (int i = 0; i < 4000; ++i)
        folder.getChildFile("take " + juce::String(i) + "." + audioExtensions[i % 6]).create();
    for (int i = 0; i < 1000; ++i)
        folder.getChildFile("note " + juce::String(i) + ".txt").create();
    for (int i = 0; i < 50; ++i)
        folder.getChildFile(".hidden " + juce::String(i)).createDirectory();
    return folder;
}

void BM_MediaFileBrowserListsAFolder(benchmark::State& state)
{
    const auto folder = makeFolder();
    juce::AudioDeviceManager manager;
    manager.addAudioDeviceType(std::make_unique<VirtualAudioDeviceType>());
    AudioIO audio(manager, nullptr);
    kelm::files::MediaFormatRegistry formats;
    formats.registerDefaultFormats();
    kelm::editing::getGlobalProperties().setString(kelm::editing::GlobalProperty::mediaBrowserFolder,
                                                   folder.getFullPathName().toStdString(), false);
    double longest = 0.0, messageThreadCalls = 0.0;
    for (auto _ : state)
    {
        const auto start = Clock::now();
        MeasuredBrowser browser(formats, audio);
        while (browser.isListing() || browser.getNumRows() < 4000)
            juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
        const auto listed = std::chrono::duration<double>(browser.lastNotice - start).count();
        state.SetIterationTime(listed);
        longest = std::max(longest, browser.longestNotice);
        messageThreadCalls += browser.messageThreadFilterCalls.load();
    }
    state.counters["longestNoticeMs"] = longest;
    state.counters["messageThreadFilterCalls"] = messageThreadCalls;
    folder.deleteRecursively();
}
BENCHMARK(BM_MediaFileBrowserListsAFolder)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

constexpr double previewRate = 48000.0;
constexpr int callbackFrames = 256;

/** A 60-minute stereo tone at 48 kHz in the format's file, written once per run of the benchmark. */
juce::File writeHourLongFile(kelm::files::MediaFormatRegistry& formats, int formatIndex, const char* extension)
{
    auto folder = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("kelm-preview-bench");
    folder.createDirectory();
    auto file = folder.getChildFile(juce::String("hour.") + extension);
    if (file.existsAsFile())
        return file;
    auto encoder = formats.formats[static_cast<size_t>(formatIndex)]->createEncoder();
    const kelm::audio::AudioFormat format{{kelm::audio::ChannelType::Left, kelm::audio::ChannelType::Right},
                                          previewRate};
    if (!encoder->openFile(file.getFullPathName().toStdString(), format))
        return {};
    kelm::audio::Signal32 second(2, static_cast<int>(previewRate));
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < second.getNumFrames(); ++i)
            second.getWritePointer(c)[i] =
                0.25f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 440.0 * i / previewRate));
    for (int s = 0; s < 3600; ++s)
        encoder->write(second);
    encoder->finish();
    return file;
}

void BM_MediaFileBrowserPreview(benchmark::State& state, int formatIndex, const char* extension)
{
    kelm::files::MediaFormatRegistry formats;
    formats.registerDefaultFormats();
    const auto file = writeHourLongFile(formats, formatIndex, extension);
    if (file == juce::File())
    {
        state.SkipWithError("the file could not be written");
        return;
    }
    kelm::editing::getGlobalProperties().setString(kelm::editing::GlobalProperty::mediaBrowserFolder,
                                                   file.getParentDirectory().getFullPathName().toStdString(), false);
    VirtualDeviceSpec spec;
    spec.sampleRates = {previewRate};
    spec.bufferSizes = {callbackFrames};
    spec.defaultBufferSize = callbackFrames;
    juce::AudioDeviceManager manager;
    auto type = std::make_unique<VirtualAudioDeviceType>(std::vector<VirtualDeviceSpec>{spec});
    auto* device = type.get();
    manager.addAudioDeviceType(std::move(type));
    device->setOutputCapture(callbackFrames);
    AudioIO audio(manager, nullptr);
    MediaFileBrowser browser(formats, audio);
    while (browser.isListing() || browser.getNumRows() == 0)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
    int row = 0;
    while (row < browser.getNumRows() && !browser.getRowPath(row).endsWith(juce::String(".") + extension))
        ++row;

    // The decoder's open alone, for the share of the click that is the format's.
    double openMs = 0.0;
    {
        const auto start = Clock::now();
        std::string error;
        formats.createDecoderForFile(file.getFullPathName().toStdString(), error);
        openMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }

    const double periodUs = callbackFrames / previewRate * 1e6;
    double longestStartMs = 0.0, meanUs = 0.0, longestUs = 0.0;
    int runs = 0;
    for (auto _ : state)
    {
        device->clearCapture();
        const auto click = Clock::now();
        if (!browser.startPreview(row))
        {
            state.SkipWithError("the preview did not start");
            return;
        }
        device->step(1);
        const auto firstOutput = std::chrono::duration<double, std::milli>(Clock::now() - click).count();
        if (device->getCapturedFrames() == 0)
        {
            state.SkipWithError("no output");
            return;
        }
        longestStartMs = std::max(longestStartMs, firstOutput);

        // Ten seconds of callbacks, each timed on its own.
        const int callbacks = static_cast<int>(10.0 * previewRate / callbackFrames);
        double totalUs = 0.0;
        for (int i = 0; i < callbacks; ++i)
        {
            const auto start = Clock::now();
            device->step(1);
            const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
            totalUs += us;
            longestUs = std::max(longestUs, us);
        }
        meanUs += totalUs / callbacks;
        ++runs;
        browser.stopPreview();
        state.SetIterationTime(firstOutput / 1000.0);
    }
    state.counters["clickToOutputMs"] = longestStartMs;
    state.counters["openMs"] = openMs;
    state.counters["meanCallbackPercent"] = 100.0 * meanUs / std::max(runs, 1) / periodUs;
    state.counters["longestCallbackPercent"] = 100.0 * longestUs / periodUs;
}
BENCHMARK_CAPTURE(BM_MediaFileBrowserPreview, wav, 0, "wav")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_CAPTURE(BM_MediaFileBrowserPreview, flac, 4, "flac")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_CAPTURE(BM_MediaFileBrowserPreview, mp3, 3, "mp3")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
} // namespace
