#include "dsp/effects/Reverberation.h"

#include <gtest/gtest.h>

namespace kelm::test
{
namespace
{
using audio::Reverberation;

TEST(ReverberationTest, Smoke)
{
    Reverberation r;
    EXPECT_EQ(r.getName(), "Roomcast");
}
} // namespace
} // namespace kelm::test
