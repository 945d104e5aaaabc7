#pragma once

#include "core/PropertyContainer.h"

#include <string>

/** The process-wide editing settings that belong to no document: where temporary files go, which language the
    user interface speaks, and a few folders and flags the editors remember.

    One container lives from first use to program exit. It has no lock: it is written on the message thread
    (start-up, preferences, browser, chain editor) and read there and by workers that open temporary files. */
namespace kelm::editing
{
enum class UILanguage : int
{
    English = 0,
    German = 1,
};

/** Property ids of the global container. */
namespace GlobalProperty
{
/** std::string: folder of temporary sample, envelope and state files ("TEMPORARYFOLDERPATH"). */
inline constexpr int temporaryFolderPath = 0;
/** std::string: current folder of the media file browser. */
inline constexpr int mediaBrowserFolder = 2;
/** bool, true when absent: clip-editor playback loops the selection. */
inline constexpr int loopPlayback = 3;
/** std::string: folder of the processing-chain file last saved or loaded. */
inline constexpr int processorChainFolder = 4;
/** UILanguage ("USERINTERFACELANGUAGE"). */
inline constexpr int userInterfaceLanguage = 5;
/** double, 10.0 when absent: how long the plug-in validator may take to load one plug-in, in seconds. Not saved. */
inline constexpr int maximumValidationTime = 9;
} // namespace GlobalProperty

/** The settings group and keys under which properties 0, 5 and 2 are saved (the browser's folder too, so that the
    import starts where the user left it after a restart). */
inline constexpr const char* editingSettingsGroup = "EDITINGSETTINGS";
inline constexpr const char* temporaryFolderPathKey = "TEMPORARYFOLDERPATH";
inline constexpr const char* userInterfaceLanguageKey = "USERINTERFACELANGUAGE";
inline constexpr const char* mediaBrowserFolderKey = "MEDIABROWSERFOLDER";

/** The global container. On first use property 0 is set to the user's temporary folder ($TMPDIR, else /tmp). */
PropertyContainer& getGlobalProperties();

/** "de" when property 5 is German (stored as UILanguage or as int 1), else "en". */
std::string getUserInterfaceLanguageCode();

/** The folder property 0 names, or the user's temporary folder when it is absent or empty. */
std::string getTemporaryFolder();

/** The language the POSIX locale asks for: the first set and non-empty of LC_ALL, LC_MESSAGES and LANG, its
    language part (before "_", ".", "@" or "-") compared with "de" regardless of case; German when equal,
    English otherwise ("C", "POSIX" and an unset locale included). */
UILanguage getSystemUserInterfaceLanguage();

/** Creates the folder "Sonaflint2" in the user's temporary folder when missing; when it exists afterwards,
    property 0 becomes its path (with notification) and the result is true. Otherwise property 0 keeps its
    value and the result is false. */
bool applyDefaultTemporaryFolder();

/** The start-up defaults, before saved settings are loaded over them: applyDefaultTemporaryFolder, then
    property 5 from getSystemUserInterfaceLanguage (with notification). Message thread. */
void applyStartupDefaults();
} // namespace kelm::editing
