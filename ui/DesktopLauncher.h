#pragma once

#include <juce_core/juce_core.h>

/** Everything that leaves the process for the desktop (a help file, a web page) goes through one replaceable
    launcher, so tests record the requests and start nothing. The real one starts "xdg-open" with an argument
    vector (no shell) and does nothing without a display; a worker thread waits for it, and when it cannot be
    started or ends with a non-zero status the error box tells the user on the message thread ("Unable to open
    the help file <path>." for a document; when xdg-open itself is not installed, the box names it and its
    package instead). Message thread. */
namespace kelm::ui
{
class DesktopLauncher
{
public:
    virtual ~DesktopLauncher() = default;

    /** Opens file with the desktop's viewer for it. page names a page within a help file; xdg-open cannot take
        one, so the real launcher opens the file at its start. */
    virtual void openDocument(const juce::File& file, const juce::String& page) = 0;
    /** Opens the address in the default browser. */
    virtual void openUrl(const juce::String& url) = 0;
};

/** The installed launcher; the real one unless a test installed another. */
DesktopLauncher& getDesktopLauncher();
/** Installs a launcher for the process (not owned; it must outlive its use); null puts the real one back. */
void setDesktopLauncher(DesktopLauncher* launcher);

/** The argument vector that opens target: "xdg-open" and target. */
juce::StringArray makeOpenCommand(const juce::String& target);

/** The help file for a language in folder (the executable's folder unless given): the first that exists of
    <baseName>_<languageCode>.chm, <baseName>_en.chm, then the HTML pages shipped where no help viewer is
    installed, <baseName>_<languageCode>.html and <baseName>_en.html; <baseName>_en.chm when none exists. An empty
    baseName looks for the English files only. */
juce::File findHelpFile(const juce::String& baseName, const juce::String& languageCode, juce::File folder = {});
/** The base name of help files when a processor names none: the executable's file name without extension. */
juce::String getDefaultHelpBaseName();
} // namespace kelm::ui
