#include "app/MainWindow.h"
#include "app/SettingsFile.h"
#include "app/wizard/CleaningWizardImportFilesPage.h"
#include "app/wizard/CleaningWizardRestorationPage.h"
#include "editing/GlobalEditingSettings.h"
#include "editors/AnchorListEditor.h"
#include "editors/ClipEditor.h"
#include "formats/AudioFileProperty.h"
#include "tests/audio_io/AudioIOTestSupport.h"
#include "tests/support/SignalTestSupport.h"
#include "tests/support/gui/ChildLookup.h"
#include "tests/support/gui/GuiTestSupport.h"
#include "tests/support/gui/PeerMouse.h"
#include "tests/support/gui/ScriptedModals.h"
#include "ui/properties/PropertyEditor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

namespace kelm::test::wizardendtoendtest
{
namespace
{
constexpr int rate = 44100;
constexpr int fixtureFrames = 20 * rate;

constexpr int frameAt(double seconds)
{
    return static_cast<int>(seconds * rate);
}

/** A worn recording with a known answer: its clean notes, and the notes with noise, hum and clicks added. */
struct Recording
{
    audio::Signal32 clean{2, fixtureFrames};
    audio::Signal32 worn{2, fixtureFrames};
    std::vector<int> clicks;
};

/** Two sides of decaying notes (1.5 to 8.5 s, 11.5 to 18.5 s) between noise-only stretches; white noise at -45 dBFS and
    50 Hz hum with its 3rd and 5th harmonics at -35 dBFS throughout; an 8-sample click of +-0.4 every 250 ms in
    the notes. Seeded: the same every run. */
Recording makeRecording()
{
    Recording r;
    const std::vector<double> pitches = {440.0, 554.37, 659.26, 493.88, 587.33, 739.99};
    constexpr double twoPi = 2.0 * std::numbers::pi;
    int note = 0;
    for (const auto& [begin, end] : {std::pair(1.5, 8.5), std::pair(11.5, 18.5)})
        for (int slot = frameAt(begin); slot < frameAt(end); slot += frameAt(0.5), ++note)
        {
            const auto hz = pitches[static_cast<size_t>(note) % pitches.size()];
            const int length = frameAt(0.5);
            for (int i = 0; i < length; ++i)
            {
                const double t = static_cast<double>(i) / rate;
                // A short attack, a decay, and a short release so that no note ends in a step.
                const double envelope = std::min(1.0, t / 0.01) * std::exp(-t / 0.15) *
                                        std::min(1.0, static_cast<double>(length - i) / frameAt(0.01));
                const double value = 0.3 * envelope * (std::sin(twoPi * hz * t) + 0.25 * std::sin(twoPi * 2 * hz * t));
                r.clean.getWritePointer(0)[slot + i] = static_cast<float>(value);
                r.clean.getWritePointer(1)[slot + i] = static_cast<float>(0.8 * value);
            }
            for (const double offset : {0.125, 0.375})
                r.clicks.push_back(slot + frameAt(offset));
        }

    r.worn = makeGaussianNoise(2, fixtureFrames, std::pow(10.0, -45.0 / 20.0), 62);
    // Hum of -35 dBFS RMS in all: the fundamental with its 3rd and 5th harmonics at a fifth and a tenth of it.
    const double fundamental = std::pow(10.0, -35.0 / 20.0) * std::sqrt(2.0) / std::sqrt(1.0 + 0.04 + 0.01);
    for (int c = 0; c < 2; ++c)
    {
        auto* out = r.worn.getWritePointer(c);
        const auto* notes = r.clean.getReadPointer(c);
        for (int i = 0; i < fixtureFrames; ++i)
        {
            const double t = static_cast<double>(i) / rate;
            out[i] += notes[i] + static_cast<float>(fundamental * (std::sin(twoPi * 50.0 * t) +
                                                                   0.2 * std::sin(twoPi * 150.0 * t + 0.3) +
                                                                   0.1 * std::sin(twoPi * 250.0 * t + 0.7)));
        }
        for (const int click : r.clicks)
            for (int i = 0; i < 8; ++i)
                out[click + i] += i % 2 == 0 ? 0.4f : -0.4f;
    }
    return r;
}

/** The hum's partials that the measurements take apart from the broadband noise. */
const std::vector<double> humPartials = {50.0, 100.0, 150.0, 200.0, 250.0, 300.0};

/** Power of the broadband noise in x[start, end): the mean square less the hum's partials. */
double noisePower(const audio::Signal32& x, int start, int end)
{
    double power = 0.0;
    for (int c = 0; c < 2; ++c)
    {
        const double all = std::pow(rms(x.getReadPointer(c), start, end), 2.0);
        double hum = 0.0;
        for (const double hz : humPartials)
            hum += std::pow(toneAmplitude(x.getReadPointer(c), start, end, hz), 2.0) / 2.0;
        power += std::max(all - hum, 1e-15);
    }
    return power;
}

double humAmplitude(const audio::Signal32& x, int start, int end)
{
    return toneAmplitude(x.getReadPointer(0), start, end, 50.0) + toneAmplitude(x.getReadPointer(1), start, end, 50.0);
}

/** The application's services over the virtual audio device, the main window built from them, and the user's
    hands: mouse and key events delivered through the window's peer as the display delivers them. */
class WizardEndToEndTest : public VirtualDeviceTest
{
protected:
    void SetUp() override
    {
        editing::getGlobalProperties().setString(editing::GlobalProperty::temporaryFolderPath,
                                                 temp.getFullPathName().toStdString(), false);
        editing::getGlobalProperties().setString(editing::GlobalProperty::mediaBrowserFolder,
                                                 fixtureFolder.getFullPathName().toStdString(), false);
        registry.registerDefaultFormats();
        createAudioIO();
        settingsFile = std::make_unique<juce::PropertiesFile>(temp.getChildFile("settings.xml"),
                                                              settings::getSettingsFileOptions());
    }

    void TearDown() override
    {
        window.reset();
        pumpMessages(20);
    }

    void openWindow()
    {
        ApplicationServices services{
            registry, pluginFormats, knownPlugins, *io, clipboard, *settingsFile, [this](bool askWizard) {
                quitRequests.push_back(askWizard);
            }};
        window = std::make_unique<MainWindow>(services);
        // The display's focus events arrive late: settled first, they do not take the keyboard focus away from a
        // field the script just focused.
        window->toFront(true);
        ASSERT_TRUE(pumpMessagesUntil([&] { return window->getPeer()->isFocused(); }));
        pumpMessages(100);
    }

    CleaningWizard& wizard() { return window->getContent().getWizard(); }
    std::int64_t currentPage() { return wizard().getCurrentPage()->getPageId(); }

    template <typename T = juce::Component>
    T& child(const juce::String& name)
    {
        auto* found = findChildByName<T>(wizard(), name);
        if (found == nullptr)
            if (auto* byId = dynamic_cast<T*>(wizard().findChildWithID(name)))
                found = byId;
        EXPECT_NE(found, nullptr) << name;
        return *found;
    }

    void click(juce::Component& component, juce::Point<int> position)
    {
        ASSERT_TRUE(component.isShowing()) << component.getName();
        sendMouse(component, position);
        sendMouse(component, position, juce::ModifierKeys::leftButtonModifier);
        sendMouse(component, position);
        pumpMessages(20);
    }

    void click(juce::Component& component) { click(component, component.getLocalBounds().getCentre()); }

    void drag(juce::Component& component, juce::Point<int> from, juce::Point<int> to)
    {
        sendMouse(component, from);
        sendMouse(component, from, juce::ModifierKeys::leftButtonModifier);
        for (int step = 1; step <= 8; ++step)
            sendMouse(component, from + (to - from) * step / 8, juce::ModifierKeys::leftButtonModifier);
        sendMouse(component, to);
        pumpMessages(20);
    }

    void doubleClick(juce::Component& component, juce::Point<int> position)
    {
        for (int i = 0; i < 2; ++i)
        {
            sendMouse(component, position, juce::ModifierKeys::leftButtonModifier);
            sendMouse(component, position);
        }
        pumpMessages(20);
    }

    /** Rests the pointer on the level meter, where it lights nothing the screenshots show. */
    void restPointer()
    {
        auto& meter = window->getContent().getLevelMeter();
        sendMouse(meter, meter.getLocalBounds().getCentre());
        pumpMessages(50);
    }

    bool press(const juce::KeyPress& key)
    {
        const bool used = window->getPeer()->handleKeyPress(key);
        pumpMessages(10);
        return used;
    }

    void type(const juce::String& text)
    {
        for (const auto character : text)
            press(juce::KeyPress(static_cast<int>(character), {}, character));
    }

    /** Types the text over what the field holds, as a user does: into the field (clicked when it has not the
        keyboard focus), all selected, the text typed. The virtual display's focus events come late and may take
        the focus back to the window meanwhile, after the last key too (once a dialog on the desktop has closed,
        no window manager hands the focus back, and the window's own request for it is answered late); the user
        then clicks into the field and types again, so that the key after the text (Return) reaches the field. */
    void typeInto(juce::TextEditor& field, const juce::String& text)
    {
        const auto typed = [&] { return field.getText() == text && field.hasKeyboardFocus(true); };
        for (int attempt = 0; attempt < 3 && !typed(); ++attempt)
        {
            if (!field.hasKeyboardFocus(true))
                click(field);
            if (!pumpMessagesUntil([&] { return field.hasKeyboardFocus(true); }, 2000))
                continue;
            press(juce::KeyPress('a', juce::ModifierKeys::ctrlModifier, 0));
            type(text);
        }
        ASSERT_EQ(field.getText(), text);
        ASSERT_TRUE(field.hasKeyboardFocus(true));
    }

    /** From the album name, tabs to the file type list and steps through it with the arrow keys until it shows
        the type. */
    void chooseFileType(const juce::String& name)
    {
        auto& combo = child<juce::ComboBox>("fileTypeCombo");
        auto& album = child("albumNameEditor");
        if (!album.hasKeyboardFocus(true))
            click(album);
        ASSERT_TRUE(pumpMessagesUntil([&] { return album.hasKeyboardFocus(true); }, 2000));
        for (int tabs = 0; tabs < 4 && !combo.hasKeyboardFocus(true); ++tabs)
            press(juce::KeyPress(juce::KeyPress::tabKey));
        ASSERT_TRUE(combo.hasKeyboardFocus(true));
        const auto shown = [&] { return combo.getText().startsWith(name + " "); };
        while (combo.getSelectedItemIndex() > 0 && !shown())
            press(juce::KeyPress(juce::KeyPress::upKey));
        for (int steps = 0; steps < combo.getNumItems() && !shown(); ++steps)
            press(juce::KeyPress(juce::KeyPress::downKey));
        ASSERT_TRUE(shown()) << combo.getText();
        ASSERT_EQ(wizard().getSelectedFormat()->getName(), name.toStdString());
        // As in typeInto, a late focus event of the virtual display may take the focus back to the window after the
        // last key (once in five runs on 2 cores, where the screenshot then showed the list unfocused): the user
        // tabs back to the list.
        pumpMessages(100);
        for (int attempt = 0; attempt < 3 && !combo.hasKeyboardFocus(true); ++attempt)
        {
            click(album);
            pumpMessagesUntil([&] { return album.hasKeyboardFocus(true); }, 2000);
            for (int tabs = 0; tabs < 4 && !combo.hasKeyboardFocus(true); ++tabs)
                press(juce::KeyPress(juce::KeyPress::tabKey));
            pumpMessages(100);
        }
        ASSERT_TRUE(combo.hasKeyboardFocus(true));
        ASSERT_TRUE(shown()) << combo.getText();
    }

    /** Waits until the clip's worker ran everything queued so far and the wizard handled the events. */
    void waitForTasks(int timeoutMs = 120000)
    {
        struct Marker : BaseTask
        {
            void run() override { notifyCompleted(); }
        };
        auto marker = std::make_shared<Marker>();
        wizard().getClip()->startTask(marker);
        ASSERT_TRUE(pumpMessagesUntil([&] { return marker->hasEnded(); }, timeoutMs));
        pumpMessages(50);
    }

    /** Processes the export on the export files page and waits for its last log line. */
    void processAndWait(const juce::String& lastFile)
    {
        click(child("nextButton"));
        ASSERT_EQ(currentPage(), CleaningWizardPage::progressPageId);
        ASSERT_TRUE(pumpMessagesUntil(
            [&]
            {
                const auto lines = wizard().getLogLines();
                return lines.contains("Information: Completed.") || lines.joinIntoString("\n").contains("Error: ");
            },
            600000));
        const auto log = wizard().getLogLines().joinIntoString("\n");
        EXPECT_FALSE(log.contains("Error: ")) << log;
        EXPECT_TRUE(log.contains("Started export to file: " + album().getChildFile(lastFile).getFullPathName())) << log;
        pumpMessages(1500); // the page's timer shows the final lines, and the bars glide to their values
    }

    juce::File album() const { return exportFolder.getChildFile("Restored Album"); }

    void expectScreenshot(const juce::String& name, std::vector<juce::Component*> masked = {})
    {
        restPointer();
        std::vector<juce::Rectangle<int>> areas;
        for (auto* component : masked)
            areas.push_back(wizard().getLocalArea(component, component->getLocalBounds()));
        KELM_EXPECT_SCREENSHOT(wizard(), name, {.ignoredAreas = areas});
    }

    juce::File temp = juce::File::getSpecialLocation(juce::File::tempDirectory);
    juce::File fixtureFolder = temp.getChildFile("recordings");
    juce::File exportFolder = temp.getChildFile("Restored");
    files::MediaFormatRegistry registry;
    juce::AudioPluginFormatManager pluginFormats;
    juce::KnownPluginList knownPlugins;
    std::shared_ptr<editing::Clipboard> clipboard = std::make_shared<editing::Clipboard>();
    std::unique_ptr<juce::PropertiesFile> settingsFile;
    std::unique_ptr<MainWindow> window;
    std::vector<bool> quitRequests;
};

/** Answers the track-splitting dialog with the three settings and OK. */
void answerSplitDialog(ScriptedModals& modals, const juce::StringArray& texts)
{
    modals.answerComponent(
        [texts](juce::Component& dialog)
        {
            EXPECT_EQ(dialog.getName(), "Automatic Track Splitting");
            std::vector<juce::TextEditor*> fields;
            std::function<void(juce::Component&)> collect = [&](juce::Component& parent)
            {
                for (auto* inner : parent.getChildren())
                {
                    if (auto* field = dynamic_cast<juce::TextEditor*>(inner))
                        fields.push_back(field);
                    collect(*inner);
                }
            };
            collect(dialog);
            EXPECT_EQ(fields.size(), 3u);
            for (size_t i = 0; i < std::min<size_t>(fields.size(), 3); ++i)
            {
                fields[i]->selectAll();
                fields[i]->insertTextAtCaret(texts[static_cast<int>(i)]);
            }
            if (auto* editor = dynamic_cast<ui::PropertyEditor*>(&dialog))
                editor->keyPressed(juce::KeyPress(juce::KeyPress::returnKey), editor);
            return 1;
        });
}

// A worn recording restored as a user does it: import, track splitting, a renamed track, three restoration
// processors, a noise sample, a listen, then FLAC and WAV export and Finish. The files must be what the clip's
// tracks are, each through the chain: less noise, less hum, fewer clicks, the notes as loud as before.
TEST_F(WizardEndToEndTest, WornRecordingIsRestoredAndExportedTwice)
{
    const auto recording = makeRecording();
    ASSERT_TRUE(fixtureFolder.createDirectory());
    const auto fixtureFile = fixtureFolder.getChildFile("side.wav");
    {
        auto encoder = registry.findFormatForFile(fixtureFile.getFullPathName().toStdString())->createEncoder();
        ASSERT_TRUE(encoder->openFile(fixtureFile.getFullPathName().toStdString(), stereoFormat(rate)));
        ASSERT_EQ(encoder->write(recording.worn), fixtureFrames);
        ASSERT_TRUE(encoder->finish());
    }
    openWindow();
    ScriptedModals modals; // any question the script does not expect fails the test

    ASSERT_EQ(currentPage(), CleaningWizardPage::startPageId);
    expectScreenshot("wizard-e2e-start");
    click(child("importFilesButton"));
    ASSERT_EQ(currentPage(), CleaningWizardPage::importFilesPageId);

    auto* importPage = dynamic_cast<CleaningWizardImportFilesPage*>(wizard().getCurrentPage());
    ASSERT_NE(importPage, nullptr);
    auto& browser = *importPage->getBrowser();
    ASSERT_TRUE(pumpMessagesUntil([&] { return !browser.isListing() && browser.getNumRows() == 1; }));
    EXPECT_EQ(browser.getCurrentFolder(), fixtureFolder);
    juce::ListBox* list = nullptr;
    for (auto* inner : browser.getChildren())
        if (auto* box = dynamic_cast<juce::ListBox*>(inner))
            list = box;
    ASSERT_NE(list, nullptr);
    click(*list, {40, list->getRowPosition(0, true).getCentreY()});
    expectScreenshot("wizard-e2e-import", {findChildByName(browser, "currentFolderCombo")});
    click(child("nextButton"));
    ASSERT_EQ(currentPage(), CleaningWizardPage::restorationPageId);
    waitForTasks();
    ASSERT_EQ(wizard().getClip()->getLength(), fixtureFrames);

    // Track splitting: a pause of 2 s, tracks of 5 s, -30 dB.
    answerSplitDialog(modals, {"2", "5", "-30"});
    click(child("redetectTracksButton"));
    EXPECT_EQ(modals.pending(), 0u);
    waitForTasks();
    auto splits = wizard().getTracks();
    ASSERT_EQ(splits.size(), 2u);
    EXPECT_EQ(splits[0].begin, 0);
    EXPECT_NEAR(static_cast<double>(splits[1].begin), 11.5 * rate, 0.1 * rate);

    // The second track renamed in place in the track list: a double click, the name typed, Return.
    auto& trackList = child<AnchorListEditor>("trackList");
    auto& table = trackList.getTable();
    int secondRow = -1;
    for (int row = 0; row < static_cast<int>(trackList.getRows().size()); ++row)
        if (trackList.getRows()[static_cast<size_t>(row)]->getPosition() == splits[1].begin)
            secondRow = row;
    ASSERT_GE(secondRow, 0);
    const auto nameCell = table.getCellPosition(1, secondRow, true).getCentre();
    sendMouse(table, nameCell);
    doubleClick(table, nameCell);
    auto& renameEditor = trackList.getRenameEditor();
    ASSERT_TRUE(pumpMessagesUntil([&] { return renameEditor.isShowing(); }));
    typeInto(renameEditor, "B-side/2");
    press(juce::KeyPress(juce::KeyPress::returnKey));
    splits = wizard().getTracks();
    ASSERT_EQ(splits.size(), 2u);
    EXPECT_EQ(splits[1].name, "B-side/2");

    for (const auto* name : {"clickToggle", "humRemovalToggle", "hum50Button", "noiseReductionToggle"})
        click(child(name));
    for (const auto* name : {"clickToggle", "humRemovalToggle", "hum50Button", "noiseReductionToggle"})
        EXPECT_TRUE(child<juce::Button>(name).getToggleState()) << name;

    // A noise sample from the pause between the sides.
    auto& clipEditor = child<ClipEditor>("clipEditor");
    const int laneY = clipEditor.getChannelArea(0).getCentreY();
    drag(clipEditor, {clipEditor.sampleToPixel(frameAt(8.75)), laneY},
         {clipEditor.sampleToPixel(frameAt(11.25)), laneY});
    const auto [selectedBegin, selectedEnd] = clipEditor.getSelection().getTimeRange();
    EXPECT_NEAR(static_cast<double>(selectedBegin), 8.75 * rate, 0.2 * rate);
    EXPECT_NEAR(static_cast<double>(selectedEnd), 11.25 * rate, 0.2 * rate);
    click(child("analyzeNoiseButton"));
    waitForTasks();
    EXPECT_EQ(wizard().denoiser->getParameterValue(audio::Denoiser::noiseProfileModeIndex), 1.0f);
    // The waveform is drawn off the message thread: a fresh one before the picture.
    const auto rendersBefore = clipEditor.getRenderCount();
    clipEditor.refreshView();
    ASSERT_TRUE(pumpMessagesUntil([&] { return clipEditor.getRenderCount() > rendersBefore; }));
    expectScreenshot("wizard-e2e-repair");

    // A listen: Space plays through the chain, Space stops.
    device->setStepped();
    device->clearCapture();
    click(clipEditor, {clipEditor.sampleToPixel(frameAt(8.75)), laneY});
    ASSERT_TRUE(pumpMessagesUntil([&] { return clipEditor.hasKeyboardFocus(true); }, 2000));
    press(juce::KeyPress(juce::KeyPress::spaceKey));
    EXPECT_EQ(clipEditor.getTransportState(), AudioIO::Playing);
    device->step(100);
    ASSERT_GT(device->getCapturedFrames(), 0);
    const auto played = rms(captured(0), 0, device->getCapturedFrames());
    EXPECT_GT(played, 1e-5) << "playback was silent";
    press(juce::KeyPress(juce::KeyPress::spaceKey));
    EXPECT_NE(clipEditor.getTransportState(), AudioIO::Playing);

    click(child("nextButton"));
    ASSERT_EQ(currentPage(), CleaningWizardPage::exportPageId);
    expectScreenshot("wizard-e2e-export-choice");

    // FLAC first.
    click(child("saveFilesButton"));
    ASSERT_EQ(currentPage(), CleaningWizardPage::exportFilesPageId);
    typeInto(child<juce::TextEditor>("targetFolderEditor"), exportFolder.getFullPathName());
    typeInto(child<juce::TextEditor>("albumNameEditor"), "Restored Album");
    chooseFileType("FLAC Audio");
    expectScreenshot("wizard-e2e-export-files", {&child("targetFolderEditor")});
    processAndWait("B-side_2.flac");
    expectScreenshot("wizard-e2e-progress", {&child("logEditor")});

    // Then WAV: back to the choice, the same folder and album, another type.
    click(child("backButton"));
    ASSERT_EQ(currentPage(), CleaningWizardPage::exportPageId);
    click(child("saveFilesButton"));
    ASSERT_EQ(currentPage(), CleaningWizardPage::exportFilesPageId);
    EXPECT_EQ(child<juce::TextEditor>("albumNameEditor").getText(), "Restored Album");
    chooseFileType("Wave Audio");
    processAndWait("B-side_2.wav");

    auto& finish = child<juce::Button>("nextButton");
    ASSERT_EQ(finish.getButtonText(), "Finish");
    click(finish);
    EXPECT_EQ(quitRequests, std::vector<bool>{false}) << "Finish quits without the question";
    EXPECT_EQ(modals.pending(), 0u);

    // The four files, each one track of the clip through the chain.
    auto written = album().findChildFiles(juce::File::findFilesAndDirectories, false, "*");
    juce::StringArray names;
    for (const auto& file : written)
        names.add(file.getFileName());
    names.sort(false);
    EXPECT_EQ(names.joinIntoString(","), "B-side_2.flac,B-side_2.wav,Track1.flac,Track1.wav");

    struct Track
    {
        const char* base;
        const char* title;
        int begin, end;
    };
    const int second = static_cast<int>(splits[1].begin);
    const std::vector<Track> tracks = {{"Track1", "Track1", 0, second},
                                       {"B-side_2", "B-side/2", second, fixtureFrames}};
    const std::vector<std::pair<double, double>> noiseOnly = {{0.25, 1.25}, {8.75, 11.25}, {18.75, 19.75}};
    const std::vector<std::pair<double, double>> notes = {{2.0, 8.0}, {12.0, 18.0}};
    for (const auto* extension : {".flac", ".wav"})
        for (const auto& track : tracks)
        {
            const auto file = album().getChildFile(juce::String(track.base) + extension);
            SCOPED_TRACE(file.getFileName().toStdString());
            std::string error;
            auto decoder = registry.createDecoderForFile(file.getFullPathName().toStdString(), error);
            ASSERT_NE(decoder, nullptr) << error;
            EXPECT_EQ(decoder->getFormat(), stereoFormat(rate));
            ASSERT_EQ(decoder->getLength(), track.end - track.begin);
            EXPECT_EQ(decoder->getString(files::AudioFileProperty::Title), track.title);
            EXPECT_EQ(decoder->getString(files::AudioFileProperty::Album), "Restored Album");
            audio::Signal32 restored(2, track.end - track.begin);
            ASSERT_EQ(decoder->read(restored), track.end - track.begin);
            // The restored file at the recording's positions.
            audio::Signal32 aligned(2, fixtureFrames);
            for (int c = 0; c < 2; ++c)
                std::copy_n(restored.getReadPointer(c), restored.getNumFrames(),
                            aligned.getWritePointer(c) + track.begin);

            double noiseBefore = 0.0, noiseAfter = 0.0, humBefore = 0.0, humAfter = 0.0;
            for (const auto& [from, to] : noiseOnly)
                if (frameAt(from) >= track.begin && frameAt(to) <= track.end)
                {
                    noiseBefore += noisePower(recording.worn, frameAt(from), frameAt(to));
                    noiseAfter += noisePower(aligned, frameAt(from), frameAt(to));
                    humBefore += humAmplitude(recording.worn, frameAt(from), frameAt(to));
                    humAfter += humAmplitude(aligned, frameAt(from), frameAt(to));
                }
            ASSERT_GT(noiseBefore, 0.0);
            EXPECT_GE(decibels(noiseBefore / noiseAfter), 10.0) << "noise";
            EXPECT_GE(20.0 * std::log10(humBefore / humAfter), 15.0) << "hum";

            double clicksBefore = 0.0, clicksAfter = 0.0;
            for (const int at : recording.clicks)
                if (at - 16 >= track.begin && at + 32 <= track.end)
                    for (int c = 0; c < 2; ++c)
                        for (int i = at - 16; i < at + 32; ++i)
                        {
                            const double clean = recording.clean.getReadPointer(c)[i];
                            clicksBefore += std::pow(recording.worn.getReadPointer(c)[i] - clean, 2.0);
                            clicksAfter += std::pow(aligned.getReadPointer(c)[i] - clean, 2.0);
                        }
            ASSERT_GT(clicksBefore, 0.0);
            EXPECT_GE(decibels(clicksBefore / clicksAfter), 6.0) << "click residual";

            for (const auto& [from, to] : notes)
            {
                if (frameAt(from) < track.begin || frameAt(to) > track.end)
                    continue;
                EXPECT_NEAR(decibels(energy(aligned, frameAt(from), frameAt(to)) /
                                     energy(recording.clean, frameAt(from), frameAt(to))),
                            0.0, 1.0)
                    << "notes' level";
            }
        }
}
} // namespace
} // namespace kelm::test::wizardendtoendtest
