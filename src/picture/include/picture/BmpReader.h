#pragma once
// BMP files: reading every common variant into a 24-bit Bitmap, and writing 24-bit files.
// Every byte read is untrusted: sizes are checked against what has been read before anything is
// allocated or indexed, and failures are GraphicErrors with short fixed messages.
//
// What is read:
// - info headers of 12 bytes (OS/2 1.x), 40, 52, 56, 108 and 124 (Windows), and the other
//   multiples of 4 from 16 to 64 (OS/2 2.x, the fields it leaves out taken as 0); rows bottom-up
//   or top-down (negative height, uncompressed files only);
// - 1, 2, 4 and 8 bits a pixel through a palette. A palette may be shorter than the pixel depth
//   allows; an index past its end paints black;
// - 16 and 32 bits a pixel, with the default channels or BI_BITFIELDS / BI_ALPHABITFIELDS masks.
//   A channel narrower than 8 bits has its bits repeated below themselves (5 bits v give
//   v << 3 | v >> 2), so that 0 stays 0 and full scale becomes 255; a wider one keeps its top
//   8 bits; alpha is dropped;
// - 24 bits a pixel;
// - RLE8 and RLE4 with every escape. Pixels the stream leaves unwritten (a delta, an early end
//   of line or of bitmap) take palette entry 0.
// The picture is always held at 24 bits a pixel, rows from the top.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "picture/Bitmap.h"

namespace picture {

inline constexpr const char* kStreamReadError = "Stream read error";
inline constexpr const char* kBitmapNotValid = "Bitmap image is not valid";

// Malformed files.
inline constexpr const char* kBmpHeaderCutShort = "Bitmap header is cut short";
inline constexpr const char* kBmpHeaderMalformed = "Bitmap header is malformed";
inline constexpr const char* kBmpMasksMalformed = "Bitmap colour masks are malformed";
inline constexpr const char* kBmpDimensionsOutOfRange = "Bitmap dimensions are out of range";
inline constexpr const char* kBmpPixelsCutShort = "Bitmap pixel data is cut short";
// Valid files that this reader does not handle.
inline constexpr const char* kBmpUnsupportedCompression = "Unsupported bitmap compression";
inline constexpr const char* kBmpUnsupportedDepth = "Unsupported bitmap bit depth";
inline constexpr const char* kBmpTooLarge = "Bitmap is too large to load";

// The largest picture read: 2^28 pixels, a raster of 768 MiB, and no side longer than a million
// pixels, the limit image libraries commonly keep (libpng's default). A Draw computes each
// column's and each row's place once, so a side of 2^28 pixels within the area would keep it
// busy for a minute.
inline constexpr uint64_t kBmpMaxPixels = uint64_t{1} << 28;
inline constexpr int64_t kBmpMaxSide = 1'000'000;

// A zero-length input is an empty picture; 1 to 13 bytes are a stream read error; an input that
// does not start with "BM" is not a bitmap. A width or height of 0 is refused as out of range.
Bitmap ReadBmp(const uint8_t* data, std::size_t size);
// The same with a lower limit on the picture's area, for callers that must bound memory.
Bitmap ReadBmp(const uint8_t* data, std::size_t size, uint64_t maxPixels);

// The same from an open file. A regular file is read from its start and its length checked
// against the header before the picture is allocated; anything else (a pipe, a device, a stream
// in memory) is read from where it stands. Either way nothing is read past what the header
// implies, so an input that never ends still ends in an error, and memory is the raster and a
// small buffer: a run-length stream is decoded as it is read.
Bitmap ReadBmpFile(std::FILE* file);
Bitmap ReadBmpFile(std::FILE* file, uint64_t maxPixels);

// An uncompressed 24-bit BMP, rows bottom-up. Throws GraphicError when the file cannot be written.
void WriteBmp(const Bitmap& bitmap, std::FILE* file);

}  // namespace picture
