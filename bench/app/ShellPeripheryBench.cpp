// The shell's periphery: what the crash handler adds to the start, and how soon the Preferences dialog and the
// About box show their first picture.
#include "app/AboutApplication.h"
#include "app/CrashHandler.h"
#include "app/Preferences.h"
#include "tests/support/audio_io/VirtualAudioDeviceType.h"
#include "ui/ModalInteractions.h"

#include <benchmark/benchmark.h>

namespace
{
/** Answers the dialog at once after painting it into an image, as its first paint on the screen would. */
class PaintingModals final : public kelm::ui::ModalInteractions
{
public:
    PaintingModals() : previous(&kelm::ui::getModalInteractions()) { kelm::ui::setModalInteractions(this); }
    ~PaintingModals() override { kelm::ui::setModalInteractions(previous); }

    int showMessageBox(const kelm::ui::MessageBoxRequest&) override { return -1; }
    int runModalDialog(juce::DialogWindow::LaunchOptions&) override { return 0; }
    int runModalComponent(juce::Component& component) override
    {
        benchmark::DoNotOptimize(component.createComponentSnapshot(component.getLocalBounds()).getPixelAt(0, 0));
        return 2;
    }
    int showPopupMenu(const juce::PopupMenu&, const juce::PopupMenu::Options&) override { return 0; }
    bool showFileDialog(kelm::ui::FileDialogOptions&, kelm::ui::FileDialogMode, void*) override { return false; }
    bool browseForFiles(const kelm::ui::FileChooserRequest&, juce::Array<juce::File>&) override { return false; }

private:
    kelm::ui::ModalInteractions* previous;
};
} // namespace

// Target: at most 5 ms added to the start.
static void BM_CrashHandlerInstallation(benchmark::State& state)
{
    const auto folder = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("CrashReports");
    for (auto _ : state)
    {
        crash::CrashHandler handler(folder, "2.0.2", nullptr);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CrashHandlerInstallation)->Unit(benchmark::kMillisecond);

// Target: at most 200 ms from the menu item to the dialog's first paint.
static void BM_PreferencesToFirstPaint(benchmark::State& state)
{
    juce::AudioDeviceManager deviceManager;
    deviceManager.addAudioDeviceType(std::make_unique<VirtualAudioDeviceType>());
    AudioIO audioIO(deviceManager, nullptr);
    PaintingModals modals;
    for (auto _ : state)
        preferences::showPreferences(audioIO, [] {});
}
BENCHMARK(BM_PreferencesToFirstPaint)->Unit(benchmark::kMillisecond);

// Target: at most 100 ms from the menu item to the About box's first paint.
static void BM_AboutBoxToFirstPaint(benchmark::State& state)
{
    for (auto _ : state)
    {
        AboutApplication box;
        benchmark::DoNotOptimize(box.createComponentSnapshot(box.getLocalBounds()).getPixelAt(0, 0));
    }
}
BENCHMARK(BM_AboutBoxToFirstPaint)->Unit(benchmark::kMillisecond);
