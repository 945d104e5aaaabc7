#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <set>

namespace kelm::ui
{
class Wizard;

/** The base of every wizard page. The wizard asks the current page where Back and
    Next lead, which pages may be reached from it and what the Next button is; the
    defaults allow nothing. Pages are owned by the derived wizard, not by the Wizard
    base. Message thread only. */
class WizardPage : public juce::Component
{
public:
    /** What the Next button is on a page (getNextButtonMode). */
    enum NextButtonMode
    {
        nextButtonNext = 0,   ///< "Next": enabled when the next page id is allowed
        nextButtonFinish = 1, ///< "Finish": closes the wizard through its container
        nextButtonProcess = 2 ///< "Process": always enabled, leads to the next page id
    };

    /** Not owning; the page id is -1 until setPageId. */
    explicit WizardPage(Wizard* owner);

    void setPageId(int newPageId) { pageId = newPageId; }
    int getPageId() const { return pageId; }

    /** The page becomes current; it is not visible yet. */
    virtual void pageShown() {}
    /** The wizard left the page; it is hidden already. */
    virtual void pageHidden() {}
    /** Next, Process or Finish was clicked; false keeps the page. */
    virtual bool nextClicked() { return true; }
    /** Back was clicked; false keeps the page. */
    virtual bool backClicked() { return true; }
    /** Where Next and Process lead; -1 for nowhere. */
    virtual int getNextPageId() { return -1; }
    /** Where Back leads; -1 for nowhere. */
    virtual int getPreviousPageId() { return -1; }
    /** The ids of the pages the wizard may switch to while this page is current. */
    virtual std::set<int> getAllowedPageIds() { return {}; }
    /** A derived wizard tells every page about the background tasks of its document. */
    virtual void taskStarted(const juce::String& description) { juce::ignoreUnused(description); }
    virtual void taskProgress(const juce::String& status, float percent) { juce::ignoreUnused(status, percent); }
    virtual void taskFinished() {}
    /** A NextButtonMode; any other value leaves the Next button as it is. */
    virtual int getNextButtonMode() { return nextButtonNext; }

    /** The theme's background under a BaseTheme, nothing otherwise. */
    void paint(juce::Graphics& g) override;

protected:
    Wizard* owner;

private:
    int pageId = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(WizardPage)
};
} // namespace kelm::ui
