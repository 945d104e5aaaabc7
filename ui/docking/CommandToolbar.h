#pragma once

#include "ui/widgets/IconButton.h"

#include <list>
#include <memory>
#include <vector>

namespace kelm::ui
{
/** A strip of icon buttons bound to the commands of a juce::ApplicationCommandManager:
    each button follows its command's enabled and ticked state, a click invokes the
    command asynchronously, and the drop-down part of a button lists the item's further
    commands (or hands the press to a handler). Whoever fills the toolbar places the
    buttons. Message thread only. */
class CommandToolbar : public juce::ApplicationCommandManagerListener,
                       public juce::Component,
                       public juce::Button::Listener,
                       public IconButton::DropDownListener
{
public:
    enum ColourIds
    {
        backgroundColourId = 0x2001900 ///< the strip; the theme's panel colour when nobody sets it
    };

    /** Shows an item's drop-down instead of the toolbar's own menu. */
    class DropDownHandler
    {
    public:
        virtual ~DropDownHandler() = default;
        virtual void showDropDown(IconButton* button, int commandId) = 0;
    };

    /** Listens to the manager (not owned; it must outlive the toolbar) until destroyed. */
    explicit CommandToolbar(juce::ApplicationCommandManager& manager);
    ~CommandToolbar() override;

    /** Adds a button (owned, a child, not placed) for the command, showing the given
        icon-font glyphs and the command's description as tooltip. The button gets a
        drop-down part when it has menu commands or a handler (not owned). Returns it. */
    IconButton& addItem(int commandId, const juce::String& glyphs, std::vector<int> menuCommandIds = {},
                        DropDownHandler* handler = nullptr);
    int getNumItems() const { return static_cast<int>(items.size()); }
    /** Null when out of range. */
    IconButton* getButton(int index) const;

    void applicationCommandInvoked(const juce::ApplicationCommandTarget::InvocationInfo&) override {}
    /** Enables each item's button exactly when its command lacks isDisabled and toggles
        it (no notification) when the command or one of its menu commands is ticked;
        commands the manager does not know, and items without one, are left alone. */
    void applicationCommandListChanged() override;
    /** Invokes the button's command asynchronously. */
    void buttonClicked(juce::Button* button) override;
    /** The handler's showDropDown, or a menu of the item's command followed by its menu
        commands (through the modal seam; a chosen command item is invoked by JUCE's menu).
        A press while one is being handled is ignored. */
    void dropDownClicked(IconButton* button) override;

    void paint(juce::Graphics& g) override;
    void resized() override {}

private:
    struct Item
    {
        int commandId = -1;
        IconButton* button = nullptr;
        DropDownHandler* dropDownHandler = nullptr;
        std::vector<int> menuCommandIds;
    };

    const Item* findItem(const juce::Button* button) const;

    juce::ApplicationCommandManager* commandManager;
    std::list<std::unique_ptr<juce::Component>> ownedButtons;
    std::vector<Item> items;
    bool inDropDown = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CommandToolbar)
};
} // namespace kelm::ui
