#pragma once

#include "app/wizard/CleaningWizardPage.h"
#include "ui/wizard/TileButton.h"

/** A wizard page that offers a choice between two picture tiles under a bold header ("What do you want to do?");
    a click on a tile shows its page at once, without a question. The tiles keep their size on any page and are
    placed about its centre, cut off at the edges of a page narrower than they are. Message thread only. */
class TileChoicePage : public CleaningWizardPage, public juce::Button::Listener
{
public:
    struct Tile
    {
        juce::String componentName;
        /** English; translated here. */
        juce::String text;
        juce::Image picture;
        int targetPageId = noPageId;
    };

    /** Pixel sizes, and offsets from the page's centre (integer halves of its width and height). */
    struct Layout
    {
        int tileWidth = 0;
        int tileHeight = 0;
        int leftTileLeft = 0;
        int rightTileLeft = 0;
        int tileTop = 0;
        int headerLeft = 0;
        int headerTop = 0;
        int headerWidth = 0;
    };

    TileChoicePage(kelm::ui::Wizard* wizard, Flow pageFlow, const juce::String& name, Tile left, Tile right,
                   Layout tileLayout);
    ~TileChoicePage() override;

    void resized() override;
    void buttonClicked(juce::Button* button) override;

protected:
    kelm::ui::TileButton leftTile;
    kelm::ui::TileButton rightTile;
    juce::Label headerLabel;

private:
    int leftTarget;
    int rightTarget;
    Layout layout;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TileChoicePage)
};
