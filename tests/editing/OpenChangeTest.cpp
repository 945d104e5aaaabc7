#include "editing/OpenChange.h"

#include "editing/AudioClip.h"
#include "tests/editing/EditingTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>

namespace openchangetest
{

using namespace kelm;

namespace
{
class ThrowingListener : public audio::AudioClip::Listener
{
public:
    void clipChanged(audio::AudioClip&) override
    {
        ++calls;
        throw std::runtime_error("listener");
    }
    int calls = 0;
};

/** True when another thread can open and close a change on the clip within a few seconds. */
bool anotherThreadCanChange(audio::AudioClip& clip)
{
    auto other =
        std::async(std::launch::async, [&clip] { return clip.beginChange(false, "other") && clip.endChange(); });
    return other.wait_for(std::chrono::seconds(5)) == std::future_status::ready && other.get();
}

class OpenChangeTest : public testing::Test
{
protected:
    test::ScopedTemporaryFolder useFolder{test::makeTestFolder("open-change")};
    std::shared_ptr<audio::AudioClip> clip = std::make_shared<audio::AudioClip>();
};

TEST_F(OpenChangeTest, EndClosesTheChangeOnce)
{
    ASSERT_TRUE(clip->beginChange(false, "edit"));
    {
        editing::OpenChange change(*clip);
        EXPECT_TRUE(change.end());
    }
    EXPECT_FALSE(clip->endChange()) << "the guard must not close the change a second time";
    EXPECT_TRUE(anotherThreadCanChange(*clip));
}

// A guard left by an exception closes the change; a listener throwing from that close must neither replace the
// first exception nor end the process (a second exception while unwinding calls std::terminate).
TEST_F(OpenChangeTest, UnwindingClosesTheChangeAndKeepsTheFirstException)
{
    ThrowingListener listener;
    clip->addListener(&listener);
    ASSERT_TRUE(clip->beginChange(false, "edit"));
    std::string caught;
    try
    {
        editing::OpenChange change(*clip);
        throw std::runtime_error("first");
    }
    catch (const std::runtime_error& error)
    {
        caught = error.what();
    }
    clip->removeListener(&listener);
    EXPECT_EQ(caught, "first");
    EXPECT_EQ(listener.calls, 1);
    EXPECT_TRUE(anotherThreadCanChange(*clip));
}
} // namespace

namespace
{
// Editors reach a clip's undo through ChangeManager*: that path bypassed the clip's change lock.
TEST_F(OpenChangeTest, ChangesThroughTheChangeManagerBaseHoldTheClipsLock)
{
    ChangeManager* changes = clip.get();
    ASSERT_TRUE(changes->beginChange(true, "Edit"));
    auto other = std::async(std::launch::async,
                            [&clip = *clip] { return clip.beginChange(false, "other") && clip.endChange(); });
    EXPECT_EQ(other.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    ASSERT_TRUE(changes->endChange());
    EXPECT_TRUE(other.get());
    EXPECT_TRUE(changes->undo());
    EXPECT_TRUE(anotherThreadCanChange(*clip));
}
} // namespace
} // namespace openchangetest
