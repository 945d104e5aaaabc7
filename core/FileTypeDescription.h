#pragma once

#include <string>
#include <vector>

namespace kelm::files
{
/** A file type as offered in file dialogs and by the file formats: a description
    shown as the filter name ("Processing Chain File") and its extensions, lowercase
    and without the dot ("chain"). */
struct FileTypeDescription
{
    std::string description;
    std::vector<std::string> extensions;
};
} // namespace kelm::files
