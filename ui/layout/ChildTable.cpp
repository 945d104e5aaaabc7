/*
 * Sets up a child component, or reads back its text, by the runtime kind that dynamic_cast finds.
 * buildChildren calls configureChild before it adds the owner as listener and the child to the
 * owner. getChildText reads the same property that configureChild writes, so a built child can be
 * compared with its translated spec.
 */
#include "ui/layout/ChildTable.h"

namespace kelm::ui
{
juce::String getChildText(const juce::Component& child)
{
    if (auto* label = dynamic_cast<const juce::Label*>(&child))
        return label->getText();
    if (auto* button = dynamic_cast<const juce::Button*>(&child))
        return button->getButtonText();
    if (auto* group = dynamic_cast<const juce::GroupComponent*>(&child))
        return group->getText();
    if (auto* editor = dynamic_cast<const juce::TextEditor*>(&child))
        return editor->getText();
    if (auto* combo = dynamic_cast<const juce::ComboBox*>(&child))
        return combo->getTextWhenNothingSelected();
    return {};
}

void configureChild(juce::Component& child, const ChildSpec& spec)
{
    child.setName(spec.id);
    child.setComponentID(spec.id);
    const auto& options = spec.options;
    // Null keeps the text the child already has, which matters for one the screen made itself with
    // a caption.
    const bool hasText = spec.text != nullptr;
    const auto text = hasText ? translate(spec.text) : juce::String();

    if (auto* label = dynamic_cast<juce::Label*>(&child))
    {
        if (hasText)
            label->setText(text, juce::dontSendNotification);
        // A style without a height has no effect, since both go into one Font.
        if (options.fontHeight > 0.0f)
            label->setFont(juce::Font(options.fontHeight, options.fontStyle));
        if (options.justification != 0)
            label->setJustificationType(juce::Justification(options.justification));
    }
    else if (auto* button = dynamic_cast<juce::Button*>(&child))
    {
        if (hasText)
            button->setButtonText(text);
        if (options.radioGroup != 0)
            button->setRadioGroupId(options.radioGroup, juce::dontSendNotification);
    }
    else if (auto* group = dynamic_cast<juce::GroupComponent*>(&child))
    {
        if (hasText)
            group->setText(text);
    }
    else if (auto* editor = dynamic_cast<juce::TextEditor*>(&child))
    {
        editor->setMultiLine(false);
        // The font must come before the text: TextEditor::setFont applies to text inserted later,
        // so the other order would leave the initial text in the old font.
        if (options.fontHeight > 0.0f)
            editor->setFont(juce::Font(options.fontHeight, options.fontStyle));
        if (options.justification != 0)
            editor->setJustification(juce::Justification(options.justification));
        if (hasText)
            editor->setText(text, false);
    }
    else if (auto* combo = dynamic_cast<juce::ComboBox*>(&child))
    {
        if (hasText)
            combo->setTextWhenNothingSelected(text);
    }
    else
    {
        jassert(!hasText); // this kind shows no text of its own
    }

    // Outside the chain because a tooltip depends on SettableTooltipClient, not on the kind.
    if (options.tooltip != nullptr)
        if (auto* client = dynamic_cast<juce::SettableTooltipClient*>(&child))
            client->setTooltip(translate(options.tooltip));
}
} // namespace kelm::ui
