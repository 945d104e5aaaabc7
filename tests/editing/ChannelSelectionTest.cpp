/*
 * Checks how a channel selection answers for channels it stores no bit for: they count as
 * selected, so a default selection covers every channel, and growing the stored bits keeps that
 * meaning.
 */
#include "editing/ChannelSelection.h"

#include <gtest/gtest.h>

namespace channelselectiontest
{

using kelm::ChannelSelection;

namespace
{
TEST(ChannelSelectionTest, ChannelsBeyondTheBitsAndNegativeOnesAreSelected)
{
    const ChannelSelection selection{true, false};
    EXPECT_EQ(selection.getNumSelected(4), 3) << "channel 1 unset, 2 and 3 beyond the stored bits";
    EXPECT_TRUE(selection.isSelected(0));
    EXPECT_FALSE(selection.isSelected(1));
    EXPECT_TRUE(selection.isSelected(2));
    EXPECT_TRUE(selection.isSelected(-1));
    EXPECT_FALSE(selection.areAllSelected(2));
    EXPECT_EQ(selection.getNumSelected(0), 0);
}

TEST(ChannelSelectionTest, EmptySelectionSelectsEveryChannel)
{
    const ChannelSelection all;
    EXPECT_EQ(all.getNumSelected(6), 6);
    EXPECT_TRUE(all.areAllSelected(6));
    EXPECT_EQ(all.getBitCount(), 0);
}

TEST(ChannelSelectionTest, SettingABitBeyondTheCountGrowsWithSetBits)
{
    ChannelSelection selection{false};
    // The bits added for 1 and 2 on the way to 3 are filled with true, because those channels
    // counted as selected before.
    selection.setSelected(3, false);
    EXPECT_EQ(selection.getBits(), (std::vector<bool>{false, true, true, false}));
    // Ignored: a negative channel has no bit to clear, and the count stays 4.
    selection.setSelected(-2, false);
    EXPECT_EQ(selection.getBitCount(), 4);
}
} // namespace
} // namespace channelselectiontest
