#pragma once

#include "core/PropertyContainer.h"
#include "core/PropertyRepresentation.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <list>
#include <memory>

/** The modal settings dialog of an analyzer, run through the modal seam (ui/ModalInteractions.h) so that tests
    answer it from a script. */
namespace kelm::analyzers
{
/** Shows the modal dialog titled with the translated "Analyzer Settings" over the container's properties, one
    row per representation; 1 when the user applied the changes. Message thread. */
int showAnalyzerSettingsDialog(juce::Component& owner, PropertyContainer& properties,
                               const std::list<std::shared_ptr<BasePropertyRepresentation>>& representations);

/** The dialog's content: the property page generated from the representations. Kept apart so that the page
    generator of the property pages replaces only this. */
std::unique_ptr<juce::Component>
createAnalyzerSettingsPage(PropertyContainer& properties,
                           const std::list<std::shared_ptr<BasePropertyRepresentation>>& representations);
} // namespace kelm::analyzers
