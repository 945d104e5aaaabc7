/*
 * Offers the user the latest crash report not yet shown, as text to read, copy or send by e-mail.
 * showNewestReport() is the entry: it lists the report files, marks the unseen ones by renaming
 * them, deletes those beyond the number kept and opens a window on the newest. The file name is
 * the only record of what has been shown, so no settings are involved. The window holds the text
 * with CRLF line ends, and the editor, the clipboard and the mail link all draw on that one copy.
 */
#include "app/CrashReportWindow.h"

#include "ui/DesktopLauncher.h"
#include "ui/Strings.h"
#include "ui/widgets/FloatingDesktopWindow.h"

#include <algorithm>

namespace
{
// A report is a few kilobytes; a bigger file is not ours to load whole.
constexpr juce::int64 maximumReportBytes = 1 << 20;

bool isUnreserved(juce::uint8 byte)
{
    // Plain ASCII ranges keep the test independent of the locale; the bytes of a non-ASCII
    // character are all above 127, fail it and get escaped.
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
           byte == '-' || byte == '_' || byte == '.' || byte == '~';
}

/** Appends text percent-encoded (UTF-8) to out while out stays within limit characters; false when cut. */
bool appendEncoded(juce::String& out, const juce::String& text, int limit)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    for (auto* byte = reinterpret_cast<const juce::uint8*>(text.toRawUTF8()); *byte != 0; ++byte)
    {
        // The room is checked for the whole escape, so a "%XX" is never split: at length 8 with
        // limit 10, an escaped byte would make 11 and ends the loop.
        const int needed = isUnreserved(*byte) ? 1 : 3;
        if (out.length() + needed > limit)
            return false;
        // The two hex digits are the byte's high and low halves: a carriage return, 13, gives 0
        // and 13, hence "%0D".
        if (needed == 1)
            out << static_cast<char>(*byte);
        else
            out << '%' << hex[*byte >> 4] << hex[*byte & 15];
    }
    return true;
}

bool isReport(const juce::File& file)
{
    // Names ending in ".shown.txt" pass too, so reports already shown still count towards the
    // number kept.
    return file.getFileName().startsWith("crash-") && file.getFileName().endsWith(".txt");
}

bool isShown(const juce::File& file)
{
    return file.getFileName().endsWith(".shown.txt");
}

/** Reports newest first (the name carries the time; the modification time breaks ties). */
juce::Array<juce::File> findReports(const juce::File& folder)
{
    juce::Array<juce::File> reports;
    for (const auto& file : folder.findChildFiles(juce::File::findFiles, false, "crash-*.txt"))
        if (isReport(file))
            reports.add(file);
    std::sort(reports.begin(), reports.end(),
              [](const juce::File& a, const juce::File& b)
              {
                  // The number parse stops at the first non-digit: "crash-1700000000-42.shown.txt"
                  // yields 1700000000, so neither the process id nor the shown mark affects the
                  // order.
                  const auto timeOf = [](const juce::File& file)
                  { return file.getFileName().fromFirstOccurrenceOf("crash-", false, false).getLargeIntValue(); };
                  if (timeOf(a) != timeOf(b))
                      return timeOf(a) > timeOf(b);
                  return a.getLastModificationTime() > b.getLastModificationTime();
              });
    return reports;
}

juce::String loadReport(const juce::File& file)
{
    juce::FileInputStream stream(file);
    // A file that cannot be opened gives an empty text, and the window still opens.
    if (!stream.openedOk())
        return {};
    juce::MemoryBlock bytes;
    stream.readIntoMemoryBlock(bytes, maximumReportBytes);
    return juce::String::createStringFromData(bytes.getData(), static_cast<int>(bytes.getSize()));
}
} // namespace

const kelm::ui::ChildTable<CrashReportWindow>& CrashReportWindow::childTable()
{
    using namespace kelm::ui::layout;
    // At the constructor's 640 x 480 the editor covers y 66 to 426 and the buttons start at 438,
    // leaving a 12 pixel gap.
    static const kelm::ui::ChildTable<CrashReportWindow> table = {
        {&CrashReportWindow::messageLabel,
         "messageLabel",
         "We are sorry, but an unrecoverable error occured in the application. We will launch your email client with "
         "a detailled report that you can send to us (with email address and subject pre-filled).",
         {12, 12, W - 24, 48}},
        {&CrashReportWindow::reportEditor, "reportEditor", nullptr, {12, 66, W - 24, H - 120}},
        {&CrashReportWindow::emailButton, "emailButton", "E-mail report...", {12, H - 42, 140, 28}},
        {&CrashReportWindow::copyButton, "copyButton", "Copy", {W - 256, H - 42, 116, 28}},
        {&CrashReportWindow::closeButton, "closeButton", "Close", {W - 128, H - 42, 116, 28}},
    };
    return table;
}

CrashReportWindow::CrashReportWindow(const juce::String& text, const juce::File& file)
    : reportText(withCrlfLineEnds(text)), reportFile(file)
{
    setName("crashReport");
    setComponentID("crashReport");
    kelm::ui::buildChildren(*this, childTable());
    messageLabel.setJustificationType(juce::Justification::topLeft);
    messageLabel.setMinimumHorizontalScale(1.0f);
    reportEditor.setMultiLine(true, false);
    reportEditor.setReadOnly(true);
    reportEditor.setScrollbarsShown(true);
    reportEditor.setFont(juce::Font(juce::Font::getDefaultMonospacedFontName(), 12.0f, juce::Font::plain));
    reportEditor.setText(reportText, false);
    reportEditor.moveCaretToTop(false);
    setSize(640, 480);
}

CrashReportWindow::~CrashReportWindow() = default;

juce::String CrashReportWindow::withCrlfLineEnds(const juce::String& text)
{
    // The order matters: CRLF must shrink to one LF first, or the second step would turn it into
    // two line ends. "a\r\nb\rc" becomes "a\nb\nc" and then "a\r\nb\r\nc". Text already in CRLF
    // comes out unchanged, so applying this twice does no harm.
    return text.replace("\r\n", "\n").replace("\r", "\n").replace("\n", "\r\n");
}

juce::String CrashReportWindow::makeMailAddress(const juce::String& text, const juce::File& file)
{
    juce::String body;
    // The limit counts encoded characters, where a line end alone takes six, and applies to the
    // report only. The tail is built separately without a limit, so the file's path survives
    // however much of the text is cut.
    appendEncoded(body, withCrlfLineEnds(text), maximumEncodedBodyLength);
    juce::String tail;
    appendEncoded(tail, "\r\n...\r\n" + file.getFullPathName(), std::numeric_limits<int>::max());
    return juce::String("mailto:") + supportAddress + "?subject=Crash%20Report&body=" + body + tail;
}

juce::Component::SafePointer<juce::Component> CrashReportWindow::showNewestReport(const juce::File& folder,
                                                                                  juce::Component* owner)
{
    const auto reports = findReports(folder);
    juce::File newest;
    for (const auto& report : reports)
    {
        if (isShown(report))
            continue;
        const auto shown = report.getSiblingFile(report.getFileNameWithoutExtension() + ".shown.txt");
        // Reports come newest first, so the first unseen one that can be renamed is the one to
        // show. If its rename fails, newest stays empty and the next report gets its chance. Older
        // unseen reports are renamed as well, so that they do not pop up one by one at later
        // starts.
        if (newest == juce::File() && report.moveFileTo(shown))
            newest = shown;
        else
            report.moveFileTo(shown);
    }
    for (int i = keptReports; i < reports.size(); ++i)
    {
        const auto shown = reports[i].getSiblingFile(reports[i].getFileNameWithoutExtension() + ".shown.txt");
        // A clock set back gives the newest crash an older name than the reports kept: it stays all the same.
        if (shown == newest)
            continue;
        // The array still holds the names from before the renaming, so a report may exist under
        // either name. Both are deleted, and deleting a file that is not there does nothing.
        shown.deleteFile();
        reports[i].deleteFile();
    }
    if (newest == juce::File())
        return {};
    // Built with the renamed file, so that the path in the mail names a file that exists.
    auto* content = new CrashReportWindow(loadReport(newest), newest);
    kelm::ui::FloatingDesktopWindow::show(content, owner, kelm::ui::translate("Sorry, a fatal error occured :("), true,
                                          false);
    // The result is a SafePointer, which turns null once the content is deleted, so a caller can
    // test whether the window is still there.
    return content;
}

void CrashReportWindow::buttonClicked(juce::Button* button)
{
    // Mailing and copying leave the window open, so the user can do both before closing it.
    if (button == &emailButton)
        kelm::ui::getDesktopLauncher().openUrl(makeMailAddress(reportText, reportFile));
    else if (button == &copyButton)
        juce::SystemClipboard::copyTextToClipboard(reportText);
    else if (button == &closeButton)
        setVisible(false);
}

void CrashReportWindow::paint(juce::Graphics& g)
{
    g.fillAll(findColour(juce::ResizableWindow::backgroundColourId));
}

void CrashReportWindow::resized()
{
    kelm::ui::layoutChildren(*this, childTable());
}
