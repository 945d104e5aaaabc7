#pragma once

#include "core/FileTypeDescription.h"

#include <string>
#include <vector>

/** The desktop's own open and save dialogs. The dialog is zenity (GTK), started as a
    child process with an argument vector; the call is modal and belongs on the
    message thread. */
namespace kelm::ui
{
/** What a dialog offers and, on return, what the user chose. Pass a fresh record:
    results are appended. */
struct FileDialogOptions
{
    FileDialogOptions() = default;
    /** One file type; selectedType 0. */
    FileDialogOptions(std::string title, std::string initialPath, files::FileTypeDescription type);
    /** selectedType is the first type that lists the extension of initialPath
        (compared in lowercase), or 0 when none does. */
    FileDialogOptions(std::string title, std::string initialPath, std::vector<files::FileTypeDescription> types);

    /** Non-zero lets an open dialog return several files. */
    int multiSelect = 0;
    /** Index into fileTypes; on return, the type of the chosen file. */
    int selectedType = 0;
    std::string title;
    /** When not empty the dialog opens in this folder. */
    std::string initialFolder;
    std::vector<files::FileTypeDescription> fileTypes;
    /** The chosen paths, appended by the dialog. */
    std::vector<std::string> results;
    /** Its file-name part is offered in the name box. */
    std::string initialPath;
};

enum class FileDialogMode
{
    open = 0,
    save = 2
};

/** Shows the dialog and waits for it. True when the user confirmed: results then
    hold the chosen paths and selectedType the type of the (first) chosen file, taken
    from its extension, since the desktop dialog does not report the filter in use.
    A save name without an extension gets the selected type's first one; when that
    names an existing file the user is asked before it is returned.
    False, with results cleared, when the user cancelled, when there is no display
    ($DISPLAY and $WAYLAND_DISPLAY unset: nothing is started), or when the dialog
    failed. Throws std::runtime_error ("COM exception: ...") when the dialog program
    cannot be started. ownerWindow is accepted for the callers' sake and unused. */
bool showNativeFileDialog(FileDialogOptions& options, FileDialogMode mode, void* ownerWindow = nullptr);

/** The argument vector (argv[0] = "zenity") for the dialog, built without starting
    anything: the selected type's filter comes first, since the desktop dialog shows
    its first filter; patterns match extensions in any case. */
std::vector<std::string> makeFileDialogArguments(const FileDialogOptions& options, FileDialogMode mode);

/** The argument vector (argv[0] = "zenity") of the desktop's folder dialog, built without starting anything. It
    opens in initialFolder when that is not empty: given with a trailing "/", since zenity opens a path without one
    in its parent folder with the last part as the name. */
std::vector<std::string> makeFolderDialogArguments(const std::string& title, const std::string& initialFolder);

/** Shows the folder dialog and waits for it. True with the chosen folder in chosen; false when the user cancelled,
    when there is no display (nothing is started) or when the dialog failed. Throws std::runtime_error ("COM
    exception: ...") when the dialog program cannot be started. */
bool showNativeFolderDialog(const std::string& title, const std::string& initialFolder, std::string& chosen);

/** The first type whose extensions contain the lowercase extension of path, or -1. */
int findFileTypeIndex(const std::vector<files::FileTypeDescription>& types, const std::string& path);
} // namespace kelm::ui
