#pragma once

#include "editing/AudioClip.h"
#include "editing/ImportAudioTask.h"
#include "tests/editing/ProcessingTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace kelm::test
{
/** A new clip holding the signal at the rate, imported as the application imports a file. */
inline std::shared_ptr<audio::AudioClip> importClipOf(const audio::Signal32& signal, double rate = 44100.0)
{
    auto clip = std::make_shared<audio::AudioClip>();
    TaskRecorder recorder;
    editing::ImportAudioTask import("import", std::make_shared<SignalReader>(signal, rate),
                                    types::Range<long long>(0, signal.getNumFrames()), clip, 0, nullptr, &recorder);
    import.execute();
    EXPECT_TRUE(recorder.completed());
    return clip;
}
} // namespace kelm::test
