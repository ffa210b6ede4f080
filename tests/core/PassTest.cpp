// The pixel pass against its definition, the pixel-by-pixel steps: on seeded random pictures and
// matrices, the same pixels, the same screens repainted, the same error at the same step and the
// same fields afterwards.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "TestPictures.h"
#include "core/DrawingSurface.h"
#include "errors/Errors.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

uint64_t Hash(const uint8_t* bytes, std::size_t size, uint64_t h = 14695981039346656037u)
{
    for (std::size_t i = 0; i < size; ++i)
        h = (h ^ bytes[i]) * 1099511628211u;
    return h;
}

// Records what the screen would show at each immediate repaint: the hash of the whole picture.
class RecordingImage : public core::ImageControl {
public:
    std::vector<uint64_t> screens;
    void RepaintNow() override
    {
        const picture::Bitmap& b = Picture().Bitmap();
        screens.push_back(b.Empty() ? 0 : Hash(b.Bits(), b.SizeInBytes()));
    }
};

// Everything a pass leaves behind. Doubles are kept as their bits, so that -0.0 and NaN count.
struct Outcome {
    std::string error;
    std::vector<uint64_t> screens;
    std::vector<uint64_t> fields;
    int64_t rowStart = 0;
    uint64_t pixels = 0;
};

struct World {
    double left = -4, right = 4, bottom = -5.5, top = 10.5;
};

Outcome RunPass(const picture::Bitmap& picture, const World& world, const TMatrix3& m, bool pixelByPixel)
{
    RecordingImage image;
    image.SetPicture(testpics::Copy(picture));
    DrawingSurface d(&image);
    // Known values in every field, so that a step that fails early shows it left them alone.
    d.SourcePoint = {7.0, 8.0, 9.0};
    d.TargetPoint = {-1.0, -2.0, -3.0};
    d.Red = 11;
    d.Green = 12;
    d.Blue = 13;
    Outcome o;
    try {
        d.SetWorldWindow(world.left, world.right, world.bottom, world.top);
        d.SourcePoint.w = 1.0;
        if (pixelByPixel)
            d.PaintPassPixelByPixel(m);
        else
            d.PaintPass(m);
    } catch (const errors::Error& e) {
        o.error = e.what();
    }
    o.screens = image.screens;
    for (double v : {d.ScaleX, d.ScaleY, d.OffsetX, d.OffsetY, d.SourcePoint.x, d.SourcePoint.y, d.SourcePoint.w,
                     d.TargetPoint.x, d.TargetPoint.y, d.TargetPoint.w})
        o.fields.push_back(std::bit_cast<uint64_t>(v));
    o.fields.push_back(d.Red * 65536u + d.Green * 256u + d.Blue);
    const picture::Bitmap& b = image.Picture().Bitmap();
    o.rowStart = d.RowStart ? d.RowStart - b.Bits() : -1;
    o.pixels = b.Empty() ? 0 : Hash(b.Bits(), b.SizeInBytes());
    return o;
}

void ExpectSameOutcome(const picture::Bitmap& picture, const World& world, const TMatrix3& m, const std::string& what)
{
    const Outcome steps = RunPass(picture, world, m, true);
    const Outcome pass = RunPass(picture, world, m, false);
    EXPECT_EQ(steps.error, pass.error) << what;
    EXPECT_EQ(steps.pixels, pass.pixels) << what;
    EXPECT_EQ(steps.screens, pass.screens) << what;
    EXPECT_EQ(steps.fields, pass.fields) << what;
    EXPECT_EQ(steps.rowStart, pass.rowStart) << what;
}

TMatrix3 Matrix(double kx, double ky, double tx = 0, double ty = 0)
{
    TMatrix3 m;
    m.M[0][0] = kx;
    m.M[1][1] = ky;
    m.M[2][0] = tx;
    m.M[2][1] = ty;
    m.M[2][2] = 1.0;
    return m;
}

TMatrix3 With(TMatrix3 m, int k, int c, double v)
{
    m.M[k][c] = v;
    return m;
}

struct Case {
    const char* name;
    TMatrix3 m;
    World world;
    const char* error;  // what the steps raise: "" when they run to the end
};

std::vector<Case> Cases()
{
    // With these weights of x and y in w, w overflows only near the bottom-left corner of the
    // rows read: at no point of row 0 and of the last column, whatever the picture's size.
    const double corner = -std::ldexp(1.0, 970) / 4.1;
    const char* const invalid = "Invalid floating point operation";
    const char* const overflow = "Floating point overflow";
    return {
        {"the homothety", Matrix(-0.5, -0.5), {}, ""},
        {"ratio 0.5", Matrix(0.5, 0.5), {}, ""},
        {"identity", Matrix(1, 1), {}, ""},
        {"half turn", Matrix(-1, -1), {}, ""},
        {"ratio 2", Matrix(2, 2), {}, ""},
        {"ratio 0: every pixel to the origin", Matrix(0, 0), {}, ""},
        {"ratio -0", Matrix(-0.0, -0.0), {}, ""},
        {"different ratios and a shift", Matrix(-0.37, 0.81, 0.3, -1.7), {}, ""},
        {"zero weights of either sign", With(With(Matrix(-0.5, -0.5), 1, 0, -0.0), 0, 1, -0.0), {}, ""},
        {"tiny ratio", Matrix(1e-300, 1e-300), {}, ""},
        {"w from x alone", With(Matrix(-0.5, -0.5), 0, 2, 0.25), {}, ""},
        {"w from y alone", With(Matrix(-0.5, -0.5), 1, 2, -0.25), {}, ""},
        {"shear in x", With(Matrix(-0.5, -0.5), 1, 0, 0.3), {}, ""},
        {"shear in y", With(Matrix(-0.5, -0.5), 0, 1, -0.2), {}, ""},
        {"quarter turn", With(With(Matrix(0, 0), 0, 1, 1.0), 1, 0, -1.0), {}, ""},
        {"perspective", With(With(Matrix(-0.5, -0.5), 0, 2, 0.1), 1, 2, 0.1), {}, ""},
        {"ratio that overflows", Matrix(1e308, 1e308), {}, overflow},
        {"ratio beyond the pixel range", Matrix(1e9, 1e9), {}, invalid},
        {"infinite ratio", Matrix(kInf, kInf), {}, invalid},
        {"NaN ratio", Matrix(kNaN, -0.5), {}, invalid},
        {"the widest world window", Matrix(-0.5, -0.5), {-DBL_MAX, DBL_MAX, -DBL_MAX, DBL_MAX}, ""},
        {"an infinite world window", Matrix(-0.5, -0.5), {-4, 4, -5.5, kInf}, invalid},
        {"NaN world window", Matrix(-0.5, -0.5), {-4, 4, -5.5, kNaN}, invalid},
        // Rows leave the pixel range part way down: row 0 is painted, then comes the error.
        {"rows beyond the pixel range from row 22 on", Matrix(-0.5, 1e8, 0, -10.5e8), {}, invalid},
        {"rows beyond the pixel range from a later block on", Matrix(-0.5, 1e7, 0, -10.5e7), {}, invalid},
        {"columns beyond the pixel range from a middle column on", Matrix(1e8, -0.5, 4e8, 0), {}, invalid},
        {"w overflows only inside",
         With(With(With(Matrix(-0.5, -0.5), 0, 2, corner), 1, 2, corner), 2, 2, DBL_MAX),
         {},
         overflow},
    };
}

// One picture size each, so that the sizes run side by side.
struct PassSize {
    int32_t width, height;
    uint32_t seed;
};

class PassOnSize : public testing::TestWithParam<PassSize> { };

TEST_P(PassOnSize, GivesWhatThePixelByPixelStepsGive)
{
    const PassSize size = GetParam();
    const picture::Bitmap picture = testpics::Random(size.width, size.height, size.seed);
    for (const Case& c : Cases())
        ExpectSameOutcome(picture, c.world, c.m,
                          std::string(c.name) + " on " + std::to_string(size.width) + "x" +
                              std::to_string(size.height));
}

INSTANTIATE_TEST_SUITE_P(Pass, PassOnSize,
                         testing::Values(PassSize{1, 1, 1}, PassSize{2, 2, 2}, PassSize{3, 3, 3}, PassSize{7, 5, 4},
                                         PassSize{64, 48, 5}, PassSize{300, 479, 6}, PassSize{500, 500, 7},
                                         PassSize{1, 1000, 8}, PassSize{3, 1000, 9}, PassSize{70000, 3, 10}),
                         [](const testing::TestParamInfo<PassSize>& test) {
                             return std::to_string(test.param.width) + "x" + std::to_string(test.param.height);
                         });

// The cases mean what they say: each error comes where it is meant to, on a picture the
// homothety fills.
TEST(Pass, CasesRaiseTheirErrors)
{
    const picture::Bitmap picture = testpics::Random(500, 500, 3);
    for (const Case& c : Cases()) {
        const Outcome steps = RunPass(picture, c.world, c.m, true);
        EXPECT_EQ(c.error, steps.error) << c.name;
    }
    // The rows fail after row 0 was painted and repainted; the columns part way along row 0;
    // the overflow of w only in the last rows, where y is below zero.
    const std::vector<Case> cases = Cases();
    const Outcome rows = RunPass(picture, {}, cases[cases.size() - 4].m, true);
    EXPECT_EQ(1u, rows.screens.size());
    EXPECT_LT(std::bit_cast<double>(rows.fields[5]), 10.0);  // SourcePoint.y: past row 0
    const Outcome later = RunPass(picture, {}, cases[cases.size() - 3].m, true);
    EXPECT_LT(std::bit_cast<double>(later.fields[5]), 10.5 - 100 * 16.0 / 500);  // past row 100
    const Outcome columns = RunPass(picture, {}, cases[cases.size() - 2].m, true);
    EXPECT_GT(std::bit_cast<double>(columns.fields[4]), -3.9);  // SourcePoint.x: past column 0
    EXPECT_EQ(10.5, std::bit_cast<double>(columns.fields[5]));
    const Outcome corner = RunPass(picture, {}, cases.back().m, true);
    EXPECT_LT(std::bit_cast<double>(corner.fields[5]), 0.0);
}

TEST(Pass, SeededRandomRatiosAndShifts)
{
    std::mt19937 gen(12345);
    std::uniform_real_distribution<double> ratio(-3.0, 3.0);
    std::uniform_real_distribution<double> shift(-6.0, 6.0);
    std::uniform_int_distribution<int32_t> side(1, 120);
    for (int i = 0; i < 200; ++i) {
        const int32_t w = side(gen), h = side(gen);
        const picture::Bitmap picture = testpics::Random(w, h, static_cast<uint32_t>(gen()));
        const TMatrix3 m = Matrix(ratio(gen), ratio(gen), shift(gen), shift(gen));
        ExpectSameOutcome(picture, {}, m, "case " + std::to_string(i));
    }
}

// A picture loaded from a file stored top row first is drawn as the same picture stored bottom
// row first.
TEST(Pass, TopDownFileIsDrawnAsItsBottomUpTwin)
{
    testpics::TempDir dir;
    const picture::Bitmap picture = testpics::Random(123, 77, 9);
    testpics::WriteFile(dir.File("bottom-up.bmp"), picture);
    std::vector<uint8_t> bytes = testpics::ReadBytes(dir.File("bottom-up.bmp"));
    // The height negated, and the rows in the other order.
    const int32_t height = -77;
    for (std::size_t i = 0; i < 4; ++i)
        bytes[22 + i] = static_cast<uint8_t>(static_cast<uint32_t>(height) >> (8 * i));
    const std::size_t stride = picture.Stride();
    std::vector<uint8_t> rows(bytes.begin() + 54, bytes.end());
    for (int32_t r = 0; r < 77; ++r)
        std::copy_n(rows.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(76 - r) * stride), stride,
                    bytes.begin() + 54 + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(r) * stride));
    testpics::WriteBytes(dir.File("top-down.bmp"), bytes);

    RecordingImage image;
    DrawingSurface d(&image);
    d.DrawHomothety(dir.File("top-down.bmp"), nullptr);
    const Outcome steps = RunPass(picture, {}, Matrix(-0.5, -0.5), true);
    const picture::Bitmap& drawn = image.Picture().Bitmap();
    EXPECT_EQ(steps.pixels, Hash(drawn.Bits(), drawn.SizeInBytes()));
}

// A picture that loaded as empty leaves the control its size: both fail at row 0.
TEST(Pass, EmptyPictureFailsAtTheFirstRow)
{
    const Outcome steps = RunPass(picture::Bitmap(), {}, Matrix(-0.5, -0.5), true);
    EXPECT_EQ("Scan line index out of range", steps.error);
    ExpectSameOutcome(picture::Bitmap(), {}, Matrix(-0.5, -0.5), "empty");
}

}  // namespace
