#pragma once

#include "tests/editing/ClipTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

/** Applying a processor to a clip through the clip's own processing task, as the editor does. */
namespace kelm::test
{
/** A clip of the content with the processor applied over [start, end); the clip after the task has ended. */
inline std::shared_ptr<audio::AudioClip> applyToClip(const audio::Signal32& content,
                                                     const std::shared_ptr<audio::BaseAudioProcessor>& processor,
                                                     std::int64_t start, std::int64_t end, double rate = 44100.0)
{
    auto clip = makeClipOf(content, rate);
    clip->setRepairSplices(false);
    RecordingClipListener events;
    clip->addListener(&events);
    clip->applyProcessor(Selection({start, end}), processor);
    EXPECT_TRUE(events.waitForEnds(1));
    clip->removeListener(&events);
    for (const ClipEvent& event : events.getEvents())
        EXPECT_NE(event.kind, "aborted") << event.text;
    return clip;
}
} // namespace kelm::test
