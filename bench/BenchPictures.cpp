/*
 * Makes the pictures the benchmarks read and paint. Rasters come straight from a seeded generator;
 * files are such rasters written as BMP, one per size, with the paths kept in a map so that later
 * calls find them. The scratch folder appears with the first file, and its removal comes last,
 * since paths handed out earlier point into it.
 */
#include "BenchPictures.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <utility>

#include "picture/BmpReader.h"

namespace bench {
namespace {

namespace fs = std::filesystem;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

fs::path folder;  // empty until first used

const fs::path& ScratchFolder()
{
    if (folder.empty()) {
        std::string name = (fs::temp_directory_path() / "homothety-bench-XXXXXX").string();
        // mkdtemp replaces the X's in place, hence the mutable string; `folder` is set after it
        // succeeds, so a failure leaves it empty.
        if (!::mkdtemp(name.data()))
            throw errors::Error("Cannot create a scratch folder for the benchmarks");
        folder = name;
    }
    return folder;
}

void ReadWhole(const std::string& path)
{
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    char buf[1 << 16];
    while (file && std::fread(buf, 1, sizeof buf, file.get()) == sizeof buf) { }
}

}  // namespace

picture::Bitmap RandomBitmap(int32_t width, int32_t height, uint64_t seed)
{
    picture::Bitmap bitmap(width, height);
    // Seed 0 gives state 1: from state 0 the shifts and xors would yield zeros forever.
    uint64_t state = seed * 0x9E3779B97F4A7C15u + 1;
    const std::size_t used = static_cast<std::size_t>(width) * 3;
    for (int32_t r = 0; r < height; ++r) {
        uint8_t* row = bitmap.ScanLine(r);
        for (std::size_t i = 0; i < used; ++i) {
            // xorshift64: cheap and plenty random for pixels.
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            row[i] = static_cast<uint8_t>(state >> 32);
        }
    }
    return bitmap;
}

picture::Bitmap CopyOf(const picture::Bitmap& bitmap)
{
    picture::Bitmap copy(bitmap.Width(), bitmap.Height());
    CopyPixels(bitmap, copy);
    return copy;
}

void CopyPixels(const picture::Bitmap& from, picture::Bitmap& to)
{
    // memcpy must not get a null pointer, even for zero bytes.
    if (from.SizeInBytes() > 0)
        std::memcpy(to.Bits(), from.Bits(), from.SizeInBytes());
}

std::string RandomBmpFile(int32_t width, int32_t height)
{
    static std::map<std::pair<int32_t, int32_t>, std::string> written;
    auto [it, inserted] = written.try_emplace({width, height});
    if (inserted) {
        it->second =
            (ScratchFolder() / ("random-" + std::to_string(width) + "x" + std::to_string(height) + ".bmp")).string();
        // Closed at the end of this block, which flushes the buffered bytes before ReadWhole opens
        // the file.
        std::unique_ptr<std::FILE, FileCloser> file(std::fopen(it->second.c_str(), "wb"));
        if (!file)
            throw errors::Error("Cannot write " + it->second);
        picture::WriteBmp(RandomBitmap(width, height, 7), file.get());
    }
    ReadWhole(it->second);
    return it->second;
}

void RemoveScratchFolder()
{
    std::error_code ec;
    if (!folder.empty())
        fs::remove_all(folder, ec);
    folder.clear();
}

}  // namespace bench
