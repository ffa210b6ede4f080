#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#ifndef _WIN32
#include "ChildProcess.h"
#endif
#include "TempFolder.h"
#include "files/ProgramPath.h"

namespace {

using files::kPosixPaths;
using files::kWindowsPaths;

struct FolderCase {
    files::PathSyntax syntax;
    const char* program;
    const char* folder;
};

TEST(ProgramFolder, IsTheProgramFileFolderEndingWithOneSeparator)
{
    const FolderCase cases[] = {
        {kWindowsPaths, R"(C:\Tools\Demo\prog.exe)", R"(C:\Tools\Demo\)"},
        {kWindowsPaths, R"(C:\prog.exe)", R"(C:\)"},                          // a drive's root: one "\"
        {kWindowsPaths, R"(\\server\share\prog.exe)", R"(\\server\share\)"},  // a network share
        {kWindowsPaths, R"(\\server\share\bin\prog.exe)", R"(\\server\share\bin\)"},
        {kWindowsPaths, R"(C:prog.exe)", R"(C:\)"},  // a drive's colon ends the folder
        {kWindowsPaths, R"(\prog.exe)", R"(\)"},
        {kWindowsPaths, R"(C:\Tools/prog.exe)", R"(C:\)"},  // "/" is no separator here
        {kWindowsPaths, R"(prog.exe)", R"(\)"},
        {kPosixPaths, "/opt/homothety/bin/homothety", "/opt/homothety/bin/"},
        {kPosixPaths, "/homothety", "/"},
        {kPosixPaths, "/srv/C:/homothety", "/srv/C:/"},  // ":" is an ordinary character
        {kPosixPaths, "/srv/C:homothety", "/srv/"},
        {kPosixPaths, R"(/srv/a\homothety)", "/srv/"},  // and so is "\"
        {kPosixPaths, "/home/\xC5\xBEluva/h\xC3\xA1j/homothety", "/home/\xC5\xBEluva/h\xC3\xA1j/"},
        {kPosixPaths, "homothety", "/"},
    };
    for (const FolderCase& c : cases)
        EXPECT_EQ(c.folder, files::ProgramFolderOf(c.program, c.syntax)) << c.program;
}

#ifdef _WIN32
// Windows holds the folder open, sharing everything but deletion: while it is held nobody can
// rename or remove it, so its name keeps leading to it.
TEST(ProgramFolder, HeldCannotBeRenamedOrRemoved)
{
    testsupport::TempFolder t;
    const std::filesystem::path folder = std::filesystem::path(t.File("A")).make_preferred();
    const std::filesystem::path aside = std::filesystem::path(t.File("B")).make_preferred();
    std::filesystem::create_directory(folder);
    {
        const files::HeldFolder held = files::HeldFolder::Open(folder.string() + "\\");
        ASSERT_FALSE(held.Empty());
        EXPECT_EQ(folder.string() + "\\probe", held.PathOf("probe"));
        EXPECT_FALSE(::MoveFileExW(folder.c_str(), aside.c_str(), 0));
        EXPECT_FALSE(::RemoveDirectoryW(folder.c_str()));
        EXPECT_TRUE(std::filesystem::is_directory(folder));
    }
    EXPECT_TRUE(::MoveFileExW(folder.c_str(), aside.c_str(), 0));
}

TEST(ProgramFolder, OfTheRunningProgramIsHeld)
{
    const files::HeldFolder folder = files::RunningProgramFolder();
    ASSERT_FALSE(folder.Empty());
    EXPECT_EQ('\\', folder.Name().back());
    EXPECT_TRUE(std::filesystem::exists(folder.PathOf("files_tests.exe")));
}
#else
// Whether two names lead to the same file, each opened: an emulator (qemu-user) opens
// /proc/self/exe as its program's file, where stat would find the emulator's own.
bool SameFile(const std::string& a, const std::string& b)
{
    struct stat sa {
    }, sb{};
    const int fa = ::open(a.c_str(), O_PATH | O_CLOEXEC), fb = ::open(b.c_str(), O_PATH | O_CLOEXEC);
    const bool same = fa >= 0 && fb >= 0 && ::fstat(fa, &sa) == 0 && ::fstat(fb, &sb) == 0 && sa.st_dev == sb.st_dev &&
                      sa.st_ino == sb.st_ino;
    for (const int fd : {fa, fb})
        if (fd >= 0)
            ::close(fd);
    return same;
}

TEST(ProgramFolder, OfTheRunningProgramHoldsItsFile)
{
    const files::HeldFolder folder = files::RunningProgramFolder();
    ASSERT_FALSE(folder.Empty());
    EXPECT_EQ('/', folder.Name().back());
    EXPECT_TRUE(SameFile(folder.Name() + "files_tests", "/proc/self/exe"));
    EXPECT_TRUE(SameFile(folder.PathOf("files_tests"), "/proc/self/exe"));
}

// The dynamic loader this program names, as a program may be started through it.
std::string Loader()
{
    std::string loader;
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            for (int i = 0; i < info->dlpi_phnum; ++i)
                if (info->dlpi_phdr[i].p_type == PT_INTERP)
                    *static_cast<std::string*>(data) =
                        reinterpret_cast<const char*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
            return 1;
        },
        &loader);
    return loader;
}

// What a cross-built program of this build is started through: the emulator and its arguments
// (HOMOTHETY_EMULATOR, separated by spaces), none for a native build.
std::vector<std::string> Emulator()
{
    std::vector<std::string> words;
    const std::string list = HOMOTHETY_EMULATOR;
    for (std::size_t at = 0; at < list.size();) {
        const std::size_t end = std::min(list.find(' ', at), list.size());
        words.push_back(list.substr(at, end - at));
        at = end + 1;
    }
    return words;
}

// The folder an emulator finds the target's libraries and loader in (its -L), "" for none.
std::string EmulatorRoot(const std::vector<std::string>& emulator)
{
    const auto option = std::find(emulator.begin(), emulator.end(), "-L");
    return option != emulator.end() && option + 1 != emulator.end() ? *(option + 1) : std::string();
}

// A program copied alone into the folder "A" is started, then asked for its folder, then writes
// "probe" through the folder it holds; between these steps its folder is moved about. The folder
// is the one that held the program's file when it was asked, or none; it stays that folder,
// whatever its name has become.
struct StartCase {
    const char* name;
    bool throughTheLoader;
    std::function<void(const testsupport::TempFolder&)> beforeAsking, beforeWriting;
    std::string folder;  // what it says, under the temporary folder; "" for none
    std::string probe;   // where "probe" is afterwards, or ""
};

void PrintTo(const StartCase& c, std::ostream* out)
{
    *out << c.name;
}

class ProgramFolderOfAProgram : public testing::TestWithParam<StartCase> { };

void MoveAside(const testsupport::TempFolder& t)
{
    std::filesystem::rename(t.File("A"), t.File("B"));
    std::filesystem::create_directory(t.File("A"));
}

TEST_P(ProgramFolderOfAProgram, IsHeldFromWhenItIsAsked)
{
    const StartCase& c = GetParam();
    testsupport::TempFolder t;
    std::filesystem::create_directory(t.File("A"));
    std::vector<std::string> command = Emulator();
    if (c.beforeAsking && !command.empty())
        GTEST_SKIP() << "an emulator (qemu-user) knows its program by the name it was started by, not by its "
                        "file: where the file went before the program asks cannot be told";
    if (c.throughTheLoader) {
        const std::string loader = Loader();
        if (loader.empty())
            GTEST_SKIP() << "this build links its programs statically: they have no dynamic loader";
        command.push_back(EmulatorRoot(command) + loader);
    }
    std::filesystem::copy_file(INTERRUPTED_WRITER, t.File("A/writer"));
    command.insert(command.end(), {t.File("A/writer"), "folder", "-", "-"});
    testsupport::ChildProcess program(command);
    ASSERT_TRUE(program.WaitForOutput("ready\n"));
    if (c.beforeAsking)
        c.beforeAsking(t);
    ::kill(program.Pid(), SIGUSR1);
    const std::string said = "folder " + (c.folder.empty() ? "" : t.File(c.folder)) + "\n";
    ASSERT_TRUE(program.WaitForOutput("folder ")) << c.name;
    if (c.beforeWriting)
        c.beforeWriting(t);
    ::kill(program.Pid(), SIGUSR1);
    ASSERT_TRUE(program.WaitForOutput(c.probe.empty() ? "not written\n" : "written\n"));
    EXPECT_EQ(0, program.Wait());
    EXPECT_EQ(0u, program.Output().find("ready\n" + said)) << program.Output();
    for (const char* folder : {"A", "B"}) {
        const bool probe = std::filesystem::exists(t.File(std::string(folder) + "/probe"));
        EXPECT_EQ(c.probe == folder, probe) << folder;
    }
}

const StartCase kStarts[] = {
    {"ByItsName", false, nullptr, nullptr, "A/", "A"},
    // The loader's folder is not the program's.
    {"ThroughTheLoader", true, nullptr, nullptr, "A/", "A"},
    {"FolderRenamedBeforeAsked", false, MoveAside, nullptr, "B/", "B"},
    // Another folder now has the old name: the program writes into its own all the same.
    {"FolderRenamedWhileHeld", false, nullptr, MoveAside, "A/", "B"},
    {"FolderRenamedWhileHeldThroughTheLoader", true, nullptr, MoveAside, "A/", "B"},
    // A deleted program has no folder, even where a folder of that name is made again and holds
    // another copy of it.
    {"ProgramDeletedAndItsFolderMadeAgain", false,
     [](const testsupport::TempFolder& t) {
         std::filesystem::remove_all(t.File("A"));
         std::filesystem::create_directory(t.File("A"));
         std::filesystem::copy_file(INTERRUPTED_WRITER, t.File("A/writer"));
     },
     nullptr, "", ""},
    // A folder removed while held takes nothing any more, and its new namesake gets nothing.
    {"FolderRemovedWhileHeld", false, nullptr,
     [](const testsupport::TempFolder& t) {
         std::filesystem::remove_all(t.File("A"));
         std::filesystem::create_directory(t.File("A"));
     },
     "A/", ""},
};

INSTANTIATE_TEST_SUITE_P(Starts, ProgramFolderOfAProgram, testing::ValuesIn(kStarts),
                         [](const auto& test) { return std::string(test.param.name); });

#endif

}  // namespace
