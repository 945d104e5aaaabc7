#pragma once

#include "ui/layout/ChildTable.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/** The About box of the application menu: 400 x 320 on white, the splash picture with the rights notice over its
    lower edge, the version and credits below it, the maker's logo and an OK button that closes the floating
    window showing the box (which owns and deletes it). Message thread. */
class AboutApplication : public juce::Component, public juce::Button::Listener
{
public:
    AboutApplication();
    ~AboutApplication() override;

    /** A new box in a floating window titled "About Sonaflint" in front of owner; the window owns the box. */
    static juce::Component::SafePointer<juce::Component> show(juce::Component* owner);

    /** "Copyright © <build year> Kelm Digital. All rights reserved." on one line (the toolkit About dialog's
        wording), translated. */
    static juce::String getRightsNotice();
    /** The translated "Version", the version, the rights notice, a blank line and the credit lines. */
    static juce::String getInformationText();

    static const kelm::ui::ChildTable<AboutApplication>& childTable();

    void paint(juce::Graphics& g) override;
    void resized() override;
    /** OK hides the box; its floating window then closes and deletes itself and the box. */
    void buttonClicked(juce::Button* button) override;

private:
    juce::TextButton okButton;
    juce::Label infoLabel;
    juce::Label copyrightLabel;
    std::unique_ptr<juce::Drawable> splashImage;
    std::unique_ptr<juce::Drawable> logoImage;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AboutApplication)
};
