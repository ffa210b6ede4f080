// The running program's folder on Windows.
#include "files/ProgramPath.h"

#include <windows.h>

#include <string>

#include "files/WideNamesWin32.h"

namespace files {

HeldFolder RunningProgramFolder()
{
    const std::wstring path = RunningProgramFile();
    if (path.empty())
        return {};  // no folder known: nothing is read or written
    // In UTF-8, which the program's file functions take; no byte of a multi-byte character is
    // "\" or ":", so the separators are found as on any path.
    return HeldFolder::Open(ProgramFolderOf(Utf8(path), kWindowsPaths));
}

}  // namespace files
