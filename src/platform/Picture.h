#pragma once
// A picture held by an image control, and the image control itself, without any window system:
// the windowed program shows an ImageControl through ImageView; homothety-render uses it bare.
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/Bitmap.h"

namespace platform {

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

// The image control: shows its picture unscaled at its top-left corner and takes the picture's
// size whenever a picture with both sides above zero is put into it (its only mode, AutoSize).
class ImageControl {
public:
    ImageControl() = default;
    ImageControl(const ImageControl&) = delete;
    ImageControl& operator=(const ImageControl&) = delete;
    virtual ~ImageControl() = default;

    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    Picture& picture() { return picture_; }
    const Picture& picture() const { return picture_; }

    // Loads the file into the picture; on success sizes the control and asks for a deferred
    // repaint. On failure the picture and the control's size stay as they were.
    // `firstSpelling` as for OpenFileIgnoringCase.
    void LoadPicture(const std::string& fileName, const std::string& firstSpelling = {});
    void SetPicture(Bitmap bitmap);
    void SetSize(int32_t width, int32_t height);

    // Draws the current picture on the screen before returning; nothing without a screen.
    virtual void RepaintNow() {}
    // The top-left part of the control that can appear on screen: all of it, unless the control
    // lies in a parent that clips it.
    virtual int32_t ShownWidth() const { return width_; }
    virtual int32_t ShownHeight() const { return height_; }

protected:
    virtual void RepaintLater() {}
    virtual void SizeChanged() {}

private:
    void PictureChanged();

    int32_t width_ = 500;
    int32_t height_ = 500;
    Picture picture_;
};

}  // namespace platform
