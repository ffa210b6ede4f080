#include "picture/Bitmap.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "RasterMemory.h"

namespace picture {

std::size_t Bitmap::StrideFor(int64_t width)
{
    if (width < 0 || static_cast<uint64_t>(width) > (std::numeric_limits<std::size_t>::max() - 3) / 3)
        return 0;
    return (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
}

void Bitmap::FreeRaster::operator()(uint8_t* bits) const
{
    picture::FreeRaster(bits, systemPages);
}

Bitmap::Bitmap(int32_t width, int32_t height, bool rowsFromBottom)
{
    if (width < 0 || height < 0)
        throw errors::GraphicError("Invalid picture size");
    // A picture with no columns or no rows has no pixels at all: it is held as 0 x 0, so that no
    // row of it can be reached.
    if (width == 0 || height == 0)
        return;
    const std::size_t stride = StrideFor(width);
    if (height > 0 && stride > std::numeric_limits<std::size_t>::max() / static_cast<std::size_t>(height))
        throw errors::GraphicError(kOutOfMemory);
    const std::size_t size = stride * static_cast<std::size_t>(height);
    if (size > 0) {
        // Left uninitialised: every caller fills the raster; the padding is cleared below so
        // that files written from it are repeatable.
        bool systemPages = false;
        uint8_t* bits = AllocateRaster(size, systemPages);
        bits_ = std::unique_ptr<uint8_t[], FreeRaster>(bits, FreeRaster{systemPages});
        if (!bits_)
            throw errors::GraphicError(kOutOfMemory);
        top_ = rowsFromBottom ? bits_.get() + (size - stride) : bits_.get();
        const std::size_t used = static_cast<std::size_t>(width) * 3;
        if (used < stride)
            for (int32_t r = 0; r < height; ++r)
                std::memset(bits_.get() + static_cast<std::size_t>(r) * stride + used, 0, stride - used);
    }
    width_ = width;
    height_ = height;
    stride_ = stride;
    step_ = rowsFromBottom ? -static_cast<std::ptrdiff_t>(stride) : static_cast<std::ptrdiff_t>(stride);
}

void Bitmap::RaiseRowOutOfRange()
{
    throw errors::GraphicError(kScanLineOutOfRange);
}

}  // namespace picture
