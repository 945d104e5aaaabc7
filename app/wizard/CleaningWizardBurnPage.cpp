/*
 * Embeds the CD burn panel in a wizard page and ties it to the wizard's document. The constructor
 * gives the panel the context's layout and a callback that makes the layout for a burn. Showing
 * the page starts a rebuild of the shared layout, and later task events decide when the panel
 * takes input again. Without a context the panel gets a layout of its own.
 */
#include "app/wizard/CleaningWizardBurnPage.h"

#include "app/wizard/CleaningWizardContext.h"
#include "ui/Strings.h"

CleaningWizardBurnPage::CleaningWizardBurnPage(kelm::ui::Wizard* wizard,
                                               std::shared_ptr<kelm::cd::CdBurnBackend> backend)
    : CleaningWizardPage(
          wizard,
          {burnPageId, noPageId, exportPageId, nextButtonFinish, {startPageId, restorationPageId, exportPageId}}, ""),
      headerLabel("headerLabel", kelm::ui::translate("How would you like to burn your Audio CD?"))
{
    auto* context = getContext();
    auto layout = context != nullptr ? context->getCdLayout() : std::make_shared<kelm::editing::AudioCdLayout>();
    headerLabel.setComponentID("headerLabel");
    headerLabel.setFont(juce::Font(24.0f, juce::Font::bold));
    headerLabel.setJustificationType(juce::Justification::centredLeft);
    addAndMakeVisible(headerLabel);
    burnComponent = std::make_unique<BurnCDComponent>("Cleaning Wizard", std::move(layout), std::move(backend));
    burnComponent->setName("burnComponent");
    burnComponent->setComponentID("burnComponent");
    burnComponent->setEmbedded();
    // The callback holds a plain pointer to the context, so the panel must not outlive the wizard,
    // which owns its pages.
    if (context != nullptr)
        burnComponent->setBurnLayoutMaker([context] { return context->createBurnLayout(); });
    burnComponent->addListener(this);
    addAndMakeVisible(*burnComponent);
    setSize(800, 200);
}

CleaningWizardBurnPage::~CleaningWizardBurnPage()
{
    // The panel's destructor can wait for pending burns, so the page stops listening before the
    // panel goes.
    burnComponent->removeListener(this);
    burnComponent.reset();
}

void CleaningWizardBurnPage::pageShown()
{
    if (auto* context = getContext())
    {
        context->stopPlayback();
        context->buildCdLayout();
    }
    burnComponent->refreshDevices();
    // buildCdLayout only queues its work, so the panel is normally disabled here until
    // taskFinished or taskAborted checks again.
    updateEnabled();
}

void CleaningWizardBurnPage::updateEnabled()
{
    const auto* context = getContext();
    burnComponent->setEnabled(context == nullptr || !context->isBuildingCdLayout());
}

void CleaningWizardBurnPage::cancelBurn()
{
    burnComponent->cancelBurn();
}

std::vector<std::string> CleaningWizardBurnPage::abandonBurns()
{
    return burnComponent->abandonBurns();
}

void CleaningWizardBurnPage::resized()
{
    const int w = burnComponent->getWidth();
    const int h = burnComponent->getHeight();
    // The panel keeps its size and is centred: 600 wide on an 800 wide page gives x = 100.
    const int x = (getWidth() - w) / 2;
    const int y = (getHeight() - h) / 2;
    burnComponent->setBounds(x, y, w, h);
    headerLabel.setBounds(x, y - 48, w, 48);
}

void CleaningWizardBurnPage::burnCompleted()
{
    if (auto* context = getContext())
        context->setAudioExported();
}
