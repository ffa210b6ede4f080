#pragma once
// A picture as an image control holds it: a bitmap loaded from a file, without any window system.
#include <cstdint>
#include <cstdio>
#include <string>

#include "picture/Bitmap.h"

namespace picture {

inline constexpr const char* kNotRegularFile = "Picture file is not a regular file";

class Picture {
public:
    // Loads a picture file; its kind comes from the extension, without regard to case (".bmp").
    // The file is looked for as OpenFileIgnoringCase does. Only a regular file is read: a folder,
    // a device or a FIFO is refused with kNotRegularFile, without waiting for a FIFO's writer. On
    // failure the picture stays exactly as it was.
    void LoadFromFile(const std::string& fileName, const std::string& firstSpelling = {});
    void Assign(Bitmap bitmap) { bitmap_ = std::move(bitmap); }

    Bitmap& bitmap() { return bitmap_; }
    const Bitmap& bitmap() const { return bitmap_; }
    int32_t Width() const { return bitmap_.Width(); }
    int32_t Height() const { return bitmap_.Height(); }

private:
    Bitmap bitmap_;
};

// Opens a file for reading the way a case-blind file system would, where names that differ only
// in letter case are one file. Here they may be several files, so they are tried in a fixed
// order: `firstSpelling` (the name in the same folder under which the file was stored, when it
// differs from the given one only in case), then the name as given, then every other spelling in
// byte order. Returns nullptr when none opens, errno then telling why the name as given could not
// be opened. Opening never waits, not even on a FIFO without a writer.
std::FILE* OpenFileIgnoringCase(const std::string& fileName, const std::string& firstSpelling = {});

}  // namespace picture
