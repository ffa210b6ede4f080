/*
 * Checks how a drawing surface maps world coordinates to image pixels and back. SetWorldWindow
 * derives the scales and offsets from the window edges and the current image size; the conversions
 * then read those stored fields, so it has to run first. World y grows upwards while pixel y grows
 * downwards, so the top edge lands on row 0. Results that cannot be represented are expected as
 * errors::FloatError, with the message telling which arithmetic condition arose.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "arithmetic/ExtendedFloat.h"
#include "core/DrawingSurface.h"
#include "errors/Errors.h"

namespace {

// The image is declared before the surface that takes its address, so it is constructed first and
// destroyed last. A copy's surface would still point at the first object's image.
struct Surface {
    core::ImageControl image;
    DrawingSurface d{&image};
    Surface(int32_t w, int32_t h) { image.SetSize(w, h); }
};

// For 500 x 500 and the window below, ScaleX = 500 / 8 = 62.5 and OffsetX = 4 * 62.5 = 250; ScaleY
// = 500 / 16 = 31.25 and OffsetY = 10.5 * 31.25 = 328.125.
struct Mapping {
    int32_t width, height;
    double scaleX, offsetX, scaleY, offsetY;
};

TEST(WorldWindow, ScalesAndOffsetsFollowTheImageSize)
{
    const Mapping cases[] = {
        {500, 500, 62.5, 250, 31.25, 328.125},
        {300, 200, 37.5, 150, 12.5, 131.25},
        {512, 512, 64, 256, 32, 336},
        {300, 479, 37.5, 150, 29.9375, 314.34375},
    };
    for (const Mapping& c : cases) {
        Surface s(c.width, c.height);
        s.d.SetWorldWindow(-4, 4, -5.5, 10.5);
        // Exact comparison holds because the spans, 8 and 16, are powers of two, so these
        // quotients have no rounding error.
        EXPECT_EQ(c.scaleX, s.d.ScaleX) << c.width;
        EXPECT_EQ(c.offsetX, s.d.OffsetX) << c.width;
        EXPECT_EQ(c.scaleY, s.d.ScaleY) << c.height;
        EXPECT_EQ(c.offsetY, s.d.OffsetY) << c.height;
    }
}

struct Conversion {
    int32_t size;  // square image
    char axis;     // 'x' or 'y'
    double world;
    int32_t pixel;
};

TEST(WorldWindow, WorldToPixelRoundsTheExtendedValueTiesToEven)
{
    // At size 512, x = 0.0078125 gives 0.5 + 256 = 256.5, which goes to the even 256, while
    // 0.0234375 gives 257.5 and goes to 258. For y the product is subtracted: 336 - 0.5 = 335.5
    // goes to 336.
    const Conversion cases[] = {
        {500, 'x', -4, 0},
        {500, 'x', 0, 250},
        {500, 'x', 4, 500},
        {500, 'y', 10.5, 0},
        {500, 'y', 0, 328},
        {500, 'y', -5.5, 500},
        {512, 'x', 0.0078125, 256},
        {512, 'x', 0.0234375, 258},
        {512, 'x', -4.0078125, 0},
        {512, 'y', 0.015625, 336},
        {512, 'y', 0.046875, 334},
        // The double nearest 1.976 lies below it; the extended product keeps that, so 373.4999..
        {500, 'x', 1.976, 373},
        {500, 'x', 3.4e7, 2125000250},
    };
    for (const Conversion& c : cases) {
        Surface s(c.size, c.size);
        s.d.SetWorldWindow(-4, 4, -5.5, 10.5);
        const int32_t got = c.axis == 'x' ? s.d.WorldToPixelX(c.world) : s.d.WorldToPixelY(c.world);
        EXPECT_EQ(c.pixel, got) << c.size << " " << c.axis << " " << c.world;
    }
}

TEST(WorldWindow, DoubleIntermediatesWouldGiveTheOtherPixel)
{
    // Guards the test above: with the product rounded to double first, 1.976 is an exact tie.
    const double product = 62.5 * 1.976;
    // Ties to even would turn 373.5 into 374, not the 373 expected above.
    EXPECT_EQ(373.5, product + 250.0);
}

TEST(WorldWindow, PixelToWorldGivesTheWindowEdges)
{
    Surface s(500, 500);
    s.d.SetWorldWindow(-4, 4, -5.5, 10.5);
    EXPECT_EQ(-4.0, s.d.PixelToWorldX(0));
    EXPECT_EQ(0.0, s.d.PixelToWorldX(250));
    EXPECT_EQ(10.5, s.d.PixelToWorldY(0));
    EXPECT_EQ(-5.5, s.d.PixelToWorldY(500));
}

TEST(WorldWindow, PositionsBeyondInt32AreInvalid)
{
    Surface s(500, 500);
    s.d.SetWorldWindow(-4, 4, -5.5, 10.5);
    const double inf = std::numeric_limits<double>::infinity();
    // 3.5e7 * 62.5 + 250 = 2187500250 exceeds the int32 maximum of 2147483647, whereas 3.4e7 in
    // the table above still fits.
    for (double x : {3.5e7, -3.5e7, inf, -inf, std::nan("")}) {
        try {
            s.d.WorldToPixelX(x);
            ADD_FAILURE() << x;
        } catch (const errors::FloatError& e) {
            EXPECT_STREQ(arithmetic::kInvalidOperation, e.what()) << x;
        }
    }
    EXPECT_THROW(s.d.WorldToPixelY(std::nan("")), errors::FloatError);
}

// Both scales are stored before either offset: a zero height span leaves the new ScaleX in place,
// but OffsetX untouched. A nonzero size over a zero span is a division by zero; 0 / 0 is an
// invalid operation.
TEST(WorldWindow, DegenerateWindowStopsAtTheFailingStep)
{
    struct Case {
        double left, right, bottom, top;
        int32_t width, height;
        const char* message;
        bool scaleXChanged;
    } cases[] = {
        {1, 1, -5.5, 10.5, 500, 500, arithmetic::kDivisionByZero, false},
        {-4, 4, 2, 2, 500, 500, arithmetic::kDivisionByZero, true},
        {1, 1, -5.5, 10.5, 0, 500, arithmetic::kInvalidOperation, false},
        {-4, 4, 2, 2, 500, 0, arithmetic::kInvalidOperation, true},
    };
    for (const Case& c : cases) {
        Surface s(c.width, c.height);
        // 7.0 is a marker that none of these cases computes, so a field still holding it was not
        // written.
        s.d.ScaleX = s.d.ScaleY = s.d.OffsetX = s.d.OffsetY = 7.0;
        try {
            s.d.SetWorldWindow(c.left, c.right, c.bottom, c.top);
            ADD_FAILURE() << "no error";
        } catch (const errors::FloatError& e) {
            EXPECT_STREQ(c.message, e.what());
        }
        EXPECT_EQ(c.scaleXChanged ? c.width / 8.0 : 7.0, s.d.ScaleX);
        EXPECT_EQ(7.0, s.d.ScaleY);
        EXPECT_EQ(7.0, s.d.OffsetX);
        EXPECT_EQ(7.0, s.d.OffsetY);
    }
}

TEST(WorldWindow, AbsurdWindowOverflows)
{
    Surface s(500, 500);
    try {
        // 500 / 1e-308 is 5e310, above the largest double, about 1.8e308.
        s.d.SetWorldWindow(0, 1e-308, -5.5, 10.5);
        ADD_FAILURE();
    } catch (const errors::FloatError& e) {
        EXPECT_STREQ(arithmetic::kOverflow, e.what());
    }
}

TEST(WorldWindow, ZeroSizedImage)
{
    Surface s(0, 0);
    s.d.SetWorldWindow(-4, 4, -5.5, 10.5);
    EXPECT_EQ(0.0, s.d.ScaleX);
    EXPECT_EQ(0.0, s.d.OffsetY);
    EXPECT_EQ(0, s.d.WorldToPixelX(123.0));
    EXPECT_EQ(0, s.d.WorldToPixelY(-1e300));
    const struct {
        int32_t pixel;
        const char* message;
    } cases[] = {{0, arithmetic::kInvalidOperation}, {1, arithmetic::kDivisionByZero}};
    // With scale and offset both 0, pixel 0 becomes 0 / 0 and pixel 1 a nonzero value over 0,
    // hence the two messages.
    for (const auto& c : cases) {
        for (bool x : {true, false}) {
            try {
                x ? s.d.PixelToWorldX(c.pixel) : s.d.PixelToWorldY(c.pixel);
                ADD_FAILURE() << c.pixel;
            } catch (const errors::FloatError& e) {
                EXPECT_STREQ(c.message, e.what()) << c.pixel << x;
            }
        }
    }
    // Zero times infinity is NaN, so a zero scale does not turn infinity into pixel 0 as it does
    // finite values.
    EXPECT_THROW(s.d.WorldToPixelX(std::numeric_limits<double>::infinity()), errors::FloatError);
}

TEST(WorldWindow, FieldsAreZeroAtCreation)
{
    Surface s(500, 500);
    // No window has been set, so scale and offset are still 0 and 1e9 maps to 0.
    EXPECT_EQ(0, s.d.WorldToPixelX(1e9));
    EXPECT_EQ(nullptr, s.d.RowStart);
    EXPECT_EQ(0.0, s.d.XMax);
    EXPECT_EQ(0.0, s.d.SourcePoint.w);
    EXPECT_EQ(0, s.d.Blue);
}

TEST(WorldWindow, InvertedWindowMirrors)
{
    Surface s(500, 500);
    // Swapped edges make the scales negative: ScaleX = 500 / -8 = -62.5 and OffsetX = 250, so x =
    // 4 gives 0 and x = -4 gives 500.
    s.d.SetWorldWindow(4, -4, 10.5, -5.5);
    EXPECT_EQ(0, s.d.WorldToPixelX(4));
    EXPECT_EQ(0, s.d.WorldToPixelY(-5.5));
    EXPECT_EQ(500, s.d.WorldToPixelX(-4));
}

}  // namespace
