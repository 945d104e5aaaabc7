/*
 * Drives the audio device settings page as a user would, on virtual devices, and checks what
 * reaches the device manager, the AudioIO object and its channel maps. The device rows come only
 * once messages have run, so the tests pump until enough elements exist before they address one by
 * its index. Answers to message boxes and dialogs are queued in ScriptedModals before the action
 * that opens them, and a pending count of zero shows that they were used. Checks on the dialog's
 * content run inside the answer, while the dialog is still there.
 */
#include "audio_io/AudioDeviceSettingsComponent.h"

#include "tests/audio_io/AudioIOTestSupport.h"
#include "tests/support/gui/GuiTestSupport.h"
#include "tests/support/gui/ScriptedModals.h"
#include "ui/properties/TabbedPropertyEditor.h"
#include "ui/widgets/IconButton.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace kelm::test::audiodevicesettingscomponenttest
{
namespace
{
// Given as UTF-8 bytes, hence fromUTF8: the plain juce::String constructor expects ASCII.
const juce::String cogs = juce::String::fromUTF8("\xef\x82\x85");
const juce::String errorTitle = "Sorry, an error occured :(";

// Takes juce::String so that literals and cogs can stand in one list. The call's parentheses also
// keep the commas from splitting the arguments of EXPECT_EQ.
juce::StringArray list(std::initializer_list<juce::String> texts)
{
    juce::StringArray result;
    for (const auto& text : texts)
        result.add(text);
    return result;
}

/** Each row as the user reads it: its label ("Driver type:"), or a button's glyphs. */
juce::StringArray rowsOf(ui::PropertyEditor& page)
{
    // An element with neither a label nor an icon button adds nothing, so a position in this list
    // equals an element index only while each element has one of the two.
    juce::StringArray rows;
    for (const auto& element : page.getElements())
        if (auto* label = element->getLabel())
            rows.add(label->getText());
        else if (auto* button = dynamic_cast<ui::IconButton*>(element->getEditorComponent()))
            rows.add(button->getLabelText());
    return rows;
}

juce::StringArray itemsOf(const juce::ComboBox& box)
{
    juce::StringArray items;
    for (int i = 0; i < box.getNumItems(); ++i)
        items.add(box.getItemText(i));
    return items;
}

// The row is an element index, and a button counts as an element of its own. With separate
// devices, 2 is the input device, 3 its button, 4 the output device and 5 its button; with one
// device for both, the list ends at 3. A wrong index or editor type throws, which fails the test.
juce::ComboBox& comboOf(ui::PropertyEditor& page, size_t row)
{
    return dynamic_cast<juce::ComboBox&>(*page.getElements().at(row)->getEditorComponent());
}

juce::Button& buttonOf(ui::PropertyEditor& page, size_t row)
{
    return dynamic_cast<juce::Button&>(*page.getElements().at(row)->getEditorComponent());
}

/** Selects the item with this text as a user would (the change is reported at once). */
void choose(juce::ComboBox& box, const juce::String& text)
{
    // A missing text gives -1. The assertion then leaves only this function, and the calling test
    // goes on with the old selection.
    const int index = itemsOf(box).indexOf(text);
    ASSERT_GE(index, 0) << text;
    // Synchronous, so the page has reacted before choose returns and the caller can check the rows
    // without pumping.
    box.setSelectedItemIndex(index, juce::sendNotificationSync);
}

// triggerClick only posts the click; the pumping delivers it, and a dialog the click opens is
// answered in that time.
void click(juce::Button& button)
{
    button.triggerClick();
    pumpMessages(30);
}

VirtualDeviceSpec deviceSpec(const juce::String& name, juce::StringArray inputs = {"In 1", "In 2"},
                             juce::StringArray outputs = {"Out 1", "Out 2"})
{
    VirtualDeviceSpec spec;
    spec.name = name;
    spec.inputChannelNames = std::move(inputs);
    spec.outputChannelNames = std::move(outputs);
    return spec;
}

// The page is a member of the derived class, so it is destroyed before the base's AudioIO object,
// which it was built on.
class DeviceSettingsTest : public VirtualDeviceTest
{
protected:
    /** The page once its device rows are there. */
    AudioDeviceSettingsComponent& createPage(int mode = 0)
    {
        // Created only when the test has not done so, which lets a test add device types or fill
        // the channel maps first.
        if (io == nullptr)
            createAudioIO();
        page = std::make_unique<AudioDeviceSettingsComponent>(*io, mode);
        // The driver type and buffer size rows are there from the start, so a third element means
        // that the device rows have come. An EXPECT, because ASSERT cannot be used in a function
        // that returns a value.
        EXPECT_TRUE(pumpMessagesUntil([this] { return page->getElements().size() > 2; }, 2000)) << "no device rows";
        return *page;
    }

    std::unique_ptr<AudioDeviceSettingsComponent> page;
};

struct LayoutRow
{
    const char* name;
    bool separate;
    juce::StringArray rowsAfterPump;
};

TEST_F(DeviceSettingsTest, TheDeviceRowsFollowTheFirstReportOfTheDriverType)
{
    const LayoutRow cases[] = {
        {"separate inputs and outputs",
         true,
         {"Driver type:", "Buffer size:", "Input device:", cogs, "Output device:", cogs}},
        {"one device for both", false, {"Driver type:", "Buffer size:", "Input / output device:", cogs}},
    };
    for (const auto& row : cases)
    {
        SCOPED_TRACE(row.name);
        // Each case gets its own manager, so no device type or setup carries over. It is declared
        // before the AudioIO object and the page, and so outlives both.
        juce::AudioDeviceManager freshManager;
        auto type = std::make_unique<VirtualAudioDeviceType>(
            std::vector<VirtualDeviceSpec>{deviceSpec("Desk A"), deviceSpec("Desk B")}, row.separate);
        freshManager.addAudioDeviceType(std::move(type));
        AudioIO audio(freshManager, nullptr);
        AudioDeviceSettingsComponent settingsPage(audio, 0);

        // Checked before any message has run: only the two fixed rows exist yet.
        EXPECT_EQ(rowsOf(settingsPage), list({"Driver type:", "Buffer size:"}));
        EXPECT_EQ(itemsOf(comboOf(settingsPage, 0)), list({"Virtual"}));
        EXPECT_EQ(itemsOf(comboOf(settingsPage, 1)), list({"256", "512", "1024", "2048"}));
        EXPECT_EQ(comboOf(settingsPage, 1).getText(), juce::String(audio.getDeviceSetup().bufferSize));

        ASSERT_TRUE(pumpMessagesUntil([&] { return settingsPage.getElements().size() > 2; }, 2000));
        EXPECT_EQ(rowsOf(settingsPage), row.rowsAfterPump);
        EXPECT_EQ(itemsOf(comboOf(settingsPage, 2)), list({"Desk A", "Desk B"}));
        // Each button stands at the right end of the device row before it.
        for (size_t i = 3; i < settingsPage.getElements().size(); i += 2)
        {
            // With separate devices, i is 3 and 5 and the device rows are 2 and 4; with one device
            // for both, only 3 and 2 are compared.
            const auto rowBounds = settingsPage.getElements()[i - 1]->getEditorComponent()->getBounds();
            const auto buttonBounds = settingsPage.getElements()[i]->getEditorComponent()->getBounds();
            EXPECT_EQ(buttonBounds.getY(), rowBounds.getY());
            EXPECT_GT(buttonBounds.getX(), rowBounds.getRight());
            EXPECT_EQ(buttonBounds.getRight(), settingsPage.getWidth() - 16);
        }
    }
}

struct ApplyRow
{
    const char* name;
    bool separate;
    juce::String input;
    juce::String output; ///< empty: the type has no output row
    juce::String bufferText;
    juce::String expectedInput;
    juce::String expectedOutput;
    // Zero stands for a text that is no number; the manager's buffer size is then not compared.
    int expectedBufferProperty;
};

TEST_F(DeviceSettingsTest, ApplyingGivesTheChosenDevicesAndBufferSizeToTheDeviceManager)
{
    // 128 is not among the sizes the box offers, so the second case also covers a typed value. In
    // that case one row sets both sides, hence Desk B as the expected output too.
    const ApplyRow cases[] = {
        {"separate", true, "Desk B", "Desk A", "512", "Desk B", "Desk A", 512},
        {"both sides from one row", false, "Desk B", "", "128", "Desk B", "Desk B", 128},
        {"a buffer size that is no number", true, "Desk A", "Desk B", "abc", "Desk A", "Desk B", 0},
    };
    for (const auto& row : cases)
    {
        SCOPED_TRACE(row.name);
        juce::AudioDeviceManager freshManager;
        auto type = std::make_unique<VirtualAudioDeviceType>(
            std::vector<VirtualDeviceSpec>{deviceSpec("Desk A"), deviceSpec("Desk B")}, row.separate);
        // The manager takes ownership on the next line; the raw pointer stays valid for the open
        // count while the manager lives.
        auto* virtualType = type.get();
        freshManager.addAudioDeviceType(std::move(type));
        AudioIO audio(freshManager, nullptr);
        AudioDeviceSettingsComponent settingsPage(audio, 0);
        ASSERT_TRUE(pumpMessagesUntil([&] { return settingsPage.getElements().size() > 2; }, 2000));

        choose(comboOf(settingsPage, 2), row.input);
        if (row.output.isNotEmpty())
            choose(comboOf(settingsPage, 4), row.output);
        // Set without a notification, so the test relies on applyChanges picking up the text from
        // the box.
        comboOf(settingsPage, 1).setText(row.bufferText, juce::dontSendNotification);
        // Taken just before applying, so opens made earlier do not count towards the check below.
        const int opensBefore = virtualType->getOpenCount();
        settingsPage.applyChanges();

        EXPECT_EQ(settingsPage.getSettings().getInt(AudioDeviceSettingsComponent::bufferSizeId),
                  row.expectedBufferProperty);
        const auto setup = freshManager.getAudioDeviceSetup();
        EXPECT_EQ(setup.inputDeviceName, row.expectedInput);
        EXPECT_EQ(setup.outputDeviceName, row.expectedOutput);
        if (row.expectedBufferProperty > 0)
        {
            EXPECT_EQ(setup.bufferSize, row.expectedBufferProperty);
        }
        EXPECT_GT(virtualType->getOpenCount(), opensBefore);
        // The AudioIO object's own setup has to follow the manager's.
        EXPECT_EQ(audio.getDeviceSetup().outputDeviceName, row.expectedOutput);
    }
}

// The manager's text in the error box; the audio I/O object's setup back to what the manager holds; the channel-map
// dialog does not open.
TEST_F(DeviceSettingsTest, ARefusedSetupIsReportedAndTheSetupReturnsToTheManagers)
{
    addDeviceType({deviceSpec("Desk A"), deviceSpec("Desk B")});
    createAudioIO();
    auto& settingsPage = createPage();
    choose(comboOf(settingsPage, 2), "Desk B");
    comboOf(settingsPage, 1).setText("512", juce::dontSendNotification);

    ScriptedModals modals;
    // Two answers for two refusals: one for applyChanges, one for the channel-map button.
    for (int i = 0; i < 2; ++i)
        modals.answerMessageBox(
            [](const ui::MessageBoxRequest& request)
            {
                EXPECT_EQ(request.title, errorTitle);
                EXPECT_EQ(request.message, "The desk is on fire");
                EXPECT_EQ(request.buttons, list({"OK"}));
                return 0;
            });
    // Covers a single open, so it is armed again before the button is clicked.
    device->refuseNextOpen("The desk is on fire");
    settingsPage.applyChanges();
    const auto held = manager.getAudioDeviceSetup();
    EXPECT_EQ(io->getDeviceSetup().inputDeviceName, held.inputDeviceName);
    EXPECT_EQ(io->getDeviceSetup().outputDeviceName, held.outputDeviceName);
    EXPECT_EQ(io->getDeviceSetup().bufferSize, held.bufferSize);
    // The setup went back, but the page keeps the user's choice: the property holds the item's
    // index, and Desk B is item 1.
    EXPECT_EQ(settingsPage.getSettings().getInt(AudioDeviceSettingsComponent::inputDeviceId), 1);

    // The channel-map button applies first: refused again, no dialog (none is scripted).
    device->refuseNextOpen("The desk is on fire");
    click(buttonOf(settingsPage, 3));
    EXPECT_EQ(modals.pending(), 0u);
}

// The rows are rebuilt once for the new type (not again by their own reports), and the editor's listeners hear
// nothing of it.
TEST_F(DeviceSettingsTest, ADriverTypeChangeRebuildsTheDeviceRowsOnce)
{
    auto duplex = std::make_unique<VirtualAudioDeviceType>(
        std::vector<VirtualDeviceSpec>{deviceSpec("Duplex 1"), deviceSpec("Duplex 2")}, false, "Virtual Duplex");
    // This type is added before the duplex one, which is therefore item 1 of the driver type box.
    addDeviceType({deviceSpec("Desk A")});
    manager.addAudioDeviceType(std::move(duplex));
    createAudioIO();
    auto& settingsPage = createPage();
    // Counts the edits the page reports. The choice of a driver type and the rebuild it causes
    // must leave the count at zero.
    struct CountingListener final : ui::PropertyEditor::Listener
    {
        void valueEdited(ui::PropertyEditor*, int, const Variant&) override { ++edits; }
        int edits = 0;
    } listener;
    settingsPage.addListener(&listener);
    EXPECT_EQ(itemsOf(comboOf(settingsPage, 0)), list({"Virtual", "Virtual Duplex"}));

    choose(comboOf(settingsPage, 0), "Virtual Duplex");
    // No pumping before this check: the rows have been replaced by the time choose returns.
    EXPECT_EQ(rowsOf(settingsPage), list({"Driver type:", "Buffer size:", "Input / output device:", cogs}));
    // The element's address serves as its identity. A further rebuild, set off by messages still
    // queued, would put another element in its place.
    const auto* rebuiltRow = settingsPage.getElements()[2].get();
    pumpMessages(200);
    EXPECT_EQ(settingsPage.getElements()[2].get(), rebuiltRow);
    EXPECT_EQ(settingsPage.getSettings().getInt(AudioDeviceSettingsComponent::driverTypeId), 1);
    EXPECT_EQ(listener.edits, 0);
    EXPECT_EQ(itemsOf(comboOf(settingsPage, 2)), list({"Duplex 1", "Duplex 2"}));

    // The manager is expected on the new type after applying. No device was chosen, so the first
    // one, Duplex 1, is expected, and on both sides because they share a row.
    settingsPage.applyChanges();
    EXPECT_EQ(manager.getCurrentAudioDeviceType(), "Virtual Duplex");
    EXPECT_EQ(manager.getAudioDeviceSetup().inputDeviceName, "Duplex 1");
    EXPECT_EQ(manager.getAudioDeviceSetup().outputDeviceName, "Duplex 1");
}

/** The dialog as the scripted answer saw it. */
struct DialogView
{
    juce::String title;
    int width = 0;
    int height = 0;
    int styleFlags = 0;
    bool alwaysOnTop = false;
    juce::StringArray tabs;
    int currentTab = -1;
    std::vector<juce::StringArray> rows;  ///< per page
    std::vector<juce::StringArray> items; ///< per page, of its first row
};

DialogView look(juce::Component& component)
{
    DialogView view;
    view.title = component.getName();
    view.width = component.getWidth();
    view.height = component.getHeight();
    // A component that is not on the desktop has no peer; its flags then read as 0 and the check
    // on them fails.
    view.styleFlags = component.getPeer() != nullptr ? component.getPeer()->getStyleFlags() : 0;
    view.alwaysOnTop = component.isAlwaysOnTop();
    // For another kind of component the tabs, rows and items stay empty and currentTab stays -1.
    if (auto* dialog = dynamic_cast<ui::TabbedPropertyEditor*>(&component))
    {
        auto& tabs = dialog->getTabs();
        view.tabs = tabs.getTabNames();
        view.currentTab = tabs.getCurrentTabIndex();
        for (int i = 0; i < tabs.getNumTabs(); ++i)
        {
            auto& editor = dynamic_cast<ui::PropertyEditor&>(*tabs.getTabContentComponent(i));
            view.rows.push_back(rowsOf(editor));
            view.items.push_back(itemsOf(comboOf(editor, 0)));
        }
    }
    return view;
}

struct ButtonRow
{
    const char* name;
    bool separate;
    size_t buttonRow;
    int expectedTab;
};

TEST_F(DeviceSettingsTest, EachButtonOpensTheChannelMapDialogOnItsPage)
{
    // The button index follows the element order: 3 is the first device row's button, 5 the
    // second's. The shared row's button is also element 3 but opens the output page, so the tab
    // does not follow from the index alone.
    const ButtonRow cases[] = {
        {"input device button", true, 3, 0},
        {"output device button", true, 5, 1},
        {"input / output device button", false, 3, 1},
    };
    for (const auto& row : cases)
    {
        SCOPED_TRACE(row.name);
        juce::AudioDeviceManager freshManager;
        freshManager.addAudioDeviceType(std::make_unique<VirtualAudioDeviceType>(
            std::vector<VirtualDeviceSpec>{deviceSpec("Desk A")}, row.separate));
        AudioIO audio(freshManager, nullptr);
        AudioDeviceSettingsComponent settingsPage(audio, 0);
        // Waits for the very element that is clicked below; in the second case that takes six
        // elements.
        ASSERT_TRUE(pumpMessagesUntil([&] { return settingsPage.getElements().size() > row.buttonRow; }, 2000));

        ScriptedModals modals;
        DialogView view;
        modals.answerComponent(
            [&view](juce::Component& dialog)
            {
                view = look(dialog);
                // The modal result of Cancel; 1 is that of OK.
                return 2;
            });
        click(buttonOf(settingsPage, row.buttonRow));
        // Stops here if no dialog came, since the view would hold only its defaults.
        ASSERT_EQ(modals.pending(), 0u);
        EXPECT_EQ(view.title, "Edit Audio I/O Channel Map");
        EXPECT_EQ(view.width, 640);
        EXPECT_EQ(view.height, 424);
        // Masked, so that only the bits 8 and 128 must be set and the others may differ.
        EXPECT_EQ(view.styleFlags & 136, 136);
        EXPECT_TRUE(view.alwaysOnTop);
        EXPECT_EQ(view.tabs, list({"Input channel map", "Output channel map"}));
        EXPECT_EQ(view.currentTab, row.expectedTab);
        ASSERT_EQ(view.rows.size(), 2u);
        EXPECT_EQ(view.rows[0], list({"Mono input:", "Left:", "Right:"}));
        EXPECT_EQ(view.rows[1], list({"Left:", "Right:"}));
        EXPECT_EQ(view.items[0], list({"Not assigned", "In 1", "In 2"}));
        EXPECT_EQ(view.items[1], list({"Not assigned", "Out 1", "Out 2"}));
    }
}

struct UnnamedRow
{
    const char* name;
    juce::StringArray inputs;
    juce::StringArray outputs;
    juce::StringArray inputItems;
    juce::StringArray outputItems;
};

TEST_F(DeviceSettingsTest, ADeviceWithoutChannelNamesOffersTwoGenericChannels)
{
    // The side without names gets two generic channels, while the named side keeps its own count,
    // three inputs in the second case.
    const UnnamedRow cases[] = {
        {"no input names",
         {},
         {"Out 1", "Out 2"},
         {"Not assigned", "Input channel 1", "Input channel 2"},
         {"Not assigned", "Out 1", "Out 2"}},
        {"no output names",
         {"In 1", "In 2", "In 3"},
         {},
         {"Not assigned", "In 1", "In 2", "In 3"},
         {"Not assigned", "Output channel 1", "Output channel 2"}},
    };
    for (const auto& row : cases)
    {
        SCOPED_TRACE(row.name);
        juce::AudioDeviceManager freshManager;
        freshManager.addAudioDeviceType(std::make_unique<VirtualAudioDeviceType>(
            std::vector<VirtualDeviceSpec>{deviceSpec("Desk", row.inputs, row.outputs)}));
        AudioIO audio(freshManager, nullptr);
        // A recording format, so that an input-only device has something to open for.
        ASSERT_TRUE(audio.setRecordingTarget(stereoFormat(48000.0), nullptr)) << audio.getLastError();
        AudioDeviceSettingsComponent settingsPage(audio, 0);
        ASSERT_TRUE(pumpMessagesUntil([&] { return settingsPage.getElements().size() > 3; }, 2000));

        ScriptedModals modals;
        DialogView view;
        modals.answerComponent(
            [&view](juce::Component& dialog)
            {
                view = look(dialog);
                return 2;
            });
        click(buttonOf(settingsPage, 3));
        ASSERT_EQ(modals.pending(), 0u);
        // Both pages must have been read before they are indexed.
        ASSERT_EQ(view.items.size(), 2u);
        EXPECT_EQ(view.items[0], row.inputItems);
        EXPECT_EQ(view.items[1], row.outputItems);
    }
}

// The channel type's number is the key. The value is a zero-based device channel, or -1 for "Not
// assigned": 1 on the input side of a two-channel device is "In 2".
int mapValue(const PropertyContainer& map, audio::ChannelType type)
{
    return map.getInt(static_cast<int>(type));
}

// Entries beyond the device's channels are "Not assigned" when the dialog opens, the mono input too.
TEST_F(DeviceSettingsTest, TheDialogResetsEntriesBeyondTheDevicesChannels)
{
    createAudioIO();
    auto& inputMap = io->getInputChannelMap();
    auto& outputMap = io->getOutputChannelMap();
    // The device has two channels a side, so only 0 and 1 are valid. Left at 2 is the first index
    // out of range, 5 and 7 lie further out, and Right at 1 must survive.
    inputMap.setInt(static_cast<int>(audio::ChannelType::Mono), 5);
    inputMap.setInt(static_cast<int>(audio::ChannelType::Left), 2);
    inputMap.setInt(static_cast<int>(audio::ChannelType::Right), 1);
    outputMap.setInt(static_cast<int>(audio::ChannelType::Left), 7);
    // Created after the maps are filled, on the same AudioIO object, since createPage keeps one
    // that exists.
    auto& settingsPage = createPage();

    ScriptedModals modals;
    std::vector<juce::String> shown;
    modals.answerComponent(
        [&shown](juce::Component& dialog)
        {
            auto& tabs = dynamic_cast<ui::TabbedPropertyEditor&>(dialog).getTabs();
            for (int i = 0; i < tabs.getNumTabs(); ++i)
            {
                auto& editor = dynamic_cast<ui::PropertyEditor&>(*tabs.getTabContentComponent(i));
                // Goes through the input page and then the output page, which gives the order
                // mono, left, right, left, right in the expected list.
                for (size_t r = 0; r < editor.getElements().size(); ++r)
                    shown.push_back(comboOf(editor, r).getText());
            }
            return 2;
        });
    click(buttonOf(settingsPage, 3));
    // The dialog was answered with Cancel, yet the entries have changed: the reset belongs to the
    // opening, not to OK.
    EXPECT_EQ(mapValue(inputMap, audio::ChannelType::Mono), -1);
    EXPECT_EQ(mapValue(inputMap, audio::ChannelType::Left), -1);
    EXPECT_EQ(mapValue(inputMap, audio::ChannelType::Right), 1);
    EXPECT_EQ(mapValue(outputMap, audio::ChannelType::Left), -1);
    EXPECT_EQ(mapValue(outputMap, audio::ChannelType::Right), 1);
    EXPECT_EQ(shown, (std::vector<juce::String>{"Not assigned", "Not assigned", "In 2", "Not assigned", "Out 2"}));
}

// OK writes the maps and reopens the device with them; Cancel leaves the maps but not the page's setup, which was
// applied before the dialog opened.
TEST_F(DeviceSettingsTest, OkReopensWithTheNewMapsAndCancelKeepsThemButNotThePageSetup)
{
    for (const int answer : {1, 2})
    {
        SCOPED_TRACE(answer == 1 ? "OK" : "Cancel");
        // The page goes before the AudioIO object it works on. A new object for each pass keeps
        // the first pass's map out of the second.
        page.reset();
        io.reset();
        createAudioIO();
        auto& settingsPage = createPage();
        // The manager stays the same in both passes, so each takes its own size: the 512 left by
        // the first cannot pass for the second's 128.
        const int bufferSize = answer == 1 ? 512 : 128;
        comboOf(settingsPage, 1).setText(juce::String(bufferSize), juce::dontSendNotification);

        ScriptedModals modals;
        int opensWhenShown = 0;
        modals.answerComponent(
            [&](juce::Component& dialog)
            {
                // Counted when the dialog appears, with the page's setup already applied, so a
                // later open can only come from closing the dialog.
                opensWhenShown = device->getOpenCount();
                auto& tabs = dynamic_cast<ui::TabbedPropertyEditor&>(dialog).getTabs();
                auto& output = dynamic_cast<ui::PropertyEditor&>(*tabs.getTabContentComponent(1));
                // Tab 1 is the output map, with left in row 0 and right in row 1. Both passes make
                // the same choices, and only the answer decides whether they are kept.
                choose(comboOf(output, 0), "Not assigned");
                choose(comboOf(output, 1), "Out 2");
                // The OK pass presses the real button and also returns 1; the Cancel pass only
                // returns 2.
                if (answer == 1)
                    click(dynamic_cast<juce::Button&>(*dialog.findChildWithID("okButton")));
                return answer;
            });
        click(buttonOf(settingsPage, 5));
        ASSERT_EQ(modals.pending(), 0u);
        EXPECT_EQ(manager.getAudioDeviceSetup().bufferSize, bufferSize);
        const auto& outputMap = io->getOutputChannelMap();
        if (answer == 1)
        {
            // Left tells the passes apart: -1 after OK, the untouched 0 after Cancel. Right is 1
            // in both.
            EXPECT_EQ(mapValue(outputMap, audio::ChannelType::Left), -1);
            EXPECT_EQ(mapValue(outputMap, audio::ChannelType::Right), 1);
            // Exactly one open after OK: the new maps must not reopen the device twice.
            EXPECT_EQ(device->getOpenCount(), opensWhenShown + 1);
            const auto opened = device->getLastOpenSettings();
            // The map reaches the device as the set of channels to open: the first output is off,
            // the second on.
            EXPECT_FALSE(opened.outputChannels[0]);
            EXPECT_TRUE(opened.outputChannels[1]);
        }
        else
        {
            EXPECT_EQ(mapValue(outputMap, audio::ChannelType::Left), 0);
            EXPECT_EQ(mapValue(outputMap, audio::ChannelType::Right), 1);
            EXPECT_EQ(device->getOpenCount(), opensWhenShown);
        }
    }
}
// OK is not reported as done when the device does not reopen with the new maps: the engine's text is shown.
TEST_F(DeviceSettingsTest, AReopenThatFailsAfterOkIsReported)
{
    createAudioIO();
    auto& settingsPage = createPage();
    ScriptedModals modals;
    modals.answerComponent(
        [this](juce::Component&)
        {
            // Armed only once the dialog is open. The button applies the page's setup first, so
            // arming it before the click would refuse that open and no dialog would come.
            device->refuseNextOpen("The desk is on fire");
            return 1;
        });
    modals.answerMessageBox(
        [](const ui::MessageBoxRequest& request)
        {
            EXPECT_EQ(request.title, errorTitle);
            EXPECT_EQ(request.message, "The desk is on fire");
            return 0;
        });
    click(buttonOf(settingsPage, 3));
    EXPECT_EQ(modals.pending(), 0u);
}

// As a page of the preferences' tabbed editor (mode 2): no buttons of its own, and applying the editor applies the
// device settings.
TEST_F(DeviceSettingsTest, AsAPreferencesPageItAppliesWithTheTabbedEditor)
{
    addDeviceType({deviceSpec("Desk A"), deviceSpec("Desk B")});
    createAudioIO();
    ui::TabbedPropertyEditor preferences;
    auto* settingsPage = new AudioDeviceSettingsComponent(*io, ui::PropertyEditor::pageMode);
    preferences.addPageComponent(settingsPage);
    EXPECT_EQ(preferences.getTabs().getTabNames(), list({"Audio device settings"}));
    EXPECT_EQ(settingsPage->findChildWithID("okButton"), nullptr);
    // The output device row is element 4, so five elements are needed before it can be used.
    ASSERT_TRUE(pumpMessagesUntil([&] { return settingsPage->getElements().size() > 4; }, 2000));
    choose(comboOf(*settingsPage, 4), "Desk B");
    // Called on the tabbed editor and not on the page, so the device changes only if the editor
    // passes the call on.
    preferences.applyChanges();
    EXPECT_EQ(manager.getAudioDeviceSetup().outputDeviceName, "Desk B");
}
} // namespace
} // namespace kelm::test::audiodevicesettingscomponenttest

namespace kelm::test::audiodevicesettingscomponenttest
{
namespace
{
/** The page as the recorder's window shows it, beside the channel-map dialog as it opens from its input button. */
class SettingsSheet final : public juce::Component
{
public:
    SettingsSheet(juce::Component& settingsPage, juce::Image dialogImage) : dialog(std::move(dialogImage))
    {
        addAndMakeVisible(settingsPage);
        settingsPage.setTopLeftPosition(gap, gap);
        // getRight already includes the gap on the left. A page 400 wide beside a dialog 640 wide
        // gives 8 + 400 + 8 + 640 + 8 = 1064; the height takes the taller of the two plus a gap
        // above and below.
        setSize(settingsPage.getRight() + gap + dialog.getWidth() + gap,
                gap + std::max(settingsPage.getHeight(), dialog.getHeight()) + gap);
    }

    // Paints the background and the dialog's picture, right-aligned; the page, as a child, is
    // painted over this afterwards.
    void paint(juce::Graphics& g) override
    {
        g.fillAll(juce::Colours::black);
        g.drawImageAt(dialog, getWidth() - gap - dialog.getWidth(), gap);
    }

private:
    static constexpr int gap = 8;
    juce::Image dialog;
};

TEST(DeviceSettingsPaintTest, PageAndChannelMapDialogAsTheUserSeesThem)
{
    juce::AudioDeviceManager manager;
    VirtualDeviceSpec spec = deviceSpec("Studio Desk", {"Mic 1", "Mic 2", "Line 3", "Line 4"}, {"Main L", "Main R"});
    manager.addAudioDeviceType(
        std::make_unique<VirtualAudioDeviceType>(std::vector<VirtualDeviceSpec>{spec, deviceSpec("USB Headset")}));
    AudioIO audio(manager, nullptr);
    audio.getInputChannelMap().setInt(static_cast<int>(audio::ChannelType::Right), 3);
    AudioDeviceSettingsComponent settingsPage(audio, AudioDeviceSettingsComponent::windowMode);
    // Six elements: both device rows and their buttons have to be in the picture.
    ASSERT_TRUE(pumpMessagesUntil([&] { return settingsPage.getElements().size() > 5; }, 2000));

    ScriptedModals modals;
    juce::Image dialogImage;
    modals.answerComponent(
        [&dialogImage](juce::Component& dialog)
        {
            // Lets messages that are still queued run, so the snapshot shows the dialog settled.
            pumpMessages(50);
            dialogImage = dialog.createComponentSnapshot(dialog.getLocalBounds(), true, 1.0f);
            return 2;
        });
    click(buttonOf(settingsPage, 3));
    ASSERT_EQ(modals.pending(), 0u);
    // An image that was never taken would have no size, and the sheet's layout depends on it.
    ASSERT_TRUE(dialogImage.isValid());

    SettingsSheet sheet(settingsPage, dialogImage);
    KELM_EXPECT_SCREENSHOT(sheet, "device-settings");
}
} // namespace
} // namespace kelm::test::audiodevicesettingscomponenttest
