/*
 * Checks that ProcessorStateData, a snapshot of a processor, holds a state only if the processor
 * could save all of it. Each row builds a chain of nested chains, takes the snapshot, then saves
 * the same chain directly and compares the two results. The rows lie on either side of the member
 * limit.
 */
#include "editing/ProcessorStateData.h"

#include "dsp/processors/CompositeAudioProcessor.h"
#include "tests/support/TestProcessors.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

namespace kelm::test::processorstatedatatest
{
namespace
{
using audio::CompositeAudioProcessor;
using audio::ProcessorStateData;

struct SnapshotCase
{
    const char* name;
    /** Nested chains of processorsEach processors: chains * (1 + processorsEach) members in all. */
    int chains;
    // The inner chains count as members too: 4 * (1 + 15) = 64 can still be saved, while 5 * (1 +
    // 12) = 65 is refused.
    int processorsEach;
    bool saved;
};

void PrintTo(const SnapshotCase& row, std::ostream* out)
{
    *out << row.name;
}

class ProcessorStateSnapshotTest : public testing::TestWithParam<SnapshotCase>
{
};

// The undo step's snapshot of a chain past the member limit kept the empty stream of the refused save as though it
// were the chain's state.
TEST_P(ProcessorStateSnapshotTest, HoldsAStateOnlyWhenTheProcessorSavedItWhole)
{
    const SnapshotCase& row = GetParam();
    CompositeAudioProcessor chain;
    for (int c = 0; c < row.chains; ++c)
    {
        auto nested = std::make_shared<CompositeAudioProcessor>();
        for (int i = 0; i < row.processorsEach; ++i)
            nested->insertProcessor(-1, std::make_shared<GainProcessor>());
        chain.insertProcessor(-1, nested);
    }

    // Taken before the direct save; the chain does not change in between, so both must give the
    // same bytes.
    const ProcessorStateData snapshot(chain);
    EXPECT_EQ(snapshot.getProcessorId(), CompositeAudioProcessor::processorId);
    EXPECT_EQ(snapshot.getName(), "Processor Chain");
    auto expected = std::make_shared<files::MemoryStream>();
    ASSERT_EQ(chain.saveState(expected), row.saved);
    if (!row.saved)
    {
        // A refused save leaves a null state, though the id and name are still filled in.
        EXPECT_EQ(snapshot.getState(), nullptr);
        return;
    }
    ASSERT_NE(snapshot.getState(), nullptr);
    EXPECT_EQ(snapshot.getState()->toVector(), expected->toVector());
}

INSTANTIATE_TEST_SUITE_P(Rows, ProcessorStateSnapshotTest,
                         testing::Values(SnapshotCase{"AtTheLimit", 4, 15, true},
                                         SnapshotCase{"SixtyProcessorsInFiveChains", 5, 12, false}),
                         [](const testing::TestParamInfo<SnapshotCase>& row) { return std::string(row.param.name); });
} // namespace
} // namespace kelm::test::processorstatedatatest
