/*
 * Sets up a wizard with one page and ignores the constructor arguments.
 */
#include "app/PendingCleaningWizard.h"

PendingCleaningWizard::PendingCleaningWizard(kelm::files::MediaFormatRegistry&, juce::AudioPluginFormatManager&,
                                             juce::KnownPluginList&, int, AudioIO&, kelm::Variant&,
                                             juce::PropertiesFile&)
    : startPage(std::make_unique<kelm::ui::WizardPage>(this))
{
    startPage->setPageId(16);
    // startPage owns the page and must exist before its pointer is added.
    addPage(startPage.get(), false);
}

PendingCleaningWizard::~PendingCleaningWizard() = default;
