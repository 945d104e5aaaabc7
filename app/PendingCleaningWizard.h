#pragma once

#include "audio_io/AudioIO.h"
#include "core/Variant.h"
#include "formats/MediaFormatRegistry.h"
#include "ui/wizard/Wizard.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

/** Stands in the main window's centre until the cleaning wizard lands: the wizard frame (header, Back, Next, Help,
    Menu) over one empty page. It takes the cleaning wizard's constructor arguments, so that the main window's
    content builds it the same way. Message thread. */
class PendingCleaningWizard : public kelm::ui::Wizard
{
public:
    PendingCleaningWizard(kelm::files::MediaFormatRegistry& formatRegistry,
                          juce::AudioPluginFormatManager& pluginFormatManager, juce::KnownPluginList& knownPluginList,
                          int catalogueVariant, AudioIO& audioIO, kelm::Variant& clipboard,
                          juce::PropertiesFile& settings);
    ~PendingCleaningWizard() override;

private:
    std::unique_ptr<kelm::ui::WizardPage> startPage;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PendingCleaningWizard)
};
