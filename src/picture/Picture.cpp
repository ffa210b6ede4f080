#include "picture/Picture.h"

#include <cerrno>
#include <memory>

#include "files/FileAccess.h"
#include "picture/BmpReader.h"

namespace picture {

void Picture::LoadFromFile(const files::NamedFile& source)
{
    const std::string ext = files::Utf8Name(files::Utf8Path(source.Shown()).extension());
    if (!files::EqualIgnoringCase(ext, ".bmp"))
        throw errors::GraphicError("Unknown picture file extension (" + ext + ")");
    std::unique_ptr<std::FILE, files::FileCloser> file(source.Open());
    // A picture is a file with a length. A device or a FIFO has none and may never end or never
    // answer, and a folder holds no bytes: each is refused before anything is read.
    uint64_t size = 0;
    if (!files::RegularFileSize(::fileno(file.get()), size))
        throw errors::GraphicError(kNotRegularFile);
    bitmap_ = ReadBmpFile(file.get());
}

}  // namespace picture
