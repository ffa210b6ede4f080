// The running program's folder on Windows.
#include <windows.h>

#include <string>

#include "platform/ProgramPath.h"

namespace platform {

std::string RunningProgramFolder()
{
    // The path may be longer than MAX_PATH: the buffer grows until the whole path fits.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0)
            return ".\\";
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    // In UTF-8, which the program's file functions take; no byte of a multi-byte character is
    // "\" or ":", so the separators are found as on any path.
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr, 0,
                                          nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), utf8.data(), bytes, nullptr, nullptr);
    return ProgramFolderOf(utf8, kWindowsPaths);
}

}  // namespace platform
