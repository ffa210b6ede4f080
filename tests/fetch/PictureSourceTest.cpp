#include <gtest/gtest.h>

#include <string>

#include "FetchTestSupport.h"
#include "fetch/PictureSource.h"
#include "fetch/Download.h"

namespace {

using namespace fetchtest;

const std::string kPath = kPicturePath;

struct HostCase {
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
        {"", ""},                  // set but empty: the fetch is off
        {"example.org:", ""},      // a port colon without a port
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
    };
    for (const HostCase& c : cases)
        EXPECT_EQ(c.url, PictureUrlFor(c.setting)) << (c.setting ? c.setting : "(unset)");
}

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
        WriteFile(target, "older picture");
    }
};

TEST_F(HostSetting, NamesTheServerThePictureComesFrom)
{
    const ScopedEnv host(kHostVariable, ("127.0.0.1:" + port).c_str());
    EXPECT_TRUE(fetch::DownloadToFile(PictureUrl(), target));
    EXPECT_EQ(1, http.Requests());
    EXPECT_EQ(picture, ReadFile(target));
}

// Each of these would reach the test server, on another path or as another user, if it got
// into the URL as it stands.
TEST_F(HostSetting, ThatIsNotAPlainHostFetchesNothing)
{
    const std::string settings[] = {
        "127.0.0.1:" + port + "/elsewhere",
        "127.0.0.1:" + port + "?",
        "127.0.0.1:" + port + "#",
        "127.0.0.1:" + port + "\\",
        "someone@127.0.0.1:" + port,
        "127.0.0.1:" + port + " ",
        "127.0.0.1:" + port + "\n",
        "",
    };
    for (const std::string& setting : settings) {
        const ScopedEnv host(kHostVariable, setting.c_str());
        EXPECT_FALSE(fetch::DownloadToFile(PictureUrl(), target)) << setting;
    }
    EXPECT_EQ(0, http.Requests());
    EXPECT_EQ("older picture", ReadFile(target));
    EXPECT_EQ(std::vector<std::string>{kPictureFileName}, folder.Names());
}

}  // namespace
