#pragma once
// What the Windows file code shares: UTF-8 names turned into the wide names the system takes
// (long ones included), and the system's error codes as errno values, so that messages read as
// on other systems.
#ifdef _WIN32
#include <windows.h>

#include <string>

namespace files {

std::wstring Wide(const std::string& utf8);
std::string Utf8(const std::wstring& wide);

// The absolute form of a file name for the wide file functions: "\\?\C:\..." or
// "\\?\UNC\server\share\...", which lifts the 260-character limit. Device names ("NUL", "CON",
// "\\.\...") and names already in that form stay as they are.
std::wstring SystemPath(const std::string& utf8);

// The full path of the running program's file, of any length; empty when the system tells none.
std::wstring RunningProgramFile();

// The errno value closest to a GetLastError() code.
int ErrnoFrom(DWORD error);

}  // namespace files
#endif
