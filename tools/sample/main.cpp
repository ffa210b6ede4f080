// make-sample: writes the sample picture that the build puts beside homothety, so that "Draw"
// has a picture before any fetch has succeeded. An existing file is never touched, since it may
// be a fetched picture.
//
// The picture is 300 x 479, the drawing window's client size, and drawn over the world window
// x -4..4, y -5.5..10.5 that "Draw" lays over it: a grid of world units, the axes with the
// origin ringed, and in the upper two thirds an "F" in three colours, an arrow pointing right
// and two coloured corner blocks. None of it is symmetric, so the half-size copy that "Draw"
// paints into the lower third shows plainly that it is turned through a half turn.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>

#include "files/FileReplacement.h"
#include "picture/BmpReader.h"

namespace {

constexpr int32_t kWidth = 300;
constexpr int32_t kHeight = 479;

struct Rgb {
    uint8_t red, green, blue;
};

constexpr Rgb kPaper{252, 248, 232};
constexpr Rgb kGrid{214, 214, 214};
constexpr Rgb kAxis{60, 60, 60};
constexpr Rgb kCentre{220, 0, 0};
constexpr Rgb kStem{30, 80, 200};
constexpr Rgb kTopArm{210, 40, 40};
constexpr Rgb kMiddleArm{40, 160, 60};
constexpr Rgb kArrow{240, 150, 20};
constexpr Rgb kLeftBlock{200, 0, 200};
constexpr Rgb kRightBlock{0, 170, 200};

// The world window's mapping, rounded to the nearest pixel: x = 0 is column 150, y = 0 row 314.
int32_t Column(double x)
{
    return static_cast<int32_t>(std::lround((x + 4.0) * kWidth / 8.0));
}
int32_t Row(double y)
{
    return static_cast<int32_t>(std::lround((10.5 - y) * kHeight / 16.0));
}

void Put(picture::Bitmap& bitmap, int32_t col, int32_t row, Rgb c)
{
    if (col < 0 || col >= kWidth || row < 0 || row >= kHeight)
        return;
    uint8_t* pixel = bitmap.ScanLine(row) + 3 * col;
    pixel[0] = c.blue;
    pixel[1] = c.green;
    pixel[2] = c.red;
}

// The world rectangle x0..x1, y0..y1 (x0 < x1, y0 < y1).
void FillWorld(picture::Bitmap& bitmap, double x0, double x1, double y0, double y1, Rgb c)
{
    for (int32_t row = Row(y1); row < Row(y0); ++row)
        for (int32_t col = Column(x0); col < Column(x1); ++col)
            Put(bitmap, col, row, c);
}

picture::Bitmap DrawSample()
{
    picture::Bitmap bitmap(kWidth, kHeight);
    for (int32_t row = 0; row < kHeight; ++row)
        for (int32_t col = 0; col < kWidth; ++col)
            Put(bitmap, col, row, kPaper);

    for (int x = -3; x <= 3; ++x)
        for (int32_t row = 0; row < kHeight; ++row)
            Put(bitmap, Column(x), row, kGrid);
    for (int y = -5; y <= 10; ++y)
        for (int32_t col = 0; col < kWidth; ++col)
            Put(bitmap, col, Row(y), kGrid);

    // The figure, all of it above the x axis, where "Draw" takes its source rows from.
    FillWorld(bitmap, -4.0, -3.0, 9.5, 10.5, kLeftBlock);
    FillWorld(bitmap, 3.0, 4.0, 9.5, 10.5, kRightBlock);
    FillWorld(bitmap, -2.5, -1.5, 1.5, 9.0, kStem);
    FillWorld(bitmap, -1.5, 2.5, 8.0, 9.0, kTopArm);
    FillWorld(bitmap, -1.5, 1.0, 5.0, 6.0, kMiddleArm);
    // An arrow pointing right: a shaft, then a head that narrows to its tip at x = 3.5.
    FillWorld(bitmap, 0.0, 2.0, 2.25, 2.75, kArrow);
    const int32_t headRow = Row(2.5);
    const int32_t headFrom = Column(2.0);
    const int32_t headTo = Column(3.5);
    const int32_t halfHeight = Row(1.5) - headRow;
    for (int32_t col = headFrom; col <= headTo; ++col) {
        const int32_t half = halfHeight * (headTo - col) / (headTo - headFrom);
        for (int32_t row = headRow - half; row <= headRow + half; ++row)
            Put(bitmap, col, row, kArrow);
    }

    // The axes across the whole picture, with a tick at every world unit.
    const int32_t originCol = Column(0.0);
    const int32_t originRow = Row(0.0);
    for (int32_t row = 0; row < kHeight; ++row)
        Put(bitmap, originCol, row, kAxis);
    for (int32_t col = 0; col < kWidth; ++col)
        Put(bitmap, col, originRow, kAxis);
    for (int x = -3; x <= 3; ++x)
        for (int32_t d = -3; d <= 3; ++d)
            Put(bitmap, Column(x), originRow + d, kAxis);
    for (int y = -5; y <= 10; ++y)
        for (int32_t d = -3; d <= 3; ++d)
            Put(bitmap, originCol + d, Row(y), kAxis);

    // The centre of the homothety: a ring around the origin.
    for (int32_t dr = -7; dr <= 7; ++dr)
        for (int32_t dc = -7; dc <= 7; ++dc) {
            const int32_t r2 = dr * dr + dc * dc;
            if (r2 >= 16 && r2 <= 42)
                Put(bitmap, originCol + dc, originRow + dr, kCentre);
        }
    return bitmap;
}

}  // namespace

int main(int argc, char** argv)
{
    const bool help = argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0);
    if (argc != 2 || argv[1][0] == '-') {
        std::fputs("Usage: make-sample OUTPUT.bmp\n"
                   "Writes the 300 x 479 sample picture to OUTPUT unless a file of that name exists.\n",
                   help ? stdout : stderr);
        return help ? 0 : 2;
    }
    const std::string target = argv[1];
    try {
        std::error_code error;
        const bool present = std::filesystem::exists(target, error);
        if (error)
            throw errors::Error("Cannot look for " + target);
        if (present)
            return 0;
        files::FileReplacement file(target);
        picture::WriteBmp(DrawSample(), file.Stream());
        // Keep: a picture fetched in the meantime stays.
        if (!file.Commit(files::FileReplacement::Existing::Keep) && !std::filesystem::exists(target, error))
            throw errors::Error("Cannot write " + target);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make-sample: %s\n", e.what());
        return 1;
    }
    return 0;
}
