/*
 * Splits a path at its last slash and opens the folder part, handing back a descriptor that closes
 * itself together with the name to use inside that folder.
 */
#include "FolderLinux.h"

#include <fcntl.h>
#include <unistd.h>

#include <utility>

namespace files {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept
{
    // Without this test, self-assignment would close the descriptor and then keep its stale
    // number.
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = other.Release();
    }
    return *this;
}

UniqueFd::~UniqueFd()
{
    if (fd_ >= 0)
        ::close(fd_);
}

std::pair<std::string, std::string> SplitPath(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {".", path};
    // "/a" gives "/" and "a"; "a/b/" gives "a/b" and an empty name.
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

FolderEntry OpenFolderOf(const std::string& path)
{
    auto [folder, name] = SplitPath(path);
    // O_PATH needs no read permission on the folder; a failed open doesn't throw, so callers must
    // test the entry's folder.
    FolderEntry entry{UniqueFd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)), std::move(name)};
    // "folder/" names the folder itself.
    if (entry.folder && entry.name.empty())
        entry.name.assign(1, '.');
    return entry;
}

}  // namespace files
