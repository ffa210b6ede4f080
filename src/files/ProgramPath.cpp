#include "files/ProgramPath.h"

namespace files {

std::string ProgramFolderOf(std::string_view programPath, PathSyntax syntax)
{
    // Paths are bytes here (UTF-8 on this system); no byte of a multi-byte character is ever
    // "/", "\" or ":", so the last such byte is the last separator character.
    const char separators[] = {syntax.separator, syntax.driveColon ? ':' : syntax.separator, '\0'};
    const std::size_t last = programPath.find_last_of(separators);
    std::string folder(last == std::string_view::npos ? std::string_view{} : programPath.substr(0, last + 1));
    // The directory part of a path drops a folder's trailing separator but keeps a root's
    // ("C:\", "\\" or "/"); the folder then gets a separator appended wherever it lacks one. Both
    // steps together keep everything up to and including the last separator, and add one only
    // after a bare drive ("C:") or when there was no separator.
    if (folder.empty() || folder.back() != syntax.separator)
        folder += syntax.separator;
    return folder;
}

}  // namespace files
