#include "ui/Strings.h"

#include "dsp/DecibelHelpers.h"

namespace kelm::ui
{
juce::String translate(const juce::String& text)
{
    return toJuceString(audio::translateText(toStdString(text)));
}
} // namespace kelm::ui
