#include "dsp/restoration/RegionMask.h"
#include "tests/dsp/restoration/RestorationTestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>

namespace kelm::audio::regionmasktest
{
namespace
{
using namespace kelm::test;

TEST(RegionMaskTest, BuildsForItsFramingOnlyAndKeepsTheOldRegionWhenABuildFails)
{
    RegionMask region;
    const AudioFormat stereo = layout(2);
    EXPECT_EQ(region.getMaskFor(1025), nullptr);

    // Without a usable format nothing is built yet; the region is kept for later.
    region.setGeometry(makeRectangle(0, 44100, 100.0f, 1000.0f), AudioFormat(), 2048, 512);
    EXPECT_EQ(region.getMaskFor(1025), nullptr);
    region.rebuild(stereo, 2048, 512);
    TimeFrequencyMask* built = region.getMaskFor(1025);
    ASSERT_NE(built, nullptr);
    EXPECT_EQ(region.getMaskFor(2049), nullptr);
    EXPECT_GT(built->getGains(22050).getReadPointer(0)[20], 0.99f);

    // A hop of 0 makes the mask refuse its framing: the old region and its mask stay.
    EXPECT_THROW(region.setGeometry(makeRectangle(0, 100, 5000.0f, 6000.0f), stereo, 2048, 0), std::invalid_argument);
    EXPECT_EQ(region.getGeometry().getFrequencyRange(), std::make_pair(100.0f, 1000.0f));
    EXPECT_EQ(region.getMaskFor(1025), built);

    region.clearMask();
    EXPECT_EQ(region.getMaskFor(1025), nullptr);
    EXPECT_EQ(region.getGeometry().getFrequencyRange(), std::make_pair(100.0f, 1000.0f));
}
} // namespace
} // namespace kelm::audio::regionmasktest
