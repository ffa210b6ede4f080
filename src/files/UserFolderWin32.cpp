/*
 * Builds the path of the program's folder under the user's local application data, ending in one
 * separator, or gives an empty string when the system has no such folder to tell.
 */
#include "files/UserFolder.h"

#include <windows.h>
// After windows.h, which it needs.
#include <knownfolders.h>
#include <shlobj.h>

#include "files/WideNamesWin32.h"

namespace files {

std::string UserCacheFolder()
{
    PWSTR folder = nullptr;
    const HRESULT result = ::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &folder);
    std::string name;
    if (SUCCEEDED(result) && folder && *folder) {
        name = Utf8(folder);
        while (!name.empty() && name.back() == '\\')
            name.pop_back();
        name += std::string("\\") + kUserFolderName + "\\";
    }
    ::CoTaskMemFree(folder);
    return name;
}

}  // namespace files
