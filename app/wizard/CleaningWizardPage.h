#pragma once

#include "ui/wizard/WizardPage.h"

#include <set>

class CleaningWizardContext;

/** A page of the cleaning wizard with its fixed place in the page flow: its id, where Next and Back lead, what
    the Next button is and which pages the user may move to from it (by button or header tab). Fills itself with
    the theme's background and nothing else; the pages add their own children. Message thread only. */
class CleaningWizardPage : public kelm::ui::WizardPage
{
public:
    /** The page ids, multiples of 16; -1 is no page. */
    enum PageId
    {
        noPageId = -1,
        startPageId = 16,
        importFilesPageId = 32,
        recordPageId = 48,
        restorationPageId = 64,
        exportPageId = 80,
        exportFilesPageId = 96,
        burnPageId = 112,
        progressPageId = 128
    };

    struct Flow
    {
        int pageId = noPageId;
        int nextPageId = noPageId;
        int previousPageId = noPageId;
        int nextButtonMode = nextButtonNext;
        std::set<int> reachablePageIds;
    };

    /** Sets the page id, the component name (translated; none when empty) and the initial size of 600 x 400. */
    CleaningWizardPage(kelm::ui::Wizard* wizard, Flow pageFlow, const juce::String& name);
    ~CleaningWizardPage() override;

    int getNextPageId() override { return flow.nextPageId; }
    int getPreviousPageId() override { return flow.previousPageId; }
    std::set<int> getAllowedPageIds() override { return flow.reachablePageIds; }
    int getNextButtonMode() override { return flow.nextButtonMode; }

    /** A task the page's wizard started on the clip (not an export) failed or was cancelled (empty message). */
    virtual void taskAborted(const juce::String& message) { juce::ignoreUnused(message); }

    /** What the page may use of the cleaning wizard that holds it; null when its owner is another frame. */
    CleaningWizardContext* getContext() const;

private:
    Flow flow;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CleaningWizardPage)
};
