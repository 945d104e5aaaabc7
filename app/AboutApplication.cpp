/*
 * Shows the application's About box, with everything it displays composed at run time around fixed
 * pixel positions. One static table describes the child components: the constructor builds them
 * from it and resized() places them from it, so a position is changed there alone. The pictures
 * are not children; paint() draws them at its own coordinates, which must be kept in step with the
 * table. Both labels take the rights notice from one function, so their wording cannot drift
 * apart.
 */
#include "app/AboutApplication.h"

#include "ui/Strings.h"
#include "ui/widgets/FloatingDesktopWindow.h"
#include "ui/wizard/AboutDialog.h"

#include <KelmAppResources.h>

namespace
{
constexpr const char* applicationVersion = "2.0.2";

int buildYear()
{
    // __DATE__ has the form "Mmm dd yyyy", so its last four characters are the year: "Mar  7 2025"
    // gives 2025. It is the day this source was compiled, not the day the program runs.
    return juce::String(__DATE__).getLastCharacters(4).getIntValue();
}
} // namespace

const kelm::ui::ChildTable<AboutApplication>& AboutApplication::childTable()
{
    using namespace kelm::ui::layout;
    static const kelm::ui::ChildTable<AboutApplication> table = {
        {&AboutApplication::okButton, "okButton", "OK", {280, 280, 108, 28}},
        {&AboutApplication::infoLabel,
         "infoLabel",
         nullptr,
         {12, 188, W - 24, 72},
         {13.0f, juce::Font::plain, juce::Justification::topLeft}},
        {&AboutApplication::copyrightLabel,
         "copyrightLabel",
         nullptr,
         {28, 105, W - 54, 24},
         {13.0f, juce::Font::plain, juce::Justification::centredLeft}},
    };
    return table;
}

AboutApplication::AboutApplication()
    : splashImage(juce::Drawable::createFromImageData(KelmAppResources::about_splash_svg,
                                                      KelmAppResources::about_splash_svgSize)),
      logoImage(
          juce::Drawable::createFromImageData(KelmAppResources::about_logo_svg, KelmAppResources::about_logo_svgSize))
{
    // The labels' texts are set below, once the translation is known.
    kelm::ui::buildChildren(*this, childTable());
    for (auto* label : {&infoLabel, &copyrightLabel})
    {
        label->setEditable(false, false, false);
        label->setColour(juce::TextEditor::textColourId, juce::Colours::black);
        label->setColour(juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
        label->setBorderSize({});
    }
    // The text colours follow what paint() puts behind each label: the information starts at y 188
    // on plain white, while the notice at y 105 to 129 lies on the splash picture, which ends at y
    // 180.
    infoLabel.setColour(juce::Label::textColourId, juce::Colours::black);
    copyrightLabel.setColour(juce::Label::textColourId, juce::Colours::white);
    infoLabel.setText(getInformationText(), juce::dontSendNotification);
    copyrightLabel.setText(getRightsNotice(), juce::dontSendNotification);
    // An opaque component promises to cover its whole area; the fillAll() at the start of paint()
    // keeps that promise.
    setOpaque(true);
    // The size comes last because setting it calls resized(), which lays out children that must be
    // built by then.
    setSize(400, 320);
}

AboutApplication::~AboutApplication() = default;

juce::Component::SafePointer<juce::Component> AboutApplication::show(juce::Component* owner)
{
    auto* box = new AboutApplication();
    kelm::ui::FloatingDesktopWindow::show(box, owner, kelm::ui::translate("About") + " Sonaflint", true, false);
    return box;
}

juce::String AboutApplication::getRightsNotice()
{
    // The line break becomes a space because the notice's label is only 24 pixels high.
    return kelm::ui::AboutDialog::makeCopyrightNotice(buildYear()).replace("\n", " ");
}

juce::String AboutApplication::getInformationText()
{
    return kelm::ui::translate("Version") + " " + applicationVersion + "\n" + getRightsNotice() + "\n\n" +
           kelm::ui::translate("VST is a trademark of Steinberg Media Technologies GmbH.") + "\n" +
           kelm::ui::translate("MP3 encoding with the LAME library (https://lame.sourceforge.io).");
}

void AboutApplication::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colours::white);
    // createFromImageData() returns null for data it cannot parse; the box then appears without
    // that picture.
    if (splashImage != nullptr)
        splashImage->drawWithin(g, {0.0f, 0.0f, 400.0f, 180.0f}, juce::RectanglePlacement::stretchToFit, 1.0f);
    if (logoImage != nullptr)
        logoImage->drawWithin(g, {14.0f, 266.0f, 100.0f, 44.0f}, juce::RectanglePlacement::stretchToFit, 1.0f);
}

void AboutApplication::resized()
{
    kelm::ui::layoutChildren(*this, childTable());
}

void AboutApplication::buttonClicked(juce::Button* button)
{
    if (button == &okButton)
        setVisible(false);
}
