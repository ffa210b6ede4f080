/*
 * Checks how a program's folder is derived from its path, first on fixed strings under both path
 * syntaxes, then for the running test program itself. The syntax is passed in, so Windows rules
 * can be tested on any system.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "files/ProgramPath.h"

namespace {

using platform::kPosixPaths;
using platform::kWindowsPaths;

struct FolderCase {
    platform::PathSyntax syntax;
    const char* program;
    const char* folder;
};

TEST(ProgramFolder, IsTheProgramFileFolderEndingWithOneSeparator)
{
    // A path without any separator gives just the separator. In "/srv/C:homothety" the last "/"
    // ends the folder, giving "/srv/".
    const FolderCase cases[] = {
        {kWindowsPaths, R"(C:\Tools\Demo\prog.exe)", R"(C:\Tools\Demo\)"},
        {kWindowsPaths, R"(C:\prog.exe)", R"(C:\)"},                          // a drive's root: one "\"
        {kWindowsPaths, R"(\\server\share\prog.exe)", R"(\\server\share\)"},  // a network share
        {kWindowsPaths, R"(\\server\share\bin\prog.exe)", R"(\\server\share\bin\)"},
        {kWindowsPaths, R"(C:prog.exe)", R"(C:\)"},                           // a drive's colon ends the folder
        {kWindowsPaths, R"(\prog.exe)", R"(\)"},
        {kWindowsPaths, R"(C:\Tools/prog.exe)", R"(C:\)"},                    // "/" is no separator here
        {kWindowsPaths, R"(prog.exe)", R"(\)"},
        {kPosixPaths, "/opt/homothety/bin/homothety", "/opt/homothety/bin/"},
        {kPosixPaths, "/homothety", "/"},
        {kPosixPaths, "/srv/C:/homothety", "/srv/C:/"},                       // ":" is an ordinary character
        {kPosixPaths, "/srv/C:homothety", "/srv/"},
        {kPosixPaths, R"(/srv/a\homothety)", "/srv/"},                        // and so is "\"
        {kPosixPaths, "/home/\xC5\xBEluva/h\xC3\xA1j/homothety", "/home/\xC5\xBEluva/h\xC3\xA1j/"},
        {kPosixPaths, "homothety", "/"},
    };
    for (const FolderCase& c : cases)
        EXPECT_EQ(c.folder, platform::ProgramFolderOf(c.program, c.syntax)) << c.program;
}

TEST(ProgramFolder, OfTheRunningProgramHoldsItsFile)
{
    const std::string folder = platform::RunningProgramFolder();
    // Stops the test here, since back() on an empty string is undefined.
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ('/', folder.back());
    // Compares the identity of the files rather than their names, so links in the path do not
    // matter. It relies on the test binary being called fetch_tests and on Linux's /proc.
    EXPECT_TRUE(std::filesystem::equivalent(folder + "fetch_tests", "/proc/self/exe"));
}

}  // namespace
