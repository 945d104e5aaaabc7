/*
 * Shows a processing chain as a scrollable list of rows and lets the user add, remove, bypass,
 * reorder, open, load and save its processors. The chain is the source of truth: a change of
 * members is made there, then rebuildRows makes the rows afresh and layoutRows places them. The
 * editors list runs in parallel, one slot per member and null where no editor is open, so code
 * that changes the member order has to shift the slots the same way. Menus run from posted calls,
 * after the click that asked for them has returned.
 */
#include "editors/ChainEditor.h"

#include "core/FileDialog.h"
#include "core/FileStream.h"
#include "core/MemoryStream.h"
#include "editing/GlobalEditingSettings.h"
#include "processors/JuceProcessorWrapper.h"
#include "processors/PresetFileFormat.h"
#include "processors/ProcessorCatalogue.h"
#include "processors/ProcessorUI.h"
#include "ui/MessageThread.h"
#include "ui/ModalInteractions.h"
#include "ui/Strings.h"
#include "ui/themes/BaseTheme.h"
#include "ui/widgets/FloatingDesktopWindow.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <string>

namespace kelm
{
namespace
{
// Fallback colours, paired by position with the ids array in the constructor: background, outline,
// row, text, highlight. Both lists must keep the same order and length.
constexpr juce::uint32 defaultColours[] = {0xff16161c, 0xff4c4c4c, 0xff454954, 0xffffffff, 0xffeeac18};
// A press left of this x starts a drag, and the bypass button begins exactly here, so the two
// areas do not overlap.
constexpr int gripWidth = 20;
constexpr int scrollBarWidth = 20;
const juce::String plusGlyph = juce::String::charToString(0xf067);
const juce::String timesGlyph = juce::String::charToString(0xf00d);
const juce::String powerGlyph = juce::String::charToString(0xf011);

/** When a built-in item is offered, from the catalogue variant's three properties. */
enum class Offered
{
    always,
    notLight,
    notReduced,
    extendedNotReduced
};

/** One line of the add menu's built-in part: an item (the light variants may offer another processor under the
    same text) or, without text, a separator. */
struct BuiltInItem
{
    // Compared as text with the entries of submenus; an item whose name is missing there would not
    // reach the menu.
    const char* submenu;
    const char* text;
    const char* processorId;
    // Null when the light variants use processorId like the rest.
    const char* lightProcessorId;
    Offered offered;
};

// Entries appear in this order within their submenu. Separators carry an Offered value too, so a
// group that is left out can take its separator with it. The array size has to be raised when
// entries are added, or the initialiser does not compile.
constexpr std::array<BuiltInItem, 32> builtInItems{{
    {"Tools", "Dynamics", "{A1E5BAFE-B0EE-4AC0-9405-09BFFF86AB90}", nullptr, Offered::always},
    {"Tools", "Multiband Dynamics", "{6501CE9B-0E7E-49C4-867A-BE2C5AC32E37}", nullptr, Offered::notLight},
    {"Tools", "Limit", "{328E1182-BA46-447D-8EBE-2C5F209AAEE6}", nullptr, Offered::always},
    {"Tools", "Dither", "{DFD9F56B-2195-4476-9001-832CFD7BD2F8}", nullptr, Offered::always},
    {"Tools", nullptr, nullptr, nullptr, Offered::always},
    {"Tools", "Phono Filter", "{BAFA8637-3E8E-4C79-A5A6-2DC3D2D9EEE8}", nullptr, Offered::always},
    {"Tools", "Balancia", "{608FC51B-3A3C-4AEF-B4A3-351EA9C368EE}", "{CCE74AF8-71DA-41CA-8008-CD3EF906510D}",
     Offered::always},
    {"Tools", "Remove DC Offset", "{4458BFC4-8A6D-4298-A69D-EE40EB35DCAA}", nullptr, Offered::notReduced},
    {"Volume", "Normalize", "{1F82D634-49FF-4FBF-9BA1-D5DABA4F4E99}", nullptr, Offered::notReduced},
    {"Volume", "Volume", "{3F655837-8858-43C3-A465-C1218B886B5D}", nullptr, Offered::always},
    {"Volume", "Channel Mixer", "{DC7A3AC0-C897-4907-9568-132C837C3CD8}", nullptr, Offered::always},
    {"Volume", nullptr, nullptr, nullptr, Offered::notReduced},
    {"Volume", "Fade", "{68852215-191B-4DAD-B1F2-889F56039401}", nullptr, Offered::notReduced},
    {"Effects", "Reverb", "{F7B6DC38-01F9-4CF9-90D4-3E47B3913E80}", "{C296CE0F-E228-4A79-8D5A-3AD552D7D99B}",
     Offered::always},
    {"Effects", "Convolve", "{0922739A-7B01-4447-92E4-6B77066E79B7}", nullptr, Offered::always},
    {"Effects", "Echo", "{5D628F9F-F20B-4764-AAAD-E791BD7423D6}", nullptr, Offered::always},
    {"Effects", "Plurion", "{4E700D22-2228-41EB-AAD0-16886AF6025C}", nullptr, Offered::always},
    {"Effects", nullptr, nullptr, nullptr, Offered::notReduced},
    {"Effects", "Time Stretch", "{60E4A2DE-8906-47B3-B8D6-047D6043B9DD}", nullptr, Offered::notReduced},
    {"Effects", "Transpose", "{A624C278-EA4C-469E-B192-910282D2CCED}", nullptr, Offered::notReduced},
    {"Effects", "Harmonize", "{BE2597D0-3B33-425A-8C8B-9701119197BE}", nullptr, Offered::notReduced},
    {"Enhancement", "Fullcrest", "{B51ABC6B-8E03-4421-B935-6B4E7CA1A2C5}", nullptr, Offered::notReduced},
    {"Enhancement", "Pristel", "{A5E90E59-A02F-493B-9528-CDD1522CCE22}", nullptr, Offered::notReduced},
    {"Enhancement", "Silvane", "{16B74E81-71D1-498D-A07C-E42C8DE05702}", nullptr, Offered::notReduced},
    {"Enhancement", nullptr, nullptr, nullptr, Offered::notReduced},
    {"Enhancement", "Calmira", "{8B8D5D1C-1A5F-4F4B-BB16-E597FB8901FD}", "{E520F0F9-7495-46CA-BE92-8738CBBEE030}",
     Offered::notReduced},
    {"Enhancement", nullptr, nullptr, nullptr, Offered::notReduced},
    {"Enhancement", "DeRoomcast", "{8DF4C658-D3A2-4EDD-B21E-7EF506490363}", nullptr, Offered::extendedNotReduced},
    {"Enhancement", "Unveil", "{B7087762-C227-43CD-B63F-94AEB894A85A}", nullptr, Offered::extendedNotReduced},
    {"Enhancement", "Reference Canceller", "{286C2565-051D-4F7E-8B0D-7DABA1D796CB}", nullptr,
     Offered::extendedNotReduced},
    {"Enhancement", nullptr, nullptr, nullptr, Offered::extendedNotReduced},
    {"Enhancement", "Zestora", "{8ABE7F99-1772-45C5-A626-4E90F27C6AC2}", nullptr, Offered::notReduced},
}};

// The order in which the submenus appear. Each string is both the key matched against
// BuiltInItem::submenu and, once translated, the text shown.
constexpr std::array<const char*, 4> submenus{"Tools", "Volume", "Effects", "Enhancement"};

// The flags are independent of each other: variant 4 is light and reduced at once, so it loses the
// notLight items as well as the notReduced ones. The final return is reached only by a value
// outside the enumerators.
bool isOffered(Offered offered, bool light, bool reduced, bool extended)
{
    switch (offered)
    {
    case Offered::always:
        return true;
    case Offered::notLight:
        return !light;
    case Offered::notReduced:
        return !reduced;
    case Offered::extendedNotReduced:
        return extended && !reduced;
    }
    return false;
}

// A format counts as set only with at least one channel and a positive sample rate.
// addMenuItemChosen tests both ends of the chain this way before it passes the formats on.
bool hasUsableFormat(const audio::AudioFormat& format)
{
    return format.getNumChannels() > 0 && format.sampleRate > 0.0;
}

// Gives null for a null member, for a processor of another type and for a plug-in without a fault,
// so callers need to test only the result.
const audio::JuceProcessorWrapper* asFaultedPlugin(const audio::BaseAudioProcessor* member)
{
    const auto* plugin = dynamic_cast<const audio::JuceProcessorWrapper*>(member);
    return plugin != nullptr && plugin->isFaulted() ? plugin : nullptr;
}

files::FileTypeDescription chainFileType(bool translated)
{
    const juce::String description = "Processing Chain File";
    return {ui::toStdString(translated ? ui::translate(description) : description), {"chain"}};
}
} // namespace

const ui::ChildTable<ChainEditor>& ChainEditor::getChildTable()
{
    // Both are placed by layoutRows: the add button follows the last row, the scroll bar shows only when needed.
    static const ui::ChildTable<ChainEditor> table{
        {&ChainEditor::scrollBar, "scrollBar", nullptr, ui::placedByScreen, {.visible = false}},
        {&ChainEditor::addButton, "addButton", nullptr, ui::placedByScreen, {.tooltip = "Add new processor"}},
    };
    return table;
}

ChainEditor::ChainEditor(juce::AudioPluginFormatManager& formats, juce::KnownPluginList& known,
                         std::shared_ptr<audio::CompositeAudioProcessor> editedChain, int variant)
    : catalogueVariant(variant), processorFactory(audio::makeProcessorFactory(formats, known)), formatManager(formats),
      knownPlugins(known), chain(std::move(editedChain))
{
    jassert(chain != nullptr);
    const int ids[] = {backgroundColourId, outlineColourId, rowColourId, textColourId, highlightColourId};
    for (size_t i = 0; i < std::size(ids); ++i)
        if (!isColourSpecified(ids[i]))
            setColour(ids[i], juce::Colour(defaultColours[i]));

    scrollBar = std::make_unique<juce::ScrollBar>(true);
    addButton = std::make_unique<ui::IconButton>(juce::String(), juce::String());
    ui::buildChildren(*this, getChildTable());
    scrollBar->addListener(this);
    addButton->setLabelText(plusGlyph);
    styleButton(*addButton);
    // Comes last because it runs layoutRows, which dereferences scrollBar and addButton.
    rebuildRows();
}

ChainEditor::~ChainEditor()
{
    // The chain is shared and may outlive this object, while processorFactory is a member that
    // dies with it. loadChainFile may have lent that factory to the chain, so it is withdrawn
    // here; a factory set by anyone else stays in place.
    if (chain->getProcessorFactory() == &processorFactory)
        chain->setProcessorFactory(nullptr);
    scrollBar.reset();
    addButton.reset();
    // Editors are deleted while the rows still hold the processors that created them, so this goes
    // before rows.clear().
    closeAllEditors();
    rows.clear();
}

// Gives the add button and the three buttons of a row their common look and registers this object
// as their listener. It sets both text colours, so a button that needs its own colour, such as the
// remove button, must get it after this call.
void ChainEditor::styleButton(ui::IconButton& button)
{
    button.setColour(juce::TextButton::textColourOnId, juce::Colour(0xffeeac18));
    button.setColour(juce::TextButton::textColourOffId, juce::Colour(0xffc3c6cc));
    button.setScale(0.1f);
    button.setFlags(ui::IconButton::NoBackground);
    button.repaint();
    button.addListener(this);
}

// Discards the rows and makes one for each chain member. The editors list is only resized: growth
// appends null slots and shrinking cuts from the end. After an insertion or removal in the middle
// the caller must therefore shift the slots itself; removeProcessor and moveProcessor do so before
// this call, addMenuItemChosen after it.
void ChainEditor::rebuildRows()
{
    const auto members = chain->getProcessors();
    const auto count = members.size();
    editors.resize(count);

    rows.clear();
    rows.reserve(count);
    for (size_t i = 0; i < count; ++i)
    {
        Row row;
        // The row keeps its own hold on the processor, so paint and getRowTooltip can use it
        // without asking the chain.
        row.member = members[i];
        row.insertButton = std::make_unique<ui::IconButton>(juce::String(), ui::translate("Add new processor"));
        row.insertButton->setLabelText(plusGlyph);
        row.removeButton = std::make_unique<ui::IconButton>(juce::String(), ui::translate("Remove this processor"));
        row.removeButton->setLabelText(timesGlyph);
        row.bypassButton = std::make_unique<ui::IconButton>(juce::String(), ui::translate("Bypass this processor"));
        row.bypassButton->setLabelText(powerGlyph);
        for (auto* button : {row.insertButton.get(), row.removeButton.get(), row.bypassButton.get()})
        {
            styleButton(*button);
            addAndMakeVisible(*button);
        }
        row.removeButton->setColour(juce::TextButton::textColourOffId, juce::Colour(0xffcf4040));
        // A lit button means the processor is active, the reverse of the chain's bypass flag.
        row.bypassButton->setToggleState(!chain->isBypassed(static_cast<int>(i)), juce::dontSendNotification);
        rows.push_back(std::move(row));
    }
    layoutRows();
    repaint();
}

// Places the rows, their buttons and the add button for the present size and scroll position. The
// scroll bar is settled first, because getScrollOffset reads both its visibility and the start of
// its range.
void ChainEditor::layoutRows()
{
    const int n = static_cast<int>(rows.size());
    const int width = getWidth();
    const int height = getHeight();
    // One row more than there are processors leaves room for the add button: with three
    // processors, scrolling begins once the height falls below four times rowHeight.
    const int contentHeight = (n + 1) * rowHeight;
    const bool scrolling = height < contentHeight;
    scrollBar->setVisible(scrolling);

    int usableWidth = std::max(0, width - 6);
    if (scrolling)
    {
        // The bar is changed without notification, since a notice would come back through
        // scrollBarMoved into this method. Its visible length is the height of the component, so
        // one unit of scrolling equals one pixel.
        if (scrollBar->getRangeLimit() != juce::Range<double>(0.0, contentHeight))
            scrollBar->setRangeLimits(0.0, contentHeight, juce::dontSendNotification);
        const auto visible = scrollBar->getCurrentRange();
        if (visible.getLength() != height)
            scrollBar->setCurrentRange(visible.getStart(), std::max(0.0, static_cast<double>(height)),
                                       juce::dontSendNotification);
        const int barWidth = std::min(width, scrollBarWidth);
        scrollBar->setBounds(width - barWidth, 0, barWidth, height);
        usableWidth -= scrollBarWidth;
    }
    else
    {
        // With everything in view the start goes back to 0, so when the list next grows too long
        // it begins at the top.
        scrollBar->setCurrentRange(0.0, std::max(0.0, scrollBar->getCurrentRange().getLength()),
                                   juce::dontSendNotification);
    }

    // Buttons are three quarters of a row high, and g centres them in it; a rowHeight of 24 would
    // give 18 and 3.
    const int b = static_cast<int>(std::lround(rowHeight * 0.75));
    const int g = (rowHeight - b) / 2;
    int y = 3 - getScrollOffset();
    for (auto& row : rows)
    {
        // The bounds cover rowHeight - 2 of each step, which leaves a two-pixel gap between rows.
        // paint draws the drop line in that gap and rowAt treats it as no row.
        row.bounds = {3, y + 1, std::max(0, usableWidth), std::max(0, rowHeight - 2)};
        row.bypassButton->setBounds(gripWidth, y + g, b, b);
        row.insertButton->setBounds(usableWidth - b - 5, y + g, b, b);
        row.removeButton->setBounds(usableWidth - 2 * b - 5, y + g, b, b);
        y += rowHeight;
    }
    // After the loop y stands one step past the last row, on the spare row counted in
    // contentHeight; with no rows it is still the first position.
    addButton->setBounds(usableWidth - b - 5, y + g, b, b);
}

void ChainEditor::resized()
{
    layoutRows();
}

void ChainEditor::scrollBarMoved(juce::ScrollBar*, double)
{
    layoutRows();
    repaint();
}

void ChainEditor::paint(juce::Graphics& g)
{
    const int width = getWidth();
    const int height = getHeight();
    g.fillAll(findColour(backgroundColourId));
    g.setColour(findColour(outlineColourId));
    g.drawRect(getLocalBounds(), 1);

    if (auto* theme = dynamic_cast<ui::BaseTheme*>(&getLookAndFeel()))
    {
        const auto shadow = theme->getShadowColour();
        // A fully transparent shadow colour skips both gradients, which fade out over six pixels
        // along the top and left edges.
        if (shadow.getAlpha() != 0)
        {
            g.setGradientFill(juce::ColourGradient(shadow, 0.0f, 0.0f, shadow.withAlpha(0.0f), 0.0f, 6.0f, false));
            g.fillRect(0, 0, width, 6);
            g.setGradientFill(juce::ColourGradient(shadow, 0.0f, 0.0f, shadow.withAlpha(0.0f), 6.0f, 0.0f, false));
            g.fillRect(0, 0, 6, height);
        }
    }

    g.setFont(15.0f);
    const auto rowColour = findColour(rowColourId);
    const auto textColour = findColour(textColourId);
    const auto highlight = findColour(highlightColourId);
    for (size_t i = 0; i < rows.size(); ++i)
    {
        const auto& bounds = rows[i].bounds;
        g.setColour(rowColour);
        g.fillRect(bounds);
        // The edge lines are two pixels shorter than the row is wide, so a row needs a width above
        // 2 for them to have any length.
        if (bounds.getWidth() + 2 > 4)
        {
            g.setColour(rowColour.brighter(0.4f));
            g.fillRect(4, bounds.getY(), bounds.getWidth() - 2, 1);
            g.setColour(rowColour.darker(0.4f));
            g.fillRect(4, bounds.getBottom(), bounds.getWidth() - 2, 1);
        }

        // The fault colour is applied second and so wins over the drag highlight. mouseUp sets
        // dragSource back to -1, which matches no row.
        juce::Colour nameColour = static_cast<int>(i) == dragSource ? highlight : textColour;
        if (asFaultedPlugin(rows[i].member.get()) != nullptr)
            nameColour = juce::Colour(faultedNameColour);
        g.setColour(nameColour);
        // mouseUp uses the same rowHeight + 16 as the left limit for opening an editor, so the two
        // must change together.
        const int nameX = rowHeight + 16;
        g.drawText(ui::toJuceString(rows[i].member->getName()), nameX, bounds.getY(),
                   std::max(0, bounds.getRight() - nameX), bounds.getHeight(), juce::Justification::centredLeft, true);

        // The cast selects the overload of withAlpha that takes 0 to 255, where 0x7f is about half
        // opaque; the float overload expects 0 to 1.
        g.setColour(textColour.withAlpha(static_cast<juce::uint8>(0x7f)));
        const float barHeight = static_cast<float>(bounds.getHeight()) / 10.0f;
        // Three bars with gaps of one bar height form the grip. They span x 8 to 14, inside the
        // gripWidth area where mouseDown starts a drag.
        for (int bar = 0; bar < 3; ++bar)
            g.fillRect(8.0f, static_cast<float>(bounds.getY()) + rowHeight * 0.25f + 2.0f * barHeight * bar, 6.0f,
                       barHeight);
    }

    // The two targets that would leave the order unchanged get no line. For the others it fills
    // the gap above row dragTarget, or the space just under the last row for a drop at the end,
    // and it is drawn after the rows so that they do not cover it.
    if (dragging && dragTarget != dragSource && dragTarget != dragSource + 1)
    {
        g.setColour(highlight);
        g.fillRect(0, rowHeight * dragTarget + 2 - getScrollOffset(), width, 2);
    }
}

// Gives 0 while the bar is hidden, whatever range it still holds. Layout, painting and hit testing
// all subtract this same whole number of pixels, which keeps them aligned.
int ChainEditor::getScrollOffset() const
{
    return scrollBar->isVisible() ? static_cast<int>(scrollBar->getCurrentRangeStart()) : 0;
}

// Returns the index of the row under a position, or -1 when there is none, as in the gaps between
// rows. With allowEnd, a point below the last row gives rows.size(), meaning a drop at the end;
// mouseDrag asks for that, while presses and tooltips do not.
int ChainEditor::rowAt(juce::Point<float> position, bool allowEnd) const
{
    const juce::Point<int> point(static_cast<int>(position.x), static_cast<int>(position.y));
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].bounds.contains(point))
            return static_cast<int>(i);
    const int n = static_cast<int>(rows.size());
    // Measured from the scrolled list: otherwise a list longer than the view would have no end to drop on.
    if (allowEnd && getLocalBounds().contains(point) && point.y > rowHeight * n - getScrollOffset())
        return n;
    return -1;
}

void ChainEditor::mouseDown(const juce::MouseEvent& e)
{
    // Recorded for each press, also outside the grip, so that mouseUp can tell whether the button
    // was released on the row where it went down.
    pressedRow = rowAt(e.position, false);
    if (!dragging && pressedRow >= 0 && e.position.x < gripWidth && !e.mods.isPopupMenu())
    {
        dragSource = pressedRow;
        dragTarget = pressedRow;
        dragging = true;
        repaint();
    }
}

void ChainEditor::mouseDrag(const juce::MouseEvent& e)
{
    if (!dragging)
        return;
    const int target = rowAt(e.position, true);
    if (target != dragTarget)
    {
        dragTarget = target;
        repaint();
    }
}

void ChainEditor::mouseUp(const juce::MouseEvent& e)
{
    // Cleared before the first return, so a later release cannot match an old press.
    const int pressed = pressedRow;
    pressedRow = -1;
    if (e.mods.isPopupMenu())
    {
        showFileMenu();
        return;
    }
    if (dragging)
    {
        // The drag state is copied and reset before the move, so the repaint that follows shows
        // neither the highlight nor the drop line.
        const int source = dragSource;
        const int target = dragTarget;
        dragging = false;
        dragSource = -1;
        dragTarget = -1;
        // A target names the gap above the row of that index, so source and source + 1 both mean
        // the place the row already has. A target of -1 means the pointer was over no row, and the
        // drag is dropped.
        if (source < 0 || target < 0 || target == source || target == source + 1)
            repaint();
        else
            moveProcessor(source, target);
        return;
    }
    // An editor opens only when press and release hit the same row and the release lies to the
    // right of where the name starts.
    if (pressed >= 0 && rowAt(e.position, false) == pressed && e.position.x > rowHeight + 16)
        openEditor(pressed);
}

// The target is counted before the removal. Taking the source out moves later rows up by one, so a
// downward move inserts at target - 1: with A B C D, moving row 1 to target 3 leaves A C D,
// inserts at 2 and gives A C B D. An upward move uses the target as it is.
void ChainEditor::moveProcessor(int source, int target)
{
    // This pointer keeps the processor alive between its removal from the chain and its insertion.
    auto member = chain->getProcessor(source);
    if (member == nullptr || !chain->removeProcessor(source))
    {
        rebuildRows();
        return;
    }
    const int insertAt = target > source ? target - 1 : target;
    chain->insertProcessor(insertAt, member);
    // The slot goes through the same erase and insert as the processor, so an open editor stays
    // open and still belongs to the right row. rebuildRows then finds the list at its proper
    // length and leaves it alone.
    if (source < static_cast<int>(editors.size()))
    {
        auto editor = editors[static_cast<size_t>(source)];
        editors.erase(editors.begin() + source);
        editors.insert(editors.begin() + std::min(insertAt, static_cast<int>(editors.size())), std::move(editor));
    }
    rebuildRows();
}

void ChainEditor::showFileMenu()
{
    juce::PopupMenu menu;
    menu.addItem(loadChainFileItemId, ui::translate("Load Processing Chain File..."));
    menu.addItem(saveChainFileItemId, ui::translate("Save Processing Chain File..."));
    // After the click has returned; the choice is dropped when the editor is gone by then.
    ui::postToMessageThread(*this,
                            [menu](ChainEditor& editor)
                            {
                                // Other messages are handled while the menu is open, so this
                                // object may be deleted before the call returns. Nothing of the
                                // editor may be touched until the pointer has been tested.
                                const juce::Component::SafePointer<ChainEditor> safeEditor(&editor);
                                const int chosen = ui::getModalInteractions().showPopupMenu(
                                    menu, juce::PopupMenu::Options().withTargetComponent(&editor));
                                if (safeEditor == nullptr)
                                    return;
                                if (chosen == loadChainFileItemId)
                                    safeEditor->loadChainFile();
                                else if (chosen == saveChainFileItemId)
                                    safeEditor->saveChainFile();
                            });
}

void ChainEditor::buttonClicked(juce::Button* button)
{
    if (button == addButton.get())
    {
        showAddMenu(static_cast<int>(rows.size()));
        return;
    }
    for (size_t i = 0; i < rows.size(); ++i)
    {
        const int index = static_cast<int>(i);
        if (button == rows[i].bypassButton.get())
        {
            // Lit means active, so the old toggle state is also the new bypass flag: a lit button
            // gives true, goes dark, and the processor is bypassed.
            const bool active = button->getToggleState();
            button->setToggleState(!active, juce::dontSendNotification);
            chain->setBypassed(index, active);
            repaint();
            return;
        }
        if (button == rows[i].removeButton.get())
        {
            // When this returns, rebuildRows has destroyed the rows and with them the clicked
            // button, so neither may be used afterwards.
            removeProcessor(index);
            return;
        }
        if (button == rows[i].insertButton.get())
        {
            // The new processor goes in front of this row, whereas the add button passes
            // rows.size() to append.
            showAddMenu(index);
            return;
        }
    }
}

void ChainEditor::removeProcessor(int index)
{
    if (index < 0 || index >= static_cast<int>(rows.size()))
        return;
    // The slot is erased here because rebuildRows would only cut the last one, leaving each later
    // editor attached to the wrong row. With editors A B C and index 0, the list must become B C,
    // not A B.
    if (index < static_cast<int>(editors.size()))
    {
        if (auto& editor = editors[static_cast<size_t>(index)])
            editor->setVisible(false);
        editors.erase(editors.begin() + index);
    }
    chain->removeProcessor(index);
    rebuildRows();
}

juce::PopupMenu ChainEditor::createAddMenu() const
{
    // A variant may have several properties or none. Variant 4 is light and reduced, so it gets
    // the light Balancia but neither Multiband Dynamics nor the Enhancement submenu; variant 0 has
    // none of the three.
    const bool light = catalogueVariant == 1 || catalogueVariant == 4;
    const bool reduced = catalogueVariant == 3 || catalogueVariant == 4;
    const bool extended = catalogueVariant == 2 || catalogueVariant == 5;

    juce::PopupMenu menu;
    menu.addSectionHeader(ui::translate("Internal Processors"));
    for (const char* submenuName : submenus)
    {
        if (reduced && juce::String(submenuName) == "Enhancement")
            continue;
        juce::PopupMenu submenu;
        bool separatorPending = false;
        for (const auto& item : builtInItems)
        {
            if (juce::String(item.submenu) != submenuName || !isOffered(item.offered, light, reduced, extended))
                continue;
            // A separator is only noted here and added once another item follows, so none can open
            // or close a submenu and neighbouring ones merge. If Calmira is not registered and the
            // variant is not extended, the separators on both sides of it become a single one
            // between Silvane and Zestora.
            if (item.text == nullptr)
            {
                separatorPending = submenu.getNumItems() > 0;
                continue;
            }
            const char* id = light && item.lightProcessorId != nullptr ? item.lightProcessorId : item.processorId;
            // The item id is built from the processor's position in the factory, not in
            // builtInItems, because addMenuItemChosen looks it up in the factory's own id list.
            const int position = processorFactory.getIndexOf(Guid::fromString(id));
            // A processor whose family has not been registered is left out.
            if (position < 0 || firstBuiltInItemId + position >= endBuiltInItemId)
                continue;
            if (separatorPending)
                submenu.addSeparator();
            separatorPending = false;
            submenu.addItem(firstBuiltInItemId + position, ui::translate(item.text));
        }
        // A submenu stays empty when none of its processors is both offered and registered, and is
        // then left out.
        if (submenu.getNumItems() > 0)
            menu.addSubMenu(ui::translate(submenuName), submenu);
    }
    menu.addSectionHeader(ui::translate("Plug-ins"));
    const auto types = knownPlugins.getTypes();
    if (const auto tree = juce::KnownPluginList::createTree(types, juce::KnownPluginList::sortByManufacturer))
        addPluginItems(menu, *tree, types);
    return menu;
}

// Mirrors the folder tree as nested menus by calling itself for each subfolder. The same flat
// types list is handed down unchanged, so a plug-in gets the same id at whatever depth it sits.
void ChainEditor::addPluginItems(juce::PopupMenu& menu, const juce::KnownPluginList::PluginTree& tree,
                                 const juce::Array<juce::PluginDescription>& types) const
{
    for (const auto* folder : tree.subFolders)
    {
        juce::PopupMenu submenu;
        addPluginItems(submenu, *folder, types);
        menu.addSubMenu(folder->folder, submenu);
    }
    for (const auto& plugin : tree.plugins)
    {
        int index = -1;
        // The tree does not give a plug-in's position in the flat list, so it is searched for
        // here. Both comparisons must hold and the first match wins; a plug-in without a match
        // gets no menu item.
        for (int i = 0; i < types.size(); ++i)
            if (types.getReference(i).isDuplicateOf(plugin) &&
                types.getReference(i).createIdentifierString() == plugin.createIdentifierString())
            {
                index = i;
                break;
            }
        if (index < 0 || firstPluginItemId + index >= endPluginItemId)
            continue;
        menu.addItem(firstPluginItemId + index, plugin.descriptiveName + " (" + plugin.pluginFormatName + ")");
    }
}

void ChainEditor::showAddMenu(int insertIndex)
{
    // Kept in a member because the choice arrives later in addMenuItemChosen, which is given only
    // the item id.
    pendingInsertIndex = insertIndex;
    // Shown from a posted call, so the click returns first; the answer is dropped when the editor is gone.
    ui::postToMessageThread(*this,
                            [](ChainEditor& editor)
                            {
                                // Tested before the menu opens, so the user is not asked to pick
                                // something that would then be refused.
                                if (editor.refuseMemberPastLimit())
                                    return;
                                const juce::Component::SafePointer<ChainEditor> safeEditor(&editor);
                                const auto menu = editor.createAddMenu();
                                const int chosen = ui::getModalInteractions().showPopupMenu(
                                    menu, juce::PopupMenu::Options().withTargetComponent(editor.addButton.get()));
                                if (safeEditor != nullptr)
                                    safeEditor->addMenuItemChosen(chosen);
                            });
}

void ChainEditor::addMenuItemChosen(int itemId)
{
    // The id alone tells which list the choice came from, so the two ranges must not overlap. A
    // dismissed menu yields 0, which lies in neither range and ends the call.
    const bool builtIn = itemId >= firstBuiltInItemId && itemId < endBuiltInItemId;
    const bool plugin = itemId >= firstPluginItemId && itemId < endPluginItemId;
    // Checked before a plug-in is loaded for a member the chain could not keep.
    if ((!builtIn && !plugin) || refuseMemberPastLimit())
        return;
    std::shared_ptr<audio::BaseAudioProcessor> processor;
    if (builtIn)
    {
        // Undoes the numbering of createAddMenu: subtracting firstBuiltInItemId gives back the
        // position in the factory.
        const auto ids = processorFactory.getProcessorIds();
        const auto position = static_cast<size_t>(itemId - firstBuiltInItemId);
        if (position < ids.size())
            processor = processorFactory.createProcessor(ids[position]);
    }
    else
    {
        const auto types = knownPlugins.getTypes();
        const int index = itemId - firstPluginItemId;
        if (index < types.size())
            processor = std::make_shared<audio::JuceProcessorWrapper>(
                std::make_shared<audio::JuceProcessorFactory>(knownPlugins, formatManager),
                types.getReference(index).createIdentifierString());
    }
    if (processor == nullptr)
        return;

    // The formats are handed over before the insertion, and only when both ends of the chain have
    // usable ones. Otherwise the processor goes in with the formats it was created with.
    const auto input = chain->getInputFormat();
    const auto output = chain->getOutputFormat();
    if (hasUsableFormat(input) && hasUsableFormat(output))
        processor->setFormats(input, output);

    const int count = chain->getNumProcessors();
    // The chain is counted now rather than when the menu was opened. An index that is negative or
    // not below the count appends, which covers the rows.size() passed by the add button.
    const int index = pendingInsertIndex >= 0 && pendingInsertIndex < count ? pendingInsertIndex : count;
    chain->insertProcessor(index, processor);
    rebuildRows();
    // rebuildRows has put the new null slot at the end, while the processor sits at index. With
    // open editors A B and index 1, the list is now A B null; dropping the last and inserting at 1
    // gives A null B, in step with the chain. openEditor relies on finding that slot empty.
    editors.pop_back();
    editors.insert(editors.begin() + index, nullptr);
    openEditor(index);
}

// Null means either that the index is out of range or that the row has no open editor.
juce::Component* ChainEditor::getOpenEditor(int index) const
{
    if (index < 0 || index >= static_cast<int>(editors.size()))
        return nullptr;
    return editors[static_cast<size_t>(index)].get();
}

void ChainEditor::openEditor(int index)
{
    if (index < 0 || index >= static_cast<int>(editors.size()))
        return;
    auto& slot = editors[static_cast<size_t>(index)];
    // A processor has at most one editor here; asking again brings its existing window to the
    // front.
    if (slot != nullptr)
    {
        if (auto* window = slot->getTopLevelComponent())
            window->toFront(true);
        return;
    }
    const auto member = chain->getProcessor(index);
    if (member == nullptr || !member->hasEditor())
        return;
    juce::Component* editor = member->createEditor();
    if (editor == nullptr)
        return;
    // The slot takes ownership of the raw pointer before it is used further. Listening to the
    // component is what lets componentVisibilityChanged have it freed after its window is closed.
    slot.reset(editor);
    editor->addComponentListener(this);
    const bool isPlugin = dynamic_cast<audio::JuceProcessorWrapper*>(member.get()) != nullptr;
    ui::FloatingDesktopWindow::show(editor, windowOwner, ui::toJuceString(member->getName()), false, isPlugin);
}

// Hides the open editors first and deletes them in a second pass. The slots remain as null
// entries, so the list keeps its length and still matches the rows.
void ChainEditor::closeAllEditors()
{
    for (auto& editor : editors)
        if (editor != nullptr)
            editor->setVisible(false);
    for (auto& editor : editors)
        editor.reset();
}

void ChainEditor::componentVisibilityChanged(juce::Component& component)
{
    if (component.isVisible())
        return;
    // The window's close reaches here from inside the editor's own setVisible: it is deleted once that returns.
    ui::postToMessageThread(*this,
                            [editor = &component](ChainEditor& chainEditor) { chainEditor.releaseEditor(editor); });
}

// The editor may be deleted by the time this posted call runs, so the pointer is compared first
// and dereferenced only when a slot still holds it. The visibility test spares an editor that has
// been shown again in the meantime.
void ChainEditor::releaseEditor(juce::Component* editor)
{
    for (auto& slot : editors)
        if (slot.get() == editor && !editor->isVisible())
            slot.reset();
}

// Only a faulted plug-in has a tooltip, its fault text. The -1 that rowAt gives away from the rows
// ends in the same empty string as a working processor.
juce::String ChainEditor::getRowTooltip(int index) const
{
    if (index < 0 || index >= static_cast<int>(rows.size()))
        return {};
    if (const auto* plugin = asFaultedPlugin(rows[static_cast<size_t>(index)].member.get()))
        return ui::toJuceString(plugin->getFaultText());
    return {};
}

juce::String ChainEditor::getTooltip()
{
    return getRowTooltip(rowAt(getMouseXYRelative().toFloat(), false));
}

// The numbers are filled in after translation, so a translated text may place #COUNT# and #LIMIT#
// wherever its grammar needs them.
juce::String ChainEditor::describeMemberLimit(int membersInAll)
{
    return ui::translate("The processing chain holds #COUNT# processors and nested chains in all (the processors "
                         "inside nested chains included); a processing chain holds at most #LIMIT#.")
        .replace("#COUNT#", juce::String(membersInAll))
        .replace("#LIMIT#", juce::String(audio::CompositeAudioProcessor::maxMembers));
}

bool ChainEditor::refuseMemberPastLimit()
{
    // The saver and the loader refuse a chain past the limit, so a member past it could be neither saved nor
    // copied for Apply or an export.
    const int members = chain->countMembersInAll();
    // The comparison is strict because there must be room for one more: at exactly maxMembers an
    // addition is refused, although writeChainFile still treats that count as within the limit.
    if (members < audio::CompositeAudioProcessor::maxMembers)
        return false;
    showError(ui::translate("The processor cannot be added.") + " " + describeMemberLimit(members));
    return true;
}

void ChainEditor::showError(const juce::String& message)
{
    ui::MessageBoxRequest request;
    request.icon = juce::MessageBoxIconType::WarningIcon;
    request.title = ui::translate("Sorry, an error occured :(");
    request.message = message;
    request.buttons.add(ui::translate("OK"));
    request.associatedComponent = this;
    ui::getModalInteractions().showNotice(request);
}

// Stores the parent folder of the file, not the file itself. The load and save dialogs share this
// one property as their starting folder.
void ChainEditor::rememberFolder(const juce::File& file)
{
    editing::getGlobalProperties().setValue<std::string>(editing::GlobalProperty::processorChainFolder,
                                                         ui::toStdString(file.getParentDirectory().getFullPathName()),
                                                         true);
}

void ChainEditor::saveChainFile()
{
    const auto folder = editing::getGlobalProperties().getString(editing::GlobalProperty::processorChainFolder);
    ui::FileDialogOptions options(ui::toStdString(ui::translate("Save Processing Chain File")), {},
                                  chainFileType(true));
    options.initialFolder = folder;
    auto* peer = getTopLevelComponent() != nullptr ? getTopLevelComponent()->getWindowHandle() : nullptr;
    if (!ui::getModalInteractions().showFileDialog(options, ui::FileDialogMode::save, peer) || options.results.empty())
        return;
    const juce::File file(ui::toJuceString(options.results.front()));
    // The folder is remembered only after a successful write, so a failed attempt does not change
    // where the next dialog opens.
    if (writeChainFile(file))
        rememberFolder(file);
}

bool ChainEditor::writeChainFile(const juce::File& file)
{
    const auto failed = [&]
    {
        showError(ui::translate("Unable to create the file #FILE#").replace("#FILE#", file.getFullPathName()));
        return false;
    };
    // The state is built in memory and then replaces the file whole: writing over the old file in place would
    // leave its tail behind a shorter chain, and a failure part-way would leave a damaged file.
    std::string bytes;
    try
    {
        auto memory = std::make_shared<files::MemoryStream>();
        if (!chain->saveState(memory))
        {
            // A false result from saveState carries no reason, so the member count picks the
            // message: above maxMembers the limit is explained, otherwise the general text is
            // shown.
            const int members = chain->countMembersInAll();
            if (members <= audio::CompositeAudioProcessor::maxMembers)
                return failed();
            showError(ui::translate("The processing chain cannot be saved to #FILE#.")
                          .replace("#FILE#", file.getFullPathName()) +
                      " " + describeMemberLimit(members));
            return false;
        }
        bytes.assign(memory->getData(), static_cast<size_t>(memory->getSize()));
    }
    catch (const std::exception& error)
    {
        showError(juce::String::fromUTF8(error.what()));
        return false;
    }
    // The file is first touched here, when the complete state is already in bytes; an error before
    // this point leaves an existing file as it was.
    if (file.getFullPathName().isEmpty() || !presets::replaceFileContent(file, bytes))
        return failed();
    return true;
}

void ChainEditor::loadChainFile()
{
    // A factory the chain already has is kept, and this editor's own is lent only when there is
    // none. The loan lasts beyond this call, until the destructor takes it back.
    if (chain->getProcessorFactory() == nullptr)
        chain->setProcessorFactory(&processorFactory);
    const auto folder = editing::getGlobalProperties().getString(editing::GlobalProperty::processorChainFolder);
    ui::FileDialogOptions options(ui::toStdString(ui::translate("Open Processing Chain File")), {},
                                  chainFileType(false));
    options.initialFolder = folder;
    auto* peer = getTopLevelComponent() != nullptr ? getTopLevelComponent()->getWindowHandle() : nullptr;
    if (!ui::getModalInteractions().showFileDialog(options, ui::FileDialogMode::open, peer) || options.results.empty())
        return;
    const juce::File file(ui::toJuceString(options.results.front()));
    if (readChainFile(file))
        rememberFolder(file);
}

bool ChainEditor::readChainFile(const juce::File& file)
{
    // The editors belong to processors that a successful load replaces, so they are closed before
    // it starts. They stay closed when the load fails.
    closeAllEditors();
    bool loaded = false;
    try
    {
        auto stream = std::make_shared<files::FileStream>(
            ui::toStdString(file.getFullPathName()), files::FileStream::accessRead, files::FileStream::openExisting);
        loaded = chain->loadState(stream);
    }
    catch (const std::exception& error)
    {
        // loadState swaps its new members in only at the end, so the chain is as it was; rows stay valid.
        rebuildRows();
        showError(juce::String::fromUTF8(error.what()));
        return false;
    }
    // Runs for a refused file as well, and before the error is shown, so the rows match the chain
    // whatever loadState returned.
    rebuildRows();
    if (!loaded)
    {
        // wasLastLoadOverMemberLimit separates a chain that is too large from a file that cannot
        // be read as one. #LIMIT# occurs twice and one replace call fills both; #FILE# is filled
        // last, so a file name that happens to contain #LIMIT# is shown unaltered.
        const auto message =
            chain->wasLastLoadOverMemberLimit()
                ? ui::translate("The file #FILE# holds more than #LIMIT# processors and nested chains in all (the "
                                "processors inside nested chains included); a processing chain holds at most #LIMIT#.")
                      .replace("#LIMIT#", juce::String(audio::CompositeAudioProcessor::maxMembers))
                : ui::translate("The file #FILE# is not a valid processing chain file.");
        showError(message.replace("#FILE#", file.getFullPathName()));
        return false;
    }
    return true;
}
} // namespace kelm
