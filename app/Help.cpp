/*
 * Finds the help file beside the running executable and opens it through the desktop launcher.
 */
#include "app/Help.h"

#include "editing/GlobalEditingSettings.h"
#include "ui/DesktopLauncher.h"

namespace help
{
namespace
{
juce::File runningExecutable()
{
    return juce::File::getSpecialLocation(juce::File::currentExecutableFile);
}
} // namespace

// For an executable tool.bin in /opt/app and the language code de the result is
// /opt/app/tool_de.chm; whether that file exists is not checked.
juce::File getHelpFile(const juce::String& languageCode, const juce::File& executable)
{
    // An empty File, the default argument, stands for the running executable.
    const auto file = executable == juce::File() ? runningExecutable() : executable;
    return file.getParentDirectory().getChildFile(file.getFileNameWithoutExtension() + "_" + languageCode + ".chm");
}

void showHelp()
{
    const auto executable = runningExecutable();
    const auto file = kelm::ui::findHelpFile(executable.getFileNameWithoutExtension(),
                                             juce::String(kelm::editing::getUserInterfaceLanguageCode()),
                                             executable.getParentDirectory());
    kelm::ui::getDesktopLauncher().openDocument(file, {});
}
} // namespace help
