#include "files/SettingsFile.h"

#include <windows.h>
// After windows.h, which it needs.
#include <knownfolders.h>
#include <shlobj.h>

#include "files/WideNamesWin32.h"

namespace files {

namespace {

// The known folder's path with the settings file under it; nothing when the system has no such
// folder for this user.
std::optional<std::string> FileIn(REFKNOWNFOLDERID folderId)
{
    PWSTR folder = nullptr;
    const HRESULT result = ::SHGetKnownFolderPath(folderId, KF_FLAG_DEFAULT, nullptr, &folder);
    std::optional<std::string> file;
    if (SUCCEEDED(result) && folder && *folder)
        file = Utf8(folder) + "\\" + kSettingsFolderName + "\\" + kSettingsFileName;
    ::CoTaskMemFree(folder);
    return file;
}

}  // namespace

std::vector<std::string> SettingsFiles()
{
    std::vector<std::string> files;
    for (const KNOWNFOLDERID* folder : {&FOLDERID_RoamingAppData, &FOLDERID_ProgramData})
        if (std::optional<std::string> file = FileIn(*folder))
            files.push_back(*file);
    return files;
}

}  // namespace files
