#pragma once

#include "dsp/processors/CompositeAudioProcessor.h"
#include "dsp/processors/ProcessorFactory.h"
#include "ui/layout/ChildTable.h"
#include "ui/widgets/IconButton.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

/** The processing-chain editor: one row per member of a shared processor chain, in chain order, each with a drag
    grip, a bypass toggle, an insert button and a remove button; an add button below the last row; the add menu of
    catalogue processors and known plug-ins; the members' editors in floating windows; and the chain files.

    It edits the chain object itself, so every change reaches the chain's other users (playback on the audio
    thread, an export on a worker) at once: insert, remove and lookup take the chain's lock, bypass bits are
    atomic. Everything here runs on the message thread. */
namespace kelm
{
class ChainEditor : public juce::Component,
                    public juce::TooltipClient,
                    private juce::ComponentListener,
                    private juce::Button::Listener,
                    private juce::ScrollBar::Listener
{
public:
    enum ColourIds
    {
        backgroundColourId = 0x2001b00,
        outlineColourId = 0x2001b01,
        rowColourId = 0x2001b02,
        textColourId = 0x2001b03,
        highlightColourId = 0x2001b04,
    };

    static constexpr int rowHeight = 28;
    /** Menu ids: built-in processors are firstBuiltInItemId + their catalogue position, plug-ins
        firstPluginItemId + their position in the known-plugin list; each range ends before its end id. */
    static constexpr int firstBuiltInItemId = 4096;
    static constexpr int endBuiltInItemId = 8191;
    static constexpr int firstPluginItemId = 8192;
    static constexpr int endPluginItemId = 12287;
    /** The right-button menu's items. */
    static constexpr int loadChainFileItemId = 1;
    static constexpr int saveChainFileItemId = 2;
    /** The name colour of a plug-in member that has faulted and passes audio through. */
    static constexpr juce::uint32 faultedNameColour = 0xffcf4040;

    /** One chain member's row: bounds in the editor's coordinates, the member, and its three buttons. The buttons
        go first (remove, insert, bypass), then the member. */
    struct Row
    {
        juce::Rectangle<int> bounds;
        std::shared_ptr<audio::BaseAudioProcessor> member;
        std::unique_ptr<ui::IconButton> bypassButton;
        std::unique_ptr<ui::IconButton> insertButton;
        std::unique_ptr<ui::IconButton> removeButton;
    };

    /** Light (variants 1, 4), reduced (3, 4) and extended (2, 5) steer the add menu; the wizard passes 4. The
        factory is the catalogue's one for these two references; the chain must not be null. */
    ChainEditor(juce::AudioPluginFormatManager& formatManager, juce::KnownPluginList& knownPlugins,
                std::shared_ptr<audio::CompositeAudioProcessor> chain, int catalogueVariant);
    /** Takes back the factory it lent the chain, closes every editor window. */
    ~ChainEditor() override;

    std::shared_ptr<audio::CompositeAudioProcessor> getProcessorChain() const { return chain; }
    audio::ProcessorFactory& getProcessorFactory() const noexcept { return processorFactory; }
    int getCatalogueVariant() const noexcept { return catalogueVariant; }

    /** Re-creates every row from the chain's current members, resizes the editor slots to match, lays out and
        repaints. */
    void rebuildRows();
    /** Closes member index's editor window, then removes the member. Nothing outside [0, rows). */
    void removeProcessor(int index);
    /** Shows the add menu after the current event, at the add button; the chosen processor is inserted at
        insertIndex (appended when out of range). Nothing happens when the editor is gone by then. A chain that
        holds CompositeAudioProcessor::maxMembers members in all already gets the limit's message instead. */
    void showAddMenu(int insertIndex);
    /** The add menu as showAddMenu shows it. */
    juce::PopupMenu createAddMenu() const;
    /** Creates and inserts the processor of a menu id at the pending insert index and opens its editor; an id
        outside both ranges (0: dismissed), past the factory's entries, of a creator that makes nothing or of a
        plug-in no longer in the list adds nothing; a chain at its member limit adds nothing and says the limit. */
    void addMenuItemChosen(int itemId);
    /** Brings member index's open editor to the front, or opens it in a floating window titled with the member's
        name; nothing for a member without an editor. */
    void openEditor(int index);
    /** Hides every open editor (its window closes) and deletes it. */
    void closeAllEditors();

    /** The row under the point (truncated to whole pixels); with allowEnd, a point inside the editor below every
        row (of the scrolled list) gives the row count; else -1. */
    int rowAt(juce::Point<float> position, bool allowEnd) const;

    /** Asks for a file and writes the chain there; the folder is remembered on success. */
    void saveChainFile();
    /** Writes the chain's saved state into file, replacing it whole (a temporary file renamed over it), so a
        failure leaves an existing file as it was. False after showing the error box, which names the member limit
        when the chain is past it. */
    bool writeChainFile(const juce::File& file);
    /** Lends the chain this editor's factory when it has none, asks for a file and reads it; the folder is
        remembered on success. */
    void loadChainFile();
    /** Closes the editors and replaces the chain's members by the file's. A file that cannot be opened or that the
        chain refuses (foreign, damaged, empty, past the member limit) leaves the chain as it was: false after
        showing the error box. The rows are rebuilt either way. */
    bool readChainFile(const juce::File& file);

    /** The sentence every refusal of a chain past the member limit ends with: the members the chain holds
        (CompositeAudioProcessor::countMembersInAll), counted as the limit counts them, and the limit. Translated. */
    static juce::String describeMemberLimit(int membersInAll);

    const std::vector<Row>& getRows() const noexcept { return rows; }
    ui::IconButton& getAddButton() const noexcept { return *addButton; }
    juce::ScrollBar& getScrollBar() const noexcept { return *scrollBar; }
    /** Member index's open editor; null when its slot is empty or out of range. */
    juce::Component* getOpenEditor(int index) const;
    bool isDragging() const noexcept { return dragging; }
    int getDragSource() const noexcept { return dragSource; }
    int getDragTarget() const noexcept { return dragTarget; }
    int getPendingInsertIndex() const noexcept { return pendingInsertIndex; }

    /** The fault text of a faulted plug-in row under the mouse; empty elsewhere. */
    juce::String getTooltip() override;
    /** The tooltip of row index: a faulted plug-in's fault text, else empty. */
    juce::String getRowTooltip(int index) const;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;

    /** The fixed children as a child table: the add button and the scroll bar, both placed by layoutRows. */
    static const ui::ChildTable<ChainEditor>& getChildTable();

private:
    void layoutRows();
    /** How far the rows are scrolled up, in pixels; 0 while the scroll bar is hidden. */
    int getScrollOffset() const;
    void styleButton(ui::IconButton& button);
    void addPluginItems(juce::PopupMenu& menu, const juce::KnownPluginList::PluginTree& tree,
                        const juce::Array<juce::PluginDescription>& types) const;
    void moveProcessor(int source, int target);
    void showFileMenu();
    /** Empties the slot that holds editor, if any still does. */
    void releaseEditor(juce::Component* editor);
    void showError(const juce::String& message);
    /** True, after saying the limit, when the chain has no room for one more member. */
    bool refuseMemberPastLimit();
    void rememberFolder(const juce::File& file);

    void componentVisibilityChanged(juce::Component& component) override;
    void buttonClicked(juce::Button* button) override;
    void scrollBarMoved(juce::ScrollBar* bar, double newRangeStart) override;

    const int catalogueVariant;
    audio::ProcessorFactory& processorFactory;
    juce::AudioPluginFormatManager& formatManager;
    juce::KnownPluginList& knownPlugins;
    std::shared_ptr<audio::CompositeAudioProcessor> chain;
    std::vector<std::shared_ptr<juce::Component>> editors;
    std::unique_ptr<juce::ScrollBar> scrollBar;
    std::unique_ptr<ui::IconButton> addButton;
    juce::Component* windowOwner = this;
    int pendingInsertIndex = 0;
    bool dragging = false;
    int dragSource = -1;
    int dragTarget = -1;
    int pressedRow = -1;
    std::vector<Row> rows;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ChainEditor)
};
} // namespace kelm
