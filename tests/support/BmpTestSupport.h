#pragma once
// Helpers for the BMP reader's tests: pictures as plain colour lists, and a BMP file written
// field by field so that each test states only what it is about.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>
#ifdef _WIN32
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

#include "picture/Bitmap.h"
#include "picture/BmpReader.h"

namespace bmptest {

// Every pixel as 0xRRGGBB, top row first.
inline std::vector<uint32_t> Colours(const picture::Bitmap& bitmap)
{
    std::vector<uint32_t> out;
    for (int32_t r = 0; r < bitmap.Height(); ++r) {
        const uint8_t* p = bitmap.ScanLine(r);
        for (int32_t c = 0; c < bitmap.Width(); ++c, p += 3)
            out.push_back(uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0]);
    }
    return out;
}

// The fields of a BMP file. `pixels` is the pixel data exactly as stored; `pixelOffset` < 0 puts
// it right after the palette.
struct BmpFields {
    uint32_t infoSize = 40;
    int32_t width = 3;
    int32_t height = 3;
    uint16_t planes = 1;
    uint16_t bitsPerPixel = 24;
    uint32_t compression = 0;
    uint32_t colorsUsed = 0;
    std::vector<uint32_t> masks;    // inside a header of 52 bytes or more, else after it
    std::vector<uint32_t> palette;  // 0xRRGGBB
    std::vector<uint8_t> pixels;
    int64_t pixelOffset = -1;
};

inline void Put(std::vector<uint8_t>& out, std::size_t at, uint64_t value, std::size_t bytes)
{
    if (out.size() < at + bytes)
        out.resize(at + bytes);
    for (std::size_t i = 0; i < bytes; ++i)
        out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

inline std::vector<uint8_t> MakeBmp(const BmpFields& f)
{
    std::vector<uint8_t> out(14 + f.infoSize);
    out[0] = 'B';
    out[1] = 'M';
    Put(out, 14, f.infoSize, 4);
    if (f.infoSize == 12) {
        Put(out, 18, static_cast<uint16_t>(f.width), 2);
        Put(out, 20, static_cast<uint16_t>(f.height), 2);
        Put(out, 22, f.planes, 2);
        Put(out, 24, f.bitsPerPixel, 2);
    } else {
        Put(out, 18, static_cast<uint32_t>(f.width), 4);
        Put(out, 22, static_cast<uint32_t>(f.height), 4);
        Put(out, 26, f.planes, 2);
        Put(out, 28, f.bitsPerPixel, 2);
        if (f.infoSize >= 20)
            Put(out, 30, f.compression, 4);
        if (f.infoSize >= 36)
            Put(out, 46, f.colorsUsed, 4);
    }
    for (std::size_t i = 0; i < f.masks.size(); ++i)
        Put(out, f.infoSize >= 52 ? 54 + 4 * i : out.size(), f.masks[i], 4);
    for (uint32_t c : f.palette)  // 0xRRGGBB stored from its low byte: blue, green, red
        Put(out, out.size(), c, f.infoSize == 12 ? 3 : 4);
    const std::size_t offset = f.pixelOffset < 0 ? out.size() : static_cast<std::size_t>(f.pixelOffset);
    out.resize(std::max(out.size(), offset));
    Put(out, 10, offset, 4);
    out.insert(out.end(), f.pixels.begin(), f.pixels.end());
    Put(out, 2, out.size(), 4);
    return out;
}

// Rows as stored, each padded to a multiple of 4 bytes.
inline std::vector<uint8_t> PaddedRows(const std::vector<std::vector<uint8_t>>& rows)
{
    std::vector<uint8_t> out;
    for (const auto& row : rows) {
        out.insert(out.end(), row.begin(), row.end());
        out.resize((out.size() + 3) / 4 * 4);
    }
    return out;
}

// The bytes in a temporary file, positioned at its end; closed when the holder goes.
class TempFile {
public:
    explicit TempFile(const std::vector<uint8_t>& bytes) : file_(Open())
    {
        if (file_ && !bytes.empty())
            std::fwrite(bytes.data(), 1, bytes.size(), file_);
        if (file_)
            std::fflush(file_);
    }
    ~TempFile()
    {
        if (file_)
            std::fclose(file_);
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    std::FILE* get() const { return file_; }

    // The file rewritten to hold `bytes` alone, positioned at their end: one file serves many
    // cases, where a file of its own for each would cost the system a creation and a removal.
    bool Assign(const std::vector<uint8_t>& bytes)
    {
        if (!file_)
            return false;
        std::rewind(file_);
        if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size())
            return false;
        if (std::fflush(file_) != 0)
            return false;
#ifdef _WIN32
        return ::_chsize_s(::_fileno(file_), static_cast<long long>(bytes.size())) == 0;
#else
        return ::ftruncate(::fileno(file_), static_cast<off_t>(bytes.size())) == 0;
#endif
    }

private:
#ifdef _WIN32
    // The C runtime's tmpfile() tries names in the root of the drive one after another, which
    // tests run side by side race for: a name of the system's making in the temporary folder,
    // removed when closed, instead.
    static std::FILE* Open()
    {
        wchar_t folder[MAX_PATH + 1];
        wchar_t name[MAX_PATH + 1];
        const DWORD length = ::GetTempPathW(MAX_PATH + 1, folder);
        if (length == 0 || length > MAX_PATH || ::GetTempFileNameW(folder, L"bmp", 0, name) == 0)
            return nullptr;
        std::FILE* file = ::_wfopen(name, L"w+bD");
        if (!file)
            ::DeleteFileW(name);
        return file;
    }
#else
    static std::FILE* Open()
    {
        return std::tmpfile();
    }
#endif

    std::FILE* file_;
};

// A stream of the bytes that has no descriptor or length to look at up front: a memory stream
// where the C library has one, else the read end of a pipe, filled at once when the bytes fit in
// its buffer, else by a thread.
class MemoryStream {
public:
    explicit MemoryStream(std::vector<uint8_t> bytes) : bytes_(std::move(bytes))
    {
#ifdef _WIN32
        int fds[2];
        if (::_pipe(fds, kBuffer, _O_BINARY) != 0)
            return;
        file_ = ::_fdopen(fds[0], "rb");
        if (bytes_.size() <= kBuffer) {
            if (!bytes_.empty())
                ::_write(fds[1], bytes_.data(), static_cast<unsigned>(bytes_.size()));
            ::_close(fds[1]);
            return;
        }
        writer_ = std::thread([this, fd = fds[1]] {
            for (std::size_t done = 0; done < bytes_.size();) {
                const int n = ::_write(fd, bytes_.data() + done,
                                       static_cast<unsigned>(std::min<std::size_t>(bytes_.size() - done, kBuffer)));
                if (n <= 0)
                    break;  // the reader has stopped
                done += static_cast<std::size_t>(n);
            }
            ::_close(fd);
        });
#else
        bytes_.push_back(0);  // fmemopen refuses a zero-length buffer
        file_ = ::fmemopen(bytes_.data(), bytes_.size() - 1, "rb");
#endif
    }
    ~MemoryStream()
    {
        if (file_)
            std::fclose(file_);
        if (writer_.joinable())
            writer_.join();
    }
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;
    std::FILE* get() const
    {
        return file_;
    }

private:
    static constexpr unsigned kBuffer = 65536;  // the pipe's
    std::vector<uint8_t> bytes_;
    std::FILE* file_ = nullptr;
    std::thread writer_;
};

// The message of the GraphicError that decoding throws, or "" when it decodes.
template <typename Decode> std::string ErrorOf(Decode decode)
{
    try {
        decode();
    } catch (const errors::GraphicError& e) {
        return e.what();
    }
    return "";
}

}  // namespace bmptest
