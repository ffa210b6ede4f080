#include "CoreBenchmarks.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "AllocationCounter.h"
#include "BenchPictures.h"
#include "RatioReporter.h"
#include "core/DrawingSurface.h"
#include "picture/BmpReader.h"

namespace bench {
namespace {

constexpr int32_t kLargeWidth = 6000;
constexpr int32_t kLargeHeight = 4000;

// The floor for any work on a raster: copying the 6000 x 4000 raster once.
void CopyRaster(benchmark::State& state)
{
    const picture::Bitmap from = RandomBitmap(kLargeWidth, kLargeHeight, 1);
    picture::Bitmap to = CopyOf(from);  // touched once, so no page faults are timed
    for (auto _ : state) {
        std::memcpy(to.Bits(), from.Bits(), from.SizeInBytes());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(from.SizeInBytes()));
}

// Reads the whole file with read() into `buffer` of `capacity` bytes; the number of bytes read,
// or -1 when the file cannot be opened.
int64_t ReadWholeFile(const std::string& path, char* buffer, std::size_t capacity)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    std::size_t total = 0;
    ssize_t n;
    while ((n = ::read(fd, buffer + total, capacity - total)) > 0)
        total += static_cast<std::size_t>(n);
    ::close(fd);
    return static_cast<int64_t>(total);
}

// read() of the 6000 x 4000 BMP file, into `buffer(size)` afresh each time or into one buffer.
template <class Buffer> void ReadFileInto(benchmark::State& state, Buffer buffer)
{
    const std::string path = RandomBmpFile(kLargeWidth, kLargeHeight);
    const auto size = static_cast<std::size_t>(std::filesystem::file_size(path));
    for (auto _ : state) {
        char* into = buffer(size + 1);
        const int64_t total = ReadWholeFile(path, into, size + 1);
        benchmark::DoNotOptimize(into);
        if (total != static_cast<int64_t>(size)) {
            state.SkipWithError(total < 0 ? "cannot open the picture file" : "short read");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}

// The floor for loading a picture: read() of the whole BMP file from the page cache into memory
// that is already there.
void ReadFile(benchmark::State& state)
{
    // Touched before the timing starts, so no page fault is timed.
    std::vector<char> memory(std::filesystem::file_size(RandomBmpFile(kLargeWidth, kLargeHeight)) + 1, 1);
    ReadFileInto(state, [&memory](std::size_t) { return memory.data(); });
}

// read() of the same file into memory allocated afresh for each read, as any loader must allocate
// the new raster: the difference to the floor is the cost of touching new memory.
void ReadFileIntoNewMemory(benchmark::State& state)
{
    std::unique_ptr<char[]> memory;
    ReadFileInto(state, [&memory](std::size_t size) {
        memory.reset(new char[size]);
        return memory.get();
    });
}

// ImageControl::LoadPicture of the 6000 x 4000 file, as the Draw command loads it: from the page
// cache into a new raster.
void LoadBmp(benchmark::State& state)
{
    const std::string path = RandomBmpFile(kLargeWidth, kLargeHeight);
    const auto size = static_cast<int64_t>(std::filesystem::file_size(path));
    core::ImageControl image;
    for (auto _ : state) {
        image.LoadPicture(path);
        benchmark::DoNotOptimize(image.Picture().Bitmap().Bits());
    }
    state.SetBytesProcessed(state.iterations() * size);
}

// A BMP file in memory whose decoding is nearly all header: a 124-byte info header, and either
// 32-bit bit fields (its masks in the header) or 8 bits a pixel with a palette of 256 colours,
// over a picture of width x height.
std::vector<uint8_t> HeaderHeavyBmp(int32_t width, int32_t height, bool palette)
{
    const uint32_t bpp = palette ? 8 : 32;
    const uint32_t stride = (static_cast<uint32_t>(width) * bpp + 31) / 32 * 4;
    const uint32_t tables = palette ? 256 * 4 : 0;
    const uint32_t offset = 14 + 124 + tables;
    std::vector<uint8_t> file(offset + stride * static_cast<uint32_t>(height), 0x5A);
    auto put = [&file](std::size_t at, uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            file[at + static_cast<std::size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
    };
    std::memset(file.data(), 0, offset);
    file[0] = 'B';
    file[1] = 'M';
    put(2, static_cast<uint32_t>(file.size()), 4);
    put(10, offset, 4);
    put(14, 124, 4);
    put(18, static_cast<uint32_t>(width), 4);
    put(22, static_cast<uint32_t>(height), 4);
    put(26, 1, 2);
    put(28, bpp, 2);
    put(30, palette ? 0 : 3, 4);  // BI_RGB, or BI_BITFIELDS
    put(46, palette ? 256 : 0, 4);
    if (!palette) {
        put(54, 0x00FF0000, 4);
        put(58, 0x0000FF00, 4);
        put(62, 0x000000FF, 4);
    }
    for (uint32_t i = 0; i < tables / 4; ++i)
        put(14 + 124 + 4 * i, i * 0x010101, 4);
    return file;
}

// picture::ReadBmp of such a file in memory: the header reader's speed, which a large picture's
// load hides behind its pixels.
void ReadBmpHeader(benchmark::State& state, int32_t width, int32_t height, bool palette)
{
    const std::vector<uint8_t> file = HeaderHeavyBmp(width, height, palette);
    for (auto _ : state) {
        picture::Bitmap bitmap = picture::ReadBmp(file.data(), file.size());
        benchmark::DoNotOptimize(bitmap.Bits());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(file.size()));
}

// Source pixels a pass reads: rows 0 .. R, each the full width.
int64_t SourcePixels(int32_t width, int32_t height)
{
    return static_cast<int64_t>(LastSourceRow(height) + 1) * width;
}

// DrawingSurface::PaintHomothety on a picture put into the image control with SetPicture; the
// picture is restored and the window fields set again between runs, outside the timing. A
// picture one pixel wide measures what each row costs: its pass is all arithmetic of the rows.
void PixelPass(benchmark::State& state, int32_t width, int32_t height)
{
    const picture::Bitmap original = RandomBitmap(width, height, 2);
    core::ImageControl image;
    image.SetPicture(CopyOf(original));
    DrawingSurface surface(&image);
    // A first pass outside the timing and the count: the surface keeps its column tables, which
    // only a pass at a greater width allocates again.
    surface.XMin = -4.0;
    surface.XMax = 4.0;
    surface.YMin = -5.5;
    surface.YMax = 10.5;
    surface.PaintHomothety();
    uint64_t allocations = 0;
    for (auto _ : state) {
        state.PauseTiming();
        CopyPixels(original, image.Picture().Bitmap());
        surface.XMin = -4.0;
        surface.XMax = 4.0;
        surface.YMin = -5.5;
        surface.YMax = 10.5;
        state.ResumeTiming();
        const uint64_t before = AllocationCount();
        surface.PaintHomothety();
        allocations += AllocationCount() - before;
    }
    const int64_t pixels = SourcePixels(width, height);
    state.SetItemsProcessed(state.iterations() * pixels);
    state.SetBytesProcessed(state.iterations() * pixels * 3);
    state.counters["allocs_in_pass"] = static_cast<double>(allocations);
}

// The whole headless Draw: DrawHomothety loads the file and runs the pass, as homothety-render.
void DrawHeadless(benchmark::State& state, int32_t width, int32_t height)
{
    const std::string path = RandomBmpFile(width, height);
    core::ImageControl image;
    DrawingSurface surface(&image);
    for (auto _ : state)
        surface.DrawHomothety(path, nullptr);
    const int64_t pixels = SourcePixels(width, height);
    state.SetItemsProcessed(state.iterations() * pixels);
    state.SetBytesProcessed(state.iterations() * pixels * 3);
}

std::string SizeName(const char* what, int32_t width, int32_t height)
{
    return std::string(what) + "/" + std::to_string(width) + "x" + std::to_string(height);
}

}  // namespace

void RegisterCoreBenchmarks()
{
    benchmark::RegisterBenchmark(kCopyFloor, CopyRaster)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(kReadFloor, ReadFile)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(kReadNewMemory, ReadFileIntoNewMemory)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(SizeName("load_bmp", kLargeWidth, kLargeHeight).c_str(), LoadBmp)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("read_bmp/bitfields_1x1", ReadBmpHeader, 1, 1, false)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("read_bmp/palette_16x16", ReadBmpHeader, 16, 16, true)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
    const int32_t passSizes[][2] = {{300, 479}, {2000, 2000}, {kLargeWidth, kLargeHeight}, {1, 1000000}};
    for (const auto& size : passSizes)
        benchmark::RegisterBenchmark(SizeName("pass", size[0], size[1]).c_str(), PixelPass, size[0], size[1])
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(SizeName("draw_headless", kLargeWidth, kLargeHeight).c_str(), DrawHeadless,
                                 kLargeWidth, kLargeHeight)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
}

}  // namespace bench
