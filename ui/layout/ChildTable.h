#pragma once

#include "ui/Strings.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <concepts>
#include <functional>
#include <memory>
#include <vector>

/** Layouts as data: a screen declares its children as a table of rows (the member a row fills, component id, text,
    bounds, options) in creation order, one builder creates, names, translates and adds them, and one layout call
    places them. The kind of a child is the type of the member it fills. Message thread only. */
namespace kelm::ui
{
/** One coordinate of a child's bounds as the tables write it: pixels plus fractions of the parent's width and
    height, so "W − 32" is 32 pixels less than the parent's width and "W / 2" half of it (rounded down). */
struct LayoutValue
{
    int offset = 0;
    float widthFactor = 0.0f;
    float heightFactor = 0.0f;

    constexpr LayoutValue(int pixels = 0) : offset(pixels) {}
    constexpr LayoutValue(int pixels, float ofWidth, float ofHeight)
        : offset(pixels), widthFactor(ofWidth), heightFactor(ofHeight)
    {
    }

    int resolve(int parentWidth, int parentHeight) const
    {
        const auto scaled =
            static_cast<double>(widthFactor) * parentWidth + static_cast<double>(heightFactor) * parentHeight;
        return offset + static_cast<int>(std::floor(scaled));
    }
};

constexpr LayoutValue operator+(LayoutValue value, int pixels)
{
    return {value.offset + pixels, value.widthFactor, value.heightFactor};
}
constexpr LayoutValue operator-(LayoutValue value, int pixels)
{
    return {value.offset - pixels, value.widthFactor, value.heightFactor};
}
constexpr LayoutValue operator+(LayoutValue a, LayoutValue b)
{
    return {a.offset + b.offset, a.widthFactor + b.widthFactor, a.heightFactor + b.heightFactor};
}
constexpr LayoutValue operator-(LayoutValue a, LayoutValue b)
{
    return {a.offset - b.offset, a.widthFactor - b.widthFactor, a.heightFactor - b.heightFactor};
}
/** Divides the parent fractions only: "W / 2 - 10" reads as half the width less 10. */
constexpr LayoutValue operator/(LayoutValue value, int divisor)
{
    return {value.offset / divisor, value.widthFactor / static_cast<float>(divisor),
            value.heightFactor / static_cast<float>(divisor)};
}

/** The parent's width and height in a table: `using namespace kelm::ui::layout;` next to it. */
namespace layout
{
inline constexpr LayoutValue W{0, 1.0f, 0.0f};
inline constexpr LayoutValue H{0, 0.0f, 1.0f};
} // namespace layout

/** x, y, width, height of a row; a row whose bounds the screen computes itself is marked `placedByScreen`. */
struct LayoutBounds
{
    LayoutValue x, y, width, height;
    bool placedByTable = true;

    juce::Rectangle<int> resolve(int parentWidth, int parentHeight) const
    {
        return {x.resolve(parentWidth, parentHeight), y.resolve(parentWidth, parentHeight),
                width.resolve(parentWidth, parentHeight), height.resolve(parentWidth, parentHeight)};
    }
};

inline constexpr LayoutBounds placedByScreen{0, 0, 0, 0, false};

/** What some kinds take besides their text. Zero or null keeps the kind's own default. */
struct ChildOptions
{
    /** Labels and text editors. */
    float fontHeight = 0.0f;
    /** With fontHeight: a juce::Font::FontStyleFlags set. */
    int fontStyle = 0;
    /** Labels (and editors): a juce::Justification flag set. */
    int justification = 0;
    /** Buttons. */
    int radioGroup = 0;
    /** Anything with a tooltip; translated like the text. */
    const char* tooltip = nullptr;
    bool visible = true;
};

/** A row without its member: what the table tests compare a built screen with. */
struct ChildSpec
{
    const char* id = "";
    const char* text = nullptr;
    LayoutBounds bounds = placedByScreen;
    ChildOptions options = {};
};

/** The text a child shows: a label's or group's text, a button's, an editor's, a combo box's text when nothing is
    chosen; empty for other kinds. */
juce::String getChildText(const juce::Component& child);

/** Names, translates and configures child as spec says (the type-independent part of the builder). */
void configureChild(juce::Component& child, const ChildSpec& spec);

/** The member a row fills: a `std::unique_ptr<T> Owner::*` (made by the builder when still empty, so a kind whose
    constructor takes arguments is made by the screen before building) or a `T Owner::*` held by value. */
template <typename Owner>
class ChildMember
{
public:
    template <std::derived_from<juce::Component> T>
    ChildMember(std::unique_ptr<T> Owner::*member)
        : fetch(
              [member](Owner& owner, bool create) -> juce::Component*
              {
                  auto& slot = owner.*member;
                  if constexpr (std::is_default_constructible_v<T>)
                      if (slot == nullptr && create)
                          slot = std::make_unique<T>();
                  return slot.get();
              }),
          connect(&connectListener<T>)
    {
    }

    template <std::derived_from<juce::Component> T>
    ChildMember(T Owner::*member)
        : fetch([member](Owner& owner, bool) -> juce::Component* { return &(owner.*member); }),
          connect(&connectListener<T>)
    {
    }

    /** The child, made first when create is set and the member is still empty. */
    juce::Component* get(Owner& owner, bool create = false) const { return fetch(owner, create); }
    /** Makes the owner listen to the child where the owner is that kind's listener. */
    void listen(Owner& owner, juce::Component& child) const { connect(owner, child); }

private:
    template <typename T>
    static void connectListener(Owner& owner, juce::Component& child)
    {
        [[maybe_unused]] auto& typed = static_cast<T&>(child);
        if constexpr (std::derived_from<T, juce::Button> && std::derived_from<Owner, juce::Button::Listener>)
            typed.addListener(&owner);
        if constexpr (std::derived_from<T, juce::Slider> && std::derived_from<Owner, juce::Slider::Listener>)
            typed.addListener(&owner);
        if constexpr (std::derived_from<T, juce::ComboBox> && std::derived_from<Owner, juce::ComboBox::Listener>)
            typed.addListener(&owner);
    }

    std::function<juce::Component*(Owner&, bool)> fetch;
    void (*connect)(Owner&, juce::Component&);
};

/** One child of a screen, in the order the screen creates its children. */
template <typename Owner>
struct ChildRow
{
    ChildMember<Owner> member;
    const char* id;
    /** English; translated by the builder. Null for a child without text. */
    const char* text;
    LayoutBounds bounds;
    ChildOptions options = {};

    ChildSpec spec() const { return {id, text, bounds, options}; }
};

template <typename Owner>
using ChildTable = std::vector<ChildRow<Owner>>;

template <typename Owner>
std::vector<ChildSpec> describeChildren(const ChildTable<Owner>& table)
{
    std::vector<ChildSpec> specs;
    specs.reserve(table.size());
    for (const auto& row : table)
        specs.push_back(row.spec());
    return specs;
}

/** Creates (where the member is empty), names (name and component id = the row's id), translates, configures and
    adds every child of the table to owner in row order; owner listens to the buttons, sliders and combo boxes when
    it is their listener. */
template <std::derived_from<juce::Component> Owner>
void buildChildren(Owner& owner, const ChildTable<Owner>& table)
{
    for (const auto& row : table)
    {
        auto* child = row.member.get(owner, true);
        jassert(child != nullptr); // a kind without a default constructor is made by the screen before building
        if (child == nullptr)
            continue;
        configureChild(*child, row.spec());
        row.member.listen(owner, *child);
        owner.addChildComponent(*child);
        child->setVisible(row.options.visible);
    }
}

/** Places every child whose row has table bounds inside area of owner: W and H are the area's width and height,
    offsets count from its top left corner. */
template <std::derived_from<juce::Component> Owner>
void layoutChildren(Owner& owner, const ChildTable<Owner>& table, juce::Rectangle<int> area)
{
    for (const auto& row : table)
        if (row.bounds.placedByTable)
            if (auto* child = row.member.get(owner))
                child->setBounds(row.bounds.resolve(area.getWidth(), area.getHeight()) + area.getPosition());
}

/** Places every child whose row has table bounds, against owner's current size. */
template <std::derived_from<juce::Component> Owner>
void layoutChildren(Owner& owner, const ChildTable<Owner>& table)
{
    layoutChildren(owner, table, owner.getLocalBounds());
}
} // namespace kelm::ui
