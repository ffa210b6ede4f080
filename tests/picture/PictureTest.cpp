// Loading a picture into the image control: the kind by extension, the control's size, and a
// failure that leaves everything as it was. Only regular files are read, and a file is read no
// further than its picture needs.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>

#include "BmpTestSupport.h"
#include "TestPictures.h"
#include "core/ImageControl.h"
#include "errors/Errors.h"
#include "picture/Picture.h"

namespace {

class RecordingImage : public core::ImageControl {
public:
    int laterRepaints = 0;

protected:
    void RepaintLater() override { ++laterRepaints; }
};

TEST(PictureLoad, KindComesFromTheExtensionWithoutRegardToCase)
{
    testpics::TempDir dir;
    for (const char* name : {"a.bmp", "b.BMP", "c.Bmp"}) {
        testpics::WriteFile(dir.File(name), testpics::Unique(4, 3));
        RecordingImage image;
        image.LoadPicture(dir.File(name));
        EXPECT_EQ(4, image.Width()) << name;
        EXPECT_EQ(3, image.Height()) << name;
        EXPECT_EQ(1, image.laterRepaints) << name;
    }
    testpics::WriteFile(dir.File("d.png"), testpics::Unique(4, 3));
    RecordingImage image;
    try {
        image.LoadPicture(dir.File("d.png"));
        ADD_FAILURE();
    } catch (const errors::GraphicError& e) {
        EXPECT_STREQ("Unknown picture file extension (.png)", e.what());
    }
}

TEST(PictureLoad, FailureKeepsThePictureAndTheSize)
{
    testpics::TempDir dir;
    testpics::WriteFile(dir.File("good.bmp"), testpics::Unique(7, 5));
    testpics::WriteBytes(dir.File("bad.bmp"), {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    RecordingImage image;
    image.LoadPicture(dir.File("good.bmp"));
    const picture::Bitmap before = testpics::Copy(image.Picture().Bitmap());
    for (const std::string name : {"bad.bmp", "missing.bmp"}) {
        EXPECT_THROW(image.LoadPicture(dir.File(name)), errors::GraphicError) << name;
        EXPECT_EQ(7, image.Width());
        EXPECT_TRUE(testpics::SamePixels(before, image.Picture().Bitmap()));
    }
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
    image.LoadPicture(dir.File("empty.bmp"));
    EXPECT_EQ(0, image.Picture().Width());
    EXPECT_EQ(7, image.Width());
    EXPECT_EQ(5, image.Height());
}

// Names that lead to something other than a picture file: a device that never ends, a FIFO with
// or without a writer (one that never writes, one that has written a whole picture), a folder.
// Each is refused at once, without waiting or reading, and the picture stays as it was; a name
// that leads nowhere keeps its own message.
#ifdef _WIN32
// Windows names no FIFOs or endless devices that a picture's name could lead to: a folder is the
// name that holds no bytes there, and it is refused at once.
TEST(PictureLoad, OnlyRegularFilesAreRead)
{
    testpics::TempDir dir;
    testpics::WriteFile(dir.File("good.bmp"), testpics::Unique(7, 5));
    std::filesystem::create_directory(dir.File("folder.bmp"));
    RecordingImage image;
    image.LoadPicture(dir.File("good.bmp"));
    const picture::Bitmap before = testpics::Copy(image.Picture().Bitmap());
    const struct {
        const char* name;
        std::string message;
    } cases[] = {
        {"folder.bmp", picture::kNotRegularFile},
        {"missing.bmp", "Cannot open file " + dir.File("missing.bmp")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.message, bmptest::ErrorOf([&] { image.LoadPicture(dir.File(c.name)); }));
        EXPECT_EQ(7, image.Width());
        EXPECT_TRUE(testpics::SamePixels(before, image.Picture().Bitmap()));
    }
}
#else
TEST(PictureLoad, OnlyRegularFilesAreRead)
{
    namespace fs = std::filesystem;
    testpics::TempDir dir;
    testpics::WriteFile(dir.File("good.bmp"), testpics::Unique(7, 5));
    fs::create_symlink("/dev/zero", dir.File("zero.bmp"));
    fs::create_symlink("/dev/urandom", dir.File("random.bmp"));
    fs::create_directory(dir.File("folder.bmp"));
    for (const char* fifo : {"fifo.bmp", "stalled.bmp", "written.bmp"})
        ASSERT_EQ(0, ::mkfifo(dir.File(fifo).c_str(), 0600)) << fifo;
    // Opened for reading and writing, a FIFO's end never blocks and holds it open as a writer.
    const int stalled = ::open(dir.File("stalled.bmp").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    const int written = ::open(dir.File("written.bmp").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(stalled, 0);
    ASSERT_GE(written, 0);
    bmptest::BmpFields whole;
    whole.pixels.assign(3 * 12, 0);  // 3 x 3 at 24 bits: three rows of 12 bytes
    const std::vector<uint8_t> picture = bmptest::MakeBmp(whole);
    ASSERT_EQ(static_cast<ssize_t>(picture.size()), ::write(written, picture.data(), picture.size()));

    RecordingImage image;
    image.LoadPicture(dir.File("good.bmp"));
    const picture::Bitmap before = testpics::Copy(image.Picture().Bitmap());
    const struct {
        const char* name;
        std::string message;
    } cases[] = {
        {"zero.bmp", picture::kNotRegularFile},
        {"random.bmp", picture::kNotRegularFile},
        {"fifo.bmp", picture::kNotRegularFile},
        {"stalled.bmp", picture::kNotRegularFile},
        {"written.bmp", picture::kNotRegularFile},
        {"folder.bmp", picture::kNotRegularFile},
        {"missing.bmp", "Cannot open file " + dir.File("missing.bmp")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.message, bmptest::ErrorOf([&] { image.LoadPicture(dir.File(c.name)); }));
        EXPECT_EQ(7, image.Width());
        EXPECT_EQ(5, image.Height());
        EXPECT_TRUE(testpics::SamePixels(before, image.Picture().Bitmap()));
    }
    ::close(stalled);
    ::close(written);
}
#endif

// A run-length file of 4 GiB, nearly all of it a hole that reads as zeros, that is, as ends of
// lines. It is read only as far as its picture needs: one run in the bottom row, then a row
// ended by each end of line until the picture is complete.
TEST(PictureLoad, SparseGiantRunLengthFileIsReadOnlyAsFarAsItsPicture)
{
    constexpr uint32_t kBackground = 0x404040, kRed = 0xFF0000;
    constexpr int32_t kHeight = 65536;
    bmptest::BmpFields f;
    f.width = 2;
    f.height = kHeight;
    f.bitsPerPixel = 8;
    f.compression = 1;
    f.palette = {kBackground, kRed};
    f.pixels = {2, 1};
    testpics::TempDir dir;
    const std::string name = dir.File("sparse.bmp");
    testpics::WriteBytes(name, bmptest::MakeBmp(f));
    std::filesystem::resize_file(name, uint64_t{4} << 30);

    RecordingImage image;
    image.LoadPicture(name);
    const std::vector<uint32_t> colours = bmptest::Colours(image.Picture().Bitmap());
    ASSERT_EQ(2u * kHeight, colours.size());
    EXPECT_EQ(std::vector<uint32_t>(2 * (kHeight - 1), kBackground),
              std::vector<uint32_t>(colours.begin(), colours.end() - 2));
    EXPECT_EQ(kRed, colours[colours.size() - 2]);
    EXPECT_EQ(kRed, colours[colours.size() - 1]);
}

}  // namespace
