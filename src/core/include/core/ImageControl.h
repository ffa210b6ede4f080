#pragma once
// The image control as the program's own code and homothety-render see it: a picture shown
// unscaled at the control's top-left corner. The windowed program shows one through its window
// layer's image view; homothety-render uses it bare, without any window system, which is why it
// is written whole in this header and needs nothing of the rest of the window layer.
#include <cstdint>
#include <string>
#include <utility>

#include "picture/Picture.h"

namespace core {

// Takes the picture's size whenever a picture with both sides above zero is put into it (its
// only mode, AutoSize).
class ImageControl {
public:
    ImageControl() = default;
    ImageControl(const ImageControl&) = delete;
    ImageControl& operator=(const ImageControl&) = delete;
    virtual ~ImageControl() = default;

    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    picture::Picture& Picture() { return picture_; }
    const picture::Picture& Picture() const { return picture_; }

    // Loads the file into the picture; on success sizes the control and asks for a deferred
    // repaint. On failure the picture and the control's size stay as they were.
    void LoadPicture(const files::NamedFile& source)
    {
        picture_.LoadFromFile(source);
        PictureChanged();
    }
    void SetPicture(picture::Bitmap bitmap)
    {
        picture_.Assign(std::move(bitmap));
        PictureChanged();
    }
    void SetSize(int32_t width, int32_t height)
    {
        width_ = width;
        height_ = height;
        SizeChanged();
    }

    // Draws the current picture on the screen before returning; nothing without a screen.
    virtual void RepaintNow() { }
    // What a screen reader says of the control: its name, what it shows, and its description,
    // which is announced when it is not empty. Nothing without a screen.
    virtual void Describe(const std::string& /*name*/, const std::string& /*description*/) { }
    // The top-left part of the control that can appear on screen: all of it, unless the control
    // lies in a parent that clips it.
    virtual int32_t ShownWidth() const { return width_; }
    virtual int32_t ShownHeight() const { return height_; }

protected:
    virtual void RepaintLater() { }
    virtual void SizeChanged() { }

private:
    void PictureChanged()
    {
        if (picture_.Width() > 0 && picture_.Height() > 0)
            SetSize(picture_.Width(), picture_.Height());
        RepaintLater();
    }

    int32_t width_ = 500;
    int32_t height_ = 500;
    picture::Picture picture_;
};

}  // namespace core
