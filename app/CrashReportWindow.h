#pragma once

#include "ui/layout/ChildTable.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The report of the last crash, shown at the next start: the apology, the report read-only, and buttons to hand
    it to the mail program, copy it or close the window. Nothing leaves the computer unless the user asks. Message
    thread. */
class CrashReportWindow : public juce::Component, public juce::Button::Listener
{
public:
    /** Where the e-mail button addresses the report. */
    static constexpr const char* supportAddress = "support@kelm-digital.example";
    /** How many reports the folder keeps, shown or not. */
    static constexpr int keptReports = 20;
    /** How much of the report the mail address carries, percent-encoded (mail programs refuse longer ones). */
    static constexpr int maximumEncodedBodyLength = 1800;

    CrashReportWindow(const juce::String& reportText, const juce::File& reportFile);
    ~CrashReportWindow() override;

    /** The newest report in folder not yet shown ("crash-*.txt"), in a floating window titled "Sorry, a fatal
        error occured :(" in front of owner. Every unshown report becomes "*.shown.txt" (the user has been told),
        and only the newest keptReports files stay. Null when there is nothing to show. */
    static juce::Component::SafePointer<juce::Component> showNewestReport(const juce::File& folder,
                                                                          juce::Component* owner);

    /** "mailto:<address>?subject=Crash%20Report&body=<report>": the report percent-encoded and cut to
        maximumEncodedBodyLength characters, then the report file's path. */
    static juce::String makeMailAddress(const juce::String& reportText, const juce::File& reportFile);

    /** text with every line ending in CRLF. */
    static juce::String withCrlfLineEnds(const juce::String& text);

    static const kelm::ui::ChildTable<CrashReportWindow>& childTable();

    const juce::String& getReportText() const noexcept { return reportText; }

    void buttonClicked(juce::Button* button) override;
    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    juce::String reportText;
    juce::File reportFile;
    juce::Label messageLabel;
    juce::TextEditor reportEditor;
    juce::TextButton emailButton;
    juce::TextButton copyButton;
    juce::TextButton closeButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CrashReportWindow)
};
