/*
 * Paints a half-transparent, translated title on the meter background; audio blocks are ignored
 * and answered with false.
 */
#include "app/PendingAnalyzer.h"

#include "ui/Strings.h"
#include "ui/themes/BaseTheme.h"

PendingAnalyzer::PendingAnalyzer(const juce::String& englishName)
{
    // The dock name stays in English while the component name, which paint shows, is translated.
    dockName = englishName;
    setName(kelm::ui::translate(englishName));
}

bool PendingAnalyzer::processQueuedBlock(const kelm::audio::Signal32&, std::int64_t)
{
    return false;
}

void PendingAnalyzer::paint(juce::Graphics& g)
{
    g.fillAll(findColour(kelm::ui::BaseTheme::meterBackgroundColourId));
    g.setColour(findColour(juce::Label::textColourId).withAlpha(0.5f));
    g.setFont(13.0f);
    g.drawFittedText(getName(), getLocalBounds().reduced(6), juce::Justification::centred, 2);
}
