#include "platform/BmpReader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <vector>

// Decoding runs in two phases. The first reads the headers, masks and palette, checks every size
// against the length of the input and the area limit (in 64-bit arithmetic, where no product of
// checked values can overflow) and settles the layout; nothing is allocated before it is done.
// The second allocates the raster and fills it, row by row, each read checked against what is left.
//
// File header, 14 bytes:
//    0  2  "BM"
//    2  4  file size                    ignored: many writers get it wrong
//    6  4  reserved, OS/2 hot spot      ignored
//   10  4  offset of the pixel data from the start of the file
//
// Info header, offsets from its start (file offset 14):
//    0  4  its size: 12 (OS/2 1.x); 40, 52, 56, 108, 124 (Windows); 16 to 64 (OS/2 2.x)
//   OS/2 1.x:
//    4  2  width            6  2  height (rows bottom-up)
//    8  2  planes, 1       10  2  bits per pixel
//   all others (an OS/2 2.x header may stop after 16 bytes; the fields it leaves out are 0):
//    4  4  width, signed    8  4  height, signed; negative means rows top-down
//   12  2  planes, 1       14  2  bits per pixel
//   16  4  compression     20  4  image size              ignored
//   24  8  pixels per metre, x and y                      ignored
//   32  4  colours used, 0 meaning all that the depth allows
//   36  4  colours important                             ignored
//   40 12  red, green, blue masks (52 bytes and longer)
//   52  4  alpha mask (56 and longer)                      ignored: the raster has no alpha
//   56 ..  colour space, gamma, rendering intent, profile ignored
//
// A 40-byte header with BI_BITFIELDS is followed by the three masks, with BI_ALPHABITFIELDS by
// four. The palette comes next, in the order blue, green, red, with a fourth unused byte except
// after an OS/2 1.x header. The pixel data starts at the offset the file header gives; any gap
// before it is skipped. Uncompressed rows are padded to a multiple of 4 bytes; the last row's
// padding may be missing from the file.

namespace platform {
namespace {

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::size_t kPaletteSize = 256;
// Every header byte that can matter: both headers, four masks and a full palette.
constexpr std::size_t kMaxHeaderBytes = kFileHeaderSize + 124 + 16 + 4 * kPaletteSize;

// Compression codes. OS/2 2.x gives 3 and 4 other meanings (Huffman 1D, RLE24), neither read.
constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiRle8 = 1;
constexpr uint32_t kBiRle4 = 2;
constexpr uint32_t kBiBitfields = 3;
constexpr uint32_t kBiAlphaBitfields = 6;

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t U32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24; }

[[noreturn]] void Fail(const char* message) { throw GraphicError(message); }

// One colour channel of a 16- or 32-bit pixel.
struct Channel {
    uint32_t mask = 0;
    int shift = 0;
    uint32_t max = 0;  // the channel's full scale: mask >> shift

    static Channel FromMask(uint32_t mask)
    {
        Channel c;
        c.mask = mask;
        if (mask != 0) {
            c.shift = std::countr_zero(mask);
            c.max = mask >> c.shift;
        }
        return c;
    }
    // Whole-scale widening: 0 stays 0, full scale becomes 255, rounded to nearest in between.
    // An empty mask gives 0.
    uint8_t Value(uint32_t pixel) const
    {
        if (max == 0)
            return 0;
        const uint64_t v = (pixel & mask) >> shift;
        return static_cast<uint8_t>((v * 255 + max / 2) / max);
    }
};

enum class Coding { kRows, kRle8, kRle4 };

// What the first phase settles: everything the second needs.
struct Layout {
    int32_t width = 0;
    int32_t height = 0;
    bool topDown = false;
    unsigned bitsPerPixel = 0;
    Coding coding = Coding::kRows;
    std::array<Channel, 3> channels;  // blue, green, red: the order of the raster's bytes
    // Blue, green, red. Entries the file does not give stay black.
    std::array<std::array<uint8_t, 3>, kPaletteSize> palette{};
    uint64_t pixelOffset = 0;
    uint64_t rowBytes = 0;   // bytes of pixels in one uncompressed row
    uint64_t rowStride = 0;  // the same padded to a multiple of 4
};

// The first bytes of the input, up to kMaxHeaderBytes; every read is checked against them.
struct HeaderBytes {
    const uint8_t* data;
    std::size_t size;

    const uint8_t* At(std::size_t offset, std::size_t count) const
    {
        if (offset + count > size)
            Fail(kBmpHeaderCutShort);
        return data + offset;
    }
};

bool ValidMask(uint32_t mask, unsigned bitsPerPixel)
{
    if (bitsPerPixel < 32 && (mask >> bitsPerPixel) != 0)
        return false;
    const uint32_t bits = mask == 0 ? 0 : mask >> std::countr_zero(mask);
    return (bits & (bits + 1)) == 0;  // one run of set bits
}

// Bytes of RLE data worth reading: the longest plain encoding of the picture (2 bytes a pixel,
// 2 an end of line, 2 the end of bitmap), doubled for writers that waste space. Anything longer
// would need no-op escapes and is taken as cut short, so a huge file never has to be held.
uint64_t RleStreamLimit(const Layout& layout)
{
    const uint64_t w = static_cast<uint64_t>(layout.width);
    const uint64_t h = static_cast<uint64_t>(layout.height);
    return 2 * (2 * w * h + 2 * h + 2);
}

Layout ParseHeader(const HeaderBytes& head, uint64_t fileSize, uint64_t maxPixels)
{
    if (fileSize < kFileHeaderSize)
        Fail(kStreamReadError);
    const uint8_t* file = head.At(0, kFileHeaderSize);
    if (file[0] != 'B' || file[1] != 'M')
        Fail(kBitmapNotValid);
    Layout layout;
    layout.pixelOffset = U32(file + 10);

    const uint32_t infoSize = U32(head.At(kFileHeaderSize, 4));
    const bool os2v1 = infoSize == 12;
    const bool windows = infoSize == 40 || infoSize == 52 || infoSize == 56 || infoSize == 108 || infoSize == 124;
    const bool os2v2 = !windows && infoSize >= 16 && infoSize <= 64 && infoSize % 4 == 0;
    if (!os2v1 && !windows && !os2v2)
        Fail(kBmpHeaderMalformed);
    const uint8_t* info = head.At(kFileHeaderSize, infoSize);
    // A short OS/2 2.x header leaves out its later fields; they count as 0.
    auto field32 = [&](uint32_t offset) { return offset + 4 <= infoSize ? U32(info + offset) : 0u; };

    int64_t width, height;
    unsigned planes;
    uint32_t compression = kBiRgb, colorsUsed = 0;
    if (os2v1) {
        width = U16(info + 4);
        height = U16(info + 6);
        planes = U16(info + 8);
        layout.bitsPerPixel = U16(info + 10);
    } else {
        width = static_cast<int32_t>(U32(info + 4));
        height = static_cast<int32_t>(U32(info + 8));
        planes = U16(info + 12);
        layout.bitsPerPixel = U16(info + 14);
        compression = field32(16);
        colorsUsed = field32(32);
    }
    if (planes != 1)
        Fail(kBmpHeaderMalformed);

    const unsigned bpp = layout.bitsPerPixel;
    bool bitfields = false;
    if (compression == kBiRgb) {
        if (bpp == 64)
            Fail(kBmpUnsupportedDepth);
        if (bpp != 1 && bpp != 2 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
            Fail(kBmpHeaderMalformed);
    } else if (compression == kBiRle8 || compression == kBiRle4) {
        layout.coding = compression == kBiRle8 ? Coding::kRle8 : Coding::kRle4;
        if (bpp != (compression == kBiRle8 ? 8u : 4u))
            Fail(kBmpHeaderMalformed);
    } else if (windows && (compression == kBiBitfields || compression == kBiAlphaBitfields)) {
        bitfields = true;
        if (bpp != 16 && bpp != 32)
            Fail(kBmpHeaderMalformed);
    } else {
        // JPEG, PNG, CMYK, OS/2 Huffman and RLE24, and codes nobody defined.
        Fail(kBmpUnsupportedCompression);
    }

    // INT32_MIN has no positive counterpart; int64_t keeps the negation exact.
    if (width <= 0 || height == 0 || height == INT32_MIN)
        Fail(kBmpDimensionsOutOfRange);
    layout.topDown = height < 0;
    if (layout.topDown && layout.coding != Coding::kRows)
        Fail(kBmpHeaderMalformed);  // compressed rows are always stored bottom-up
    height = height < 0 ? -height : height;
    if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > maxPixels)
        Fail(kBmpTooLarge);
    layout.width = static_cast<int32_t>(width);
    layout.height = static_cast<int32_t>(height);

    std::size_t tablesStart = kFileHeaderSize + infoSize;
    if (bpp == 16 || bpp == 32) {
        uint32_t masks[3];  // red, green, blue
        if (!bitfields) {
            masks[0] = bpp == 16 ? 0x7C00 : 0xFF0000;
            masks[1] = bpp == 16 ? 0x03E0 : 0x00FF00;
            masks[2] = bpp == 16 ? 0x001F : 0x0000FF;
        } else if (infoSize >= 52) {
            for (int i = 0; i < 3; ++i)
                masks[i] = U32(info + 40 + 4 * i);
        } else {
            const std::size_t count = compression == kBiAlphaBitfields ? 4 : 3;
            const uint8_t* p = head.At(tablesStart, 4 * count);
            for (int i = 0; i < 3; ++i)
                masks[i] = U32(p + 4 * i);
            tablesStart += 4 * count;
        }
        for (uint32_t mask : masks)
            if (!ValidMask(mask, bpp))
                Fail(kBmpMasksMalformed);
        layout.channels = {Channel::FromMask(masks[2]), Channel::FromMask(masks[1]), Channel::FromMask(masks[0])};
    }
    if (layout.pixelOffset < tablesStart)
        Fail(kBmpHeaderMalformed);

    if (bpp <= 8) {
        // The palette ends where the pixels begin, however many colours the header claims:
        // OS/2 1.x gives no count at all, and some writers claim more than the depth can use.
        const std::size_t entrySize = os2v1 ? 3 : 4;
        uint64_t entries = (colorsUsed == 0 || os2v1) ? (uint64_t{1} << bpp) : colorsUsed;
        entries = std::min(entries, uint64_t{1} << bpp);
        entries = std::min(entries, (layout.pixelOffset - tablesStart) / entrySize);
        const uint8_t* p = head.At(tablesStart, entries * entrySize);
        for (std::size_t i = 0; i < entries; ++i)
            std::memcpy(layout.palette[i].data(), p + i * entrySize, 3);
    }

    if (layout.pixelOffset > fileSize)
        Fail(kBmpPixelsCutShort);
    if (layout.coding == Coding::kRows) {
        const uint64_t bits = static_cast<uint64_t>(layout.width) * bpp;
        layout.rowBytes = (bits + 7) / 8;
        layout.rowStride = (bits + 31) / 32 * 4;
        const uint64_t needed = (static_cast<uint64_t>(layout.height) - 1) * layout.rowStride + layout.rowBytes;
        if (fileSize - layout.pixelOffset < needed)
            Fail(kBmpPixelsCutShort);
    }
    return layout;
}

// Where uncompressed rows come from: memory, read in place, or an open file, read into the
// buffer that the caller offers (for 24-bit rows, the raster row itself). Each read is checked
// against the bytes left, so a file that shrinks under us ends in an error, not a short row.
class PixelInput {
public:
    PixelInput(const uint8_t* data, uint64_t size) : data_(data), left_(size) {}
    // Reads a regular file from `offset` with pread, straight into the caller's buffer: no stdio
    // buffer in between, so a 24-bit row goes from the page cache into the raster in one copy.
    PixelInput(int fd, uint64_t offset, uint64_t size) : fd_(fd), offset_(offset), left_(size) {}

    const uint8_t* Take(std::size_t count, uint8_t* buffer)
    {
        if (count > left_)
            Fail(kBmpPixelsCutShort);
        left_ -= count;
        if (data_) {
            const uint8_t* p = data_;
            data_ += count;
            return p;
        }
        for (std::size_t done = 0; done < count;) {
            const ssize_t n = ::pread(fd_, buffer + done, count - done, static_cast<off_t>(offset_ + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                Fail(kStreamReadError);
            done += static_cast<std::size_t>(n);
        }
        offset_ += count;
        return buffer;
    }

private:
    const uint8_t* data_ = nullptr;
    int fd_ = -1;
    uint64_t offset_ = 0;
    uint64_t left_;
};

void ConvertRow(const Layout& layout, const uint8_t* src, uint8_t* dst)
{
    const unsigned bpp = layout.bitsPerPixel;
    const int32_t width = layout.width;
    if (bpp <= 8) {
        const unsigned indexMask = (1u << bpp) - 1;
        for (int32_t x = 0; x < width; ++x, dst += 3) {
            const uint64_t bit = static_cast<uint64_t>(x) * bpp;
            const unsigned index = (src[bit / 8] >> (8 - bpp - bit % 8)) & indexMask;
            std::memcpy(dst, layout.palette[index].data(), 3);
        }
        return;
    }
    const std::size_t bytesPerPixel = bpp / 8;
    for (int32_t x = 0; x < width; ++x, src += bytesPerPixel, dst += 3) {
        const uint32_t pixel = bpp == 16 ? U16(src) : U32(src);
        for (int c = 0; c < 3; ++c)
            dst[c] = layout.channels[c].Value(pixel);
    }
}

void DecodeRows(const Layout& layout, PixelInput& input, Bitmap& bitmap)
{
    const std::size_t rowBytes = layout.rowBytes;
    const std::size_t padding = layout.rowStride - layout.rowBytes;
    std::vector<uint8_t> row(layout.bitsPerPixel == 24 ? 0 : rowBytes);
    uint8_t pad[4];
    for (int32_t i = 0; i < layout.height; ++i) {
        uint8_t* line = bitmap.ScanLine(layout.topDown ? i : layout.height - 1 - i);
        if (layout.bitsPerPixel == 24) {
            // The file's row is already the raster's row: straight into place.
            const uint8_t* src = input.Take(rowBytes, line);
            if (src != line)
                std::memcpy(line, src, rowBytes);
        } else {
            ConvertRow(layout, input.Take(rowBytes, row.data()), line);
        }
        if (i + 1 < layout.height)
            input.Take(padding, pad);
    }
}

void DecodeRle(const Layout& layout, const uint8_t* stream, std::size_t size, Bitmap& bitmap)
{
    const bool rle8 = layout.coding == Coding::kRle8;
    const uint64_t width = static_cast<uint64_t>(layout.width);
    const auto& background = layout.palette[0];
    for (int32_t r = 0; r < layout.height; ++r) {
        uint8_t* line = bitmap.ScanLine(r);
        for (uint64_t x = 0; x < width; ++x)
            std::memcpy(line + 3 * x, background.data(), 3);
    }

    std::size_t pos = 0;
    auto take = [&](std::size_t count) {
        if (size - pos < count)
            Fail(kBmpPixelsCutShort);
        const uint8_t* p = stream + pos;
        pos += count;
        return p;
    };
    // x never passes the width, so pixels that overrun a row are dropped, not wrapped; y counts
    // rows from the bottom and ends the picture once it reaches the height.
    uint64_t x = 0, y = 0;
    const uint64_t height = static_cast<uint64_t>(layout.height);
    while (y < height) {
        uint8_t* line = bitmap.ScanLine(static_cast<int32_t>(height - 1 - y));
        auto put = [&](unsigned index) {
            if (x < width)
                std::memcpy(line + 3 * x++, layout.palette[index].data(), 3);
        };
        const uint8_t* pair = take(2);
        const unsigned count = pair[0], value = pair[1];
        if (count > 0) {
            // A run: one index, or in RLE4 two indices taken in turn.
            for (unsigned i = 0; i < count && x < width; ++i)
                put(rle8 ? value : (i % 2 == 0 ? value >> 4 : value & 15));
        } else if (value == 0) {  // end of line
            x = 0;
            ++y;
        } else if (value == 1) {  // end of bitmap
            return;
        } else if (value == 2) {  // delta: move right and up, leaving the pixels passed over
            const uint8_t* d = take(2);
            x = std::min(x + d[0], width);
            y += d[1];
        } else {  // absolute run of `value` indices, padded to an even number of bytes
            const std::size_t bytes = rle8 ? value : (value + 1) / 2;
            const uint8_t* p = take(bytes + bytes % 2);
            for (unsigned i = 0; i < value && x < width; ++i)
                put(rle8 ? p[i] : (i % 2 == 0 ? p[i / 2] >> 4 : p[i / 2] & 15));
        }
    }
}

}  // namespace

Bitmap ReadBmp(const uint8_t* data, std::size_t size, uint64_t maxPixels)
{
    if (size == 0)
        return Bitmap();
    const Layout layout = ParseHeader({data, std::min(size, kMaxHeaderBytes)}, size, maxPixels);
    Bitmap bitmap(layout.width, layout.height);
    const uint8_t* pixels = data + layout.pixelOffset;
    const std::size_t left = size - layout.pixelOffset;
    if (layout.coding == Coding::kRows) {
        PixelInput input(pixels, left);
        DecodeRows(layout, input, bitmap);
    } else {
        DecodeRle(layout, pixels, static_cast<std::size_t>(std::min<uint64_t>(left, RleStreamLimit(layout))), bitmap);
    }
    return bitmap;
}

Bitmap ReadBmp(const uint8_t* data, std::size_t size) { return ReadBmp(data, size, kBmpMaxPixels); }

Bitmap ReadBmpFile(std::FILE* file)
{
    struct stat status;
    if (::fstat(::fileno(file), &status) != 0 || !S_ISREG(status.st_mode)) {
        // A pipe or a stream in memory has no length to check against: read it all first.
        std::vector<uint8_t> bytes;
        uint8_t buffer[65536];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
            bytes.insert(bytes.end(), buffer, buffer + n);
        if (std::ferror(file))
            Fail(kStreamReadError);
        return ReadBmp(bytes.data(), bytes.size());
    }

    const uint64_t size = static_cast<uint64_t>(status.st_size);
    if (size == 0)
        return Bitmap();
    uint8_t head[kMaxHeaderBytes];
    const std::size_t headSize = static_cast<std::size_t>(std::min<uint64_t>(size, kMaxHeaderBytes));
    if (::fseeko(file, 0, SEEK_SET) != 0 || std::fread(head, 1, headSize, file) != headSize)
        Fail(kStreamReadError);
    const Layout layout = ParseHeader({head, headSize}, size, kBmpMaxPixels);
    Bitmap bitmap(layout.width, layout.height);
    const uint64_t left = size - layout.pixelOffset;
    if (layout.coding == Coding::kRows) {
        PixelInput input(::fileno(file), layout.pixelOffset, left);
        DecodeRows(layout, input, bitmap);
    } else {
        if (::fseeko(file, static_cast<off_t>(layout.pixelOffset), SEEK_SET) != 0)
            Fail(kStreamReadError);
        // Compressed data is small next to the picture it makes: hold it whole, within bounds.
        std::vector<uint8_t> stream(static_cast<std::size_t>(std::min(left, RleStreamLimit(layout))));
        if (std::fread(stream.data(), 1, stream.size(), file) != stream.size())
            Fail(kStreamReadError);
        DecodeRle(layout, stream.data(), stream.size(), bitmap);
    }
    return bitmap;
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
    // Rows go out bottom row first, gathered into writes of about 1 MiB: a call for every row
    // costs far more than the copy when the rows are narrow. A row of 1 MiB or more goes alone.
    constexpr std::size_t kWriteSize = std::size_t{1} << 20;
    const std::size_t stride = bitmap.Stride();
    const std::size_t rowsPerWrite = stride == 0 ? 1 : std::max<std::size_t>(1, kWriteSize / stride);
    std::vector<uint8_t> rows(rowsPerWrite > 1 ? rowsPerWrite * stride : 0);
    for (int32_t r = bitmap.Height() - 1; ok && r >= 0;) {
        if (rows.empty()) {
            ok = std::fwrite(bitmap.ScanLine(r--), 1, stride, file) == stride;
            continue;
        }
        std::size_t used = 0;
        for (; r >= 0 && used < rows.size(); --r, used += stride)
            std::memcpy(rows.data() + used, bitmap.ScanLine(r), stride);
        ok = std::fwrite(rows.data(), 1, used, file) == used;
    }
    if (!ok || std::fflush(file) != 0)
        throw GraphicError("Cannot write the picture file");
}

}  // namespace platform
