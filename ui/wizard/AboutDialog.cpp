#include "ui/wizard/AboutDialog.h"

#include "ui/Strings.h"

#include <KelmUiResources.h>

namespace kelm::ui
{
namespace
{
// The year the program was built, from the compiler's "Mmm dd yyyy".
int buildYear()
{
    // The compiler pads the day to two places, so the year is the last four characters whatever
    // the date: "Jan  5 2024" gives "2024" and then 2024.
    return juce::String(__DATE__).getLastCharacters(4).getIntValue();
}

// The maker's and product's lines ask for "Segoe UI"; the theme maps it to the embedded face,
// which the label gets directly so that the dialog never depends on the default look-and-feel.
juce::Font makerFont(float height, bool bold)
{
    return SteelTheme::makeFont(height, bold);
}
} // namespace

const ChildTable<AboutDialog>& AboutDialog::childTable()
{
    // Built on the first call and shared by all dialogs, which works because the entries hold
    // member pointers and not objects. Bounds are x, y, width, height: OK ends at 288 + 94 = 382,
    // 18 pixels short of the 400-pixel width.
    static const ChildTable<AboutDialog> table = {
        {&AboutDialog::okButton, "okButton", "OK", {288, 200, 94, 24}},
        {&AboutDialog::versionLabel, "versionLabel", nullptr, {16, 112, 368, 24}},
        {&AboutDialog::copyrightLabel, "copyrightLabel", nullptr, {16, 192, 256, 40}},
        {&AboutDialog::makerLabel, "kelmLabel", "Kelm Digital", {16, 32, 368, 32}},
        {&AboutDialog::nameLabel, "nameLabel", "#NAME", {13, 64, 371, 48}},
    };
    return table;
}

AboutDialog::AboutDialog()
    : logo(juce::Drawable::createFromImageData(KelmUiResources::kelm_wordmark_svg,
                                               KelmUiResources::kelm_wordmark_svgSize)),
      theme(std::make_unique<SteelTheme>())
{
    setLookAndFeel(theme.get());
    buildChildren(*this, childTable());

    const juce::Colour buttonColour(0xffffda73);
    okButton.setColour(juce::TextButton::buttonColourId, buttonColour);
    okButton.setColour(juce::TextButton::buttonOnColourId, buttonColour);

    const struct
    {
        // A reference, so the loop below styles the dialog's own labels and not copies.
        juce::Label& label;
        juce::Font font;
        juce::Justification justification;
    } labels[] = {
        {versionLabel, makerFont(15.0f, false), juce::Justification::centredLeft},
        {copyrightLabel, makerFont(14.0f, false), juce::Justification::topLeft},
        {makerLabel, makerFont(26.0f, true), juce::Justification::bottomLeft},
        {nameLabel, makerFont(48.0f, false), juce::Justification::centredLeft},
    };
    for (const auto& entry : labels)
    {
        entry.label.setFont(entry.font);
        entry.label.setJustificationType(entry.justification);
        entry.label.setEditable(false, false, false);
        entry.label.setColour(juce::TextEditor::textColourId, juce::Colours::black);
        // Fully transparent, because the maker's, product's and version labels overlap the area
        // into which paint draws the wordmark.
        entry.label.setColour(juce::Label::backgroundColourId, juce::Colour(0x00000000));
    }
    copyrightLabel.setText(makeCopyrightNotice(buildYear()), juce::dontSendNotification);
    versionLabel.setText({}, juce::dontSendNotification);
    setSize(400, 240);
    // Has to be called here, since resized is empty and setSize alone would not place the
    // children.
    layoutChildren(*this, childTable());
}

AboutDialog::~AboutDialog()
{
    setLookAndFeel(nullptr);
}

juce::String AboutDialog::makeCopyrightNotice(int year)
{
    return juce::String::fromUTF8("Copyright \xc2\xa9 ") + juce::String(year) + " Kelm Digital.\n" +
           translate("All rights reserved.");
}

void AboutDialog::setProductName(const juce::String& name)
{
    nameLabel.setText(name, juce::dontSendNotification);
}

void AboutDialog::buttonClicked(juce::Button* button)
{
    if (button == &okButton)
        if (auto* parent = getParentComponent())
            parent->setVisible(false);
}

void AboutDialog::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xffffffff));
    g.setColour(juce::Colours::black);
    // createFromImageData returns null for data it cannot read; the dialog then shows its labels
    // on plain white.
    if (logo != nullptr)
        logo->drawWithin(g, juce::Rectangle<float>(48.0f, 20.0f, 352.0f, 100.0f),
                         juce::RectanglePlacement::stretchToFit, 1.0f);
}
} // namespace kelm::ui
