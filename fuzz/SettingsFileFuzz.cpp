// The settings file as the application reads it at start-up (size, nesting, name and plug-in list bounds, damaged
// files kept aside), then a meter's group and the audio set-up's channel maps read from it with the type and limit
// checks. Whatever the bytes, reading never fails; the set read is written back, and that file reads again to the
// same keys.
#include "app/SettingsFile.h"
#include "fuzz/FuzzSupport.h"

#include <cmath>
#include <cstdint>
#include <unistd.h>

namespace
{
enum class Mode : int
{
    first = 0,
    second = 1
};

juce::File settingsPath()
{
    static const auto folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                                   .getChildFile("fuzz-settings-" + juce::String(getpid()));
    return folder.getChildFile("Sonaflint2.xml");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto path = settingsPath();
    path.getParentDirectory().createDirectory();
    path.replaceWithData(data, size);

    int keys = 0;
    {
        settings::SettingsFile file(path, -1);
        keys = file.getAllProperties().size();
        kelm::PropertyContainer meter;
        meter.setEnum(0, Mode::second, false);
        meter.setValueLimits(0, {0, 1, {}});
        meter.setFloat(1, 3.0f, false);
        meter.setInt(2, 4, false);
        settings::loadPropertyGroup(file, meter, settings::levelMeterKey,
                                    {{"MEASUREMENT-MODE", 0}, {"PEAKHOLDTIME", 1}, {"LOWLEVELSCALE", 2}});
        const auto mode = static_cast<int>(meter.getEnum<Mode>(0));
        kelm::fuzz::check(mode == 0 || mode == 1, "an enumeration read from the file stays in its limits");
        kelm::fuzz::check(std::isfinite(meter.getFloat(1)), "a number read from the file is finite");
        // The audio set-up's channel maps, as the audio engine reads them at start-up.
        if (const auto audioSetup = file.getXmlValue(settings::audioSetupKey))
        {
            kelm::PropertyContainer channels;
            channels.setInt(2, 0, false);
            kelm::ui::readPropertyList(audioSetup->getChildByName("INPUT-CHANNELMAP"), channels);
            kelm::ui::readPropertyList(audioSetup->getChildByName("OUTPUT-CHANNELMAP"), channels);
        }
        kelm::fuzz::check(file.saveNow(), "what was read can be written");
    }
    settings::SettingsFile again(path, -1);
    kelm::fuzz::check(again.getLoadOutcome() == settings::SettingsFile::LoadOutcome::read, "what was written reads");
    kelm::fuzz::check(again.getAllProperties().size() == keys, "what was written reads to the same keys");
    return 0;
}
