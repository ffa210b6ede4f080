#pragma once
// Reading files by each system's own means: file names are UTF-8 everywhere (wide names on
// Windows), and a regular file is read at an offset from its start.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace files {

// Opens a file for reading in binary, without waiting for a writer when it is a FIFO. A folder
// opens too, so that the caller can refuse it for what it is. errno tells why an open failed.
std::FILE* OpenForReading(const std::string& path);

// Opens a file for reading the way a case-blind file system would, where names that differ only
// in letter case are one file. Here they may be several files, so they are tried in a fixed
// order: `firstSpelling` (the name in the same folder under which the file was stored, when it
// differs from the given one only in case), then the name as given, then every other spelling in
// byte order. Returns nullptr when none opens, errno then telling why the name as given could not
// be opened. Opening never waits, not even on a FIFO without a writer.
std::FILE* OpenFileIgnoringCase(const std::string& fileName, const std::string& firstSpelling = {});

// Whether two names are the same but for the letter case of their ASCII letters.
bool EqualIgnoringCase(const std::string& a, const std::string& b);

// Closes a stream that a std::unique_ptr holds.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// Whether descriptor `fd` is a regular file; its length in `size` when it is.
bool RegularFileSize(int fd, uint64_t& size);

// Reads up to `count` bytes at `offset` of a regular file: the number read, 0 at its end, -1 on
// an error. On POSIX systems the descriptor's position stays; on Windows it moves past the bytes
// read, which costs less than a read at an explicit offset there.
int64_t ReadAt(int fd, void* into, std::size_t count, uint64_t offset);

// A UTF-8 name as a path, and back, the same on every system.
inline std::filesystem::path Utf8Path(const std::string& name)
{
    return std::filesystem::path(std::u8string(name.begin(), name.end()));
}
inline std::string Utf8Name(const std::filesystem::path& path)
{
    const std::u8string name = path.u8string();
    return std::string(name.begin(), name.end());
}

}  // namespace files
