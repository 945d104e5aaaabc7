// The file format descriptions (names, extensions, options, option pages, encoders) and the registry (lookups,
// lists and the worded errors of opening a file).
#include "formats/MediaFormatRegistry.h"
#include "formats/AudioFileProperty.h"
#include "formats/LameEncoder.h"
#include "formats/MediaFileFormats.h"
#include "formats/MfEncoder.h"
#include "formats/WaveDecoder.h"
#include "formats/WaveEncoder.h"

#include "tests/formats/CodecTestSupport.h"
#include "tests/formats/FormatsTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <unistd.h>

namespace mediaformatregistrytest
{

namespace
{
using kelm::audio::makeChannelLayout;
using kelm::audio::NumberFormat;
using kelm::files::AudioFileProperty;
using kelm::files::BaseMediaFileFormat;
using kelm::files::MediaFormatRegistry;
using namespace kelm::test;

// Runs the full registration on a registry of its own at each call and returns it by value. The
// tests that add a format or change a setting start from here rather than from a registry shared
// between them.
MediaFormatRegistry defaultRegistry()
{
    MediaFormatRegistry registry;
    registry.registerDefaultFormats();
    return registry;
}

// What one registered format must report. A row is matched to a format by position, not by name,
// so its place in the table is part of the expectation.
struct FormatRow
{
    const char* name;
    const char* description;
    std::vector<std::string> extensions;
    // Pairs the text key of a setting with the property id it stands for. Their order counts too,
    // as the test compares them index by index.
    std::vector<std::pair<std::string, int>> keys;
    std::vector<std::string> pageLabels;
    std::size_t firstChoices; // choices of the first representation; 0 for a text field
};

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid. Rows stand in registration order, and later tests rely on that order through bare
// indexes: 2 is MPEG-4, 3 is MP3, 7 is Windows Media, and 0, 5 and 6 are Wave, AIFF and Wave64. A
// format registered in between would shift all of those.
const std::vector<FormatRow>& formatRows()
{
    static const std::vector<FormatRow> rows = {
        {"Wave Audio", "Wave Audio Files", {"wav", "bwf"}, {{"NUMBER-FORMAT", 4105}}, {"Number format"}, 5},
        {"Ogg Vorbis Audio",
         "Ogg Vorbis Audio Files",
         {"ogg"},
         {{"FIXED-BITRATE", 1}, {"BITRATE", 0}, {"VBR-QUALITY", 2}},
         {"Enable fixed rate", "Fixed bitrate (kbps)", "Variable bitrate quality (%)"},
         2},
        {"MPEG-4 Audio",
         "MPEG-4 Audio (AAC) Files",
         {"m4a", "mp4", "aac", "mov", "m4v"},
         {{"BITRATE", 1}},
         {"Bit rate"},
         4},
        {"MPEG Layer 3 Audio Files",
         "MPEG Layer 3 Audio Files",
         {"mp3", "mpg", "mpeg"},
         {{"BITRATE", 0}, {"BITRATE-MODE", 1}, {"CHANNEL-MODE", 2}, {"VBR-QUALITY", 3}},
         {"Bit rate", "Stereo mode", "Bitrate mode", "VBR quality"},
         13},
        {"FLAC Audio",
         "FLAC Audio Files",
         {"flac"},
         {{"NUMBER-FORMAT", 4105}, {"COMPRESSION-LEVEL", 0}},
         {"Number format", "Compression level"},
         3},
        {"Audio Interchange File Format (AIFF)",
         "Audio Interchange File Format (AIFF) Files",
         {"aiff", "aif", "aifc"},
         {{"NUMBER-FORMAT", 4105}},
         {"Number format"},
         5},
        {"Wave64 Audio", "Wave64 Audio Files", {"w64"}, {{"NUMBER-FORMAT", 4105}}, {"Number format"}, 5},
        {"Windows Media Audio Files", "Windows Media Audio Files", {"wma", "wmv"}, {{"BITRATE", 1}}, {"Bit rate"}, 0},
    };
    return rows;
}

TEST(MediaFileFormatTest, NamesExtensionsKeysAndPagesAsDescribed)
{
    const auto registry = defaultRegistry();
    // Stops the test on a mismatch, because the loop below indexes both lists with the same
    // counter and would run past the end of a shorter registry.
    ASSERT_EQ(registry.formats.size(), formatRows().size());
    const auto stereo = makeChannelLayout(2, 44100.0);
    for (std::size_t i = 0; i < formatRows().size(); ++i)
    {
        const auto& row = formatRows()[i];
        const auto& format = *registry.formats[i];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(format.getName(), row.name);
        EXPECT_EQ(format.getFileType().description, row.description);
        EXPECT_EQ(format.getFileType().extensions, row.extensions);
        EXPECT_TRUE(format.canRead());
        EXPECT_TRUE(format.canWrite());
        EXPECT_TRUE(format.supportsSubtype(0));
        // Subtype 0 is the one accepted here; its neighbours on both sides, 1 and -1, must be
        // refused.
        EXPECT_FALSE(format.supportsSubtype(1));
        EXPECT_FALSE(format.supportsSubtype(-1));
        ASSERT_EQ(format.settingsKeys.size(), row.keys.size());
        for (std::size_t k = 0; k < row.keys.size(); ++k)
        {
            EXPECT_EQ(format.settingsKeys[k].key, row.keys[k].first);
            EXPECT_EQ(format.settingsKeys[k].propertyId, row.keys[k].second);
        }
        const auto page = format.getSettingsRepresentations(stereo);
        ASSERT_EQ(page.size(), row.pageLabels.size());
        for (std::size_t p = 0; p < page.size(); ++p)
            EXPECT_EQ(page[p]->getLabel(), row.pageLabels[p]);
        // The size check above guarantees an entry, since each row lists at least one label. The
        // first control has to be a multiple choice for all eight formats, including Windows
        // Media, whose number of choices is left unchecked.
        const auto* choice = dynamic_cast<const kelm::MultipleChoiceBase*>(page.front().get());
        ASSERT_NE(choice, nullptr);
        // The WMA bit rates FFmpeg offers at 44.1 kHz stereo depend on the build; AAC offers four.
        if (row.firstChoices > 0)
        {
            EXPECT_EQ(choice->getChoices().size(), row.firstChoices);
        }
    }
}

// Takes each setting through three steps: remember its text, overwrite it with "1", then parse the
// remembered text back. The middle step matters, because without it a fromString that did nothing
// would pass.
TEST(MediaFileFormatTest, EverySettingsKeyRoundTripsThroughText)
{
    const auto registry = defaultRegistry();
    for (const auto& format : registry.formats)
        for (const auto& key : format->settingsKeys)
        {
            SCOPED_TRACE(format->getName() + " " + key.key);
            ASSERT_TRUE(format->settings.hasProperty(key.propertyId));
            const kelm::Variant value = format->settings.getProperty(key.propertyId);
            const std::string text = value.toString();
            ASSERT_FALSE(text.empty());
            const std::string before = value.toString();
            value.fromString("1");
            // Compares just the first character, so a type that prints one as "1" and a type that
            // prints it with more behind, such as "1.0", both pass.
            EXPECT_EQ(value.toString().substr(0, 1), "1");
            value.fromString(text);
            EXPECT_EQ(value.toString(), before);
        }
}

TEST(MediaFileFormatTest, Mp3PageListsThirteenRatesAndTheQualityEnds)
{
    kelm::files::Mp3FileFormat mp3;
    const auto page = mp3.getSettingsRepresentations(makeChannelLayout(2, 44100.0));
    // Casting to a reference throws std::bad_cast if the control is of another kind, which fails
    // the test instead of dereferencing null. Entry 0 is the bit rate and entry 3 the VBR quality,
    // as in the table's page labels.
    const auto& rates = dynamic_cast<const kelm::MultipleChoiceBase&>(*page[0]).getChoices();
    EXPECT_EQ(rates.front().text, "32 kbps");
    EXPECT_EQ(rates.back().value, 320);
    const auto& quality = dynamic_cast<const kelm::MultipleChoiceBase&>(*page[3]).getChoices();
    // Ten choices cover the qualities 0 to 9. The size must hold before index 4 is read; that
    // entry shows that the middle choices are bare numbers while the two ends carry words.
    ASSERT_EQ(quality.size(), 10u);
    EXPECT_EQ(quality.front().text, "0 - best quality");
    EXPECT_EQ(quality[4].text, "4");
    EXPECT_EQ(quality.back().text, "9 - best compression");
}

struct Mp3FormatCase
{
    const char* what;
    int channels;
    double rate;
    bool supported;
    // The message expected after the call. For supported rows it is the text the test put there
    // beforehand, so an accepted layout must leave the caller's string alone.
    std::string error;
};

// Has to stay above the case table. Objects at namespace scope in one source file are initialised
// in the order of their definitions, and the table copies this string while it is being built.
const std::string rateError =
    "MP3 files must have one of the following sample rates: 8 kHz, 11.025 kHz, 12 kHz, 16 kHz, 22.05 kHz, 32 kHz, "
    "44.1 kHz or 48 kHz. Please convert the sample format before saving.";

// Each refused row breaks a single rule, so the message shows which check fired: 24000 Hz comes
// with two channels, and three channels come with a good rate. The 44099.6 row passes because the
// rate is rounded to 44100 before it is compared.
const Mp3FormatCase mp3FormatCases[] = {
    {"mono 44100", 1, 44100.0, true, "untouched"},
    {"stereo 48000", 2, 48000.0, true, "untouched"},
    {"44099.6 rounds to 44100", 2, 44099.6, true, "untouched"},
    {"24000 is not an MPEG rate here", 2, 24000.0, false, rateError},
    {"three channels", 3, 44100.0, false, "MP3 files can only be mono or stereo."},
};

class Mp3FormatTest : public testing::TestWithParam<Mp3FormatCase>
{
};

TEST_P(Mp3FormatTest, AcceptsOnlyMonoOrStereoAtMpegRates)
{
    const auto& row = GetParam();
    kelm::files::Mp3FileFormat mp3;
    std::string error = "untouched";
    EXPECT_EQ(mp3.isFormatSupported(makeChannelLayout(row.channels, row.rate), error), row.supported);
    EXPECT_EQ(error, row.error);
}

INSTANTIATE_TEST_SUITE_P(Formats, Mp3FormatTest, testing::ValuesIn(mp3FormatCases), CaseName());

/** Counts the notifications a container gives its listeners. */
struct CountingListener : kelm::PropertyContainer::Listener
{
    // Ignores which property changed and to what, so a second notification for any property would
    // show in the count.
    void propertyChanged(int, const kelm::Variant&) override { ++count; }
    int count = 0;
};

// Feeds the numbers 0 to 7 to the FLAC settings and expects one of three formats back: 0, 1 and 7
// become pcm8, 2 stays pcm16, and 3 to 6 become pcm24. Setting 5, for example, stores pcm24 and
// notifies once; correcting the value by a second, announced write would count two.
TEST(MediaFileFormatTest, FlacFoldsItsNumberFormatWithoutTellingAgain)
{
    const std::pair<int, NumberFormat> folds[] = {
        {0, NumberFormat::pcm8},  {1, NumberFormat::pcm8},  {2, NumberFormat::pcm16}, {3, NumberFormat::pcm24},
        {4, NumberFormat::pcm24}, {5, NumberFormat::pcm24}, {6, NumberFormat::pcm24}, {7, NumberFormat::pcm8},
    };
    kelm::files::FlacFileFormat flac;
    // Passes pcm8 and expects pcm16, so the answer cannot simply be the argument handed back.
    EXPECT_EQ(kelm::files::getNumberFormat(flac.settings, NumberFormat::pcm8), NumberFormat::pcm16);
    for (const auto& [set, stored] : folds)
    {
        // A new listener for each value starts the count at zero. It is removed before the
        // iteration ends because the settings outlive it and would otherwise keep a pointer to a
        // dead object.
        CountingListener listener;
        flac.settings.addListener(&listener);
        kelm::files::setNumberFormat(flac.settings, static_cast<NumberFormat>(set), true);
        flac.settings.removeListener(&listener);
        EXPECT_EQ(kelm::files::getNumberFormat(flac.settings, NumberFormat::pcm16), stored) << set;
        // Holds even when the stored value does not move: 0 and 1 both end as pcm8, and each must
        // still notify once.
        EXPECT_EQ(listener.count, 1) << set;
    }
}

// An encoder takes over the settings when it is created. Later changes to the format do not reach
// it, so a caller must set options before calling createEncoder.
TEST(MediaFileFormatTest, EncodersCarryTheSettingsOfTheirMoment)
{
    const auto registry = defaultRegistry();
    const auto aac = registry.formats[2];
    aac->settings.setInt(1, 192);
    const auto aacEncoder = aac->createEncoder();
    // Changes the format after the encoder exists; the encoder must still answer 192.
    aac->settings.setInt(1, 96);
    EXPECT_EQ(aacEncoder->getInt(1), 192);
    // Property 0 of the encoder holds the target, which is what tells the AAC and Windows Media
    // encoders apart.
    EXPECT_EQ(aacEncoder->getEnum<kelm::files::MfTargetFormat>(0), kelm::files::MfTargetFormat::Aac);
    EXPECT_EQ(registry.formats[7]->createEncoder()->getEnum<kelm::files::MfTargetFormat>(0),
              kelm::files::MfTargetFormat::Wma);
    // Writes the wrong target under the very id the encoder uses for it. createEncoder must still
    // end with Wma, so the format's own target has to be applied over the copied settings.
    registry.formats[7]->settings.setEnum(0, kelm::files::MfTargetFormat::Aac);
    EXPECT_EQ(registry.formats[7]->createEncoder()->getEnum<kelm::files::MfTargetFormat>(0),
              kelm::files::MfTargetFormat::Wma)
        << "the target wins over the settings";

    const auto mp3 = registry.formats[3]->createEncoder();
    EXPECT_NE(dynamic_cast<kelm::files::LameEncoder*>(mp3.get()), nullptr);
    // Nothing was set on this format, so these are the defaults. Ids 1 and 2 are the BITRATE-MODE
    // and CHANNEL-MODE keys of the table.
    EXPECT_EQ(mp3->getEnum<kelm::files::LameEncoder::BitRateMode>(1), kelm::files::LameEncoder::BitRateMode::Constant);
    EXPECT_EQ(mp3->getEnum<kelm::files::MPEG_mode_e>(2), kelm::files::MPEG_mode_e::Stereo);
}

class RegistryFileTest : public testing::Test
{
protected:
    std::string folder = codecTempPath("registry");
    // Creating a folder that already exists is no error, so the set-up can run before each test of
    // the fixture.
    void SetUp() override { std::filesystem::create_directories(folder); }
    std::string pathOf(const std::string& name) const { return folder + "/" + name; }
    // Writes 100 stereo frames at 44.1 kHz, the length a later test expects back. A failed ASSERT
    // here returns from this helper only; the calling test carries on and fails at its own checks.
    void writeWave(const std::string& name) const
    {
        kelm::files::WaveEncoder encoder;
        ASSERT_TRUE(encoder.openFile(pathOf(name), makeChannelLayout(2, 44100.0)));
        encoder.write(makeGridSignal(2, 100, 16));
        ASSERT_TRUE(encoder.finish());
    }
};

/** A format whose decoder cannot be made. */
class NoDecoderFormat : public BaseMediaFileFormat
{
public:
    std::string getName() const override { return "T"; }
    kelm::files::FileTypeDescription getFileType() const override { return {"T files", {"tt"}}; }
    // Claims to be readable so that the failure comes at making the decoder, not at finding a
    // format for the extension.
    bool canRead() const override { return true; }
    bool canWrite() const override { return false; }
};

// The four rows fail at successive stages: the file is absent, no format knows the extension, the
// decoder rejects the content, and the format yields no decoder. Full paths go in, but the
// messages carry only the file name.
TEST_F(RegistryFileTest, OpeningFailuresAreWorded)
{
    auto registry = defaultRegistry();
    registry.addFormat(std::make_shared<NoDecoderFormat>());
    writeWholeFile(pathOf("x.txt"), text("text"));
    writeWholeFile(pathOf("x.wav"), text("RIFF but not really a wave file"));
    writeWholeFile(pathOf("x.tt"), text("t"));
    struct Row
    {
        std::string name, error;
    };
    const Row rows[] = {
        {"missing.wav", "The file missing.wav does not exist."},
        {"x.txt", "Unable to determine the format of x.txt"},
        {"x.wav", "Unable to parse the file x.wav"},
        {"x.tt", "Unable to create T decoder"},
    };
    for (const auto& row : rows)
    {
        // Starts with a stale message, which the failure must replace and not extend.
        std::string error = "old";
        EXPECT_EQ(registry.createDecoderForFile(pathOf(row.name), error), nullptr) << row.name;
        EXPECT_EQ(error, row.error);
    }
}

// Regression: the decoder's own reason replaced the registry's wording.
TEST_F(RegistryFileTest, ARefusedFileIsReportedAsUnparsableWhateverTheDecodersReason)
{
    Bytes wave = riff({chunk("fmt ", fmtPayload(1, 65535, 44100, 16, 65535 * 2)), chunk("data", Bytes(8, 0))});
    writeWholeFile(pathOf("wide.wav"), wave);
    const auto registry = defaultRegistry();
    std::string error;
    EXPECT_EQ(registry.createDecoderForFile(pathOf("wide.wav"), error), nullptr);
    // Compares the whole text, so a decoder's reason appended to the registry's wording would fail
    // as well.
    EXPECT_EQ(error, "Unable to parse the file wide.wav");
}

// Regression: a file this process may not read was reported as one that cannot be parsed.
TEST_F(RegistryFileTest, AFileThisProcessMayNotReadIsReportedAsSuch)
{
    // The file has to be written before its permissions are taken away, as the encoder needs to
    // open it for writing.
    writeWave("locked.wav");
    std::filesystem::permissions(pathOf("locked.wav"), std::filesystem::perms::none);
    // This style starts the test program afresh for the child, which runs the test again from its
    // beginning up to the statement below.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child's exit code tells the outcomes apart: 2 if it could not change folder or give up
    // root, 1 if the file opened, 0 if it was refused. The group is dropped before the user,
    // because a process that is no longer root may not change its group. The message travels
    // through stderr, which is unbuffered, so _Exit loses nothing by skipping the flush.
    EXPECT_EXIT(
        {
            // Root reads every file: the child gives its rights up first, from inside the folder so that the
            // folders above it need not let others through.
            if (::chdir(folder.c_str()) != 0 || (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)))
                std::_Exit(2);
            std::string error;
            const bool opened = defaultRegistry().createDecoderForFile("locked.wav", error) != nullptr;
            std::fputs(error.c_str(), stderr);
            std::_Exit(opened ? 1 : 0);
        },
        testing::ExitedWithCode(0), "^The file locked\\.wav cannot be read: permission denied\\.$");
    // Gives the rights back and opens the same file again, which shows that the permissions alone
    // caused the refusal.
    std::filesystem::permissions(pathOf("locked.wav"),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::string error;
    EXPECT_NE(defaultRegistry().createDecoderForFile(pathOf("locked.wav"), error), nullptr) << error;
}

TEST_F(RegistryFileTest, OpensByExtensionWhateverItsCaseAndFillsTheAnchorTarget)
{
    writeWave("X.WAV");
    const auto registry = defaultRegistry();
    std::string error = "untouched";
    auto anchors = std::make_shared<kelm::AnchorSupport>();
    const auto decoder = registry.createDecoderForFile(pathOf("X.WAV"), error, anchors);
    ASSERT_NE(decoder, nullptr);
    EXPECT_NE(dynamic_cast<kelm::files::WaveDecoder*>(decoder.get()), nullptr);
    // Compares shared pointers, so the decoder must hold the very object passed in, not a copy of
    // it.
    EXPECT_EQ(decoder->getAnchorTarget(), anchors);
    EXPECT_EQ(decoder->getLength(), 100);
    // As with the MP3 check, success leaves the caller's error string as it was.
    EXPECT_EQ(error, "untouched");
}

TEST(MediaFormatRegistryTest, ListsAndLookups)
{
    const auto registry = defaultRegistry();
    const auto readable = registry.getReadableFileTypes();
    // Eight formats plus the combined entry at the front, which is why Wave Audio stands at index
    // 1 here but at 0 among the writable formats. The writable list has no combined entry and
    // counts eight.
    ASSERT_EQ(readable.size(), 9u);
    EXPECT_EQ(readable.front().description, "All Known Media Files");
    // The extensions of all formats joined in registration order, 18 in total.
    EXPECT_EQ(readable.front().extensions,
              (std::vector<std::string>{"wav", "bwf", "ogg", "m4a", "mp4", "aac", "mov", "m4v", "mp3", "mpg", "mpeg",
                                        "flac", "aiff", "aif", "aifc", "w64", "wma", "wmv"}));
    EXPECT_EQ(readable[1].description, "Wave Audio Files");
    EXPECT_EQ(registry.getWritableFileTypes().size(), 8u);
    EXPECT_EQ(registry.getWritableFormat(0)->getName(), "Wave Audio");
    EXPECT_EQ(registry.getWritableFormat(7)->getName(), "Windows Media Audio Files");
    // Valid indexes run from 0 to 7. One past the end and a negative index both give null instead
    // of failing.
    EXPECT_EQ(registry.getWritableFormat(8), nullptr);
    EXPECT_EQ(registry.getWritableFormat(-1), nullptr);
    EXPECT_TRUE(registry.isReadableExtension("WAV"));
    EXPECT_TRUE(registry.isReadableExtension("aifc"));
    // Case is ignored but blanks are not trimmed, so the trailing space makes this an unknown
    // extension.
    EXPECT_FALSE(registry.isReadableExtension("Wav "));
    EXPECT_FALSE(registry.isReadableExtension(""));
    EXPECT_EQ(registry.findFormatForFile("/music/X.WAV")->getName(), "Wave Audio");
    EXPECT_EQ(registry.findFormatForFile("/music/take.W64")->getName(), "Wave64 Audio");
    // The dot belongs to a folder name. Only the last part of the path may supply the extension,
    // and "take" has none.
    EXPECT_EQ(registry.findFormatForFile("/music.wav/take"), nullptr);
    EXPECT_EQ(registry.findFormatForFile("take"), nullptr);
    // Shared objects: an option set through a lookup reaches the registry's format.
    registry.getWritableFormat(0)->settings.setInt(99, 1);
    // 99 is not among the ids in the format table, so its presence here can only come from the
    // write through the lookup.
    EXPECT_TRUE(registry.formats[0]->settings.hasProperty(99));

    MediaFormatRegistry twice;
    twice.registerDefaultFormats();
    twice.registerDefaultFormats();
    // Registering again appends and does not replace: 8 + 8 formats, and 17 readable types with
    // the single combined entry.
    EXPECT_EQ(twice.formats.size(), 16u);
    EXPECT_EQ(twice.getReadableFileTypes().size(), 17u);
}

TEST(MediaFormatRegistryTest, ExportThroughTheRegistryWritesEveryPcmFormatThatReadsBack)
{
    const auto registry = defaultRegistry();
    // Wave, AIFF and Wave64 by their place in the registration order.
    for (const int index : {0, 5, 6})
    {
        const auto format = registry.getWritableFormat(index);
        SCOPED_TRACE(format->getName());
        // Must come before createEncoder, since the encoder keeps the settings of the moment it is
        // made.
        kelm::files::setNumberFormat(format->settings, NumberFormat::pcm24, true);
        // The extension is not cosmetic: createDecoderForFile picks the format by it when the file
        // is read back.
        const std::string path = codecTempPath("export." + format->getFileType().extensions.front());
        const auto encoder = format->createEncoder();
        // Generated for 24 bits, the depth the file stores, so the samples can be compared for
        // exact equality below.
        const auto signal = makeGridSignal(2, 500, 24);
        ASSERT_TRUE(encoder->openFile(path, makeChannelLayout(2, 44100.0)));
        ASSERT_EQ(encoder->write(signal), 500);
        ASSERT_TRUE(encoder->finish());
        std::string error;
        const auto decoder = registry.createDecoderForFile(path, error);
        ASSERT_NE(decoder, nullptr) << error;
        EXPECT_EQ(kelm::files::getNumberFormat(*decoder, NumberFormat::pcm16), NumberFormat::pcm24);
        const auto decoded = decodeAll(*decoder);
        ASSERT_EQ(decoded.getNumFrames(), 500);
        // Looks at a frame well inside the second channel, where swapped channels or shifted
        // frames would show. The length check before it keeps index 321 within the 500 frames.
        EXPECT_EQ(decoded.getReadPointer(1)[321], signal.getReadPointer(1)[321]);
    }
}
} // namespace
} // namespace mediaformatregistrytest
