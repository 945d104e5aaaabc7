/*
 * Checks that sample positions turn into time text and back, under format numbers from 0 to 10 and
 * -1, with bad sample rates, tempos and bar lengths among the inputs. Tables of rows feed
 * formatTimePosition and parseTimePosition through settingsFor, and loops cover ranges too long to
 * list. The drop-frame tests call the two label conversions directly, then the round-trip tests
 * join formatting and parsing. The last test pins the samples per unit and the step lists for each
 * format. The tests share constants but no changing state, so their order does not matter.
 */
#include "ui/widgets/TimeFormat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kelm::ui::timeformattest
{
namespace
{
// Preset into the output position before a parse. It is negative and no row expects it as a
// result, so a refused text that still writes a position shows up.
constexpr int64_t untouched = -12345;

// Takes the format as a plain int so that rows can also hold numbers such as -1 and 10, which the
// tables expect to act as unknown formats.
TimeFormatSettings settingsFor(int format, double tempo = 120.0, int32_t beatsPerBar = 4)
{
    return {static_cast<TimeFormat>(format), tempo, beatsPerBar};
}

// The first sample position whose frame count at 29.97 frames per second is n.
int64_t positionOfFrame2997(int64_t n, double sampleRate)
{
    // Rounding up matters: frame 1799 at 48000 Hz starts at 1799 * 1601.6 = 2881278.4, so 2881279
    // is the first whole sample inside it. Sample 2881278 would still belong to frame 1798.
    return static_cast<int64_t>(std::ceil(static_cast<long double>(n) * sampleRate * 1.001L / 30.0L));
}

// The last two fields have defaults, so only rows about bars and beats need to name a tempo or a
// bar length.
struct FormatCase
{
    int format;
    double sampleRate;
    int64_t position;
    const char* expected;
    double tempo = 120.0;
    int32_t beatsPerBar = 4;
};

const double nan = std::numeric_limits<double>::quiet_NaN();
const double infinity = std::numeric_limits<double>::infinity();

// Every GUI test starts a display of its own, so tables are loops rather than one
// test per row.
TEST(TimeFormatting, GivesTheTextOfThePosition)
{
    // For bars and beats at 120 BPM and 48000 Hz one beat is 24000 samples. Position 72000 is
    // therefore three beats in: beat 4 of bar 1 with four beats per bar, but beat 2 of bar 2 with
    // two. Counting starts at 1, so position 0 reads 1:1:000.
    const FormatCase rows[] = {
        FormatCase{0, 48000, 24, "00:00:00:001"}, // half a millisecond rounds up
        FormatCase{0, 48000, 23, "00:00:00:000"}, FormatCase{0, 48000, 0, "00:00:00:000"},
        FormatCase{0, 48000, 100LL * 3600 * 48000, "100:00:00:000"}, // hours do not wrap
        FormatCase{0, 44100, 44100LL * 3661 + 22050, "01:01:01:500"}, FormatCase{1, 48000, 3132000, "1m 05s:250"},
        FormatCase{1, 48000, 48000LL * 3600, "60m 00s:000"}, FormatCase{2, 48000, 72000, "1:4:000"},
        FormatCase{2, 48000, 0, "1:1:000"}, FormatCase{2, 48000, 108000, "2:1:500"},
        FormatCase{2, 48000, 72000, "2:2:000", 120, 2}, FormatCase{3, 48000, 48048, "00:00:01:00"},
        FormatCase{3, 48000, 48047, "00:00:00:23"}, FormatCase{4, 48000, 48000LL * 3661 + 2000 * 5, "01:01:01:05"},
        FormatCase{5, 48000, 1999, "00:00:00:01"}, // 1.04 frames truncate
        FormatCase{6, 48000, 48048, "00:00:01:00"}, FormatCase{8, 48000, 1600 * 29, "00:00:00:29"},
        FormatCase{9, 48000, 1234567, "1 234 567"}, FormatCase{9, 48000, 1000, "1 000"},
        FormatCase{9, 48000, 100, "100"}, FormatCase{9, 48000, 999, "999"}, FormatCase{9, 48000, 0, "0"},
        FormatCase{10, 48000, 48000, ""}, FormatCase{-1, 48000, 48000, ""},
        // No device: rate-based formats show position 0; samples need no rate.
        FormatCase{0, 0.0, 48000, "00:00:00:000"}, FormatCase{0, -1.0, 48000, "00:00:00:000"},
        FormatCase{0, nan, 48000, "00:00:00:000"}, FormatCase{0, infinity, 48000, "00:00:00:000"},
        FormatCase{2, 0.0, 48000, "1:1:000"}, FormatCase{7, 0.0, 48000, "00:00:00;00"},
        FormatCase{9, 0.0, 48000, "48 000"},
        // Bars and beats that would divide by zero act as an unknown format.
        FormatCase{2, 48000, 72000, "", 0.0}, FormatCase{2, 48000, 72000, "", -120.0},
        FormatCase{2, 48000, 72000, "", nan}, FormatCase{2, 48000, 72000, "", 120.0, 0}};
    for (const auto& c : rows)
        EXPECT_EQ(formatTimePosition(c.position, c.sampleRate, settingsFor(c.format, c.tempo, c.beatsPerBar)),
                  juce::String(c.expected))
            << "format " << c.format << " at " << c.sampleRate << " Hz, position " << c.position;
}

TEST(TimeFormatDropFrame, SkipsTheFirstTwoLabelsOfEveryMinuteButEveryTenth)
{
    // The first minute has 1800 labels, and each of the next nine has 1798 because ;00 and ;01 are
    // skipped. That makes 1800 + 9 * 1798 = 17982 frames up to 00:10:00;00. Minute ten keeps all
    // its labels, so frame 19780 is 1798 frames into it and reads 59;28.
    const std::pair<int64_t, const char*> rows[] = {{1799, "00:00:59;29"},
                                                    {1800, "00:01:00;02"},
                                                    {17982, "00:10:00;00"},
                                                    {19780, "00:10:59;28"},
                                                    {19782, "00:11:00;02"}};
    for (const auto& [frames, expected] : rows)
        EXPECT_EQ(formatTimePosition(positionOfFrame2997(frames, 48000), 48000, settingsFor(7)), juce::String(expected))
            << frames;
}

TEST(TimeFormatDropFrame, LabelsRoundTripToFrames)
{
    // Labels are numbers here, not text. A ten-minute cycle is 17982 frames, so this range runs
    // through more than a hundred cycles and meets every minute boundary within one.
    for (int64_t frames = 0; frames <= 2000000; ++frames)
    {
        // Compared by hand because FAIL leaves the test at the first mismatch, where an EXPECT
        // could print up to two million failures.
        const int64_t back = dropFrameLabelToFrames(framesToDropFrameLabel(frames));
        if (back != frames)
            FAIL() << frames << " came back as " << back;
    }
}

TEST(TimeFormatDropFrame, HugeCountsSaturateInsteadOfOverflowing)
{
    // A label runs ahead of its frame count by 18 for every 17982 frames, so the label of the
    // largest count would not fit in 64 bits and must stop at the limit.
    EXPECT_EQ(framesToDropFrameLabel(std::numeric_limits<int64_t>::max()), std::numeric_limits<int64_t>::max());
    // Here the skipped labels add only about 10^15, which still fits, so the result has to be
    // exact. Arithmetic in double would lose the low digits at this size.
    const int64_t large = 1000000000000000000;
    EXPECT_EQ(dropFrameLabelToFrames(framesToDropFrameLabel(large)), large);
}

struct ParseCase
{
    // When ok is false the expected position is ignored, and the rows put 0 there.
    int format;
    double sampleRate;
    const char* text;
    bool ok;
    int64_t expected; // the position when ok
    double tempo = 120.0;
    int32_t beatsPerBar = 4;
};

constexpr int64_t int64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t int64Min = std::numeric_limits<int64_t>::min();

TEST(TimeParsing, ReadsTheTextOrLeavesThePositionUntouched)
{
    // A field that is empty or has no leading number counts as 0 but keeps its place: "
    // 1:+2:x:7abc" is 1 h, 2 min, 0 s and 7 ms, or 3720007 ms at 48 samples each. Too few or too
    // many fields are refused. Format 9 instead gathers the digits and ignores what stands between
    // them, so "12:345" is 12345, "abc" is 0, and oversized numbers stop at the 64-bit limits.
    const ParseCase rows[] = {
        ParseCase{0, 44100, "0:0:1:500", true, 66150}, ParseCase{0, 48000, "1:2:3", false, 0},
        ParseCase{0, 48000, "", false, 0}, ParseCase{0, 48000, "0:0:0:0:0", false, 0},
        ParseCase{0, 48000, "0:90:75:0", true, 5475LL * 48000}, // fields are not limited
        ParseCase{0, 48000, " 1:+2:x:7abc", true, (3720000LL + 7) * 48}, ParseCase{0, 48000, "0;0;1;0", true, 48000},
        ParseCase{0, 48000, "0::1:0", true, 48000}, ParseCase{0, 48000, "0:0:0:2147483647", true, 2147483647LL * 48},
        // Typed fields or totals beyond 32 bits used to wrap around.
        ParseCase{0, 48000, "99999:0:0:0", false, 0}, ParseCase{0, 48000, "0:0:0:2147483648", false, 0},
        ParseCase{0, 48000, "0:0:0:99999999999999999999", false, 0}, ParseCase{0, 48000, "0:0:0:-2147483649", false, 0},
        ParseCase{1, 48000, "1:5:250", true, 3132000}, ParseCase{1, 48000, "1m 05s:250", false, 0},
        ParseCase{2, 48000, "1:4:000", true, 72000}, ParseCase{2, 48000, "2:1:500", true, 108000},
        ParseCase{2, 48000, "2147483647:1:0", false, 0}, ParseCase{2, 48000, "1:4:000", false, 0, 0.0},
        ParseCase{2, 48000, "1:4:000", false, 0, 120.0, 0},
        ParseCase{4, 48000, "01:01:01:05", true, 48000LL * 3661 + 10000},
        ParseCase{5, 48000, "00:00:01:05", true, 57600}, ParseCase{7, 48000, "00:01:00;02", true, 2882880},
        ParseCase{8, 48000, "99999:0:0:0", false, 0}, ParseCase{9, 48000, "1 234 567", true, 1234567},
        ParseCase{9, 48000, "abc", true, 0}, ParseCase{9, 48000, "12:345", true, 12345},
        ParseCase{9, 0.0, "48 000", true, 48000}, ParseCase{9, 48000, "99999999999999999999", true, int64Max},
        ParseCase{9, 48000, "-99999999999999999999", true, int64Min}, ParseCase{10, 48000, "0:0:1:0", false, 0},
        // No device: nothing that needs the rate parses.
        ParseCase{0, 0.0, "0:0:1:0", false, 0}, ParseCase{0, nan, "0:0:1:0", false, 0},
        ParseCase{5, -48000, "00:00:01:05", false, 0}};
    for (const auto& c : rows)
    {
        SCOPED_TRACE(testing::Message() << "format " << c.format << " at " << c.sampleRate << " Hz, \"" << c.text
                                        << "\"");
        // Set afresh for each row, so a position parsed by an earlier row cannot hide a missing
        // write.
        int64_t position = untouched;
        EXPECT_EQ(parseTimePosition(juce::String::fromUTF8(c.text), c.sampleRate,
                                    settingsFor(c.format, c.tempo, c.beatsPerBar), position),
                  c.ok);
        EXPECT_EQ(position, c.ok ? c.expected : untouched);
    }
}

TEST(TimeFormatRoundTrip, HoursMinutesSecondsGivesEveryMillisecondBack)
{
    const TimeFormatSettings settings;
    // At 48000 Hz a step of 48 samples is exactly one millisecond, so the text loses nothing and
    // the position must come back unchanged. The range covers the first ten minutes, both ends
    // included.
    for (int64_t position = 0; position <= 48000LL * 600; position += 48)
    {
        int64_t parsed = untouched;
        const auto text = formatTimePosition(position, 48000, settings);
        if (!parseTimePosition(text, 48000, settings, parsed) || parsed != position)
            FAIL() << position << " -> " << text << " -> " << parsed;
    }
}

TEST(TimeFormatRoundTrip, BarsAndBeatsComeBackWithinAThousandthOfABeat)
{
    for (const auto& settings : {settingsFor(2), settingsFor(2, 97.5, 3), settingsFor(2, 200.0, 7)})
    {
        // The error bound follows the tempo. At 120 BPM a beat is 22050 samples and a thousandth
        // of it 22.05, so a position may come back about 12 samples off: half a thousandth for the
        // rounded text, plus one sample for whole positions.
        const double samplesPerThousandth = settings.getSamplesPerUnit(44100) / 1000.0;
        // 4999 has no factor in common with 22050, so the positions fall at changing distances
        // from a whole thousandth instead of repeating a few.
        for (int64_t position = 0; position < 44100LL * 120; position += 4999)
        {
            int64_t parsed = untouched;
            ASSERT_TRUE(parseTimePosition(formatTimePosition(position, 44100, settings), 44100, settings, parsed));
            ASSERT_LE(std::abs(double(parsed - position)), samplesPerThousandth / 2 + 1) << position;
        }
    }
}

TEST(TimeFormatUnits, SamplesPerUnitAndRulerStepsOfEveryFormat)
{
    using Steps = std::vector<TimeFormatStep>;
    const Steps clock{{-3, 1}, {-2, 1}, {-1, 1}, {0, 1}, {1, 1}, {1, 6}, {2, 6}, {2, 36}};
    const Steps bars{{-3, 1}, {-2, 1}, {-1, 1}, {0, 1},  {0, 4}, {0, 20},
                     {1, 4},  {1, 20}, {2, 4},  {2, 20}, {3, 4}, {3, 20}};
    // The three frame-based lists share one shape built on the frames per second. With 24 they go
    // on to 6 * 24 = 144 and 36 * 24 = 864; with 25 and 30 the same factors give 150 and 900, and
    // 180 and 1080.
    const Steps film{{0, 1}, {0, 6}, {0, 24}, {1, 24}, {1, 144}, {2, 144}, {2, 864}};
    const Steps pal{{0, 1}, {0, 5}, {0, 25}, {1, 25}, {1, 150}, {2, 150}, {2, 900}};
    const Steps ntsc{{0, 1}, {0, 5}, {0, 30}, {1, 30}, {1, 180}, {2, 180}, {2, 1080}};
    const Steps single{{0, 1}};
    // The unit is a second for formats 0 and 1, a beat for 2, a frame for 3 to 8 and a sample for
    // 9. Format 3 gives 48000 * 1.001 / 24 = 2002 samples, and format 10 falls back to the values
    // of format 9.
    const struct
    {
        int format;
        double samplesPerUnit;
        Steps steps;
    } rows[] = {{0, 48000, clock}, {1, 48000, clock}, {2, 24000, bars},  {3, 2002, film},
                {4, 2000, film},   {5, 1920, pal},    {6, 1601.6, ntsc}, {7, 1601.6, ntsc},
                {8, 1600, ntsc},   {9, 1, single},    {10, 1, single}};
    for (const auto& row : rows)
    {
        // 1601.6 has no exact binary form, hence the small tolerance.
        EXPECT_NEAR(settingsFor(row.format).getSamplesPerUnit(48000), row.samplesPerUnit, 1e-9) << row.format;
        EXPECT_EQ(getTimeFormatSteps(settingsFor(row.format)), row.steps) << row.format;
    }
    // Bars and beats without a usable tempo fall back like an unknown format.
    EXPECT_EQ(settingsFor(2, 0.0).getSamplesPerUnit(48000), 1.0);
    EXPECT_EQ(getTimeFormatSteps(settingsFor(2, 120.0, 0)), single);
}
} // namespace
} // namespace kelm::ui::timeformattest
