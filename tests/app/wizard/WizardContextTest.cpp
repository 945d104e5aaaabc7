/*
 * Checks that a wizard's pages reach it through one shared context, and that this context exposes
 * the wizard's own state.
 */
#include "app/wizard/CleaningWizardPage.h"
#include "tests/app/wizard/WizardTestSupport.h"

#include <gtest/gtest.h>

namespace kelm::test::wizardcontexttest
{
namespace
{
TEST(WizardContextTest, EveryPageSeesItsWizardThroughTheContextAndAnotherFrameGivesNone)
{
    WizardServices services;
    ProbedWizard wizard(services);
    CleaningWizardContext& context = wizard;
    int cleaningPages = 0;
    for (auto* page : wizard.getPages())
        if (auto* cleaningPage = dynamic_cast<CleaningWizardPage*>(page))
        {
            ++cleaningPages;
            EXPECT_EQ(cleaningPage->getContext(), &context) << page->getName();
        }
    // Without the count, the loop would also pass if the cast matched no page at all.
    EXPECT_EQ(cleaningPages, 8);
    EXPECT_EQ(context.getClip(), wizard.clip);
    EXPECT_EQ(context.getRestorationChain(), wizard.restorationChain);
    EXPECT_EQ(context.getAudioIO(), wizard.audioIO);
    // Written through the interface, read back from the wizard's field: a context holding its own
    // copy would fail here.
    context.setAlbumName("Live");
    EXPECT_EQ(wizard.albumName, "Live");

    // A plain frame is no cleaning context, so the page must report null. Declared before the
    // page, it outlives it.
    ui::Wizard otherFrame;
    CleaningWizardPage stray(&otherFrame, {}, "Stray");
    EXPECT_EQ(stray.getContext(), nullptr);
}
} // namespace
} // namespace kelm::test::wizardcontexttest
