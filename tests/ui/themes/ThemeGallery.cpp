/*
 * Builds a fixed scene of standard widgets for screenshots of a theme. The constructor creates
 * real components at absolute positions in a 1000 by 700 area and gives each its state, so nothing
 * is laid out again later. What depends on a timer, an open menu or the pointer is shown by small
 * sample classes that call the look and feel's drawing methods themselves. Background and headers
 * are painted by the gallery through the BaseTheme found for it, with a plain grey fill if there
 * is none.
 */
#include "tests/ui/themes/ThemeGallery.h"

#include "ui/themes/BaseTheme.h"

namespace kelm::test
{
namespace
{
const juce::Rectangle<int> headerArea(0, 0, 1000, 40);
// Shared by the constructor, which places the bar here, and busyBarBounds, which reports it, so
// the two cannot drift apart.
const juce::Rectangle<int> busyArea(584, 268, 380, 20);

juce::String glyph(juce::juce_wchar codePoint)
{
    return juce::String::charToString(codePoint);
}
} // namespace

// A progress bar drawn at a fixed value, so the picture does not wait for the bar's
// own timer to creep towards its value.
class ThemeGallery::ProgressSample : public juce::Component
{
public:
    ProgressSample(double value, const juce::String& text) : progress(value), message(text) {}

    void paint(juce::Graphics& g) override
    {
        // The look and feel gets the stored value directly. The bar member is never shown; it is
        // there because the call needs a ProgressBar to refer to.
        getLookAndFeel().drawProgressBar(g, bar, getWidth(), getHeight(), progress, message);
    }

private:
    double progress;
    juce::String message;
    // ProgressBar keeps a reference to the double it is given, so progress must be declared before
    // it and live as long.
    juce::ProgressBar bar{progress};
};

// A menu bar with its second item under the mouse.
class ThemeGallery::MenuBarSample : public juce::Component
{
public:
    void paint(juce::Graphics& g) override
    {
        auto& lf = getLookAndFeel();
        // JUCE's item width counts the bar's height.
        bar.setSize(getWidth(), getHeight());
        lf.drawMenuBarBackground(g, getWidth(), getHeight(), true, bar);
        const char* names[] = {"File", "Edit", "View", "Help"};
        int x = 0;
        for (int i = 0; i < 4; ++i)
        {
            const int width = lf.getMenuBarItemWidth(bar, i, names[i]);
            // Undoes the shifted origin and the clip after each item. Both calls work relative to
            // the current state, so without this the offsets would add up and the clips would
            // shrink to nothing.
            juce::Graphics::ScopedSaveState state(g);
            g.setOrigin(x, 0);
            g.reduceClipRegion(0, 0, width, getHeight());
            // The three flags stand for mouse over this item, menu open and mouse over the bar, so
            // item 1, Edit, is drawn as hovered with no menu open.
            lf.drawMenuBarItem(g, width, getHeight(), i, names[i], i == 1, false, true, bar);
            x += width;
        }
    }

private:
    juce::MenuBarComponent bar;
};

// An open popup menu: a ticked item, a highlighted one, a separator, a disabled one
// and one with a submenu.
class ThemeGallery::PopupMenuSample : public juce::Component
{
public:
    void paint(juce::Graphics& g) override
    {
        auto& lf = getLookAndFeel();
        lf.drawPopupMenuBackground(g, getWidth(), getHeight());
        struct Item
        {
            const char* text;
            const char* shortcut;
            bool separator, active, highlighted, ticked, subMenu;
        };
        const Item items[] = {{"Undo", "Ctrl+Z", false, true, false, false, false},
                              {"Snap to zero", "", false, true, false, true, false},
                              {"Cut", "Ctrl+X", false, true, true, false, false},
                              {"", "", true, true, false, false, false},
                              {"Paste", "Ctrl+V", false, false, false, false, false},
                              {"Recent files", "", false, true, false, false, true}};
        // Five items of 22, one separator of 10 and the 4 pixels on top add up to 124, the height
        // the constructor gives this sample. A new item needs a taller sample.
        int y = 4;
        for (const auto& item : items)
        {
            const int height = item.separator ? 10 : 22;
            // The two null arguments are the icon and the text colour, so the look and feel picks
            // its own colour for the text.
            lf.drawPopupMenuItem(g, {0, y, getWidth(), height}, item.separator, item.active, item.highlighted,
                                 item.ticked, item.subMenu, item.text, item.shortcut, nullptr, nullptr);
            y += height;
        }
    }
};

// A window's content: the themed panel background with a line of text.
class ThemeGallery::PanelSample : public juce::Component
{
public:
    void paint(juce::Graphics& g) override
    {
        if (auto* theme = ui::BaseTheme::find(*this))
            theme->fillBackground(g, getWidth(), getHeight());
        g.setColour(juce::Colours::white);
        g.setFont(15.0f);
        g.drawText("A panel: flat above, darker towards the bottom", getLocalBounds().reduced(12, 8),
                   juce::Justification::topLeft, true);
    }
};

// Creates a component of type T, hands the raw pointer to owned and shows it at the given bounds.
// The returned reference serves further setup and stays valid while owned holds the component.
// Bounds have a fixed type, so callers can write them as a braced list, which the forwarded
// arguments would not accept.
template <typename T, typename... Args>
T& ThemeGallery::add(juce::Rectangle<int> bounds, Args&&... args)
{
    auto* component = new T(std::forward<Args>(args)...);
    owned.add(component);
    component->setBounds(bounds);
    addAndMakeVisible(component);
    return *component;
}

ThemeGallery::ThemeGallery()
{
    // Buttons.
    add<juce::GroupComponent>({16, 56, 220, 246}, "buttons", "Buttons");
    add<juce::TextButton>({32, 92, 90, 26}, "Process");
    auto& preview = add<juce::TextButton>({132, 92, 90, 26}, "Preview");
    preview.setClickingTogglesState(true);
    preview.setToggleState(true, juce::dontSendNotification);
    add<juce::TextButton>({32, 126, 90, 26}, "Disabled").setEnabled(false);
    // Left ends at 132 + 45 = 177, where Right begins. With the facing edges marked as connected,
    // the pair can be drawn as one joined button.
    auto& left = add<juce::TextButton>({132, 126, 45, 26}, "Left");
    left.setConnectedEdges(juce::Button::ConnectedOnRight);
    auto& right = add<juce::TextButton>({177, 126, 45, 26}, "Right");
    right.setConnectedEdges(juce::Button::ConnectedOnLeft);
    loopToggle.setBounds(32, 162, 190, 24);
    loopToggle.setToggleState(true, juce::dontSendNotification);
    addAndMakeVisible(loopToggle);
    add<juce::ToggleButton>({32, 188, 190, 24}, "Snap to zero crossings");
    auto& mono = add<juce::ToggleButton>({32, 214, 90, 24}, "Mono");
    auto& stereo = add<juce::ToggleButton>({122, 214, 100, 24}, "Stereo");
    // Both buttons join radio group 1 before one is switched on, so that turning on Stereo leaves
    // Mono off.
    mono.setRadioGroupId(1);
    stereo.setRadioGroupId(1);
    stereo.setToggleState(true, juce::dontSendNotification);
    auto& locked = add<juce::ToggleButton>({32, 240, 190, 24}, "Locked (disabled)");
    locked.setToggleState(true, juce::dontSendNotification);
    locked.setEnabled(false);
    add<juce::ToggleButton>({32, 266, 190, 24}, "Unticked (disabled)").setEnabled(false);

    // Sliders.
    add<juce::GroupComponent>({252, 56, 300, 246}, "sliders", "Sliders");
    auto& horizontal =
        add<juce::Slider>({268, 92, 268, 24}, juce::Slider::LinearHorizontal, juce::Slider::TextBoxRight);
    // The range has to come before the value, because setValue limits the value to the current
    // range. Under JUCE's default of 0 to 10, the -12 would become 0.
    horizontal.setRange(-60.0, 0.0, 0.1);
    horizontal.setValue(-12.0);
    auto& bar = add<juce::Slider>({268, 122, 268, 22}, juce::Slider::LinearBar, juce::Slider::TextBoxLeft);
    bar.setRange(0.0, 100.0, 1.0);
    bar.setValue(65.0);
    auto& twoValue = add<juce::Slider>({268, 150, 268, 24}, juce::Slider::TwoValueHorizontal, juce::Slider::NoTextBox);
    twoValue.setRange(0.0, 1.0);
    twoValue.setMinAndMaxValues(0.25, 0.7, juce::dontSendNotification);
    auto& vertical = add<juce::Slider>({268, 182, 30, 110}, juce::Slider::LinearVertical, juce::Slider::NoTextBox);
    vertical.setRange(0.0, 1.0);
    vertical.setValue(0.6);
    auto& rotary =
        add<juce::Slider>({314, 186, 70, 70}, juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    rotary.setRange(0.0, 1.0);
    rotary.setValue(0.65);
    auto& disabledRotary =
        add<juce::Slider>({394, 186, 70, 70}, juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    disabledRotary.setRange(0.0, 1.0);
    disabledRotary.setValue(0.4);
    disabledRotary.setEnabled(false);
    auto& smallRotary =
        add<juce::Slider>({474, 196, 50, 80}, juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow);
    // The text box takes 20 of the 80 pixels in height, which leaves 50 by 60 for the dial.
    smallRotary.setTextBoxStyle(juce::Slider::TextBoxBelow, false, 50, 20);
    smallRotary.setRange(0.0, 10.0, 0.1);
    smallRotary.setValue(2.5);
    auto& disabledHorizontal =
        add<juce::Slider>({314, 266, 150, 24}, juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    disabledHorizontal.setRange(0.0, 1.0);
    disabledHorizontal.setValue(0.3);
    disabledHorizontal.setEnabled(false);

    // Text and choices.
    add<juce::GroupComponent>({568, 56, 416, 246}, "choices", "Text and choices");
    auto& rate = add<juce::ComboBox>({584, 92, 180, 24}, "rate");
    // Ids count up from 1, since 0 means no selection in a ComboBox. Id 1 is therefore 44100 Hz,
    // and in the next box id 2 is WAV.
    rate.addItemList({"44100 Hz", "48000 Hz", "96000 Hz"}, 1);
    rate.setSelectedId(1, juce::dontSendNotification);
    auto& format = add<juce::ComboBox>({774, 92, 190, 24}, "format");
    format.addItemList({"FLAC", "WAV"}, 1);
    format.setSelectedId(2, juce::dontSendNotification);
    format.setEnabled(false);
    add<juce::TextEditor>({584, 122, 380, 24}, "title").setText("Side A - Track 1", false);
    add<juce::Label>({584, 150, 380, 24}, "label", "A label on the panel");
    auto& tabs = add<juce::TabbedButtonBar>({584, 178, 380, 28}, juce::TabbedButtonBar::TabsAtTop);
    const auto tabColour = juce::Colour(0xff454954);
    // An index of -1 appends the tab, so the tabs stand in the order of these calls and index 1
    // below is Tracks.
    tabs.addTab("Repair", tabColour, -1);
    tabs.addTab("Tracks", tabColour, -1);
    tabs.addTab("Export", tabColour, -1);
    tabs.setCurrentTabIndex(1);
    add<ProgressSample>({584, 240, 380, 20}, 0.4, "40%");
    // A value outside 0 to 1 makes the bar indeterminate, so its picture need not be the same from
    // one paint to the next.
    add<ProgressSample>(busyArea, -1.0, "");

    // Table header, menus and scroll bars.
    auto& header = add<juce::TableHeaderComponent>({16, 318, 536, 26});
    // The widths 60, 240, 100 and 136 add up to 536, the full width of the header. The second
    // argument is the column id, so sorting by 2 marks Title.
    header.addColumn("Track", 1, 60);
    header.addColumn("Title", 2, 240);
    header.addColumn("Length", 3, 100);
    header.addColumn("Format", 4, 136);
    header.setSortColumnId(2, true);
    add<MenuBarSample>({568, 318, 416, 24});
    add<PopupMenuSample>({568, 352, 200, 124});
    auto& verticalBar = add<juce::ScrollBar>({784, 352, 20, 190}, true);
    // With auto-hide off, the bar stays visible whatever its range. The thumb set below starts at
    // 30 and is 25 long, so it covers 30 to 55 of 100.
    verticalBar.setAutoHide(false);
    verticalBar.setRangeLimits(0.0, 100.0);
    verticalBar.setCurrentRange(30.0, 25.0);
    auto& horizontalBar = add<juce::ScrollBar>({816, 522, 168, 20}, false);
    horizontalBar.setAutoHide(false);
    horizontalBar.setRangeLimits(0.0, 100.0);
    horizontalBar.setCurrentRange(0.0, 40.0);

    // A document window with its title bar and buttons.
    auto& window = add<juce::DocumentWindow>({16, 360, 536, 180}, "Restoration - Side A.wav", juce::Colour(0xff31343c),
                                             juce::DocumentWindow::allButtons, false);
    // The title bar's 26 and the content's 154 make up the window's height of 180.
    window.setTitleBarHeight(26);
    auto* content = new PanelSample;
    content->setSize(536, 154);
    // The window takes ownership of the content and deletes it; false keeps the window from
    // resizing itself to fit.
    window.setContentOwned(content, false);

    // Icon buttons.
    const struct
    {
        juce::juce_wchar glyph;
        int flags;
        const char* text;
        bool enabled, toggled;
    } icons[] = {{0xf07b, 1, "", true, false},  {0xf04b, 1, "", true, false},     {0xf04d, 1, "", true, false},
                 {0xf085, 1, "", true, true},   {0xf138, 3, "Next", true, false}, {0xf0e2, 9, "", true, false},
                 {0xf0e2, 9, "", false, false}, {0xf00d, 4, "", true, false},     {0xf128, 4, "", false, false}};
    int x = 16;
    for (const auto& icon : icons)
    {
        // The bounds start empty because the width is not known until the button has been set up.
        auto& button = add<ui::IconButton>({}, "icon", "");
        button.setFlags(icon.flags);
        button.setLabelText(glyph(icon.glyph));
        button.setButtonText(icon.text);
        button.setEnabled(icon.enabled);
        button.setToggleState(icon.toggled, juce::dontSendNotification);
        if ((icon.flags & ui::IconButton::NoBackground) != 0)
            button.setColour(juce::TextButton::textColourOffId, juce::Colour(0xffc3c6cc));
        // The best width is asked for after flags, label and text are set. Each position depends
        // on the buttons before it: one 28 wide at x 16 puts the next at 16 + 28 + 8 = 52.
        button.setBounds(x, 560, button.getBestWidth(), 28);
        x += button.getWidth() + 8;
    }

    setSize(1000, 700);
}

ThemeGallery::~ThemeGallery() = default;

juce::Rectangle<int> ThemeGallery::busyBarBounds() const
{
    // The area is relative to the gallery, so a caller that places the gallery elsewhere must
    // convert it.
    return busyArea;
}

void ThemeGallery::paint(juce::Graphics& g)
{
    auto* theme = ui::BaseTheme::find(*this);
    // Without a theme there is nothing to draw the headers with, so the grey fill stands in and
    // the method ends before the pointer is used.
    if (theme == nullptr)
    {
        g.fillAll(juce::Colours::darkgrey);
        return;
    }
    theme->fillBackground(g, getWidth(), getHeight());
    theme->drawHeader(g, headerArea.getWidth(), headerArea.getHeight(), "Dark theme");

    // A second header, lower and with a title too long for it.
    juce::Graphics::ScopedSaveState state(g);
    g.setOrigin(560, 610);
    // The clip is set after the origin, so it is measured from (560, 610). It ends at x 984, in
    // line with the choices group above, and at y 670, and keeps the long title from running out
    // of its bar.
    g.reduceClipRegion(0, 0, 424, 60);
    theme->drawHeader(g, 424, 60, "A processor title much too long for its header bar");
}
} // namespace kelm::test
