/*
 * Tests the factory that maps processor ids to creator functions. Small gain processors are
 * registered under fixed ids, then created, listed, looked up by index and removed. Failures show
 * as return values: false from registration, an empty pointer from creation and -1 from the index
 * lookup. The rest pins down the order of the ids, which must depend on the ids alone and not on
 * when they were registered.
 */
#include "dsp/processors/ProcessorFactory.h"

#include "dsp/processors/BaseAudioProcessor.h"
#include "tests/support/ProcessorCatalogueTable.h"
#include "tests/support/TestProcessors.h"

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

namespace kelm::audio::processorfactorytest
{
namespace
{
const Guid gainId = Guid::fromString("{6A1F0C2E-0000-4000-8000-000000000001}");
const Guid otherId = Guid::fromString("{6A1F0C2E-0000-4000-8000-000000000002}");

/** The test gain processor with what the factory deals in: a processor id and a parameter with a default. */
class RegisteredGainProcessor : public test::GainProcessor
{
public:
    // The parameter sits at index 0 with a default of 3 dB, which a test reads back to see that a
    // new processor starts with its defaults.
    RegisteredGainProcessor()
    {
        level.configure("Gain", "dB", {-20.0f, 20.0f}, 3.0f, 1);
        addParameter(0, &level);
    }

    Guid getProcessorId() const override { return gainId; }

    TypedProcessorParameter<float> level;
};

TEST(ProcessorFactoryTest, CreatesNewDefaultProcessorsOfRegisteredIdsOnly)
{
    ProcessorFactory factory;
    ASSERT_TRUE(factory.registerProcessor<RegisteredGainProcessor>(gainId));

    const auto first = factory.createProcessor(gainId);
    const auto second = factory.createProcessor(gainId);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Two calls must give two objects; sharing one would let two users change each other's
    // parameters.
    EXPECT_NE(first, second);
    EXPECT_EQ(first->getProcessorId(), gainId);
    EXPECT_FLOAT_EQ(first->getParameterValue(0), 3.0f);
    // A fresh processor has no input channels yet: creating it does not set a format.
    EXPECT_EQ(first->getInputFormat().getNumChannels(), 0);

    // An unknown id and the null id both give an empty pointer, so callers have to check the
    // result.
    EXPECT_EQ(factory.createProcessor(otherId), nullptr);
    EXPECT_EQ(factory.createProcessor(Guid{}), nullptr);
}

TEST(ProcessorFactoryTest, RegistrationRefusesDuplicatesNullIdsAndEmptyCreators)
{
    ProcessorFactory factory;
    int madeByFirst = 0;
    // The creator counts its calls, so the test can tell whose creator runs after the refused
    // second registration.
    ASSERT_TRUE(factory.registerProcessor(gainId,
                                          [&]
                                          {
                                              ++madeByFirst;
                                              return std::make_shared<RegisteredGainProcessor>();
                                          }));
    EXPECT_FALSE(factory.registerProcessor<RegisteredGainProcessor>(gainId));
    EXPECT_FALSE(factory.registerProcessor<RegisteredGainProcessor>(Guid{}));
    EXPECT_FALSE(factory.registerProcessor(otherId, ProcessorFactory::Creator{}));

    factory.createProcessor(gainId);
    // One call means that the duplicate did not replace the first creator.
    EXPECT_EQ(madeByFirst, 1);
    EXPECT_EQ(factory.getProcessorIds(), std::vector<Guid>{gainId});

    EXPECT_TRUE(factory.unregisterProcessor(gainId));
    EXPECT_FALSE(factory.unregisterProcessor(gainId));
    EXPECT_FALSE(factory.isRegistered(gainId));
    EXPECT_EQ(factory.createProcessor(gainId), nullptr);
}

TEST(ProcessorFactoryTest, CreatorThatThrowsGivesAnEmptyPointer)
{
    ProcessorFactory factory;
    // The return type is written out because a lambda that only throws would deduce void, which
    // cannot serve as a creator returning a pointer.
    factory.registerProcessor(gainId, []() -> std::shared_ptr<BaseAudioProcessor> { throw std::bad_alloc(); });
    EXPECT_EQ(factory.createProcessor(gainId), nullptr);
}
/** A stand-in catalogue entry: it only has to report its row's id. */
class StandInProcessor : public test::GainProcessor
{
public:
    explicit StandInProcessor(Guid typeId) : id(typeId) {}
    Guid getProcessorId() const override { return id; }

private:
    Guid id;
};

// The expected list is the catalogue in its own row order, so the test fails if the table and
// ProcessorIdOrder disagree.
TEST(ProcessorFactoryTest, CatalogueIdsComeOutInCatalogueOrderWhateverTheRegistrationOrder)
{
    ProcessorFactory factory;
    std::vector<Guid> expected;
    for (const auto& row : test::processorCatalogue)
        expected.push_back(Guid::fromString(row.id));
    // Registered back to front: the map's order alone decides the positions.
    for (auto it = expected.rbegin(); it != expected.rend(); ++it)
        ASSERT_TRUE(factory.registerProcessor(*it, [id = *it] { return std::make_shared<StandInProcessor>(id); }));

    EXPECT_EQ(factory.getProcessorIds(), expected);
    for (std::size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ(factory.getIndexOf(expected[i]), static_cast<int>(i)) << test::processorCatalogue[i].name;
        EXPECT_EQ(factory.createProcessor(expected[i])->getProcessorId(), expected[i]);
    }
    // These ids are spelled out with their positions, apart from the table. Adding or removing a
    // processor that sorts before one of them shifts its number.
    EXPECT_EQ(factory.getIndexOf(Guid::fromString("{0922739A-7B01-4447-92E4-6B77066E79B7}")), 0);
    EXPECT_EQ(factory.getIndexOf(Guid::fromString("{7FFF0CC9-8FF7-4C10-95F9-047957944664}")), 15);
    EXPECT_EQ(factory.getIndexOf(Guid::fromString("{F7B6DC38-01F9-4CF9-90D4-3E47B3913E80}")), 33);
    // An id that is not registered gives -1, in a filled factory and in an empty one.
    EXPECT_EQ(factory.getIndexOf(gainId), -1);
    EXPECT_EQ(ProcessorFactory{}.getIndexOf(gainId), -1);
}

TEST(ProcessorFactoryTest, OrderComparesDataFourAsALittleEndianNumberAfterTheLeadingFields)
{
    // Byte order would put the second first (00 < 01 in the first Data4 byte); as a little-endian number
    // 0x01 is far below 0x80 << 56.
    const Guid lowFirstByte{0x11111111, 0x2222, 0x3333, {0x01, 0, 0, 0, 0, 0, 0, 0}};
    const Guid highLastByte{0x11111111, 0x2222, 0x3333, {0, 0, 0, 0, 0, 0, 0, 0x80}};
    // Every Data4 byte is at its maximum, yet this id sorts before the others with the same Data1,
    // because 0x3332 < 0x3333 is decided first.
    const Guid smallerData3{0x11111111, 0x2222, 0x3332, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
    // The top bit is set, so Data1 has to be compared unsigned; as a signed number it would be
    // negative and sort first.
    const Guid largerData1{0x80000000, 0x0000, 0x0000, {}};
    const ProcessorIdOrder before;
    EXPECT_TRUE(before(lowFirstByte, highLastByte));
    EXPECT_FALSE(before(highLastByte, lowFirstByte));
    // An id must not sort before itself, or an ordered map could not recognise equal keys.
    EXPECT_FALSE(before(lowFirstByte, lowFirstByte));
    EXPECT_TRUE(before(smallerData3, lowFirstByte));
    EXPECT_TRUE(before(highLastByte, largerData1));

    ProcessorFactory factory;
    // The ids go in exactly opposite to the expected order.
    for (const Guid& id : {largerData1, highLastByte, lowFirstByte, smallerData3})
        factory.registerProcessor(id, [id] { return std::make_shared<StandInProcessor>(id); });
    EXPECT_EQ(factory.getProcessorIds(), (std::vector<Guid>{smallerData3, lowFirstByte, highLastByte, largerData1}));
}
} // namespace
} // namespace kelm::audio::processorfactorytest
