/*
 * Checks the objects that describe how a property is shown for editing: their kind numbers, labels
 * and choices, and how a choice turns into a typed value and back. makeValue produces the Variant
 * that goes into a PropertyContainer, and getSelectedValue reads it out again as a number.
 */
#include "core/PropertyRepresentation.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace propertyrepresentationtest
{

using namespace kelm;

namespace
{
// The tests compare the plain numbers, which follow from the order here: off 0, slow 1, fast 2.
enum class Mode
{
    off,
    slow,
    fast
};
} // namespace

TEST(PropertyRepresentationTest, KindsAndFieldsAsConstructed)
{
    int presses = 0;
    const std::vector<std::shared_ptr<BasePropertyRepresentation>> page{
        std::make_shared<HeaderRepresentation>(0, "Section"),
        std::make_shared<TextEditorRepresentation>(1, "Name", std::vector<std::string>{"a", ""}),
        std::make_shared<MultipleChoiceRepresentation<int>>(2, "Size",
                                                            std::vector<std::pair<std::string, int>>{{"S", 1}}),
        std::make_shared<ButtonRepresentation>(3, "Go", [&] { ++presses; })};
    EXPECT_EQ(page[0]->getKind(), 4);
    EXPECT_EQ(page[1]->getKind(), 0);
    EXPECT_EQ(page[2]->getKind(), 2);
    EXPECT_EQ(page[3]->getKind(), 3);
    EXPECT_EQ(page[1]->getLabel(), "Name");
    EXPECT_EQ(page[2]->getPropertyId(), 2);

    // static_cast checks nothing at run time, so the index has to match the order in which the
    // page was built.
    auto& text = static_cast<TextEditorRepresentation&>(*page[1]);
    EXPECT_FALSE(text.isReadOnly());
    EXPECT_EQ(text.getSuggestions().size(), 2u);
    static_cast<ButtonRepresentation&>(*page[3]).press();
    EXPECT_EQ(presses, 1);
}

TEST(PropertyRepresentationTest, BoolChoiceMakesTrueFromAnyNonZeroValue)
{
    MultipleChoiceRepresentation<bool> choice(5, "On", {{"No", false}, {"Yes", true}});
    EXPECT_EQ(choice.getChoices()[1].value, 1);
    // 2 is not among the choices, but it becomes true, and the Variant holds a real bool.
    const Variant v = choice.makeValue(2);
    EXPECT_TRUE(v.get<bool>());
}

TEST(PropertyRepresentationTest, SelectedValueDefaultsToZeroAndChecksTheType)
{
    MultipleChoiceRepresentation<Mode> choice(7, "Mode", {{"Off", Mode::off}, {"Fast", Mode::fast}});
    PropertyContainer c;
    EXPECT_EQ(choice.getSelectedValue(c), 0);
    c.setProperty(7, choice.makeValue(2));
    EXPECT_EQ(choice.getSelectedValue(c), 2);
    EXPECT_EQ(c.getEnum<Mode>(7), Mode::fast);
    // As a number 1 would be Mode::slow, but the stored type is now int, so the read throws
    // instead of converting.
    c.setInt(7, 1);
    EXPECT_THROW(choice.getSelectedValue(c), std::runtime_error);
}
} // namespace propertyrepresentationtest
