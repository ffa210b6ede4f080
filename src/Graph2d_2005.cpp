#include "Graph2d_2005.h"

#include "platform/FloatEnv.h"

using fe::Ext;

void DrawingSurface::SetWorldWindow(double left, double right, double bottom, double top)
{
    ScaleX = fe::Store(fe::Div(Image1->Width(), fe::Sub(right, left)));
    ScaleY = fe::Store(fe::Div(Image1->Height(), fe::Sub(top, bottom)));
    OffsetX = fe::Store(fe::Mul(-static_cast<Ext>(left), ScaleX));
    OffsetY = fe::Store(fe::Mul(top, ScaleY));
}

int32_t DrawingSurface::WorldToPixelX(double x) const
{
    return fe::RoundToInt32(fe::Add(fe::Mul(ScaleX, x), OffsetX));
}

int32_t DrawingSurface::WorldToPixelY(double y) const
{
    return fe::RoundToInt32(fe::Sub(OffsetY, fe::Mul(ScaleY, y)));
}

double DrawingSurface::PixelToWorldX(int32_t column) const
{
    return fe::Store(fe::Div(fe::Sub(column, OffsetX), ScaleX));
}

double DrawingSurface::PixelToWorldY(int32_t row) const
{
    return fe::Store(fe::Div(fe::Sub(OffsetY, row), ScaleY));
}

void DrawingSurface::PutPixel(TPixelPoint p, uint8_t red, uint8_t green, uint8_t blue)
{
    platform::Bitmap& bitmap = Image1->picture().bitmap();
    RowStart = bitmap.ScanLine(p.Row);
    uint8_t* pixel = RowStart + 3 * static_cast<std::ptrdiff_t>(p.Col);
    pixel[0] = blue;
    pixel[1] = green;
    pixel[2] = red;
}

void DrawingSurface::GetPixel(TPixelPoint p, uint8_t& red, uint8_t& green, uint8_t& blue)
{
    platform::Bitmap& bitmap = Image1->picture().bitmap();
    RowStart = bitmap.ScanLine(p.Row);
    const uint8_t* pixel = RowStart + 3 * static_cast<std::ptrdiff_t>(p.Col);
    blue = pixel[0];
    green = pixel[1];
    red = pixel[2];
}

void DrawingSurface::PlotPoint(TVector3 point, uint8_t red, uint8_t green, uint8_t blue)
{
    const int32_t column = WorldToPixelX(point.x);
    const int32_t row = WorldToPixelY(point.y);
    // Signed tests in this order; both upper bounds are strict.
    if (column < 0 || column >= Image1->Width() || row < 0 || row >= Image1->Height())
        return;
    PutPixel({column, row}, red, green, blue);
}

void DrawingSurface::TransformPoint(TVector3 v, TMatrix3 M, TVector3& r)
{
    // v and M arrived as copies, so r may alias either. Each partial sum is a stored double.
    const double in[3] = {v.x, v.y, v.w};
    double* out[3] = {&r.x, &r.y, &r.w};
    r.x = r.y = r.w = +0.0;
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 3; ++k)
            *out[c] = fe::Store(fe::Add(*out[c], fe::Mul(in[k], M.M[k][c])));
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
    const Ext oneThird = 1.0L / 3.0L;  // nearest to 1/3, just above it
    return fe::TruncToInt32(fe::Mul(2 * static_cast<Ext>(height), oneThird));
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
