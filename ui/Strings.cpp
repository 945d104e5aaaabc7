#include "ui/Strings.h"

#include "core/TranslationHook.h"

namespace kelm::ui
{
juce::String translate(const juce::String& text)
{
    return toJuceString(translateText(toStdString(text)));
}
} // namespace kelm::ui
