/*
 * Walks the wizard from page to page and checks the moves, names and buttons offered on the way.
 * The parameterised test follows a road of allowed moves to the row's page, compares what the page
 * shows, tries the moves it must refuse and clicks Back last, because that leaves the page. The
 * other tests start from a new wizard and cover the step header, the tiles, the way back from page
 * 128 and the question Finish asks. Clicks take effect through the message loop, so messages are
 * pumped before a result is read.
 */
#include "app/wizard/CleaningWizardPage.h"
#include "tests/app/wizard/WizardTestSupport.h"
#include "tests/support/gui/ChildLookup.h"
#include "tests/support/gui/ScriptedModals.h"

#include <gtest/gtest.h>

#include <map>

namespace kelm::test::pageflowtest
{
namespace
{
// The candidates for the refusal check. A new page needs an entry here as well as in the roads and
// the rows, or moves to it go unchecked.
const std::vector<int> allPageIds = {16, 32, 48, 64, 80, 96, 112, 128};

// How the user gets to each page from the start page, one allowed move at a time.
const std::map<int, std::vector<int>> roads = {{16, {}},
                                               {32, {32}},
                                               {48, {48}},
                                               {64, {32, 64}},
                                               {80, {32, 64, 80}},
                                               {96, {32, 64, 80, 96}},
                                               {112, {32, 64, 80, 112}},
                                               {128, {32, 64, 80, 96, 128}}};

struct FlowRow
{
    int pageId;
    const char* name;
    bool step;
    const char* nextText;
    bool nextEnabled;
    bool backEnabled;
    int backTarget;
    // -1 means there is no page to go to and says nothing about the button: on 112 Next is enabled
    // as Finish, while on 80 it is disabled because a tile picks between 96 and 112.
    int nextTarget;
    std::set<int> reachable;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of FlowRow.
// Without it a failed row would be printed as raw bytes.
void PrintTo(const FlowRow& row, std::ostream* os)
{
    *os << "page " << row.pageId;
}

const FlowRow flowRows[] = {
    {16, "Import", true, "Next", false, false, -1, -1, {32, 48}},
    {32, "", false, "Next", true, true, 16, 64, {16, 64}},
    {48, "", false, "Next", true, true, 16, 64, {16, 64}},
    {64, "Repair", true, "Next", true, true, 16, 80, {16, 80}},
    {80, "Export", true, "Next", false, true, 64, -1, {16, 64, 96, 112}},
    {96, "", false, "Process", true, true, 80, 128, {16, 64, 80, 128}},
    {112, "", false, "Finish", true, true, 80, -1, {16, 64, 80}},
    {128, "Progress", false, "Finish", true, true, 80, -1, {80}},
};

// Expects a wizard on the start page, where the roads begin: for 96 it shows 32, 64, 80 and 96 in
// turn. An id without a road makes at() throw.
void goTo(ProbedWizard& wizard, int pageId)
{
    for (const int id : roads.at(pageId))
        ASSERT_TRUE(wizard.showPage(id)) << "to " << id;
    ASSERT_EQ(wizard.getCurrentPage()->getPageId(), pageId);
}

class PageFlowTest : public testing::TestWithParam<FlowRow>
{
protected:
    WizardServices services;
    // Declared after the services it is built from, so it is also destroyed before them.
    ProbedWizard wizard{services};
};

TEST_P(PageFlowTest, PageOffersItsButtonsAndMovesOnlyWhereItAllows)
{
    const auto& row = GetParam();
    goTo(wizard, row.pageId);
    auto* page = wizard.getCurrentPage();
    EXPECT_EQ(page->getName(), row.name);
    EXPECT_EQ(page->getAllowedPageIds(), row.reachable);
    const auto steps = wizard.getSteps();
    EXPECT_EQ(std::find(steps.begin(), steps.end(), page) != steps.end(), row.step);

    auto& next = wizard.button("nextButton");
    auto& back = wizard.button("backButton");
    EXPECT_EQ(next.getButtonText(), row.nextText);
    EXPECT_EQ(next.isEnabled(), row.nextEnabled);
    EXPECT_EQ(back.isEnabled(), row.backEnabled);
    EXPECT_EQ(page->getPreviousPageId(), row.backTarget);
    EXPECT_EQ(page->getNextPageId(), row.nextTarget);

    // A page outside the allowed set is refused and nothing changes.
    for (const int id : allPageIds)
    {
        // No row lists its own page, so showing the current page again must be refused too. On
        // page 80 the loop tries 32, 48, 80 and 128.
        if (row.reachable.count(id) != 0)
            continue;
        EXPECT_FALSE(wizard.showPage(id)) << row.pageId << " -> " << id;
        EXPECT_EQ(wizard.getCurrentPage(), page);
        EXPECT_TRUE(page->isVisible());
    }
    EXPECT_EQ(next.getButtonText(), row.nextText);

    if (row.backEnabled)
    {
        back.triggerClick();
        pumpMessages(20);
        EXPECT_EQ(wizard.getCurrentPage()->getPageId(), row.backTarget);
        EXPECT_FALSE(page->isVisible());
    }
}

INSTANTIATE_TEST_SUITE_P(EightPages, PageFlowTest, testing::ValuesIn(flowRows),
                         [](const testing::TestParamInfo<FlowRow>& testInfo)
                         { return "Page" + std::to_string(testInfo.param.pageId); });

class WizardFlowTest : public testing::Test
{
protected:
    WizardServices services;
    ProbedWizard wizard{services};
};

TEST_F(WizardFlowTest, HeaderShowsTheThreeSteps)
{
    juce::StringArray names;
    for (auto* step : wizard.getSteps())
        names.add(step->getName());
    EXPECT_EQ(names, juce::StringArray("Import", "Repair", "Export"));
    EXPECT_EQ(wizard.getPages().size(), 9u); // the eight pages and the test's spy
}

TEST_F(WizardFlowTest, TilesMoveOnAtOnceWithAnEmptyClip)
{
    const struct
    {
        int from;
        const char* tile;
        int to;
    } rows[] = {
        {16, "recordButton", 48}, {16, "importFilesButton", 32}, {80, "burnButton", 112}, {80, "saveFilesButton", 96}};
    for (const auto& row : rows)
    {
        // A new wizard per row, since a tile leaves its page and goTo starts from the start page.
        ProbedWizard fresh(services);
        ASSERT_EQ(fresh.clip->getLength(), 0);
        goTo(fresh, row.from);
        auto* tile = findChildByName<juce::Button>(*fresh.getCurrentPage(), row.tile);
        ASSERT_NE(tile, nullptr) << row.tile;
        tile->triggerClick();
        pumpMessages(20);
        EXPECT_EQ(fresh.getCurrentPage()->getPageId(), row.to) << row.tile;
    }
}

TEST_F(WizardFlowTest, ExportTabLeadsBackFromTheProgressPage)
{
    for (const int id : {32, 64, 80, 96, 128})
        ASSERT_TRUE(wizard.showPage(id));
    wizard.setSize(1024, 560);
    wizard.clickStep(0); // "Import": not reachable from here
    EXPECT_EQ(wizard.getCurrentPage()->getPageId(), 128);
    wizard.clickStep(1); // "Repair": neither
    EXPECT_EQ(wizard.getCurrentPage()->getPageId(), 128);
    wizard.clickStep(2);
    EXPECT_EQ(wizard.getCurrentPage()->getPageId(), 80);
}

// Counts the close requests and agrees to them without destroying the view, so the wizard can
// still be questioned afterwards.
class ClosingContainer : public ui::BaseDocumentViewContainer
{
public:
    void documentViewChanged(ui::BaseDocumentView*) override {}
    bool closeDocumentView(ui::BaseDocumentView*) override
    {
        ++closeRequests;
        return true;
    }
    int closeRequests = 0;
};

TEST_F(WizardFlowTest, FinishAsksBeforeAnyExportAndNoKeepsTheWizard)
{
    ClosingContainer container;
    wizard.setContainer(&container);
    for (const int id : {32, 64, 80, 112})
        ASSERT_TRUE(wizard.showPage(id));

    ScriptedModals modals;
    // The answer is scripted before the click, because the question comes up while the messages
    // are pumped.
    modals.pressButton("No");
    wizard.button("nextButton").triggerClick();
    pumpMessages(20);
    EXPECT_EQ(container.closeRequests, 0);
    EXPECT_EQ(wizard.getCurrentPage()->getPageId(), 112);

    modals.pressButton("Yes");
    wizard.button("nextButton").triggerClick();
    pumpMessages(20);
    EXPECT_EQ(container.closeRequests, 1);
    // The close that follows (the application quitting) does not ask again.
    EXPECT_TRUE(wizard.canClose());

    // Once audio was exported, Finish asks nothing.
    ProbedWizard exported(services);
    exported.setContainer(&container);
    // Set by hand in place of a real export. No answer is scripted for this wizard.
    exported.audioExported = true;
    for (const int id : {32, 64, 80, 112})
        ASSERT_TRUE(exported.showPage(id));
    exported.button("nextButton").triggerClick();
    pumpMessages(20);
    // Both wizards share the container, so this close raises the count from 1 to 2.
    EXPECT_EQ(container.closeRequests, 2);
}
} // namespace
} // namespace kelm::test::pageflowtest
