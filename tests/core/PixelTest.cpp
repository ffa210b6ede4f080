/*
 * Checks the steps DrawingSurface applies to single pixels and points: reading and writing a
 * pixel, plotting a world point, and multiplying a row vector by a 3 x 3 matrix. The pixel tests
 * share one bitmap between surface and control, so what the surface writes is read back through
 * the control. PlotPoint depends on the scales and offsets, so its tests set the world window
 * first; the transform tests use static functions and need no picture. A row outside the picture
 * raises GraphicError and arithmetic that fails raises FloatError, while a plotted point that
 * merely misses the picture is dropped without an error.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "TestPictures.h"
#include "arithmetic/ExtendedFloat.h"
#include "core/DrawingSurface.h"
#include "errors/Errors.h"

namespace {

using testpics::Rgb;

// The control is declared before the surface because members are built in that order and the
// surface is given its address. The picture arrives only after both exist, so the surface has to
// look it up through the control.
struct Surface {
    core::ImageControl image;
    DrawingSurface d{&image};
    explicit Surface(picture::Bitmap bmp) { image.SetPicture(std::move(bmp)); }
    const picture::Bitmap& Bitmap() { return image.Picture().Bitmap(); }
};

TEST(PixelAccess, PutThenGetGivesTheColourBackAndTouchesOnlyThreeBytes)
{
    Surface s(testpics::Unique(3, 3));
    const picture::Bitmap before = testpics::Copy(s.Bitmap());
    s.d.PutPixel({1, 2}, 10, 20, 30);
    uint8_t r = 0, g = 0, b = 0;
    s.d.GetPixel({1, 2}, r, g, b);
    EXPECT_EQ((Rgb{10, 20, 30}), (Rgb{r, g, b}));
    // Blue, green, red in memory; RowStart is the row last fetched.
    EXPECT_EQ(s.Bitmap().ScanLine(2), s.d.RowStart);
    // Column 1 starts at byte 3 * 1 = 3, so blue (30) is at index 3 and red (10) at index 5.
    EXPECT_EQ(30, s.d.RowStart[3]);
    EXPECT_EQ(10, s.d.RowStart[5]);
    for (int32_t row = 0; row < 3; ++row)
        for (int32_t col = 0; col < 3; ++col)
            if (row != 2 || col != 1) {
                EXPECT_EQ(testpics::PixelAt(before, col, row), testpics::PixelAt(s.Bitmap(), col, row));
            }
}

TEST(PixelAccess, RowsOutsideThePictureAreRefused)
{
    Surface s(testpics::Unique(3, 3));
    uint8_t r, g, b;
    // The rows just before the first and just after the last of 0 .. 2, then the most negative
    // value a row can have.
    for (int32_t row : {-1, 3, std::numeric_limits<int32_t>::min()}) {
        try {
            s.d.GetPixel({0, row}, r, g, b);
            ADD_FAILURE() << row;
        } catch (const errors::GraphicError& e) {
            EXPECT_STREQ("Scan line index out of range", e.what());
        }
        EXPECT_THROW(s.d.PutPixel({0, row}, 1, 2, 3), errors::GraphicError);
    }
    // Braces are needed here: with parentheses the line would declare a function. A picture
    // without rows refuses even row 0.
    Surface empty{picture::Bitmap()};
    EXPECT_THROW(empty.d.GetPixel({0, 0}, r, g, b), errors::GraphicError);
}

// One point and the pixel it should paint; col and row count only when written is true.
struct Plot {
    double x, y;
    bool written;
    int32_t col, row;
};

TEST(PixelAccess, PlotPointClipsAfterRoundingWithStrictUpperBounds)
{
    // 512 x 512 under the window -4..4, -5.5..10.5: 64 pixels a unit, origin at (256, 336).
    const double dx = 1.0 / 64, dy = 1.0 / 32;
    // Vertically 512 / 16 gives 32 pixels a unit, hence dy. The scales are powers of two, so these
    // positions are exact and the halves are true ties: -4 - dx / 2 gives 256 - 256 - 0.5 = -0.5.
    const Plot cases[] = {
        {-4, 10.5, true, 0, 0},               // left and top edges are inside
        {4, 0, false, 0, 0},                  // right edge maps to column Width
        {0, -5.5, false, 0, 0},               // bottom edge maps to row Height
        {4 - dx, -5.5 + dy, true, 511, 511},  // the bottom-right pixel
        {-4 - dx, 0, false, 0, 0},            // column -1
        {0, 10.5 + dy, false, 0, 0},          // row -1
        {-4 - dx / 2, 0, true, 0, 336},       // -0.5 goes to the even 0
        {-4 - 3 * dx / 2, 0, false, 0, 0},    // -1.5 goes to -2
    };
    for (const Plot& c : cases) {
        Surface s(testpics::Make(512, 512, [](int32_t, int32_t) { return Rgb{0, 0, 0}; }));
        s.d.SetWorldWindow(-4, 4, -5.5, 10.5);
        s.d.PlotPoint({c.x, c.y, 1.0}, 255, 128, 1);
        int painted = 0;
        for (int32_t row = 0; row < 512; ++row)
            for (int32_t col = 0; col < 512; ++col)
                if (testpics::PixelAt(s.Bitmap(), col, row) == Rgb{255, 128, 1}) {
                    // Searching the whole picture also catches a point that should be clipped but
                    // was painted somewhere else.
                    ++painted;
                    EXPECT_EQ(c.col, col) << c.x << "," << c.y;
                    EXPECT_EQ(c.row, row) << c.x << "," << c.y;
                }
        EXPECT_EQ(c.written ? 1 : 0, painted) << c.x << "," << c.y;
    }
}

TEST(PixelAccess, PlotPointIgnoresW)
{
    for (double w : {0.0, 1.0, 5.0, std::nan("")}) {
        Surface s(testpics::Make(500, 500, [](int32_t, int32_t) { return Rgb{0, 0, 0}; }));
        s.d.SetWorldWindow(-4, 4, -5.5, 10.5);
        s.d.PlotPoint({1.0, 2.0, w}, 0, 0, 255);
        // Column: 250 + 1 * 62.5 = 312.5, a tie that goes to the even 312. Row: 328.125 - 2 *
        // 31.25 = 265.625, which rounds to 266.
        EXPECT_EQ((Rgb{0, 0, 255}), testpics::PixelAt(s.Bitmap(), 312, 266)) << w;
    }
}

TEST(PixelAccess, PlotPointFarAwayIsAnErrorNotAClip)
{
    Surface s(testpics::Unique(500, 500));
    s.d.SetWorldWindow(-4, 4, -5.5, 10.5);
    // At 62.5 pixels a unit, 3.5e7 maps to about 2.19e9, beyond the 32-bit maximum of
    // 2,147,483,647. 3.4e7 maps to about 2.13e9, which still fits and is then clipped as an
    // ordinary column past the right edge.
    EXPECT_THROW(s.d.PlotPoint({3.5e7, 0, 1}, 1, 2, 3), errors::FloatError);
    EXPECT_NO_THROW(s.d.PlotPoint({3.4e7, 0, 1}, 1, 2, 3));
}

TEST(Transform, HomothetyOfAPoint)
{
    TMatrix3 m;
    DrawingSurface::MakeHomothety(-0.5, m);
    TVector3 r;
    DrawingSurface::TransformPoint({2, -4, 1}, m, r);
    EXPECT_EQ(-1.0, r.x);
    EXPECT_EQ(2.0, r.y);
    EXPECT_EQ(1.0, r.w);
}

TEST(Transform, MakeHomothetyWritesEveryEntry)
{
    TMatrix3 m;
    // Filled with a value the function never writes here, so an entry it skipped would show.
    for (auto& row : m.M)
        for (double& e : row)
            e = 9.0;
    DrawingSurface::MakeHomothety(1.0, m);
    for (int k = 0; k < 3; ++k)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(k == c ? 1.0 : 0.0, m.M[k][c]);
    TVector3 r;
    DrawingSurface::TransformPoint({-0.0, 3.0, 1.0}, m, r);
    EXPECT_EQ(0.0, r.x);
    // The comparison above takes -0.0 and 0.0 as equal, so the sign needs its own check.
    EXPECT_FALSE(std::signbit(r.x));  // sums start from +0.0
    EXPECT_EQ(3.0, r.y);
}

TEST(Transform, ResultMayShareStorageWithItsInputs)
{
    TMatrix3 m;
    DrawingSurface::MakeHomothety(-0.5, m);
    m.M[2][0] = 10.0;  // a translation, so a half-updated input would show
    TVector3 v{2, -4, 1};
    DrawingSurface::TransformPoint(v, m, v);
    // Row 2 of the matrix is weighted by w: 2 * -0.5 + -4 * 0 + 1 * 10 = 9.
    EXPECT_EQ(9.0, v.x);
    EXPECT_EQ(2.0, v.y);
    EXPECT_EQ(1.0, v.w);

    // The result written over the matrix's first row.
    TVector3& row0 = *reinterpret_cast<TVector3*>(&m.M[0][0]);
    DrawingSurface::TransformPoint({2, -4, 1}, m, row0);
    EXPECT_EQ(9.0, m.M[0][0]);
    EXPECT_EQ(2.0, m.M[0][1]);
    EXPECT_EQ(1.0, m.M[0][2]);
}

TEST(Transform, ProductsKeepTheExtendedSignificand)
{
    TMatrix3 m;
    DrawingSurface::MakeHomothety(1.0, m);
    m.M[0][0] = 0.1;
    m.M[1][0] = 0.7;
    TVector3 r;
    DrawingSurface::TransformPoint({0.1, 0.1, 1}, m, r);
    // x is 0.1 * 0.1 + 0.1 * 0.7, rounded to double once, after the sum.
    EXPECT_EQ(0.08, r.x);
    // Rounding each product to double first gives the double just below.
    const volatile double p1 = 0.1 * 0.1, p2 = 0.1 * 0.7;
    // Shows that these inputs can tell the two ways of rounding apart; volatile keeps each product
    // a separate double.
    EXPECT_EQ(std::nextafter(0.08, 0.0), p1 + p2);
}

TEST(Transform, OverflowAndInvalidOperationsAreErrors)
{
    TMatrix3 m;
    DrawingSurface::MakeHomothety(1.0, m);
    m.M[1][0] = 1.0;
    TVector3 r;
    try {
        // Each product fits in a double, but x = 1e308 + 1e308 = 2e308 is above the largest one,
        // about 1.8e308.
        DrawingSurface::TransformPoint({1e308, 1e308, 1}, m, r);
        ADD_FAILURE();
    } catch (const errors::FloatError& e) {
        EXPECT_STREQ(arithmetic::kOverflow, e.what());
    }
    // Also clears the 1.0 in M[1][0], so that x no longer depends on y.
    DrawingSurface::MakeHomothety(1.0, m);
    const double inf = std::numeric_limits<double>::infinity();
    try {
        // x is inf * 1 plus zeros, which is valid and gets stored; y then meets inf * 0 and
        // raises. A failed call can therefore leave its result partly written.
        DrawingSurface::TransformPoint({inf, 0, 1}, m, r);
        ADD_FAILURE();
    } catch (const errors::FloatError& e) {
        EXPECT_STREQ(arithmetic::kInvalidOperation, e.what());
    }
    // The components not yet reached stay +0.0.
    EXPECT_TRUE(std::isinf(r.x));
    EXPECT_EQ(0.0, r.y);
    EXPECT_EQ(0.0, r.w);
}

TEST(Transform, NaNInputsPassButInvalidSumsAndProductsDoNot)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    TMatrix3 m;
    DrawingSurface::MakeHomothety(1.0, m);
    m.M[1][0] = 1.0;  // r.x = x + y
    // The third input already fails in x, where inf + -inf has no value. In the last one the NaN
    // reaches every component, because NaN * 0 is NaN too.
    const struct {
        TVector3 v;
        bool invalid;
    } cases[] = {
        {{nan, 1, 1}, false},  // a quiet NaN travels through without an error
        {{inf, 1, 1}, true},   // r.y meets inf * 0
        {{inf, -inf, 1}, true},
        {{1, 2, nan}, false},
    };
    for (const auto& c : cases) {
        TVector3 r;
        bool raised = false;
        try {
            DrawingSurface::TransformPoint(c.v, m, r);
        } catch (const errors::FloatError& e) {
            raised = true;
            EXPECT_STREQ(arithmetic::kInvalidOperation, e.what());
        }
        EXPECT_EQ(c.invalid, raised) << c.v.x << " " << c.v.y << " " << c.v.w;
    }
}

}  // namespace
