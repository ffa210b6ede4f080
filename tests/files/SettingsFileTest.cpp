// The settings file: its text, the file as read from disk, and where the files lie.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "TempFolder.h"
#include "TestFiles.h"
#include "files/FileAccess.h"
#include "files/SettingsFile.h"

namespace {

using files::Setting;
using testsupport::ScopedEnv;
using testsupport::TempFolder;
using testsupport::WriteFile;

// Each row pairs an input with the value and the problem text expected from it, and the loop below
// checks both halves. Absence and failure differ: a key that does not occur gives no value and an
// empty problem, while a malformed line gives no value and a problem that names the line.
struct TextCase {
    const char* what;
    std::string text;
    // nullopt means the key gave no value; an empty string is a value of its own, as "host="
    // gives.
    std::optional<std::string> value;
    std::string problem;
};

TEST(SettingsFile, TextGivesTheKeysValueOrSaysWhyNot)
{
    const TextCase cases[] = {
        {"empty file", "", std::nullopt, ""},
        {"the key alone", "host=example.org", "example.org", ""},
        {"with a line end", "host=example.org\n", "example.org", ""},
        {"Windows line ends", "# mine\r\nhost=example.org:8080\r\n", "example.org:8080", ""},
        {"byte order mark", "\xEF\xBB\xBFhost=example.org\n", "example.org", ""},
        {"spaces and tabs around key and value", "  host \t=  example.org \t\n", "example.org", ""},
        {"spaces inside the value stay", "host = exam ple.org\n", "exam ple.org", ""},
        {"empty value", "host=\n", "", ""},
        {"comments and blank lines", "# host=wrong\n\n   \n\t# x\nhost=example.org\n", "example.org", ""},
        {"other keys say nothing", "colour=red\nhosts=wrong\nhos=wrong\n", std::nullopt, ""},
        {"the key in any letter case", "Host=first\nHOST=example.org\n", "example.org", ""},
        {"letters beyond ASCII are not folded", "ho\xC5\xBFt=wrong\n", std::nullopt, ""},
        {"the later line counts", "host=first\nhost=second\n", "second", ""},
        {"an equals sign in the value", "host=a=b\n", "a=b", ""},
        {"a line that is not key=value", "host=example.org\njust words\n", std::nullopt, "line 2 is not key=value"},
        {"a line without a key", "\n=example.org\n", std::nullopt, "line 2 is not key=value"},
        {"a comment after a value is the value's", "host=example.org # mine\n", "example.org # mine", ""},
        {"a NUL byte stays in the value", std::string("host=a\0b\n", 9), std::string("a\0b", 3), ""},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch; `what` tells which
    // row failed.
    for (const TextCase& c : cases) {
        const Setting s = files::SettingIn(c.text, "host");
        EXPECT_EQ(c.value, s.value) << c.what;
        EXPECT_EQ(c.problem, s.problem) << c.what;
    }
}

TEST(SettingsFile, FileIsReadOrSaysWhyNot)
{
    TempFolder folder;
    WriteFile(folder.File("good.conf"), "host=example.org\n");
    std::filesystem::create_directory(files::Utf8Path(folder.File("folder.conf")));
    // 17 bytes of valid setting plus 65536 of '#' make 65553, just over 64 KiB. The filler reads
    // as a comment, so size is the only reason to refuse the file, and cutting it at the limit
    // would wrongly yield example.org.
    WriteFile(folder.File("large.conf"), "host=example.org\n" + std::string(64 * 1024, '#'));
    WriteFile(folder.File("bad.conf"), "host example.org\n");
    WriteFile(folder.File("n\xC3\xA4me.conf"), "host=example.org\n");
    struct FileCase {
        std::string name;
        std::optional<std::string> value;
        std::string problem;
    };
    // A vector, because the rows for FIFOs and permissions are added only where the platform and
    // the user allow them. A missing file is no problem: it gives the same empty result as a file
    // without the key.
    std::vector<FileCase> cases = {
        {"good.conf", "example.org", ""},
        {"n\xC3\xA4me.conf", "example.org", ""},  // a name beyond ASCII
        {"missing.conf", std::nullopt, ""},
        {"missing/homothety.conf", std::nullopt, ""},
        {"good.conf/homothety.conf", std::nullopt, ""},  // under a file: not there either
        {"folder.conf", std::nullopt, "not a regular file"},
        {"large.conf", std::nullopt, "larger than 64 KiB"},
        {"bad.conf", std::nullopt, "line 1 is not key=value"},
    };
#ifndef _WIN32
    // A FIFO would hold a reader until a writer comes: it is refused at once.
    ASSERT_EQ(0, ::mkfifo(folder.File("fifo.conf").c_str(), 0600));
    cases.push_back({"fifo.conf", std::nullopt, "not a regular file"});
    // Permissions do not hold for root, who reads every file.
    if (::geteuid() != 0) {
        // Written before the mode is cleared, since afterwards the file could not be opened for
        // writing either.
        WriteFile(folder.File("closed.conf"), "host=example.org\n");
        ::chmod(folder.File("closed.conf").c_str(), 0);
        cases.push_back({"closed.conf", std::nullopt, "Permission denied"});
    }
#endif
    for (const FileCase& c : cases) {
        const Setting s = files::ReadSetting(folder.File(c.name), "host");
        EXPECT_EQ(c.value, s.value) << c.name;
        EXPECT_EQ(c.problem, s.problem) << c.name;
    }
}

#ifdef _WIN32
// The user's roaming application data and the program data of all users, as the system names
// them to every program in the environment.
TEST(SettingsFile, FilesAreUnderAppDataThenProgramData)
{
    const char* appData = std::getenv("APPDATA");
    const char* programData = std::getenv("ProgramData");
    // Stops the test here, because building a std::string from a null pointer below is undefined.
    ASSERT_TRUE(appData && programData);
    const std::vector<std::string> expected = {std::string(appData) + "\\homothety\\homothety.conf",
                                               std::string(programData) + "\\homothety\\homothety.conf"};
    EXPECT_EQ(expected, files::SettingsFiles());
}
#else
TEST(SettingsFile, FilesFollowTheXdgFolders)
{
    // A null pointer stands for an unset variable, as distinct from one set to "".
    struct FolderCase {
        const char* configHome;
        const char* home;
        const char* configDirs;
        std::vector<std::string> files;
    };
    const std::string file = "/homothety/homothety.conf";
    // Relative and empty entries are dropped: "/a:relative::/b" leaves /a and /b. An unset or
    // empty XDG_CONFIG_DIRS falls back to /etc/xdg, but "relative" does not, so with no usable
    // home the list is empty.
    const FolderCase cases[] = {
        {nullptr, "/home/u", nullptr, {"/home/u/.config" + file, "/etc/xdg" + file}},
        {"/cfg", "/home/u", nullptr, {"/cfg" + file, "/etc/xdg" + file}},
        {"", "/home/u", "", {"/home/u/.config" + file, "/etc/xdg" + file}},
        {"relative", "/home/u", "/a:relative::/b", {"/home/u/.config" + file, "/a" + file, "/b" + file}},
        {nullptr, nullptr, "/a", {"/a" + file}},
        {nullptr, "", "relative", {}},
        {"/cfg", nullptr, "/a:", {"/cfg" + file, "/a" + file}},
    };
    for (const FolderCase& c : cases) {
        // The three guards are named so that they live until the iteration ends; unnamed
        // temporaries would be gone before SettingsFiles runs.
        const ScopedEnv configHome("XDG_CONFIG_HOME", c.configHome);
        const ScopedEnv home("HOME", c.home);
        const ScopedEnv configDirs("XDG_CONFIG_DIRS", c.configDirs);
        // Comparing whole vectors checks the order too: the user's file comes before the system's.
        EXPECT_EQ(c.files, files::SettingsFiles())
            << (c.configHome ? c.configHome : "(unset)") << " " << (c.home ? c.home : "(unset)") << " "
            << (c.configDirs ? c.configDirs : "(unset)");
    }
}
#endif

}  // namespace
