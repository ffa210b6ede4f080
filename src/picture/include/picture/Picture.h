#pragma once
// A picture as an image control holds it: a bitmap loaded from a file, without any window system.
#include <cstdint>
#include <cstdio>
#include <string>

#include "files/NamedFile.h"
#include "picture/Bitmap.h"

namespace picture {

inline constexpr const char* kNotRegularFile = "Picture file is not a regular file";

class Picture {
public:
    // Loads a picture file; its kind comes from the extension, without regard to case (".bmp").
    // The file is opened as NamedFile::Open does. Only a regular file is read: a folder, a
    // device or a FIFO is refused with kNotRegularFile, without waiting for a FIFO's writer. On
    // failure the picture stays exactly as it was.
    void LoadFromFile(const files::NamedFile& source);
    void Assign(picture::Bitmap bitmap) { bitmap_ = std::move(bitmap); }

    // Named as the raster is known to the program: an image control's Picture, its Bitmap.
    picture::Bitmap& Bitmap() { return bitmap_; }
    const picture::Bitmap& Bitmap() const { return bitmap_; }
    int32_t Width() const { return bitmap_.Width(); }
    int32_t Height() const { return bitmap_.Height(); }

private:
    picture::Bitmap bitmap_;
};

}  // namespace picture
