// Feeds arbitrary bytes to the BMP reader. A GraphicError is the expected way to refuse a file;
// anything else (a crash, a sanitizer report, another exception, a hang) is a finding.
#include <cstdint>
#include <cstdlib>

#include "platform/BmpReader.h"

namespace {
// A lower area limit than the program's keeps each run fast (a few bytes of RLE can ask for the
// largest picture allowed, which is then filled); the checks that guard the limit are the same.
constexpr uint64_t kFuzzMaxPixels = uint64_t{1} << 18;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    try {
        const platform::Bitmap bitmap = platform::ReadBmp(data, size, kFuzzMaxPixels);
        if (bitmap.Width() < 0 || bitmap.Height() < 0 || (bitmap.Empty() && bitmap.Bits()))
            std::abort();
        // Reach both ends of every row: a raster smaller than its size claims shows under ASan.
        unsigned sum = 0;
        for (int32_t r = 0; r < bitmap.Height(); ++r) {
            const uint8_t* row = bitmap.ScanLine(r);
            sum += row[0] + row[3 * static_cast<std::size_t>(bitmap.Width()) - 1];
        }
        asm volatile("" : : "r"(sum));
    } catch (const platform::GraphicError&) {
    }
    return 0;
}
