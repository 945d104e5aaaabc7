#include "dsp/processors/ProcessorFactory.h"

#include "dsp/processors/BaseAudioProcessor.h"
#include "tests/support/TestProcessors.h"

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

namespace kelm::audio
{
namespace
{
const Guid gainId = Guid::fromString("{6A1F0C2E-0000-4000-8000-000000000001}");
const Guid otherId = Guid::fromString("{6A1F0C2E-0000-4000-8000-000000000002}");

/** The test gain processor with what the factory deals in: a processor id and a parameter with a default. */
class RegisteredGainProcessor : public test::GainProcessor
{
public:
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
    EXPECT_NE(first, second);
    EXPECT_EQ(first->getProcessorId(), gainId);
    EXPECT_FLOAT_EQ(first->getParameterValue(0), 3.0f);
    EXPECT_EQ(first->getInputFormat().getNumChannels(), 0);

    EXPECT_EQ(factory.createProcessor(otherId), nullptr);
    EXPECT_EQ(factory.createProcessor(Guid{}), nullptr);
}

TEST(ProcessorFactoryTest, RegistrationRefusesDuplicatesNullIdsAndEmptyCreators)
{
    ProcessorFactory factory;
    int madeByFirst = 0;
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
    factory.registerProcessor(gainId, []() -> std::shared_ptr<BaseAudioProcessor> { throw std::bad_alloc(); });
    EXPECT_EQ(factory.createProcessor(gainId), nullptr);
}
} // namespace
} // namespace kelm::audio
