/*
 * Builds 24-bit bitmaps from a colour function, copies and compares them, and moves pictures or
 * raw bytes to and from disk. Make drives the generators: Unique and Random supply a colour for
 * each position, and Make stores it. A scan line holds blue, green, red for each pixel, an order
 * that PixelAt and Make both convert, so they must change together.
 */
#pragma once
// Pictures made by the tests themselves, and a scratch folder for files.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "picture/Bitmap.h"
#include "picture/BmpReader.h"

namespace testpics {

struct Rgb {
    uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
};

inline Rgb PixelAt(const picture::Bitmap& bmp, int32_t col, int32_t row)
{
    const uint8_t* p = bmp.ScanLine(row) + 3 * col;
    return {p[2], p[1], p[0]};
}

inline picture::Bitmap Make(int32_t w, int32_t h, const std::function<Rgb(int32_t, int32_t)>& colour)
{
    picture::Bitmap bmp(w, h);
    for (int32_t r = 0; r < h; ++r)
        for (int32_t c = 0; c < w; ++c) {
            const Rgb px = colour(c, r);
            uint8_t* p = bmp.ScanLine(r) + 3 * c;
            p[0] = px.b;
            p[1] = px.g;
            p[2] = px.r;
        }
    return bmp;
}

// Every pixel a colour of its own, so a moved pixel can be told from one left in place.
inline picture::Bitmap Unique(int32_t w, int32_t h)
{
    return Make(w, h, [w](int32_t c, int32_t r) {
        // The row-major index spread over 24 bits: at width 300, column 5 of row 1 gives 305, so
        // red 0, green 1, blue 49. Colours repeat beyond 16777216 pixels.
        const uint32_t v = static_cast<uint32_t>(r) * static_cast<uint32_t>(w) + static_cast<uint32_t>(c);
        return Rgb{uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    });
}

inline picture::Bitmap Random(int32_t w, int32_t h, uint32_t seed)
{
    // Make asks row by row, one draw a pixel, so seed and size fix the whole picture.
    std::mt19937 gen(seed);
    return Make(w, h, [&](int32_t, int32_t) {
        const uint32_t v = static_cast<uint32_t>(gen());
        return Rgb{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16)};
    });
}

inline picture::Bitmap Copy(const picture::Bitmap& from)
{
    picture::Bitmap to(from.Width(), from.Height());
    for (int32_t r = 0; r < from.Height(); ++r)
        std::copy_n(from.ScanLine(r), from.Stride(), to.ScanLine(r));
    return to;
}

inline bool SamePixels(const picture::Bitmap& a, const picture::Bitmap& b)
{
    if (a.Width() != b.Width() || a.Height() != b.Height())
        return false;
    // Compares three bytes a pixel, so bytes past the width do not count.
    for (int32_t r = 0; r < a.Height(); ++r)
        if (!std::equal(a.ScanLine(r), a.ScanLine(r) + 3 * static_cast<std::size_t>(a.Width()), b.ScanLine(r)))
            return false;
    return true;
}

using TempDir = testsupport::TempFolder;

inline void WriteFile(const std::string& path, const picture::Bitmap& bmp)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    picture::WriteBmp(bmp, f);
    std::fclose(f);
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!bytes.empty())
        std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

inline std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::vector<uint8_t> bytes;
    // A file that cannot be opened gives the same empty result as an empty one.
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        // An int keeps the byte 255 distinct from EOF.
        int ch;
        while ((ch = std::fgetc(f)) != EOF)
            bytes.push_back(static_cast<uint8_t>(ch));
        std::fclose(f);
    }
    return bytes;
}

}  // namespace testpics
