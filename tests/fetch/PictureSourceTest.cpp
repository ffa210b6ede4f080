/*
 * Checks how a setting for the picture's host becomes the URL that is fetched. PictureUrlFor is
 * tried alone with good and bad hosts; ChosenPictureSource is then run on a prepared environment
 * and settings files, and its URL and problems are compared with the expected ones and with what
 * it printed on standard error. The last tests pass its URL to DownloadToFile, with a server on
 * the loopback address at the other end. The environment belongs to the whole process, so the
 * variables have to be set before ChosenPictureSource is called.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "FetchTestSupport.h"
#include "fetch/Download.h"
#include "fetch/PictureSource.h"

namespace {

using namespace fetchtest;

const std::string kPath = kPicturePath;

struct HostCase {
    // A null pointer stands for a variable that is not set, which gives the default host, whereas
    // an empty string gives no URL.
    const char* setting;
    std::string url;  // empty: not a host
};

TEST(PictureUrl, IsHttpTheHostAndTheFixedPath)
{
    const HostCase cases[] = {
        {nullptr, "http://" HOMOTHETY_DEFAULT_HOST + kPath},
        {"example.org", "http://example.org" + kPath},
        {"example.org:8080", "http://example.org:8080" + kPath},
        {"192.0.2.7:1", "http://192.0.2.7:1" + kPath},
        {"my_host-2.example", "http://my_host-2.example" + kPath},
        {"[::1]", "http://[::1]" + kPath},
        {"[2001:db8::7]:65535", "http://[2001:db8::7]:65535" + kPath},
        {"", ""},              // set but empty: the fetch is off
        {"example.org:", ""},  // a port colon without a port
        {"example.org:0", ""},
        {"example.org:65536", ""},
        {"example.org:80x", ""},
        {"example.org:+80", ""},
        {":80", ""},
        {"a:b:80", ""},
        {"example.org/other", ""},
        {"example.org:80/other?", ""},
        {"user@example.org", ""},
        {"example.org?", ""},
        {"example.org#", ""},
        {"example.org\\x", ""},
        {" example.org", ""},
        {"example.org\t", ""},
        {"example.org\r\nHost: x", ""},
        {"exam%70le.org", ""},
        {"ex\xC3\xA1mple.org", ""},  // non-ASCII: only as its xn-- form
        {"\xEF\xBC\x8F", ""},        // a fullwidth solidus, which name conversion turns into "/"
        {"[::1", ""},
        {"[]", ""},
        {"[::1]x", ""},
        {"[::1]:", ""},
        {"[fe80::1%25eth0]", ""},
        {"::1", ""},
        // Dots name a host only between labels, and one may end a fully qualified name.
        {"example.org.", "http://example.org." + kPath},
        {"example.org.:8080", "http://example.org.:8080" + kPath},
        {".", ""},
        {"..", ""},
        {"..:80", ""},
        {".example.org", ""},
        {"example..org", ""},
        {"example.org..", ""},
    };
    for (const HostCase& c : cases)
        EXPECT_EQ(c.url, PictureUrlFor(c.setting)) << (c.setting ? c.setting : "(unset)");
}

// A label is at most 63 characters, a name at most 253; longer ones can name no host.
TEST(PictureUrl, KeepsToTheLengthsOfANamesLabels)
{
    const std::string label63(63, 'a');
    // Three labels of 63, three dots and 61 more characters make 192 + 61 = 253. One more "b"
    // gives a last label of 62, still a valid length, so that case is refused for the total alone.
    // A closing dot makes 254 characters and is still taken, as it does not count.
    const std::string name253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
    const std::pair<std::string, bool> cases[] = {
        {label63, true}, {label63 + "a", false}, {name253, true}, {name253 + ".", true}, {name253 + "b", false},
    };
    for (const auto& [setting, taken] : cases)
        EXPECT_EQ(taken ? "http://" + setting + kPath : "", PictureUrlFor(setting.c_str())) << setting;
}

#ifndef _WIN32
// Which setting counts: the environment's, the user's settings file, the system-wide ones in
// their order, the build's default; and what is said of a setting that is not used, on standard
// error and to the caller alike.
TEST(PictureUrl, TakesTheEnvironmentThenTheSettingsFilesThenTheDefault)
{
    struct Case {
        const char* what;
        // Null leaves the variable unset, so the files are asked; an empty string is a setting of
        // its own and ends the search.
        const char* environment;
        const char* user;               // the user's file; nullptr: none
        const char* system;             // the first system folder's
        const char* otherSystem;        // the second's
        std::string host;               // expected; "-" for no fetch
        // In the order the places are searched, since the entries are compared with the problems
        // by index.
        std::vector<std::string> said;  // the files said, by their folder; "env" for the environment's
    };
    const std::string kDefault = HOMOTHETY_DEFAULT_HOST;
    // The environment and the files differ when a value is bad: "a/b" in the environment ends the
    // search without a URL, while a bad file lets the next one be read. An empty value ends it in
    // either place, and without a problem. In the last row "a b" and "x?" are reported in turn,
    // and other.example is taken from the third file.
    const Case cases[] = {
        {"nothing set", nullptr, nullptr, nullptr, nullptr, kDefault, {}},
        {"the user's file", nullptr, "host=user.example:81\n", nullptr, nullptr, "user.example:81", {}},
        {"the environment over the files",
         "env.example",
         "host=user.example\n",
         "host=sys.example\n",
         nullptr,
         "env.example",
         {}},
        {"the environment empty: no fetch", "", "host=user.example\n", nullptr, nullptr, "-", {}},
        {"a bad environment is said and not passed over", "a/b", "host=user.example\n", nullptr, nullptr, "-", {"env"}},
        {"dots alone in the environment", "..", nullptr, nullptr, nullptr, "-", {"env"}},
        {"the user's over the system's",
         nullptr,
         "host=user.example\n",
         "host=sys.example\n",
         nullptr,
         "user.example",
         {}},
        {"the system's", nullptr, nullptr, "host=sys.example\n", nullptr, "sys.example", {}},
        {"a user's file without the key", nullptr, "colour=red\n", "host=sys.example\n", nullptr, "sys.example", {}},
        {"the first system folder that names one", nullptr, nullptr, "# none\n", "host=[::1]:8080\n", "[::1]:8080", {}},
        {"the user's file empty: no fetch", nullptr, "host=\n", "host=sys.example\n", nullptr, "-", {}},
        {"a bad value is said and passed over",
         nullptr,
         "host=user@example.org\n",
         "host=sys.example\n",
         nullptr,
         "sys.example",
         {"user"}},
        {"a bad line is said and passed over", nullptr, "host example.org\n", nullptr, nullptr, kDefault, {"user"}},
        {"the key in any letter case",
         nullptr,
         "HOST=user.example\n",
         "host=sys.example\n",
         nullptr,
         "user.example",
         {}},
        {"the later line in another case", nullptr, "host=first\nHost=second\n", nullptr, nullptr, "second", {}},
        {"dots alone in a file are said",
         nullptr,
         "host=.\n",
         "host=..\n",
         "host=sys.example\n",
         "sys.example",
         {"user", "system"}},
        {"every bad file is said",
         nullptr,
         "host=a b\n",
         "host=x?\n",
         "host=other.example\n",
         "other.example",
         {"user", "system"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each row, so that no settings file of one row is seen by the next.
        TempFolder folder;
        const std::string user = folder.File("user"), system = folder.File("system"), other = folder.File("other");
        const std::pair<std::string, const char*> files[] = {{user, c.user},
                                                             {system, c.system},
                                                             {other, c.otherSystem}};
        for (const auto& [configFolder, text] : files) {
            // The folder is made even when the row has no file, so a null text tests a missing
            // file and not a missing folder.
            std::filesystem::create_directories(configFolder + "/homothety");
            if (text)
                WriteFile(configFolder + "/homothety/homothety.conf", text);
        }
        const ScopedEnv host(kHostVariable, c.environment);
        const ScopedEnv configHome("XDG_CONFIG_HOME", user.c_str());
        // XDG_CONFIG_DIRS is a list separated by colons with the preferred folder first, so
        // "system" is searched before "other". Setting both XDG variables also keeps the settings
        // of the machine that runs the test out of the result.
        const ScopedEnv configDirs("XDG_CONFIG_DIRS", (system + ":" + other).c_str());
        testing::internal::CaptureStderr();
        const PictureSource source = ChosenPictureSource();
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(c.host == "-" ? "" : "http://" + c.host + kPath, source.url);
        std::string lines;
        for (const std::string& problem : source.problems)
            lines += "homothety: " + problem + "\n";
        EXPECT_EQ(lines, said) << "each said once, as the caller is told";
        // An ASSERT, because the loop below indexes problems by the positions in c.said, and with
        // fewer problems it would read past their end.
        ASSERT_EQ(c.said.size(), source.problems.size()) << said;
        for (std::size_t i = 0; i < c.said.size(); ++i) {
            // Only the start is compared, which shows the setting that is meant; the reasons are
            // left to SaysWhyASettingIsNotUsed.
            const std::string start = c.said[i] == "env" ? std::string(kHostVariable) + " \""
                                                         : "the settings file " + folder.File(c.said[i]) +
                                                               "/homothety/homothety.conf is not used: ";
            EXPECT_EQ(start, source.problems[i].substr(0, start.size()));
        }
    }
}

// What is said of a setting that is not used names the setting and the reason, with the value's
// control characters, quotes and backslashes as escapes.
TEST(PictureUrl, SaysWhyASettingIsNotUsed)
{
    TempFolder folder;
    std::filesystem::create_directories(folder.File("homothety"));
    const std::string file = folder.File("homothety/homothety.conf");
    const ScopedEnv configHome("XDG_CONFIG_HOME", folder.Path().c_str());
    const ScopedEnv configDirs("XDG_CONFIG_DIRS", "/nonexistent");
    // The two-byte character takes bytes 100 and 101, so a cut at 100 would split it, and the
    // quoted text has to end after the 99 letters.
    const std::string longValue = std::string(99, 'a') + "\xC3\xA9/" + std::string(5000, 'b');
    struct Case {
        const char* environment;
        std::string text;
        std::string said;
    };
    // Messages about the environment end with "nothing is fetched"; those about a file do not,
    // since the search goes on after a bad file.
    const Case cases[] = {
        {nullptr, "host=example.org/path\n",
         "the settings file " + file + " is not used: host \"example.org/path\" is not a host or host:port"},
        {nullptr, "host=a\x1b[2J\"\\b\n",
         "the settings file " + file + " is not used: host \"a\\x1B[2J\\x22\\x5Cb\" is not a host or host:port"},
        {nullptr, "Host example.org\n", "the settings file " + file + " is not used: line 1 is not key=value"},
        {"a b", "", "HOMOTHETY_HOST \"a b\" is not a host or host:port: nothing is fetched"},
        {"http://example.org:80", "",
         "HOMOTHETY_HOST \"http://example.org:80\" is not a host or host:port: nothing is fetched"},
        {"x\ny", "", "HOMOTHETY_HOST \"x\\x0Ay\" is not a host or host:port: nothing is fetched"},
        // A long value is cut after 100 bytes, before a character that would not fit whole.
        {longValue.c_str(), "",
         "HOMOTHETY_HOST \"" + std::string(99, 'a') + "\"... is not a host or host:port: nothing is fetched"},
    };
    for (const Case& c : cases) {
        WriteFile(file, c.text);
        const ScopedEnv host(kHostVariable, c.environment);
        testing::internal::CaptureStderr();
        const PictureSource source = ChosenPictureSource();
        EXPECT_EQ("homothety: " + c.said + "\n", testing::internal::GetCapturedStderr());
        EXPECT_EQ(std::vector<std::string>{c.said}, source.problems);
    }
}
#endif

// Members are initialised in the order they stand here, so folder has to come before target and
// http before port. GoogleTest builds a new fixture for each test, so the server and the target
// start afresh.
class HostSetting : public testing::Test {
protected:
    TempFolder folder;
    LoopbackServer http;
    const std::string target = folder.File(kPictureFileName);
    const std::string picture = PictureBytes(5000);
    const std::string port = std::to_string(http.Port());

    void SetUp() override
    {
        http.server.Get(kPicturePath, [this](const fetchtest::Request&, fetchtest::Response& res) {
            res.set_content(picture, "image/bmp");
        });
        // The older contents let a test tell a replaced file from one left alone.
        WriteFile(target, "older picture");
    }
};

TEST_F(HostSetting, NamesTheServerThePictureComesFrom)
{
    // The environment is asked before the files, so the machine's own settings files cannot affect
    // this test and the XDG variables need no value here.
    const ScopedEnv host(kHostVariable, ("127.0.0.1:" + port).c_str());
    EXPECT_TRUE(fetch::DownloadToFile(ChosenPictureSource().url, target));
    EXPECT_EQ(1, http.Requests());
    EXPECT_EQ(picture, ReadFile(target));
}

// Each of these would reach the test server, on another path or as another user, if it got
// into the URL as it stands.
TEST_F(HostSetting, ThatIsNotAPlainHostFetchesNothing)
{
    // Apart from the empty string, which turns the fetch off, the entries are the working address
    // of the test above with something added, so only the addition can be the reason for refusing
    // them.
    const std::string settings[] = {
        "127.0.0.1:" + port + "/elsewhere", "127.0.0.1:" + port + "?",
        "127.0.0.1:" + port + "#",          "127.0.0.1:" + port + "\\",
        "someone@127.0.0.1:" + port,        "127.0.0.1:" + port + " ",
        "127.0.0.1:" + port + "\n",         "",
    };
    for (const std::string& setting : settings) {
        const ScopedEnv host(kHostVariable, setting.c_str());
        EXPECT_FALSE(fetch::DownloadToFile(ChosenPictureSource().url, target)) << setting;
    }
    // Counted over the whole loop, so a request from a single setting is enough to fail.
    EXPECT_EQ(0, http.Requests());
    EXPECT_EQ("older picture", ReadFile(target));
    // The target has to be the only entry: a refused download leaves no temporary file beside it.
    EXPECT_EQ(std::vector<std::string>{kPictureFileName}, folder.Names());
}

}  // namespace
