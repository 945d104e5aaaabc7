// A preset file loaded through a processor's settings manager as the preset menu loads it (its parameters and custom
// data applied; a preset the manager saves from that state loads back to the same parameters), then read as the
// preset reader reads it (size, encoding, document type, nesting and name bounds, then the XML parser), written in
// the preset layout and read again. JUCE's parser accepts some unfinished documents ("<z" with no end) whose written
// form the reader then refuses, so the read-back is exercised, not compared.
#include "fuzz/FuzzProcessors.h"
#include "fuzz/FuzzSupport.h"
#include "processors/PresetFileFormat.h"
#include "processors/ProcessorSettingsManager.h"

#include <cstdint>
#include <cstdlib>
#include <unistd.h>
#include <vector>

namespace
{
juce::File presetFolder()
{
    static const auto folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                                   .getChildFile("fuzz-presets-" + juce::String(getpid()));
    folder.createDirectory();
    return folder;
}

juce::File presetPath(const char* name)
{
    return presetFolder().getChildFile(name);
}

/** The fuzz processor with a settings manager, as the catalogue's processors have one. */
class PresetProcessor final : public kelm::fuzz::CurveProcessor, public kelm::ProcessorSettingsManager
{
public:
    PresetProcessor() { initialise(*this); }

    using CurveProcessor::addListener;
    using CurveProcessor::removeListener;
};

PresetProcessor& presetProcessor()
{
    // The manager makes its user preset folder: under the fuzz folder, not the user's.
    static PresetProcessor* processor = []
    {
        setenv("XDG_CONFIG_HOME", presetFolder().getChildFile("config").getFullPathName().toRawUTF8(), 1);
        setenv("XDG_DATA_DIRS", presetFolder().getChildFile("data").getFullPathName().toRawUTF8(), 1);
        return new PresetProcessor();
    }();
    return *processor;
}

std::vector<float> parameterValues(const kelm::audio::BaseAudioProcessor& processor)
{
    std::vector<float> values;
    for (int index = 0; index < processor.getNumParameters(); ++index)
        if (processor.isParameterValid(index))
            values.push_back(processor.getParameterValue(index));
    return values;
}

void loadThroughSettingsManager(const juce::File& file)
{
    PresetProcessor& processor = presetProcessor();
    if (!processor.loadPresetFile(file, {}))
        return;
    const std::vector<float> loaded = parameterValues(processor);
    const auto saved = presetPath("saved.preset");
    if (!processor.savePresetFile(saved))
        return;
    kelm::fuzz::check(processor.loadPresetFile(saved, {}), "a preset the manager saves loads");
    kelm::fuzz::check(parameterValues(processor) == loaded, "a saved preset loads to the parameters it was saved from");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto file = presetPath("input.preset");
    file.replaceWithData(data, size);
    loadThroughSettingsManager(file);
    const auto root = kelm::presets::readPresetDocument(file);
    if (root == nullptr)
        return 0;
    const auto text = kelm::presets::presetDocumentToText(*root);
    const auto copy = presetPath("copy.preset");
    kelm::fuzz::check(kelm::presets::replaceFileContent(copy, text), "an accepted preset can be written");
    if (const auto reread = kelm::presets::readPresetDocument(copy))
        kelm::presets::presetDocumentToText(*reread);
    return 0;
}
