#include "picture/Bitmap.h"

#ifdef __linux__
#include <sys/mman.h>
#endif
#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace picture {

std::size_t Bitmap::StrideFor(int64_t width)
{
    if (width < 0 || static_cast<uint64_t>(width) > (std::numeric_limits<std::size_t>::max() - 3) / 3)
        return 0;
    return (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
}

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

#ifdef _WIN32
constexpr std::size_t kLockPiece = std::size_t{8} << 20;
#endif

// Whether a raster of `size` bytes is taken from the system's pages (on Windows, a large one)
// rather than from malloc: its freeing must match.
bool FromSystemPages([[maybe_unused]] std::size_t size)
{
#ifdef _WIN32
    return size >= kHugePage;
#else
    return false;
#endif
}

// A large raster is laid on 2 MiB pages where the system has them (Linux): a new picture then costs a
// few hundred page faults instead of tens of thousands, which dominated loading a large file,
// and the pixel pass's scattered writes stay within the processor's address cache.
// Windows has no 2 MiB pages for a program without a privilege it seldom holds. A large raster is
// taken from the system's pages there, and its pages brought in a piece at a time by locking and
// unlocking them: one call zero-fills a piece's pages where touching them would fault on each in
// turn. The working set is widened by a piece so that a piece can be locked; where nothing is
// locked the pages simply come in on first touch.
uint8_t* AllocateRaster(std::size_t size)
{
#ifdef __linux__
    if (size < kHugePage)
        return static_cast<uint8_t*>(std::malloc(size));
    if (size > std::numeric_limits<std::size_t>::max() - kHugePage)
        return nullptr;
    const std::size_t rounded = (size + kHugePage - 1) / kHugePage * kHugePage;
    void* bits = std::aligned_alloc(kHugePage, rounded);
    if (bits)
        ::madvise(bits, rounded, MADV_HUGEPAGE);  // a hint: without huge pages nothing changes
    return static_cast<uint8_t*>(bits);
#elif defined(_WIN32)
    if (!FromSystemPages(size))
        return static_cast<uint8_t*>(std::malloc(size));
    void* bits = ::VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (!bits)
        return nullptr;
    const HANDLE self = ::GetCurrentProcess();
    SIZE_T least = 0, most = 0;
    if (::GetProcessWorkingSetSize(self, &least, &most) && ::SetProcessWorkingSetSize(self, least + kLockPiece, most + kLockPiece)) {
        for (std::size_t at = 0; at < size; at += kLockPiece) {
            uint8_t* piece = static_cast<uint8_t*>(bits) + at;
            const std::size_t length = std::min(kLockPiece, size - at);
            if (!::VirtualLock(piece, length))
                break;
            ::VirtualUnlock(piece, length);
        }
        ::SetProcessWorkingSetSize(self, least, most);
    }
    return static_cast<uint8_t*>(bits);
#else
    return static_cast<uint8_t*>(std::malloc(size));
#endif
}

}  // namespace

void Bitmap::FreeRaster::operator()(uint8_t* bits) const
{
#ifdef _WIN32
    if (systemPages) {
        ::VirtualFree(bits, 0, MEM_RELEASE);
        return;
    }
#endif
    std::free(bits);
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
        bits_ = std::unique_ptr<uint8_t[], FreeRaster>(AllocateRaster(size), FreeRaster{FromSystemPages(size)});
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

void Bitmap::RaiseRowOutOfRange() { throw errors::GraphicError(kScanLineOutOfRange); }

}  // namespace picture
