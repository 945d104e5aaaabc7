/*
 * Runs components under the message loop inside a test and judges the outcome. Waiting is done by
 * pumping in short slices until a condition holds, which the modal helper also relies on. Two
 * process-wide counters link the assertion logger to the scopes that expect assertions. The
 * screenshot check renders a component, saves the result and then counts the pixels that differ
 * from the approved image.
 */
#include "tests/support/gui/GuiTestSupport.h"
#include "tests/support/TestPaths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iostream>

namespace kelm::test
{
namespace
{
// Number of live ExpectJuceAssertion objects; a count rather than a flag lets them nest. Both
// counters are atomic because the logger runs on whichever thread hit the assertion.
std::atomic<int> expectedScopes{0};
std::atomic<int> expectedAssertions{0};

bool writePng(const juce::Image& image, const juce::File& file)
{
    // FileOutputStream appends to an existing file, so without this a second run would leave the
    // old image at the front.
    file.deleteFile();
    juce::FileOutputStream stream(file);
    juce::PNGImageFormat png;
    return stream.openedOk() && png.writeImageToStream(image, stream);
}

juce::Image magnified(const juce::Image& image, int factor)
{
    juce::Image large(juce::Image::ARGB, image.getWidth() * factor, image.getHeight() * factor, true);
    juce::Graphics g(large);
    // Low quality picks the nearest pixel, so each source pixel becomes a sharp block instead of
    // being blurred into its neighbours.
    g.setImageResamplingQuality(juce::Graphics::lowResamplingQuality);
    g.drawImageTransformed(image, juce::AffineTransform::scale(static_cast<float>(factor)));
    return large;
}
} // namespace

bool pumpMessagesUntil(const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    auto* messageManager = juce::MessageManager::getInstance();
    while (!condition())
    {
        // The deadline is looked at between slices. One more question after it counts work done in
        // the last slice, and even a timeout of 0 asks the condition.
        if (juce::Time::getMillisecondCounterHiRes() >= end)
            return condition();
        messageManager->runDispatchLoopUntil(5);
    }
    return true;
}

void pumpMessages(int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
}

int runModalWhile(juce::Component& component, const std::function<void()>& act)
{
    int result = -1;
    bool ended = false;
    // Returns at once. The component does not take keyboard focus and is not deleted when
    // dismissed, so it stays the caller's. JUCE calls the callback from the message loop, hence
    // the pumping after act().
    component.enterModalState(false,
                              juce::ModalCallbackFunction::create(
                                  [&](int value)
                                  {
                                      result = value;
                                      ended = true;
                                  }),
                              false);
    act();
    // When act() did not end the modal state, it is ended here with -1 so that it does not leak
    // into the next test. The second wait delivers the callback, which writes to this function's
    // locals.
    if (!pumpMessagesUntil([&] { return ended; }, 2000))
        component.exitModalState(-1);
    pumpMessagesUntil([&] { return ended; }, 2000);
    return result;
}

// Keeps a plain pointer to the former default, so scopes must end in reverse order and lookAndFeel
// must outlive this object.
ScopedDefaultLookAndFeel::ScopedDefaultLookAndFeel(juce::LookAndFeel& lookAndFeel)
    : previous(&juce::LookAndFeel::getDefaultLookAndFeel())
{
    juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel);
    juce::Typeface::clearTypefaceCache();
}

ScopedDefaultLookAndFeel::~ScopedDefaultLookAndFeel()
{
    juce::LookAndFeel::setDefaultLookAndFeel(previous);
    juce::Typeface::clearTypefaceCache();
}

// The assertion total is never reset, so the scope remembers where it started: with 3 logged
// before, one more makes 4 > 3 and the destructor passes. An assertion inside a nested scope
// counts for the outer one too.
ExpectJuceAssertion::ExpectJuceAssertion() : countBefore(expectedAssertions.load())
{
    ++expectedScopes;
}

ExpectJuceAssertion::~ExpectJuceAssertion()
{
    --expectedScopes;
    EXPECT_GT(expectedAssertions.load(), countBefore) << "a JUCE assertion was expected here";
}

void JuceAssertionLogger::logMessage(const juce::String& message)
{
    if (message.contains("JUCE Assertion failure"))
    {
        if (expectedScopes.load() > 0)
        {
            ++expectedAssertions;
            return;
        }
        ADD_FAILURE() << message;
        return;
    }
    std::cerr << message << std::endl;
}

void expectMatchesApprovedScreenshot(juce::Component& component, const juce::String& name,
                                     const juce::File& approvedFolder, ScreenshotTolerance tolerance)
{
    // Both images are brought to ARGB, so that alpha is compared as well and a different stored
    // format does not matter.
    const auto image =
        component.createComponentSnapshot(component.getLocalBounds(), true, 1.0f).convertedToFormat(juce::Image::ARGB);
    const juce::File outputFolder(kelm::test::buildPath(KELM_SCREENSHOT_DIR));
    ASSERT_TRUE(outputFolder.createDirectory().wasOk()) << outputFolder.getFullPathName();
    const auto written = outputFolder.getChildFile(name + ".png");
    // Written before the approved file is looked at, so a missing or different approved screenshot
    // still leaves the new one on disk.
    ASSERT_TRUE(writePng(image, written)) << written.getFullPathName();
    // The same pixels three times as large, for the person who reviews them.
    ASSERT_TRUE(writePng(magnified(image, 3), outputFolder.getChildFile(name + "-x3.png")));

    const auto approvedFile = approvedFolder.getChildFile(name + ".png");
    const auto hint = "\n  new:      " + written.getFullPathName() + "\n  approved: " + approvedFile.getFullPathName();
    ASSERT_TRUE(approvedFile.existsAsFile()) << "no approved screenshot; look at the new one and copy it" << hint;
    const auto approved = juce::ImageFileFormat::loadFrom(approvedFile).convertedToFormat(juce::Image::ARGB);
    ASSERT_TRUE(approved.isValid()) << "unreadable approved screenshot" << hint;
    // Stops here on a size change, since the loop below reads both bitmaps at the same x and y.
    ASSERT_EQ(approved.getBounds(), image.getBounds()) << "screenshot size changed" << hint;

    const juce::Image::BitmapData a(approved, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData b(image, juce::Image::BitmapData::readOnly);
    int different = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto ignored = [x, y](const juce::Rectangle<int>& area) { return area.contains(x, y); };
            if (std::any_of(tolerance.ignoredAreas.begin(), tolerance.ignoredAreas.end(), ignored))
                continue;
            const auto p = a.getPixelColour(x, y);
            const auto q = b.getPixelColour(x, y);
            // The largest channel difference decides, not the sum. Red 100 against 109 with the
            // rest equal gives 9, which exceeds the default tolerance of 8; 100 against 108 would
            // pass.
            const int distance = juce::jmax(std::abs(p.getRed() - q.getRed()), std::abs(p.getGreen() - q.getGreen()),
                                            std::abs(p.getBlue() - q.getBlue()), std::abs(p.getAlpha() - q.getAlpha()));
            if (distance > tolerance.channelTolerance)
                ++different;
        }
    // Ignored pixels still count in the divisor. For 200 x 100 pixels the default 0.002 allows 40
    // different ones; 41 fail.
    const double fraction = double(different) / double(image.getWidth() * image.getHeight());
    EXPECT_LE(fraction, tolerance.maxDifferentPixels)
        << different << " pixels differ from the approved screenshot" << hint;
}
} // namespace kelm::test
