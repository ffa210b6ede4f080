#include "platform/Picture.h"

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

// Opens for reading without waiting: a FIFO would otherwise block the open until some writer
// came. The flag is cleared once open, so reads wait for data as usual. errno tells why an open
// failed.
std::FILE* OpenForReading(const char* path)
{
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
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

}  // namespace

std::FILE* OpenFileIgnoringCase(const std::string& fileName)
{
    if (std::FILE* f = OpenForReading(fileName.c_str()))
        return f;
    const int openError = errno;
    namespace fs = std::filesystem;
    const fs::path path(fileName);
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    const std::string wanted = path.filename().string();
    std::error_code ec;
    std::vector<fs::path> matches;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (EqualIgnoringCase(it->path().filename().string(), wanted))
            matches.push_back(it->path());
    // Several names may differ only in case here; take the same one every time.
    std::sort(matches.begin(), matches.end());
    for (const fs::path& m : matches)
        if (std::FILE* f = OpenForReading(m.c_str()))
            return f;
    errno = openError;
    return nullptr;
}

void Picture::LoadFromFile(const std::string& fileName)
{
    const std::string ext = std::filesystem::path(fileName).extension().string();
    if (!EqualIgnoringCase(ext, ".bmp"))
        throw GraphicError("Unknown picture file extension (" + ext + ")");
    std::unique_ptr<std::FILE, FileCloser> file(OpenFileIgnoringCase(fileName));
    if (!file)
        throw OpenError("Cannot open file " + fileName, errno);
    // A picture is a file with a length. A device or a FIFO has none and may never end or never
    // answer, and a folder holds no bytes: each is refused before anything is read.
    struct stat status;
    if (::fstat(::fileno(file.get()), &status) != 0 || !S_ISREG(status.st_mode))
        throw GraphicError(kNotRegularFile);
    bitmap_ = ReadBmpFile(file.get());
}

void ImageControl::LoadPicture(const std::string& fileName)
{
    picture_.LoadFromFile(fileName);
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
