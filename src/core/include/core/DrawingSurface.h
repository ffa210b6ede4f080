#pragma once
// The drawing surface: the world window laid over the picture of Image1, pixel access, the
// homogeneous transform, and the Draw run that paints the homothety. Plain C++ with no window
// system, so the window (TDraw2D) and homothety-render share this one implementation.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "arithmetic/ExtendedFloat.h"
#include "core/ImageControl.h"

// A homogeneous plane point; a world point has w = 1.
struct TVector3 {
    double x = 0.0;
    double y = 0.0;
    double w = 0.0;
};

// Stored row by row: M[k][c] is the weight of input component k (x, y, w) in output component c.
struct TMatrix3 {
    double M[3][3] = {};
};

struct TPixelPoint {
    int32_t Col = 0;
    int32_t Row = 0;
};

class DrawingSurface {
public:
    // The image control whose picture is drawn on. Not owned.
    core::ImageControl* Image1 = nullptr;

    uint8_t* RowStart = nullptr;
    double ScaleX = 0.0;
    double ScaleY = 0.0;
    double OffsetX = 0.0;
    double OffsetY = 0.0;
    TVector3 SourcePoint;
    TVector3 TargetPoint;
    double XMin = 0.0;
    double XMax = 0.0;
    double YMin = 0.0;
    double YMax = 0.0;
    uint8_t Red = 0;
    uint8_t Green = 0;
    uint8_t Blue = 0;

    explicit DrawingSurface(core::ImageControl* image = nullptr) : Image1(image) { }

    // World window -> pixels, from Image1's current size. The fields are stored one by one, so a
    // step that fails leaves its own and every later field unchanged.
    void SetWorldWindow(double left, double right, double bottom, double top);
    int32_t WorldToPixelX(double x) const;
    int32_t WorldToPixelY(double y) const;
    double PixelToWorldX(int32_t column) const;
    double PixelToWorldY(int32_t row) const;

    // Direct access to the picture's pixel memory; no bounds tests, no repaint.
    void PutPixel(TPixelPoint p, uint8_t red, uint8_t green, uint8_t blue);
    void GetPixel(TPixelPoint p, uint8_t& red, uint8_t& green, uint8_t& blue);
    // Writes the pixel the world point maps to, when it lies inside Image1; w is not read.
    void PlotPoint(TVector3 point, uint8_t red, uint8_t green, uint8_t blue);

    // r := v M, with v a row vector. r may share storage with v or M.
    static void TransformPoint(TVector3 v, TMatrix3 M, TVector3& r);
    // The homothety of ratio k about the world origin.
    static void MakeHomothety(double k, TMatrix3& M);

    // One Draw run: load the picture, fit the world window x -4..4, y -5.5..10.5 over it, and
    // paint the image of its upper two thirds under the homothety of ratio -0.5 about the origin,
    // repainting Image1 after every tenth row (PaintPass). setClientSize lets a window follow the
    // picture.
    using ClientSizer = std::function<void(int32_t width, int32_t height)>;
    void DrawHomothety(const files::NamedFile& source, const ClientSizer& setClientSize);
    // Steps of the run after the load: the world window, the matrix and the pixel pass.
    void PaintHomothety();

    // The pixel pass with the matrix M over rows 0 .. LastSourceRow of Image1, repainting it
    // after rows 0, 10, 20, ...: the first time in any case, later only when a pixel of the part
    // that Image1 shows (ShownWidth x ShownHeight) has been painted since. The pixel-by-pixel
    // steps are the definition of the pass: for each pixel its world point, its colour, the
    // transformed point and the plot, through the fields above. PaintPass gives exactly their
    // result (pixels, fields, the error and the step it is raised at), computing what depends on
    // the column alone once per column and what depends on the row alone once per row, so that
    // its loop over the pixels only moves bytes.
    void PaintPass(const TMatrix3& M);
    void PaintPassPixelByPixel(const TMatrix3& M);

private:
    void BeginPass();
    void PixelStepsFrom(const TMatrix3& M, int32_t firstRow);
    void EndOfRow(int32_t row);

    // The steps of PaintPass (Graph2d_2005.cpp): the tables it computes once before its rows,
    // then each row's pixels moved through them.
    struct PassTables;
    bool MakeColumnTables(const TMatrix3& M, PassTables& tables);
    bool FillColumnTable(const TMatrix3& M, PassTables& tables);
    void MakeColumnMoves(int32_t width);
    int32_t PaintBlock(const TMatrix3& M, const PassTables& tables, int32_t first, int32_t count);
    bool PaintRow(picture::Bitmap& bitmap, const PassTables& tables, int32_t row, int32_t targetRow);

    // The column tables, kept between runs so that a pass allocates only when the width grows.
    // Of every column, the column its pixels are painted at, or -1 when that lies outside Image1;
    std::vector<int32_t> targetColumns_;
    // and of every column painted, the column whose pixel stays there: the last one painted there.
    struct ColumnMove {
        int32_t into;
        int32_t from;
    };
    std::vector<ColumnMove> columnMoves_;
    // The part of Image1 that can be on screen, and whether a pixel inside it was painted since
    // the run's last immediate repaint: a repaint that cannot change the screen is skipped.
    int32_t shownWidth_ = 0;
    int32_t shownHeight_ = 0;
    bool shownChanged_ = false;
    bool repainted_ = false;
};

// The operations the pass runs for every pixel are defined here, so that the pass in
// Graph2d_2005.cpp inlines them: the same steps on the same fields, without a call for each.

// A NaN in the product or the sum (inf * 0, inf - inf, or a NaN argument) ends as the invalid
// operation, raised by the operation or by the rounding to an integer: the same error either
// way, raised before any pixel is touched.
inline int32_t DrawingSurface::WorldToPixelX(double x) const
{
    return arithmetic::RoundToInt32(arithmetic::AddProduct(OffsetX, ScaleX, x));
}

inline int32_t DrawingSurface::WorldToPixelY(double y) const
{
    return arithmetic::RoundToInt32(arithmetic::Sub(OffsetY, arithmetic::Mul(ScaleY, y)));
}

inline double DrawingSurface::PixelToWorldX(int32_t column) const
{
    return arithmetic::Store(arithmetic::Div(arithmetic::Sub(column, OffsetX), ScaleX));
}

inline double DrawingSurface::PixelToWorldY(int32_t row) const
{
    return arithmetic::Store(arithmetic::Div(arithmetic::Sub(OffsetY, row), ScaleY));
}

inline void DrawingSurface::PutPixel(TPixelPoint p, uint8_t red, uint8_t green, uint8_t blue)
{
    picture::Bitmap& bitmap = Image1->Picture().Bitmap();
    RowStart = bitmap.ScanLine(p.Row);
    uint8_t* pixel = RowStart + 3 * static_cast<std::ptrdiff_t>(p.Col);
    if (p.Col < shownWidth_ && p.Row < shownHeight_)
        shownChanged_ = true;
    pixel[0] = blue;
    pixel[1] = green;
    pixel[2] = red;
}

inline void DrawingSurface::GetPixel(TPixelPoint p, uint8_t& red, uint8_t& green, uint8_t& blue)
{
    picture::Bitmap& bitmap = Image1->Picture().Bitmap();
    RowStart = bitmap.ScanLine(p.Row);
    const uint8_t* pixel = RowStart + 3 * static_cast<std::ptrdiff_t>(p.Col);
    blue = pixel[0];
    green = pixel[1];
    red = pixel[2];
}

inline void DrawingSurface::PlotPoint(TVector3 point, uint8_t red, uint8_t green, uint8_t blue)
{
    const int32_t column = WorldToPixelX(point.x);
    const int32_t row = WorldToPixelY(point.y);
    // Signed tests in this order; both upper bounds are strict.
    if (column < 0 || column >= Image1->Width() || row < 0 || row >= Image1->Height())
        return;
    PutPixel({column, row}, red, green, blue);
}

// Forced inline: as a call, v and M are copied to the stack for every pixel, and reading v back
// right after SourcePoint.x was stored stalls the processor's store forwarding.
[[gnu::always_inline]] inline void DrawingSurface::TransformPoint(TVector3 v, TMatrix3 M, TVector3& r)
{
    // v and M arrived as copies, so r may alias either. Component c of r sums column c of M
    // weighted by x, y, w in that order; each partial sum is a stored double.
    r.x = r.y = r.w = +0.0;
    r.x = arithmetic::Store(arithmetic::AddProduct(r.x, v.x, M.M[0][0]));
    r.x = arithmetic::Store(arithmetic::AddProduct(r.x, v.y, M.M[1][0]));
    r.x = arithmetic::Store(arithmetic::AddProduct(r.x, v.w, M.M[2][0]));
    r.y = arithmetic::Store(arithmetic::AddProduct(r.y, v.x, M.M[0][1]));
    r.y = arithmetic::Store(arithmetic::AddProduct(r.y, v.y, M.M[1][1]));
    r.y = arithmetic::Store(arithmetic::AddProduct(r.y, v.w, M.M[2][1]));
    r.w = arithmetic::Store(arithmetic::AddProduct(r.w, v.x, M.M[0][2]));
    r.w = arithmetic::Store(arithmetic::AddProduct(r.w, v.y, M.M[1][2]));
    r.w = arithmetic::Store(arithmetic::AddProduct(r.w, v.w, M.M[2][2]));
}

// The last source row of a picture `height` rows high: floor(2H/3), computed as the product of
// 2H and one third held to a 64-bit significand, truncated.
int32_t LastSourceRow(int32_t height);
