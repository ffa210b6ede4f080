// The Windows form of FileReplacement: the new version is written under a short hidden name in
// the target's folder and takes the target's place in one step when complete. ReplaceFileW keeps
// the replaced file's attributes and security; a new name is moved into place. A console control
// event (Ctrl+C, Ctrl+Break, a closed console, log-off, shut-down) removes the pending name before
// the process ends; what a killed process left is removed the next time a file is written in
// that folder. Device names (NUL, CON, \\.\...) are written straight into, except a name in the
// device namespace that leads to a file on a disk ("\\.\C:\dir\file"), which is replaced as any
// file; a folder is refused.
#include "files/FileReplacement.h"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cwctype>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "errors/Errors.h"
#include "files/WideNamesWin32.h"

namespace files {

namespace {

// Hidden names are this prefix, the writer's process id, "-" and six letters or digits.
constexpr wchar_t kPrefix[] = L".homothety-";
constexpr int kRandomLetters = 6;

// The moment this process started writing files; leftovers are older than it.
const uint64_t kRunStart = [] {
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    return uint64_t{now.dwHighDateTime} << 32 | now.dwLowDateTime;
}();

// The names that exist right now, for the console control handler.
std::mutex pendingMutex;
std::vector<std::wstring>& Pending()
{
    static std::vector<std::wstring> names;
    return names;
}

// Runs on a thread of its own when the console asks the process to end. The names go (an open
// one as soon as its handle closes, which ending the process does), and the handler lets the
// next one, the system's, end the process: the lock stays held, so no commit follows.
BOOL WINAPI RemovePendingNamesAndGoOn(DWORD)
{
    pendingMutex.lock();
    for (const std::wstring& name : Pending())
        ::DeleteFileW(name.c_str());
    return FALSE;
}

void Remember(const std::wstring& name)
{
    static std::once_flag once;
    std::call_once(once, [] { ::SetConsoleCtrlHandler(&RemovePendingNamesAndGoOn, TRUE); });
    const std::lock_guard lock(pendingMutex);
    Pending().push_back(name);
}

void Forget(const std::wstring& name)
{
    const std::lock_guard lock(pendingMutex);
    std::erase(Pending(), name);
}

std::wstring FolderOf(const std::wstring& path)
{
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? L"." : path.substr(0, slash);
}

// The process id in a name of ours, or -1 when the name is not one.
long WriterOf(const std::wstring& name)
{
    const std::size_t prefix = std::wcslen(kPrefix);
    if (name.compare(0, prefix, kPrefix) != 0)
        return -1;
    std::size_t at = prefix;
    long pid = 0;
    int digits = 0;
    for (; at < name.size() && name[at] >= L'0' && name[at] <= L'9' && digits < 10; ++at, ++digits)
        pid = pid * 10 + (name[at] - L'0');
    if (digits == 0 || at >= name.size() || name[at] != L'-' || name.size() - at - 1 != kRandomLetters)
        return -1;
    for (++at; at < name.size(); ++at)
        if (!std::iswalnum(name[at]) || name[at] > 0x7F)
            return -1;
    return pid;
}

// Deletes a leftover unless a writer still has it open. A writer holds its file open for writing
// until it moves it into place, and shares no writing; a process id would tell nothing to a
// process in another container sharing the folder. The file is opened to be deleted when closed,
// sharing nothing, which the system refuses while any other handle is open.
void DeleteUnlessOpen(const std::wstring& path)
{
    const HANDLE file = ::CreateFileW(path.c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file != INVALID_HANDLE_VALUE)
        ::CloseHandle(file);
}

void RemoveLeftovers(const std::wstring& folder)
{
    WIN32_FIND_DATAW entry;
    const HANDLE find = ::FindFirstFileW((folder + L"\\" + kPrefix + L"*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE)
        return;
    do {
        const bool ours = WriterOf(entry.cFileName) >= 0;
        const uint64_t written =
            uint64_t{entry.ftLastWriteTime.dwHighDateTime} << 32 | entry.ftLastWriteTime.dwLowDateTime;
        if (!ours || (entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
            written >= kRunStart)
            continue;
        DeleteUnlessOpen(folder + L"\\" + entry.cFileName);
    } while (::FindNextFileW(find, &entry));
    ::FindClose(find);
}

// Where a link leads: the final name of what it opens, or the name itself when it leads nowhere.
std::wstring ResolveLinks(const std::wstring& path)
{
    const HANDLE handle = ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return path;
    std::wstring final(32768, L'\0');
    const DWORD n = ::GetFinalPathNameByHandleW(handle, final.data(), static_cast<DWORD>(final.size()),
                                                FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    ::CloseHandle(handle);
    if (n == 0 || n >= final.size())
        return path;
    final.resize(n);
    return final;
}

// What a name in the device namespace ("\\.\...") leads to when it is a file on a disk, or a new
// name in a folder there: its "\\?\" form, which the file functions take as any other file's
// name. Nothing for a device, a pipe or a whole volume.
std::optional<std::wstring> FileBehind(const std::wstring& device)
{
    const HANDLE handle = ::CreateFileW(device.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        std::wstring final(32768, L'\0');
        DWORD n = 0;
        if (::GetFileType(handle) == FILE_TYPE_DISK)
            n = ::GetFinalPathNameByHandleW(handle, final.data(), static_cast<DWORD>(final.size()),
                                            FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        ::CloseHandle(handle);
        if (n == 0 || n >= final.size())
            return std::nullopt;
        final.resize(n);
        // A volume ("\\.\C:") opens as its root folder.
        if (final.size() >= 2 && final.compare(final.size() - 2, 2, L":\\") == 0)
            return std::nullopt;
        return final;
    }
    std::wstring full(32768, L'\0');
    const DWORD n = ::GetFullPathNameW(device.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0 || n >= full.size() || full.compare(0, 4, L"\\\\.\\") != 0)
        return std::nullopt;
    full.resize(n);
    full.replace(0, 4, L"\\\\?\\");
    const std::size_t slash = full.find_last_of(L'\\');
    const DWORD folder = ::GetFileAttributesW(full.substr(0, slash).c_str());
    if (slash <= 4 || folder == INVALID_FILE_ATTRIBUTES || (folder & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return std::nullopt;
    return full;
}

// The names of the files that GetTempFileNameW makes with the prefix "rf" in `folder`.
std::vector<std::wstring> TemporaryNames(const std::wstring& folder)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW entry;
    const HANDLE find = ::FindFirstFileW((folder + L"\\rf*.tmp").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE)
        return names;
    do {
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && entry.nFileSizeHigh == 0 &&
            entry.nFileSizeLow == 0)
            names.push_back(entry.cFileName);
    } while (::FindNextFileW(find, &entry));
    ::FindClose(find);
    return names;
}

[[noreturn]] void Fail(const std::string& what, const std::string& target, int error)
{
    throw errors::Error(what + " " + target + ": " + std::strerror(error));
}

bool IsDeviceName(const std::wstring& path)
{
    return path.rfind(L"\\\\.\\", 0) == 0;
}

// The system's form of the target's name; a name in the device namespace that leads to a file on
// a disk becomes that file's, since written into in place, a longer file would keep the end of
// its old content.
std::wstring SystemPathOfTarget(const std::string& target)
{
    const std::wstring path = SystemPath(target);
    if (IsDeviceName(path))
        if (const std::optional<std::wstring> file = FileBehind(Wide(target)))
            return *file;
    return path;
}

// A device such as NUL or CON, or a pipe: opened by the name given, which the system knows
// better than its full form.
HANDLE OpenDevice(const std::string& target, const std::string& shown)
{
    const HANDLE handle = ::CreateFileW(Wide(target).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        Fail("Cannot open", shown, ErrnoFrom(::GetLastError()));
    return handle;
}

// The file a link at `path` leads to; a folder is refused.
std::wstring FileToReplace(std::wstring path, const std::string& target)
{
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        path = ResolveLinks(path);
    const DWORD resolved = ::GetFileAttributesW(path.c_str());
    if (resolved != INVALID_FILE_ATTRIBUTES && (resolved & FILE_ATTRIBUTE_DIRECTORY) != 0)
        Fail("Cannot write", target, EISDIR);
    return path;
}

// The new version under a hidden name of ours in `folder`, made anew; `name` is its full name.
HANDLE CreateHiddenFile(const std::wstring& folder, const std::string& target, std::wstring& name)
{
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 random(
        std::random_device{}() ^ static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
    HANDLE handle = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100 && handle == INVALID_HANDLE_VALUE; ++attempt) {
        name = folder + L"\\" + kPrefix + std::to_wstring(::GetCurrentProcessId()) + L"-";
        for (int i = 0; i < kRandomLetters; ++i)
            name += static_cast<wchar_t>(kLetters[pick(random)]);
        // Shared for deletion, so that the control handler can remove it while it is open.
        handle = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                               nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS)
            break;
    }
    if (handle == INVALID_HANDLE_VALUE)
        Fail("Cannot create a file beside", target, ErrnoFrom(::GetLastError()));
    return handle;
}

// Flushes and closes the new version, on the disk before the move, so that after a crash the
// target is either the old version or the whole new one. When not, errno says why.
bool WriteToDisk(std::FILE* stream)
{
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
    bool written = std::fflush(stream) == 0 && ::FlushFileBuffers(handle);
    const DWORD flushError = written ? 0 : ::GetLastError();
    written = std::fclose(stream) == 0 && written;
    if (!written)
        errno = flushError != 0 ? ErrnoFrom(flushError) : EIO;
    return written;
}

// ReplaceFileW over an existing target. A failed one may leave a file of its own beside the
// target (Wine's makes an empty "rf*.tmp" to move the target aside): a new one is removed.
bool ReplaceExisting(const std::wstring& target, const std::wstring& name, const std::wstring& folder)
{
    const std::vector<std::wstring> before = TemporaryNames(folder);
    const bool placed =
        ::ReplaceFileW(target.c_str(), name.c_str(), nullptr,
                       REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS, nullptr, nullptr);
    if (!placed) {
        const DWORD error = ::GetLastError();
        for (const std::wstring& left : TemporaryNames(folder))
            if (std::find(before.begin(), before.end(), left) == before.end())
                ::DeleteFileW((folder + L"\\" + left).c_str());
        ::SetLastError(error);
    }
    return placed;
}

// Moves the new version `name` over `target`, whether the target exists or not.
bool PutInPlace(const std::wstring& name, const std::wstring& target, const std::wstring& folder)
{
    const DWORD attributes = ::GetFileAttributesW(target.c_str());
    bool placed = attributes != INVALID_FILE_ATTRIBUTES && ReplaceExisting(target, name, folder);
    // A new name, or a target gone since it was looked at.
    if (!placed)
        placed = ::MoveFileExW(name.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    // The replaced file's attributes (hidden, system, archive...) carry over; ReplaceFileW keeps
    // them, and where it does not (Wine) they are set again.
    if (placed && attributes != INVALID_FILE_ATTRIBUTES && ::GetFileAttributesW(target.c_str()) != attributes)
        ::SetFileAttributesW(target.c_str(), attributes);
    return placed;
}

}  // namespace

void UseNamedTemporaryFiles() { }  // Windows has no unnamed files: every new version is named

bool CanCreateFileBeside(const std::string& file)
{
    std::wstring name;
    try {
        ::CloseHandle(CreateHiddenFile(FolderOf(SystemPath(file)), file, name));
    } catch (const errors::Error&) {
        return false;
    }
    // What a process killed just now would leave is taken by the next write in this folder.
    ::DeleteFileW(name.c_str());
    return true;
}

void RemoveLeftoverFilesBeside(const std::string& file)
{
    RemoveLeftovers(FolderOf(SystemPath(file)));
}

// The target, symbolic links resolved, its folder, and the temporary name while there is one.
struct FileReplacement::Place {
    std::string target;
    std::string folder;
    std::string name;
};

FileReplacement::FileReplacement(const NamedFile& named, NotRegular notRegular) : place_(std::make_unique<Place>())
{
    // The file functions take the path; messages name the file as the user knows it.
    const std::string& target = named.Path();
    const std::string& shown = named.Shown();
    // No name is no file, as on other systems.
    if (target.empty())
        Fail("Cannot write", shown, ENOENT);
    const std::wstring path = SystemPathOfTarget(target);
    HANDLE handle = INVALID_HANDLE_VALUE;
    if (IsDeviceName(path)) {
        if (notRegular == NotRegular::Refuse)
            throw errors::Error("Cannot write " + shown + ": not a regular file");
        handle = OpenDevice(target, shown);
        straight_ = true;
    } else {
        const std::wstring file = FileToReplace(path, shown);
        const std::wstring folder = FolderOf(file);
        RemoveLeftovers(folder);
        std::wstring name;
        handle = CreateHiddenFile(folder, shown, name);
        Remember(name);
        place_->name = Utf8(name);
        place_->target = Utf8(file);
        place_->folder = Utf8(folder);
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), (straight_ ? _O_WRONLY : _O_RDWR) | _O_BINARY);
    stream_ = fd < 0 ? nullptr : ::_fdopen(fd, straight_ ? "wb" : "w+b");
    if (!stream_) {
        if (fd < 0)
            ::CloseHandle(handle);
        else
            ::_close(fd);
        Discard();
        Fail("Cannot write", shown, EMFILE);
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
    if (!place_->name.empty()) {
        const std::wstring name = Wide(place_->name);
        ::DeleteFileW(name.c_str());
        Forget(name);
        place_->name.clear();
    }
    errno = savedErrno;
}

bool FileReplacement::Commit(Existing existing)
{
    if (!stream_)
        return false;
    std::FILE* const stream = std::exchange(stream_, nullptr);
    if (straight_) {
        const bool written = std::fflush(stream) == 0;
        return std::fclose(stream) == 0 && written;
    }
    if (!WriteToDisk(stream)) {
        Discard();  // keeps errno
        return false;
    }
    const std::wstring name = Wide(place_->name);
    const std::wstring target = Wide(place_->target);
    const bool placed = existing == Existing::Keep ? ::MoveFileExW(name.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)
                                                   : PutInPlace(name, target, Wide(place_->folder));
    const int error = placed ? 0 : ErrnoFrom(::GetLastError());
    if (placed) {
        Forget(name);
        place_->name.clear();
    }
    Discard();
    errno = error;
    return placed;
}

}  // namespace files
