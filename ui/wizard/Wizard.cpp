/*
 * Runs a sequence of pages below a painted header. Clicks on Back, Next or a breadcrumb step end
 * in switchToPage, which asks the current page's allowed set, swaps the pages, and refreshes the
 * buttons and the header. Back and Next first let the current page refuse, and a Finish page
 * closes the view through its container instead of switching. The breadcrumb outlines are rebuilt
 * by each paint and then reused for hit testing, so mouse handling works on what was last drawn.
 */
#include "ui/wizard/Wizard.h"

#include "ui/Strings.h"

#include <cmath>

namespace kelm::ui
{
namespace
{
constexpr juce::juce_wchar circledLeftGlyph = 0xf137;
constexpr juce::juce_wchar circledRightGlyph = 0xf138;
constexpr juce::juce_wchar questionGlyph = 0xf128;
constexpr juce::juce_wchar flagGlyph = 0xf024;
constexpr juce::juce_wchar cupGlyph = 0xf0f4;

const juce::Colour headerBaseColour(0xff454954);
const juce::Colour currentStepColour(0xffeeac18);
const juce::Colour otherStepColour(0xffc3c6cc);

// Three rows of a square and a bar, drawn in black so that the button can recolour it.
constexpr const char* menuIconSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="128" height="96" viewBox="0 0 128 96">
<rect x="10" y="0" width="24" height="24" fill="#000000"/><rect x="46" y="0" width="72" height="24" fill="#000000"/>
<rect x="10" y="36" width="24" height="24" fill="#000000"/><rect x="46" y="36" width="72" height="24" fill="#000000"/>
<rect x="10" y="72" width="24" height="24" fill="#000000"/><rect x="46" y="72" width="72" height="24" fill="#000000"/>
</svg>)";

juce::String glyph(juce::juce_wchar codePoint)
{
    return juce::String::charToString(codePoint);
}

// Applies what the four header buttons share; the caption is the name the button was constructed
// with. Adding the button as a child is left to the constructor, because Help and Menu start
// hidden.
void setUpHeaderButton(IconButton& button, const juce::String& componentId, juce::Button::Listener* listener)
{
    button.setComponentID(componentId);
    button.setButtonText(button.getName());
    button.addListener(listener);
    // Both calls are needed: this one keeps the button from taking the focus, the next keeps a
    // mouse click from moving the focus at all.
    button.setWantsKeyboardFocus(false);
    button.setMouseClickGrabsKeyboardFocus(false);
}

bool isIn(const std::set<int>& ids, int id)
{
    return ids.find(id) != ids.end();
}
} // namespace

Wizard::Wizard()
    : BaseDocumentView({}), nextButton(translate("Next"), translate("Move forward to the next wizard page")),
      backButton(translate("Back"), translate("Move back to the previous wizard page")),
      helpButton(translate("Help"), translate("Show online help for this page")),
      menuButton(translate("Menu"), translate("Show the application menu"))
{
    setUpHeaderButton(backButton, "backButton", this);
    backButton.setLabelText(glyph(circledLeftGlyph));
    backButton.setFlags(1 | IconButton::TextBesideIcon);
    setUpHeaderButton(nextButton, "nextButton", this);
    nextButton.setLabelText(glyph(circledRightGlyph));
    nextButton.setFlags(1 | IconButton::TextBesideIcon);
    setUpHeaderButton(helpButton, "helpButton", this);
    helpButton.setLabelText(glyph(questionGlyph));
    setUpHeaderButton(menuButton, "menuButton", this);
    // parseXML returns null for malformed text, so the dereference relies on menuIconSvg staying
    // well-formed XML.
    menuButton.setImage(juce::Drawable::createFromSVG(*juce::parseXML(menuIconSvg)));

    addAndMakeVisible(backButton);
    addAndMakeVisible(nextButton);
    addChildComponent(helpButton);
    addChildComponent(menuButton);
    updateButtons();
    // Comes after the children are added, because the size change runs resized, which gives the
    // header buttons their first bounds.
    setSize(640, 480);
}

Wizard::~Wizard()
{
    listeners.clear();
}

void Wizard::addPage(WizardPage* page, bool showAsStep)
{
    // A null page would be dereferenced by every later switch, paint and layout.
    if (page == nullptr)
        return;
    pages.push_back(page);
    // resized runs only when the wizard changes size, so a page added later needs its bounds here.
    page->setBounds(0, headerHeight, getWidth(), juce::jmax(0, getHeight() - headerHeight));
    addChildComponent(page);
    if (showAsStep)
        steps.push_back(page);
    // With no page current there is no allowed set to ask.
    if (currentPage == nullptr)
        switchToPage(page);
    repaintHeader();
}

bool Wizard::showPage(int pageId)
{
    for (auto* page : pages)
        if (page->getPageId() == pageId)
            return switchToPage(page);
    return false;
}

bool Wizard::switchToPage(WizardPage* page)
{
    if (page == nullptr)
        return false;
    if (currentPage != nullptr)
    {
        // The current page gets no exception: switching to it again is refused unless it allows
        // its own id, and if it does, it is hidden and shown once more.
        if (!isIn(currentPage->getAllowedPageIds(), page->getPageId()))
            return false;
        currentPage->setVisible(false);
        currentPage->pageHidden();
    }
    currentPage = page;
    // The page can prepare itself here before it is seen. updateButtons follows, so a next id,
    // allowed set or button mode chosen in pageShown already counts.
    currentPage->pageShown();
    currentPage->setVisible(true);
    updateButtons();
    repaintHeader();
    return true;
}

void Wizard::updateButtons()
{
    if (currentPage == nullptr)
    {
        backButton.setEnabled(false);
        nextButton.setEnabled(false);
        return;
    }
    const auto allowed = currentPage->getAllowedPageIds();
    // With a page's defaults the previous id is -1 and the allowed set is empty, so Back is
    // disabled.
    backButton.setEnabled(isIn(allowed, currentPage->getPreviousPageId()));

    // Sets glyph, caption and state together, so that Next never keeps part of an earlier mode.
    // The caption is passed untranslated and looked up on each call.
    const auto setNext = [this](juce::juce_wchar codePoint, const char* caption, bool enabled)
    {
        nextButton.setLabelText(glyph(codePoint));
        nextButton.setButtonText(translate(caption));
        nextButton.setEnabled(enabled);
    };
    switch (currentPage->getNextButtonMode())
    {
    case WizardPage::nextButtonNext:
        setNext(circledRightGlyph, "Next", isIn(allowed, currentPage->getNextPageId()));
        break;
    case WizardPage::nextButtonFinish:
        // Finish leads to no page, so no id is checked.
        setNext(flagGlyph, "Finish", true);
        break;
    case WizardPage::nextButtonProcess:
        // Enabled without a look at the next id, but the click still goes through showPage, so a
        // target that is not allowed leaves the current page in place.
        setNext(cupGlyph, "Process", true);
        break;
    default:
        break;
    }
}

void Wizard::addListener(Listener* listener)
{
    listeners.push_back(listener);
}

void Wizard::showHelpButton()
{
    helpButton.setVisible(true);
    // Showing a child does not trigger a layout, and resized gives room only to a visible Help or
    // Menu button. Here Next and Back move left by 40 pixels: 32 for the button and 8 for the gap.
    resized();
}

void Wizard::showMenuButton()
{
    menuButton.setVisible(true);
    resized();
}

bool Wizard::save()
{
    return false;
}

void Wizard::resized()
{
    const int width = getWidth();
    // Hidden pages are sized too, so a switch needs no layout.
    for (auto* page : pages)
        page->setBounds(0, headerHeight, width, juce::jmax(0, getHeight() - headerHeight));

    // Right-aligned with an 8-pixel margin and 8-pixel gaps; when the header is too
    // narrow the leftmost buttons shrink first, down to nothing.
    const int buttonHeight = juce::jmax(0, headerHeight - 12);
    // The width still free, counted from the left margin. At a width of 640 with Help and Menu
    // hidden it starts at 624: Next covers 536 to 632, 520 is left after the gap, and Back covers
    // 432 to 528.
    int space = juce::jmax(0, width - 16);
    const std::pair<IconButton*, int> order[] = {
        {&menuButton, 32}, {&helpButton, 32}, {&nextButton, 96}, {&backButton, 96}};
    bool first = true;
    for (const auto& [button, nominalWidth] : order)
    {
        // Only Help and Menu give up their place when hidden; Next and Back are laid out
        // regardless.
        if (!button->isVisible() && (button == &menuButton || button == &helpButton))
            continue;
        // The gap is capped by what is left, so space never goes negative and a button without
        // room gets width 0.
        if (!first)
            space -= juce::jmin(space, 8);
        first = false;
        const int w = juce::jmin(nominalWidth, space);
        button->setBounds(space - w + 8, 6, w, buttonHeight);
        space -= w;
    }
}

void Wizard::buildStepShapes()
{
    stepShapes.clear();
    const auto h = static_cast<float>(headerHeight);
    float x = 0.0f;
    for (size_t i = 0; i < steps.size(); ++i)
    {
        // The added header height keeps the centred name clear of the notch and the tip. For a
        // 50-pixel name and a height of 40, w is 90 and the tip is at 110; the next step starts at
        // 91 with its notch at 111, one pixel further on.
        const auto w = std::ceil(headerFont.getStringWidthFloat(steps[i]->getName())) + h;
        juce::Path outline;
        outline.startNewSubPath(x, 0.0f);
        outline.lineTo(x + w, 0.0f);
        outline.lineTo(x + w + h / 2.0f, h / 2.0f);
        outline.lineTo(x + w, h);
        outline.lineTo(x, h);
        // The first step has no neighbour on its left, so its left edge stays straight.
        if (i > 0)
            outline.lineTo(x + h / 2.0f, h / 2.0f);
        outline.closeSubPath();
        stepShapes.push_back(outline);
        x += w + 1.0f;
    }
}

void Wizard::paint(juce::Graphics& g)
{
    const int width = getWidth();
    const auto h = static_cast<float>(headerHeight);
    g.setGradientFill(juce::ColourGradient(headerBaseColour.withMultipliedBrightness(1.4f), 0.0f, 0.0f,
                                           headerBaseColour.withMultipliedBrightness(1.1f), 0.0f, h, false));
    g.fillRect(0, 0, width, headerHeight);

    // Rebuilt on each paint, so changed page names and added steps are picked up. Until the first
    // paint there are no outlines, and findStepAt returns -1.
    buildStepShapes();
    const auto allowed = currentPage != nullptr ? currentPage->getAllowedPageIds() : std::set<int>();
    g.setFont(headerFont);
    for (size_t i = 0; i < steps.size(); ++i)
    {
        const auto* step = steps[i];
        auto colour = step == currentPage ? currentStepColour : otherStepColour;
        int shift = 0;
        // Pressed wins over hovered, since the mouse is normally over the step it presses. Its
        // name also moves one pixel right and down.
        if (static_cast<int>(i) == pressedStep)
        {
            colour = colour.withMultipliedBrightness(0.8f);
            shift = 1;
        }
        else if (static_cast<int>(i) == hoveredStep)
            colour = colour.withMultipliedBrightness(0.9f);

        const auto& outline = stepShapes[i];
        g.setGradientFill(juce::ColourGradient(colour.withMultipliedBrightness(1.2f), 0.0f, 0.0f,
                                               colour.withMultipliedBrightness(0.8f), 0.0f, h, false));
        g.fillPath(outline);

        // The current page's name stays fully black even if the page does not allow its own id;
        // the names of steps that cannot be reached are half transparent.
        const bool reachable = step == currentPage || isIn(allowed, step->getPageId());
        g.setColour(juce::Colour(reachable ? 0xff000000 : 0x7f000000));
        const auto bounds = outline.getBounds();
        g.drawText(step->getName(), static_cast<int>(bounds.getX()) + shift, shift, static_cast<int>(bounds.getWidth()),
                   headerHeight, juce::Justification::centred, true);
    }

    // Drawn last, so the faint line along the top edge also crosses the steps.
    g.setColour(headerBaseColour.withAlpha(juce::uint8(0x4c)));
    g.fillRect(0, 0, width, 1);
}

int Wizard::findStepAt(juce::Point<float> position) const
{
    int found = -1;
    // No early exit, so the last match wins.
    for (size_t i = 0; i < stepShapes.size(); ++i)
        if (stepShapes[i].contains(position, 1.0f))
            found = static_cast<int>(i);
    return found;
}

void Wizard::repaintHeader()
{
    repaint(0, 0, getWidth(), headerHeight);
}

void Wizard::mouseMove(const juce::MouseEvent& e)
{
    hoveredStep = findStepAt(e.position);
    repaintHeader();
}

void Wizard::mouseExit(const juce::MouseEvent&)
{
    hoveredStep = -1;
    repaintHeader();
}

void Wizard::mouseDown(const juce::MouseEvent& e)
{
    pressedStep = findStepAt(e.position);
    repaintHeader();
}

void Wizard::mouseUp(const juce::MouseEvent& e)
{
    // The release point decides, not the step that was pressed: letting go away from the steps
    // switches nothing.
    pressedStep = -1;
    // Each step hit is tried; switchToPage refuses the ones the current page does not allow.
    const auto hit = e.position;
    // The outlines date from the last paint while steps may have grown since, so the index is
    // checked against both sizes.
    for (size_t i = 0; i < stepShapes.size() && i < steps.size(); ++i)
        if (stepShapes[i].contains(hit, 1.0f))
            switchToPage(steps[i]);
    repaint();
}

void Wizard::buttonClicked(juce::Button* button)
{
    if (button == &backButton)
    {
        // The page is asked first and its previous id read afterwards, so backClicked may still
        // change where Back leads.
        if (currentPage != nullptr && currentPage->backClicked())
            showPage(currentPage->getPreviousPageId());
    }
    else if (button == &nextButton)
    {
        if (currentPage == nullptr || !currentPage->nextClicked())
            return;
        // Read after nextClicked, so the page's answer to the click can still change the mode and
        // the next id.
        if (currentPage->getNextButtonMode() == WizardPage::nextButtonFinish)
        {
            // The container may delete the wizard: nothing is touched afterwards.
            if (canClose())
                if (auto* owningContainer = getContainer())
                    owningContainer->closeDocumentView(this);
        }
        else
            showPage(currentPage->getNextPageId());
    }
    else if (button == &helpButton)
    {
        // Indexed, with the size read on each pass, because a listener added during the call could
        // reallocate the vector and invalidate iterators.
        for (size_t i = 0; i < listeners.size(); ++i)
            listeners[i]->helpRequested(this, &helpButton);
    }
    else if (button == &menuButton)
    {
        for (size_t i = 0; i < listeners.size(); ++i)
            listeners[i]->menuRequested(this, &menuButton);
    }
}
} // namespace kelm::ui
