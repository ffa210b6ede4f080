/*
 * Applies a homothety of ratio -0.5 about the world origin to a picture, pixel by pixel.
 * DrawHomothety loads the file, sets the world limits and lets the caller resize its window;
 * PaintHomothety then derives the scales from those limits and plots each source pixel's colour at
 * its transformed point.
 */
#include "Graph2d_2005.h"

#include "platform/FloatEnv.h"

using fe::Ext;

void DrawingSurface::SetWorldWindow(double left, double right, double bottom, double top)
{
    ScaleX = fe::Store(fe::Div(Image1->Width(), fe::Sub(right, left)));
    ScaleY = fe::Store(fe::Div(Image1->Height(), fe::Sub(top, bottom)));
    // The offsets are the world origin's pixel position: a picture 400 wide over -4..4 gets ScaleX
    // 50 and OffsetX 200.
    OffsetX = fe::Store(fe::Mul(-left, ScaleX));
    OffsetY = fe::Store(fe::Mul(top, ScaleY));
}

void DrawingSurface::MakeHomothety(double k, TMatrix3& M)
{
    M = TMatrix3{};
    M.M[0][0] = k;
    M.M[1][1] = k;
    M.M[2][2] = 1.0;
}

int32_t LastSourceRow(int32_t height)
{
    constexpr Ext oneThird = fe::Div(1, 3);  // nearest to 1/3, just above it
    // Doubling in 64 bits cannot overflow. With the third not below 1/3, truncation gives 200 for
    // a height of 300, not 199.
    return fe::TruncToInt32(fe::Mul(2 * int64_t{height}, oneThird));
}

void DrawingSurface::DrawHomothety(const std::string& fileName, const ClientSizer& setClientSize)
{
    Image1->LoadPicture(fileName);
    XMin = -4.0;
    XMax = 4.0;
    YMin = -5.5;
    YMax = 10.5;
    if (setClientSize)
        setClientSize(Image1->picture().Width(), Image1->picture().Height());
    PaintHomothety();
}

void DrawingSurface::PaintHomothety()
{
    SetWorldWindow(XMin, XMax, YMin, YMax);
    SourcePoint.w = 1.0;
    const double k = -0.5;
    TMatrix3 M;
    MakeHomothety(k, M);
    // Counted in 32 bits (not 16), so every column and every row 0 .. R of any picture is drawn.
    const int32_t lastRow = LastSourceRow(Image1->Height());
    for (int32_t row = 0; row <= lastRow; ++row) {
        SourcePoint.y = PixelToWorldY(row);
        TPixelPoint source;
        source.Row = row;
        const int32_t width = Image1->Width();
        for (int32_t column = 0; column < width; ++column) {
            SourcePoint.x = PixelToWorldX(column);
            source.Col = column;
            GetPixel(source, Red, Green, Blue);
            TransformPoint(SourcePoint, M, TargetPoint);
            PlotPoint(TargetPoint, Red, Green, Blue);
        }
        if (row % 10 == 0)
            Image1->RepaintNow();
    }
}
