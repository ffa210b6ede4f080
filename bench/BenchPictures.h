#pragma once
// Pictures the benchmarks work on: rasters of seeded random bytes, and BMP files of them in a
// scratch folder that lives as long as the program.
#include <cstdint>
#include <string>

#include "picture/Bitmap.h"

namespace bench {

// A width x height raster filled with random bytes; the same seed gives the same raster.
platform::Bitmap RandomBitmap(int32_t width, int32_t height, uint64_t seed);

// A copy of the raster, row padding included.
platform::Bitmap CopyOf(const platform::Bitmap& bitmap);

// Puts the bytes of `from` into `to`, which has the same size: the reset between runs of a pass.
void CopyPixels(const platform::Bitmap& from, platform::Bitmap& to);

// The path of a 24-bit BMP file of a random width x height picture in the scratch folder, written
// on first use and then read once so that it sits in the page cache.
std::string RandomBmpFile(int32_t width, int32_t height);

// Removes the scratch folder and the files in it.
void RemoveScratchFolder();

}  // namespace bench
