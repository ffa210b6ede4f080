#include "files/HeldFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "FolderLinux.h"

namespace files {

namespace {

// The folder `name` in `parent`, made first (mode 0700) when `make` is set and it is not there.
UniqueFd FolderIn(int parent, const std::string& name, bool make)
{
    UniqueFd folder(::openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder && errno == ENOENT && make) {
        if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST)
            return {};
        folder = UniqueFd(::openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    }
    return folder;
}

// The absolute folder `path`, made when `make` is set and it is missing, after the folders above
// it that are missing too; errno says why when it cannot be had. Each is opened by its whole
// name, as the system (or an emulator that maps some names elsewhere) resolves it.
UniqueFd Folders(const std::string& path, bool make)
{
    UniqueFd folder(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder || errno != ENOENT || !make)
        return folder;
    const auto [above, last] = SplitPath(path);
    if (last.empty())
        return folder;
    const UniqueFd parent = Folders(above, make);
    return parent ? FolderIn(parent.Get(), last, make) : UniqueFd();
}

}  // namespace

HeldFolder::~HeldFolder()
{
    if (held_ >= 0)
        ::close(static_cast<int>(held_));
}

HeldFolder HeldFolder::Open(const std::string& name)
{
    HeldFolder folder;
    const int fd = ::open(name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        folder.name_ = name;
        folder.held_ = fd;
    }
    return folder;
}

HeldFolder HeldFolder::OpenUsersOwn(const std::string& name, bool make)
{
    HeldFolder folder;
    std::string path = name;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    if (path.size() < 2 || path.front() != '/') {
        errno = ENOENT;
        return folder;
    }
    const auto [above, last] = SplitPath(path);
    const UniqueFd parent = Folders(above, make);
    if (!parent)
        return folder;
    const int at = parent.Get();
    if (make && ::mkdirat(at, last.c_str(), 0700) != 0 && errno != EEXIST)
        return folder;
    UniqueFd held(::openat(at, last.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!held) {
        // A symbolic link in its place leads wherever whoever made it chose: only the user's own
        // is followed.
        const int error = errno;
        struct stat entry { };
        if (::fstatat(at, last.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(entry.st_mode)) {
            errno = error;
            return folder;
        }
        if (entry.st_uid != ::geteuid()) {
            errno = ELOOP;
            return folder;
        }
        held = UniqueFd(::openat(at, last.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    }
    // Whatever leads to it, the folder must be the user's.
    struct stat reached { };
    if (!held || ::fstat(held.Get(), &reached) != 0)
        return folder;
    if (reached.st_uid != ::geteuid()) {
        errno = EACCES;
        return folder;
    }
    folder.name_ = name;
    folder.held_ = held.Release();
    return folder;
}

std::string HeldFolder::PathOf(const std::string& file) const
{
    // The system follows this name to the folder the descriptor holds, whatever its name now.
    return "/proc/self/fd/" + std::to_string(held_) + "/" + file;
}

bool HeldFolder::Holds(const std::string& entry) const
{
    struct stat st { };
    return held_ >= 0 && ::fstatat(static_cast<int>(held_), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace files
