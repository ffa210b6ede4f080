#include "picture/Picture.h"

#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <vector>

#include "picture/BmpReader.h"
#include "files/FileAccess.h"
#ifndef _WIN32
#include "files/FileReplacement.h"
#endif

namespace platform {
namespace {

bool EqualIgnoringCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

#ifndef _WIN32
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
#endif

}  // namespace

std::FILE* OpenFileIgnoringCase(const std::string& fileName, const std::string& firstSpelling)
{
#ifndef _WIN32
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
#else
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
#endif
    errno = openError;
    return nullptr;
}

void Picture::LoadFromFile(const std::string& fileName, const std::string& firstSpelling)
{
    const std::string ext = Utf8Name(Utf8Path(fileName).extension());
    if (!EqualIgnoringCase(ext, ".bmp"))
        throw GraphicError("Unknown picture file extension (" + ext + ")");
    std::unique_ptr<std::FILE, FileCloser> file(OpenFileIgnoringCase(fileName, firstSpelling));
    if (!file)
        throw OpenError("Cannot open file " + fileName, errno);
    // A picture is a file with a length. A device or a FIFO has none and may never end or never
    // answer, and a folder holds no bytes: each is refused before anything is read.
    uint64_t size = 0;
    if (!RegularFileSize(::fileno(file.get()), size))
        throw GraphicError(kNotRegularFile);
    bitmap_ = ReadBmpFile(file.get());
}

}  // namespace platform
