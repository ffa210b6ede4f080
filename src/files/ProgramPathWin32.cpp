// The running program's folder on Windows.
#include <windows.h>

#include <string>

#include "files/ProgramPath.h"
#include "files/WideNamesWin32.h"

namespace platform {

std::string RunningProgramFolder()
{
    // The path may be longer than MAX_PATH: the buffer grows until the whole path fits.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0)
            return {};  // no folder known: nothing is read or written
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    // In UTF-8, which the program's file functions take; no byte of a multi-byte character is
    // "\" or ":", so the separators are found as on any path.
    return ProgramFolderOf(win::Utf8(path), kWindowsPaths);
}

}  // namespace platform
