#pragma once
// BMP files: reading every common variant into a 24-bit Bitmap, and writing 24-bit files.
// Every byte read is untrusted: sizes are checked against what has been read before anything is
// allocated or indexed, and failures are GraphicErrors with short fixed messages.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/Bitmap.h"

namespace platform {

inline constexpr const char* kStreamReadError = "Stream read error";
inline constexpr const char* kBitmapNotValid = "Bitmap image is not valid";

// A zero-length input is an empty picture; 1 to 13 bytes are a stream read error; an input that
// does not start with "BM" is not a bitmap.
Bitmap ReadBmp(const uint8_t* data, std::size_t size);

// The same from an open file, read from its start.
Bitmap ReadBmpFile(std::FILE* file);

// An uncompressed 24-bit BMP, rows bottom-up. Throws GraphicError when the file cannot be written.
void WriteBmp(const Bitmap& bitmap, std::FILE* file);

}  // namespace platform
