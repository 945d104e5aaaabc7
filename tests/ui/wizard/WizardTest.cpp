/*
 * Drives the wizard through its header buttons, painted steps and listeners, and tests the
 * question a document asks before it closes. TestPage answers navigation queries from public
 * fields and logs being shown or hidden; TestWizard gives access to buttons and step outlines and
 * simulates clicks. Tests add pages, set the fields, act, and compare the current page, button
 * states, pixels or a log. Step outlines come from painting, so a render must precede a click on a
 * step, and answers to a box are scripted before it opens.
 */
#include "ui/wizard/Wizard.h"
#include "tests/support/gui/GuiTestSupport.h"
#include "tests/support/gui/ScriptedModals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

namespace kelm::ui::wizardtest
{
namespace
{
using Log = std::vector<std::string>;

// A page whose answers a test can change after it was added. The buttons follow such a change on
// updateButtons() or on the next page switch.
class TestPage : public WizardPage
{
public:
    TestPage(Wizard* wizard, int id, const juce::String& name, Log& eventLog) : WizardPage(wizard), log(eventLog)
    {
        setPageId(id);
        setName(name);
    }

    void pageShown() override { record("shown"); }
    void pageHidden() override { record("hidden"); }
    int getNextPageId() override { return nextId; }
    int getPreviousPageId() override { return previousId; }
    std::set<int> getAllowedPageIds() override { return allowed; }
    int getNextButtonMode() override { return mode; }

    // showPage() asks the current page for this set, not the target; left empty, it forbids a
    // switch to the other pages.
    std::set<int> allowed;
    // No page here has the ID -1, so by default there is no neighbour to go to.
    int nextId = -1;
    int previousId = -1;
    int mode = WizardPage::nextButtonNext;

private:
    void record(const char* event)
    {
        // The entry holds the visibility at the moment of the call, which tells a call made before
        // setVisible() from one made after it.
        log.push_back(std::string(event) + " " + getName().toStdString() + (isVisible() ? " visible" : " hidden"));
    }

    Log& log;
};

class TestWizard : public Wizard
{
public:
    // The name turns up in the container's log as "close Doc".
    TestWizard() { setName("Doc"); }

    bool hasUnsavedChanges() override { return unsaved; }
    bool save() override
    {
        log.push_back("save");
        return true;
    }

    // Finds a direct child by component ID. The result is dereferenced, so the ID must be that of
    // an IconButton.
    IconButton& button(const juce::String& id) { return *dynamic_cast<IconButton*>(findChildWithID(id)); }
    // One outline per step in page order, in the wizard's coordinates, as left by the last paint.
    const std::vector<juce::Path>& shapes() const { return stepShapes; }

    void click(const juce::String& id)
    {
        // triggerClick() posts a message instead of calling the handler, so the click takes effect
        // while messages are pumped.
        button(id).triggerClick();
        test::pumpMessages(30);
    }

    // The press position equals the current one and the click count is 1, as for a click without a
    // drag.
    juce::MouseEvent eventAt(juce::Point<float> position)
    {
        const auto source = juce::Desktop::getInstance().getMainMouseSource();
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent(source, position, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, this, this, now, position, now, 1,
                                false);
    }

    // Calls the mouse handlers directly, so child components take no part. The centre is copied
    // first, so press and release use the same point even if the outlines are rebuilt in between.
    void clickStep(int index)
    {
        createComponentSnapshot(getLocalBounds(), true, 1.0f); // the outlines of the last paint are hit-tested
        const auto centre = stepShapes[static_cast<size_t>(index)].getBounds().getCentre();
        mouseDown(eventAt(centre));
        mouseUp(eventAt(centre));
    }

    bool unsaved = false;
    // Takes the saves and, through Container, the closings, so their order can be read from one
    // list.
    Log log;
};

// Plays the host of the document: it notes the request to close and agrees to it.
class Container : public BaseDocumentViewContainer
{
public:
    explicit Container(Log& eventLog) : log(eventLog) {}
    void documentViewChanged(BaseDocumentView*) override {}
    bool closeDocumentView(BaseDocumentView* view) override
    {
        log.push_back("close " + view->getName().toStdString());
        return true;
    }
    Log& log;
};

juce::Rectangle<int> boundsOf(TestWizard& wizard, const juce::String& id)
{
    return wizard.button(id).getBounds();
}

TEST(WizardTest, HeaderButtonsStandRightAlignedAndShrinkFromTheLeft)
{
    // Places are worked out from the right with margins and gaps of 8. At 640 the menu ends at 632
    // and starts at 600; help starts at 600 - 8 - 32 = 560, next at 560 - 8 - 96 = 456 and back at
    // 456 - 8 - 96 = 352. At 100 the next button gets the 84 pixels between the margins and back
    // gets none. At 10 there is no room, and widths stop at 0 instead of turning negative.
    const struct
    {
        int width;
        bool extras;
        juce::Rectangle<int> menu, help, next, back;
    } rows[] = {
        {640, true, {600, 6, 32, 28}, {560, 6, 32, 28}, {456, 6, 96, 28}, {352, 6, 96, 28}},
        {640, false, {}, {}, {536, 6, 96, 28}, {432, 6, 96, 28}},
        {100, false, {}, {}, {8, 6, 84, 28}, {8, 6, 0, 28}},
        {10, true, {8, 6, 0, 28}, {8, 6, 0, 28}, {8, 6, 0, 28}, {8, 6, 0, 28}},
    };
    for (const auto& row : rows)
    {
        TestWizard wizard;
        if (row.extras)
        {
            wizard.showHelpButton();
            wizard.showMenuButton();
        }
        wizard.setSize(row.width, 480);
        const auto context = "width " + std::to_string(row.width);
        EXPECT_EQ(boundsOf(wizard, "nextButton"), row.next) << context;
        EXPECT_EQ(boundsOf(wizard, "backButton"), row.back) << context;
        if (row.extras)
        {
            EXPECT_EQ(boundsOf(wizard, "menuButton"), row.menu) << context;
            EXPECT_EQ(boundsOf(wizard, "helpButton"), row.help) << context;
        }
        EXPECT_EQ(wizard.button("helpButton").isVisible(), row.extras);
        for (const auto* id : {"nextButton", "backButton", "helpButton", "menuButton"})
        {
            // A click on a header button must leave the keyboard focus where it was, for instance
            // in a field of the page.
            EXPECT_FALSE(wizard.button(id).getWantsKeyboardFocus()) << id;
            EXPECT_FALSE(wizard.button(id).getMouseClickGrabsKeyboardFocus()) << id;
        }
    }
}

TEST(WizardTest, PagesFillTheAreaBelowTheHeaderVisibleOrNot)
{
    Log log;
    TestWizard wizard;
    TestPage first(&wizard, 1, "Import", log), second(&wizard, 2, "Repair", log);
    wizard.addPage(&first, true);
    wizard.addPage(&second, false);
    wizard.setSize(500, 300);
    // The header takes 40 pixels, which leaves 300 - 40 = 260. The hidden page is laid out as
    // well, so it has its size before it is shown.
    EXPECT_EQ(first.getBounds(), juce::Rectangle<int>(0, 40, 500, 260));
    EXPECT_EQ(second.getBounds(), juce::Rectangle<int>(0, 40, 500, 260));
    EXPECT_TRUE(first.isVisible());
    EXPECT_FALSE(second.isVisible());
}

// A null page used to be stored and dereferenced by the next switch or paint.
TEST(WizardTest, NullPageIsIgnored)
{
    TestWizard wizard;
    wizard.addPage(nullptr, true);
    EXPECT_EQ(wizard.getCurrentPage(), nullptr);
    EXPECT_FALSE(wizard.showPage(-1));
    EXPECT_FALSE(wizard.button("nextButton").isEnabled());
    EXPECT_FALSE(wizard.button("backButton").isEnabled());
    EXPECT_TRUE(wizard.createComponentSnapshot(wizard.getLocalBounds(), true, 1.0f).isValid());
    // These are the four header buttons; help and menu are children even while hidden.
    EXPECT_EQ(wizard.getNumChildComponents(), 4);
}

TEST(WizardTest, StepsAreArrowsSizedByTheirNamesOnePixelApart)
{
    Log log;
    TestWizard wizard;
    TestPage a(&wizard, 1, "Import", log), b(&wizard, 2, "Repair and restore", log), c(&wizard, 3, "Export", log);
    for (auto* page : {&a, &b, &c})
        wizard.addPage(page, true);
    // Painting fills in the outlines that are read below.
    wizard.createComponentSnapshot(wizard.getLocalBounds(), true, 1.0f);
    ASSERT_EQ(wizard.shapes().size(), 3u);
    const juce::Font font(16.0f);
    float x = 0.0f;
    for (size_t i = 0; i < 3; ++i)
    {
        const auto* page = i == 0 ? &a : i == 1 ? &b : &c;
        // A name 45.3 wide gives 46 + 40 = 86. The outline with its tip is then 106 wide, and the
        // next step starts at 87.
        const auto w = std::ceil(font.getStringWidthFloat(page->getName())) + 40.0f;
        const auto bounds = wizard.shapes()[i].getBounds();
        EXPECT_FLOAT_EQ(bounds.getX(), x) << i;
        EXPECT_FLOAT_EQ(bounds.getWidth(), w + 20.0f) << i; // the tip reaches 20 further
        EXPECT_FLOAT_EQ(bounds.getHeight(), 40.0f) << i;
        // The first step has no notch; every later one takes the tip of the step before it.
        EXPECT_EQ(wizard.shapes()[i].contains(x + 5.0f, 20.0f), i == 0) << i;
        // The next step starts one pixel after the body, not after the tip, which reaches into its
        // notch.
        x += w + 1.0f;
    }
}

juce::Colour pixel(const juce::Image& image, float x, int y)
{
    return image.getPixelAt(static_cast<int>(x), y);
}

// Alpha is left out, so the colours are compared by red, green and blue alone.
void expectNear(juce::Colour got, juce::Colour want, const std::string& context, int tolerance = 3)
{
    const auto text = context + ": got " + got.toDisplayString(true).toStdString() + ", want " +
                      want.toDisplayString(true).toStdString();
    EXPECT_NEAR(got.getRed(), want.getRed(), tolerance) << text;
    EXPECT_NEAR(got.getGreen(), want.getGreen(), tolerance) << text;
    EXPECT_NEAR(got.getBlue(), want.getBlue(), tolerance) << text;
}

// The gradient colour at the centre of pixel row y of a 40-pixel header.
juce::Colour stepColourAtRow(juce::Colour colour, int y)
{
    // Brightness runs from 1.2 times at the top edge to 0.8 times at the bottom. Row 2 has its
    // centre at 2.5 / 40 = 0.0625 and row 37 at 0.9375, so the grey comes out near 1.175 and 0.825
    // of its brightness.
    const juce::ColourGradient gradient(colour.withMultipliedBrightness(1.2f), 0.0f, 0.0f,
                                        colour.withMultipliedBrightness(0.8f), 0.0f, 40.0f, false);
    return gradient.getColourAtPosition((y + 0.5) / 40.0);
}

// The box of the darkest pixels (the label) inside a step, and their darkest brightness.
std::pair<juce::Rectangle<int>, float> labelInk(const juce::Image& image, juce::Rectangle<float> step)
{
    // The first pass finds the darkest brightness, the second joins the pixels within 0.05 of it
    // into a box. A limit relative to the darkest pixel works for full and for half transparent
    // labels.
    float darkest = 1.0f;
    juce::Rectangle<int> box;
    // Leaves out the 20 pixels of notch and tip at the sides and the outermost rows, so that what
    // lies beyond the arrow is not taken for the label.
    const auto area = step.reduced(20.0f, 2.0f).toNearestInt();
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            darkest = std::min(darkest, image.getPixelAt(x, y).getBrightness());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (image.getPixelAt(x, y).getBrightness() < darkest + 0.05f)
                box = box.isEmpty() ? juce::Rectangle<int>(x, y, 1, 1) : box.getUnion({x, y, 1, 1});
    return {box, darkest};
}

class WizardStepsPaintTest : public testing::Test
{
protected:
    WizardStepsPaintTest()
    {
        for (auto* page : {&a, &b, &c})
            wizard.addPage(page, true);
        // Page 1 is current after adding and must allow 2 for showPage(2) to pass. Page 2 then
        // allows 1, so step 1 can be reached and step 3 cannot.
        a.allowed = {2};
        b.allowed = {1};
        EXPECT_TRUE(wizard.showPage(2));
    }

    // Also refreshes the step outlines that shapes() returns and the mouse handlers test against.
    juce::Image render() { return wizard.createComponentSnapshot(wizard.getLocalBounds(), true, 1.0f); }

    Log log;
    // Declared between the log and the pages: the pages take its address and are destroyed before
    // it.
    TestWizard wizard;
    TestPage a{&wizard, 1, "Import", log}, b{&wizard, 2, "Repair", log}, c{&wizard, 3, "Export", log};
};

TEST_F(WizardStepsPaintTest, CurrentStepIsAmberOthersGreyLitFromAbove)
{
    const auto image = render();
    const juce::Colour amber(0xffeeac18), grey(0xffc3c6cc);
    const struct
    {
        size_t step;
        juce::Colour colour;
    } rows[] = {{0, grey}, {1, amber}, {2, grey}};
    for (const auto& row : rows)
    {
        // An offset of 24 lies past the notch, which is 20 deep; rows 2 and 37 lie near the edges,
        // clear of the label.
        const auto x = wizard.shapes()[row.step].getBounds().getX() + 24.0f;
        for (const int y : {2, 37})
            expectNear(pixel(image, x, y), stepColourAtRow(row.colour, y),
                       "step " + std::to_string(row.step) + " row " + std::to_string(y));
    }
}

TEST_F(WizardStepsPaintTest, PressedStepIsDarkerWithItsLabelShifted)
{
    // Rendered before the press, both as the picture to compare with and for the outlines the
    // press is tested against.
    const auto before = render();
    const auto step = wizard.shapes()[0].getBounds();
    wizard.mouseDown(wizard.eventAt(step.getCentre()));
    const auto pressed = render();
    // The press takes the base colour to 0.8 of its brightness, and the gradient is then built
    // from that.
    expectNear(pixel(pressed, step.getX() + 24.0f, 2),
               stepColourAtRow(juce::Colour(0xffc3c6cc).withMultipliedBrightness(0.8f), 2), "pressed");
    // Equal boxes apart from the offset mean that the label moved one pixel right and down and
    // kept its size.
    EXPECT_EQ(labelInk(pressed, step).first, labelInk(before, step).first.translated(1, 1));
}

TEST_F(WizardStepsPaintTest, HoveredStepIsSlightlyDarkerUntilTheMouseLeaves)
{
    render(); // the outlines of the last paint are hit-tested
    const auto step = wizard.shapes()[0].getBounds();
    const juce::Colour grey(0xffc3c6cc);
    wizard.mouseMove(wizard.eventAt(step.getCentre()));
    // The factor 0.9 sets hovering apart from a press, which uses 0.8.
    expectNear(pixel(render(), step.getX() + 24.0f, 2), stepColourAtRow(grey.withMultipliedBrightness(0.9f), 2),
               "hovered");
    wizard.mouseExit(wizard.eventAt({-5.0f, -5.0f}));
    expectNear(pixel(render(), step.getX() + 24.0f, 2), stepColourAtRow(grey, 2), "left");
}

TEST_F(WizardStepsPaintTest, LabelsOfUnreachableStepsAreHalfTransparent)
{
    const auto image = render();
    // Step 1 is allowed from the current page and step 2 is current; step 3 is neither.
    EXPECT_LT(labelInk(image, wizard.shapes()[0].getBounds()).second, 0.15f);
    EXPECT_LT(labelInk(image, wizard.shapes()[1].getBounds()).second, 0.15f);
    // Black at half alpha over a grey of brightness 0.8 gives about 0.4, between the two limits.
    const float dimmed = labelInk(image, wizard.shapes()[2].getBounds()).second;
    EXPECT_GT(dimmed, 0.3f);
    EXPECT_LT(dimmed, 0.6f);
}

enum class Action
{
    none,
    clickNext,
    clickBack,
    clickThirdStep,
    showUnknownPage,
    showThirdPage
};

// One case: the answers of page 1, an action, and the state expected afterwards. The button fields
// describe the page that is current at the end, which need not be page 1.
struct PageRow
{
    const char* name;
    std::set<int> allowed;
    int nextId, previousId, mode;
    Action action;
    int expectedPage;
    bool backEnabled, nextEnabled;
    const char* nextText;
    juce::juce_wchar nextGlyph;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of the raw
// bytes of the struct.
void PrintTo(const PageRow& row, std::ostream* os)
{
    *os << row.name;
}

class WizardPagesTest : public testing::TestWithParam<PageRow>
{
};

TEST_P(WizardPagesTest, CurrentPageDecidesButtonsAndSwitches)
{
    const auto& row = GetParam();
    Log log;
    TestWizard wizard;
    TestPage a(&wizard, 1, "Import", log), b(&wizard, 2, "Repair", log), c(&wizard, 3, "Export", log);
    for (auto* page : {&a, &b, &c})
        wizard.addPage(page, true);
    a.allowed = row.allowed;
    a.nextId = row.nextId;
    a.previousId = row.previousId;
    a.mode = row.mode;
    // The fields were changed after page 1 had become current, so the buttons still show its
    // defaults until they are updated.
    wizard.updateButtons();

    switch (row.action)
    {
    case Action::none:
        break;
    case Action::clickNext:
        wizard.click("nextButton");
        break;
    case Action::clickBack:
        wizard.click("backButton");
        break;
    case Action::clickThirdStep:
        wizard.clickStep(2);
        break;
    case Action::showUnknownPage:
        EXPECT_FALSE(wizard.showPage(99));
        break;
    case Action::showThirdPage:
        // Serves both outcomes: the call must report success exactly when the row ends on page 3.
        EXPECT_EQ(wizard.showPage(3), row.expectedPage == 3);
        break;
    }

    ASSERT_NE(wizard.getCurrentPage(), nullptr);
    EXPECT_EQ(wizard.getCurrentPage()->getPageId(), row.expectedPage);
    // The current page alone is visible, though the three were added alike.
    for (auto* page : {&a, &b, &c})
        EXPECT_EQ(page->isVisible(), page->getPageId() == row.expectedPage) << page->getName();
    auto& next = wizard.button("nextButton");
    EXPECT_EQ(wizard.button("backButton").isEnabled(), row.backEnabled);
    EXPECT_EQ(next.isEnabled(), row.nextEnabled);
    EXPECT_EQ(next.getButtonText(), row.nextText);
    EXPECT_EQ(next.getLabelText(), juce::String::charToString(row.nextGlyph));
}

// Code points from Unicode's private use area, which have no standard glyph; the button carries
// one as its label text.
constexpr juce::juce_wchar nextGlyph = 0xf138, finishGlyph = 0xf024, processGlyph = 0xf0f4;

// In mode 0, Next is enabled when its target is in the allowed set, as Back is: with {2}, next 2
// and previous 3, Next is on and Back off. After a switch the new page's empty set turns both off.
// Modes 1 and 2 enable Next with an empty set too, but a click in mode 2 still goes nowhere if the
// target is not allowed. For mode 7 the button stays as addPage() left it, a disabled Next. The
// row names become test names, so they hold no spaces.
INSTANTIATE_TEST_SUITE_P(
    Rows, WizardPagesTest,
    testing::Values(
        PageRow{"EmptyAllowedSetDisablesBothAndIgnoresSteps",
                {},
                2,
                3,
                0,
                Action::clickThirdStep,
                1,
                false,
                false,
                "Next",
                nextGlyph},
        PageRow{"UnknownIdIsRefused", {2, 3}, 2, 3, 0, Action::showUnknownPage, 1, true, true, "Next", nextGlyph},
        PageRow{"DisallowedPageIsRefusedAndNothingChanges",
                {2},
                2,
                3,
                0,
                Action::showThirdPage,
                1,
                false,
                true,
                "Next",
                nextGlyph},
        PageRow{"NextLeadsToTheNextPage", {2}, 2, -1, 0, Action::clickNext, 2, false, false, "Next", nextGlyph},
        PageRow{"BackLeadsToThePreviousPage", {3}, -1, 3, 0, Action::clickBack, 3, false, false, "Next", nextGlyph},
        PageRow{"AllowedStepIsSwitchedTo", {3}, -1, -1, 0, Action::clickThirdStep, 3, false, false, "Next", nextGlyph},
        PageRow{"ProcessIsEnabledButGoesNowhereDisallowed",
                {},
                3,
                -1,
                2,
                Action::clickNext,
                1,
                false,
                true,
                "Process",
                processGlyph},
        PageRow{"FinishIsAlwaysEnabled", {}, -1, -1, 1, Action::none, 1, false, true, "Finish", finishGlyph},
        PageRow{"UnknownModeLeavesNextAsItWas", {}, 2, -1, 7, Action::none, 1, false, false, "Next", nextGlyph}),
    [](const testing::TestParamInfo<PageRow>& testInfo) { return testInfo.param.name; });

TEST(WizardTest, PagesHearOfBeingShownBeforeVisibleAndOfBeingHiddenAfter)
{
    Log log;
    TestWizard wizard;
    TestPage a(&wizard, 1, "A", log), b(&wizard, 2, "B", log);
    a.allowed = {2};
    // The first page becomes current without any check; later pages wait hidden.
    wizard.addPage(&a, false);
    wizard.addPage(&b, false);
    EXPECT_EQ(log, (Log{"shown A hidden"}));
    // The switch hides A before telling it and tells B before showing it, so a page can prepare
    // itself unseen.
    EXPECT_TRUE(wizard.showPage(2));
    EXPECT_EQ(log, (Log{"shown A hidden", "hidden A hidden", "shown B hidden"}));
    EXPECT_TRUE(b.isVisible());
}

TEST(WizardTest, FinishAsksToCloseThenClosesThroughTheContainer)
{
    const struct
    {
        const char* answer;
        Log expected;
    } rows[] = {{"Yes", {"save", "close Doc"}}, {"No", {"close Doc"}}, {"Cancel", {}}};
    for (const auto& row : rows)
    {
        // Page events go to a log of their own, which leaves wizard.log to saves and closings.
        Log pageLog;
        TestWizard wizard;
        Container container(wizard.log);
        wizard.setContainer(&container);
        wizard.unsaved = true;
        TestPage page(&wizard, 1, "Export", pageLog);
        page.mode = WizardPage::nextButtonFinish;
        wizard.addPage(&page, true);

        test::ScriptedModals modals;
        // Scripted before the click, because the box opens and is answered while click() pumps
        // messages.
        modals.pressButton(row.answer);
        wizard.click("nextButton");
        // Yes saves and then closes, No closes without saving, and Cancel does neither.
        EXPECT_EQ(wizard.log, row.expected) << row.answer;
    }
}

TEST(WizardTest, HelpAndMenuTellEveryListenerInOrder)
{
    // Notes who was told what and which button was passed, so one log shows both the order of the
    // listeners and the sender.
    struct Recorder : Wizard::Listener
    {
        Recorder(const char* recorderName, Log& eventLog) : name(recorderName), log(eventLog) {}
        void helpRequested(Wizard*, juce::Button* button) override
        {
            log.push_back(name + " help " + button->getComponentID().toStdString());
        }
        void menuRequested(Wizard*, juce::Button* button) override
        {
            log.push_back(name + " menu " + button->getComponentID().toStdString());
        }
        std::string name;
        Log& log;
    };
    Log log;
    TestWizard wizard;
    wizard.showHelpButton();
    wizard.showMenuButton();
    Recorder first("first", log), second("second", log);
    wizard.addListener(&first);
    wizard.addListener(&second);
    wizard.click("helpButton");
    wizard.click("menuButton");
    EXPECT_EQ(log, (Log{"first help helpButton", "second help helpButton", "first menu menuButton",
                        "second menu menuButton"}));
}

// A document whose unsaved state and save result are set by the test; it counts the calls to
// save().
class Document : public BaseDocumentView
{
public:
    Document() : BaseDocumentView("Doc") {}
    bool hasUnsavedChanges() override { return unsaved; }
    bool save() override
    {
        ++saves;
        return saveResult;
    }
    bool unsaved = true;
    bool saveResult = true;
    int saves = 0;
};

TEST(BaseDocumentViewTest, CanCloseAsksOnlyWithUnsavedChanges)
{
    // Yes lets the document close just when save() succeeds: {true, 0, false, false, 1} tries
    // once, fails and stays open. No closes with 0 saves. Cancel and a closed box both keep the
    // document open.
    const struct
    {
        bool unsaved;
        int pressed; // index of Yes, No, Cancel; -1 closes the box; -2 expects no box
        bool saveResult;
        bool expected;
        int saves;
    } rows[] = {{false, -2, true, true, 0}, {true, 0, true, true, 1},  {true, 0, false, false, 1},
                {true, 1, true, true, 0},   {true, 2, true, false, 0}, {true, -1, true, false, 0}};
    for (const auto& row : rows)
    {
        Document document;
        document.unsaved = row.unsaved;
        document.saveResult = row.saveResult;
        test::ScriptedModals modals;
        // Without unsaved changes no answer is scripted, as no box is expected.
        if (row.pressed != -2)
            modals.answerMessageBox(
                [&row](const MessageBoxRequest& request)
                {
                    EXPECT_EQ(request.title, "You might lose some changes!");
                    EXPECT_EQ(request.message, "Save changes to Doc?");
                    EXPECT_EQ(request.icon, juce::MessageBoxIconType::QuestionIcon);
                    EXPECT_EQ(request.buttons, juce::StringArray("Yes", "No", "Cancel"));
                    return row.pressed;
                });
        // Must run before saves is read, since the count is its result.
        EXPECT_EQ(document.canClose(), row.expected) << row.pressed;
        EXPECT_EQ(document.saves, row.saves) << row.pressed;
    }
}
} // namespace
} // namespace kelm::ui::wizardtest
