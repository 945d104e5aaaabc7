#pragma once

#include "tests/support/TestPaths.h"
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

/** Helpers for tests that run components under the JUCE message loop (on the virtual
    display that CTest gives each GUI test). */
namespace kelm::test
{
/** Runs the message loop until condition() holds or timeoutMs passed; the last
    answer of condition(). */
bool pumpMessagesUntil(const std::function<bool()>& condition, int timeoutMs = 5000);
/** Runs the message loop for the given time (posted calls, timers, repaints). */
void pumpMessages(int milliseconds);
/** Makes the component modal without a nested loop, lets act() play the user and answers the modal result; -1 when
    the modal state did not end. */
int runModalWhile(juce::Component& component, const std::function<void()>& act);

/** While alive, JUCE assertions are expected rather than failures; on destruction the
    test fails unless at least one was logged. */
class ExpectJuceAssertion
{
public:
    ExpectJuceAssertion();
    ~ExpectJuceAssertion();
    ExpectJuceAssertion(const ExpectJuceAssertion&) = delete;
    ExpectJuceAssertion& operator=(const ExpectJuceAssertion&) = delete;

private:
    int countBefore;
};

/** The logger that GUI test mains install: "JUCE Assertion failure" lines fail the
    running test (unless an ExpectJuceAssertion is alive), other lines go to stderr. */
class JuceAssertionLogger : public juce::Logger
{
public:
    void logMessage(const juce::String& message) override;
};

/** Makes a look-and-feel JUCE's default while alive; the previous default comes back on
    destruction. JUCE asks the default look-and-feel for typefaces and caches them by
    name, so the cache is cleared on the way in and out: text takes the faces of the
    look-and-feel installed. The GUI test main installs the application's dark theme
    this way for every test. */
class ScopedDefaultLookAndFeel
{
public:
    explicit ScopedDefaultLookAndFeel(juce::LookAndFeel& lookAndFeel);
    ~ScopedDefaultLookAndFeel();
    ScopedDefaultLookAndFeel(const ScopedDefaultLookAndFeel&) = delete;
    ScopedDefaultLookAndFeel& operator=(const ScopedDefaultLookAndFeel&) = delete;

private:
    juce::LookAndFeel* previous;
};

/** Tolerances of a screenshot comparison: a pixel differs when one of its channels is
    more than channelTolerance apart; at most maxDifferentPixels (a fraction) may.
    Pixels in ignoredAreas (animations that change with the clock) are not compared. */
struct ScreenshotTolerance
{
    int channelTolerance = 8;
    double maxDifferentPixels = 0.002;
    std::vector<juce::Rectangle<int>> ignoredAreas = {};
};

/** Renders the component (createComponentSnapshot, scale 1), writes the PNG to
    <build>/screenshots/<name>.png (and a three times magnified copy, <name>-x3.png,
    for reviewing it) and compares it with <approvedFolder>/<name>.png.
    A missing or different approved screenshot fails the test, naming both files;
    to approve, look at the new one and copy it over. */
void expectMatchesApprovedScreenshot(juce::Component& component, const juce::String& name,
                                     const juce::File& approvedFolder, ScreenshotTolerance tolerance = {});
} // namespace kelm::test

/** The screenshot check with the test executable's approved folder (tests/<folder>/screenshots). */
#define KELM_EXPECT_SCREENSHOT(component, name, ...)                                                                   \
    ::kelm::test::expectMatchesApprovedScreenshot(component, name,                                                     \
                                                  juce::File(::kelm::test::sourcePath(KELM_APPROVED_SCREENSHOT_DIR))   \
                                                      __VA_OPT__(, ) __VA_ARGS__)
