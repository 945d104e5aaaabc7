#pragma once

#include "audio_io/AudioIO.h"
#include "core/PropertyContainer.h"
#include "ui/properties/PropertyEditor.h"

#include <string>
#include <utility>
#include <vector>

/** The page on which the user picks the driver type, the input and output devices and the buffer size, and opens
    the channel-map dialog from the cogs button at the end of a device row. Its values live in a container of its
    own (0 driver type index, 1 input device index, 2 output device index, 3 buffer size) and reach the audio I/O
    object's device setup, and through it the device manager, only when applied.

    The device rows appear once the driver-type row has reported its first selection (after the message loop ran)
    and are rebuilt on every driver-type change. Mode 0 is a window (the recorder's pop-up), 2 a page of a
    TabbedPropertyEditor (the preferences). Message thread only; the audio I/O object is borrowed and must outlive
    the page. */
class AudioDeviceSettingsComponent : public kelm::ui::PropertyEditor
{
public:
    enum SettingsId
    {
        driverTypeId = 0,
        inputDeviceId = 1,
        outputDeviceId = 2,
        bufferSizeId = 3
    };

    AudioDeviceSettingsComponent(AudioIO& io, int editorMode);
    ~AudioDeviceSettingsComponent() override;

    /** Only the driver type (id 0) is handled: it is stored at once and the device rows are rebuilt for the new
        type. Listeners of the editor are not told. */
    void valueEdited(int propertyId, const kelm::Variant& value) override;
    /** The rows write into the page's container, then applyDeviceSettings. */
    void applyChanges() override;
    /** Gives the chosen type, devices and buffer size (rate left to the device manager) to the device manager as
        the user's choice. A refusal shows the manager's text in the error box, puts the manager's setup back into
        the audio I/O object and answers false. */
    bool applyDeviceSettings();
    /** Applies the page, then edits both channel maps in the modal "Edit Audio I/O Channel Map" dialog, opened on
        the input page for which = 1 and on the output page for which = 0; OK reopens the device with the new maps.
        Nothing opens when applying fails or no device is open. */
    void editChannelMap(int which);

    kelm::PropertyContainer& getSettings() noexcept { return settings; }

private:
    using Choices = std::vector<std::pair<std::string, int>>;

    /** The type's device names as choices; sets property 1 (inputs) or 2 to the index of the setup's device of
        that side (the last equal name), 0 when none matches. */
    Choices buildDeviceChoices(juce::AudioIODeviceType& type, bool forInputs);
    juce::AudioIODeviceType* deviceTypeAt(int index) const;

    AudioIO* audioIO;
    juce::AudioDeviceManager* deviceManager;
    kelm::PropertyContainer settings;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AudioDeviceSettingsComponent)
};
