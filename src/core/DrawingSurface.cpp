#include "core/DrawingSurface.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "errors/Errors.h"
#include "arithmetic/FloatEnv.h"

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

void DrawingSurface::DrawHomothety(const files::SourceFile& source, const ClientSizer& setClientSize)
{
    Image1->LoadPicture(source);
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
[[gnu::noinline]] int32_t ComputeRows(const DrawingSurface& d, const TMatrix3& M, const RowConstants& c,
                                      int32_t first, int32_t count, RowTarget* block)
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

}  // namespace

// With finite world points, M[1][0] and M[0][1] zero (of either sign), and M[0][2] or M[1][2]
// zero, the products that would mix the row into x, the column into y, or both into w are
// zeros, and adding a zero to a sum that began at +0 leaves it as it was. The transformed x is
// then that of the column alone, y that of the row alone, and w that of one of them; each raises
// its error for a whole column or a whole row. The tables hold what the steps compute, with their
// very operations: the column table with row 0's y, each row with the last column's x, which is
// the row's last step. Whatever would raise an error there, and any other matrix, is left to the
// pixel-by-pixel steps from a row before the error on, which raise it at the same step.
void DrawingSurface::PaintPass(const TMatrix3& M)
{
    BeginPass();
    picture::Bitmap& bitmap = Image1->picture().bitmap();
    const int32_t width = Image1->Width();
    const int32_t height = Image1->Height();
    const bool separable = M.M[1][0] == 0 && M.M[0][1] == 0 && (M.M[0][2] == 0 || M.M[1][2] == 0);
    // A picture that loaded empty leaves Image1 its former size: the steps fail at its first row.
    if (!separable || width <= 0 || bitmap.Width() != width || bitmap.Height() != height)
        return PixelStepsFrom(M, 0);

    double lastX = 0.0;
    RowConstants rowConstants{};
    bool anyShownColumn = false;
    bool tablesReady = false;
    try {
        const double firstY = PixelToWorldY(0);
        targetColumns_.resize(static_cast<std::size_t>(width));
        columnMoves_.resize(static_cast<std::size_t>(width));
        tablesReady = std::isfinite(firstY);
        for (int32_t column = 0; tablesReady && column < width; ++column) {
            const double x = PixelToWorldX(column);
            TVector3 target;
            TransformPoint({x, firstY, SourcePoint.w}, M, target);
            const int32_t targetColumn = WorldToPixelX(target.x);
            const bool inside = targetColumn >= 0 && targetColumn < width;
            targetColumns_[static_cast<std::size_t>(column)] = inside ? targetColumn : -1;
            anyShownColumn = anyShownColumn || (inside && targetColumn < shownWidth_);
            tablesReady = std::isfinite(x);
            lastX = x;
        }
        if (tablesReady)
            rowConstants = MakeRowConstants(M, lastX, firstY, SourcePoint.w);
    } catch (const errors::Error&) {
        tablesReady = false;
    } catch (const std::bad_alloc&) {
        tablesReady = false;  // no room for the tables: the steps need none
    }
    if (!tablesReady)
        return PixelStepsFrom(M, 0);
    // A row that paints another row reads nothing it paints, so of the pixels painted at one
    // column only the last one read matters there.
    for (int32_t column = 0; column < width; ++column)
        columnMoves_[static_cast<std::size_t>(column)] = {column, -1};
    for (int32_t column = 0; column < width; ++column)
        if (const int32_t into = targetColumns_[static_cast<std::size_t>(column)]; into >= 0)
            columnMoves_[static_cast<std::size_t>(into)].from = column;
    std::erase_if(columnMoves_, [](const ColumnMove& move) { return move.from < 0; });

    // When no column lands inside the picture, a row's target row paints nothing and matters
    // only for its errors and, for the last row, the fields. With finite, non-zero scales and
    // finite weights no operation of a row can meet an infinity, a NaN or a zero divisor, and every
    // one is rounded correctly, so each value is a monotone function of the row: a block of rows
    // whose first and last rows raise no error has none in between either (an overflow or a pixel
    // position out of range needs a magnitude beyond both ends). Only the ends are computed then,
    // which keeps a picture one column wide and 2^28 rows high to seconds.
    bool rowEndsDecide = columnMoves_.empty() && std::isfinite(ScaleY) && ScaleY != 0 &&
                         std::isfinite(OffsetY) && std::isfinite(SourcePoint.w);
    for (const auto& weights : M.M)
        for (const double weight : weights)
            rowEndsDecide = rowEndsDecide && std::isfinite(weight);

    const int32_t lastRow = LastSourceRow(height);
    const int32_t* const targetColumns = targetColumns_.data();
    const std::size_t lastPixel = 3 * static_cast<std::size_t>(width - 1);
    RowTarget block[kBlockRows];
    for (int32_t first = 0; first <= lastRow; first += kBlockRows) {
        const int32_t count = std::min(kBlockRows, lastRow - first + 1);
        // After an error the pixel-by-pixel steps take over from the block's first row, and raise
        // it again at its own step.
        int32_t ready = 0;
        if (rowEndsDecide && count > 2) {
            try {
                if (ComputeRows(*this, M, rowConstants, first, 1, block) == 1 &&
                    ComputeRows(*this, M, rowConstants, first + count - 1, 1, block + count - 1) == 1) {
                    for (int32_t i = 1; i < count - 1; ++i)
                        block[i].targetRow = -1;  // paints nothing, as no column lands inside
                    ready = count;
                }
            } catch (const errors::Error&) {
            }
        }
        if (ready == 0) {
            try {
                ready = ComputeRows(*this, M, rowConstants, first, count, block);
            } catch (const errors::Error&) {
            }
        }
        uint8_t* lastWritten = nullptr;
        for (int32_t i = 0; i < ready; ++i) {
            const int32_t row = first + i;
            const int32_t targetRow = block[i].targetRow;
            uint8_t* const source = bitmap.ScanLine(row);
            lastWritten = source;
            if (targetRow >= 0 && targetRow < height && !columnMoves_.empty()) {
                uint8_t* const into = bitmap.ScanLine(targetRow);
                if (targetRow == row) {
                    // Read and written pixel by pixel in column order: a later column reads what
                    // an earlier one painted, as in the steps.
                    const uint8_t* from = source;
                    for (int32_t column = 0; column < width; ++column, from += 3) {
                        const int32_t targetColumn = targetColumns[column];
                        if (targetColumn >= 0)
                            std::memmove(into + 3 * static_cast<std::size_t>(targetColumn), from, 3);
                    }
                } else {
                    for (const ColumnMove& move : columnMoves_)
                        std::memcpy(into + 3 * static_cast<std::size_t>(move.into),
                                    source + 3 * static_cast<std::size_t>(move.from), 3);
                }
                if (targetColumns[width - 1] >= 0)
                    lastWritten = into;
                if (targetRow < shownHeight_ && anyShownColumn)
                    shownChanged_ = true;
            }
            EndOfRow(row);
        }
        if (ready > 0) {
            // The fields as the last row's last step leaves them. The last pixel read is unchanged
            // by the row's paints after it: only its own, of the same colour, can follow it.
            const uint8_t* const source = bitmap.ScanLine(first + ready - 1);
            SourcePoint.y = block[ready - 1].y;
            SourcePoint.x = lastX;
            Blue = source[lastPixel];
            Green = source[lastPixel + 1];
            Red = source[lastPixel + 2];
            TargetPoint = block[ready - 1].target;
            RowStart = lastWritten;
        }
        if (ready < count)
            return PixelStepsFrom(M, first + ready);
    }
}
