/*
 * Pins how a container of numbered, typed properties stores values, announces them and shares them
 * between copies. A store reaches the container's own propertyChanged first-hand and, if
 * notification is asked for, the listeners as well; the two recorders below tell these paths
 * apart. The later tests cover typed reads, copying between containers and the parsing of text,
 * where a refused text must leave the old value standing.
 */
#include "core/PropertyContainer.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>
#include <vector>

namespace propertycontainertest
{

using kelm::PropertyContainer;
using kelm::Variant;

namespace
{
// Keeps the value as text, so that expected calls can be written as plain pairs of id and string.
struct RecordingListener : PropertyContainer::Listener
{
    std::vector<std::pair<int, std::string>> calls;
    void propertyChanged(int id, const Variant& value) override { calls.emplace_back(id, value.toString()); }
};

// Overrides the container's own hook, which is separate from the listener list, and records the
// ids in the order they were stored.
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
    // One removal takes out both entries, so a caller that added a listener twice must not count
    // on one registration being left.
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
    // The order matters: when the first listener removes itself, the second moves from index 1 to
    // index 0 while the walk goes on to index 1. It therefore misses the first store and hears
    // only the next.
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
        // The default answers for an absent id, not for a wrong type: id 1 holds an int, so
        // reading it as a float throws even with a default given.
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
    // A reference needs a stored value to refer to, so an absent id throws here, while getProperty
    // gives an empty Variant.
    EXPECT_THROW(c.getIntRef(2), std::out_of_range);
    EXPECT_TRUE(c.getProperty(2).isEmpty());
}

TEST(PropertyContainerTest, CopiedPropertiesSharePayloadsUntilReplaced)
{
    PropertyContainer a;
    a.setInt(1, 10);
    PropertyContainer b;
    b.copyPropertiesFrom(a, false);

    // Writing through the reference changes the payload both maps point to, so b reads 11 without
    // a store of its own. setInt gives b a new payload, and the 13 written afterwards stays with
    // a.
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
    // The target's 20 differs from the source's 2, so an overwrite would show. The hook runs for
    // this store too, hence the clear on the next line.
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
    // The copy carries the listener pointer along, so the setBool on b is the one call l receives;
    // the range was stored without notification. The maps are separate, so id 7 does not appear in
    // a.
    PropertyContainer b = a;
    EXPECT_EQ(b.listeners.size(), 1u);
    EXPECT_EQ(b.getInt64Range(3), (kelm::types::Range<long long>{5, 9}));
    b.setBool(7, true);
    EXPECT_EQ(l.calls.size(), 1u);
    EXPECT_FALSE(a.hasProperty(7));
}

namespace
{
// The gap at 2 is needed: it gives the text test a number inside the range that is no enumerator.
enum class TestMode : int
{
    first = 0,
    second = 1,
    fourth = 3
};
} // namespace

// Text from a damaged settings file once aborted start-up: an enumeration loaded 2 where only 0 and 1 exist, and "nan"
// was taken and written back.
TEST(PropertyContainerTest, TextOutsideTheTypeOrItsLimitsLeavesTheProperty)
{
    PropertyContainer c;
    c.setInt(0, 4);
    // With an empty list the range alone decides, here 1 to 8; for id 3 the list also shuts out
    // the 2 that lies within 0 to 3.
    c.setValueLimits(0, {1, 8, {}});
    c.setFloat(1, 3.0f);
    c.setDouble(2, -20.0);
    c.setEnum(3, TestMode::second);
    c.setValueLimits(3, {0, 3, {0, 1, 3}});
    c.setEnum(4, TestMode::first); // no limits: an enumeration takes no text
    c.setString(5, "keep");
    c.setBool(6, true);

    // The rows run in order on one container, so a refused text must leave what the last accepted
    // row stored: "9" leaves the 6, not the initial 4. 1e39 is beyond the largest float, about
    // 3.4e38, and 1e999 beyond the largest double, about 1.8e308.
    const struct
    {
        int id;
        const char* text;
        bool taken;
        const char* after;
    } rows[] = {
        {0, "6", true, "6"},
        {0, "9", false, "6"},
        {0, "-5", false, "6"},
        {0, "x", false, "6"},
        {0, "", false, "6"},
        {0, "99999999999", false, "6"},
        {1, "nan", false, "3.000000"},
        {1, "inf", false, "3.000000"},
        {1, "1e39", false, "3.000000"},
        {1, "2.5", true, "2.500000"},
        {2, "1e999", false, "-20.000000"},
        {2, "-1e300", true, nullptr},
        {3, "3", true, "3"},
        {3, "2", false, "3"},
        {3, "-5", false, "3"},
        {3, "0", true, "0"},
        {4, "1", false, "0"},
        {5, "nan", true, "nan"},
        {6, "0", true, "0"},
        {7, "1", false, nullptr},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(std::to_string(row.id) + " \"" + row.text + "\"");
        EXPECT_EQ(c.setPropertyFromText(row.id, row.text), row.taken);
        // Null means the text is not compared: -1e300 would print as some three hundred digits,
        // and id 7 is absent. Being refused must not create it either, which the check after the
        // loop covers.
        if (row.after != nullptr)
        {
            EXPECT_EQ(c.getProperty(row.id).toString(), row.after);
        }
    }
    EXPECT_FALSE(c.hasProperty(7));
}
} // namespace propertycontainertest
