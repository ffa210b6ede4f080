// The BMP reader on small files written in the test: each variant it reads, each refusal with
// its exact message, and truncated files. Every file goes through all three ways in: memory,
// a regular file (checked against its length, rows read in place) and a stream without a length.
// 24-bit rows keep the file's order and come in one read.
// Inputs that never end are read no further than their header implies.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

#include <climits>
#include <csignal>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "BmpTestSupport.h"
#include "TempFolder.h"
#include "files/FileAccess.h"

namespace {

using bmptest::BmpFields;
using bmptest::Colours;
using bmptest::ErrorOf;
using bmptest::MakeBmp;
using bmptest::PaddedRows;
using picture::Bitmap;

constexpr uint32_t kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF, kBlack = 0;
constexpr uint32_t kBackground = 0x404040;  // palette entry 0 in the RLE files

// A 3 x 3 picture, top row first.
const std::vector<uint32_t> kPicture = {
    0x010203, 0x040506, 0x070809,  //
    0x0A0B0C, 0x0D0E0F, 0x101112,  //
    0x131415, 0x161718, 0x191A1B,
};

std::vector<std::vector<uint8_t>> Rows24(const std::vector<uint32_t>& picture, std::size_t width, bool bottomUp)
{
    std::vector<std::vector<uint8_t>> rows;
    for (std::size_t i = 0; i < picture.size(); i += width) {
        std::vector<uint8_t> row;
        for (std::size_t c = 0; c < width; ++c) {
            const uint32_t colour = picture[i + c];
            row.insert(row.end(), {uint8_t(colour), uint8_t(colour >> 8), uint8_t(colour >> 16)});
        }
        rows.push_back(row);
    }
    if (bottomUp)
        std::reverse(rows.begin(), rows.end());
    return rows;
}

BmpFields Plain24(uint32_t infoSize = 40)
{
    BmpFields f;
    f.infoSize = infoSize;
    f.pixels = PaddedRows(Rows24(kPicture, 3, true));
    return f;
}

// The three ways a file reaches the reader.
Bitmap FromMemory(const std::vector<uint8_t>& bytes)
{
    return picture::ReadBmp(bytes.data(), bytes.size());
}

Bitmap FromFile(const std::vector<uint8_t>& bytes)
{
    // The temporary file is left positioned at its end: the reader must start from the top.
    // One file serves every case (thousands, in the test of files cut short).
    static bmptest::TempFile file({});
    if (!file.Assign(bytes))
        throw std::runtime_error("no temporary file");
    return picture::ReadBmpFile(file.get());
}

Bitmap FromStream(std::vector<uint8_t> bytes)
{
    // A stream in memory has no file descriptor and so no length to check against up front.
    bmptest::MemoryStream stream(std::move(bytes));
    if (!stream.get())
        throw std::runtime_error("no memory stream");
    return picture::ReadBmpFile(stream.get());
}

struct Way {
    const char* name;
    Bitmap (*read)(const std::vector<uint8_t>&);
};
const Way kWays[] = {
    {"memory", FromMemory},
    {"file", FromFile},
    {"stream", [](const std::vector<uint8_t>& b) { return FromStream(b); }},
};

struct Variant {
    std::string name;
    std::vector<uint8_t> file;
    int32_t width, height;
    std::vector<uint32_t> colours;  // top row first
};

std::vector<Variant> Variants()
{
    std::vector<Variant> v;
    v.push_back({"24-bit, rows bottom-up", MakeBmp(Plain24()), 3, 3, kPicture});
    {
        BmpFields f = Plain24();
        f.height = -3;
        f.pixels = PaddedRows(Rows24(kPicture, 3, false));
        v.push_back({"24-bit, rows top-down", MakeBmp(f), 3, 3, kPicture});
    }
    for (uint32_t size : {16u, 52u, 56u, 64u, 108u, 124u})
        v.push_back({"24-bit, " + std::to_string(size) + "-byte header", MakeBmp(Plain24(size)), 3, 3, kPicture});
    {
        BmpFields f = Plain24();
        f.pixels.resize(f.pixels.size() - 3);
        v.push_back({"24-bit, last row without its padding", MakeBmp(f), 3, 3, kPicture});
    }
    {
        BmpFields f;
        f.width = 9;
        f.height = 2;
        f.bitsPerPixel = 1;
        f.palette = {0x112233, 0xAABBCC};
        // Top row 1 0 1 1 0 0 1 0 | 1, bottom row its complement: the ninth pixel is in the
        // second byte's top bit.
        f.pixels = PaddedRows({{0x4D, 0x00}, {0xB2, 0x80}});
        const uint32_t a = 0x112233, b = 0xAABBCC;
        v.push_back({"1-bit, 9 wide", MakeBmp(f), 9, 2, {b, a, b, b, a, a, b, a, b, a, b, a, a, b, b, a, b, a}});
    }
    {
        BmpFields f;
        f.width = 5;
        f.height = 1;
        f.bitsPerPixel = 2;
        f.palette = {kBlack, kRed, kGreen, kBlue};
        f.pixels = PaddedRows({{0x1B, 0x80}});  // 0 1 2 3 | 2
        v.push_back({"2-bit", MakeBmp(f), 5, 1, {kBlack, kRed, kGreen, kBlue, kGreen}});
    }
    {
        BmpFields f;
        f.width = 3;
        f.height = 1;
        f.bitsPerPixel = 4;
        f.colorsUsed = 3;
        f.palette = {kRed, kGreen, kBlue};
        f.pixels = PaddedRows({{0x20, 0xF0}});  // 2 0 15
        v.push_back({"4-bit, index past a short palette is black", MakeBmp(f), 3, 1, {kBlue, kRed, kBlack}});
    }
    {
        BmpFields f;
        f.width = 3;
        f.height = 1;
        f.bitsPerPixel = 8;
        f.colorsUsed = 2;
        f.palette = {kRed, kGreen};
        f.pixels = PaddedRows({{1, 0, 1}});
        f.pixelOffset = 54 + 8 + 10;  // a gap after the palette
        v.push_back({"8-bit, gap before the pixel data", MakeBmp(f), 3, 1, {kGreen, kRed, kGreen}});
    }
    {
        BmpFields f;
        f.width = 2;
        f.height = 1;
        f.bitsPerPixel = 1;
        f.colorsUsed = 300;  // more than one bit can index; only the entries given are read
        f.palette = {kRed, kGreen, kBlue};
        f.pixels = PaddedRows({{0x40}});
        v.push_back({"1-bit, colours used above what the depth allows", MakeBmp(f), 2, 1, {kRed, kGreen}});
    }
    {
        BmpFields f;
        f.infoSize = 12;
        f.bitsPerPixel = 8;
        f.palette = {kRed, kGreen};  // OS/2 1.x has no count: the palette ends at the pixels
        f.pixels = PaddedRows({{0, 1, 2}, {2, 1, 0}, {1, 1, 1}});
        v.push_back({"OS/2 1.x, 8-bit, short palette of 3-byte entries",
                     MakeBmp(f),
                     3,
                     3,
                     {kGreen, kGreen, kGreen, kBlack, kGreen, kRed, kRed, kGreen, kBlack}});
    }
    {
        BmpFields f;
        f.width = 4;
        f.height = 1;
        f.bitsPerPixel = 16;
        // White, black, blue with the unused top bit set, and 16 of 31 in every channel.
        f.pixels = PaddedRows({{0xFF, 0x7F, 0x00, 0x00, 0x1F, 0x80, 0x10, 0x42}});
        v.push_back({"16-bit, default 5-5-5", MakeBmp(f), 4, 1, {0xFFFFFF, kBlack, kBlue, 0x848484}});
    }
    {
        BmpFields f;
        f.width = 6;
        f.height = 1;
        f.bitsPerPixel = 16;
        f.compression = 3;
        f.masks = {0xF800, 0x07E0, 0x001F};
        // Green 63, green 32, red 31; then levels where repeating the bits and rounding
        // v * 255 / max part: red 3, 28, 7; green 11, 48, 15; blue 7, 24, 3.
        f.pixels = PaddedRows({{0xE0, 0x07, 0x00, 0x04, 0x00, 0xF8, 0x67, 0x19, 0x18, 0xE6, 0xE3, 0x39}});
        v.push_back({"16-bit, 5-6-5 masks after the header, widened by repeating the bits",
                     MakeBmp(f),
                     6,
                     1,
                     {kGreen, 0x008200, kRed, 0x182C39, 0xE7C3C6, 0x393C18}});
    }
    {
        BmpFields f;
        f.width = 1;
        f.height = 1;
        f.bitsPerPixel = 16;
        f.compression = 3;
        f.masks = {0x0030, 0x000E, 0x0001};     // 2-3-1: each widened by repeating its bits
        f.pixels = PaddedRows({{0x15, 0x00}});  // red 1 of 3, green 2 of 7, blue 1 of 1
        v.push_back({"16-bit, 2-3-1 masks", MakeBmp(f), 1, 1, {0x5549FF}});
    }
    {
        BmpFields f;
        f.width = 2;
        f.height = 1;
        f.bitsPerPixel = 32;
        f.pixels = {0x33, 0x22, 0x11, 0xAB, 0x66, 0x55, 0x44, 0xFF};
        v.push_back({"32-bit, the fourth byte is not alpha", MakeBmp(f), 2, 1, {0x112233, 0x445566}});
    }
    {
        BmpFields f;
        f.infoSize = 108;
        f.width = 1;
        f.height = 1;
        f.bitsPerPixel = 32;
        f.compression = 3;
        f.masks = {0xFF000000, 0x00FF0000, 0x0000FF00};
        f.pixels = {0x44, 0x33, 0x22, 0x11};
        v.push_back({"32-bit, masks in a V4 header, channels high", MakeBmp(f), 1, 1, {0x112233}});
    }
    {
        BmpFields f;
        f.width = 1;
        f.height = 1;
        f.bitsPerPixel = 32;
        f.compression = 6;
        f.masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
        f.pixels = {0x33, 0x22, 0x11, 0x80};
        v.push_back({"32-bit, alpha bitfields after the header", MakeBmp(f), 1, 1, {0x112233}});
    }
    {
        BmpFields f;
        f.width = 1;
        f.height = 1;
        f.bitsPerPixel = 32;
        f.compression = 3;
        f.masks = {0x3FF00000, 0x000FFC00, 0x000003FF};  // 10 bits a channel: the top 8 kept
        const uint32_t pixel = 0x3FFu << 20 | 513u << 10 | 3u;
        f.pixels = {uint8_t(pixel), uint8_t(pixel >> 8), uint8_t(pixel >> 16), uint8_t(pixel >> 24)};
        v.push_back({"32-bit, 10-10-10 masks", MakeBmp(f), 1, 1, {0xFF8000}});
    }
    {
        BmpFields f;
        f.width = 4;
        f.height = 3;
        f.bitsPerPixel = 8;
        f.compression = 1;
        f.palette = {kBackground, kRed, kGreen, kBlue};
        f.pixels = {
            0x05, 0x01,                          // a run of 5 in a row of 4: the fifth is dropped
            0x00, 0x00,                          // end of line
            0x00, 0x03, 0x02, 0x00, 0x03, 0x00,  // absolute 2 0 3, padded to an even length
            0x00, 0x02, 0x00, 0x01,              // delta: up one row, same column
            0x01, 0x03,                          // a run of 1 in the last column
            0x02, 0x01,                          // past the row's end: dropped
            0x00, 0x01,                          // end of bitmap
        };
        v.push_back({"RLE8 with every escape",
                     MakeBmp(f),
                     4,
                     3,
                     {kBackground, kBackground, kBackground, kBlue,  //
                      kGreen, kBackground, kBlue, kBackground,       //
                      kRed, kRed, kRed, kRed}});
    }
    {
        BmpFields f;
        f.width = 5;
        f.height = 2;
        f.bitsPerPixel = 4;
        f.compression = 2;
        f.palette = {kBackground, kRed, kGreen, kBlue};
        f.pixels = {
            0x00, 0x05, 0x12, 0x31, 0x20, 0x00,  // absolute 1 2 3 1 2 in 3 bytes, padded
            0x00, 0x00,                          // end of line
            0x03, 0x23,                          // a run of 3 alternating 2 and 3
            0x00, 0x01,                          // end of bitmap: the rest stays index 0
        };
        v.push_back({"RLE4 with runs, absolute runs and an early end",
                     MakeBmp(f),
                     5,
                     2,
                     {kGreen, kBlue, kGreen, kBackground, kBackground,  //
                      kRed, kGreen, kBlue, kRed, kGreen}});
    }
    return v;
}

// Each variant read from memory, from a file and from a stream gives its size and colours.
void ExpectEveryWayReads(const std::vector<Variant>& variants)
{
    for (const Variant& variant : variants) {
        for (const Way& way : kWays) {
            SCOPED_TRACE(variant.name + " from " + way.name);
            try {
                const Bitmap b = way.read(variant.file);
                EXPECT_EQ(variant.width, b.Width());
                EXPECT_EQ(variant.height, b.Height());
                EXPECT_TRUE(variant.colours == Colours(b));
            } catch (const std::exception& e) {
                ADD_FAILURE() << "refused: " << e.what();
            }
        }
    }
}

TEST(BmpReader, ReadsEveryVariantTheSameWayFromMemoryFileAndStream)
{
    ExpectEveryWayReads(Variants());
}

// A 24-bit picture keeps its file's row order and takes its rows in one read: whatever padding
// the file carries, the raster's is clear, and the picture written again is the file's rows with
// clear padding, bottom row first, from either order and every way in.
TEST(BmpReader, RowsReadInOnePieceKeepNoPadding)
{
    const std::vector<uint8_t> bottomUp = PaddedRows(Rows24(kPicture, 3, true));
    for (const bool fileBottomUp : {true, false}) {
        BmpFields f;
        f.height = fileBottomUp ? 3 : -3;
        for (const auto& row : Rows24(kPicture, 3, fileBottomUp)) {
            f.pixels.insert(f.pixels.end(), row.begin(), row.end());
            f.pixels.insert(f.pixels.end(), {0xEE, 0x01, 0x80});
        }
        for (const Way& way : kWays) {
            SCOPED_TRACE(std::string(fileBottomUp ? "bottom-up" : "top-down") + " from " + way.name);
            const Bitmap b = way.read(MakeBmp(f));
            ASSERT_EQ(kPicture, Colours(b));
            for (int32_t r = 0; r < 3; ++r)
                EXPECT_EQ(std::vector<uint8_t>(3, 0), std::vector<uint8_t>(b.ScanLine(r) + 9, b.ScanLine(r) + 12));
            bmptest::TempFile out({});
            ASSERT_NE(nullptr, out.get());
            picture::WriteBmp(b, out.get());
            std::vector<uint8_t> written(54 + bottomUp.size() + 1);
            std::rewind(out.get());
            written.resize(std::fread(written.data(), 1, written.size(), out.get()));
            EXPECT_EQ(bottomUp,
                      std::vector<uint8_t>(written.begin() + std::min<std::ptrdiff_t>(54, std::ssize(written)),
                                           written.end()));
        }
    }
}

// A picture read from a file is the program's own: the file may be rewritten and cut while the
// picture is held, and the picture stays as it was read (a view of the file would fault or change
// with it, or keep the file from being written).
TEST(BmpReader, PictureStaysAsReadWhenItsFileIsRewritten)
{
    const testsupport::TempFolder dir;
    const std::string path = dir.File("p.bmp");
    auto write = [&path](const std::vector<uint8_t>& bytes) {
        std::FILE* out = std::fopen(path.c_str(), "wb");
        if (out) {
            std::fwrite(bytes.data(), 1, bytes.size(), out);
            std::fclose(out);
        }
        return out != nullptr;
    };
    ASSERT_TRUE(write(MakeBmp(Plain24())));
    std::FILE* in = files::OpenForReading(path);
    ASSERT_NE(nullptr, in);
    const Bitmap b = picture::ReadBmpFile(in);
    std::fclose(in);
    EXPECT_TRUE(write(std::vector<uint8_t>(10, 0)));
    EXPECT_EQ(kPicture, Colours(b));
}

// A side of a million pixels is the longest read, across or down.
TEST(BmpReader, SidesOfAMillionPixelsRead)
{
    for (const auto& [width, height] : {std::pair{1000000, 1}, std::pair{1, 1000000}}) {
        BmpFields f;
        f.width = width;
        f.height = height;
        f.bitsPerPixel = 8;
        f.compression = 1;
        f.palette = {0x123456};
        f.pixels = {0, 1};  // end of bitmap: every pixel takes entry 0
        const Bitmap b = FromMemory(MakeBmp(f));
        EXPECT_EQ(width, b.Width());
        EXPECT_EQ(height, b.Height());
        const uint8_t* last = b.ScanLine(height - 1) + 3 * (width - 1);
        EXPECT_EQ(0x123456u, uint32_t{last[2]} << 16 | last[1] << 8 | last[0]);
    }
}

TEST(BmpReader, ZeroLengthInputIsAnEmptyPicture)
{
    for (const Way& way : kWays) {
        SCOPED_TRACE(way.name);
        Bitmap b = way.read({});
        EXPECT_EQ(0, b.Width());
        EXPECT_EQ(0, b.Height());
        EXPECT_EQ(picture::kScanLineOutOfRange, ErrorOf([&] { b.ScanLine(0); }));
    }
}

struct Refusal {
    std::string name;
    std::vector<uint8_t> file;
    const char* message;
};

std::vector<Refusal> Refusals()
{
    using namespace picture;
    const std::vector<uint8_t> good = MakeBmp(Plain24());
    auto prefix = [&](std::size_t n) {
        return std::vector<uint8_t>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    };
    auto with = [](const std::function<void(BmpFields&)>& change) {
        BmpFields f = Plain24();
        change(f);
        return MakeBmp(f);
    };
    auto patched = [&](std::size_t at, uint8_t value) {
        std::vector<uint8_t> b = good;
        b[at] = value;
        return b;
    };
    // The pixel data's offset as given, even where it lies past the end of the file.
    auto offsetAt = [](uint32_t offset, const std::function<void(BmpFields&)>& change) {
        BmpFields f = Plain24();
        change(f);
        std::vector<uint8_t> b = MakeBmp(f);
        bmptest::Put(b, 10, offset, 4);
        return b;
    };
    std::vector<Refusal> r = {
        {"1 byte", prefix(1), kStreamReadError},
        {"13 bytes", prefix(13), kStreamReadError},
        {"BA, not BM", patched(1, 'A'), kBitmapNotValid},
        {"lower-case bm", patched(0, 'b'), kBitmapNotValid},
        {"file header only", prefix(14), kBmpHeaderCutShort},
        {"cut inside the info header", prefix(30), kBmpHeaderCutShort},
        {"info header of 66 bytes", with([](BmpFields& f) { f.infoSize = 66; }), kBmpHeaderMalformed},
        {"info header of 0 bytes", patched(14, 0), kBmpHeaderMalformed},
        {"info header of 128 bytes", with([](BmpFields& f) { f.infoSize = 128; }), kBmpHeaderMalformed},
        {"2 planes", with([](BmpFields& f) { f.planes = 2; }), kBmpHeaderMalformed},
        {"0 bits a pixel", with([](BmpFields& f) { f.bitsPerPixel = 0; }), kBmpHeaderMalformed},
        {"3 bits a pixel", with([](BmpFields& f) { f.bitsPerPixel = 3; }), kBmpHeaderMalformed},
        {"30000 bits a pixel", with([](BmpFields& f) { f.bitsPerPixel = 30000; }), kBmpHeaderMalformed},
        {"64 bits a pixel", with([](BmpFields& f) { f.bitsPerPixel = 64; }), kBmpUnsupportedDepth},
        {"embedded JPEG", with([](BmpFields& f) { f.compression = 4; }), kBmpUnsupportedCompression},
        {"embedded PNG", with([](BmpFields& f) { f.compression = 5; }), kBmpUnsupportedCompression},
        {"CMYK", with([](BmpFields& f) { f.compression = 11; }), kBmpUnsupportedCompression},
        {"unknown compression", with([](BmpFields& f) { f.compression = 99; }), kBmpUnsupportedCompression},
        {"OS/2 Huffman 1D", with([](BmpFields& f) { f.infoSize = 64, f.bitsPerPixel = 1, f.compression = 3; }),
         kBmpUnsupportedCompression},
        {"OS/2 RLE24", with([](BmpFields& f) { f.infoSize = 64, f.compression = 4; }), kBmpUnsupportedCompression},
        {"RLE8 at 4 bits", with([](BmpFields& f) { f.bitsPerPixel = 4, f.compression = 1; }), kBmpHeaderMalformed},
        {"RLE4 at 8 bits", with([](BmpFields& f) { f.bitsPerPixel = 8, f.compression = 2; }), kBmpHeaderMalformed},
        {"bitfields at 24 bits", with([](BmpFields& f) {
             f.compression = 3, f.masks = {0xFF0000, 0xFF00, 0xFF};
         }),
         kBmpHeaderMalformed},
        {"RLE8 top-down", with([](BmpFields& f) { f.bitsPerPixel = 8, f.compression = 1, f.height = -3; }),
         kBmpHeaderMalformed},
        {"width 0", with([](BmpFields& f) { f.width = 0; }), kBmpDimensionsOutOfRange},
        {"negative width", with([](BmpFields& f) { f.width = -3; }), kBmpDimensionsOutOfRange},
        {"height 0", with([](BmpFields& f) { f.height = 0; }), kBmpDimensionsOutOfRange},
        {"height INT32_MIN", with([](BmpFields& f) { f.height = INT32_MIN; }), kBmpDimensionsOutOfRange},
        {"OS/2 1.x width 0", with([](BmpFields& f) { f.infoSize = 12, f.width = 0; }), kBmpDimensionsOutOfRange},
        {"3000000 x 2000000", with([](BmpFields& f) { f.width = 3000000, f.height = 2000000; }), kBmpTooLarge},
        {"16385 x 16385, just over the area limit", with([](BmpFields& f) { f.width = 16385, f.height = 16385; }),
         kBmpTooLarge},
        {"largest 32-bit sizes", with([](BmpFields& f) { f.width = INT32_MAX, f.height = INT32_MAX; }), kBmpTooLarge},
        {"1 x 2^28, within the area but a side too long", with([](BmpFields& f) {
             f.width = 1, f.height = 1 << 28, f.bitsPerPixel = 8, f.compression = 1, f.pixels = {0, 1};
         }),
         kBmpTooLarge},
        {"1000001 x 1", with([](BmpFields& f) { f.width = 1000001, f.height = 1; }), kBmpTooLarge},
        {"1 x 1000001", with([](BmpFields& f) { f.width = 1, f.height = -1000001; }), kBmpTooLarge},
        {"mask with a gap", with([](BmpFields& f) {
             f.bitsPerPixel = 16, f.compression = 3, f.masks = {0x0F0F, 0x00F0, 0};
         }),
         kBmpMasksMalformed},
        {"16-bit mask beyond 16 bits", with([](BmpFields& f) {
             f.bitsPerPixel = 16, f.compression = 3, f.masks = {0x1F0000, 0x03E0, 0x1F};
         }),
         kBmpMasksMalformed},
        {"masks past the end of the file",
         with([](BmpFields& f) { f.bitsPerPixel = 16, f.compression = 3, f.pixels.clear(), f.pixelOffset = 54; }),
         kBmpHeaderCutShort},
        {"pixel data inside the header", with([](BmpFields& f) { f.pixelOffset = 20; }), kBmpHeaderMalformed},
        {"pixel data starts past the end", offsetAt(4000, [](BmpFields&) {}), kBmpPixelsCutShort},
        {"last row one byte short", prefix(good.size() - 4), kBmpPixelsCutShort},
        {"palette past the end of the file",
         offsetAt(54 + 1024, [](BmpFields& f) { f.bitsPerPixel = 8, f.pixels.clear(); }), kBmpHeaderCutShort},
        {"RLE8 that stops without an end", with([](BmpFields& f) {
             f.bitsPerPixel = 8, f.compression = 1, f.pixels = {1, 1};
         }),
         kBmpPixelsCutShort},
        {"RLE8 absolute run cut short", with([](BmpFields& f) {
             f.bitsPerPixel = 8, f.compression = 1, f.pixels = {0, 5, 1, 2};
         }),
         kBmpPixelsCutShort},
        {"RLE4 delta cut short", with([](BmpFields& f) {
             f.bitsPerPixel = 4, f.compression = 2, f.pixels = {0, 2, 1};
         }),
         kBmpPixelsCutShort},
    };
    return r;
}

TEST(BmpReader, RefusesBadAndUnsupportedFilesWithFixedMessages)
{
    for (const Refusal& refusal : Refusals()) {
        for (const Way& way : kWays) {
            SCOPED_TRACE(refusal.name + " from " + way.name);
            EXPECT_EQ(refusal.message, ErrorOf([&] { way.read(refusal.file); }));
        }
    }
}

TEST(BmpReader, AreaLimitCanBeLowered)
{
    const std::vector<uint8_t> file = MakeBmp(Plain24());
    EXPECT_EQ(kPicture, Colours(picture::ReadBmp(file.data(), file.size(), 9)));
    EXPECT_EQ(picture::kBmpTooLarge, ErrorOf([&] { picture::ReadBmp(file.data(), file.size(), 8); }));
}

// A file cut anywhere is refused as cut short, or, when only what comes after the last pixel is
// missing (the last row's padding, an RLE end-of-bitmap), still gives the whole picture: it never
// gives a different picture.
TEST(BmpReader, TruncatedFilesAreRefusedOrComplete)
{
    const std::vector<std::string> cutShort = {picture::kBmpHeaderCutShort, picture::kBmpPixelsCutShort};
    for (const Variant& variant : Variants()) {
        for (std::size_t n = 1; n < variant.file.size(); ++n) {
            const std::vector<uint8_t> cut(variant.file.begin(), variant.file.begin() + static_cast<std::ptrdiff_t>(n));
            for (const Way& way : kWays) {
                SCOPED_TRACE(variant.name + " cut to " + std::to_string(n) + " bytes, from " + way.name);
                try {
                    EXPECT_EQ(variant.colours, Colours(way.read(cut)));
                } catch (const errors::GraphicError& e) {
                    if (n < 14)
                        EXPECT_STREQ(picture::kStreamReadError, e.what());
                    else
                        EXPECT_NE(cutShort.end(), std::find(cutShort.begin(), cutShort.end(), e.what())) << e.what();
                }
            }
        }
    }
}

// A header within the area limit still has to be backed by its rows: a 300 MB picture from a
// 90-byte file is refused by the size check, ahead of the allocation.
TEST(BmpReader, LargePictureNeedsItsRowsInTheFile)
{
    BmpFields f = Plain24();
    f.width = 10000;
    f.height = 10000;
    const std::vector<uint8_t> file = MakeBmp(f);
    for (const Way& way : kWays) {
        SCOPED_TRACE(way.name);
        EXPECT_EQ(picture::kBmpPixelsCutShort, ErrorOf([&] { way.read(file); }));
    }
}

// Larger pictures, whose reading from a file crosses the edges of the reader's buffer many times:
// rows shorter and longer than the reader's direct reads, rows converted in pieces, and run-length
// data refilled in the middle of an escape.
uint32_t Hash(int32_t x, int32_t y)
{
    uint32_t h = static_cast<uint32_t>(x) * 0x9E3779B1u ^ (static_cast<uint32_t>(y) + 1) * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return h;
}

// Rows of indices (top row first) packed at `bpp` bits, the first pixel in the top bits.
std::vector<uint8_t> PackedRows(const std::vector<std::vector<unsigned>>& indices, unsigned bpp)
{
    std::vector<std::vector<uint8_t>> rows;
    for (auto it = indices.rbegin(); it != indices.rend(); ++it) {
        std::vector<uint8_t> row((it->size() * bpp + 7) / 8);
        for (std::size_t x = 0; x < it->size(); ++x)
            row[x * bpp / 8] |= static_cast<uint8_t>((*it)[x] << (8 - bpp - x * bpp % 8));
        rows.push_back(row);
    }
    return PaddedRows(rows);
}

// RLE8 of rows of indices (top row first): runs where a value repeats, absolute runs elsewhere.
std::vector<uint8_t> Rle8(const std::vector<std::vector<unsigned>>& indices)
{
    std::vector<uint8_t> out;
    for (auto it = indices.rbegin(); it != indices.rend(); ++it) {
        const std::vector<unsigned>& row = *it;
        for (std::size_t x = 0; x < row.size();) {
            std::size_t run = 1;
            while (x + run < row.size() && run < 255 && row[x + run] == row[x])
                ++run;
            std::size_t literal = 0;
            while (run == 1 && x + literal < row.size() && literal < 255 &&
                   (x + literal + 1 >= row.size() || row[x + literal + 1] != row[x + literal]))
                ++literal;
            if (literal >= 3) {
                out.insert(out.end(), {0, static_cast<uint8_t>(literal)});
                for (std::size_t i = 0; i < literal; ++i)
                    out.push_back(static_cast<uint8_t>(row[x + i]));
                if (literal % 2)
                    out.push_back(0);
                x += literal;
            } else {
                out.insert(out.end(), {static_cast<uint8_t>(run), static_cast<uint8_t>(row[x])});
                x += run;
            }
        }
        out.insert(out.end(), {0, 0});
    }
    out.insert(out.end(), {0, 1});
    return out;
}

std::vector<Variant> LargerPictures()
{
    std::vector<Variant> v;
    for (int32_t width : {301, 1500, 1501}) {
        BmpFields f;
        f.width = width;
        f.height = 100;
        std::vector<uint32_t> colours;
        for (int32_t y = 0; y < f.height; ++y)
            for (int32_t x = 0; x < width; ++x)
                colours.push_back(Hash(x, y) & 0xFFFFFF);
        f.pixels = PaddedRows(Rows24(colours, static_cast<std::size_t>(width), true));
        v.push_back({"24-bit, " + std::to_string(width) + " wide", MakeBmp(f), width, f.height, colours});
    }
    {
        BmpFields f;
        f.width = 1100;
        f.height = 40;
        f.bitsPerPixel = 32;
        std::vector<uint32_t> colours;
        for (int32_t y = f.height - 1; y >= 0; --y)
            for (int32_t x = 0; x < f.width; ++x) {
                const uint32_t c = Hash(x, y);
                f.pixels.insert(f.pixels.end(), {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), uint8_t(c >> 24)});
            }
        for (int32_t y = 0; y < f.height; ++y)
            for (int32_t x = 0; x < f.width; ++x)
                colours.push_back(Hash(x, y) & 0xFFFFFF);
        v.push_back({"32-bit, rows in pieces", MakeBmp(f), f.width, f.height, colours});
    }
    // Indexed pictures: stretches of repeated indices and stretches of varied ones.
    auto indexed = [&](const std::string& name, int32_t width, int32_t height, unsigned bpp, bool rle) {
        BmpFields f;
        f.width = width;
        f.height = height;
        f.bitsPerPixel = static_cast<uint16_t>(bpp);
        const unsigned entries = 1u << bpp;
        for (unsigned i = 0; i < entries; ++i)
            f.palette.push_back(Hash(static_cast<int32_t>(i), 999) & 0xFFFFFF);
        std::vector<std::vector<unsigned>> indices(static_cast<std::size_t>(height));
        std::vector<uint32_t> colours;
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) {
                const unsigned index =
                    (x / 40 + y) % 2 ? static_cast<unsigned>(x / 9 + y) % entries : Hash(x, y) % entries;
                indices[static_cast<std::size_t>(y)].push_back(index);
                colours.push_back(f.palette[index]);
            }
        f.compression = rle ? 1 : 0;
        f.pixels = rle ? Rle8(indices) : PackedRows(indices, bpp);
        v.push_back({name, MakeBmp(f), width, height, colours});
    };
    indexed("1-bit, rows in pieces", 40001, 20, 1, false);
    indexed("8-bit", 700, 300, 8, false);
    indexed("RLE8", 700, 300, 8, true);
    return v;
}

TEST(BmpReader, LargerPicturesReadTheSameWayFromMemoryFileAndStream)
{
    ExpectEveryWayReads(LargerPictures());
}

// A pipe whose writer sends `start` and then `filler` over and over, until the reader closes its
// end: an input that never ends.
class EndlessPipe {
public:
    EndlessPipe(std::vector<uint8_t> start, std::vector<uint8_t> filler)
    {
        int fds[2];
#ifdef _WIN32
        if (::_pipe(fds, 65536, _O_BINARY) != 0 || !(read_ = ::_fdopen(fds[0], "rb")))
            throw std::runtime_error("no pipe");
        const auto write = [](int fd, const uint8_t* bytes, std::size_t count) {
            return ::_write(fd, bytes, static_cast<unsigned>(count));
        };
        const auto close = ::_close;
#else
        std::signal(SIGPIPE, SIG_IGN);  // the writer learns of the closed end from EPIPE
        if (::pipe(fds) != 0 || !(read_ = ::fdopen(fds[0], "rb")))
            throw std::runtime_error("no pipe");
        const auto write = ::write;
        const auto close = ::close;
#endif
        writer_ = std::thread([fd = fds[1], start = std::move(start), filler = std::move(filler), write, close] {
            auto writeAll = [fd, write](const std::vector<uint8_t>& bytes) {
                for (std::size_t done = 0; done < bytes.size();) {
                    const auto n = write(fd, bytes.data() + done, bytes.size() - done);
                    if (n <= 0)
                        return false;
                    done += static_cast<std::size_t>(n);
                }
                return true;
            };
            if (writeAll(start))
                while (writeAll(filler)) { }
            close(fd);
        });
    }
    ~EndlessPipe()
    {
        std::fclose(read_);
        writer_.join();
    }
    EndlessPipe(const EndlessPipe&) = delete;
    EndlessPipe& operator=(const EndlessPipe&) = delete;
    std::FILE* get() const
    {
        return read_;
    }

private:
    std::FILE* read_ = nullptr;
    std::thread writer_;
};

// Inputs that never end are read only as far as their header implies; each ends in a picture or
// a clear error. Endless RLE data is cut off at the longest plain encoding of the picture.
TEST(BmpReader, EndlessInputsEndWhereTheHeaderSays)
{
    const std::vector<uint8_t> zeros(4096, 0);
    std::vector<uint8_t> emptyDeltas;
    for (int i = 0; i < 1024; ++i)
        emptyDeltas.insert(emptyDeltas.end(), {0, 2, 0, 0});
    auto rle = [](int32_t side) {
        BmpFields f;
        f.width = side;
        f.height = side;
        f.bitsPerPixel = 8;
        f.compression = 1;
        f.palette = {kBackground};
        return MakeBmp(f);
    };
    struct Endless {
        const char* name;
        std::vector<uint8_t> start, filler;
        std::string message;  // "" for the 3 x 3 picture
    };
    const Endless cases[] = {
        {"zeros", {}, zeros, picture::kBitmapNotValid},
        {"BM, then zeros", {'B', 'M'}, zeros, picture::kBmpHeaderMalformed},
        {"a 3 x 3 picture, then zeros", MakeBmp(Plain24()), zeros, ""},
        {"RLE8 3 x 3 of empty deltas", rle(3), emptyDeltas, picture::kBmpPixelsCutShort},
        {"RLE8 512 x 512 of empty deltas", rle(512), emptyDeltas, picture::kBmpPixelsCutShort},
    };
    for (const Endless& c : cases) {
        SCOPED_TRACE(c.name);
        EndlessPipe pipe(c.start, c.filler);
        Bitmap b;
        EXPECT_EQ(c.message, ErrorOf([&] { b = picture::ReadBmpFile(pipe.get()); }));
        if (c.message.empty()) {
            EXPECT_EQ(kPicture, Colours(b));
        }
    }

#ifndef _WIN32
    // Devices that never end, opened as they are.
    const std::set<std::string> messages = {
        picture::kStreamReadError,     picture::kBitmapNotValid,
        picture::kBmpHeaderCutShort,   picture::kBmpHeaderMalformed,
        picture::kBmpMasksMalformed,   picture::kBmpDimensionsOutOfRange,
        picture::kBmpPixelsCutShort,   picture::kBmpUnsupportedCompression,
        picture::kBmpUnsupportedDepth, picture::kBmpTooLarge,
    };
    for (const char* device : {"/dev/zero", "/dev/urandom"}) {
        SCOPED_TRACE(device);
        std::FILE* file = std::fopen(device, "rb");
        ASSERT_NE(nullptr, file);
        const std::string error = ErrorOf([&] { picture::ReadBmpFile(file); });
        std::fclose(file);
        // /dev/zero is not a bitmap; random bytes are almost always refused, and whatever they
        // give, they give it after a bounded read.
        if (std::string(device) == "/dev/zero") {
            EXPECT_EQ(picture::kBitmapNotValid, error);
        } else if (!error.empty()) {
            EXPECT_TRUE(messages.count(error)) << error;
        }
    }
#endif
}

}  // namespace
