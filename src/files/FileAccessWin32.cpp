#include "files/FileAccess.h"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <vector>

#include "files/WideNamesWin32.h"

namespace files {

std::FILE* OpenForReading(const std::string& path)
{
    // Shared with writers and deleters, as a POSIX open would be; a folder opens with backup
    // semantics so that the caller sees it is not a file.
    const HANDLE handle =
        ::CreateFileW(SystemPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = ErrnoFrom(::GetLastError());
        return nullptr;
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(handle);
        errno = EMFILE;
        return nullptr;
    }
    std::FILE* file = ::_fdopen(fd, "rb");
    if (!file) {
        const int error = errno;
        ::_close(fd);
        errno = error;
    }
    return file;
}

std::FILE* OpenFileIgnoringCase(const std::string& fileName, const std::string& firstSpelling)
{
    // Windows matches names without regard to case: the stored spelling and the name as given
    // open the same file, unless the folder tells case apart.
    if (!firstSpelling.empty()) {
        const std::filesystem::path first = Utf8Path(fileName).parent_path() / Utf8Path(firstSpelling);
        if (std::FILE* f = OpenForReading(Utf8Name(first)))
            return f;
    }
    if (std::FILE* f = OpenForReading(fileName))
        return f;
    const int openError = errno;
    namespace fs = std::filesystem;
    const fs::path path = Utf8Path(fileName);
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    const std::string wanted = Utf8Name(path.filename());
    std::error_code ec;
    std::vector<fs::path> matches;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (EqualIgnoringCase(Utf8Name(it->path().filename()), wanted))
            matches.push_back(it->path());
    // Several names may differ only in case here; take the same one every time.
    std::sort(matches.begin(), matches.end());
    for (const fs::path& m : matches)
        if (std::FILE* f = OpenForReading(Utf8Name(m)))
            return f;
    errno = openError;
    return nullptr;
}

bool RegularFileSize(int fd, uint64_t& size)
{
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    BY_HANDLE_FILE_INFORMATION info;
    if (handle == INVALID_HANDLE_VALUE || ::GetFileType(handle) != FILE_TYPE_DISK ||
        !::GetFileInformationByHandle(handle, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return false;
    size = uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow;
    return true;
}

int64_t ReadAt(int fd, void* into, std::size_t count, uint64_t offset)
{
    // Moved to the offset, then read from there: under Wine a read at an explicit offset costs a
    // call to its server each time, which made loading a large picture take ten times as long.
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    if (!::SetFilePointerEx(handle, at, nullptr, FILE_BEGIN))
        return -1;
    DWORD read = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(count, DWORD{1} << 30));
    if (::ReadFile(handle, into, chunk, &read, nullptr))
        return read;
    return ::GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
}

}  // namespace files
