#include "formats/OggHeaderScan.h"
#include "formats/OggVorbisEncoder.h"

#include "CodecTestSupport.h"
#include "FormatsTestSupport.h"
#include "HostileOgg.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

namespace ogghostilefiletest
{
namespace
{
using kelm::files::OggHeaderScan;
using namespace kelm::test;
using namespace kelm::test::hostileogg;

/** Feeds the whole file, in uneven pieces as a stream hands them over: whether the scan takes it. */
bool scanWhole(OggHeaderScan& scan, const Bytes& file)
{
    bool within = true;
    for (std::size_t at = 0; within && at < file.size(); at += 40000)
        within = scan.feed(file.data() + at, std::min<std::size_t>(40000, file.size() - at));
    return within && scan.finish();
}

struct GrowingShape
{
    const char* what;
    /** The shape at a scale. */
    std::function<Bytes(int scale)> build;
    /** Whether the scan takes it whole (else it refuses it early). */
    bool within;
    /** How much of the counted work the shape makes at least, per byte: pages, or codebook steps. */
    double pagesPerByte;
    double codebookStepsPerByte;
};

class OggHeaderScanWorkTest : public testing::TestWithParam<GrowingShape>
{
};

// The scan reads each byte once and its work grows with the file, whatever the file holds: counted at two sizes of
// each shape, with the work each shape makes shown to have happened.
TEST_P(OggHeaderScanWorkTest, WorkIsLinearInTheFile)
{
    const GrowingShape& row = GetParam();
    for (const int scale : {1, 4})
    {
        const Bytes file = row.build(scale);
        const auto size = static_cast<std::int64_t>(file.size());
        OggHeaderScan scan;
        const bool within = scanWhole(scan, file);
        const auto& work = scan.work();
        std::printf("[ work     ] %-40s x%d %8lld bytes %7lld pages %9lld checked %9lld packet bytes %9lld steps\n",
                    row.what, scale, static_cast<long long>(size), static_cast<long long>(work.pages),
                    static_cast<long long>(work.checkedBytes), static_cast<long long>(work.packetBytes),
                    static_cast<long long>(work.codebookSteps));
        EXPECT_EQ(within, row.within) << scale;
        EXPECT_LE(work.bytes, size) << scale;
        EXPECT_LE(work.pages, size / 27 + 1) << scale;
        EXPECT_LE(work.checkedBytes, 2 * size + OggHeaderScan::brokenPageAllowance + 65536) << scale;
        EXPECT_LE(work.packetBytes, size) << scale;
        EXPECT_LE(work.codebookSteps, 8 * work.packetBytes) << scale;
        if (row.within)
        {
            EXPECT_EQ(work.bytes, size) << scale;
        }
        EXPECT_GE(static_cast<double>(work.pages), row.pagesPerByte * static_cast<double>(size)) << scale;
        EXPECT_GE(static_cast<double>(work.codebookSteps), row.codebookStepsPerByte * static_cast<double>(size))
            << scale;
    }
}

Bytes capturePatterns(int scale)
{
    // "OggS" every four bytes: each claims a page whose segment table is the patterns that follow.
    Bytes out;
    for (int i = 0; i < scale * 65536; ++i)
        put(out, "OggS");
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, OggHeaderScanWorkTest,
    testing::Values(GrowingShape{"links of the smallest setup",
                                 [](int scale) { return chain(200 * scale, setupHeader({2})); }, true, 1.0 / 80, 0},
                    GrowingShape{"links of sparse codebooks of 65536 entries",
                                 [](int scale)
                                 { return chain(2 * scale, setupHeader(std::vector<std::uint32_t>(4, 65536), true)); },
                                 true, 0, 7.0},
                    GrowingShape{"31 streams grouped, then a link among them",
                                 [](int scale)
                                 {
                                     Bytes out = chain(50 * scale, setupHeader({2}));
                                     const Bytes grouped = linkAmongStreams(31, setupHeader({2}));
                                     out.insert(out.end(), grouped.begin(), grouped.end());
                                     return out;
                                 },
                                 true, 1.0 / 80, 0},
                    GrowingShape{"streams grouped past the limit",
                                 [](int scale) { return linkAmongStreams(10000 * scale, setupHeader({2})); }, false, 0,
                                 0},
                    GrowingShape{"capture patterns of broken pages", capturePatterns, false, 0, 0},
                    GrowingShape{"a setup of a codebook past the limit",
                                 [](int scale)
                                 { return vorbisLink(1, setupHeader({65537u * static_cast<std::uint32_t>(scale)})); },
                                 false, 0, 0}),
    CaseName());

/** Six channels at the highest quality: libvorbis's largest setup header (19,413 codebook entries). */
Bytes largestRealSetup()
{
    auto stream = std::make_shared<kelm::files::MemoryStream>();
    {
        kelm::files::OggVorbisEncoder encoder;
        encoder.setBool(1, false);
        encoder.setFloat(2, 100.0f);
        EXPECT_TRUE(encoder.openStream(stream, kelm::audio::makeChannelLayout(6, 44100.0)));
        EXPECT_EQ(encoder.write(makeTones({440.0, 550.0, 660.0, 110.0, 880.0, 990.0}, 4410, 44100.0, 0.3)), 4410);
    }
    return streamBytes(*stream);
}

// Our encoder's files, at every quality from mono to eight channels and at a low and a high constant bit rate, are
// within every limit: libvorbis's setup headers differ with the quality, the channels and the rate (its largest tables:
// 85,928 entries times dimensions, six channels at quality 9).
TEST(OggHeaderScanTest, OurEncodersFilesAreWithinTheLimits)
{
    int encoded = 0;
    for (const double rate : {44100.0, 8000.0})
        for (int channels = 1; channels <= 8; ++channels)
            for (int step = 0; step <= 12; ++step)
            {
                auto stream = std::make_shared<kelm::files::MemoryStream>();
                {
                    // Steps 0 to 10 are qualities 0 % to 100 %, 11 and 12 the lowest and highest constant bit rates.
                    kelm::files::OggVorbisEncoder encoder;
                    encoder.setBool(1, step > 10);
                    encoder.setFloat(2, 10.0f * static_cast<float>(step));
                    encoder.setInt(0, step == 11 ? 32 * channels : 192 * channels);
                    if (!encoder.openStream(stream, kelm::audio::makeChannelLayout(channels, rate)))
                        continue;
                    encoder.write(
                        makeTones(std::vector<double>(static_cast<std::size_t>(channels), 440.0), 441, rate, 0.3));
                }
                const Bytes file = streamBytes(*stream);
                OggHeaderScan scan;
                EXPECT_TRUE(scanWhole(scan, file)) << channels << " channels at " << rate << " Hz, step " << step;
                EXPECT_EQ(scan.work().bytes, static_cast<std::int64_t>(file.size()));
                ++encoded;
            }
    // Every layout at every quality encoded; constant bit rates some of them.
    EXPECT_GE(encoded, 2 * 8 * 11);
}

// Each limit refuses one more than it allows, and the largest setup header libvorbis writes is within them all.
TEST(OggHeaderScanTest, LimitsHoldAtTheirEdges)
{
    struct Row
    {
        const char* what;
        Bytes file;
        OggHeaderScan::Excess excess;
    };
    using Excess = OggHeaderScan::Excess;
    const Row rows[] = {
        {"libvorbis's largest setup header", largestRealSetup(), Excess::none},
        {"a codebook of 65536 entries in a file of 4096 bytes per 65536 entries",
         concat({vorbisLink(1, setupHeader({65536})), Bytes(4096, 0)}), Excess::none},
        {"a codebook of 65537 entries", vorbisLink(1, setupHeader({65537})), Excess::codebookEntries},
        {"4 codebooks of 65536 entries, sparse", vorbisLink(1, setupHeader({65536, 65536, 65536, 65536}, true)),
         Excess::none},
        {"4 codebooks of 65536 entries and one of 1, sparse",
         vorbisLink(1, setupHeader({65536, 65536, 65536, 65536, 1}, true)), Excess::setupEntries},
        {"a codebook of 65536 entries in a file of less than 4096 bytes", vorbisLink(1, setupHeader({65536})),
         Excess::fileEntries},
        {"32 streams grouped", linkAmongStreams(31, setupHeader({2})), Excess::none},
        {"33 streams grouped", linkAmongStreams(32, setupHeader({2})), Excess::groupedStreams},
        {"a codebook of 256 by 2048", vorbisLink(1, setupHeader({2}, false, {{256, 2048}})), Excess::none},
        {"a codebook of 256 by 2049", vorbisLink(1, setupHeader({2}, false, {{256, 2049}})), Excess::codebookValues},
        {"a codebook of 2049 by 256", vorbisLink(1, setupHeader({2}, false, {{2049, 256}})), Excess::codebookValues},
        {"2 codebooks of 256 by 2048", vorbisLink(1, setupHeader({2}, false, {{256, 2048}, {256, 2048}})),
         Excess::none},
        {"2 codebooks of 256 by 2048 and one of 1 by 1",
         vorbisLink(1, setupHeader({2}, false, {{256, 2048}, {256, 2048}, {1, 1}})), Excess::setupValues},
        {"1024 links", chain(1024, setupHeader({2})), Excess::none},
        {"1025 links", chain(1025, setupHeader({2})), Excess::links},
    };
    for (const auto& row : rows)
    {
        OggHeaderScan scan;
        const bool within = scanWhole(scan, row.file);
        EXPECT_EQ(within, row.excess == Excess::none) << row.what;
        EXPECT_EQ(scan.excess(), row.excess) << row.what;
    }
}
} // namespace
} // namespace ogghostilefiletest
