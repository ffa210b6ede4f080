#include <gtest/gtest.h>

#include <algorithm>
#include <climits>

#include "TestPictures.h"
#include "core/DrawingSurface.h"
#include "errors/Errors.h"

namespace {

using testpics::Rgb;

// Counts the immediate repaints the run asks for.
class CountingImage : public core::ImageControl {
public:
    int repaints = 0;
    void RepaintNow() override { ++repaints; }
};

// Held in a 500 x 500 panel, as in the drawing window, or not clipped at all; records at each
// immediate repaint what the panel shows then: the top-left 500 x 500 of the picture.
class PanelImage : public core::ImageControl {
public:
    explicit PanelImage(bool clipped) : clipped_(clipped) { }
    std::vector<std::vector<uint8_t>> screens;

    void RepaintNow() override
    {
        const picture::Bitmap& b = Picture().Bitmap();
        std::vector<uint8_t> screen;
        for (int32_t row = 0; row < std::min(b.Height(), 500); ++row)
            screen.insert(screen.end(), b.ScanLine(row), b.ScanLine(row) + 3 * std::min(b.Width(), 500));
        screens.push_back(std::move(screen));
    }
    int32_t ShownWidth() const override { return clipped_ ? std::min(Width(), 500) : Width(); }
    int32_t ShownHeight() const override { return clipped_ ? std::min(Height(), 500) : Height(); }

private:
    bool clipped_;
};

struct Surface {
    CountingImage image;
    DrawingSurface d{&image};
    const picture::Bitmap& Bitmap() { return image.Picture().Bitmap(); }

    void Paint(picture::Bitmap bmp)
    {
        image.SetPicture(std::move(bmp));
        d.XMin = -4;
        d.XMax = 4;
        d.YMin = -5.5;
        d.YMax = 10.5;
        d.PaintHomothety();
    }
};

// Where the pixel mapping sends a source pixel: its world point, the homothety, back to pixels.
TPixelPoint Image(DrawingSurface& d, int32_t col, int32_t row)
{
    TMatrix3 m;
    DrawingSurface::MakeHomothety(-0.5, m);
    TVector3 target;
    DrawingSurface::TransformPoint({d.PixelToWorldX(col), d.PixelToWorldY(row), 1.0}, m, target);
    return {d.WorldToPixelX(target.x), d.WorldToPixelY(target.y)};
}

TEST(Draw, WorkedPositionsOfA500By500Picture)
{
    core::ImageControl image;
    DrawingSurface d(&image);
    d.SetWorldWindow(-4, 4, -5.5, 10.5);
    const int32_t columns[] = {375, 374, 374, 373, 373, 372};
    const int32_t rows[] = {492, 492, 491, 491, 490, 490};
    for (int32_t i = 0; i < 6; ++i) {
        EXPECT_EQ(columns[i], Image(d, i, 0).Col) << "source column " << i;
        EXPECT_EQ(rows[i], Image(d, 0, i).Row) << "source row " << i;
    }
}

TEST(Draw, LastSourceRowIsTwoThirdsRoundedDown)
{
    for (int32_t h : {0, 1, 2, 3, 4, 5, 6, 479, 500, 98303, 100000, 1 << 20, INT32_MAX / 2})
        EXPECT_EQ(static_cast<int32_t>(2LL * h / 3), LastSourceRow(h)) << h;
}

struct Box {
    int32_t width, height;
    int32_t firstCol, lastCol, firstRow, lastRow;
    int repaints;
};

// With every pixel unique, the changed pixels outline the painted copy.
TEST(Draw, PaintedCopyCoversItsBox)
{
    const Box cases[] = {
        {500, 500, 126, 375, 326, 492, 34},
        {300, 479, 76, 225, 312, 472, 32},
    };
    for (const Box& c : cases) {
        Surface s;
        const picture::Bitmap original = testpics::Unique(c.width, c.height);
        s.Paint(testpics::Copy(original));
        int32_t minCol = INT32_MAX, maxCol = -1, minRow = INT32_MAX, maxRow = -1;
        for (int32_t row = 0; row < c.height; ++row)
            for (int32_t col = 0; col < c.width; ++col)
                if (!(testpics::PixelAt(original, col, row) == testpics::PixelAt(s.Bitmap(), col, row))) {
                    minCol = std::min(minCol, col);
                    maxCol = std::max(maxCol, col);
                    minRow = std::min(minRow, row);
                    maxRow = std::max(maxRow, row);
                }
        EXPECT_EQ(c.firstCol, minCol) << c.width << "x" << c.height;
        EXPECT_EQ(c.lastCol, maxCol) << c.width << "x" << c.height;
        EXPECT_EQ(c.firstRow, minRow) << c.width << "x" << c.height;
        EXPECT_EQ(c.lastRow, maxRow) << c.width << "x" << c.height;
        EXPECT_EQ(c.repaints, s.image.repaints) << c.width << "x" << c.height;
        // Source pixels (0, 0) and then (0, 1) land at (375, 492): the second one stays.
        if (c.width == 500) {
            EXPECT_EQ(testpics::PixelAt(original, 0, 1), testpics::PixelAt(s.Bitmap(), 375, 492));
        }
    }
}

// A repaint that could not change the panel is skipped: the panel shows the same sequence of
// pictures as a control that shows all of itself, which is repainted after every tenth row that
// paints anything, only without showing one picture twice in a row.
TEST(Draw, RepaintsOnlyWhatChangesThePanel)
{
    struct Case {
        int32_t width, height;
        std::size_t unclipped, panel;  // repaints
    } cases[] = {
        {500, 500, 34, 34},                       // every row paints inside the panel
        {300, 479, 32, 32},  {700, 700, 47, 10},  // the first, then rows 380 .. 460, whose copies reach rows 499 and up
        {4, 30000, 2001, 1},                      // the copy lies far below the panel
        {1, 100000, 1, 1},                        // the copy lies right of the only column: nothing is painted
        {70000, 3, 1, 1},
    };
    for (const Case& c : cases) {
        const picture::Bitmap original = testpics::Unique(c.width, c.height);
        auto run = [&](bool clipped) {
            PanelImage image(clipped);
            image.SetPicture(testpics::Copy(original));
            DrawingSurface d(&image);
            d.XMin = -4;
            d.XMax = 4;
            d.YMin = -5.5;
            d.YMax = 10.5;
            d.PaintHomothety();
            return image.screens;
        };
        const auto unclipped = run(false);
        const auto panel = run(true);
        auto distinct = unclipped;
        distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
        EXPECT_EQ(c.unclipped, unclipped.size()) << c.width << "x" << c.height;
        EXPECT_EQ(c.panel, panel.size()) << c.width << "x" << c.height;
        EXPECT_TRUE(distinct == panel) << c.width << "x" << c.height;
    }
}

TEST(Draw, OnePixelPictureIsLeftUnchanged)
{
    Surface s;
    s.Paint(testpics::Make(1, 1, [](int32_t, int32_t) { return Rgb{1, 2, 3}; }));
    EXPECT_EQ((Rgb{1, 2, 3}), testpics::PixelAt(s.Bitmap(), 0, 0));
    EXPECT_EQ(1, s.image.repaints);
}

TEST(Draw, ThreeByThreeReadsWhatItPaintedBefore)
{
    // Row 0 maps below the picture; row 1 paints into row 2, which row 2 then reads again.
    Surface s;
    const picture::Bitmap original = testpics::Unique(3, 3);
    s.Paint(testpics::Copy(original));
    auto was = [&](int32_t c, int32_t r) { return testpics::PixelAt(original, c, r); };
    const Rgb expected[3][3] = {
        {was(0, 0), was(1, 0), was(2, 0)},
        {was(0, 1), was(1, 1), was(2, 1)},
        {was(0, 2), was(2, 1), was(2, 1)},
    };
    for (int32_t r = 0; r < 3; ++r)
        for (int32_t c = 0; c < 3; ++c)
            EXPECT_EQ(expected[r][c], testpics::PixelAt(s.Bitmap(), c, r)) << c << "," << r;
}

TEST(Draw, ColoursAreCopiedUnchanged)
{
    Surface s;
    s.Paint(testpics::Make(500, 500, [](int32_t, int32_t r) { return r < 2 ? Rgb{0, 0, 255} : Rgb{9, 9, 9}; }));
    EXPECT_EQ((Rgb{0, 0, 255}), testpics::PixelAt(s.Bitmap(), 375, 492));
}

// Counters of 16 bits would stop at column 4,463 of a picture 70,000 wide and at row 1,130 of
// one 100,000 high; every column and row 0 .. R must be drawn.
TEST(Draw, PicturesBeyondSixteenBitCountersAreDrawnInFull)
{
    {
        Surface s;
        const picture::Bitmap original = testpics::Unique(70000, 2);
        s.Paint(testpics::Copy(original));
        // The last source pixel is painted where no column up to 4,463 could reach.
        const TPixelPoint last = Image(s.d, 69999, 1);
        ASSERT_LT(last.Col, Image(s.d, 4463, 1).Col - 1000);
        EXPECT_EQ(testpics::PixelAt(original, 69999, 1), testpics::PixelAt(s.Bitmap(), last.Col, last.Row));
    }
    {
        Surface s;
        const picture::Bitmap original = testpics::Unique(3, 100000);
        s.Paint(testpics::Copy(original));
        ASSERT_EQ(66666, LastSourceRow(100000));
        // A source row near 60,000 lies above the painted area, so it is read unchanged; take
        // the last of the source rows that share its image row, whose colour stays there.
        int32_t row = 60000;
        while (Image(s.d, 2, row + 1).Row == Image(s.d, 2, row).Row)
            ++row;
        const TPixelPoint image = Image(s.d, 2, row);
        ASSERT_LT(image.Row, Image(s.d, 2, 1130).Row - 1000);
        EXPECT_EQ(testpics::PixelAt(original, 2, row), testpics::PixelAt(s.Bitmap(), image.Col, image.Row));
    }
}

TEST(Draw, RunFromFileFitsTheWindowAndRepeatsExactly)
{
    testpics::TempDir dir;
    testpics::WriteFile(dir.File("IOSM.bmp"), testpics::Random(300, 200, 7));
    Surface s;
    std::vector<std::pair<int32_t, int32_t>> clientSizes;
    auto sizer = [&](int32_t w, int32_t h) { clientSizes.emplace_back(w, h); };
    // Stored as IOSM.bmp, opened as IOsm.bmp: one file on a case-blind lookup.
    s.d.DrawHomothety(dir.File("IOsm.bmp"), sizer);
    const picture::Bitmap first = testpics::Copy(s.Bitmap());
    s.d.DrawHomothety(dir.File("IOsm.bmp"), sizer);
    EXPECT_TRUE(testpics::SamePixels(first, s.Bitmap()));
    EXPECT_EQ(300, s.image.Width());
    EXPECT_EQ(200, s.image.Height());
    EXPECT_EQ(37.5, s.d.ScaleX);
    EXPECT_EQ(131.25, s.d.OffsetY);
    EXPECT_EQ(-5.5, s.d.YMin);
    EXPECT_EQ(1.0, s.d.SourcePoint.w);
    ASSERT_EQ(2u, clientSizes.size());
    EXPECT_EQ(std::make_pair(300, 200), clientSizes[0]);
}

struct Failure {
    const char* name;
    std::vector<uint8_t> bytes;  // none: the file is missing
    bool exists;
    std::string message;  // "" : "Cannot open file " + the name asked for
};

TEST(Draw, FailedLoadEndsTheRunAndChangesNothing)
{
    const Failure cases[] = {
        {"missing", {}, false, ""},
        {"short", {'B', 'M', 1, 2, 3}, true, "Stream read error"},
        {"not a bitmap", std::vector<uint8_t>(40, 'x'), true, "Bitmap image is not valid"},
    };
    for (const Failure& c : cases) {
        testpics::TempDir dir;
        Surface s;
        s.Paint(testpics::Unique(40, 30));
        const picture::Bitmap before = testpics::Copy(s.Bitmap());
        const double scaleX = s.d.ScaleX;
        if (c.exists)
            testpics::WriteBytes(dir.File("IOSM.bmp"), c.bytes);
        bool sized = false;
        const std::string name = dir.File("IOsm.bmp");
        try {
            s.d.DrawHomothety(name, [&](int32_t, int32_t) { sized = true; });
            ADD_FAILURE() << c.name;
        } catch (const errors::Error& e) {
            EXPECT_EQ(c.message.empty() ? "Cannot open file " + name : c.message, e.what()) << c.name;
        }
        EXPECT_FALSE(sized) << c.name;
        EXPECT_EQ(40, s.image.Width()) << c.name;
        EXPECT_EQ(scaleX, s.d.ScaleX) << c.name;
        EXPECT_TRUE(testpics::SamePixels(before, s.Bitmap())) << c.name;

        // A later run retries from the file.
        testpics::WriteFile(dir.File("IOSM.bmp"), testpics::Unique(8, 6));
        s.d.DrawHomothety(name, nullptr);
        EXPECT_EQ(8, s.image.Width()) << c.name;
    }
}

TEST(Draw, ZeroLengthFileCollapsesTheClientAreaAndFailsAtTheFirstRow)
{
    testpics::TempDir dir;
    testpics::WriteBytes(dir.File("IOSM.bmp"), {});
    Surface s;
    std::pair<int32_t, int32_t> client{-1, -1};
    try {
        s.d.DrawHomothety(dir.File("IOsm.bmp"), [&](int32_t w, int32_t h) { client = {w, h}; });
        ADD_FAILURE();
    } catch (const errors::GraphicError& e) {
        EXPECT_STREQ("Scan line index out of range", e.what());
    }
    EXPECT_EQ(std::make_pair(0, 0), client);
    EXPECT_EQ(500, s.image.Width());  // the control keeps its size
    EXPECT_EQ(62.5, s.d.ScaleX);      // and the window is fitted to it
    EXPECT_EQ(0, s.image.repaints);
}

}  // namespace
