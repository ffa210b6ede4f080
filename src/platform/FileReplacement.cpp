#include "platform/FileReplacement.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>

#include "platform/Errors.h"

namespace platform {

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

// The names that exist right now. A slot's path is complete before `used` is set, so the handler
// reads either nothing or a whole path.
struct PendingName {
    std::atomic<bool> used{false};
    char path[PATH_MAX];
};
PendingName pending[8];

extern "C" void RemovePendingNamesAndGoOn(int signal)
{
    const int savedErrno = errno;
    for (PendingName& p : pending)
        if (p.used.load())
            ::unlink(p.path);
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
            struct sigaction current {};
            // An ignored signal ends nothing, so it needs no clearing up.
            if (::sigaction(kSignals[i], nullptr, &current) != 0 || current.sa_handler == SIG_IGN)
                continue;
            struct sigaction ours {};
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

void Remember(const std::string& path)
{
    const std::lock_guard lock(pendingMutex);
    if (path.size() >= PATH_MAX)
        return;
    for (PendingName& p : pending)
        if (!p.used.load()) {
            std::memcpy(p.path, path.c_str(), path.size() + 1);
            p.used.store(true);
            return;
        }
}

void Forget(const std::string& path)
{
    const std::lock_guard lock(pendingMutex);
    for (PendingName& p : pending)
        if (p.used.load() && path == p.path) {
            p.used.store(false);
            return;
        }
}

// --- Names.

std::string FolderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Follows symbolic links to the name that holds the data, also when the last one leads nowhere.
std::string ResolveLinks(std::string path)
{
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        std::string link(PATH_MAX, '\0');
        const ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
        if (n <= 0)
            return path;
        link.resize(static_cast<std::size_t>(n));
        path = link.front() == '/' ? link : FolderOf(path) + "/" + link;
    }
    errno = ELOOP;
    throw Error("Cannot write " + path + ": " + std::strerror(ELOOP));
}

// Gives the new version a hidden name in `folder`, made by `make` (0 on success, else errno set),
// and remembers it for the signal handler. Returns the name, or "" with errno set.
std::string MakeHiddenName(const std::string& folder, const std::function<int(const std::string&)>& make)
{
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 random(
        std::random_device{}() ^
        static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
    InstallHandlerOnce();
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = folder + "/" + kPrefix + std::to_string(::getpid()) + "-";
        for (int i = 0; i < kRandomLetters; ++i)
            name += kLetters[pick(random)];
        const SignalsHeld held;
        if (make(name) == 0) {
            Remember(name);
            return name;
        }
        if (errno != EEXIST)
            return {};
    }
    return {};
}

// The process id in a name of ours, or -1 when the name is not one.
long WriterOf(const char* name)
{
    const std::size_t prefix = sizeof kPrefix - 1;
    if (std::strncmp(name, kPrefix, prefix) != 0)
        return -1;
    const char* p = name + prefix;
    long pid = 0;
    int digits = 0;
    for (; *p >= '0' && *p <= '9' && digits < 10; ++p, ++digits)
        pid = pid * 10 + (*p - '0');
    if (digits == 0 || *p != '-' || std::strlen(p + 1) != kRandomLetters)
        return -1;
    for (++p; *p; ++p)
        if (!std::isalnum(static_cast<unsigned char>(*p)))
            return -1;
    return pid;
}

bool OlderThanThisRun(const timespec& t)
{
    return t.tv_sec < kRunStart.tv_sec || (t.tv_sec == kRunStart.tv_sec && t.tv_nsec < kRunStart.tv_nsec);
}

}  // namespace

void UseNamedTemporaryFiles() { namedOnly = true; }

void RemoveLeftoverFiles(const std::string& folder)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    const int fd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const long pid = WriterOf(entry->d_name);
        struct stat st {};
        if (pid < 0 || ::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || !OlderThanThisRun(st.st_mtim))
            continue;
        // A writer that still runs may be about to rename its file.
        if (pid != ::getpid() && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH))
            continue;
        ::unlinkat(fd, entry->d_name, 0);
    }
    ::closedir(dir);
}

FileReplacement::FileReplacement(const std::string& target, NotRegular notRegular)
{
    // Looked at through the system's own resolution first: /dev/stdout and /proc/self/fd/N lead
    // to pipes and terminals through links that no path names.
    struct stat existing {};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    int fd = -1;
    if (exists && S_ISDIR(existing.st_mode)) {
        throw Error("Cannot write " + target + ": " + std::strerror(EISDIR));
    } else if (exists && !S_ISREG(existing.st_mode)) {
        if (notRegular == NotRegular::Refuse)
            throw Error("Cannot write " + target + ": not a regular file");
        fd = ::open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            throw Error("Cannot open " + target + ": " + std::strerror(errno));
        straight_ = true;
    } else {
        target_ = ResolveLinks(target);
        folder_ = FolderOf(target_);
        RemoveLeftoverFiles(folder_);
        if (!namedOnly)
            fd = ::open(folder_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
        if (fd < 0) {
            name_ = MakeHiddenName(folder_, [&fd](const std::string& name) {
                fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
                return fd < 0 ? -1 : 0;
            });
        }
        if (fd < 0)
            throw Error("Cannot create a file beside " + target + ": " + std::strerror(errno));
        if (exists) {
            // Owner first: changing it may clear the set-id bits that the mode then restores.
            if (::fchown(fd, existing.st_uid, existing.st_gid) != 0)
                (void)::fchown(fd, static_cast<uid_t>(-1), existing.st_gid);
            (void)::fchmod(fd, existing.st_mode & 07777);
        }
    }
    stream_ = ::fdopen(fd, "wb");
    if (!stream_) {
        const int error = errno;
        ::close(fd);
        Discard();
        throw Error("Cannot write " + target + ": " + std::strerror(error));
    }
}

FileReplacement::~FileReplacement() { Discard(); }

void FileReplacement::Discard()
{
    const int savedErrno = errno;
    if (stream_)
        std::fclose(stream_);
    stream_ = nullptr;
    if (!name_.empty()) {
        const SignalsHeld held;
        ::unlink(name_.c_str());
        Forget(name_);
        name_.clear();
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
    if (name_.empty()) {
        name_ = MakeHiddenName(folder_, [fd](const std::string& name) {
            const std::string self = "/proc/self/fd/" + std::to_string(fd);
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
                return 0;
            return errno == EEXIST ? -1 : ::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH);
        });
        if (name_.empty()) {
            Discard();
            return false;
        }
    }
    bool placed = false;
    if (existing == Existing::Replace) {
        placed = std::rename(name_.c_str(), target_.c_str()) == 0;
    } else {
        placed = ::renameat2(AT_FDCWD, name_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE) == 0;
        // A file system without the no-replace rename: look, then rename.
        struct stat st {};
        if (!placed && errno == EINVAL && ::lstat(target_.c_str(), &st) != 0 && errno == ENOENT)
            placed = std::rename(name_.c_str(), target_.c_str()) == 0;
    }
    if (placed) {
        const SignalsHeld held;
        Forget(name_);
        name_.clear();
    }
    Discard();
    return placed;
}

}  // namespace platform
