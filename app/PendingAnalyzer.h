#pragma once

#include "audio_io/analyzers/BaseAnalyzer.h"

/** Holds the dock place of an analyzer whose panel is not in this build yet (correlation meter, spectrum analyzer): it
   has the analyzer's dock name and title, no settings, and paints the meter background with the title. Replaced by the
   real analyzer class when it lands. Message thread. */
class PendingAnalyzer : public BaseAnalyzer
{
public:
    explicit PendingAnalyzer(const juce::String& englishName);

    bool processQueuedBlock(const kelm::audio::Signal32& block, std::int64_t position) override;
    void paint(juce::Graphics& g) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PendingAnalyzer)
};
