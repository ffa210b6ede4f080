#pragma once
// A 24-bit raster: rows numbered from the top as shown, 3 bytes a pixel in the order blue,
// green, red, each row padded to a multiple of 4 bytes, as a BMP file lays out its rows. Its
// memory holds the rows top row first, or bottom row first, as most BMP files do: a picture
// read from a file keeps the file's order, so that its rows come and go in one piece.
// The image control paints straight from this memory, so a write through ScanLine is live.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "errors/Errors.h"

namespace picture {

class Bitmap {
public:
    Bitmap() = default;  // empty: no rows
    // Refuses negative sizes; an allocation that cannot be had is a GraphicError. The rows lie
    // bottom row first in memory when `rowsFromBottom`.
    Bitmap(int32_t width, int32_t height, bool rowsFromBottom = false);

    Bitmap(Bitmap&&) noexcept = default;
    Bitmap& operator=(Bitmap&&) noexcept = default;

    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    bool Empty() const { return width_ == 0 || height_ == 0; }
    std::size_t Stride() const { return stride_; }
    std::size_t SizeInBytes() const { return stride_ * static_cast<std::size_t>(height_); }

    // The first byte of row `row` (0 = top). Rows outside 0 .. Height-1 are refused.
    uint8_t* ScanLine(int32_t row)
    {
        if (row < 0 || row >= height_) [[unlikely]]
            RaiseRowOutOfRange();
        return top_ + static_cast<std::ptrdiff_t>(row) * step_;
    }
    const uint8_t* ScanLine(int32_t row) const { return const_cast<Bitmap*>(this)->ScanLine(row); }

    // The whole raster, SizeInBytes() from here: the top row first, or the bottom row first when
    // RowsFromBottom(). For painting.
    uint8_t* Bits() { return bits_.get(); }
    const uint8_t* Bits() const { return bits_.get(); }
    bool RowsFromBottom() const { return step_ < 0; }

    // Bytes of one padded row of `width` 24-bit pixels; 0 when it would not fit a size_t.
    static std::size_t StrideFor(int64_t width);

private:
    [[noreturn]] static void RaiseRowOutOfRange();

    struct FreeRaster {
        FreeRaster() noexcept : systemPages(false) { }
        explicit FreeRaster(bool fromSystemPages) noexcept : systemPages(fromSystemPages) { }
        void operator()(uint8_t* bits) const;
        bool systemPages;  // taken from the system's pages directly (Windows), not from malloc
    };

    int32_t width_ = 0;
    int32_t height_ = 0;
    std::size_t stride_ = 0;
    std::unique_ptr<uint8_t[], FreeRaster> bits_;
    uint8_t* top_ = nullptr;   // the top row
    std::ptrdiff_t step_ = 0;  // from one row to the next below it: +stride_ or -stride_
};

inline constexpr const char* kScanLineOutOfRange = "Scan line index out of range";
inline constexpr const char* kOutOfMemory = "Out of memory for a picture of this size";

}  // namespace picture
