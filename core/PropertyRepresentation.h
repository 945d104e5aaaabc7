#pragma once

#include "core/PropertyContainer.h"
#include "core/Variant.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

/** How one property of a PropertyContainer is shown and edited on a generated
    property page: a text field, a choice list, a push button or a section header.
    Representations hold no value; they describe the editor and convert choices.
    Owners hand out std::vector<std::shared_ptr<BasePropertyRepresentation>> in
    display order; pages share them. Message thread only. */
namespace kelm
{
class BasePropertyRepresentation
{
public:
    /** The kinds that getKind reports. Kind 1 is read by pages as another text field. */
    static constexpr int kindTextEditor = 0;
    static constexpr int kindTextEditorAlternative = 1;
    static constexpr int kindMultipleChoice = 2;
    static constexpr int kindButton = 3;
    static constexpr int kindHeader = 4;

    BasePropertyRepresentation(int id, std::string labelText) : propertyId(id), label(std::move(labelText)) {}
    virtual ~BasePropertyRepresentation() = default;

    virtual int getKind() const = 0;

    int getPropertyId() const { return propertyId; }
    const std::string& getLabel() const { return label; }

private:
    int propertyId;
    std::string label;
};

/** A text field; with suggestions, an editable drop-down offering the non-empty ones. */
class TextEditorRepresentation : public BasePropertyRepresentation
{
public:
    TextEditorRepresentation(int id, std::string labelText, std::vector<std::string> suggestionTexts = {})
        : BasePropertyRepresentation(id, std::move(labelText)), suggestions(std::move(suggestionTexts))
    {
    }

    int getKind() const override { return kindTextEditor; }

    bool isReadOnly() const { return readOnly; }
    void setReadOnly(bool shouldBeReadOnly) { readOnly = shouldBeReadOnly; }
    const std::vector<std::string>& getSuggestions() const { return suggestions; }

private:
    bool readOnly = false;
    std::vector<std::string> suggestions;
};

/** A drop-down of choices, each a text and an int value, in display order. */
class MultipleChoiceBase : public BasePropertyRepresentation
{
public:
    struct Choice
    {
        std::string text;
        int value = 0;
    };

    MultipleChoiceBase(int id, std::string labelText, std::vector<Choice> choiceList)
        : BasePropertyRepresentation(id, std::move(labelText)), choices(std::move(choiceList))
    {
    }

    int getKind() const override { return kindMultipleChoice; }

    /** A new Variant holding the value converted to the property's type. */
    virtual Variant makeValue(int value) const = 0;

    /** The container's property under this id converted to int; the type's zero value
        when absent. Throws "Variant::get: Invalid type exception." for another type. */
    virtual int getSelectedValue(const PropertyContainer& container) const = 0;

    const std::vector<Choice>& getChoices() const { return choices; }

private:
    std::vector<Choice> choices;
};

/** A choice list over a property of type E (int, bool or an enumeration). */
template <typename E>
class MultipleChoiceRepresentation : public MultipleChoiceBase
{
public:
    MultipleChoiceRepresentation(int id, std::string labelText,
                                 const std::vector<std::pair<std::string, E>>& choiceList)
        : MultipleChoiceBase(id, std::move(labelText), toChoices(choiceList))
    {
    }

    Variant makeValue(int value) const override { return Variant(static_cast<E>(value)); }

    int getSelectedValue(const PropertyContainer& container) const override
    {
        return static_cast<int>(container.getValue<E>(getPropertyId(), E{}));
    }

private:
    static std::vector<Choice> toChoices(const std::vector<std::pair<std::string, E>>& pairs)
    {
        std::vector<Choice> result;
        result.reserve(pairs.size());
        for (const auto& [text, value] : pairs)
            result.push_back({text, static_cast<int>(value)});
        return result;
    }
};

/** A push button labelled with the label; pressing it runs the action. */
class ButtonRepresentation : public BasePropertyRepresentation
{
public:
    ButtonRepresentation(int id, std::string labelText, std::function<void()> pressAction)
        : BasePropertyRepresentation(id, std::move(labelText)), action(std::move(pressAction))
    {
    }

    int getKind() const override { return kindButton; }

    const std::function<void()>& getAction() const { return action; }

    /** Runs the action when there is one. */
    void press() const
    {
        if (action)
            action();
    }

private:
    std::function<void()> action;
};

/** The label shown as a section title. */
class HeaderRepresentation : public BasePropertyRepresentation
{
public:
    HeaderRepresentation(int id, std::string labelText) : BasePropertyRepresentation(id, std::move(labelText)) {}

    int getKind() const override { return kindHeader; }
};
} // namespace kelm
