#include "core/DrawingSurface.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "arithmetic/ExtendedFloat.h"
#include "errors/Errors.h"

using arithmetic::Ext;

void DrawingSurface::SetWorldWindow(double left, double right, double bottom, double top)
{
    ScaleX = arithmetic::Store(arithmetic::Div(Image1->Width(), arithmetic::Sub(right, left)));
    ScaleY = arithmetic::Store(arithmetic::Div(Image1->Height(), arithmetic::Sub(top, bottom)));
    OffsetX = arithmetic::Store(arithmetic::Mul(-left, ScaleX));
    OffsetY = arithmetic::Store(arithmetic::Mul(top, ScaleY));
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
    constexpr Ext oneThird = arithmetic::Div(1, 3);  // nearest to 1/3, just above it
    return arithmetic::TruncToInt32(arithmetic::Mul(2 * int64_t{height}, oneThird));
}

void DrawingSurface::DrawHomothety(const files::NamedFile& source, const ClientSizer& setClientSize)
{
    Image1->LoadPicture(source);
    XMin = -4.0;
    XMax = 4.0;
    YMin = -5.5;
    YMax = 10.5;
    if (setClientSize)
        setClientSize(Image1->Picture().Width(), Image1->Picture().Height());
    PaintHomothety();
}

void DrawingSurface::PaintHomothety()
{
    SetWorldWindow(XMin, XMax, YMin, YMax);
    SourcePoint.w = 1.0;
    const double k = -0.5;
    TMatrix3 M;
    MakeHomothety(k, M);
    PaintPass(M);
}

void DrawingSurface::BeginPass()
{
    shownWidth_ = Image1->ShownWidth();
    shownHeight_ = Image1->ShownHeight();
    shownChanged_ = false;
    repainted_ = false;
}

// The first repaint of a run shows the newly loaded picture; a later one only when a pixel that
// can be on screen was painted since the one before, as otherwise it would draw the same screen.
void DrawingSurface::EndOfRow(int32_t row)
{
    if (row % 10 == 0 && (!repainted_ || shownChanged_)) {
        repainted_ = true;
        shownChanged_ = false;
        Image1->RepaintNow();
    }
}

void DrawingSurface::PaintPassPixelByPixel(const TMatrix3& M)
{
    BeginPass();
    PixelStepsFrom(M, 0);
}

void DrawingSurface::PixelStepsFrom(const TMatrix3& M, int32_t firstRow)
{
    // Counted in 32 bits (not 16), so every column and every row 0 .. R of any picture is drawn.
    const int32_t lastRow = LastSourceRow(Image1->Height());
    for (int32_t row = firstRow; row <= lastRow; ++row) {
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
        EndOfRow(row);
    }
}

namespace {

// The rows' arithmetic is done for a block of rows ahead of their pixels: the rows do not depend
// on each other, so the processor overlaps them, which matters for a narrow picture.
constexpr int32_t kBlockRows = 64;

struct RowTarget {
    double y;
    TVector3 target;  // of the row's last pixel
    int32_t targetRow;
};

// What the row's last step transforms, beyond its y: the point (x, y, w) of the row's last column.
// With M[1][0] zero the transformed x does not depend on the row, and with M[1][2] zero neither
// does w: both are taken from `base`, that point transformed with any finite y. The transformed
// y, and w when it weighs y, are formed per row with TransformPoint's own operations in its order,
// the first product of each (the column's x, a constant) included once in `yStart` and `wStart`.
struct RowConstants {
    TVector3 base;
    double yStart;
    double wStart;
    bool wFollowsRow;
};

RowConstants MakeRowConstants(const TMatrix3& M, double x, double anyY, double w)
{
    RowConstants c;
    DrawingSurface::TransformPoint({x, anyY, w}, M, c.base);
    c.yStart = arithmetic::Store(arithmetic::AddProduct(+0.0, x, M.M[0][1]));
    c.wStart = arithmetic::Store(arithmetic::AddProduct(+0.0, x, M.M[0][2]));
    c.wFollowsRow = M.M[1][2] != 0;
    return c;
}

// Fills block[0 .. count) for the rows from `first` on; returns how many rows are ready, the
// first with a y that is not finite stopping it. Kept apart from the handler of its errors, which
// would otherwise hold the loop to memory and halve its speed.
[[gnu::noinline]] int32_t ComputeRows(const DrawingSurface& d, const TMatrix3& M, const RowConstants& c, int32_t first,
                                      int32_t count, RowTarget* block)
{
    const double w = d.SourcePoint.w;
    for (int32_t i = 0; i < count; ++i) {
        RowTarget& r = block[i];
        r.y = d.PixelToWorldY(first + i);
        if (!std::isfinite(r.y))
            return i;
        r.target = c.base;
        r.target.y = arithmetic::Store(arithmetic::AddProduct(c.yStart, r.y, M.M[1][1]));
        r.target.y = arithmetic::Store(arithmetic::AddProduct(r.target.y, w, M.M[2][1]));
        if (c.wFollowsRow) {
            r.target.w = arithmetic::Store(arithmetic::AddProduct(c.wStart, r.y, M.M[1][2]));
            r.target.w = arithmetic::Store(arithmetic::AddProduct(r.target.w, w, M.M[2][2]));
        }
        r.targetRow = d.WorldToPixelY(r.target.y);
    }
    return count;
}

// With finite world points, M[1][0] and M[0][1] zero (of either sign), and M[0][2] or M[1][2]
// zero, the products that would mix the row into x, the column into y, or both into w are
// zeros, and adding a zero to a sum that began at +0 leaves it as it was. The transformed x is
// then that of the column alone, y that of the row alone, and w that of one of them; each raises
// its error for a whole column or a whole row.
bool Separable(const TMatrix3& M)
{
    return M.M[1][0] == 0 && M.M[0][1] == 0 && (M.M[0][2] == 0 || M.M[1][2] == 0);
}

// Whether a block's first and last rows speak for the rows between them, when no column lands
// inside the picture and a row's target row paints nothing: it matters only for its errors and,
// for the last row, the fields. With finite, non-zero scales and finite weights no operation of
// a row can meet an infinity, a NaN or a zero divisor, and every one is rounded correctly, so
// each value is a monotone function of the row: a block of rows whose first and last rows raise
// no error has none in between either (an overflow or a pixel position out of range needs a
// magnitude beyond both ends). Only the ends are computed then, which keeps a picture one column
// wide and 2^28 rows high to seconds.
bool RowEndsDecide(const DrawingSurface& d, const TMatrix3& M)
{
    if (!std::isfinite(d.ScaleY) || d.ScaleY == 0 || !std::isfinite(d.OffsetY) || !std::isfinite(d.SourcePoint.w))
        return false;
    for (const auto& weights : M.M)
        for (const double weight : weights)
            if (!std::isfinite(weight))
                return false;
    return true;
}

// Makes the target rows of the block of `count` rows from `first`, its ends alone when they
// decide; returns how many rows are ready. After an error the pixel-by-pixel steps take over from
// the block's first row, and raise it again at its own step.
int32_t ComputeBlock(const DrawingSurface& d, const TMatrix3& M, const RowConstants& c, bool rowEndsDecide,
                     int32_t first, int32_t count, RowTarget* block)
{
    if (rowEndsDecide && count > 2) {
        try {
            if (ComputeRows(d, M, c, first, 1, block) == 1 &&
                ComputeRows(d, M, c, first + count - 1, 1, block + count - 1) == 1) {
                for (int32_t i = 1; i < count - 1; ++i)
                    block[i].targetRow = -1;  // paints nothing, as no column lands inside
                return count;
            }
        } catch (const errors::Error&) {
        }
    }
    try {
        return ComputeRows(d, M, c, first, count, block);
    } catch (const errors::Error&) {
        return 0;
    }
}

// The fields as the last step of `row` leaves them, `last` being its targets: RowStart holds the
// row it wrote when `wroteLast`, else the row it read. The last pixel read is unchanged by the
// row's paints after it: only its own, of the same colour, can follow it.
void KeepFieldsOfLastStep(DrawingSurface& d, picture::Bitmap& bitmap, const RowTarget& last, int32_t row, double lastX,
                          bool wroteLast)
{
    uint8_t* const source = bitmap.ScanLine(row);
    const uint8_t* const pixel = source + 3 * static_cast<std::size_t>(bitmap.Width() - 1);
    d.SourcePoint.y = last.y;
    d.SourcePoint.x = lastX;
    d.Blue = pixel[0];
    d.Green = pixel[1];
    d.Red = pixel[2];
    d.TargetPoint = last.target;
    d.RowStart = wroteLast ? bitmap.ScanLine(last.targetRow) : source;
}

}  // namespace

// What the pass computes before its rows: the column tables (in the surface, kept between runs)
// and these.
struct DrawingSurface::PassTables {
    int32_t width = 0;
    int32_t height = 0;
    double lastX = 0.0;  // the world x of the last column
    RowConstants rowConstants{};
    bool anyShownColumn = false;  // whether a column lands in the part that Image1 shows
    bool rowEndsDecide = false;   // see RowEndsDecide
};

// Whether the tables can stand for the steps: a separable matrix over a picture that Image1 holds
// whole, with tables that hold what the steps compute, with their very operations. Whatever would
// raise an error there, and any other matrix, is left to the pixel-by-pixel steps.
bool DrawingSurface::MakeColumnTables(const TMatrix3& M, PassTables& tables)
{
    const picture::Bitmap& bitmap = Image1->Picture().Bitmap();
    tables.width = Image1->Width();
    tables.height = Image1->Height();
    // A picture that loaded empty leaves Image1 its former size: the steps fail at its first row.
    if (!Separable(M) || tables.width <= 0 || bitmap.Width() != tables.width || bitmap.Height() != tables.height)
        return false;
    try {
        return FillColumnTable(M, tables);
    } catch (const errors::Error&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;  // no room for the tables: the steps need none
    }
}

// Of every column, the column its pixels are painted at, from row 0's y; then what the rows'
// arithmetic takes from the last column, which is each row's last step. False when a world
// point is not finite.
bool DrawingSurface::FillColumnTable(const TMatrix3& M, PassTables& tables)
{
    const double firstY = PixelToWorldY(0);
    targetColumns_.resize(static_cast<std::size_t>(tables.width));
    columnMoves_.resize(static_cast<std::size_t>(tables.width));
    if (!std::isfinite(firstY))
        return false;
    for (int32_t column = 0; column < tables.width; ++column) {
        const double x = PixelToWorldX(column);
        TVector3 target;
        TransformPoint({x, firstY, SourcePoint.w}, M, target);
        const int32_t targetColumn = WorldToPixelX(target.x);
        const bool inside = targetColumn >= 0 && targetColumn < tables.width;
        targetColumns_[static_cast<std::size_t>(column)] = inside ? targetColumn : -1;
        tables.anyShownColumn = tables.anyShownColumn || (inside && targetColumn < shownWidth_);
        tables.lastX = x;
        if (!std::isfinite(x))
            return false;
    }
    tables.rowConstants = MakeRowConstants(M, tables.lastX, firstY, SourcePoint.w);
    return true;
}

// A row that paints another row reads nothing it paints, so of the pixels painted at one column
// only the last one read matters there.
void DrawingSurface::MakeColumnMoves(int32_t width)
{
    for (int32_t column = 0; column < width; ++column)
        columnMoves_[static_cast<std::size_t>(column)] = {column, -1};
    for (int32_t column = 0; column < width; ++column)
        if (const int32_t into = targetColumns_[static_cast<std::size_t>(column)]; into >= 0)
            columnMoves_[static_cast<std::size_t>(into)].from = column;
    std::erase_if(columnMoves_, [](const ColumnMove& move) { return move.from < 0; });
}

// Paints the pixels of `row` at `targetRow` through the column tables. Returns whether the row's
// last step wrote a pixel (into `targetRow`), which it does when the last column lands inside.
// Inlined into its block, which calls it for every row: as a call it makes the pass over a
// picture one column wide a quarter slower.
[[gnu::always_inline]] inline bool DrawingSurface::PaintRow(picture::Bitmap& bitmap, const PassTables& tables,
                                                            int32_t row, int32_t targetRow)
{
    if (targetRow < 0 || targetRow >= tables.height || columnMoves_.empty())
        return false;
    const uint8_t* const source = bitmap.ScanLine(row);
    uint8_t* const into = bitmap.ScanLine(targetRow);
    const int32_t* const targetColumns = targetColumns_.data();
    if (targetRow == row) {
        // Read and written pixel by pixel in column order: a later column reads what an earlier
        // one painted, as in the steps.
        const uint8_t* from = source;
        for (int32_t column = 0; column < tables.width; ++column, from += 3)
            if (const int32_t targetColumn = targetColumns[column]; targetColumn >= 0)
                std::memmove(into + 3 * static_cast<std::size_t>(targetColumn), from, 3);
    } else {
        for (const ColumnMove& move : columnMoves_)
            std::memcpy(into + 3 * static_cast<std::size_t>(move.into),
                        source + 3 * static_cast<std::size_t>(move.from), 3);
    }
    if (targetRow < shownHeight_ && tables.anyShownColumn)
        shownChanged_ = true;
    return targetColumns[tables.width - 1] >= 0;
}

// Computes the block of `count` rows from `first` and paints its pixels; returns how many of its
// rows are done, fewer than `count` when the steps must take over from the first row not done.
int32_t DrawingSurface::PaintBlock(const TMatrix3& M, const PassTables& tables, int32_t first, int32_t count)
{
    RowTarget block[kBlockRows];
    const int32_t ready = ComputeBlock(*this, M, tables.rowConstants, tables.rowEndsDecide, first, count, block);
    picture::Bitmap& bitmap = Image1->Picture().Bitmap();
    bool wroteLast = false;
    for (int32_t i = 0; i < ready; ++i) {
        wroteLast = PaintRow(bitmap, tables, first + i, block[i].targetRow);
        EndOfRow(first + i);
    }
    if (ready > 0)
        KeepFieldsOfLastStep(*this, bitmap, block[ready - 1], first + ready - 1, tables.lastX, wroteLast);
    return ready;
}

// The pixel-by-pixel steps' result, row by row through tables of what they compute (see
// Separable): the column table with row 0's y, each row's target with the last column's x. A
// block of rows is computed ahead of its pixels; from a row whose arithmetic raises an error on,
// the steps themselves take over, and raise it at the same step.
void DrawingSurface::PaintPass(const TMatrix3& M)
{
    BeginPass();
    PassTables tables;
    if (!MakeColumnTables(M, tables))
        return PixelStepsFrom(M, 0);
    MakeColumnMoves(tables.width);
    tables.rowEndsDecide = columnMoves_.empty() && RowEndsDecide(*this, M);
    const int32_t lastRow = LastSourceRow(tables.height);
    for (int32_t first = 0; first <= lastRow; first += kBlockRows) {
        const int32_t count = std::min(kBlockRows, lastRow - first + 1);
        if (const int32_t ready = PaintBlock(M, tables, first, count); ready < count)
            return PixelStepsFrom(M, first + ready);
    }
}
