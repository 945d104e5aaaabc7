#pragma once

#include "ui/layout/ChildTable.h"
#include "ui/themes/SteelTheme.h"

#include <memory>

namespace kelm::ui
{
/** The content of the about box: the maker's wordmark and name, the product name, a
    version line, the copyright notice and an OK button, 400 x 240 on white, drawn in
    its own steel theme. Whoever shows it puts it into a dialog window, sets the
    product name and owns the window; OK only hides that window. Message thread only. */
class AboutDialog : public juce::Component, public juce::Button::Listener
{
public:
    AboutDialog();
    /** Takes its look-and-feel off before the children and the theme go. */
    ~AboutDialog() override;

    /** The name line's text (no notification); it reads the translated "#NAME" until set. */
    void setProductName(const juce::String& name);

    /** "Copyright © <year> Kelm Digital." and, on the next line, the translated "All
        rights reserved.". */
    static juce::String makeCopyrightNotice(int year);

    /** The children in creation order, with their ids, texts and bounds. */
    static const ChildTable<AboutDialog>& childTable();

    /** OK hides the parent component (the dialog window). */
    void buttonClicked(juce::Button* button) override;
    /** White, then the wordmark stretched into (48, 20, 352, 100), under the children. */
    void paint(juce::Graphics& g) override;
    void resized() override {}

private:
    std::unique_ptr<juce::Drawable> logo;
    std::unique_ptr<SteelTheme> theme;
    juce::TextButton okButton;
    juce::Label versionLabel;
    juce::Label copyrightLabel;
    juce::Label makerLabel;
    juce::Label nameLabel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AboutDialog)
};
} // namespace kelm::ui
