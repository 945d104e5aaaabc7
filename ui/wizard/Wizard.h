#pragma once

#include "ui/documents/BaseDocumentView.h"
#include "ui/widgets/IconButton.h"
#include "ui/wizard/WizardPage.h"

#include <vector>

namespace kelm::ui
{
/** A document view that shows one WizardPage at a time below a 40-pixel header. The
    header carries a breadcrumb of the "step" pages (arrow-shaped, clickable) and, at
    its right end, Back, Next (which may read "Process" or "Finish"), and the Help and
    Menu buttons that the owner shows. The current page decides which pages may be
    reached, where Back and Next lead and what Next is; every switch goes through
    switchToPage and that page's allowed set.

    The wizard owns its header buttons but not its pages (the derived wizard does).
    None of its buttons takes the keyboard focus. Message thread only. */
class Wizard : public BaseDocumentView, public juce::Button::Listener
{
public:
    /** Told of the Help and Menu buttons; borrowed, never owned. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void helpRequested(Wizard* wizard, juce::Button* helpButton) { juce::ignoreUnused(wizard, helpButton); }
        virtual void menuRequested(Wizard* wizard, juce::Button* menuButton) { juce::ignoreUnused(wizard, menuButton); }
    };

    /** 640 x 480, no pages, Help and Menu hidden. */
    Wizard();
    ~Wizard() override;

    /** Appends the page (not owned) as a hidden child; the first page becomes current at
        once, without any check. With showAsStep the page also gets a step in the header.
        A null page is ignored. */
    void addPage(WizardPage* page, bool showAsStep);
    /** switchToPage for the first page with this id; false when there is none. */
    bool showPage(int pageId);
    /** Makes the page current when the current page allows its id (pageHidden on the
        old page after hiding it, pageShown on the new one before showing it); false and
        nothing changed otherwise. */
    bool switchToPage(WizardPage* page);
    /** Enables Back and Next and sets Next's caption and glyph from the current page. */
    void updateButtons();
    /** Appends (no duplicate check). */
    void addListener(Listener* listener);
    void showHelpButton();
    void showMenuButton();

    WizardPage* getCurrentPage() const { return currentPage; }

    /** A wizard has no document of its own to save: false. */
    bool save() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void mouseMove(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void buttonClicked(juce::Button* button) override;

protected:
    /** Rebuilds stepShapes: one arrow per step, each tip fitting the next step's notch
        with a 1-pixel gap. */
    void buildStepShapes();
    /** The index of the last step whose outline (of the last paint) holds the point, or -1. */
    int findStepAt(juce::Point<float> position) const;

    std::vector<WizardPage*> pages;
    std::vector<juce::Path> stepShapes;
    std::vector<WizardPage*> steps;
    WizardPage* currentPage = nullptr;
    std::vector<Listener*> listeners;
    IconButton nextButton;
    IconButton backButton;
    IconButton helpButton;
    IconButton menuButton;
    int headerHeight = 40;
    juce::Font headerFont{16.0f};
    int hoveredStep = -1;
    int pressedStep = -1;

private:
    void repaintHeader();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Wizard)
};
} // namespace kelm::ui
