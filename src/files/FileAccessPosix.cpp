#include "files/FileAccess.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "FolderLinux.h"

namespace files {

namespace {

// Opens `name` inside the open folder `folder` as OpenForReading opens a path, so that a deep
// folder's files open as long as the folder does.
std::FILE* OpenForReadingIn(int folder, const char* name)
{
    // O_NONBLOCK keeps a FIFO from blocking the open until some writer comes; it is cleared once
    // open, so reads wait for data as usual.
    const int fd = ::openat(folder, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    const int flags = ::fcntl(fd, F_GETFL);
    std::FILE* file = nullptr;
    if (flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0)
        file = ::fdopen(fd, "rb");
    if (!file) {
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return file;
}

// The names in `folder` that differ from `wanted` at most in letter case, in byte order.
std::vector<std::string> SpellingsIn(int folder, const std::string& wanted)
{
    std::vector<std::string> names;
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0)
        return names;
    DIR* dir = ::fdopendir(listing);
    if (!dir) {
        ::close(listing);
        return names;
    }
    while (const dirent* entry = ::readdir(dir))
        if (EqualIgnoringCase(entry->d_name, wanted))
            names.emplace_back(entry->d_name);
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

std::FILE* OpenForReading(const std::string& path)
{
    return OpenForReadingIn(AT_FDCWD, path.c_str());
}

std::FILE* OpenFileIgnoringCase(const std::string& fileName, const std::string& firstSpelling)
{
    // The folder is opened once and the file in it by its name alone, so a name whose folder is
    // deep still opens as long as the folder does.
    const FolderEntry entry = OpenFolderOf(fileName);
    if (!entry.folder)
        return nullptr;
    const int folder = entry.folder.Get();
    std::vector<std::string> tried;
    if (!firstSpelling.empty() && firstSpelling != entry.name && EqualIgnoringCase(firstSpelling, entry.name)) {
        if (std::FILE* f = OpenForReadingIn(folder, firstSpelling.c_str()))
            return f;
        tried.push_back(firstSpelling);
    }
    if (std::FILE* f = OpenForReadingIn(folder, entry.name.c_str()))
        return f;
    const int openError = errno;
    tried.push_back(entry.name);
    // Several names may differ only in case here; take them in the same order every time.
    for (const std::string& name : SpellingsIn(folder, entry.name))
        if (std::find(tried.begin(), tried.end(), name) == tried.end())
            if (std::FILE* f = OpenForReadingIn(folder, name.c_str()))
                return f;
    errno = openError;
    return nullptr;
}

bool RegularFileSize(int fd, uint64_t& size)
{
    struct stat status;
    if (fd < 0 || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    size = static_cast<uint64_t>(status.st_size);
    return true;
}

int64_t ReadAt(int fd, void* into, std::size_t count, uint64_t offset)
{
    for (;;) {
        const ssize_t n = ::pread(fd, into, count, static_cast<off_t>(offset));
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

}  // namespace files
