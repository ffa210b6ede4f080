// Feeds arbitrary bytes to the BMP reader three ways: from memory, from a file (the way a picture
// is loaded for Draw and homothety-render) and from a stream without a length. A GraphicError is
// the expected way to refuse a file; anything else (a crash, a sanitizer report, another
// exception, a hang) is a finding, and so is any difference between the three outcomes.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "picture/BmpReader.h"

namespace {
// A lower area limit than the program's keeps each run fast (a few bytes of RLE can ask for the
// largest picture allowed, which is then filled); the checks that guard the limit are the same.
constexpr uint64_t kFuzzMaxPixels = uint64_t{1} << 18;

// A decoded picture, or the message it was refused with.
struct Outcome {
    picture::Bitmap bitmap;
    std::string error;
};

template <class Read> Outcome Run(Read read)
{
    Outcome o;
    try {
        o.bitmap = read();
        const picture::Bitmap& b = o.bitmap;
        if (b.Width() < 0 || b.Height() < 0 || (b.Empty() && b.Bits()))
            std::abort();
        // Reach both ends of every row: a raster smaller than its size claims shows under ASan.
        unsigned sum = 0;
        for (int32_t r = 0; r < b.Height(); ++r) {
            const uint8_t* row = b.ScanLine(r);
            sum += row[0] + row[3 * static_cast<std::size_t>(b.Width()) - 1];
        }
        asm volatile("" : : "r"(sum));
    } catch (const errors::GraphicError& e) {
        o.error = e.what();
    }
    return o;
}

bool Same(const Outcome& a, const Outcome& b)
{
    return a.error == b.error && a.bitmap.Width() == b.bitmap.Width() && a.bitmap.Height() == b.bitmap.Height() &&
           (a.bitmap.Empty() || std::memcmp(a.bitmap.Bits(), b.bitmap.Bits(), a.bitmap.SizeInBytes()) == 0);
}

// The bytes as a file: a memfd, read like any regular file.
Outcome FromFile(const uint8_t* data, std::size_t size)
{
    const int fd = ::memfd_create("bmp-fuzz", MFD_CLOEXEC);
    if (fd < 0)
        std::abort();
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0)
            std::abort();
        done += static_cast<std::size_t>(n);
    }
    std::FILE* file = ::fdopen(fd, "rb");
    if (!file)
        std::abort();
    Outcome o = Run([&] { return picture::ReadBmpFile(file, kFuzzMaxPixels); });
    std::fclose(file);
    return o;
}

// The bytes as a stream with no file descriptor and so no length known up front.
Outcome FromStream(const uint8_t* data, std::size_t size)
{
    std::FILE* stream = ::fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (!stream)
        std::abort();
    Outcome o = Run([&] { return picture::ReadBmpFile(stream, kFuzzMaxPixels); });
    std::fclose(stream);
    return o;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const Outcome memory = Run([&] { return picture::ReadBmp(data, size, kFuzzMaxPixels); });
    if (!Same(memory, FromFile(data, size)))
        std::abort();
    // fmemopen refuses a zero-length buffer.
    if (size > 0 && !Same(memory, FromStream(data, size)))
        std::abort();
    return 0;
}
