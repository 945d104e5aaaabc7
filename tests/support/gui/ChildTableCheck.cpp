/*
 * Builds a screen while a bracketing translation is installed, then compares it with its table.
 * Rows are first paired with children by component id; the name, text and tooltip checks and the
 * bounds checks at several sizes then use that pairing by row index.
 */
#include "tests/support/gui/ChildTableCheck.h"

#include "core/TranslationHook.h"

#include <gtest/gtest.h>

namespace kelm::test
{
ScopedBracketTranslation::ScopedBracketTranslation()
{
    setTranslationFunction([](const std::string& text) { return "[" + text + "]"; });
}

ScopedBracketTranslation::~ScopedBracketTranslation()
{
    // Installs an empty function, not the one that was set before, so these scopes do not nest.
    setTranslationFunction({});
}

namespace
{
/** The screen's children that the rows name, in row order; null where a row found no child. */
std::vector<juce::Component*> matchRows(juce::Component& screen, const std::vector<ui::ChildSpec>& rows)
{
    std::vector<juce::Component*> matched;
    // Shared by all rows, so a search resumes just after the last match. Children a, x, b satisfy
    // rows a, b; for rows b, a the second gets null, as does every row after a miss.
    int next = 0;
    for (const auto& row : rows)
    {
        juce::Component* found = nullptr;
        for (; next < screen.getNumChildComponents() && found == nullptr; ++next)
            if (screen.getChildComponent(next)->getComponentID() == row.id)
                found = screen.getChildComponent(next);
        matched.push_back(found);
    }
    return matched;
}
} // namespace

void expectScreenFollowsTable(const ScreenTableCase& screen, const std::vector<juce::Point<int>>& sizes)
{
    SCOPED_TRACE(screen.name);
    // Must come before make(), so that texts translated during construction get their brackets.
    ScopedBracketTranslation translation;
    auto component = screen.make();
    const auto rows = screen.table();
    ASSERT_FALSE(rows.empty());
    const auto children = matchRows(*component, rows);

    for (std::size_t i = 0; i < rows.size(); ++i)
    {
        SCOPED_TRACE(std::string("row ") + std::to_string(i) + " " + rows[i].id);
        // Leaves the function on a null child, so the bounds loop below can dereference every
        // entry.
        ASSERT_NE(children[i], nullptr) << "missing or out of order";
        EXPECT_EQ(children[i]->getName(), rows[i].id);
        if (rows[i].text != nullptr)
        {
            EXPECT_EQ(ui::getChildText(*children[i]), "[" + juce::String(rows[i].text) + "]");
        }
        auto* client = dynamic_cast<juce::SettableTooltipClient*>(children[i]);
        if (rows[i].options.tooltip != nullptr && client != nullptr)
        {
            EXPECT_EQ(client->getTooltip(), "[" + juce::String(rows[i].options.tooltip) + "]");
        }
    }

    auto allSizes = sizes;
    allSizes.insert(allSizes.begin(), {component->getWidth(), component->getHeight()});
    for (const auto size : allSizes)
    {
        component->setSize(size.x, size.y);
        for (std::size_t i = 0; i < rows.size(); ++i)
        {
            if (rows[i].bounds.placedByTable)
            {
                EXPECT_EQ(children[i]->getBounds(), rows[i].bounds.resolve(size.x, size.y))
                    << rows[i].id << " at " << size.x << " x " << size.y;
            }
        }
    }
}
} // namespace kelm::test
