// The BMP Suite's images (folder BMPSUITE_DIR, kept outside the project): every good file must
// decode to the same pixels as ImageMagick gives; every questionable, bad or foreign one must
// end in a sound picture or a GraphicError with one of the reader's messages. Each file's outcome
// is printed as a table row.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "BmpTestSupport.h"

namespace {

namespace fs = std::filesystem;
using bmptest::Colours;
using picture::Bitmap;

const fs::path kSuite = BMPSUITE_DIR;

struct Picture {
    int32_t width = 0, height = 0;
    std::vector<uint32_t> colours;  // 0xRRGGBB, top row first
};

// ImageMagick is a Linux program here: a Windows build runs without a reference decoder.
#ifdef _WIN32
bool HaveImageMagick()
{
    return false;
}
#else
bool HaveImageMagick()
{
    return std::system("command -v convert-im6.q16 >/dev/null 2>&1") == 0;
}
#endif

// ImageMagick's reading of the file as 8-bit RGB, or nothing when it reports any problem.
// The time limit keeps a stuck converter from holding the suite.
std::optional<Picture> ImageMagick(const fs::path& file)
{
#ifdef _WIN32
    std::FILE* pipe = nullptr;
    (void)file;
#else
    const std::string command = "timeout 60 convert-im6.q16 '" + file.string() + "' -depth 8 ppm:- 2>/dev/null";
    std::FILE* pipe = ::popen(command.c_str(), "r");
#endif
    if (!pipe)
        return std::nullopt;
    std::string out;
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
#ifndef _WIN32
    if (::pclose(pipe) != 0)
        return std::nullopt;
#endif
    std::istringstream in(out);
    std::string magic;
    int maxval = 0;
    Picture p;
    in >> magic >> p.width >> p.height >> maxval;
    in.get();
    const std::size_t pixels = static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height);
    // Where the pixels start; a failed read (-1) leaves too few bytes after it.
    const auto start = static_cast<std::size_t>(static_cast<std::streamoff>(in.tellg()));
    if (magic != "P6" || maxval != 255 || out.size() - start != pixels * 3)
        return std::nullopt;
    for (std::size_t i = 0, at = start; i < pixels; ++i, at += 3)
        p.colours.push_back(uint32_t(uint8_t(out[at])) << 16 | uint32_t(uint8_t(out[at + 1])) << 8 |
                            uint8_t(out[at + 2]));
    return p;
}

// Our reading of the file: the picture, or the GraphicError's message. The file is read from
// disk, from memory and from a stream without a length, and the three must agree.
struct Outcome {
    std::optional<Picture> picture;
    std::string error;
};

Outcome Decode(const fs::path& file)
{
    auto run = [](auto read) {
        Outcome o;
        try {
            const Bitmap b = read();
            o.picture = Picture{b.Width(), b.Height(), Colours(b)};
        } catch (const errors::GraphicError& e) {
            o.error = e.what();
        }
        return o;
    };
    // Reads an open stream and closes it, whatever the outcome.
    const auto readAndClose = [&](std::FILE* f, const char* what) {
        if (!f)
            throw std::runtime_error(what + file.string());
        const std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(f, std::fclose);
        return picture::ReadBmpFile(f);
    };
    Outcome fromFile = run([&] { return readAndClose(std::fopen(file.string().c_str(), "rb"), "cannot open "); });
    std::ifstream in(file, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const Outcome fromMemory = run([&] { return picture::ReadBmp(bytes.data(), bytes.size()); });
    const Outcome fromStream = run([&] {
        bmptest::MemoryStream stream(bytes);
        if (!stream.get())
            throw std::runtime_error("no memory stream for " + file.string());
        return picture::ReadBmpFile(stream.get());
    });
    for (const Outcome* other : {&fromMemory, &fromStream}) {
        EXPECT_EQ(fromFile.error, other->error) << file;
        EXPECT_EQ(fromFile.picture.has_value(), other->picture.has_value()) << file;
        if (fromFile.picture && other->picture) {
            EXPECT_EQ(fromFile.picture->width, other->picture->width) << file;
            EXPECT_EQ(fromFile.picture->colours, other->picture->colours) << file;
        }
    }
    return fromFile;
}

// The largest difference in any channel, or -1 when the sizes differ.
int Difference(const Picture& a, const Picture& b)
{
    if (a.width != b.width || a.height != b.height || a.colours.size() != b.colours.size())
        return -1;
    int most = 0;
    for (std::size_t i = 0; i < a.colours.size(); ++i)
        for (int shift : {0, 8, 16})
            most = std::max(most, std::abs(int(a.colours[i] >> shift & 0xFF) - int(b.colours[i] >> shift & 0xFF)));
    return most;
}

std::vector<fs::path> Files(const std::string& folder)
{
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(kSuite / folder))
        if (entry.path().extension() == ".bmp")
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

std::string Name(const fs::path& file)
{
    return file.parent_path().filename().string() + "/" + file.filename().string();
}

void Row(const fs::path& file, const std::string& result)
{
    std::cout << "| " << Name(file) << " | " << result << " |\n";
}

class BmpSuite : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!fs::is_directory(kSuite / "g"))
            GTEST_SKIP() << "The BMP Suite is not at " << kSuite
                         << " (it is kept beside the checkout, not in it): its files are not checked";
    }
};

TEST_F(BmpSuite, GoodFilesDecodeAsImageMagickDoes)
{
    if (!HaveImageMagick())
        GTEST_SKIP() << "convert-im6.q16 (Debian package imagemagick) is missing: no reference decoder";
    for (const fs::path& file : Files("g")) {
        SCOPED_TRACE(Name(file));
        const Outcome ours = Decode(file);
        ASSERT_TRUE(ours.picture) << "refused: " << ours.error;
        const std::optional<Picture> reference = ImageMagick(file);
        ASSERT_TRUE(reference) << "ImageMagick could not read it";
        const int difference = Difference(*ours.picture, *reference);
        EXPECT_GE(difference, 0) << "size " << ours.picture->width << "x" << ours.picture->height << ", ImageMagick "
                                 << reference->width << "x" << reference->height;
        EXPECT_EQ(0, difference);
        Row(file, difference == 0 ? "decoded, equal to ImageMagick"
                                  : "decoded, differs from ImageMagick by up to " + std::to_string(difference));
    }
}

TEST_F(BmpSuite, OtherFilesDecodeSoundlyOrAreRefused)
{
    const std::set<std::string> messages = {
        picture::kStreamReadError,     picture::kBitmapNotValid,
        picture::kBmpHeaderCutShort,   picture::kBmpHeaderMalformed,
        picture::kBmpMasksMalformed,   picture::kBmpDimensionsOutOfRange,
        picture::kBmpPixelsCutShort,   picture::kBmpUnsupportedCompression,
        picture::kBmpUnsupportedDepth, picture::kBmpTooLarge,
    };
    const bool compare = HaveImageMagick();
    for (const char* folder : {"q", "b", "x"}) {
        for (const fs::path& file : Files(folder)) {
            SCOPED_TRACE(Name(file));
            const Outcome ours = Decode(file);
            if (!ours.picture) {
                EXPECT_TRUE(messages.count(ours.error)) << "unexpected message: " << ours.error;
                Row(file, "refused: " + ours.error);
                continue;
            }
            const Picture& p = *ours.picture;
            EXPECT_GT(p.width, 0);
            EXPECT_GT(p.height, 0);
            EXPECT_EQ(static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height), p.colours.size());
            const std::optional<Picture> reference = compare ? ImageMagick(file) : std::nullopt;
            std::string result = "decoded " + std::to_string(p.width) + "x" + std::to_string(p.height);
            if (!reference) {
                result += ", no reference";
            } else {
                const int difference = Difference(p, *reference);
                result += difference == 0  ? ", equal to ImageMagick"
                          : difference < 0 ? ", ImageMagick gives another size"
                                           : ", differs from ImageMagick by up to " + std::to_string(difference);
            }
            Row(file, result);
        }
    }
}

}  // namespace
