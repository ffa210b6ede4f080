// Where the fetch of start-up stores the picture: beside the program where its folder is the
// user's to write, else in the user's own folder, made for it; and what it says when that folder
// cannot be had.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "FetchTestSupport.h"
#include "fetch/PictureFolder.h"
#include "files/FileAccess.h"

namespace {

using namespace fetchtest;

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

// The names of the entries in `folder`, sorted.
std::vector<std::string> NamesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(files::Utf8Path(folder)))
        names.push_back(files::Utf8Name(entry.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
}

// A program's folder with its sample, and a server with another picture.
class PictureFolder : public testing::Test {
public:
    TempFolder t;
    LoopbackServer http;
    const std::string picture = PictureBytes(20'000);
    const std::string sample = "the sample the install put beside the program";
    const std::string userFolder = FolderName(t.File("cache/homothety"));

    void SetUp() override
    {
        http.server.Get(kPicturePath, [this](const Request&, Response& res) { res.set_content(picture, "image/bmp"); });
        std::filesystem::create_directory(t.File("program"));
        WriteFile(t.File("program/IOSM.bmp"), sample);
    }
    void MarkSystemInstall() { WriteFile(t.File("program/system-install"), ""); }
    files::HeldFolder Program() { return files::HeldFolder::Open(FolderName(t.File("program"))); }
    std::string Fetch(const std::string& url, files::HeldFolder& user, const std::string& folder)
    {
        testing::internal::CaptureStderr();
        user = fetch::FetchPicture(url, Program(), folder);
        return testing::internal::GetCapturedStderr();
    }
};

TEST_F(PictureFolder, OfAProgramTheUserMayWriteIsItsOwn)
{
    files::HeldFolder user;
    EXPECT_EQ("", Fetch(http.Url(kPicturePath), user, userFolder));
    EXPECT_TRUE(user.Empty());
    EXPECT_TRUE(picture == ReadFile(t.File("program/IOSM.bmp")));
    EXPECT_FALSE(std::filesystem::exists(t.File("cache")));
}

// A system install's folder is not the user's, even where the user may write it: the fetch goes
// into the user's folder, made for it, and the installed files stay as they were.
TEST_F(PictureFolder, OfASystemInstallIsTheUsers)
{
    MarkSystemInstall();
    files::HeldFolder user;
    EXPECT_EQ("", Fetch(http.Url(kPicturePath), user, userFolder));
    ASSERT_FALSE(user.Empty());
    EXPECT_EQ(userFolder, user.Name());
    EXPECT_TRUE(picture == ReadFile(t.File("cache/homothety/IOSM.bmp")));
    EXPECT_EQ(std::vector<std::string>{"IOSM.bmp"}, NamesIn(t.File("cache/homothety")));
    EXPECT_EQ(sample, ReadFile(t.File("program/IOSM.bmp")));
    EXPECT_EQ((std::vector<std::string>{"IOSM.bmp", "system-install"}), NamesIn(t.File("program")));
#ifndef _WIN32
    struct stat st { };
    ASSERT_EQ(0, ::stat(t.File("cache/homothety").c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 07777);
#endif
}

// With nothing to fetch the user's folder is not made; one that is there is still read, and what
// a killed fetch left in it goes.
TEST_F(PictureFolder, IsMadeOnlyForAPictureToStore)
{
    MarkSystemInstall();
    files::HeldFolder user;
    EXPECT_EQ("", Fetch("", user, userFolder));
    EXPECT_TRUE(user.Empty());
    EXPECT_FALSE(std::filesystem::exists(t.File("cache")));

    std::filesystem::create_directories(t.File("cache/homothety"));
    WriteFile(t.File("cache/homothety/IOSM.bmp"), "fetched before");
    const std::string leftover = t.File("cache/homothety/.homothety-1-aB3dE9");
    WriteFile(leftover, "partial");
    std::filesystem::last_write_time(files::Utf8Path(leftover),
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    EXPECT_EQ("", Fetch("", user, userFolder));
    ASSERT_FALSE(user.Empty());
    EXPECT_EQ(std::vector<std::string>{"IOSM.bmp"}, NamesIn(t.File("cache/homothety")));
    EXPECT_EQ(0, http.Requests());
}

// A user's folder that cannot be made either: the one line names the file the fetch would have
// written there, and nothing is fetched.
TEST_F(PictureFolder, ThatCannotBeMadeIsSaid)
{
    MarkSystemInstall();
    std::filesystem::create_directory(t.File("cache"));
    WriteFile(t.File("cache/homothety"), "a file where the folder should be");
    files::HeldFolder user;
    EXPECT_EQ("homothety: the picture is not fetched: Cannot create a file beside " + userFolder +
                  "IOSM.bmp: Not a directory\n",
              Fetch(http.Url(kPicturePath), user, userFolder));
    EXPECT_TRUE(user.Empty());
    EXPECT_EQ(0, http.Requests());
    EXPECT_EQ(sample, ReadFile(t.File("program/IOSM.bmp")));

    EXPECT_EQ("homothety: the picture is not fetched: the user has no folder to keep it in\n",
              Fetch(http.Url(kPicturePath), user, ""));
    EXPECT_EQ("", Fetch("", user, ""));
}

}  // namespace
