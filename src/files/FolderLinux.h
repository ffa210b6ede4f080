#pragma once
// Folders on POSIX systems as the file functions of this library reach them: through an open
// descriptor and the *at calls, so that a deep or renamed folder's files are still reached.
#include <string>
#include <utility>

namespace files {

// An open file descriptor, closed with its owner.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) { }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) { }
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    ~UniqueFd();

    int Get() const { return fd_; }
    int Release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// The folder part of `path` and its last component: "a/b" gives "a" and "b", "b" gives "." and
// "b", "/b" gives "/" and "b".
std::pair<std::string, std::string> SplitPath(const std::string& path);

// The folder of `path`, opened for the *at calls (O_PATH), and the last component of `path`
// within it. A path without a folder part is in the current folder. On failure the descriptor is
// empty and errno says why.
struct FolderEntry {
    UniqueFd folder;
    std::string name;
};
FolderEntry OpenFolderOf(const std::string& path);

}  // namespace files
