#include "files/FileReplacement.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <utility>
#include <vector>

#include "FolderLinux.h"
#include "errors/Errors.h"

namespace files {

namespace {

// Hidden names are this prefix, the writer's process id, "-" and six letters or digits: at most
// 25 bytes whatever the target's name, and recognisable at the next start.
constexpr char kPrefix[] = ".homothety-";
constexpr int kRandomLetters = 6;

std::atomic<bool> namedOnly{false};

// The moment this process started writing files; leftovers are older than it.
const timespec kRunStart = [] {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now;
}();

// --- Removal of hidden names on SIGINT, SIGTERM and SIGHUP.

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction previousActions[3];

// The names that exist right now, each in its folder, which stays open while the name exists. A
// slot is complete before `used` is set, so the handler reads either nothing or a whole name.
struct PendingName {
    std::atomic<bool> used{false};
    int folder = -1;
    char name[NAME_MAX + 1];
};
PendingName pending[8];

extern "C" void RemovePendingNamesAndGoOn(int signal)
{
    const int savedErrno = errno;
    for (PendingName& p : pending)
        if (p.used.load())
            ::unlinkat(p.folder, p.name, 0);
    // Then whatever was to happen on this signal happens: it is raised again under the action
    // in place before ours (blocked until this handler returns).
    for (int i = 0; i < 3; ++i)
        if (kSignals[i] == signal)
            ::sigaction(signal, &previousActions[i], nullptr);
    ::raise(signal);
    errno = savedErrno;
}

void InstallHandlerOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        for (int i = 0; i < 3; ++i) {
            struct sigaction current { };
            // An ignored signal ends nothing, so it needs no clearing up.
            if (::sigaction(kSignals[i], nullptr, &current) != 0 || current.sa_handler == SIG_IGN)
                continue;
            struct sigaction ours { };
            ours.sa_handler = &RemovePendingNamesAndGoOn;
            sigemptyset(&ours.sa_mask);
            ::sigaction(kSignals[i], &ours, &previousActions[i]);
        }
    });
}

// Keeps the three signals away from this thread while a name comes or goes together with its
// slot, so that a signal never finds a name without its slot.
class SignalsHeld {
public:
    SignalsHeld()
    {
        sigset_t set;
        sigemptyset(&set);
        for (int s : kSignals)
            sigaddset(&set, s);
        ::pthread_sigmask(SIG_BLOCK, &set, &old_);
    }
    ~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

private:
    sigset_t old_;
};

std::mutex pendingMutex;  // between threads; the handler only reads

void Remember(int folder, const std::string& name)
{
    const std::lock_guard lock(pendingMutex);
    for (PendingName& p : pending)
        if (!p.used.load()) {
            p.folder = folder;
            std::memcpy(p.name, name.c_str(), name.size() + 1);
            p.used.store(true);
            return;
        }
}

void Forget(int folder, const std::string& name)
{
    const std::lock_guard lock(pendingMutex);
    for (PendingName& p : pending)
        if (p.used.load() && p.folder == folder && name == p.name) {
            p.used.store(false);
            return;
        }
}

// --- Names.

// Where a target leads: an open file of this process, an open file of another process, or an
// entry of a folder that is not a symbolic link (or does not exist yet).
struct Destination {
    enum class Kind { Entry, OwnOpenFile, OtherOpenFile } kind = Kind::Entry;
    int openFile = -1;  // for OwnOpenFile
    FolderEntry entry;  // for Entry, and for OtherOpenFile its name in that process's folder of open files
};

// Whether `s` is a number of at most nine digits, as the entries of a folder of open files are.
bool IsNumber(const std::string& s)
{
    return !s.empty() && s.size() <= 9 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whose open files the folder `folder` lists, when it is such a folder of the proc file system
// (PROC/PID/fd or PROC/PID/task/TID/fd, however it was reached: /dev/fd, /proc/self/fd,
// /proc/thread-self/fd...): this process's, another's, or none when it is another folder. Its
// entries are links that the system follows to the open files themselves, a deleted file or a
// pipe too, so their text is never a path to follow.
Destination::Kind OpenFilesListedIn(int folder)
{
    struct statfs fs { };
    if (::fstatfs(folder, &fs) != 0 || fs.f_type != PROC_SUPER_MAGIC)
        return Destination::Kind::Entry;
    std::string path(PATH_MAX, '\0');
    const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(folder)).c_str(), path.data(), path.size());
    if (n <= 0)
        return Destination::Kind::Entry;
    path.resize(static_cast<std::size_t>(n));
    std::vector<std::string> parts;
    for (std::size_t at = 0; at <= path.size();) {
        const std::size_t next = std::min(path.find('/', at), path.size());
        parts.push_back(path.substr(at, next - at));
        at = next + 1;
    }
    const std::size_t count = parts.size();
    if (count < 3 || parts[count - 1] != "fd" || !IsNumber(parts[count - 2]))
        return Destination::Kind::Entry;
    // The process (or thread) is this one's when it is one of this process's threads, as the
    // same proc file system tells them.
    const bool task = count >= 5 && parts[count - 3] == "task" && IsNumber(parts[count - 4]);
    const std::size_t root = count - (task ? 4 : 2);
    std::string proc;
    for (std::size_t i = 0; i < root; ++i)
        proc += parts[i] + (i + 1 < root ? "/" : "");
    const std::string thread = proc + "/self/task/" + parts[count - 2];
    struct stat st { };
    return ::stat(thread.c_str(), &st) == 0 ? Destination::Kind::OwnOpenFile : Destination::Kind::OtherOpenFile;
}

[[noreturn]] void Fail(const std::string& what, const std::string& target, int error)
{
    throw errors::Error(what + target + ": " + std::strerror(error));
}

// Follows symbolic links, hop by hop and each relative to its own folder, to the name that holds
// the data, also when the last one leads nowhere, or to an open file. Messages name `shown`.
Destination Resolve(const std::string& path, const std::string& shown)
{
    Destination d;
    // No name is no file, as the system has it.
    if (path.empty())
        Fail("Cannot write ", shown, ENOENT);
    d.entry = OpenFolderOf(path);
    if (!d.entry.folder)
        Fail("Cannot create a file beside ", shown, errno);
    for (int hops = 0; hops < 40; ++hops) {
        const std::string& name = d.entry.name;
        if (IsNumber(name)) {
            d.kind = OpenFilesListedIn(d.entry.folder.Get());
            if (d.kind == Destination::Kind::OwnOpenFile)
                d.openFile = std::stoi(name);
            if (d.kind != Destination::Kind::Entry)
                return d;
        }
        struct stat st { };
        if (::fstatat(d.entry.folder.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode))
            return d;
        std::string link(PATH_MAX, '\0');
        const ssize_t n = ::readlinkat(d.entry.folder.Get(), name.c_str(), link.data(), link.size());
        if (n <= 0)
            return d;
        link.resize(static_cast<std::size_t>(n));
        auto [folder, next] = SplitPath(link);
        const int base = link.front() == '/' ? AT_FDCWD : d.entry.folder.Get();
        UniqueFd opened(::openat(base, folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!opened)
            Fail("Cannot create a file beside ", shown, errno);
        if (next.empty())
            next = ".";
        d.entry = {std::move(opened), std::move(next)};
    }
    Fail("Cannot write ", shown, ELOOP);
}

// Gives the new version a hidden name in `folder`, made by `make` (0 on success, else errno set),
// and remembers it for the signal handler. Returns the name, or "" with errno set.
std::string MakeHiddenName(int folder, const std::function<int(const std::string&)>& make)
{
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 random(
        std::random_device{}() ^ static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
    InstallHandlerOnce();
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = kPrefix + std::to_string(::getpid()) + "-";
        for (int i = 0; i < kRandomLetters; ++i)
            name += kLetters[pick(random)];
        const SignalsHeld held;
        if (make(name) == 0) {
            Remember(folder, name);
            return name;
        }
        if (errno != EEXIST)
            return {};
    }
    return {};
}

// Whether `name` is one of ours: the prefix, a process id, "-" and the letters.
bool NamedLikeOurs(const char* name)
{
    const std::size_t prefix = sizeof kPrefix - 1;
    if (std::strncmp(name, kPrefix, prefix) != 0)
        return false;
    const char* p = name + prefix;
    int digits = 0;
    for (; *p >= '0' && *p <= '9' && digits < 10; ++p)
        ++digits;
    if (digits == 0 || *p != '-' || std::strlen(p + 1) != kRandomLetters)
        return false;
    for (++p; *p; ++p)
        if (!std::isalnum(static_cast<unsigned char>(*p)))
            return false;
    return true;
}

// A writer holds a lock on its new version from the moment it is made until the descriptor
// closes, also when the process is killed. Every process that sees the file sees the lock,
// whatever its process-id namespace (a container sharing the folder), where the process id in
// the name tells nothing.
void HoldWritersLock(int fd)
{
    (void)::flock(fd, LOCK_EX | LOCK_NB);
}

bool OlderThanThisRun(const timespec& t)
{
    return t.tv_sec < kRunStart.tv_sec || (t.tv_sec == kRunStart.tv_sec && t.tv_nsec < kRunStart.tv_nsec);
}

void RemoveLeftoverFiles(int folder)
{
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0)
        return;
    DIR* dir = ::fdopendir(listing);
    if (!dir) {
        ::close(listing);
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        struct stat st { };
        if (!NamedLikeOurs(entry->d_name) || ::fstatat(listing, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || !OlderThanThisRun(st.st_mtim))
            continue;
        // A writer that still runs holds its lock, and may be about to rename its file. A file
        // that cannot be opened to look is left too.
        const UniqueFd file(
            ::openat(listing, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat opened { };
        if (!file || ::fstat(file.Get(), &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino ||
            ::flock(file.Get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        ::unlinkat(listing, entry->d_name, 0);
    }
    ::closedir(dir);
}

[[noreturn]] void RefuseNotRegular(const std::string& target)
{
    throw errors::Error("Cannot write " + target + ": not a regular file");
}

// Another process's open file: opened anew through its entry, which the system follows to that
// very file, as a shell's ">" would open it: a regular file is emptied first.
int OpenOtherProcessFile(const FolderEntry& entry, const std::string& target)
{
    const int fd = ::openat(entry.folder.Get(), entry.name.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        Fail("Cannot open ", target, errno);
    return fd;
}

// One of this process's open files, when it can be written to: the same open file, so the same
// offset, and what comes before and after this program's output in that file stays where a shell
// puts it.
int ShareOwnOpenFile(int openFile, const std::string& target)
{
    struct stat st { };
    const int flags = ::fcntl(openFile, F_GETFL);
    if (flags < 0 || ::fstat(openFile, &st) != 0)
        Fail("Cannot write ", target, errno);
    if (S_ISDIR(st.st_mode))
        Fail("Cannot write ", target, EISDIR);
    if ((flags & O_ACCMODE) == O_RDONLY)
        Fail("Cannot write ", target, EBADF);
    const int fd = ::fcntl(openFile, F_DUPFD_CLOEXEC, 3);
    if (fd < 0)
        Fail("Cannot write ", target, errno);
    return fd;
}

// The new version in `folder`: an unnamed file, or one under a hidden name (given in `hidden`)
// where the file system has no unnamed files or they are not to be used.
int CreateNewVersion(int folder, const std::string& target, std::string& hidden)
{
    int fd = -1;
    if (!namedOnly)
        fd = ::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd >= 0) {
        HoldWritersLock(fd);  // before the file gets a name at the commit
        return fd;
    }
    hidden = MakeHiddenName(folder, [&fd, folder](const std::string& name) {
        fd = ::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0)
            return -1;
        // Until the lock is held the file is newer than the run of any writer that could be
        // looking, which leaves it alone.
        HoldWritersLock(fd);
        return 0;
    });
    if (fd < 0)
        Fail("Cannot create a file beside ", target, errno);
    return fd;
}

// The existing file's owner, group and permission bits, where the process may set them. Owner
// first: changing it may clear the set-id bits that the mode then restores.
void CarryOverOwnerAndMode(int fd, const struct stat& existing)
{
    // A user who may not give the file away keeps at least its group, where that is allowed; the
    // result is not needed: what may not be set stays as the new file has it.
    if (::fchown(fd, existing.st_uid, existing.st_gid) != 0) {
        [[maybe_unused]] const int groupKept = ::fchown(fd, static_cast<uid_t>(-1), existing.st_gid);
    }
    (void)::fchmod(fd, existing.st_mode & 07777);
}

// The name `name` in `folder`: a folder is refused, anything else that exists and is not a
// regular file is written straight into (`straight`) or refused, and otherwise a new version is
// made beside it, under the hidden name `hidden` where it has one.
int OpenEntry(int folder, const std::string& name, const std::string& target, FileReplacement::NotRegular notRegular,
              bool& straight, std::string& hidden)
{
    struct stat existing { };
    const bool exists = ::fstatat(folder, name.c_str(), &existing, 0) == 0;
    if (exists && S_ISDIR(existing.st_mode))
        Fail("Cannot write ", target, EISDIR);
    if (exists && !S_ISREG(existing.st_mode)) {
        if (notRegular == FileReplacement::NotRegular::Refuse)
            RefuseNotRegular(target);
        const int fd = ::openat(folder, name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            Fail("Cannot open ", target, errno);
        straight = true;
        return fd;
    }
    RemoveLeftoverFiles(folder);
    const int fd = CreateNewVersion(folder, target, hidden);
    if (exists)
        CarryOverOwnerAndMode(fd, existing);
    return fd;
}

}  // namespace

void UseNamedTemporaryFiles()
{
    namedOnly = true;
}

bool CanCreateFileBeside(const std::string& file)
{
    const FolderEntry entry = OpenFolderOf(file);
    if (!entry.folder)
        return false;
    std::string hidden;
    try {
        const UniqueFd made(CreateNewVersion(entry.folder.Get(), file, hidden));
    } catch (const errors::Error&) {
        return false;
    }
    if (!hidden.empty()) {
        const SignalsHeld held;
        ::unlinkat(entry.folder.Get(), hidden.c_str(), 0);
        Forget(entry.folder.Get(), hidden);
    }
    return true;
}

void RemoveLeftoverFilesBeside(const std::string& file)
{
    const FolderEntry entry = OpenFolderOf(file);
    if (entry.folder)
        RemoveLeftoverFiles(entry.folder.Get());
}

// The folder of the target, symbolic links resolved, the target's name in it, and the short hidden
// name of the new version while there is one.
struct FileReplacement::Place {
    UniqueFd folder;
    std::string name;
    std::string hidden;
};

FileReplacement::FileReplacement(const NamedFile& target, NotRegular notRegular) : place_(std::make_unique<Place>())
{
    Destination destination = Resolve(target.Path(), target.Shown());
    int fd = -1;
    if (destination.kind == Destination::Kind::Entry) {
        place_->folder = std::move(destination.entry.folder);
        place_->name = std::move(destination.entry.name);
        fd = OpenEntry(place_->folder.Get(), place_->name, target.Shown(), notRegular, straight_, place_->hidden);
    } else {
        if (notRegular == NotRegular::Refuse)
            RefuseNotRegular(target.Shown());
        fd = destination.kind == Destination::Kind::OtherOpenFile
                 ? OpenOtherProcessFile(destination.entry, target.Shown())
                 : ShareOwnOpenFile(destination.openFile, target.Shown());
        straight_ = true;
    }
    stream_ = ::fdopen(fd, straight_ ? "wb" : "w+b");
    if (!stream_) {
        const int error = errno;
        ::close(fd);
        Discard();
        Fail("Cannot write ", target.Shown(), error);
    }
}

FileReplacement::~FileReplacement()
{
    Discard();
}

void FileReplacement::Discard()
{
    const int savedErrno = errno;
    if (stream_)
        std::fclose(stream_);
    stream_ = nullptr;
    if (!place_->hidden.empty()) {
        const SignalsHeld held;
        ::unlinkat(place_->folder.Get(), place_->hidden.c_str(), 0);
        Forget(place_->folder.Get(), place_->hidden);
        place_->hidden.clear();
    }
    errno = savedErrno;
}

bool FileReplacement::Commit(Existing existing)
{
    if (!stream_)
        return false;
    if (straight_) {
        bool written = std::fflush(stream_) == 0;
        written = std::fclose(stream_) == 0 && written;
        stream_ = nullptr;
        return written;
    }
    // Flushed and synced before the rename, so that after a crash the target is either the old
    // version or the whole new one, never a file whose blocks were not written yet.
    const int fd = ::fileno(stream_);
    if (std::fflush(stream_) != 0 || ::fsync(fd) != 0) {
        Discard();
        return false;
    }
    const int folder = place_->folder.Get();
    if (place_->hidden.empty()) {
        place_->hidden = MakeHiddenName(folder, [fd, folder](const std::string& name) {
            const std::string self = "/proc/self/fd/" + std::to_string(fd);
            if (::linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
                return 0;
            return errno == EEXIST ? -1 : ::linkat(fd, "", folder, name.c_str(), AT_EMPTY_PATH);
        });
        if (place_->hidden.empty()) {
            Discard();
            return false;
        }
    }
    bool placed = false;
    if (existing == Existing::Replace) {
        placed = ::renameat(folder, place_->hidden.c_str(), folder, place_->name.c_str()) == 0;
    } else {
        placed = ::renameat2(folder, place_->hidden.c_str(), folder, place_->name.c_str(), RENAME_NOREPLACE) == 0;
        // A file system without the no-replace rename: look, then rename.
        struct stat st { };
        if (!placed && errno == EINVAL && ::fstatat(folder, place_->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 &&
            errno == ENOENT)
            placed = ::renameat(folder, place_->hidden.c_str(), folder, place_->name.c_str()) == 0;
    }
    if (placed) {
        const SignalsHeld held;
        Forget(folder, place_->hidden);
        place_->hidden.clear();
    }
    Discard();
    return placed;
}

}  // namespace files
