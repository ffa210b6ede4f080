#pragma once
// Memory for a raster, by each system's own means (RasterMemoryPosix.cpp, RasterMemoryWin32.cpp):
// a large picture is laid on pages that cost few faults, a small one comes from malloc.
#include <cstddef>
#include <cstdint>

namespace picture {

// `size` bytes left uninitialised, or nullptr when they cannot be had. `systemPages` tells the
// freeing how they were taken.
uint8_t* AllocateRaster(std::size_t size, bool& systemPages);
void FreeRaster(uint8_t* bits, bool systemPages);

}  // namespace picture
