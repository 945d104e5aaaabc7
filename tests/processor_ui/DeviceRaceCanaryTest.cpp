#include "audio_io/AudioIO.h"
#include "tests/audio_io/AudioIOTestSupport.h"
#include "tests/processor_ui/DeviceCallbackBracket.h"
#include "tests/processor_ui/DeviceThreadWatch.h"
#include "tests/support/ThreadSanitizerCanary.h"
#include "tests/support/gui/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <memory>

namespace kelm::test::deviceracecanarytest
{
namespace
{
// A frame of its own on each side, so that the report names them (the write's stack, far back in the device thread's
// history, may be lost: the read's names the race).
[[gnu::noinline]] void writeFromDeviceCallback(int& shared)
{
    shared = shared + 1;
}

[[gnu::noinline]] int readFromEditorTimer(const int& shared)
{
    return shared;
}

/** A processor's part on the device thread: the first block it reads writes the int, as process() notes what its
    editor shows when something happens. */
class WritingSource final : public audio::BaseAudioReader
{
public:
    WritingSource(audio::AudioFormat sourceFormat, int& target)
        : tone(std::make_shared<SineSource>(sourceFormat, 440.0, 0.5)), shared(target)
    {
        format = std::move(sourceFormat);
    }

    bool isSeekable() const override { return true; }
    bool setPosition(std::int64_t frame) override { return tone->setPosition(frame); }
    std::int64_t getPosition() const override { return tone->getPosition(); }
    int read(audio::Signal32& block) override
    {
        if (!written)
            writeFromDeviceCallback(shared);
        written = true;
        return tone->read(block);
    }

private:
    std::shared_ptr<SineSource> tone;
    int& shared;
    /** The device thread's own. */
    bool written = false;
};

/** An editor's part on the message thread: its timer reads the int, without the lock or atomic it would need. */
class ReadingEditor final : public juce::Component, private juce::Timer
{
public:
    explicit ReadingEditor(const int& source) : shared(source) { startTimer(5); }
    ~ReadingEditor() override { stopTimer(); }

    int reads = 0;
    int lastSeen = 0;

private:
    void timerCallback() override
    {
        lastSeen = readFromEditorTimer(shared);
        ++reads;
    }

    const int& shared;
};

class DeviceRaceCanaryChild : public VirtualDeviceTest
{
protected:
    /** Static: the device thread keeps pointing at it until it ends. */
    static inline DeviceThreadRecord record;
};
} // namespace

// The race, in the catalogue's set-up: the virtual device's own thread plays through the engine at twice real time,
// watched (each callback bracketed, holds timed); the message thread waits for its callbacks as the catalogue waits,
// and then an editor's timer reads an int that the first callback wrote. Nothing of the harness may order the two for
// the thread sanitizer, as nothing does on a real device: a wait for a callback count that acquired the callbacks'
// writes would hide the race. Disabled: it runs only as the canary's child.
TEST_F(DeviceRaceCanaryChild, DISABLED_TheDeviceCallbackWritesAnIntThatAnEditorsTimerReads)
{
    addDeviceType();
    device->setTimed(2.0);
    record.clear();
    DeviceCallbackCounts counts;
    const DeviceCallbackBracket bracket(manager, record, counts);
    AudioIO& audio = createAudioIO();
    const LockHoldTiming holdTiming;
    int shared = 0;
    ASSERT_TRUE(audio.setSource(std::make_shared<WritingSource>(stereoFormat(44100.0), shared)));
    const auto waitForCallbacks = [&](int count)
    {
        const auto target = device->getCallbackCount() + count;
        ASSERT_TRUE(pumpMessagesUntil([&] { return device->getCallbackCount() >= target; }, 60000))
            << "the device thread stalled";
    };
    audio.play(0, {}, false);
    waitForCallbacks(8);
    {
        ReadingEditor editor(shared);
        while (editor.reads < 20)
            waitForCallbacks(2);
    }
    audio.stop();
    audio.clearSource();
    io.reset();
    manager.closeAudioDevice();
}

// A harness that orders the device thread for the sanitizer where a real device does not (a callback count or a watch
// count stored and loaded sequentially consistent, which the message thread polls while it waits) hides a race
// between a callback and the editor it serves.
TEST(DeviceRaceCanaryTest, TheThreadSanitizerReportsARaceBetweenADeviceCallbackAndAnEditorsTimer)
{
    if (!builtWithThreadSanitizer())
        GTEST_SKIP() << "only the thread-sanitizer build reports races";
    expectRaceReported("DeviceRaceCanaryChild.DISABLED_TheDeviceCallbackWritesAnIntThatAnEditorsTimerReads",
                       "readFromEditorTimer");
}
} // namespace kelm::test::deviceracecanarytest
