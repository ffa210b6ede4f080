#include "RasterMemory.h"

#include <sys/mman.h>

#include <cstdlib>
#include <limits>

namespace picture {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

}  // namespace

// A large raster is laid on 2 MiB pages where the system has them (Linux): a new picture then
// costs a few hundred page faults instead of tens of thousands, which dominated loading a large
// file, and the pixel pass's scattered writes stay within the processor's address cache.
uint8_t* AllocateRaster(std::size_t size, bool& systemPages)
{
    systemPages = false;
    if (size < kHugePage)
        return static_cast<uint8_t*>(std::malloc(size));
    if (size > std::numeric_limits<std::size_t>::max() - kHugePage)
        return nullptr;
    const std::size_t rounded = (size + kHugePage - 1) / kHugePage * kHugePage;
    void* bits = std::aligned_alloc(kHugePage, rounded);
#ifdef MADV_HUGEPAGE
    if (bits)
        ::madvise(bits, rounded, MADV_HUGEPAGE);  // a hint: without huge pages nothing changes
#endif
    return static_cast<uint8_t*>(bits);
}

void FreeRaster(uint8_t* bits, bool /*systemPages*/)
{
    std::free(bits);
}

}  // namespace picture
