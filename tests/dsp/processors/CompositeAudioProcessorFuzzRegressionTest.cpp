#include "dsp/processors/CompositeAudioProcessor.h"

#include "core/MemoryStream.h"
#include "core/Ubf.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace kelm::audio::compositeaudioprocessorfuzzregressiontest
{
namespace
{
using Bytes = std::vector<char>;

void append(Bytes& out, const void* bytes, std::size_t count)
{
    const auto* p = static_cast<const char*>(bytes);
    out.insert(out.end(), p, p + count);
}

void appendGuid(Bytes& out, const Guid& id)
{
    const auto bytes = id.toBytes();
    append(out, bytes.data(), bytes.size());
}

void appendChunkHeader(Bytes& out, const Guid& id, std::int64_t payloadBytes)
{
    appendGuid(out, id);
    append(out, &payloadBytes, sizeof payloadBytes);
}

void appendListHeader(Bytes& out, const Guid& itemType, std::int32_t count, std::int64_t itemBytes)
{
    appendChunkHeader(out, files::ubfListGuid, 20 + itemBytes);
    appendGuid(out, itemType);
    append(out, &count, sizeof count);
}

/** A chain file of `chains` chains each holding the next as its only member; the innermost is an empty chain
    (the magic and a chain list with count 0). Each level's state chunk is the last thing in it, so the file is
    the levels' heads one after another and is written in one pass, whatever the depth. */
Bytes nestedChainFile(int chains)
{
    constexpr std::int64_t emptyChainBytes = 4 + 44;
    const auto id = CompositeAudioProcessor::processorId;
    constexpr std::int64_t memberHeaderBytes = 20;
    // Bytes of one level's head in front of its nested file: magic, chain list, member entry, member header,
    // state chunk header.
    constexpr std::int64_t headBytes = 4 + 44 + 44 + 24 + memberHeaderBytes + 24;
    Bytes file;
    std::int64_t nestedBytes = emptyChainBytes + (chains - 1) * headBytes;
    for (int level = 0; level < chains - 1; ++level)
    {
        nestedBytes -= headBytes;
        const std::int64_t stateChunk = 24 + nestedBytes;
        const std::int64_t entryItems = 24 + memberHeaderBytes + stateChunk;
        file.insert(file.end(), {'U', 'B', 'R', 'F'});
        appendListHeader(file, CompositeAudioProcessor::chainListType, 1, 44 + entryItems);
        appendListHeader(file, CompositeAudioProcessor::memberEntryType, 2, entryItems);
        appendChunkHeader(file, CompositeAudioProcessor::memberHeaderChunk, memberHeaderBytes);
        appendGuid(file, id);
        const std::int32_t bypassed = 0;
        append(file, &bypassed, sizeof bypassed);
        appendChunkHeader(file, CompositeAudioProcessor::memberStateChunk, nestedBytes);
    }
    file.insert(file.end(), {'U', 'B', 'R', 'F'});
    appendListHeader(file, CompositeAudioProcessor::chainListType, 0, 0);
    return file;
}

std::shared_ptr<files::MemoryStream> streamOf(const Bytes& bytes)
{
    auto stream = std::make_shared<files::MemoryStream>();
    stream->write(bytes.data(), static_cast<int>(bytes.size()));
    stream->setPosition(0);
    return stream;
}

/** How many chains deep the loaded chain goes, itself included. */
int depthOf(CompositeAudioProcessor& chain)
{
    int depth = 1;
    for (CompositeAudioProcessor* level = &chain; level->getNumProcessors() == 1; ++depth)
        level = dynamic_cast<CompositeAudioProcessor*>(level->getProcessor(0).get());
    return depth;
}

struct NestingCase
{
    std::string name;
    int chains;
    bool loads;
};

std::ostream& operator<<(std::ostream& out, const NestingCase& c)
{
    return out << c.name;
}

class ChainNestingTest : public testing::TestWithParam<NestingCase>
{
};

// A chain file nested ten thousand deep overflowed the stack while loading (each nested chain loads inside its
// parent's loadState); nesting is now capped at 32 chains and anything deeper is refused.
TEST_P(ChainNestingTest, DeepNestingIsRefusedAndLeavesTheChainUnchanged)
{
    const NestingCase& c = GetParam();
    ProcessorFactory factory;
    ASSERT_TRUE(registerCompositeAudioProcessor(factory));
    CompositeAudioProcessor chain;
    chain.setProcessorFactory(&factory);
    const auto original = std::make_shared<CompositeAudioProcessor>();
    chain.insertProcessor(0, original);
    chain.insertProcessor(1, std::make_shared<CompositeAudioProcessor>());

    EXPECT_EQ(chain.loadState(streamOf(nestedChainFile(c.chains))), c.loads);
    if (c.loads)
    {
        EXPECT_EQ(depthOf(chain), c.chains);
    }
    else
    {
        ASSERT_EQ(chain.getNumProcessors(), 2);
        EXPECT_EQ(chain.getProcessor(0), original);
    }
}

// The saver wrote chains nested 33 and more deep, which the loader refuses: the user saved a file the
// application could not open again. It now refuses them too, leaving the file that was there as it was.
TEST(ChainNestingSaveTest, TheSaverRefusesWhatTheLoaderWouldRefuse)
{
    ProcessorFactory factory;
    ASSERT_TRUE(registerCompositeAudioProcessor(factory));
    const auto folder = std::filesystem::temp_directory_path() / "chain-nesting";
    std::filesystem::create_directories(folder);
    for (const int chains : {2, 32, 33})
    {
        auto outer = std::make_shared<CompositeAudioProcessor>();
        auto inner = outer;
        for (int level = 1; level < chains; ++level)
        {
            auto nested = std::make_shared<CompositeAudioProcessor>();
            inner->insertProcessor(0, nested);
            inner = nested;
        }
        const std::string path = (folder / ("nested" + std::to_string(chains) + ".chain")).string();
        {
            std::ofstream before(path, std::ios::binary);
            before << "old";
        }
        const bool loadable = chains <= 32;
        EXPECT_EQ(saveChainFile(*outer, path), loadable) << chains;
        CompositeAudioProcessor loaded;
        loaded.setProcessorFactory(&factory);
        EXPECT_EQ(loadChainFile(loaded, path), loadable) << chains;
        if (loadable)
            EXPECT_EQ(depthOf(loaded), chains);
        else
            EXPECT_EQ(std::filesystem::file_size(path), 3u) << "the old file stays";
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()),
                  std::ptrdiff_t{1})
            << "no temporary file is left";
        std::filesystem::remove(path);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ChainNestingTest,
                         testing::Values(NestingCase{"TwoChains", 2, true}, NestingCase{"ThirtyTwoChains", 32, true},
                                         NestingCase{"ThirtyThreeChains", 33, false},
                                         NestingCase{"TenThousandChains", 10000, false}),
                         [](const testing::TestParamInfo<NestingCase>& testInfo) { return testInfo.param.name; });
} // namespace
} // namespace kelm::audio::compositeaudioprocessorfuzzregressiontest
