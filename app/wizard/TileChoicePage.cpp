/*
 * Builds a page from two tile descriptions and turns a click into a page change of the owning
 * wizard. The constructor keeps only the target page ids and the layout, resized places everything
 * from the page's centre, and buttonClicked finds the target by comparing addresses.
 */
#include "app/wizard/TileChoicePage.h"

#include "ui/Strings.h"
#include "ui/wizard/Wizard.h"

TileChoicePage::TileChoicePage(kelm::ui::Wizard* wizard, Flow pageFlow, const juce::String& name, Tile left, Tile right,
                               Layout tileLayout)
    : CleaningWizardPage(wizard, std::move(pageFlow), name), leftTile(left.componentName),
      rightTile(right.componentName), headerLabel("headerLabel", kelm::ui::translate("What do you want to do?")),
      leftTarget(left.targetPageId), rightTarget(right.targetPageId), layout(tileLayout)
{
    // The pairs hold pointers, so the loop sets up the members themselves and copies no Tile.
    for (auto [tile, settings] : {std::pair(&leftTile, &left), std::pair(&rightTile, &right)})
    {
        tile->setButtonText(kelm::ui::translate(settings->text));
        tile->setImage(settings->picture);
        tile->addListener(this);
        addAndMakeVisible(tile);
    }
    headerLabel.setFont(juce::Font(24.0f, juce::Font::bold));
    headerLabel.setJustificationType(juce::Justification::centredLeft);
    headerLabel.setEditable(false);
    addAndMakeVisible(headerLabel);
}

TileChoicePage::~TileChoicePage() = default;

void TileChoicePage::resized()
{
    // With a width of 801 the centre is 400, and a left offset of -300 puts the tile at x = 100.
    const int centreX = getWidth() / 2;
    const int centreY = getHeight() / 2;
    const int top = centreY + layout.tileTop;
    leftTile.setBounds(centreX + layout.leftTileLeft, top, layout.tileWidth, layout.tileHeight);
    rightTile.setBounds(centreX + layout.rightTileLeft, top, layout.tileWidth, layout.tileHeight);
    headerLabel.setBounds(centreX + layout.headerLeft, centreY + layout.headerTop, layout.headerWidth, 24);
}

void TileChoicePage::buttonClicked(juce::Button* button)
{
    // Without an owning wizard there is no page to show.
    if (owner == nullptr)
        return;
    if (button == &leftTile)
        owner->showPage(leftTarget);
    else if (button == &rightTile)
        owner->showPage(rightTarget);
}
