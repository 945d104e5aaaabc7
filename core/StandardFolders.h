#pragma once

#include <string>
#include <vector>

/** Where per-user settings and shared data live on this system (the XDG base-directory rules). Paths are
    absolute UTF-8 strings without a trailing "/". Any thread; they read the environment each call. */
namespace kelm::files
{
/** The maker's folder name under the configuration and data folders. */
inline constexpr const char* makerFolderName = "Kelm Digital";

/** $XDG_CONFIG_HOME when it is set to an absolute path, else the home folder + "/.config". The home folder is
    $HOME when absolute, else the password database's entry, else "/". */
std::string getUserConfigFolder();

/** The absolute entries of $XDG_DATA_DIRS in order (empty and relative entries are ignored, as the XDG rules
    ask); "/usr/local/share" and "/usr/share" when none is left. */
std::vector<std::string> getSharedDataFolders();
} // namespace kelm::files
