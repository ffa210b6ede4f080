/*
 * Runs DownloadToFile against servers on the local machine and checks after each transfer what the
 * target holds and that its folder holds nothing else. The fixture gives each test two temporary
 * folders and an HTTP server with routes for good, redirected, chunked and missing pictures. Two
 * tables of named cases each supply a URL; where a reply must be cut short, stalled or not HTTP at
 * all, the case first starts a scripted server that the fixture then owns. The remaining tests
 * look at the folder during a transfer, at a failing write and at a proxy.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "FetchTestSupport.h"
#include "platform/Download.h"

namespace {

using namespace fetchtest;
using platform::DownloadOptions;
using platform::DownloadToFile;

const std::string kOlder = "the older picture, which a failed fetch must leave as it is";

// Short limits, so that a stalled transfer ends within seconds.
DownloadOptions Quick()
{
    // The stall limit is the smallest of the three, so a server that goes silent is given up well
    // before the 20 seconds allowed for a whole transfer.
    DownloadOptions options;
    options.connectTimeoutSeconds = 5;
    options.stallSeconds = 1;
    options.totalTimeoutSeconds = 20;
    return options;
}

// Public: the cases of the tables below reach into it.
class Download : public testing::Test {
public:
    // Must stay above target, whose initializer calls folder.File: members are initialized in the
    // order of their declaration.
    TempFolder folder;
    TempFolder elsewhere;
    LoopbackServer http;
    // Empty until a case needs it. The fixture owns it because it has to outlive the function that
    // returns its URL and keep answering while DownloadToFile runs.
    std::unique_ptr<ScriptedServer> scripted;
    std::unique_ptr<RefusingPort> refusing;
    const std::string target = folder.File("IOSM.bmp");
    // The size matters elsewhere: it is one byte more than LongerThanAllowed permits and five
    // times the file size limit of the failing write.
    const std::string picture = PictureBytes(100'000);

    void SetUp() override
    {
        http.server.Get(kPicturePath, [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(picture, "image/bmp");
        });
        http.server.Get("/moved", [this](const httplib::Request&, httplib::Response& res) {
            res.set_redirect(http.Url(kPicturePath));
        });
        http.server.Get("/chunked", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("image/bmp", [this](std::size_t offset, httplib::DataSink& sink) {
                // Offsets run 0, 7000 and so on to 98'000. The fifteenth piece has the remaining
                // 2000 bytes, and there offset + n equals the size, which ends the body.
                const std::size_t n = std::min<std::size_t>(7000, picture.size() - offset);
                sink.write(picture.data() + offset, n);
                if (offset + n == picture.size())
                    sink.done();
                return true;
            });
        });
        http.server.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("no such picture", "text/plain");
        });
        http.server.Get("/to-file", [this](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("file://" + elsewhere.File("secret"));
        });
        // Redirects to itself, so following it never reaches a body and only a limit in the client
        // can end the transfer.
        http.server.Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
        WriteFile(elsewhere.File("secret"), "a local file that a redirect must not copy");
    }

    // Compares the list of names as well as the bytes, so a partial file left beside the picture
    // fails the test even when the picture itself is right.
    void ExpectOnlyThePicture(const std::string& content)
    {
        EXPECT_EQ(content, ReadFile(target));
        EXPECT_EQ(std::vector<std::string>{"IOSM.bmp"}, folder.Names());
    }
};

// --- Transfers that succeed replace the older file with the whole body.

struct Success {
    const char* name;
    std::function<std::string(Download&)> url;  // starts what the case needs
};

// GoogleTest finds this through the argument's namespace and prints the case's name instead of the
// bytes of the struct.
void PrintTo(const Success& c, std::ostream* out) { *out << c.name; }

class DownloadSucceeds : public Download, public testing::WithParamInterface<Success> {};

TEST_P(DownloadSucceeds, ReplacesTheOlderFile)
{
    WriteFile(target, kOlder);
    // The url call starts whatever server the case needs, and as an argument it is finished before
    // the download begins.
    EXPECT_TRUE(DownloadToFile(GetParam().url(*this), target, Quick()));
    ExpectOnlyThePicture(picture);
}

const Success kSuccesses[] = {
    {"Direct", [](Download& t) { return t.http.Url(kPicturePath); }},
    {"AfterARedirect", [](Download& t) { return t.http.Url("/moved"); }},
    {"Chunked", [](Download& t) { return t.http.Url("/chunked"); }},
    {"EndedByCloseWithoutLength",
     [](Download& t) {
         // With neither a length nor chunks in the header, only the closing of the connection
         // marks the end of the body, so here a close means success.
         t.scripted = std::make_unique<ScriptedServer>("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + t.picture,
                                                       ScriptedServer::Ending::Close);
         return t.scripted->Url(kPicturePath);
     }},
};

// The names become part of the test names, so each must be unique within its table and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Transfers, DownloadSucceeds, testing::ValuesIn(kSuccesses),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Download, CreatesThePictureWhenThereIsNone)
{
    EXPECT_TRUE(DownloadToFile(http.Url(kPicturePath), target, Quick()));
    ExpectOnlyThePicture(picture);
}

// --- Transfers that fail leave the older file byte for byte, and nothing else.

struct Failure {
    const char* name;
    // Also receives the options, so that a case can tighten a limit before the transfer.
    std::function<std::string(Download&, DownloadOptions&)> url;
};

void PrintTo(const Failure& c, std::ostream* out) { *out << c.name; }

class DownloadFails : public Download, public testing::WithParamInterface<Failure> {};

TEST_P(DownloadFails, LeavesTheOlderFileAsItWas)
{
    WriteFile(target, kOlder);
    DownloadOptions options = Quick();
    // A statement of its own, because the case may change options and the order in which a call's
    // arguments are evaluated is not fixed.
    const std::string url = GetParam().url(*this, options);
    EXPECT_FALSE(DownloadToFile(url, target, options));
    ExpectOnlyThePicture(kOlder);
}

std::function<std::string(Download&, DownloadOptions&)> Scripted(std::string response, ScriptedServer::Ending ending)
{
    // Captures copies and starts the server only when the test runs; the table itself is built
    // before main.
    return [response, ending](Download& t, DownloadOptions&) {
        t.scripted = std::make_unique<ScriptedServer>(response, ending);
        return t.scripted->Url(kPicturePath);
    };
}

// The head is made for 1000 bytes but only 400 follow, so the transfer is incomplete however the
// connection ends. It stands before kFailures, whose initializer copies it.
const std::string kHalfBody = OkHead(1000) + std::string(400, 'x');

const Failure kFailures[] = {
    {"NotFound", [](Download& t, DownloadOptions&) { return t.http.Url("/missing"); }},
    {"Refused",
     [](Download& t, DownloadOptions&) {
         t.refusing = std::make_unique<RefusingPort>();
         return "http://127.0.0.1:" + std::to_string(t.refusing->Port()) + kPicturePath;
     }},
    {"BodyShorterThanContentLength", Scripted(kHalfBody, ScriptedServer::Ending::Close)},
    {"ConnectionReset", Scripted(kHalfBody, ScriptedServer::Ending::Reset)},
    {"ResetBeforeAnyAnswer", Scripted("", ScriptedServer::Ending::Reset)},
    {"StalledInTheBody", Scripted(kHalfBody, ScriptedServer::Ending::Stall)},
    {"StalledBeforeAnyAnswer", Scripted("", ScriptedServer::Ending::Stall)},
    {"NotHttp", Scripted("SSH-2.0-OpenSSH\r\n", ScriptedServer::Ending::Close)},
    {"RedirectToALocalFile", [](Download& t, DownloadOptions&) { return t.http.Url("/to-file"); }},
    {"EndlessRedirects", [](Download& t, DownloadOptions&) { return t.http.Url("/loop"); }},
    {"LongerThanAllowed",
     [](Download& t, DownloadOptions& options) {
         // One byte below the picture's 100'000, the smallest excess there can be.
         options.maxBytes = 99'999;
         return t.http.Url(kPicturePath);
     }},
    {"FileUrl", [](Download& t, DownloadOptions&) { return "file://" + t.elsewhere.File("secret"); }},
    {"EmptyUrl", [](Download&, DownloadOptions&) { return std::string(); }},
};

INSTANTIATE_TEST_SUITE_P(Transfers, DownloadFails, testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// The body is written beside the picture, under a name of its own, while the picture stays.
TEST_F(Download, WritesBesideThePictureUntilTheEnd)
{
    WriteFile(target, kOlder);
    std::vector<std::string> namesMeanwhile;
    std::string pictureMeanwhile;
    scripted = std::make_unique<ScriptedServer>(kHalfBody, ScriptedServer::Ending::Stall, [&] {
        // The client needs a moment to write what it has received.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        namesMeanwhile = folder.Names();
        pictureMeanwhile = ReadFile(target);
    });
    EXPECT_FALSE(DownloadToFile(scripted->Url(kPicturePath), target, Quick()));
    // The callback writes the two locals by reference, so the server is destroyed before they are
    // read.
    scripted.reset();
    ASSERT_EQ(2u, namesMeanwhile.size());
    // The temporary name is a dot, the target's name, another dot and six letters or digits. It is
    // expected first in the list, as a dot sorts before "I".
    EXPECT_TRUE(std::regex_match(namesMeanwhile[0], std::regex(R"(\.IOSM\.bmp\.[A-Za-z0-9]{6})"))) << namesMeanwhile[0];
    EXPECT_EQ("IOSM.bmp", namesMeanwhile[1]);
    EXPECT_EQ(kOlder, pictureMeanwhile);
    ExpectOnlyThePicture(kOlder);
}

// A disk that refuses more bytes, made with the file size limit: the write error ends the
// transfer and the partial body goes.
TEST_F(Download, ThatCannotBeWrittenLeavesTheOlderFile)
{
    WriteFile(target, kOlder);
    rlimit old{};
    ASSERT_EQ(0, ::getrlimit(RLIMIT_FSIZE, &old));
    // By default this signal ends the process when a write passes the limit; ignored, it lets the
    // write fail with an error that the download can report.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Lowers the soft limit only. The hard one stays, so the old value can be set again without
    // privileges.
    small.rlim_cur = 20'000;
    ASSERT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &small));
    // The result is kept until the limit and the handler are restored, so that the checks and
    // their output do not run under the small limit.
    const bool fetched = DownloadToFile(http.Url(kPicturePath), target, Quick());
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(fetched);
    ExpectOnlyThePicture(kOlder);
}

// Proxies named in the environment carry the request.
TEST_F(Download, GoesThroughTheProxyTheEnvironmentNames)
{
    // Differs from the fixture's picture, so finding it in the target shows that the scripted
    // server answered.
    const std::string body = PictureBytes(3000);
    scripted = std::make_unique<ScriptedServer>(OkHead(body.size()) + body, ScriptedServer::Ending::Close);
    const ScopedEnv proxy("http_proxy", ("http://127.0.0.1:" + std::to_string(scripted->Port())).c_str());
    // Exemptions set on the host could lead the request past the proxy, so neither spelling may
    // stay in force.
    const ScopedEnv noProxy("no_proxy", nullptr);
    const ScopedEnv noProxyUpper("NO_PROXY", nullptr);
    // Names under .invalid never resolve, so the transfer can succeed only if the proxy takes the
    // request.
    EXPECT_TRUE(DownloadToFile(std::string("http://picture.invalid") + kPicturePath, target, Quick()));
    // A proxy is sent the whole URL in the request line, not just the path. Searching backwards
    // from position 0 makes this a test of how the request starts.
    EXPECT_EQ(0u, scripted->Request().rfind(std::string("GET http://picture.invalid") + kPicturePath + " ", 0))
        << scripted->Request();
    ExpectOnlyThePicture(body);
}

}  // namespace
