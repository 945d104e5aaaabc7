// A preset file read as the preset manager reads it (size, encoding, document type and nesting bounds, then the
// XML parser), then written in the preset layout and read again. JUCE's parser accepts some unfinished documents
// ("<z" with no end) whose written form the reader then refuses, so the read-back is exercised, not compared.
#include "fuzz/FuzzSupport.h"
#include "processors/PresetFileFormat.h"

#include <cstdint>
#include <unistd.h>

namespace
{
juce::File presetPath(const char* name)
{
    static const auto folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                                   .getChildFile("fuzz-presets-" + juce::String(getpid()));
    folder.createDirectory();
    return folder.getChildFile(name);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto file = presetPath("input.preset");
    file.replaceWithData(data, size);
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
