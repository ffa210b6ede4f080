#include "platform/Picture.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/BmpReader.h"
#include "platform/FileAccess.h"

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

}  // namespace

std::FILE* OpenFileIgnoringCase(const std::string& fileName)
{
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

void Picture::LoadFromFile(const std::string& fileName)
{
    const std::string ext = Utf8Name(Utf8Path(fileName).extension());
    if (!EqualIgnoringCase(ext, ".bmp"))
        throw GraphicError("Unknown picture file extension (" + ext + ")");
    std::unique_ptr<std::FILE, FileCloser> file(OpenFileIgnoringCase(fileName));
    if (!file)
        throw OpenError("Cannot open file " + fileName, errno);
    // A picture is a file with a length. A device or a FIFO has none and may never end or never
    // answer, and a folder holds no bytes: each is refused before anything is read.
    uint64_t size = 0;
    if (!RegularFileSize(::fileno(file.get()), size))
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
