// Held folders on Windows.
#include "files/HeldFolder.h"

#include <windows.h>

#include <cerrno>
#include <string>

#include "files/WideNamesWin32.h"

namespace files {

namespace {

// `folder` (a system path, without a trailing separator) and the folders above it that are
// missing.
bool MakeFolders(const std::wstring& folder)
{
    if (::CreateDirectoryW(folder.c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS)
        return true;
    if (::GetLastError() != ERROR_PATH_NOT_FOUND)
        return false;
    const std::size_t slash = folder.find_last_of(L'\\');
    if (slash == std::wstring::npos || !MakeFolders(folder.substr(0, slash)))
        return false;
    return ::CreateDirectoryW(folder.c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS;
}

// Why `folder` cannot be had, after a call that failed with `error`: a file where it, or a folder
// above it, should be; else the system's reason.
int ReasonFor(const std::wstring& folder, DWORD error)
{
    for (std::wstring at = folder;;) {
        const DWORD attributes = ::GetFileAttributesW(at.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES)
            return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? ErrnoFrom(error) : ENOTDIR;
        const std::size_t slash = at.find_last_of(L'\\');
        if (slash == std::wstring::npos)
            return ErrnoFrom(error);
        at.resize(slash);
    }
}

}  // namespace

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

// The user's folders lie under the user's profile, which only the user and the administrators
// may write, so what is there is the user's own.
HeldFolder HeldFolder::OpenUsersOwn(const std::string& name, bool make)
{
    std::wstring path = SystemPath(name);
    while (!path.empty() && path.back() == L'\\')
        path.pop_back();
    const bool made = !make || MakeFolders(path);
    const DWORD attributes = made ? ::GetFileAttributesW(path.c_str()) : INVALID_FILE_ATTRIBUTES;
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        errno = ReasonFor(path, ::GetLastError());
        return {};
    }
    HeldFolder folder = Open(name);
    if (folder.Empty())
        errno = ErrnoFrom(::GetLastError());
    return folder;
}

// The folder cannot move while it is held, so its name stays its name.
std::string HeldFolder::PathOf(const std::string& file) const
{
    return name_ + file;
}

bool HeldFolder::Holds(const std::string& entry) const
{
    return !Empty() && ::GetFileAttributesW(SystemPath(PathOf(entry)).c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace files
