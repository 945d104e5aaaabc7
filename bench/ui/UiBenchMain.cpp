// The main of the application-layer benchmarks: components are painted on the
// message thread of a running JUCE, with the dark theme as the default
// look-and-feel, as in the application.
#include "tests/support/gui/VirtualDisplay.h"
#include "ui/themes/DarkTheme.h"

#include <benchmark/benchmark.h>

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    const kelm::test::VirtualDisplay display;
    const juce::ScopedJuceInitialiser_GUI juce;
    {
        kelm::ui::DarkTheme theme;
        juce::LookAndFeel::setDefaultLookAndFeel(&theme);
        juce::Typeface::clearTypefaceCache();
        benchmark::RunSpecifiedBenchmarks();
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    }
    benchmark::Shutdown();
    return 0;
}
