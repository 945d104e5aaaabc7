/*
 * Starts the export when the page is shown and then polls the wizard's context for what to
 * display. The two progress bars are bound directly to numbers held by the context, while the log
 * and the current track are copied by refresh() on a timer. Without a context the bars show a
 * constant 0 and refresh() does nothing.
 */
#include "app/wizard/CleaningWizardProgressPage.h"

#include "app/wizard/CleaningWizardContext.h"

namespace
{
// Returns a reference, not a copy, because juce::ProgressBar keeps it and reads the number again
// while it is on screen. The number must therefore live as long as the bar.
double& boundValue(CleaningWizardContext* context, bool total, double& fallback)
{
    if (context == nullptr)
        return fallback;
    return total ? context->getTotalProgressValue() : context->getTrackProgressValue();
}
} // namespace

const kelm::ui::ChildTable<CleaningWizardProgressPage>& CleaningWizardProgressPage::childTable()
{
    using namespace kelm::ui::layout;
    using Page = CleaningWizardProgressPage;
    constexpr int left = juce::Justification::centredLeft;
    // At the page's own size of 800 x 600 the log spans y 32 to 488, and the three rows below it
    // start at 504, 536 and 568.
    static const kelm::ui::ChildTable<Page> table = {
        {&Page::m_logLabel, "m_logLabel", "Progress", {12, 8, W - 40, 24}, {20.0f, juce::Font::plain, left}},
        {&Page::totalProgressLabel,
         "totalProgressLabel",
         "Total progress:",
         {16, H - 96, 168, 24},
         {15.0f, juce::Font::plain, left}},
        {&Page::trackProgressLabel,
         "trackProgressLabel",
         "Track progress:",
         {16, H - 64, 168, 24},
         {15.0f, juce::Font::plain, left}},
        {&Page::logEditor, "logEditor", nullptr, {16, 32, W - 32, H - 144}},
        {&Page::totalProgressBar, "totalProgressBar", nullptr, {184, H - 96, W - 200, 24}},
        {&Page::currentTrackLabel,
         "currentTrackLabel",
         "Current track:",
         {16, H - 32, 168, 24},
         {15.0f, juce::Font::plain, left}},
        {&Page::currentTrackIndicator,
         "currentTrackIndicator",
         nullptr,
         {184, H - 32, 592, 24},
         {15.0f, juce::Font::plain, left}},
        {&Page::trackProgressBar, "trackProgressBar", nullptr, {184, H - 64, W - 200, 24}},
    };
    return table;
}

CleaningWizardProgressPage::CleaningWizardProgressPage(kelm::ui::Wizard* wizard)
    : CleaningWizardPage(wizard, {progressPageId, noPageId, exportPageId, nextButtonFinish, {exportPageId}}, "Progress")
{
    // The bars have to exist before buildChildren(), since the table refers to them through their
    // pointers.
    totalProgressBar = std::make_unique<juce::ProgressBar>(boundValue(getContext(), true, noProgress));
    trackProgressBar = std::make_unique<juce::ProgressBar>(boundValue(getContext(), false, noProgress));
    kelm::ui::buildChildren(*this, childTable());
    for (auto* label :
         {&m_logLabel, &totalProgressLabel, &trackProgressLabel, &currentTrackLabel, &currentTrackIndicator})
        label->setEditable(false);
    currentTrackIndicator.setText("-", juce::dontSendNotification);
    logEditor.setMultiLine(true, true);
    logEditor.setReturnKeyStartsNewLine(true);
    logEditor.setReadOnly(true);
    logEditor.setScrollbarsShown(true);
    logEditor.setCaretVisible(false);
    logEditor.setPopupMenuEnabled(true);
    logEditor.setColour(juce::TextEditor::textColourId, juce::Colour(0xffffffffu));
    logEditor.setColour(juce::TextEditor::backgroundColourId, juce::Colour(0xff16161cu));
    logEditor.setColour(juce::CaretComponent::caretColourId, juce::Colour(0xffffffffu));
    // Replaces the base class's 600 x 400. It comes last because a size change calls resized(),
    // which lays out the children built above.
    setSize(800, 600);
}

CleaningWizardProgressPage::~CleaningWizardProgressPage()
{
    stopTimer();
}

void CleaningWizardProgressPage::pageShown()
{
    // The export is started before the timer, so the first refresh already finds its log.
    if (auto* context = getContext())
        context->startExport();
    startTimer(100);
}

void CleaningWizardProgressPage::resized()
{
    kelm::ui::layoutChildren(*this, childTable());
}

void CleaningWizardProgressPage::refresh()
{
    auto* context = getContext();
    if (context == nullptr)
        return;
    juce::String text;
    for (const auto& line : context->getLogLines())
        text << line << "\n";
    // The whole text is replaced on each refresh, so no record of lines already shown is needed;
    // moving the caret to the end keeps the newest line in view.
    logEditor.setText(text, true);
    logEditor.moveCaretToEnd();
    currentTrackIndicator.setText(context->getExportStatusText(), juce::dontSendNotification);
}
