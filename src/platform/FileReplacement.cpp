#include "platform/FileReplacement.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <random>

#include "platform/Errors.h"

namespace platform {

namespace {

// A name that no other file in the folder has: the target's name behind a dot, and six random
// letters or digits. The file is opened with O_EXCL and mode 0666, so the umask applies as for
// any new file and no other process's file is ever reused.
int CreateUniqueFile(const std::string& prefix, std::string& path)
{
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 random(
        std::random_device{}() ^
        static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        static_cast<uint64_t>(::getpid()));
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        path = prefix;
        for (int i = 0; i < 6; ++i)
            path += kLetters[pick(random)];
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

}  // namespace

FileReplacement::FileReplacement(const std::string& target) : target_(target)
{
    const std::filesystem::path path(target);
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    const int fd = CreateUniqueFile((folder / ("." + path.filename().string() + ".")).string(), temporary_);
    if (fd < 0)
        throw Error("Cannot create a file beside " + target);
    stream_ = ::fdopen(fd, "wb");
    if (!stream_) {
        ::close(fd);
        ::unlink(temporary_.c_str());
        throw Error("Cannot create a file beside " + target);
    }
}

FileReplacement::~FileReplacement() { Discard(); }

void FileReplacement::Discard()
{
    if (!stream_)
        return;
    std::fclose(stream_);
    stream_ = nullptr;
    ::unlink(temporary_.c_str());
}

bool FileReplacement::Commit(Existing existing)
{
    if (!stream_)
        return false;
    // Flushed and synced before the rename, so that after a crash the target is either the old
    // version or the whole new one, never a file whose blocks were not written yet.
    bool written = std::fflush(stream_) == 0 && ::fsync(::fileno(stream_)) == 0;
    written = std::fclose(stream_) == 0 && written;
    stream_ = nullptr;
    bool placed = false;
    if (written && existing == Existing::Replace) {
        placed = std::rename(temporary_.c_str(), target_.c_str()) == 0;
    } else if (written) {
        placed = ::renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE) == 0;
        // A file system without the no-replace rename: look, then rename.
        std::error_code error;
        if (!placed && errno == EINVAL && !std::filesystem::exists(target_, error) && !error)
            placed = std::rename(temporary_.c_str(), target_.c_str()) == 0;
    }
    if (!placed)
        ::unlink(temporary_.c_str());
    return placed;
}

}  // namespace platform
