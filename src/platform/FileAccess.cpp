#include "platform/FileAccess.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace platform {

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

std::FILE* OpenForReading(const std::string& path) { return OpenForReadingIn(AT_FDCWD, path.c_str()); }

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

#ifdef __linux__
namespace {

// A view of a file is safe only while nobody shortens the file (a page past its new end faults
// with SIGBUS, even one this process wrote) or writes into it (the change would show in the
// pages not yet written). So each view holds a read lease on its file: there is one only while
// nobody has the file open for writing, and while it is held the system stops anyone who opens
// the file for writing or truncates it, for up to its lease-break time (45 s by default), and
// tells this process with a SIGIO to the thread that made the view. The handler then puts
// private memory with the same contents in the view's place and lets the lease go, so the
// picture stays as it was read and nothing faults. Leases need the file's owner (or
// CAP_LEASE) and a local file system; without one the file is read instead.
struct View {
    std::atomic<int> fd{-1};  // the lease's descriptor; -1 for a free slot
    uint8_t* start = nullptr;
    std::size_t length = 0;
};
View views[16];

// Runs with SIGIO blocked on the view's thread, or in the handler on that thread.
void Detach(View& view)
{
    void* copy = ::mmap(nullptr, view.length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (copy == MAP_FAILED)
        return;  // the lease is kept: the writer waits, and the view may be detached again later
    std::memcpy(copy, view.start, view.length);
    if (::mremap(copy, view.length, view.length, MREMAP_MAYMOVE | MREMAP_FIXED, view.start) == MAP_FAILED) {
        ::munmap(copy, view.length);
        return;
    }
    ::fcntl(view.fd.load(), F_SETLEASE, F_UNLCK);
}

void OnLeaseBreak(int, siginfo_t* info, void*)
{
    const int saved = errno;
    for (View& view : views)
        if (info->si_fd >= 0 && view.fd.load() == info->si_fd)
            Detach(view);
    errno = saved;
}

// SIGIO blocked on this thread for the life of the object, so that the handler never meets a
// view half made or half freed.
class IoSignalBlocked {
public:
    IoSignalBlocked()
    {
        sigset_t io;
        sigemptyset(&io);
        sigaddset(&io, SIGIO);
        pthread_sigmask(SIG_BLOCK, &io, &old_);
    }
    ~IoSignalBlocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

private:
    sigset_t old_;
};

void Unmap(View& view)
{
    const IoSignalBlocked blocked;
    ::munmap(view.start, view.length);
    const int fd = view.fd.exchange(-1);
    ::close(fd);  // lets the lease go
}

}  // namespace

std::shared_ptr<uint8_t> MapPrivately(int fd, uint64_t offset, uint64_t length)
{
    static const bool handled = [] {
        struct sigaction action {};
        action.sa_sigaction = OnLeaseBreak;
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&action.sa_mask);
        return ::sigaction(SIGIO, &action, nullptr) == 0;
    }();
    const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    const uint64_t skip = offset % page;
    if (!handled || length == 0 || length > SIZE_MAX - skip)
        return nullptr;
    const IoSignalBlocked blocked;
    // A descriptor of our own on the same open file, kept with the view: the lease is the open
    // file's and lasts until its last descriptor is closed.
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0)
        return nullptr;
    f_owner_ex owner{F_OWNER_TID, ::gettid()};
    struct stat status;
    View* view = nullptr;
    if (::fcntl(own, F_SETOWN_EX, &owner) == 0 && ::fcntl(own, F_SETSIG, SIGIO) == 0 &&
        ::fcntl(own, F_SETLEASE, F_RDLCK) == 0 && ::fstat(own, &status) == 0 &&
        static_cast<uint64_t>(status.st_size) >= offset && static_cast<uint64_t>(status.st_size) - offset >= length) {
        for (View& v : views) {
            int free = -1;
            if (v.fd.compare_exchange_strong(free, own)) {
                view = &v;
                break;
            }
        }
    }
    if (!view) {
        ::close(own);
        return nullptr;
    }
    view->length = static_cast<std::size_t>(skip + length);
    void* start = ::mmap(nullptr, view->length, PROT_READ | PROT_WRITE, MAP_PRIVATE, own, static_cast<off_t>(offset - skip));
    if (start == MAP_FAILED) {
        view->fd.store(-1);
        ::close(own);
        return nullptr;
    }
    view->start = static_cast<uint8_t*>(start);
    // Should the record of the pointer not be had, it frees the view itself.
    return std::shared_ptr<uint8_t>(view->start + skip, [view](uint8_t*) { Unmap(*view); });
}
#else
std::shared_ptr<uint8_t> MapPrivately(int, uint64_t, uint64_t) { return nullptr; }
#endif

}  // namespace platform
