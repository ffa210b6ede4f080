// Loading a picture into the image control: the kind by extension, the control's size, and a
// failure that leaves everything as it was.
#include <gtest/gtest.h>

#include "TestPictures.h"
#include "platform/Errors.h"
#include "platform/Picture.h"

namespace {

class RecordingImage : public platform::ImageControl {
public:
    // Counts repaint requests instead of painting: the override does not call the base, so 1 means
    // that exactly one load asked for a repaint.
    int laterRepaints = 0;

protected:
    void RepaintLater() override { ++laterRepaints; }
};

TEST(PictureLoad, KindComesFromTheExtensionWithoutRegardToCase)
{
    testpics::TempDir dir;
    // A new control for each name, so the expected count of 1 belongs to that load alone.
    for (const char* name : {"a.bmp", "b.BMP", "c.Bmp"}) {
        testpics::WriteFile(dir.File(name), testpics::Unique(4, 3));
        RecordingImage image;
        image.LoadPicture(dir.File(name));
        EXPECT_EQ(4, image.Width()) << name;
        EXPECT_EQ(3, image.Height()) << name;
        EXPECT_EQ(1, image.laterRepaints) << name;
    }
    // The same 4 by 3 picture as under the names above, so only the extension can cause the
    // refusal.
    testpics::WriteFile(dir.File("d.png"), testpics::Unique(4, 3));
    RecordingImage image;
    try {
        image.LoadPicture(dir.File("d.png"));
        // Reached only when the load returns; without it, an accepted .png would pass unnoticed.
        ADD_FAILURE();
    } catch (const platform::GraphicError& e) {
        EXPECT_STREQ("Unknown picture file extension (.png)", e.what());
    }
}

TEST(PictureLoad, FailureKeepsThePictureAndTheSize)
{
    testpics::TempDir dir;
    testpics::WriteFile(dir.File("good.bmp"), testpics::Unique(7, 5));
    // The "BM" signature is right, but 16 bytes leave only 2 after the 14-byte file header, too
    // few for the header that describes the picture.
    testpics::WriteBytes(dir.File("bad.bmp"), {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    RecordingImage image;
    image.LoadPicture(dir.File("good.bmp"));
    // Copied before the failing loads, so that the comparison below is with the old pixels and not
    // with the control's own bitmap.
    const platform::Bitmap before = testpics::Copy(image.picture().bitmap());
    for (const std::string name : {"bad.bmp", "missing.bmp"}) {
        EXPECT_THROW(image.LoadPicture(dir.File(name)), platform::GraphicError) << name;
        EXPECT_EQ(7, image.Width());
        EXPECT_TRUE(testpics::SamePixels(before, image.picture().bitmap()));
    }
    // The one request is from good.bmp; neither failed load may add another.
    EXPECT_EQ(1, image.laterRepaints);
}

TEST(PictureLoad, EmptyPictureKeepsTheControlsSize)
{
    testpics::TempDir dir;
    testpics::WriteFile(dir.File("good.bmp"), testpics::Unique(7, 5));
    testpics::WriteBytes(dir.File("empty.bmp"), {});
    RecordingImage image;
    EXPECT_EQ(500, image.Width());  // before any picture
    image.LoadPicture(dir.File("good.bmp"));
    // A file of zero bytes loads without an error: the picture becomes 0 wide, while the control
    // stays 7 by 5.
    image.LoadPicture(dir.File("empty.bmp"));
    EXPECT_EQ(0, image.picture().Width());
    EXPECT_EQ(7, image.Width());
    EXPECT_EQ(5, image.Height());
}

}  // namespace
