#pragma once

#include "app/wizard/CleaningWizardPage.h"
#include "audio_io/AudioIO.h"
#include "editing/Clipboard.h"
#include "editors/AnchorListEditor.h"
#include "editors/ChainEditor.h"
#include "editors/ClipEditor.h"
#include "editors/OverviewScrollBar.h"
#include "editors/TimeRuler.h"
#include "ui/layout/ChildTable.h"
#include "ui/widgets/IconButton.h"
#include "ui/widgets/ProgressStatusBar.h"
#include "ui/widgets/ZoomScrollBar.h"

#include <atomic>
#include <memory>

/** The "Repair" step: the clip editor with its ruler, zoom bar and overview strip, the track list, the user's
    processing chain, the toggles and sliders of the four restoration processors, the transport, the edit commands
    and the status bar of the wizard's tasks.

    The controls write the processors' parameters and the chain's bypass bits; updateControls shows them back from
    the processors, so changes made in a processor's own editor appear when the page is shown. Showing the page
    queues a noise analysis of the whole clip (after any pending import); leaving it ends playback.

    Message thread only, except transportStateChanged, which only sets a flag that a 40-ms timer picks up. */
class CleaningWizardRestorationPage : public CleaningWizardPage,
                                      private juce::Slider::Listener,
                                      private juce::Button::Listener,
                                      private juce::KeyListener,
                                      private kelm::ClipEditor::Listener,
                                      private kelm::ui::ZoomScrollBar::Listener,
                                      private kelm::ui::IconButton::DropDownListener,
                                      private AudioIO::Listener,
                                      private juce::Timer
{
public:
    explicit CleaningWizardRestorationPage(kelm::ui::Wizard* wizard);
    ~CleaningWizardRestorationPage() override;

    void pageShown() override;
    void pageHidden() override;
    void taskStarted(const juce::String& description) override;
    void taskProgress(const juce::String& status, float percent) override;
    void taskFinished() override;
    /** Hides the status bar; a failure (non-empty message) is shown in the error box. */
    void taskAborted(const juce::String& message) override;

    /** Shows the processors' settings, the transport state, the undo and redo lists and the clipboard. */
    void updateControls();
    /** Plays from the cursor through the restoration chain, or stops what plays; a refused start shows the error. */
    void playFromCursor();

    void resized() override;
    /** The page's keys (Space, Ctrl+A, C, V, X, Y, Z), as its own key listener; true when consumed. */
    bool keyPressed(const juce::KeyPress& key, juce::Component* originatingComponent) override;

    kelm::ClipEditor* getClipEditor() const noexcept { return clipEditor.get(); }
    static const kelm::ui::ChildTable<CleaningWizardRestorationPage>& childTable();

private:
    void sliderValueChanged(juce::Slider* slider) override;
    void buttonClicked(juce::Button* button) override;
    void clipContentChanged(kelm::ClipEditor* editor) override;
    void viewRangeChanged(kelm::ClipEditor* editor) override;
    /** The recovery file went stale (or works again): the error is shown once per change of that status. */
    void editorStateFileStatusChanged(kelm::ClipEditor* editor) override;
    void zoomScrollBarMoved(kelm::ui::ZoomScrollBar* bar) override;
    void dropDownClicked(kelm::ui::IconButton* button) override;
    void transportStateChanged(std::shared_ptr<kelm::audio::BaseAudioReader> source,
                               AudioIO::TransportState state) override;
    void timerCallback() override;

    void refreshTrackList();
    /** Undo and redo enabled while the clip's undo and redo lists hold a step. */
    void updateHistoryButtons();
    void cut();
    void copy();
    void paste();
    void undo(int steps);
    void redo(int steps);
    void goToTrack(int direction);
    void moveCursorBySeconds(double seconds);
    void showUndoRedoHistory(kelm::ui::IconButton& button, bool redoList);
    std::shared_ptr<kelm::audio::AudioClip> getClip() const;

    std::unique_ptr<kelm::ClipEditor> clipEditor;
    kelm::ui::TimeRuler timeRuler;
    juce::Label trackListLabel;
    std::unique_ptr<kelm::AnchorListEditor> trackList;
    juce::Slider clickAmountSlider;
    juce::ToggleButton clickToggle;
    juce::Label effectListLabel;
    std::unique_ptr<kelm::ChainEditor> chainEditor;
    juce::Slider crackleAmountSlider;
    juce::ToggleButton crackleToggle;
    juce::Slider clipRepairSlider;
    juce::ToggleButton clipRepairToggle;
    juce::Slider noiseReductionSlider;
    juce::ToggleButton noiseReductionToggle;
    juce::ToggleButton humRemovalToggle;
    juce::TextButton hum50Button;
    juce::TextButton hum60Button;
    kelm::ui::ProgressStatusBar taskStatusBar;
    kelm::OverviewScrollBar overviewScrollBar;
    kelm::ui::ZoomScrollBar zoomScrollBar;
    std::unique_ptr<kelm::ui::IconButton> previousTrackButton, rewindButton, playButton, pauseButton, stopButton,
        forwardButton, nextTrackButton, cutButton, copyButton, pasteButton, undoButton, redoButton, analyzeNoiseButton,
        redetectTracksButton, addTrackSplit, removeTrackSplit;

    /** The application's clipboard that cut, copy and paste share with the other editors. */
    std::shared_ptr<kelm::editing::Clipboard> clipboard;
    AudioIO* audioIO = nullptr;
    std::atomic<bool> transportChanged{false};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CleaningWizardRestorationPage)
};
