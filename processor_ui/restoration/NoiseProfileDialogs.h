#pragma once

#include "dsp/restoration/Denoiser.h"
#include "processors/ProcessorHeaderComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The header-menu file operations of the two noise-reduction editors: the current noise profile to a
    "*.profile" file and back. Choosers and error boxes go through the modal seam; message thread only. */
namespace kelm::audio::restoration
{
/** Header menu ids. */
inline constexpr int loadNoiseProfileItemId = 12289;
inline constexpr int saveNoiseProfileItemId = 12290;

/** Adds "Load noise profile..." and "Save noise profile..." to the header's menu. */
void addNoiseProfileMenuItems(ProcessorHeaderComponent& header);

/** Asks for a file and replaces the profile with it (the mode stays). A file that cannot be opened or is not a
    valid profile gets an "Error occured" box and changes nothing. */
void loadNoiseProfile(Denoiser& denoiser, juce::Component* owner);

/** Asks for a file name and writes the raw profile there, replacing the file atomically; a failure gets an
    "Error occured" box and leaves any old file as it was. */
void saveNoiseProfile(Denoiser& denoiser, juce::Component* owner);
} // namespace kelm::audio::restoration
