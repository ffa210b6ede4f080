#include "platform/Picture.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/BmpReader.h"
#include "platform/FileReplacement.h"

namespace platform {
namespace {

bool EqualIgnoringCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// Opens `name` in `folder` for reading without waiting: a FIFO would otherwise block the open
// until some writer came. The flag is cleared once open, so reads wait for data as usual. errno
// tells why an open failed.
std::FILE* OpenForReading(int folder, const char* name)
{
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
        if (std::FILE* f = OpenForReading(folder, firstSpelling.c_str()))
            return f;
        tried.push_back(firstSpelling);
    }
    if (std::FILE* f = OpenForReading(folder, entry.name.c_str()))
        return f;
    const int openError = errno;
    tried.push_back(entry.name);
    // Several names may differ only in case here; take them in the same order every time.
    for (const std::string& name : SpellingsIn(folder, entry.name))
        if (std::find(tried.begin(), tried.end(), name) == tried.end())
            if (std::FILE* f = OpenForReading(folder, name.c_str()))
                return f;
    errno = openError;
    return nullptr;
}

void Picture::LoadFromFile(const std::string& fileName, const std::string& firstSpelling)
{
    const std::string ext = std::filesystem::path(fileName).extension().string();
    if (!EqualIgnoringCase(ext, ".bmp"))
        throw GraphicError("Unknown picture file extension (" + ext + ")");
    std::unique_ptr<std::FILE, FileCloser> file(OpenFileIgnoringCase(fileName, firstSpelling));
    if (!file)
        throw OpenError("Cannot open file " + fileName, errno);
    // A picture is a file with a length. A device or a FIFO has none and may never end or never
    // answer, and a folder holds no bytes: each is refused before anything is read.
    struct stat status;
    if (::fstat(::fileno(file.get()), &status) != 0 || !S_ISREG(status.st_mode))
        throw GraphicError(kNotRegularFile);
    bitmap_ = ReadBmpFile(file.get());
}

void ImageControl::LoadPicture(const std::string& fileName, const std::string& firstSpelling)
{
    picture_.LoadFromFile(fileName, firstSpelling);
    PictureChanged();
}

void ImageControl::SetPicture(Bitmap bitmap)
{
    picture_.Assign(std::move(bitmap));
    PictureChanged();
}

void ImageControl::PictureChanged()
{
    if (picture_.Width() > 0 && picture_.Height() > 0)
        SetSize(picture_.Width(), picture_.Height());
    RepaintLater();
}

void ImageControl::SetSize(int32_t width, int32_t height)
{
    width_ = width;
    height_ = height;
    SizeChanged();
}

}  // namespace platform
