// The user's folder for the picture, held as the program's folder is: where it is, how it is made
// and which folders it refuses; whether a folder takes new files; and the order in which "Draw"
// reads the user's picture and the sample beside the program.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "TestFiles.h"
#include "errors/Errors.h"
#include "files/FileAccess.h"
#include "files/FileReplacement.h"
#include "files/HeldFolder.h"
#include "files/UserFolder.h"

namespace {

using testsupport::ScopedEnv;
using testsupport::TempFolder;
using testsupport::WriteFile;

// What the file opened holds.
std::string ReadOpened(const files::NamedFile& file)
{
    const std::unique_ptr<std::FILE, files::FileCloser> opened(file.Open());
    std::string text;
    char buffer[256];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, opened.get()))
        text.append(buffer, n);
    return text;
}

// A folder's name as the program keeps it: with the system's separator, which ends it too.
std::string FolderName(std::string path)
{
#ifdef _WIN32
    std::replace(path.begin(), path.end(), '/', '\\');
    return path + "\\";
#else
    return path + "/";
#endif
}

// --- Where the user's folder is.

#ifdef _WIN32
TEST(UserFolder, IsUnderTheLocalApplicationData)
{
    const char* local = std::getenv("LOCALAPPDATA");
    ASSERT_NE(nullptr, local);
    EXPECT_EQ(std::string(local) + "\\homothety\\", files::UserCacheFolder());
}
#else
TEST(UserFolder, IsTheCacheFolderOfTheXdgRules)
{
    const struct {
        const char* cacheHome;  // nullptr: unset
        const char* home;
        const char* folder;
    } cases[] = {
        {"/var/cache/me", "/home/me", "/var/cache/me/homothety/"},
        {"/var/cache/me//", "/home/me", "/var/cache/me/homothety/"},
        {nullptr, "/home/me", "/home/me/.cache/homothety/"},
        {nullptr, "/home/me/", "/home/me/.cache/homothety/"},
        {"", "/home/me", "/home/me/.cache/homothety/"},
        // A folder that is not absolute is not taken.
        {"cache", "/home/me", "/home/me/.cache/homothety/"},
        {"~/.cache", "/home/me", "/home/me/.cache/homothety/"},
        {"cache", "home/me", ""},
        {nullptr, nullptr, ""},
        {nullptr, "", ""},
        {nullptr, "/", "/.cache/homothety/"},
        {"/", "/home/me", "/homothety/"},
    };
    for (const auto& c : cases) {
        const ScopedEnv cache("XDG_CACHE_HOME", c.cacheHome);
        const ScopedEnv home("HOME", c.home);
        EXPECT_EQ(c.folder, files::UserCacheFolder())
            << (c.cacheHome ? c.cacheHome : "(unset)") << ", " << (c.home ? c.home : "(unset)");
    }
}
#endif

// --- How it is made and held.

TEST(UserFolder, IsMadeWithTheFoldersAboveItOnlyWhenAsked)
{
    TempFolder t;
    const std::string name = FolderName(t.File("cache/deeper/homothety"));
    errno = 0;
    EXPECT_TRUE(files::HeldFolder::OpenUsersOwn(name, false).Empty());
    EXPECT_EQ(ENOENT, errno);
    EXPECT_FALSE(std::filesystem::exists(t.File("cache")));

    const files::HeldFolder made = files::HeldFolder::OpenUsersOwn(name, true);
    ASSERT_FALSE(made.Empty());
    EXPECT_EQ(name, made.Name());
    EXPECT_TRUE(std::filesystem::is_directory(t.File("cache/deeper/homothety")));
#ifndef _WIN32
    // What the program makes for the user is the user's alone.
    for (const char* folder : {"cache", "cache/deeper", "cache/deeper/homothety"}) {
        struct stat st { };
        ASSERT_EQ(0, ::stat(t.File(folder).c_str(), &st));
        EXPECT_EQ(0700u, st.st_mode & 07777) << folder;
    }
#endif
    // Held: its files are reached through it, and once there it is held without being made.
    WriteFile(made.PathOf("IOSM.bmp"), "fetched");
    EXPECT_EQ("fetched", ReadOpened(made.File("IOsm.bmp", "IOSM.bmp")));
    EXPECT_EQ("fetched", ReadOpened(files::HeldFolder::OpenUsersOwn(name, false).File("IOSM.bmp")));
}

// A folder kept as the user had it: an existing one keeps its mode.
TEST(UserFolder, ThatIsThereIsTakenAsItIs)
{
    TempFolder t;
    std::filesystem::create_directories(t.File("cache/homothety"));
#ifndef _WIN32
    ASSERT_EQ(0, ::chmod(t.File("cache/homothety").c_str(), 0750));
#endif
    for (const bool make : {false, true}) {
        const files::HeldFolder held = files::HeldFolder::OpenUsersOwn(FolderName(t.File("cache/homothety")), make);
        EXPECT_FALSE(held.Empty()) << make;
    }
#ifndef _WIN32
    struct stat st { };
    ASSERT_EQ(0, ::stat(t.File("cache/homothety").c_str(), &st));
    EXPECT_EQ(0750u, st.st_mode & 07777);
#endif
}

// A file where the folder, or a folder above it, should be: nothing is made, and errno says why.
TEST(UserFolder, CannotBeMadeWhereAFileStands)
{
    for (const char* file : {"cache/homothety", "cache"}) {
        TempFolder t;
        std::filesystem::create_directories(files::Utf8Path(t.File(file)).parent_path());
        WriteFile(t.File(file), "a file");
        errno = 0;
        EXPECT_TRUE(files::HeldFolder::OpenUsersOwn(FolderName(t.File("cache/homothety")), true).Empty()) << file;
        EXPECT_EQ(ENOTDIR, errno) << file;
        EXPECT_TRUE(std::filesystem::is_regular_file(t.File(file)));
    }
}

#ifndef _WIN32
// A symbolic link in the folder's place is followed when the user made it, to a folder of the
// user's; one that another user made, or a folder of another user's, is refused: the program
// never writes where someone else chose.
TEST(UserFolder, IsTheUsersOwnWhereverALinkLeads)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to give a link and a folder to another user";
    const uid_t nobody = 65534;
    const struct {
        const char* name;
        bool linkIsTheUsers, targetIsTheUsers;
        int error;  // 0: held
    } cases[] = {
        {"TheUsersLinkToTheUsersFolder", true, true, 0},
        {"AnotherUsersLink", false, true, ELOOP},
        {"TheUsersLinkToAnotherUsersFolder", true, false, EACCES},
    };
    for (const auto& c : cases) {
        TempFolder t;
        std::filesystem::create_directories(t.File("cache"));
        std::filesystem::create_directories(t.File("elsewhere"));
        std::filesystem::create_directory_symlink(t.File("elsewhere"), t.File("cache/homothety"));
        if (!c.linkIsTheUsers) {
            ASSERT_EQ(0, ::lchown(t.File("cache/homothety").c_str(), nobody, nobody));
        }
        if (!c.targetIsTheUsers) {
            ASSERT_EQ(0, ::chown(t.File("elsewhere").c_str(), nobody, nobody));
        }
        for (const bool make : {false, true}) {
            errno = 0;
            const files::HeldFolder held = files::HeldFolder::OpenUsersOwn(t.File("cache/homothety/"), make);
            EXPECT_EQ(c.error == 0, !held.Empty()) << c.name;
            if (c.error != 0) {
                EXPECT_EQ(c.error, errno) << c.name;
            }
        }
        EXPECT_TRUE(std::filesystem::is_symlink(t.File("cache/homothety"))) << c.name;
    }
    // A folder of another user's in its place is refused too.
    TempFolder t;
    std::filesystem::create_directories(t.File("cache/homothety"));
    ASSERT_EQ(0, ::chown(t.File("cache/homothety").c_str(), nobody, nobody));
    errno = 0;
    EXPECT_TRUE(files::HeldFolder::OpenUsersOwn(t.File("cache/homothety/"), true).Empty());
    EXPECT_EQ(EACCES, errno);
}
#endif

// --- Whether a folder takes new files, and the marker of an install for the whole system.

#ifndef _WIN32
// `check` run in a child process as the user nobody (when the test runs as root, for whom
// permissions do not stop writes), or as this user; its answer.
bool AsAnotherUser(const std::function<bool()>& check)
{
    const pid_t child = ::fork();
    if (child == 0) {
        if (::geteuid() == 0 && (::setegid(65534) != 0 || ::seteuid(65534) != 0))
            ::_exit(2);
        ::_exit(check() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) < 2);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A folder that the user may not write takes no new file, however it is tried; one that anybody
// may write takes one, and nothing is left in it. Tried with unnamed files and with hidden names,
// as on a file system without unnamed files.
TEST(NewFiles, AreTriedInTheFolder)
{
    TempFolder t;
    std::filesystem::create_directories(t.File("closed"));
    std::filesystem::create_directories(t.File("open"));
    // Root's folder, which nobody may not write; for a user other than root, one of its own
    // without the write permission.
    ASSERT_EQ(0, ::chmod(t.File("closed").c_str(), ::geteuid() == 0 ? 0755 : 0555));
    ASSERT_EQ(0, ::chmod(t.File("open").c_str(), 0777));
    ASSERT_EQ(0, ::chmod(t.Path().c_str(), 0755));
    for (const bool named : {false, true}) {
        const auto takes = [&](const char* folder) {
            return AsAnotherUser([&] {
                if (named)
                    files::UseNamedTemporaryFiles();
                return files::CanCreateFileBeside(t.File(folder) + "/IOSM.bmp");
            });
        };
        EXPECT_FALSE(takes("closed")) << named;
        EXPECT_TRUE(takes("open")) << named;
        EXPECT_TRUE(std::filesystem::is_empty(t.File("open"))) << named;
    }
}

// A read-only file system takes no new file, not even from root, whom permissions do not stop:
// the folder bound read-only onto itself in a mount namespace of a child's own.
TEST(NewFiles, AreNotMadeOnAReadOnlyFileSystemEvenByRoot)
{
    TempFolder t;
    const std::string folder = t.Path();
    const pid_t child = ::fork();
    if (child == 0) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            ::_exit(2);
        ::_exit(files::CanCreateFileBeside(folder + "/IOSM.bmp") ? 1 : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2)
        GTEST_SKIP() << "no mount namespace of its own here (needs root)";
    EXPECT_EQ(0, WEXITSTATUS(status)) << "a new file was made on a read-only file system";
    EXPECT_TRUE(t.Names().empty());
}
#endif

TEST(NewFiles, AreMadeInAHeldFolderAndNothingStays)
{
    TempFolder t;
    const files::HeldFolder held = files::HeldFolder::Open(FolderName(t.Path()));
    ASSERT_FALSE(held.Empty());
    EXPECT_TRUE(files::CanCreateFileBeside(held.PathOf("IOSM.bmp")));
    EXPECT_TRUE(t.Names().empty());
    EXPECT_FALSE(files::CanCreateFileBeside(t.File("gone/IOSM.bmp")));
}

// Only an entry of exactly that name counts; on a file system that tells letter case apart,
// another spelling is another name.
TEST(HeldFolder, HoldsAnEntryOfThatName)
{
    TempFolder t;
    const files::HeldFolder held = files::HeldFolder::Open(FolderName(t.Path()));
    EXPECT_FALSE(held.Holds("system-install"));
    WriteFile(t.File("system-install.txt"), "");
    EXPECT_FALSE(held.Holds("system-install"));
    WriteFile(t.File("system-install"), "");
    EXPECT_TRUE(held.Holds("system-install"));
    EXPECT_FALSE(files::HeldFolder().Holds("system-install"));
#ifndef _WIN32
    EXPECT_FALSE(held.Holds("System-Install"));
    TempFolder linked;
    std::filesystem::create_symlink(linked.File("nowhere"), linked.File("system-install"));
    EXPECT_TRUE(files::HeldFolder::Open(linked.Path() + "/").Holds("system-install"));
#endif
}

// --- "Draw"'s order: the picture in the user's folder, then the sample beside the program, each
// under the names "Draw" knows (IOSM.bmp as the fetch stores it first, then IOsm.bmp and its other
// spellings); a message names the file tried last.

TEST(DrawOrder, IsTheUsersPictureThenTheSample)
{
    const struct {
        const char* name;
        std::vector<std::string> user, program;  // each file holds its folder's name and its own
        std::string read;                        // "" for none
    } cases[] = {
        {"BothThere", {"IOSM.bmp"}, {"IOSM.bmp"}, "user IOSM.bmp"},
        {"OnlyTheSample", {}, {"IOSM.bmp"}, "program IOSM.bmp"},
        {"TheUsersUnderTheNameDrawOpens", {"IOsm.bmp"}, {"IOSM.bmp"}, "user IOsm.bmp"},
        {"TheSampleUnderTheNameDrawOpens", {}, {"IOsm.bmp"}, "program IOsm.bmp"},
        {"OnlyTheUsers", {"IOSM.bmp"}, {}, "user IOSM.bmp"},
        {"Neither", {}, {}, ""},
        {"NoUserFolder", {"(none)"}, {"IOSM.bmp"}, "program IOSM.bmp"},
    };
    for (const auto& c : cases) {
        TempFolder t;
        std::filesystem::create_directories(t.File("user"));
        std::filesystem::create_directories(t.File("program"));
        const bool noUserFolder = c.user == std::vector<std::string>{"(none)"};
        for (const std::string& file : noUserFolder ? std::vector<std::string>{} : c.user)
            WriteFile(t.File("user/" + file), "user " + file);
        for (const std::string& file : c.program)
            WriteFile(t.File("program/" + file), "program " + file);
        const files::HeldFolder user =
            noUserFolder ? files::HeldFolder() : files::HeldFolder::Open(FolderName(t.File("user")));
        const files::HeldFolder program = files::HeldFolder::Open(FolderName(t.File("program")));
        const files::NamedFile picture =
            user.File("IOsm.bmp", "IOSM.bmp").Otherwise(program.File("IOsm.bmp", "IOSM.bmp"));
        if (!c.read.empty()) {
            EXPECT_EQ(c.read, ReadOpened(picture)) << c.name;
            continue;
        }
        try {
            ReadOpened(picture);
            ADD_FAILURE() << c.name << ": opened";
        } catch (const errors::OpenError& e) {
            EXPECT_EQ("Cannot open file " + program.Name() + "IOsm.bmp", e.what()) << c.name;
            EXPECT_EQ(ENOENT, e.Code());
        }
    }
}

}  // namespace
