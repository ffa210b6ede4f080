#pragma once
// Pictures the benchmarks work on: rasters of seeded random bytes, and BMP files of them in a
// scratch folder that lives as long as the program.
#include <cstdint>
#include <string>

#include "picture/Bitmap.h"

namespace bench {

// A width x height raster filled with random bytes; the same seed gives the same raster.
picture::Bitmap RandomBitmap(int32_t width, int32_t height, uint64_t seed);

// A copy of the raster, row padding included.
picture::Bitmap CopyOf(const picture::Bitmap& bitmap);

// Puts the bytes of `from` into `to`, which has the same size: the reset between runs of a pass.
void CopyPixels(const picture::Bitmap& from, picture::Bitmap& to);

// The path of a 24-bit BMP file of a random width x height picture in the scratch folder, written
// on first use and then read once so that it sits in the page cache.
std::string RandomBmpFile(int32_t width, int32_t height);

// Removes the scratch folder and the files in it.
void RemoveScratchFolder();

}  // namespace bench
