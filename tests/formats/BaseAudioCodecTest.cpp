/*
 * Checks what the base decoder and encoder do around a subclass's openStream: how openFile passes
 * on its answer, who still holds the stream afterwards, and what is left on disk. Small subclasses
 * either leave openStream alone or record and answer as told, so each outcome can be traced to the
 * base class or to the probe. The last test covers how a number format change reaches the object's
 * own hook and its listeners.
 */
#include "core/FileStream.h"
#include "formats/AudioFileProperty.h"
#include "formats/BaseAudioDecoder.h"
#include "formats/BaseAudioEncoder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace baseaudiocodectest
{

namespace
{
namespace fs = std::filesystem;
using kelm::files::BinaryInputStream;
using kelm::files::BinaryOutputStream;

// Needs TMPDIR in the environment; the tests share that folder, so each uses its own file names.
std::string tempPath(const std::string& name)
{
    return (fs::path(std::getenv("TMPDIR")) / name).string();
}

void writeFile(const std::string& path, const std::string& content)
{
    // The temporary stream closes at the end of this statement, so the content is on disk before a
    // codec opens the file.
    std::ofstream(path, std::ios::binary) << content;
}

/** Overrides neither openFile nor openStream. */
class PlainDecoder : public kelm::files::BaseAudioDecoder
{
public:
    int read(kelm::audio::Signal32&) override { return 0; }
    void close() override {}
};

/** Looks at the stream, keeps a weak handle to it and answers as told. */
class ProbeDecoder : public PlainDecoder
{
public:
    explicit ProbeDecoder(bool accepts) : accept(accepts) {}
    bool openStream(std::shared_ptr<BinaryInputStream> stream) override
    {
        // Recorded before the answer is given, and weak, so a test can see whether anyone still
        // owns a refused stream.
        seen = stream;
        char first = 0;
        stream->read(&first, 1);
        firstByte = first;
        // Only an accepting probe becomes an owner, which keeps the stream alive after openFile
        // returns.
        if (accept)
            kept = stream;
        return accept;
    }
    bool accept;
    char firstByte = 0;
    std::weak_ptr<BinaryInputStream> seen;
    std::shared_ptr<BinaryInputStream> kept;
};

class PlainEncoder : public kelm::files::BaseAudioEncoder
{
public:
    int write(const kelm::audio::Signal32&) override { return 0; }
};

class ProbeEncoder : public PlainEncoder
{
public:
    explicit ProbeEncoder(bool accepts) : accept(accepts) {}
    bool openStream(std::shared_ptr<BinaryOutputStream> stream, const kelm::audio::AudioFormat&) override
    {
        // A refusing probe writes nothing, so any file it leaves is empty.
        if (accept)
            stream->write("new", 3);
        return accept;
    }
    bool accept;
};

TEST(BaseAudioDecoderTest, MissingFileFailsAndKeepsThePath)
{
    PlainDecoder decoder;
    const std::string path = tempPath("does-not-exist.wav");
    EXPECT_FALSE(decoder.openFile(path));
    EXPECT_EQ(decoder.getPath(), path);
    EXPECT_EQ(decoder.getLength(), 0);
    EXPECT_EQ(decoder.getFormat().getNumChannels(), 0);
    EXPECT_FALSE(decoder.isSeekable());
    // EXPECT_THROW checks only the type, so the inner handler compares the message and rethrows
    // for the outer check.
    EXPECT_THROW(
        {
            try
            {
                decoder.getPosition();
            }
            catch (const std::runtime_error& e)
            {
                EXPECT_STREQ(e.what(), "Call to tell in source that's not seekable");
                throw;
            }
        },
        std::runtime_error);
}

TEST(BaseAudioDecoderTest, RejectedFileIsNoLongerHeldOpen)
{
    const std::string path = tempPath("rejected.bin");
    writeFile(path, "xyz");
    ProbeDecoder decoder(false);
    EXPECT_FALSE(decoder.openFile(path));
    // Shows that openStream was reached, so the failure is the probe's refusal and not a file that
    // could not be opened.
    EXPECT_EQ(decoder.firstByte, 'x');
    EXPECT_TRUE(decoder.seen.expired());

    // The counterpart: with an owner in the decoder, the same weak handle must stay valid.
    ProbeDecoder accepting(true);
    EXPECT_TRUE(accepting.openFile(path));
    EXPECT_FALSE(accepting.seen.expired());
}

TEST(BaseAudioDecoderTest, DecoderWithoutOpenStreamCannotBeOpened)
{
    const std::string path = tempPath("plain.bin");
    writeFile(path, "abc");
    PlainDecoder decoder;
    // The file exists, so the refusal comes from the inherited openStream.
    EXPECT_FALSE(decoder.openFile(path));
    EXPECT_FALSE(decoder.openStream(nullptr));
}

TEST(BaseAudioEncoderTest, ExistingFileIsReplaced)
{
    const std::string path = tempPath("replace.wav");
    writeFile(path, "old content that is longer");
    {
        // The encoder is destroyed before the size is read, so no stream it might hold is still
        // open.
        ProbeEncoder encoder(true);
        EXPECT_TRUE(encoder.openFile(path, kelm::audio::makeChannelLayout(2, 44100.0)));
    }
    // The old content has 26 bytes; writing over it without truncation would leave 26, not 3.
    EXPECT_EQ(fs::file_size(path), 3u);
}

TEST(BaseAudioEncoderTest, FailedOpenStreamLeavesTheNewFileAndMissingFolderFails)
{
    const std::string path = tempPath("left-behind.wav");
    ProbeEncoder encoder(false);
    EXPECT_FALSE(encoder.openFile(path, kelm::audio::makeChannelLayout(1, 8000.0)));
    // The file is created before openStream is asked, and a refusal does not remove it.
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(fs::file_size(path), 0u);

    PlainEncoder plain;
    EXPECT_FALSE(plain.openFile(tempPath("plain.wav"), kelm::audio::makeChannelLayout(1, 8000.0)));
    EXPECT_TRUE(fs::exists(tempPath("plain.wav")));
    EXPECT_FALSE(plain.openFile(tempPath("no-such-folder/x.wav"), kelm::audio::makeChannelLayout(1, 8000.0)));
}

struct CountingListener : kelm::PropertyContainer::Listener
{
    void propertyChanged(int, const kelm::Variant&) override { ++calls; }
    int calls = 0;
};

// Overrides the decoder's own propertyChanged, which is separate from the listeners registered on
// it.
struct HookedDecoder : PlainDecoder
{
    void propertyChanged(int id, const kelm::Variant&) override { hookIds.push_back(id); }
    std::vector<int> hookIds;
};

TEST(BaseAudioDecoderTest, SetNumberFormatWithoutNotifyRunsOnlyTheOwnHook)
{
    HookedDecoder decoder;
    CountingListener listener;
    decoder.addListener(&listener);
    kelm::files::setNumberFormat(decoder, kelm::audio::NumberFormat::pcm24, false);
    // Comparing whole vectors also proves that the hook ran exactly once.
    EXPECT_EQ(decoder.hookIds, std::vector<int>{kelm::files::AudioFileProperty::NumberFormat});
    EXPECT_EQ(listener.calls, 0);
    // The pcm16 argument differs from the stored pcm24, so getting pcm24 back shows the value was
    // really set.
    EXPECT_EQ(kelm::files::getNumberFormat(decoder, kelm::audio::NumberFormat::pcm16),
              kelm::audio::NumberFormat::pcm24);
    kelm::files::setNumberFormat(decoder, kelm::audio::NumberFormat::pcm8, true);
    EXPECT_EQ(listener.calls, 1);
    // The listener is declared after the decoder and so destroyed first; removing it leaves no
    // pointer to a dead object.
    decoder.removeListener(&listener);
}
} // namespace
} // namespace baseaudiocodectest
