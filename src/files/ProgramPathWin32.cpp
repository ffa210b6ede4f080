// The running program's folder on Windows.
#include "files/ProgramPath.h"

#include <windows.h>

#include <string>

#include "files/WideNamesWin32.h"

namespace files {

HeldFolder::~HeldFolder()
{
    if (held_ != -1)
        ::CloseHandle(reinterpret_cast<HANDLE>(held_));
}

HeldFolder HeldFolder::Open(const std::string& name)
{
    // Opened for listing, which takes part in the sharing checks, and shared for everything but
    // deletion: renaming or removing the folder needs that, so nobody can while it is held.
    HeldFolder folder;
    const HANDLE handle =
        ::CreateFileW(SystemPath(name).c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        folder.name_ = name;
        folder.held_ = reinterpret_cast<intptr_t>(handle);
    }
    return folder;
}

// The folder cannot move while it is held, so its name stays its name.
std::string HeldFolder::PathOf(const std::string& file) const
{
    return name_ + file;
}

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
