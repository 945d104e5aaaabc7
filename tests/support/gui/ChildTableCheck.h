#pragma once

#include "ui/layout/ChildTable.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

/** The one check every screen built from a child table passes: its children carry the table's ids in the table's
    order, stand at the table's bounds at two parent sizes and show the table's texts translated. */
namespace kelm::test
{
/** A screen under test: how to make it and its table. */
struct ScreenTableCase
{
    std::string name;
    std::function<std::unique_ptr<juce::Component>()> make;
    std::function<std::vector<ui::ChildSpec>()> table;
};

/** While alive, every translated text is "[" + English + "]", so an untranslated text shows. */
class ScopedBracketTranslation
{
public:
    ScopedBracketTranslation();
    ~ScopedBracketTranslation();
    ScopedBracketTranslation(const ScopedBracketTranslation&) = delete;
    ScopedBracketTranslation& operator=(const ScopedBracketTranslation&) = delete;
};

/** Makes the screen under a bracket translation and checks it against its table: the table's rows are found among
    the screen's children in row order (other children may come between), with the row's id as name and component
    id, the row's text translated, and the row's bounds at the screen's own size and at sizes (each width, height). */
void expectScreenFollowsTable(const ScreenTableCase& screen, const std::vector<juce::Point<int>>& sizes);
} // namespace kelm::test
