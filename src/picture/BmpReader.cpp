#include "picture/BmpReader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <vector>

#include "files/FileAccess.h"

// Decoding runs in two phases. The first reads the headers, masks and palette, checks every size
// against the length of the input and the area limit (in 64-bit arithmetic, where no product of
// checked values can overflow) and settles the layout; nothing is allocated before it is done.
// The second allocates the raster and fills it as the pixel data is read, row by row or escape
// by escape, each read checked against what is left. Memory, regular files and streams go
// through the same two phases, and none is read past what its header implies. The rows of a
// 24-bit file keep its order in the raster and are read in one piece.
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

namespace picture {
namespace {

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::size_t kPaletteSize = 256;
// Every header byte that can matter: both headers, four masks and a full palette.
constexpr std::size_t kMaxHeaderBytes = kFileHeaderSize + 124 + 16 + 4 * kPaletteSize;

// A file is read through a buffer of this size (the fuzzer builds the reader with a small one,
// so that short inputs already cross its edges). Reads of kDirectReadBytes or more may go
// straight into the raster; rows of other depths than 24 bits are converted in pieces of
// kRowPieceBytes, a multiple of 4 bytes and so of whole pixels at every depth.
#ifndef HOMOTHETY_BMP_BUFFER_BYTES
#define HOMOTHETY_BMP_BUFFER_BYTES 65536
#endif
constexpr std::size_t kBufferBytes = HOMOTHETY_BMP_BUFFER_BYTES;
constexpr std::size_t kDirectReadBytes = kBufferBytes / 16;
constexpr std::size_t kRowPieceBytes = kBufferBytes / 16;
static_assert(kBufferBytes >= kMaxHeaderBytes && kRowPieceBytes >= 256 && kRowPieceBytes % 4 == 0,
              "the buffer holds the headers, an RLE absolute run and a piece of a row");

// Compression codes. OS/2 2.x gives 3 and 4 other meanings (Huffman 1D, RLE24), neither read.
constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiRle8 = 1;
constexpr uint32_t kBiRle4 = 2;
constexpr uint32_t kBiBitfields = 3;
constexpr uint32_t kBiAlphaBitfields = 6;

uint16_t U16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t U32(const uint8_t* p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24;
}

[[noreturn]] void Fail(const char* message)
{
    throw errors::GraphicError(message);
}

// One colour channel of a 16- or 32-bit pixel, widened to 8 bits as image readers commonly do
// it (ImageMagick, stb_image, the browsers): a channel of up to 8 bits has its bits repeated
// below themselves (5 bits v give v << 3 | v >> 2), so 0 stays 0 and full scale becomes 255; a
// wider channel keeps its top 8 bits.
struct Channel {
    uint32_t mask = 0;
    int shift = 0;  // from the mask's lowest bit to bit 0, and on to the top 8 bits of a wide one
    // A channel of 8 bits or more, or none (an empty mask gives 0), is its byte as it stands; a
    // narrower one is widened by repeating its bits, as the common readers do (5 bits: v << 3 |
    // v >> 2), through `widened`, which only such a channel fills.
    bool asItStands = true;
    std::array<uint8_t, 128> widened;

    static Channel FromMask(uint32_t mask)
    {
        Channel c;
        c.mask = mask;
        if (mask == 0)
            return c;
        const int bits = std::popcount(mask);
        c.shift = std::countr_zero(mask) + std::max(bits - 8, 0);
        if (bits >= 8)
            return c;
        c.asItStands = false;
        for (uint32_t v = 0; v < (1u << bits); ++v) {
            uint32_t out = 0;
            for (int at = 8 - bits; at > -bits; at -= bits)
                out |= at >= 0 ? v << at : v >> -at;
            c.widened[v] = static_cast<uint8_t>(out);
        }
        return c;
    }
    uint8_t Value(uint32_t pixel) const
    {
        const uint32_t v = (pixel & mask) >> shift;
        return asItStands ? static_cast<uint8_t>(v) : widened[v];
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
    uint64_t rowBytes = 0;    // bytes of pixels in one uncompressed row
    uint64_t rowStride = 0;   // the same padded to a multiple of 4
    uint64_t pixelBytes = 0;  // the most bytes of pixel data that are ever read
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
// would need no-op escapes and is taken as cut short, so a stream that never ends is not read
// for ever.
uint64_t RleStreamLimit(const Layout& layout)
{
    const uint64_t w = static_cast<uint64_t>(layout.width);
    const uint64_t h = static_cast<uint64_t>(layout.height);
    return 2 * (2 * w * h + 2 * h + 2);
}

// The fields of the info header, as they stand in the file.
struct InfoHeader {
    uint32_t size = 0;
    bool os2v1 = false;    // OS/2 1.x: 16-bit sizes, 3-byte palette entries
    bool windows = false;  // one of Windows' sizes, the only ones with bit fields
    int64_t width = 0;
    int64_t height = 0;
    unsigned bitsPerPixel = 0;
    uint32_t compression = kBiRgb;
    uint32_t colorsUsed = 0;
    const uint8_t* bytes = nullptr;
};

// Reads the info header after the file header, its size telling its kind.
InfoHeader ReadInfoHeader(const HeaderBytes& head)
{
    InfoHeader info;
    info.size = U32(head.At(kFileHeaderSize, 4));
    const uint32_t size = info.size;
    info.os2v1 = size == 12;
    info.windows = size == 40 || size == 52 || size == 56 || size == 108 || size == 124;
    const bool os2v2 = !info.windows && size >= 16 && size <= 64 && size % 4 == 0;
    if (!info.os2v1 && !info.windows && !os2v2)
        Fail(kBmpHeaderMalformed);
    const uint8_t* bytes = head.At(kFileHeaderSize, size);
    info.bytes = bytes;
    unsigned planes = 0;
    if (info.os2v1) {
        info.width = U16(bytes + 4);
        info.height = U16(bytes + 6);
        planes = U16(bytes + 8);
        info.bitsPerPixel = U16(bytes + 10);
    } else {
        // A short OS/2 2.x header leaves out its later fields; they count as 0.
        auto field32 = [&](uint32_t offset) { return offset + 4 <= size ? U32(bytes + offset) : 0u; };
        info.width = static_cast<int32_t>(U32(bytes + 4));
        info.height = static_cast<int32_t>(U32(bytes + 8));
        planes = U16(bytes + 12);
        info.bitsPerPixel = U16(bytes + 14);
        info.compression = field32(16);
        info.colorsUsed = field32(32);
    }
    if (planes != 1)
        Fail(kBmpHeaderMalformed);
    return info;
}

// The coding that the compression and the depth name together; returns whether the pixels are
// bit fields with masks of their own.
bool SettleCoding(const InfoHeader& info, Layout& layout)
{
    const unsigned bpp = info.bitsPerPixel;
    const uint32_t compression = info.compression;
    if (compression == kBiRgb) {
        if (bpp == 64)
            Fail(kBmpUnsupportedDepth);
        if (bpp != 1 && bpp != 2 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
            Fail(kBmpHeaderMalformed);
        return false;
    }
    if (compression == kBiRle8 || compression == kBiRle4) {
        layout.coding = compression == kBiRle8 ? Coding::kRle8 : Coding::kRle4;
        if (bpp != (compression == kBiRle8 ? 8u : 4u))
            Fail(kBmpHeaderMalformed);
        return false;
    }
    if (info.windows && (compression == kBiBitfields || compression == kBiAlphaBitfields)) {
        if (bpp != 16 && bpp != 32)
            Fail(kBmpHeaderMalformed);
        return true;
    }
    // JPEG, PNG, CMYK, OS/2 Huffman and RLE24, and codes nobody defined.
    Fail(kBmpUnsupportedCompression);
}

// The picture's size and row order, within the side and area limits.
void SettleDimensions(const InfoHeader& info, uint64_t maxPixels, Layout& layout)
{
    int64_t height = info.height;
    // INT32_MIN has no positive counterpart; int64_t keeps the negation exact.
    if (info.width <= 0 || height == 0 || height == INT32_MIN)
        Fail(kBmpDimensionsOutOfRange);
    layout.topDown = height < 0;
    if (layout.topDown && layout.coding != Coding::kRows)
        Fail(kBmpHeaderMalformed);  // compressed rows are always stored bottom-up
    height = height < 0 ? -height : height;
    if (info.width > kBmpMaxSide || height > kBmpMaxSide ||
        static_cast<uint64_t>(info.width) * static_cast<uint64_t>(height) > maxPixels)
        Fail(kBmpTooLarge);
    layout.width = static_cast<int32_t>(info.width);
    layout.height = static_cast<int32_t>(height);
}

// The channels of a 16- or 32-bit picture: the masks of its info header or after it, or the
// depth's own without bit fields. Returns where the palette would start, after any masks read.
std::size_t ReadMasks(const HeaderBytes& head, const InfoHeader& info, bool bitfields, std::size_t tablesStart,
                      Layout& layout)
{
    const unsigned bpp = info.bitsPerPixel;
    uint32_t masks[3];  // red, green, blue
    if (!bitfields) {
        masks[0] = bpp == 16 ? 0x7C00 : 0xFF0000;
        masks[1] = bpp == 16 ? 0x03E0 : 0x00FF00;
        masks[2] = bpp == 16 ? 0x001F : 0x0000FF;
    } else if (info.size >= 52) {
        for (int i = 0; i < 3; ++i)
            masks[i] = U32(info.bytes + 40 + 4 * i);
    } else {
        const std::size_t count = info.compression == kBiAlphaBitfields ? 4 : 3;
        const uint8_t* p = head.At(tablesStart, 4 * count);
        for (int i = 0; i < 3; ++i)
            masks[i] = U32(p + 4 * i);
        tablesStart += 4 * count;
    }
    for (uint32_t mask : masks)
        if (!ValidMask(mask, bpp))
            Fail(kBmpMasksMalformed);
    layout.channels = {Channel::FromMask(masks[2]), Channel::FromMask(masks[1]), Channel::FromMask(masks[0])};
    return tablesStart;
}

// The palette of a picture of 8 bits or fewer, from `tablesStart` on.
void ReadPalette(const HeaderBytes& head, const InfoHeader& info, std::size_t tablesStart, Layout& layout)
{
    // The palette ends where the pixels begin, however many colours the header claims:
    // OS/2 1.x gives no count at all, and some writers claim more than the depth can use.
    const unsigned bpp = info.bitsPerPixel;
    const std::size_t entrySize = info.os2v1 ? 3 : 4;
    uint64_t entries = (info.colorsUsed == 0 || info.os2v1) ? (uint64_t{1} << bpp) : info.colorsUsed;
    entries = std::min(entries, uint64_t{1} << bpp);
    entries = std::min(entries, (layout.pixelOffset - tablesStart) / entrySize);
    const uint8_t* p = head.At(tablesStart, entries * entrySize);
    for (std::size_t i = 0; i < entries; ++i)
        std::memcpy(layout.palette[i].data(), p + i * entrySize, 3);
}

// How many bytes of pixel data are read, checked against the file's length where the rows are
// stored plain.
void SettlePixelBytes(uint64_t fileSize, Layout& layout)
{
    if (layout.pixelOffset > fileSize)
        Fail(kBmpPixelsCutShort);
    if (layout.coding != Coding::kRows) {
        layout.pixelBytes = RleStreamLimit(layout);
        return;
    }
    const uint64_t bits = static_cast<uint64_t>(layout.width) * layout.bitsPerPixel;
    layout.rowBytes = (bits + 7) / 8;
    layout.rowStride = (bits + 31) / 32 * 4;
    layout.pixelBytes = (static_cast<uint64_t>(layout.height) - 1) * layout.rowStride + layout.rowBytes;
    if (fileSize - layout.pixelOffset < layout.pixelBytes)
        Fail(kBmpPixelsCutShort);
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
    const InfoHeader info = ReadInfoHeader(head);
    layout.bitsPerPixel = info.bitsPerPixel;
    const bool bitfields = SettleCoding(info, layout);
    SettleDimensions(info, maxPixels, layout);
    std::size_t tablesStart = kFileHeaderSize + info.size;
    if (info.bitsPerPixel == 16 || info.bitsPerPixel == 32)
        tablesStart = ReadMasks(head, info, bitfields, tablesStart, layout);
    if (layout.pixelOffset < tablesStart)
        Fail(kBmpHeaderMalformed);
    if (info.bitsPerPixel <= 8)
        ReadPalette(head, info, tablesStart, layout);
    SettlePixelBytes(fileSize, layout);
    return layout;
}

// Where the bytes come from: memory, a regular file or a stream without a length (a pipe, a
// device, a stream in memory). All three are read the same way, front to back, through Take,
// and never past a limit: at first the headers' bytes, then the pixel data the header describes.
// So a file that never ends, or one much longer than its header implies, is read no further than
// its picture needs. A file is read through a buffer of kBufferBytes; a large read (24-bit rows)
// goes past it straight into the caller's memory, so that they are copied only once.
class ByteSource {
public:
    static constexpr uint64_t kUnknownSize = UINT64_MAX;

    ByteSource(const uint8_t* data, uint64_t size)
        : buffer_(data), filled_(static_cast<std::size_t>(size)), size_(size),
          end_(std::min(size, uint64_t{kMaxHeaderBytes}))
    {
    }

    // A regular file is read at offsets from its start, whatever its stream's position, and its
    // length is known from the start; anything else is read with fread from where it stands.
    explicit ByteSource(std::FILE* file) : storage_(new uint8_t[kBufferBytes])
    {
        buffer_ = storage_.get();
        const int fd = ::fileno(file);
        if (files::RegularFileSize(fd, size_)) {
            fd_ = fd;
        } else {
            size_ = kUnknownSize;
            stream_ = file;
        }
        end_ = std::min(size_, uint64_t{kMaxHeaderBytes});
    }

    ByteSource(const ByteSource&) = delete;
    ByteSource& operator=(const ByteSource&) = delete;

    // The input's length; kUnknownSize for a stream until its end has been seen.
    uint64_t Size() const { return size_; }

    // The first bytes of the input, up to kMaxHeaderBytes; fewer only when the input is shorter.
    HeaderBytes Head()
    {
        Fill(kMaxHeaderBytes);
        if (filled_ < kMaxHeaderBytes)
            size_ = end_ = filled_;  // the whole input is in hand
        return {buffer_, std::min(filled_, kMaxHeaderBytes)};
    }

    // Moves to `offset`, never back before the bytes in hand, and allows `length` bytes from it.
    void Seek(uint64_t offset, uint64_t length)
    {
        if (offset > size_)
            Fail(kBmpPixelsCutShort);
        end_ = std::min(size_, length > kUnknownSize - offset ? kUnknownSize : offset + length);
        if (offset - bufferStart_ <= filled_) {
            pos_ = static_cast<std::size_t>(offset - bufferStart_);
            return;
        }
        // Past the bytes in hand: a stream can only be read up to it and the bytes dropped.
        for (uint64_t at = bufferStart_ + filled_; stream_ && at < offset;) {
            const std::size_t n =
                ReadFile(storage_.get(), static_cast<std::size_t>(std::min<uint64_t>(kBufferBytes, offset - at)), at);
            if (n == 0)
                Fail(kBmpPixelsCutShort);
            at += n;
        }
        bufferStart_ = offset;
        pos_ = filled_ = 0;
    }

    // The next `count` bytes. They are read in place from memory or in the buffer; a large read
    // from a file goes into `spare`, which must then hold `count` bytes. Without a spare, `count`
    // must not pass kBufferBytes.
    const uint8_t* Take(std::size_t count, uint8_t* spare = nullptr)
    {
        if (count > end_ - (bufferStart_ + pos_))
            Fail(kBmpPixelsCutShort);
        const std::size_t have = filled_ - pos_;
        if (have < count) {
            if (spare && count >= kDirectReadBytes) {
                std::memcpy(spare, buffer_ + pos_, have);
                const uint64_t at = bufferStart_ + filled_;
                if (ReadFile(spare + have, count - have, at) != count - have)
                    Fail(kBmpPixelsCutShort);
                bufferStart_ = at + (count - have);
                pos_ = filled_ = 0;
                return spare;
            }
            Fill(count);
            if (filled_ - pos_ < count)
                Fail(kBmpPixelsCutShort);
        }
        const uint8_t* p = buffer_ + pos_;
        pos_ += count;
        return p;
    }

private:
    // Reads until `want` bytes lie ahead in the buffer, or the input or the limit ends. Reads as
    // far as the buffer and the limit allow, so that small takes seldom reach the file.
    void Fill(std::size_t want)
    {
        if (!storage_)
            return;  // memory: everything is in hand already
        uint8_t* storage = storage_.get();
        std::memmove(storage, storage + pos_, filled_ - pos_);
        bufferStart_ += pos_;
        filled_ -= pos_;
        pos_ = 0;
        while (filled_ < want && bufferStart_ + filled_ < end_) {
            const uint64_t at = bufferStart_ + filled_;
            const std::size_t n = ReadFile(
                storage + filled_, static_cast<std::size_t>(std::min<uint64_t>(kBufferBytes - filled_, end_ - at)), at);
            if (n == 0)
                return;
            filled_ += n;
        }
    }

    // Up to `count` bytes from offset `at` of the file; fewer only at the end of a stream, which
    // is then noted. A regular file that ends before its length has changed under us.
    std::size_t ReadFile(uint8_t* into, std::size_t count, uint64_t at)
    {
        if (stream_) {
            const std::size_t n = std::fread(into, 1, count, stream_);
            if (n < count) {
                if (std::ferror(stream_))
                    Fail(kStreamReadError);
                size_ = at + n;
                end_ = std::min(end_, size_);
            }
            return n;
        }
        for (std::size_t done = 0; done < count;) {
            const int64_t n = files::ReadAt(fd_, into + done, count - done, at + done);
            if (n <= 0)
                Fail(kStreamReadError);
            done += static_cast<std::size_t>(n);
        }
        return count;
    }

    std::unique_ptr<uint8_t[]> storage_;  // a file's buffer; none for memory
    const uint8_t* buffer_ = nullptr;     // the bytes in hand: the whole input in memory, or storage_
    uint64_t bufferStart_ = 0;            // the input offset of buffer_[0]
    std::size_t pos_ = 0;                 // the next byte to take, in buffer_
    std::size_t filled_ = 0;              // the end of the bytes in hand, in buffer_
    uint64_t size_ = kUnknownSize;
    uint64_t end_ = 0;             // the limit: no byte at or past this offset is read
    int fd_ = -1;                  // a regular file
    std::FILE* stream_ = nullptr;  // anything else
};

// Converts `count` pixels of a row, their bytes starting at `src` with the first pixel.
void ConvertPixels(const Layout& layout, const uint8_t* src, uint64_t count, uint8_t* dst)
{
    const unsigned bpp = layout.bitsPerPixel;
    if (bpp <= 8) {
        const unsigned indexMask = (1u << bpp) - 1;
        for (uint64_t x = 0; x < count; ++x, dst += 3) {
            const uint64_t bit = x * bpp;
            const unsigned index = (src[bit / 8] >> (8 - bpp - bit % 8)) & indexMask;
            std::memcpy(dst, layout.palette[index].data(), 3);
        }
        return;
    }
    const std::size_t bytesPerPixel = bpp / 8;
    for (uint64_t x = 0; x < count; ++x, src += bytesPerPixel, dst += 3) {
        const uint32_t pixel = bpp == 16 ? U16(src) : U32(src);
        for (std::size_t c = 0; c < 3; ++c)
            dst[c] = layout.channels[c].Value(pixel);
    }
}

// Where a row's padding, read from the file, is not zero, it is cleared, as in any raster.
void ClearPadding(const Layout& layout, Bitmap& bitmap)
{
    const std::size_t used = static_cast<std::size_t>(layout.width) * 3, padding = bitmap.Stride() - used;
    for (int32_t r = 0; padding > 0 && r < layout.height; ++r) {
        uint8_t* const end = bitmap.ScanLine(r) + used;
        if (std::any_of(end, end + padding, [](uint8_t b) { return b != 0; }))
            std::memset(end, 0, padding);
    }
}

void DecodeRows(const Layout& layout, ByteSource& input, Bitmap& bitmap)
{
    if (layout.bitsPerPixel == 24) {
        // The file's rows are already the raster's rows, in the same order (Decode): all of them
        // go straight into place in one read. The last row's padding may be missing from the
        // file; the raster's own is clear.
        uint8_t* const first = bitmap.Bits();
        const std::size_t bytes = static_cast<std::size_t>(layout.pixelBytes);
        const uint8_t* src = input.Take(bytes, first);
        if (src != first)
            std::memcpy(first, src, bytes);
        ClearPadding(layout, bitmap);
        return;
    }
    const std::size_t rowBytes = layout.rowBytes;
    const std::size_t padding = layout.rowStride - layout.rowBytes;
    const uint64_t width = static_cast<uint64_t>(layout.width);
    const unsigned bpp = layout.bitsPerPixel;
    for (int32_t i = 0; i < layout.height; ++i) {
        uint8_t* line = bitmap.ScanLine(layout.topDown ? i : layout.height - 1 - i);
        // In pieces of whole bytes that hold whole pixels, so that no row has to be held.
        uint64_t x = 0;
        for (std::size_t done = 0; done < rowBytes;) {
            const std::size_t bytes = std::min(rowBytes - done, kRowPieceBytes);
            const uint64_t pixels = std::min<uint64_t>(width - x, bytes * 8 / bpp);
            ConvertPixels(layout, input.Take(bytes), pixels, line + 3 * x);
            done += bytes;
            x += pixels;
        }
        if (i + 1 < layout.height)
            input.Take(padding);
    }
}

// Every pixel of an RLE picture starts as palette entry 0: what no run paints keeps it.
void FillWithBackground(const Layout& layout, Bitmap& bitmap)
{
    const auto& background = layout.palette[0];
    for (int32_t r = 0; r < layout.height; ++r) {
        uint8_t* line = bitmap.ScanLine(r);
        for (int32_t x = 0; x < layout.width; ++x)
            std::memcpy(line + 3 * static_cast<std::size_t>(x), background.data(), 3);
    }
}

// Where the next pixel of an RLE picture goes. x never passes the width, so pixels that overrun
// a row are dropped, not wrapped; y counts rows from the bottom and ends the picture once it
// reaches the height.
struct RlePen {
    const Layout& layout;
    Bitmap& bitmap;
    uint64_t width;
    uint64_t x = 0;
    uint64_t y = 0;

    // Paints `count` pixels with the palette entries index(0), index(1), ... on row y.
    template <typename Index> void Put(unsigned count, const Index& index)
    {
        uint8_t* const line = bitmap.ScanLine(static_cast<int32_t>(static_cast<uint64_t>(layout.height) - 1 - y));
        for (unsigned i = 0; i < count && x < width; ++i)
            std::memcpy(line + 3 * x++, layout.palette[index(i)].data(), 3);
    }
};

// In RLE4 a byte holds two indices, the high half first.
unsigned Nibble(unsigned byte, unsigned i)
{
    return i % 2 == 0 ? byte >> 4 : byte & 15;
}

// What follows a zero count: an end of line, the end of the bitmap (false), a delta, or an
// absolute run of `value` indices.
bool FollowEscape(unsigned value, bool rle8, ByteSource& input, RlePen& pen)
{
    if (value == 0) {  // end of line
        pen.x = 0;
        ++pen.y;
    } else if (value == 1) {  // end of bitmap
        return false;
    } else if (value == 2) {  // delta: move right and up, leaving the pixels passed over
        const uint8_t* d = input.Take(2);
        pen.x = std::min(pen.x + d[0], pen.width);
        pen.y += d[1];
    } else {  // absolute run, padded to an even number of bytes
        const std::size_t bytes = rle8 ? value : (value + 1) / 2;
        const uint8_t* p = input.Take(bytes + bytes % 2);
        pen.Put(value, [&](unsigned i) { return rle8 ? p[i] : Nibble(p[i / 2], i); });
    }
    return true;
}

// Decoded as it is read: only the escape at hand is ever held.
void DecodeRle(const Layout& layout, ByteSource& input, Bitmap& bitmap)
{
    FillWithBackground(layout, bitmap);
    const bool rle8 = layout.coding == Coding::kRle8;
    RlePen pen{layout, bitmap, static_cast<uint64_t>(layout.width)};
    while (pen.y < static_cast<uint64_t>(layout.height)) {
        const uint8_t* pair = input.Take(2);
        const unsigned count = pair[0], value = pair[1];
        if (count > 0)  // a run: one index, or in RLE4 two indices taken in turn
            pen.Put(count, [&](unsigned i) { return rle8 ? value : Nibble(value, i); });
        else if (!FollowEscape(value, rle8, input, pen))
            return;
    }
}

// Both phases over any source: the headers first, checked against the input's length where it
// is known; the raster is allocated only once they pass.
Bitmap Decode(ByteSource& input, uint64_t maxPixels)
{
    const HeaderBytes head = input.Head();
    if (head.size == 0)
        return Bitmap();
    const Layout layout = ParseHeader(head, input.Size(), maxPixels);
    // 24-bit rows keep the file's order, so that they come in, and go out again, in one piece.
    const bool rowsFromBottom = layout.bitsPerPixel == 24 && layout.coding == Coding::kRows && !layout.topDown;
    Bitmap bitmap(layout.width, layout.height, rowsFromBottom);
    input.Seek(layout.pixelOffset, layout.pixelBytes);
    if (layout.coding == Coding::kRows)
        DecodeRows(layout, input, bitmap);
    else
        DecodeRle(layout, input, bitmap);
    return bitmap;
}

}  // namespace

Bitmap ReadBmp(const uint8_t* data, std::size_t size, uint64_t maxPixels)
{
    ByteSource input(data, size);
    return Decode(input, maxPixels);
}

Bitmap ReadBmp(const uint8_t* data, std::size_t size)
{
    return ReadBmp(data, size, kBmpMaxPixels);
}

Bitmap ReadBmpFile(std::FILE* file, uint64_t maxPixels)
{
    ByteSource input(file);
    return Decode(input, maxPixels);
}

Bitmap ReadBmpFile(std::FILE* file)
{
    return ReadBmpFile(file, kBmpMaxPixels);
}

void WriteBmp(const Bitmap& bitmap, std::FILE* file)
{
    const uint32_t w = static_cast<uint32_t>(bitmap.Width());
    const uint32_t h = static_cast<uint32_t>(bitmap.Height());
    const uint64_t imageSize = uint64_t(bitmap.Stride()) * h;
    const uint64_t fileSize = 54 + imageSize;
    if (fileSize > 0xFFFFFFFFu)
        throw errors::GraphicError("Picture too large for a BMP file");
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
    // Rows go out bottom row first: a raster that holds them so (a picture read from such a file)
    // goes out whole, in one write. Others are gathered into writes of about 1 MiB: a call for
    // every row costs far more than the copy when the rows are narrow. A row of 1 MiB or more goes
    // alone.
    constexpr std::size_t kWriteSize = std::size_t{1} << 20;
    const std::size_t stride = bitmap.Stride();
    const std::size_t rowsPerWrite = stride == 0 ? 1 : std::max<std::size_t>(1, kWriteSize / stride);
    if (bitmap.RowsFromBottom())
        ok = ok && std::fwrite(bitmap.Bits(), 1, bitmap.SizeInBytes(), file) == bitmap.SizeInBytes();
    std::vector<uint8_t> rows(rowsPerWrite > 1 && !bitmap.RowsFromBottom() ? rowsPerWrite * stride : 0);
    for (int32_t r = bitmap.RowsFromBottom() ? -1 : bitmap.Height() - 1; ok && r >= 0;) {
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
        throw errors::GraphicError("Cannot write the picture file");
}

}  // namespace picture
