// homothety-render: the Draw command's pixel pass without a window. Reads a BMP picture, paints
// the half-size, half-turned copy of its upper two thirds into it, and writes a 24-bit BMP.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "core/DrawingSurface.h"
#include "files/Arguments.h"
#include "files/FileReplacement.h"
#include "picture/BmpReader.h"

namespace {

constexpr const char* kUsage =
    "Usage: homothety-render INPUT.bmp OUTPUT.bmp\n"
    "\n"
    "Applies the homothety of ratio -0.5 about the world origin, with the world window\n"
    "x -4..4, y -5.5..10.5 laid over the picture, to the upper two thirds of INPUT, exactly\n"
    "as the Draw button of homothety does, and writes the result to OUTPUT as an uncompressed\n"
    "24-bit BMP. OUTPUT is replaced only when the whole picture has been written.\n"
    "\n"
    "Options:\n"
    "  -h, --help     show this help and exit\n"
    "  -V, --version  show the version and exit\n"
    "  --             end of options: what follows is a file name, even when it starts with -\n";

// A regular OUTPUT is replaced in one rename once the whole picture is written, so a failure or
// an interruption never leaves a partial file or damages an existing one; a device or a FIFO is
// written straight into.
void WriteOutput(const picture::Bitmap& bitmap, const std::string& output)
{
    files::FileReplacement file(output);
    try {
        picture::WriteBmp(bitmap, file.Stream());
    } catch (const errors::GraphicError&) {
        // A write that failed (a full disk) is told with the file's name and the system's reason.
        const int error = errno;
        if (std::ferror(file.Stream()))
            throw errors::Error("Cannot write " + output + ": " + std::strerror(error));
        throw;
    }
    if (!file.Commit())
        throw errors::Error("Cannot write " + output + ": " + std::strerror(errno));
}

// For --help and --version: a standard output that cannot take the text is an error.
int Print(const std::string& text)
{
    if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
        std::fprintf(stderr, "homothety-render: Cannot write to standard output: %s\n", std::strerror(errno));
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    files::UseUtf8Arguments(argc, argv);
    std::vector<std::string> files;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // "-" alone is a name, as tools take it.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            files.push_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--help" || arg == "-h") {
            return Print(kUsage);
        } else if (arg == "--version" || arg == "-V") {
            return Print("homothety-render " HOMOTHETY_VERSION "\n");
        } else {
            std::fprintf(stderr, "homothety-render: unknown option %s\n", arg.c_str());
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    if (files.size() != 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    try {
        core::ImageControl image;
        DrawingSurface surface(&image);
        surface.DrawHomothety(files[0], nullptr);
        if (image.Picture().Bitmap().Empty())
            throw errors::Error("The picture is empty");
        WriteOutput(image.Picture().Bitmap(), files[1]);
    } catch (const errors::OpenError& e) {
        // The window shows the message alone; here the reason comes with it.
        std::fprintf(stderr, "homothety-render: %s: %s\n", e.what(), std::strerror(e.Code()));
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "homothety-render: %s\n", e.what());
        return 1;
    }
    return 0;
}
