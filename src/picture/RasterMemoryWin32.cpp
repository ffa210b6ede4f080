#include "RasterMemory.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>

namespace picture {

namespace {

constexpr std::size_t kLargeRaster = std::size_t{2} << 20;
constexpr std::size_t kLockPiece = std::size_t{8} << 20;

// Brings the pages in a piece at a time by locking and unlocking them: one call zero-fills a
// piece's pages where touching them would fault on each in turn. The working set is widened by
// a piece so that a piece can be locked; where nothing is locked the pages simply come in on
// first touch.
void BringInPages(uint8_t* bits, std::size_t size)
{
    const HANDLE self = ::GetCurrentProcess();
    SIZE_T least = 0, most = 0;
    if (!::GetProcessWorkingSetSize(self, &least, &most) ||
        !::SetProcessWorkingSetSize(self, least + kLockPiece, most + kLockPiece))
        return;
    for (std::size_t at = 0; at < size; at += kLockPiece) {
        uint8_t* piece = bits + at;
        const std::size_t length = std::min(kLockPiece, size - at);
        if (!::VirtualLock(piece, length))
            break;
        ::VirtualUnlock(piece, length);
    }
    ::SetProcessWorkingSetSize(self, least, most);
}

}  // namespace

// Windows has no 2 MiB pages for a program without a privilege it seldom holds. A large raster
// is taken from the system's pages instead, and its pages brought in ahead of the pass.
uint8_t* AllocateRaster(std::size_t size, bool& systemPages)
{
    systemPages = size >= kLargeRaster;
    if (!systemPages)
        return static_cast<uint8_t*>(std::malloc(size));
    auto* bits = static_cast<uint8_t*>(::VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (bits)
        BringInPages(bits, size);
    return bits;
}

void FreeRaster(uint8_t* bits, bool systemPages)
{
    if (systemPages)
        ::VirtualFree(bits, 0, MEM_RELEASE);
    else
        std::free(bits);
}

}  // namespace picture
