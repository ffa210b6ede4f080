// homothety-render as a user runs it: options, the picture it writes, and what a failure leaves.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#include "Graph2d_2005.h"
#include "TestPictures.h"

namespace {

struct Result {
    // Stays -1 when the command did not end by a normal exit, so it cannot be mistaken for a real
    // exit code.
    int exitCode;
    std::string out;
};

// Runs the renderer with the arguments (already quoted for the shell); standard error is folded
// into the output.
Result Render(const std::string& args)
{
    const std::string command = std::string("'") + HOMOTHETY_RENDER + "' " + args + " 2>&1";
    Result result{-1, {}};
    std::FILE* pipe = ::popen(command.c_str(), "r");
    std::array<char, 512> buffer;
    // Reads to the end before closing the pipe, so the program can write all its output. A line
    // over 511 characters arrives in pieces that are joined again here.
    while (std::fgets(buffer.data(), buffer.size(), pipe))
        result.out += buffer.data();
    const int status = ::pclose(pipe);
    // pclose gives a wait status, not the exit code, so the code has to be extracted from it.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Keeps spaces and other shell characters in a path literal. Nothing is escaped, so the text must
// not contain a single quote itself.
std::string Quote(const std::string& s) { return "'" + s + "'"; }

TEST(Render, HelpAndVersion)
{
    const Result help = Render("--help");
    EXPECT_EQ(0, help.exitCode);
    EXPECT_NE(std::string::npos, help.out.find("Usage: homothety-render INPUT.bmp OUTPUT.bmp"));
    const Result version = Render("--version");
    EXPECT_EQ(0, version.exitCode);
    EXPECT_EQ("homothety-render " HOMOTHETY_VERSION "\n", version.out);
    // Missing arguments give exit code 2 and the usage text; the failures while rendering below
    // give 1.
    const Result none = Render("");
    EXPECT_EQ(2, none.exitCode);
    EXPECT_NE(std::string::npos, none.out.find("Usage:"));
}

TEST(Render, WritesThePictureTheDrawRunPaints)
{
    testpics::TempDir dir;
    const platform::Bitmap input = testpics::Random(123, 77, 3);
    testpics::WriteFile(dir.File("in.bmp"), input);
    const Result r = Render(Quote(dir.File("in.bmp")) + " " + Quote(dir.File("out.bmp")));
    ASSERT_EQ(0, r.exitCode) << r.out;
    EXPECT_EQ("", r.out);

    // Draws the same input inside the test process, as the reference for the program's output.
    platform::ImageControl image;
    DrawingSurface surface(&image);
    surface.DrawHomothety(dir.File("in.bmp"), nullptr);
    // Saved as a file too, so that the comparison covers every byte, headers included, and not
    // just the pixels.
    testpics::WriteFile(dir.File("expected.bmp"), image.picture().bitmap());
    EXPECT_EQ(testpics::ReadBytes(dir.File("expected.bmp")), testpics::ReadBytes(dir.File("out.bmp")));
    // If drawing changed nothing, the two files could agree as mere copies of the input; this
    // rules that out.
    EXPECT_FALSE(testpics::SamePixels(input, image.picture().bitmap()));
}

TEST(Render, FailureLeavesNoFileAndKeepsAnOldOne)
{
    testpics::TempDir dir;
    testpics::WriteBytes(dir.File("text.bmp"), std::vector<uint8_t>(100, 'x'));
    testpics::WriteBytes(dir.File("empty.bmp"), {});
    const std::vector<uint8_t> old = {'o', 'l', 'd'};
    // The messages are compared whole, so the program may print nothing else. The empty file fails
    // differently from the text file: it is no invalid bitmap, and the error comes from asking for
    // a scan line it lacks.
    const struct {
        std::string input;
        std::string message;
    } cases[] = {
        {dir.File("missing.bmp"), "homothety-render: Cannot open file " + dir.File("missing.bmp") + "\n"},
        {dir.File("text.bmp"), "homothety-render: Bitmap image is not valid\n"},
        {dir.File("empty.bmp"), "homothety-render: Scan line index out of range\n"},
    };
    for (const auto& c : cases) {
        // Each input runs twice, first with out.bmp absent, then with the old bytes in place;
        // removing a file that is not there is no error.
        for (bool existing : {false, true}) {
            if (existing)
                testpics::WriteBytes(dir.File("out.bmp"), old);
            else
                std::filesystem::remove(dir.File("out.bmp"));
            const Result r = Render(Quote(c.input) + " " + Quote(dir.File("out.bmp")));
            EXPECT_EQ(1, r.exitCode) << c.input;
            EXPECT_EQ(c.message, r.out);
            if (existing)
                EXPECT_EQ(old, testpics::ReadBytes(dir.File("out.bmp")));
            else
                EXPECT_FALSE(std::filesystem::exists(dir.File("out.bmp")));
        }
    }
    // The last pass had an old out.bmp, so it is still listed. Any other name would be a leftover
    // of a failed run.
    EXPECT_EQ((std::vector<std::string>{"empty.bmp", "out.bmp", "text.bmp"}), dir.Names());
}

TEST(Render, UnwritableOutputIsAnError)
{
    testpics::TempDir dir;
    testpics::WriteFile(dir.File("in.bmp"), testpics::Unique(5, 5));
    const Result r = Render(Quote(dir.File("in.bmp")) + " " + Quote(dir.File("no-such-folder/out.bmp")));
    EXPECT_EQ(1, r.exitCode);
    EXPECT_NE(std::string::npos, r.out.find("homothety-render: Cannot create a file beside")) << r.out;
    // An existing folder under the output's name must also fail, and the listing below shows that
    // no extra file stays beside it.
    std::filesystem::create_directory(dir.File("taken.bmp"));
    const Result onFolder = Render(Quote(dir.File("in.bmp")) + " " + Quote(dir.File("taken.bmp")));
    EXPECT_EQ(1, onFolder.exitCode);
    EXPECT_EQ((std::vector<std::string>{"in.bmp", "taken.bmp"}), dir.Names());
}

}  // namespace
