// make-icon: writes the program's icon, as a scalable SVG, as PNG files of whole multiples of its
// 64 x 64 grid or of its whole fractions (16 and 32 pixels, each pixel the average of the grid's
// pixels it covers), and as a Windows icon file holding the sizes Windows asks for, from one list
// of rectangles, so that every size shows the same picture.
//
// The icon is what "Draw" does to the sample picture: the sample's "F" (stem and arms in its
// colours) over the world axes, and below the origin its half-size copy turned through a half
// turn, the image under the homothety of ratio -0.5 about the point where the axes cross.
//
// Usage: make-icon OUTPUT.svg [SIZE OUTPUT.png | ico OUTPUT.ico]...
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kGrid = 64;
constexpr int kOriginX = 32, kOriginY = 40;

struct Rgb {
    uint8_t red, green, blue;
};

struct Rect {
    int left, top, right, bottom;  // grid units, right and bottom excluded
    Rgb colour;
};

constexpr Rgb kFrame{60, 60, 60};
constexpr Rgb kPaper{252, 248, 232};
constexpr Rgb kAxis{150, 150, 150};
constexpr Rgb kStem{30, 80, 200};
constexpr Rgb kTopArm{210, 40, 40};
constexpr Rgb kMiddleArm{40, 160, 60};

// The image of a rectangle under the homothety of ratio -0.5 about the origin; the "F"'s
// corners lie an even number of units from it, so the image stays on the grid.
Rect Image(const Rect& r)
{
    return {kOriginX - (r.right - kOriginX) / 2, kOriginY - (r.bottom - kOriginY) / 2,
            kOriginX - (r.left - kOriginX) / 2, kOriginY - (r.top - kOriginY) / 2, r.colour};
}

std::vector<Rect> Picture()
{
    const Rect letter[] = {{20, 8, 26, 34, kStem}, {26, 8, 44, 14, kTopArm}, {26, 20, 38, 24, kMiddleArm}};
    std::vector<Rect> rects = {{2, 2, 62, 62, kFrame},
                               {4, 4, 60, 60, kPaper},
                               {4, kOriginY, 60, kOriginY + 1, kAxis},
                               {kOriginX, 4, kOriginX + 1, 60, kAxis}};
    for (const Rect& r : letter)
        rects.push_back(r);
    for (const Rect& r : letter)
        rects.push_back(Image(r));
    return rects;
}

bool WriteFile(const std::string& path, const std::string& bytes)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

std::string Svg(const std::vector<Rect>& rects)
{
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\" viewBox=\"0 0 64 64\">\n";
    char line[160];
    for (const Rect& r : rects) {
        std::snprintf(line, sizeof line,
                      "  <rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"#%02x%02x%02x\"/>\n", r.left, r.top,
                      r.right - r.left, r.bottom - r.top, r.colour.red, r.colour.green, r.colour.blue);
        svg += line;
    }
    return svg + "</svg>\n";
}

void PutBigEndian(std::string& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((value >> shift) & 0xff);
}

void PutChunk(std::string& png, const char* type, const std::string& data)
{
    PutBigEndian(png, static_cast<uint32_t>(data.size()));
    const std::string typed = std::string(type, 4) + data;
    png += typed;
    PutBigEndian(png, static_cast<uint32_t>(
                          crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()))));
}

using Rgba = std::vector<uint8_t>;

// Where the pixel at column x, row y of a raster `width` pixels wide starts, 4 bytes a pixel.
size_t PixelAt(int x, int y, int width)
{
    return (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
}

// The rectangles painted in order, each grid unit `scale` pixels wide; the corners outside the
// frame stay transparent.
Rgba Painted(const std::vector<Rect>& rects, int scale)
{
    const int size = kGrid * scale;
    Rgba rgba(PixelAt(0, size, size), 0);
    for (const Rect& r : rects)
        for (int y = r.top * scale; y < r.bottom * scale; ++y)
            for (int x = r.left * scale; x < r.right * scale; ++x) {
                uint8_t* p = &rgba[PixelAt(x, y, size)];
                p[0] = r.colour.red;
                p[1] = r.colour.green;
                p[2] = r.colour.blue;
                p[3] = 255;
            }
    return rgba;
}

// The grid's pixels averaged in blocks of `block` x `block`, colours weighted by their cover.
Rgba Shrunk(const Rgba& grid, int block)
{
    const int size = kGrid / block;
    Rgba rgba(PixelAt(0, size, size), 0);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            unsigned sum[4] = {0, 0, 0, 0};
            for (int dy = 0; dy < block; ++dy)
                for (int dx = 0; dx < block; ++dx) {
                    const uint8_t* p = &grid[PixelAt(x * block + dx, y * block + dy, kGrid)];
                    for (int c = 0; c < 3; ++c)
                        sum[c] += p[c] * p[3];
                    sum[3] += p[3];
                }
            uint8_t* out = &rgba[PixelAt(x, y, size)];
            for (int c = 0; c < 3 && sum[3] > 0; ++c)
                out[c] = static_cast<uint8_t>((sum[c] + sum[3] / 2) / sum[3]);
            const unsigned cells = static_cast<unsigned>(block * block);
            out[3] = static_cast<uint8_t>((sum[3] + cells / 2) / cells);
        }
    return rgba;
}

// The icon at `size` pixels, or nothing for a size that is neither a multiple nor a whole
// fraction of the grid.
Rgba Raster(const std::vector<Rect>& rects, int size)
{
    if (size > 0 && size % kGrid == 0)
        return Painted(rects, size / kGrid);
    if (size > 0 && kGrid % size == 0)
        return Shrunk(Painted(rects, 1), kGrid / size);
    return {};
}

// An 8-bit RGBA PNG of a square raster.
std::string Png(const Rgba& rgba)
{
    int size = 0;
    while (PixelAt(0, size, size) < rgba.size())
        ++size;
    std::string raw;
    for (int y = 0; y < size; ++y) {
        raw += '\0';  // no filter
        raw.append(reinterpret_cast<const char*>(&rgba[PixelAt(0, y, size)]), PixelAt(size, 0, size));
    }
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(packedSize, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
                  static_cast<uLong>(raw.size()), Z_BEST_COMPRESSION) != Z_OK)
        return {};
    packed.resize(packedSize);

    std::string png = "\x89PNG\r\n\x1a\n";
    std::string header;
    PutBigEndian(header, static_cast<uint32_t>(size));
    PutBigEndian(header, static_cast<uint32_t>(size));
    header += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, no filter, no interlace
    PutChunk(png, "IHDR", header);
    PutChunk(png, "IDAT", packed);
    PutChunk(png, "IEND", "");
    return png;
}

void PutLittleEndian(std::string& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xff);
}

// An icon entry as Windows' own icons hold the smaller sizes: a 32-bit bitmap with alpha, rows
// bottom first, then the 1-bit mask (transparent where alpha is 0), rows padded to 4 bytes.
std::string IconBitmap(const Rgba& rgba, int size)
{
    std::string bmp;
    PutLittleEndian(bmp, 40, 4);
    PutLittleEndian(bmp, static_cast<uint32_t>(size), 4);
    PutLittleEndian(bmp, static_cast<uint32_t>(2 * size), 4);  // the colours and the mask
    PutLittleEndian(bmp, 1, 2);
    PutLittleEndian(bmp, 32, 2);
    for (int i = 0; i < 6; ++i)
        PutLittleEndian(bmp, 0, 4);
    for (int y = size - 1; y >= 0; --y)
        for (int x = 0; x < size; ++x) {
            const uint8_t* p = &rgba[PixelAt(x, y, size)];
            bmp += {static_cast<char>(p[2]), static_cast<char>(p[1]), static_cast<char>(p[0]), static_cast<char>(p[3])};
        }
    const int maskStride = (size + 31) / 32 * 4;
    for (int y = size - 1; y >= 0; --y) {
        std::string row(static_cast<size_t>(maskStride), '\0');
        for (int x = 0; x < size; ++x)
            if (rgba[PixelAt(x, y, size) + 3] == 0)
                row[static_cast<size_t>(x / 8)] =
                    static_cast<char>(row[static_cast<size_t>(x / 8)] | (0x80 >> (x % 8)));
        bmp += row;
    }
    return bmp;
}

// A Windows icon file: 16, 32, 64 and 128 pixels as bitmaps, 256 as a PNG, as Windows icons
// are made since Vista.
std::string Ico(const std::vector<Rect>& rects)
{
    const int sizes[] = {16, 32, 64, 128, 256};
    std::vector<std::string> images;
    for (const int size : sizes)
        images.push_back(size == 256 ? Png(Raster(rects, size)) : IconBitmap(Raster(rects, size), size));
    std::string ico;
    PutLittleEndian(ico, 0, 2);
    PutLittleEndian(ico, 1, 2);  // an icon
    PutLittleEndian(ico, static_cast<uint32_t>(images.size()), 2);
    uint32_t offset = static_cast<uint32_t>(6 + 16 * images.size());
    for (size_t i = 0; i < images.size(); ++i) {
        ico += static_cast<char>(sizes[i] % 256);  // 256 is written as 0
        ico += static_cast<char>(sizes[i] % 256);
        ico += std::string(2, '\0');  // no palette, reserved
        PutLittleEndian(ico, 1, 2);   // planes
        PutLittleEndian(ico, 32, 2);  // bits a pixel
        PutLittleEndian(ico, static_cast<uint32_t>(images[i].size()), 4);
        PutLittleEndian(ico, offset, 4);
        offset += static_cast<uint32_t>(images[i].size());
    }
    for (const std::string& image : images)
        ico += image;
    return ico;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc % 2 != 0) {
        std::fprintf(stderr, "usage: make-icon OUTPUT.svg [SIZE OUTPUT.png | ico OUTPUT.ico]...\n");
        return 2;
    }
    const std::vector<Rect> rects = Picture();
    if (!WriteFile(argv[1], Svg(rects))) {
        std::fprintf(stderr, "make-icon: cannot write %s\n", argv[1]);
        return 1;
    }
    for (int i = 2; i < argc; i += 2) {
        const bool ico = std::string(argv[i]) == "ico";
        const Rgba raster = ico ? Rgba() : Raster(rects, std::atoi(argv[i]));
        const std::string bytes = ico ? Ico(rects) : raster.empty() ? std::string() : Png(raster);
        if (bytes.empty() || !WriteFile(argv[i + 1], bytes)) {
            std::fprintf(stderr, "make-icon: cannot write %s at %s pixels\n", argv[i + 1], argv[i]);
            return 1;
        }
    }
    return 0;
}
