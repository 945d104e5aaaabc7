#include "core/PropertyContainer.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>
#include <vector>

using kelm::PropertyContainer;
using kelm::Variant;

namespace
{
struct RecordingListener : PropertyContainer::Listener
{
    std::vector<std::pair<int, std::string>> calls;
    void propertyChanged(int id, const Variant& value) override { calls.emplace_back(id, value.toString()); }
};

struct HookedContainer : PropertyContainer
{
    std::vector<int> hookIds;
    void propertyChanged(int id, const Variant&) override { hookIds.push_back(id); }
};
} // namespace

TEST(PropertyContainerTest, EveryStoreIsAnnouncedEvenWhenTheValueIsUnchanged)
{
    HookedContainer c;
    RecordingListener l;
    c.addListener(&l);
    c.setInt(1, 5);
    c.setInt(1, 5);
    EXPECT_EQ(c.hookIds, (std::vector<int>{1, 1}));
    EXPECT_EQ(l.calls.size(), 2u);

    c.setInt(2, 3, false);
    EXPECT_EQ(c.hookIds.size(), 3u) << "the own hook runs without notify";
    EXPECT_EQ(l.calls.size(), 2u) << "listeners do not";
}

TEST(PropertyContainerTest, ListenerAddedTwiceIsToldTwiceAndRemovedOnce)
{
    PropertyContainer c;
    RecordingListener l;
    c.addListener(&l);
    c.addListener(&l);
    c.setString(4, "x");
    EXPECT_EQ(l.calls, (std::vector<std::pair<int, std::string>>{{4, "x"}, {4, "x"}}));
    c.removeListener(&l);
    EXPECT_TRUE(c.listeners.empty());
    c.setString(4, "y");
    EXPECT_EQ(l.calls.size(), 2u);
}

TEST(PropertyContainerTest, ListenerMayRemoveItselfWhileBeingTold)
{
    PropertyContainer c;
    struct SelfRemoving : PropertyContainer::Listener
    {
        PropertyContainer* owner = nullptr;
        int calls = 0;
        void propertyChanged(int, const Variant&) override
        {
            ++calls;
            owner->removeListener(this);
        }
    } first;
    first.owner = &c;
    RecordingListener second;
    c.addListener(&first);
    c.addListener(&second);
    c.setInt(1, 1);
    c.setInt(1, 2);
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(second.calls.size(), 1u) << "shifted into the removed slot during the first call";
}

TEST(PropertyContainerTest, TypedReadsOfAnotherTypeThrowAndAbsentIdsGiveTheDefault)
{
    PropertyContainer c;
    c.setInt(1, 3);
    try
    {
        c.getFloat(1, 0.0f);
        FAIL() << "no exception";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "Variant::get: Invalid type exception.");
    }
    EXPECT_EQ(c.getFloat(2, 1.5f), 1.5f);
    EXPECT_FALSE(c.hasProperty(2));
    EXPECT_TRUE(c.isInt(1));
    EXPECT_FALSE(c.isFloat(1));
    EXPECT_FALSE(c.isInt(2));
    EXPECT_THROW(c.getIntRef(2), std::out_of_range);
    EXPECT_TRUE(c.getProperty(2).isEmpty());
}

TEST(PropertyContainerTest, CopiedPropertiesSharePayloadsUntilReplaced)
{
    PropertyContainer a;
    a.setInt(1, 10);
    PropertyContainer b;
    b.copyPropertiesFrom(a, false);

    a.getIntRef(1) = 11;
    EXPECT_EQ(b.getInt(1), 11);

    b.setInt(1, 12);
    a.getIntRef(1) = 13;
    EXPECT_EQ(b.getInt(1), 12);
}

TEST(PropertyContainerTest, CopyWithSkipExistingAnnouncesOnlyAddedIds)
{
    PropertyContainer source;
    source.setInt(1, 1);
    source.setInt(2, 2);
    source.setInt(3, 3);
    HookedContainer target;
    RecordingListener l;
    target.setInt(2, 20, false);
    target.hookIds.clear();
    target.addListener(&l);

    target.copyPropertiesFrom(source, true);
    EXPECT_EQ(target.getInt(2), 20);
    EXPECT_EQ(target.hookIds, (std::vector<int>{1, 3}));
    EXPECT_EQ(l.calls, (std::vector<std::pair<int, std::string>>{{1, "1"}, {3, "3"}}));
}

TEST(PropertyContainerTest, ContainerCopyCopiesMapAndListeners)
{
    PropertyContainer a;
    RecordingListener l;
    a.addListener(&l);
    a.setInt64Range(3, {5, 9}, false);
    PropertyContainer b = a;
    EXPECT_EQ(b.listeners.size(), 1u);
    EXPECT_EQ(b.getInt64Range(3), (kelm::types::Range<long long>{5, 9}));
    b.setBool(7, true);
    EXPECT_EQ(l.calls.size(), 1u);
    EXPECT_FALSE(a.hasProperty(7));
}
