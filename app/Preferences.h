#pragma once

#include "audio_io/AudioIO.h"
#include "core/PropertyContainer.h"

#include <juce_core/juce_core.h>

#include <functional>

/** The modal "Preferences" dialog: the global editing settings (temporary folder, interface language) on the
    "General" page and the audio device page. The settings are edited in a copy that reaches the global container
    only after OK. Message thread. */
namespace preferences
{
/** Shows the dialog modally and applies the result. A new language asks "Restart Required"; "Yes" calls quitNow
    after the settings are applied (the user agreed: nobody else is asked). A typed temporary folder that cannot
    be used (isUsableTemporaryFolder) is refused with the error box and keeps the old value; the rest applies. */
void showPreferences(AudioIO& audioIO, const std::function<void()>& quitNow);

/** The folder button's action: a folder chooser ("Please choose a folder") at the copy's property 0; the chosen
    folder's path becomes property 0 with the copy's listeners told. Cancel changes nothing. */
void chooseTemporaryFolder(kelm::PropertyContainer& settingsCopy);

/** True for an absolute path of an existing folder that this user may write into. */
bool isUsableTemporaryFolder(const juce::String& path);
} // namespace preferences
