/*
 * Checks two things that GUI tests lean on: a message pump that ends on a condition or a time-out,
 * and JUCE assertions that fail the running test.
 */
#include "tests/support/gui/GuiTestSupport.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace kelm::test::guitestsupporttest
{
namespace
{
TEST(GuiTestSupportTest, PumpRunsPostedCallsAndGivesUpAfterItsTimeOut)
{
    bool called = false;
    juce::MessageManager::callAsync([&called] { called = true; });
    EXPECT_TRUE(pumpMessagesUntil([&called] { return called; }, 2000));

    const auto start = juce::Time::getMillisecondCounterHiRes();
    EXPECT_FALSE(pumpMessagesUntil([] { return false; }, 50));
    EXPECT_GE(juce::Time::getMillisecondCounterHiRes() - start, 50.0);
}

TEST(GuiTestSupportTest, JuceAssertionFailsTheTestUnlessExpected)
{
    EXPECT_NONFATAL_FAILURE(jassertfalse, "JUCE Assertion failure in GuiTestSupportTest.cpp");
    // Declared after the first assertion on purpose: while this object lives, an assertion counts
    // as expected, so the one above would no longer fail.
    const ExpectJuceAssertion expected;
    jassertfalse;
}
} // namespace
} // namespace kelm::test::guitestsupporttest
