/*
 * Shows a copy of the known plug-in list and passes the user's scan requests to the scanner. A
 * change in the list arrives as a change message, which re-sorts the header and takes a new copy;
 * row count, cell text, colours and deletion all work from that copy, so they agree on what a row
 * number means. Scanner callbacks drive the status line and the scan buttons. Search paths go from
 * the settings to the scanner at construction and back at destruction, so the scanner must exist
 * at both moments.
 */
#include "audio_io/plugins/PlugInManager.h"

#include "ui/MessageThread.h"
#include "ui/ModalInteractions.h"
#include "ui/Strings.h"
#include "ui/themes/BaseTheme.h"
#include "ui/widgets/FloatingDesktopWindow.h"

using kelm::ui::translate;

namespace
{
juce::String getDescriptionText(const juce::PluginDescription& type)
{
    juce::StringArray items;
    // A descriptive name equal to the name is left out, as the name has its own column. "Hall
    // Reverb" with version "1.2" gives "Hall Reverb - 1.2"; an empty version leaves no trailing
    // dash.
    if (type.descriptiveName != type.name)
        items.add(type.descriptiveName);
    items.add(type.version);
    items.removeEmptyStrings();
    return items.joinIntoString(" - ");
}
} // namespace

PlugInManager::PlugInManager(juce::AudioPluginFormatManager& formats, juce::KnownPluginList& known,
                             juce::PropertiesFile* settingsFile, bool allowInstruments)
    : PlugInManager(
          formats, known, settingsFile, allowInstruments,
          juce::File::getSpecialLocation(juce::File::currentExecutableFile).getSiblingFile("PlugInValidation"))
{
}

PlugInManager::PlugInManager(juce::AudioPluginFormatManager& formats, juce::KnownPluginList& known,
                             juce::PropertiesFile* settingsFile, bool allowInstruments,
                             const juce::File& validationExecutable)
    : formatManager(formats), knownPlugins(known), settings(settingsFile)
{
    kelm::ui::buildChildren(*this, childTable());

    using Header = juce::TableHeaderComponent;
    constexpr int defaultFlags =
        Header::visible | Header::resizable | Header::draggable | Header::appearsOnColumnMenu | Header::sortable;
    auto& header = table.getHeader();
    header.addColumn(translate("Name"), nameColumn, 200, 100, 700, defaultFlags | Header::sortedForwards);
    header.addColumn(translate("Format"), formatColumn, 60, 40, 200, defaultFlags);
    header.addColumn(translate("Category"), categoryColumn, 80, 80, 200, defaultFlags);
    header.addColumn(translate("Manufacturer"), manufacturerColumn, 160, 100, 300, defaultFlags);
    // Not sortable, because sortOrderChanged has no list order for this column.
    header.addColumn(translate("Description"), descriptionColumn, 220, 100, 500, defaultFlags & ~Header::sortable);
    table.setModel(this);
    table.setMultipleSelectionEnabled(true);
    setSize(800, 600);

    knownPlugins.addChangeListener(this);
    updateTable();
    // The header calls sortOrderChanged later, from the message loop, so the rows first appear in
    // the list's present order.
    header.reSortTable();

    scanner = std::make_unique<PlugInScanner>(formatManager, knownPlugins, allowInstruments, validationExecutable);
    scanner->addListener(this);
    // The scanner launches its validator while being constructed, so the outcome is already known
    // here. After a failed launch both scan buttons start disabled.
    setScanButtonsEnabled(scanner->isValidationProcessStarted());

    for (int f = 0; f < formatManager.getNumFormats(); ++f)
        loadLastSearchPath(f);
}

const kelm::ui::ChildTable<PlugInManager>& PlugInManager::childTable()
{
    using T = PlugInManager;
    // Placed by resized(): the status line and the buttons shrink before the table's margins do.
    static const kelm::ui::ChildTable<T> rows{
        {&T::closeButton, "closeButton", "Close", kelm::ui::placedByScreen},
        {&T::scanForChangesButton, "scanForChangesButton", "Scan for changes", kelm::ui::placedByScreen},
        {&T::rescanAllButton, "rescanAllButton", "Rescan all", kelm::ui::placedByScreen},
        {&T::foldersButton, "foldersButton", "Folders...", kelm::ui::placedByScreen},
        {&T::statusLabel, "statusLabel", nullptr, kelm::ui::placedByScreen},
        {&T::table, "pluginTable", nullptr, kelm::ui::placedByScreen},
    };
    return rows;
}

PlugInManager::~PlugInManager()
{
    // The paths are read from the scanner, so they are saved before it is deleted.
    for (int f = 0; f < formatManager.getNumFormats(); ++f)
        saveLastSearchPath(f);
    scanner.reset();
    knownPlugins.removeChangeListener(this);
    pathListEditor.reset();
    // The row copies are declared after the table and so are destroyed before it; without a model
    // the table can no longer ask for them.
    table.setModel(nullptr);
}

juce::String PlugInManager::getSearchPathKey(const juce::String& formatName)
{
    // The key is stored in users' settings: another prefix would leave their saved paths unread. A
    // format named "VST3" uses "lastPluginScanPath64_VST3".
    return "lastPluginScanPath64_" + formatName;
}

juce::String PlugInManager::getCellText(int row, int columnId) const
{
    const int numTypes = shownTypes.size();
    if (row < 0)
        return {};
    // Blacklist rows follow the known types: with 3 types and 2 blacklisted files, row 4 is entry
    // 4 - 3 = 1 and row 5 is outside the table.
    if (row >= numTypes)
    {
        if (row - numTypes >= shownBlacklist.size())
            return {};
        if (columnId == descriptionColumn)
            return translate("Deactivated after failing to initialise correctly");
        if (columnId != nameColumn)
            return {};
        const auto& entry = shownBlacklist[row - numTypes];
        // Audio Unit entries are identifiers rather than file paths, so the format supplies a
        // readable name. If that format is not registered, the raw entry is shown.
        if (entry.startsWith("AudioUnit:"))
            for (int f = 0; f < formatManager.getNumFormats(); ++f)
                if (auto* format = formatManager.getFormat(f); format->getName() == "AudioUnit")
                    return format->getNameOfPluginFromIdentifier(entry);
        return entry;
    }

    const auto& type = shownTypes.getReference(row);
    switch (columnId)
    {
    case nameColumn:
        return type.name;
    case formatColumn:
        return type.pluginFormatName;
    case categoryColumn:
        return type.category.isNotEmpty() ? type.category : "-";
    case manufacturerColumn:
        return type.manufacturerName;
    case descriptionColumn:
        return getDescriptionText(type);
    default:
        return {};
    }
}

int PlugInManager::getNumRows()
{
    return shownTypes.size() + shownBlacklist.size();
}

void PlugInManager::paintRowBackground(juce::Graphics& g, int, int width, int height, bool rowIsSelected)
{
    if (!rowIsSelected)
        return;
    g.setColour(findColour(juce::TextEditor::highlightColourId));
    g.fillRect(0, 0, width, height);
}

void PlugInManager::paintCell(juce::Graphics& g, int rowNumber, int columnId, int width, int height, bool)
{
    const auto text = getCellText(rowNumber, columnId);
    if (text.isEmpty())
        return;
    const bool blacklisted = rowNumber >= shownTypes.size();
    g.setColour(juce::Colour(blacklisted ? 0xffff0000 : 0xffffffff));
    // The text is inset by 4 pixels on the left and 2 on the right: in a cell 100 wide it spans 4
    // to 98.
    g.drawText(text, 4, 0, width - 6, height, juce::Justification::centredLeft, true);
}

void PlugInManager::sortOrderChanged(int newSortColumnId, bool isForwards)
{
    switch (newSortColumnId)
    {
    case nameColumn:
        knownPlugins.sort(juce::KnownPluginList::sortAlphabetically, isForwards);
        break;
    case formatColumn:
        knownPlugins.sort(juce::KnownPluginList::sortByFormat, isForwards);
        break;
    case categoryColumn:
        knownPlugins.sort(juce::KnownPluginList::sortByCategory, isForwards);
        break;
    case manufacturerColumn:
        knownPlugins.sort(juce::KnownPluginList::sortByManufacturer, isForwards);
        break;
    default:
        return;
    }
    // The list announces a new order only through a later change message; copying now keeps cells
    // painted before then in step with the header.
    copyShownRows();
}

void PlugInManager::deleteKeyPressed(int)
{
    // The rows the user selected, as shown, from the last to the first: the list may have changed since (a type
    // found by a scan goes to the front), but removal goes by the entry itself.
    const auto types = shownTypes;
    const auto blacklist = shownBlacklist;
    // Each removal is announced by an asynchronous change message, so the table is not updated
    // inside this loop and its selected row numbers keep their meaning.
    for (int row = types.size() + blacklist.size(); --row >= 0;)
    {
        if (!table.isRowSelected(row))
            continue;
        if (row < types.size())
            knownPlugins.removeType(types.getReference(row));
        else
            knownPlugins.removeFromBlacklist(blacklist[row - types.size()]);
    }
}

bool PlugInManager::isInterestedInFileDrag(const juce::StringArray&)
{
    // Any drag is accepted, even during a scan; filesDropped ignores drops while scanning, and
    // scanFiles skips files that no format recognises.
    return true;
}

void PlugInManager::filesDropped(const juce::StringArray& files, int, int)
{
    // Loading them here would let a crashing plug-in end the application: the validator loads them instead.
    if (scanning)
        return;
    // scanStarted is called back before this returns, which sets the scanning flag. If nothing
    // needs validating, scanFinished follows within the same call.
    scanner->scanFiles(files);
}

void PlugInManager::changeListenerCallback(juce::ChangeBroadcaster*)
{
    // The sort runs later, while updateTable shows the change at once. Sorting sends another
    // change message only if it moves something, so this exchange ends once the order is settled.
    table.getHeader().reSortTable();
    updateTable();
}

void PlugInManager::buttonClicked(juce::Button* button)
{
    if (button == &scanForChangesButton)
    {
        // Set before the scan starts: with nothing to validate, scanFinished clears the label
        // inside the call below, and a text set afterwards would stay.
        statusLabel.setText(translate("Starting scan..."), juce::dontSendNotification);
        scanner->scanForChanges();
    }
    else if (button == &rescanAllButton)
    {
        statusLabel.setText(translate("Starting scan..."), juce::dontSendNotification);
        // With no types listed, no candidate counts as up to date, so each is validated again. The
        // blacklist is kept, so its files are still skipped until their rows are deleted.
        knownPlugins.clear();
        scanner->scanForChanges();
    }
    else if (button == &foldersButton)
    {
        showFolderEditor();
    }
    else if (button == &closeButton)
    {
        // Only hides the component: a running scan goes on, and the search paths are saved at
        // deletion, not here.
        setVisible(false);
    }
}

void PlugInManager::resized()
{
    // At 800 by 600, w is 768 and h is 568: the buttons start at y 556, the label at 524, and the
    // table fills 16 to 524. The folders button spans x 644 to 784, with gaps of 8 between the
    // three on the right. The clamps keep sizes from going negative in a window under 32 pixels.
    const int w = std::max(0, getWidth() - 32);
    const int h = std::max(0, getHeight() - 32);
    const int buttonHeight = std::min(28, h);
    const int buttonY = 16 + h - buttonHeight;
    closeButton.setBounds(16, buttonY, 140, buttonHeight);
    foldersButton.setBounds(w - 124, buttonY, 140, buttonHeight);
    rescanAllButton.setBounds(w - 272, buttonY, 140, buttonHeight);
    scanForChangesButton.setBounds(w - 420, buttonY, 140, buttonHeight);
    // The label gives way after the table: at a height of 72, h is 40, the buttons keep 28, the
    // label gets 12 and the table 0.
    const int labelHeight = std::min(32, h - buttonHeight);
    statusLabel.setBounds(16, buttonY - labelHeight, w, labelHeight);
    table.setBounds(16, 16, w, h - buttonHeight - labelHeight);
}

void PlugInManager::paint(juce::Graphics& g)
{
    if (auto* theme = kelm::ui::BaseTheme::find(*this))
        theme->fillBackground(g, getWidth(), getHeight());
}

void PlugInManager::scanStarted()
{
    scanning = true;
    setScanButtonsEnabled(false);
}

void PlugInManager::scanningPlugin(const juce::String& friendlyName)
{
    statusLabel.setText(translate("Scanning ") + friendlyName, juce::dontSendNotification);
}

void PlugInManager::scanFinished(const juce::StringArray& failedNames)
{
    // Cleared before the buttons are enabled again, so file drops are accepted from here on.
    scanning = false;
    statusLabel.setText({}, juce::dontSendNotification);
    if (!failedNames.isEmpty())
    {
        // "/plugins/Echo.so" is listed as "Echo.so"; a name without a slash is kept whole.
        juce::StringArray shortNames;
        for (const auto& name : failedNames)
            shortNames.add(name.fromLastOccurrenceOf("/", false, false));
        const auto message =
            translate("Note that the following files appeared to be plugin files, but failed to load correctly") +
            ":\n\n" + shortNames.joinIntoString(", ");
        // Posted: the box must not run inside the scanner's message handling. Only the text is captured.
        kelm::ui::postToMessageThread(
            [message]
            { kelm::ui::showMessageBox(juce::MessageBoxIconType::InfoIcon, translate("Scan complete"), message); });
    }
    // The change message for the last result may still be pending, so the rows are refreshed
    // directly.
    updateTable();
    // A validator that could not be started again leaves the scans disabled, as at construction.
    setScanButtonsEnabled(scanner->isValidationProcessStarted());
}

void PlugInManager::pathsChanged(const juce::String& paths)
{
    // Affects the scanner's VST format only and starts no scan; the settings receive the new path
    // when this object is deleted.
    scanner->setVstSearchPath(juce::FileSearchPath(paths));
}

void PlugInManager::updateTable()
{
    // The copy comes first because updateContent asks getNumRows, which counts the copied rows.
    // The repaint covers changes that leave the row count the same.
    copyShownRows();
    table.updateContent();
    table.repaint();
}

void PlugInManager::copyShownRows()
{
    shownTypes = knownPlugins.getTypes();
    shownBlacklist = knownPlugins.getBlacklistedFiles();
}

void PlugInManager::loadLastSearchPath(int formatIndex)
{
    auto* format = formatManager.getFormat(formatIndex);
    const auto defaults = format->getDefaultLocationsToSearch().toString();
    // The defaults apply only when the key is absent; a path saved as empty stays empty. The
    // destructor also saves untouched defaults, so later changes to a format's defaults do not
    // reach settings that already hold the key.
    const auto text =
        settings != nullptr ? settings->getValue(getSearchPathKey(format->getName()), defaults) : defaults;
    scanner->setSearchPath(formatIndex, juce::FileSearchPath(text));
}

void PlugInManager::saveLastSearchPath(int formatIndex)
{
    if (settings == nullptr)
        return;
    const auto* format = formatManager.getFormat(formatIndex);
    settings->setValue(getSearchPathKey(format->getName()), scanner->getSearchPath(formatIndex).toString());
}

void PlugInManager::showFolderEditor()
{
    // Each folder followed by ";", quoted when it holds one (as juce::FileSearchPath::toString writes it).
    const auto vstPath = scanner->getVstSearchPath();
    // Two folders give "/a;/b;", while an empty path gives an empty text rather than a lone ";".
    const auto text = vstPath.getNumPaths() > 0 ? vstPath.toString() + ";" : juce::String();
    // Replaces and deletes the editor of an earlier click. The window is given a plain pointer;
    // this object keeps ownership.
    pathListEditor = std::make_unique<kelm::ui::PathListEditor>(text);
    pathListEditor->addListener(this);
    kelm::ui::FloatingDesktopWindow::show(pathListEditor.get(), this, translate("VST Directories"), false, false);
}

void PlugInManager::setScanButtonsEnabled(bool enabled)
{
    // Folders and Close are left alone, so both stay usable during a scan or without a validator.
    scanForChangesButton.setEnabled(enabled);
    rescanAllButton.setEnabled(enabled);
}
