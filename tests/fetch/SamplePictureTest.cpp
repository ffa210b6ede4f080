/*
 * Runs the make-sample program on a temporary folder: with no picture there it has to write a
 * readable bitmap of 300 by 479, and with a file there it has to leave the bytes as they are.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "FetchTestSupport.h"
#include "picture/BmpReader.h"

namespace {

using namespace fetchtest;

// The single quotes keep a path with spaces as one argument for the shell; 0 means that the
// program ran and reported success.
int MakeSample(const std::string& target)
{
    return std::system(("'" MAKE_SAMPLE "' '" + target + "'").c_str());
}

TEST(SamplePicture, IsWrittenWhenMissing)
{
    TempFolder folder;
    const std::string target = folder.File("IOSM.bmp");
    ASSERT_EQ(0, MakeSample(target));
    std::FILE* file = std::fopen(target.c_str(), "rb");
    ASSERT_NE(nullptr, file);
    const picture::Bitmap bitmap = picture::ReadBmpFile(file);
    std::fclose(file);
    EXPECT_EQ(300, bitmap.Width());
    EXPECT_EQ(479, bitmap.Height());
    EXPECT_EQ(std::vector<std::string>{"IOSM.bmp"}, folder.Names());
}

// A rebuild runs make-sample again: a picture fetched since must stay.
TEST(SamplePicture, LeavesAnExistingFileAlone)
{
    TempFolder folder;
    const std::string target = folder.File("IOSM.bmp");
    WriteFile(target, "a fetched picture");
    ASSERT_EQ(0, MakeSample(target));
    EXPECT_EQ("a fetched picture", ReadFile(target));
    EXPECT_EQ(std::vector<std::string>{"IOSM.bmp"}, folder.Names());
}

}  // namespace
