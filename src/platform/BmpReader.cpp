#include "platform/BmpReader.h"

#include <cstring>
#include <vector>

// Minimal reader for uncompressed 24-bit files with a 40-byte header; to be widened.
namespace platform {
namespace {
uint32_t U32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
}  // namespace

Bitmap ReadBmp(const uint8_t* data, std::size_t size)
{
    if (size == 0)
        return Bitmap();
    if (size < 14)
        throw GraphicError(kStreamReadError);
    if (data[0] != 'B' || data[1] != 'M')
        throw GraphicError(kBitmapNotValid);
    if (size < 54 || U16(data + 28) != 24 || U32(data + 30) != 0)
        throw GraphicError("Unsupported bitmap format");
    const uint32_t offset = U32(data + 10);
    const int32_t w = static_cast<int32_t>(U32(data + 18));
    int32_t h = static_cast<int32_t>(U32(data + 22));
    const bool topDown = h < 0;
    if (topDown)
        h = -h;
    if (w < 0 || w > 100000 || h > 100000)
        throw GraphicError("Bitmap size is out of range");
    Bitmap bmp(w, h);
    const std::size_t stride = Bitmap::StrideFor(w);
    if (offset > size || (size - offset) / (stride ? stride : 1) < static_cast<std::size_t>(h))
        throw GraphicError("Bitmap pixel data is cut short");
    for (int32_t r = 0; r < h; ++r) {
        const int32_t fileRow = topDown ? r : h - 1 - r;
        std::memcpy(bmp.ScanLine(r), data + offset + static_cast<std::size_t>(fileRow) * stride, stride);
    }
    return bmp;
}

Bitmap ReadBmpFile(std::FILE* file)
{
    std::vector<uint8_t> bytes;
    uint8_t buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file)) > 0)
        bytes.insert(bytes.end(), buf, buf + n);
    if (std::ferror(file))
        throw GraphicError(kStreamReadError);
    return ReadBmp(bytes.data(), bytes.size());
}

void WriteBmp(const Bitmap& bitmap, std::FILE* file)
{
    const uint32_t w = static_cast<uint32_t>(bitmap.Width());
    const uint32_t h = static_cast<uint32_t>(bitmap.Height());
    const uint64_t imageSize = uint64_t(bitmap.Stride()) * h;
    const uint64_t fileSize = 54 + imageSize;
    if (fileSize > 0xFFFFFFFFu)
        throw GraphicError("Picture too large for a BMP file");
    uint8_t header[54] = {'B', 'M'};
    auto put32 = [&](int at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            header[at + i] = uint8_t(v >> (8 * i));
    };
    put32(2, uint32_t(fileSize));
    put32(10, 54);
    put32(14, 40);
    put32(18, w);
    put32(22, h);
    header[26] = 1;
    header[28] = 24;
    put32(34, uint32_t(imageSize));
    put32(38, 2835);  // 72 dots per inch
    put32(42, 2835);
    bool ok = std::fwrite(header, 1, sizeof header, file) == sizeof header;
    for (int32_t r = bitmap.Height() - 1; ok && r >= 0; --r)
        ok = std::fwrite(bitmap.ScanLine(r), 1, bitmap.Stride(), file) == bitmap.Stride();
    if (!ok || std::fflush(file) != 0)
        throw GraphicError("Cannot write the picture file");
}

}  // namespace platform
