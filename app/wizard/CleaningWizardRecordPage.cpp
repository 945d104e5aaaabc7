/*
 * Embeds the recorder panel and joins each take to the clip. pageShown() sets the insert position
 * to the clip's end, and pageHidden() commits the take and marks where it began. Both rely on the
 * constructor having created the recorder, which it does only when there is an audio I/O object
 * and a clip.
 */
#include "app/wizard/CleaningWizardRecordPage.h"

#include "app/wizard/CleaningWizardContext.h"

const kelm::ui::ChildTable<CleaningWizardRecordPage>& CleaningWizardRecordPage::childTable()
{
    using namespace kelm::ui::layout;
    static const kelm::ui::ChildTable<CleaningWizardRecordPage> table = {
        {&CleaningWizardRecordPage::headerLabel,
         "headerLabel",
         "Please choose your audio source and record your tracks",
         {8, H / 2 - 184, W - 16, 24},
         {24.0f, juce::Font::bold, juce::Justification::centred}},
        {&CleaningWizardRecordPage::recorder, "recorder", nullptr, {W / 2 - 264, H / 2 - 152, 520, 346}},
    };
    return table;
}

CleaningWizardRecordPage::CleaningWizardRecordPage(kelm::ui::Wizard* wizard)
    : CleaningWizardPage(
          wizard, {recordPageId, restorationPageId, startPageId, nextButtonNext, {startPageId, restorationPageId}}, "")
{
    auto* context = getContext();
    if (context != nullptr && context->getAudioIO() != nullptr && context->getClip() != nullptr)
    {
        recorder = std::make_unique<RecorderComponent>(*context->getAudioIO(), context->getClip());
        recorder->setRecordingState(true);
        kelm::ui::buildChildren(*this, childTable());
    }
    else
    {
        // Only the header, the first table entry, is built when there is no recorder to show.
        kelm::ui::buildChildren(*this, kelm::ui::ChildTable<CleaningWizardRecordPage>{childTable().front()});
    }
    headerLabel.setEditable(false);
    resized();
}

CleaningWizardRecordPage::~CleaningWizardRecordPage() = default;

void CleaningWizardRecordPage::pageShown()
{
    auto* context = getContext();
    if (context == nullptr || recorder == nullptr)
        return;
    // Set on each visit, because the clip may have grown or shrunk since the last one.
    recorder->setInsertPosition(context->getClip()->getLength());
    context->getAudioIO()->resetRecordedLength();
}

void CleaningWizardRecordPage::pageHidden()
{
    auto* context = getContext();
    if (context == nullptr || recorder == nullptr)
        return;
    const auto clip = context->getClip();
    // Must be read before finishRecording() adds the take: it tells an empty clip from a filled
    // one and is also the position of the new split. With 441000 samples present, the take begins
    // at sample 441000.
    const auto lengthBefore = clip->getLength();
    recorder->finishRecording(false);
    // In a clip that was empty there is no earlier track to separate, so the tracks are looked for
    // in the recording itself.
    if (lengthBefore < 1)
    {
        context->splitTracks(false);
        return;
    }
    // The boundary belongs to the recording's own step: no undo step of its own.
    clip->beginChange(false, "");
    clip->addAnchor(std::make_shared<kelm::Anchor>(kelm::AnchorType::TrackSplit, lengthBefore, 0));
    clip->endChange();
}

void CleaningWizardRecordPage::resized()
{
    kelm::ui::layoutChildren(*this, childTable());
}
