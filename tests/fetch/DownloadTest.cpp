#include <gtest/gtest.h>
#include <sys/file.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#else
#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>
#endif

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iomanip>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "FetchTestSupport.h"
#ifndef _WIN32
#include "ChildProcess.h"
#include "Interruptions.h"
#endif
#include "fetch/Download.h"
#include "files/HeldFolder.h"

namespace {

using namespace fetchtest;
using fetch::DownloadOptions;
using fetch::DownloadToFile;

const std::string kOlder = "the older picture, which a failed fetch must leave as it is";

// Short limits, so that a stalled transfer ends within seconds.
DownloadOptions Quick()
{
    DownloadOptions options;
    options.connectTimeoutSeconds = 5;
    options.stallSeconds = 1;
    options.totalTimeoutSeconds = 20;
    options.proxyLookupSeconds = 1;
    return options;
}

bool UnderWine()
{
#ifdef _WIN32
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
#else
    return false;
#endif
}

// Public: the cases of the tables below reach into it.
class Download : public testing::Test {
public:
    TempFolder folder;
    TempFolder elsewhere;
    LoopbackServer http;
    std::unique_ptr<ScriptedServer> scripted;
    std::unique_ptr<ScriptedServer> redirecting;  // to `scripted`
    std::unique_ptr<RefusingPort> refusing;
    const std::string target = folder.File("IOSM.bmp");
    const std::string picture = PictureBytes(100'000);  // the same as kPicture
    std::string expected;                               // what a case that serves another picture expects stored

    void SetUp() override
    {
        http.server.Get(kPicturePath, [this](const Request&, Response& res) { res.set_content(picture, "image/bmp"); });
        http.server.Get("/moved", [this](const Request&, Response& res) { res.set_redirect(http.Url(kPicturePath)); });
        http.server.Get("/chunked", [this](const Request&, Response& res) {
            res.set_chunked_content_provider("image/bmp", [this](std::size_t offset, DataSink& sink) {
                const std::size_t n = std::min<std::size_t>(7000, picture.size() - offset);
                sink.write(picture.data() + offset, n);
                if (offset + n == picture.size())
                    sink.done();
                return true;
            });
        });
        http.server.Get("/missing", [](const Request&, Response& res) {
            res.status = 404;
            res.set_content("no such picture", "text/plain");
        });
        http.server.Get("/to-file", [this](const Request&, Response& res) {
            res.set_redirect("file://" + elsewhere.File("secret"));
        });
        http.server.Get("/loop", [](const Request&, Response& res) { res.set_redirect("/loop"); });
        http.server.Get("/html", [](const Request&, Response& res) {
            res.set_content("<!DOCTYPE html><html><body>Moved to the new site</body></html>", "text/html");
        });
        http.server.Get("/missing-with-picture", [this](const Request&, Response& res) {
            res.status = 404;
            res.set_content(picture, "image/bmp");
        });
        WriteFile(elsewhere.File("secret"), "a local file that a redirect must not copy");
    }

    void ExpectOnlyThePicture(const std::string& content)
    {
        // Not EXPECT_EQ: a picture's bytes would flood the log.
        EXPECT_TRUE(content == ReadFile(target)) << "IOSM.bmp does not hold what it should";
        EXPECT_EQ(std::vector<std::string>{"IOSM.bmp"}, folder.Names());
    }

    // The picture sent whole with the given Content-Encoding.
    std::string Encoded(const std::string& encoding)
    {
        const std::string body = Compress(picture, encoding);
        scripted = std::make_unique<ScriptedServer>(
            "HTTP/1.1 200 OK\r\nContent-Type: image/bmp\r\nContent-Encoding: " + encoding +
                "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body,
            ScriptedServer::Ending::Close);
        return scripted->Url(kPicturePath);
    }

    // `response` sent by a server that then closes the connection.
    std::string Serve(const std::string& response)
    {
        scripted = std::make_unique<ScriptedServer>(response, ScriptedServer::Ending::Close);
        return scripted->Url(kPicturePath);
    }

    // The picture sent whole by a server on ::1.
    std::string OverIPv6()
    {
        scripted = std::make_unique<ScriptedServer>(OkHead(picture.size()) + picture, ScriptedServer::Ending::Close,
                                                    nullptr, ScriptedServer::Address::IPv6);
        return scripted->Url(kPicturePath);
    }

    // A server that sends the client on to `url`.
    std::string RedirectTo(const std::string& url)
    {
        redirecting = std::make_unique<ScriptedServer>(
            "HTTP/1.1 302 Found\r\nLocation: " + url + "\r\nContent-Length: 0\r\n\r\n", ScriptedServer::Ending::Close);
        return redirecting->Url("/moved");
    }
};

// --- Transfers that succeed replace the older file with the whole body.

struct Success {
    const char* name;
    std::function<std::string(Download&)> url;  // starts what the case needs
};

void PrintTo(const Success& c, std::ostream* out)
{
    *out << c.name;
}

class DownloadSucceeds : public Download, public testing::WithParamInterface<Success> { };

TEST_P(DownloadSucceeds, ReplacesTheOlderFile)
{
    WriteFile(target, kOlder);
    EXPECT_TRUE(DownloadToFile(GetParam().url(*this), target, Quick()));
    ExpectOnlyThePicture(expected.empty() ? picture : expected);
}

const Success kSuccesses[] = {
    {"Direct", [](Download& t) { return t.http.Url(kPicturePath); }},
    {"AfterARedirect", [](Download& t) { return t.http.Url("/moved"); }},
    {"Chunked", [](Download& t) { return t.http.Url("/chunked"); }},
    {"EndedByCloseWithoutLength",
     [](Download& t) {
         t.scripted = std::make_unique<ScriptedServer>("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + t.picture,
                                                       ScriptedServer::Ending::Close);
         return t.scripted->Url(kPicturePath);
     }},
    // Stored decoded, as a browser would show it.
    {"GzipEncoded", [](Download& t) { return t.Encoded("gzip"); }},
    {"DeflateEncoded", [](Download& t) { return t.Encoded("deflate"); }},
    {"GzipInTwoMembers",
     [](Download& t) {
         const std::size_t half = t.picture.size() / 2;
         const std::string body =
             Compress(t.picture.substr(0, half), "gzip") + Compress(t.picture.substr(half), "gzip");
         t.scripted = std::make_unique<ScriptedServer>(
             "HTTP/1.1 200 OK\r\nContent-Encoding: x-gzip\r\nConnection: close\r\n\r\n" + body,
             ScriptedServer::Ending::Close);
         return t.scripted->Url(kPicturePath);
     }},
    // Interim answers come before the final one and are passed over.
    {"AfterInterimAnswers",
     [](Download& t) {
         t.scripted = std::make_unique<ScriptedServer>(
             "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a.css>; rel=preload\r\n\r\n" +
                 OkHead(t.picture.size()) + t.picture,
             ScriptedServer::Ending::Close);
         return t.scripted->Url(kPicturePath);
     }},
    // A list of one length given twice is that length (RFC 9110, 8.6).
    {"ContentLengthListedTwice",
     [](Download& t) {
         return t.Serve("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(t.picture.size()) + ", " +
                        std::to_string(t.picture.size()) + "\r\n\r\n" + t.picture);
     }},
    // An obsolete line folding goes on with the field before it, here a length that stays clear.
    {"AfterAFoldedHeaderLine",
     [](Download& t) {
         return t.Serve("HTTP/1.1 200 OK\r\nX-Note: one\r\n\tfolded line\r\n" + OkHead(t.picture.size()).substr(17) +
                        t.picture);
     }},
    // Sixteen hexadecimal digits, the most libcurl reads: zeros in front change no size.
    {"ChunkSizesPaddedWithZeros",
     [](Download& t) {
         std::string body;
         for (std::size_t at = 0; at < t.picture.size(); at += 7000) {
             const std::string part = t.picture.substr(at, 7000);
             std::ostringstream size;
             size << std::hex << std::setw(16) << std::setfill('0') << part.size();
             body += size.str() + "\r\n" + part + "\r\n";
         }
         return t.Serve("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + body + "0000000000000000\r\n\r\n");
     }},
    // 10000 x 7000 pixels in 60 bytes, every pixel the palette's first colour: larger than the
    // fetch once kept (2^26 pixels), within what Draw reads (2^28).
    {"LargeRunLengthPictureOfAFewBytes",
     [](Download& t) {
         std::string rle = "BM" + std::string(52, '\0') + std::string("\x10\x20\x30\0", 4) + std::string("\0\x01", 2);
         const auto put = [&rle](std::size_t at, uint32_t value) {
             for (int i = 0; i < 4; ++i)
                 rle[at + i] = static_cast<char>(value >> (8 * i));
         };
         put(2, static_cast<uint32_t>(rle.size()));
         put(10, 58);           // pixels after the palette's one entry
         put(14, 40);           // info header
         put(18, 10000);        // width
         put(22, 7000);         // height
         put(26, 1 | 8 << 16);  // one plane, 8 bits a pixel
         put(30, 1);            // BI_RLE8
         put(34, 2);            // the stream: end of picture at once
         put(46, 1);            // colours in the palette
         t.expected = rle;
         return t.Serve(OkHead(rle.size()) + rle);
     }},
    // Trailer fields say nothing of the body's framing, nor of its being a part.
    {"ChunkedWithTrailerFields",
     [](Download& t) {
         std::string body;
         for (std::size_t at = 0; at < t.picture.size(); at += 7000) {
             const std::string part = t.picture.substr(at, 7000);
             std::ostringstream size;
             size << std::hex << part.size();
             body += size.str() + "\r\n" + part + "\r\n";
         }
         return t.Serve("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTrailer: X-Check\r\n\r\n" + body +
                        "0\r\nX-Check: 1\r\nContent-Length: 5\r\nContent-Range: bytes 0-4/9\r\n\r\n");
     }},
    {"OverIPv6", [](Download& t) { return t.OverIPv6(); }},
    {"RedirectedToIPv6", [](Download& t) { return t.RedirectTo(t.OverIPv6()); }},
};

INSTANTIATE_TEST_SUITE_P(Transfers, DownloadSucceeds, testing::ValuesIn(kSuccesses),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Download, CreatesThePictureWhenThereIsNone)
{
    EXPECT_TRUE(DownloadToFile(http.Url(kPicturePath), target, Quick()));
    ExpectOnlyThePicture(picture);
}

// A fragment names a part of the answer for the client: the servers are asked for the path and
// the query only, on the first request and after a redirect.
TEST_F(Download, LeavesTheFragmentOutOfTheRequests)
{
    const std::string body = PictureBytes(3000);
    scripted = std::make_unique<ScriptedServer>(OkHead(body.size()) + body, ScriptedServer::Ending::Close);
    const std::string url = RedirectTo(scripted->Url("/picture?v=1#part")) + "#top";
    EXPECT_TRUE(DownloadToFile(url, target, Quick()));
    EXPECT_EQ(0u, redirecting->Request().rfind("GET /moved HTTP/1.1\r\n", 0)) << redirecting->Request();
    EXPECT_EQ(0u, scripted->Request().rfind("GET /picture?v=1 HTTP/1.1\r\n", 0)) << scripted->Request();
    ExpectOnlyThePicture(body);
}

// A relative Location is resolved against the URL it came from (RFC 3986, 5.2): the second
// request goes to the same server for the resolved path and query.
struct RelativeRedirect {
    const char* name;
    const char* location;
    const char* requested;  // from /folder/sub/moved?old
};

void PrintTo(const RelativeRedirect& c, std::ostream* out)
{
    *out << c.name;
}

class DownloadRedirected : public Download, public testing::WithParamInterface<RelativeRedirect> { };

TEST_P(DownloadRedirected, ResolvesTheLocationAgainstTheUrl)
{
    const std::string body = PictureBytes(3000);
    scripted = std::make_unique<ScriptedServer>(
        std::vector<std::string>{"HTTP/1.1 302 Found\r\nLocation: " + std::string(GetParam().location) +
                                     "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
                                 OkHead(body.size()) + body},
        ScriptedServer::Ending::Close);
    EXPECT_TRUE(DownloadToFile(scripted->Url("/folder/sub/moved?old"), target, Quick()));
    const std::vector<std::string> requests = scripted->Requests();
    ASSERT_EQ(2u, requests.size());
    const std::string line = "GET " + std::string(GetParam().requested) + " HTTP/1.1\r\n";
    EXPECT_EQ(0u, requests[1].rfind(line, 0)) << requests[1];
    ExpectOnlyThePicture(body);
}

const RelativeRedirect kRelativeRedirects[] = {
    {"QueryOnly", "?v=2", "/folder/sub/moved?v=2"},
    {"Sibling", "picture.bmp", "/folder/sub/picture.bmp"},
    {"SameFolder", "./picture.bmp", "/folder/sub/picture.bmp"},
    {"FolderAbove", "../picture.bmp", "/folder/picture.bmp"},
    {"AboveTheRoot", "../../../picture.bmp", "/picture.bmp"},
    {"FromTheRoot", "/other/./picture.bmp", "/other/picture.bmp"},
};

INSTANTIATE_TEST_SUITE_P(Locations, DownloadRedirected, testing::ValuesIn(kRelativeRedirects),
                         [](const auto& info) { return std::string(info.param.name); });

// The stall is counted from the last byte received, in the head too: a status line that takes
// longer than the stall time to come, a byte at a time, is still taken.
TEST_F(Download, TakesAHeadThatComesAByteAtATime)
{
    // Wine has no SIO_TCP_INFO, which tells a connection's bytes before they make a whole line.
    if (UnderWine())
        GTEST_SKIP() << "Wine counts no bytes of a connection; Windows 10 1703 and later do";
    const std::string body = PictureBytes(3000);
    scripted = std::make_unique<ScriptedServer>(OkHead(body.size()) + body, ScriptedServer::Ending::Close, nullptr,
                                                ScriptedServer::Address::IPv4, 20);
    DownloadOptions options = Quick();  // 1 s without a byte
    EXPECT_TRUE(DownloadToFile(scripted->Url(kPicturePath), target, options));
    ExpectOnlyThePicture(body);
}

// A name with two addresses, the first of which never answers: the second is tried soon, well
// within the time to connect ("localhost" is 127.0.0.1 first, then ::1).
TEST_F(Download, TriesTheNextAddressWhenTheFirstIsSilent)
{
    const std::string body = PictureBytes(3000);
    // The server's port, free on ::1, may be taken on 127.0.0.1 by another test running beside
    // this one: another port then.
    std::unique_ptr<SilentPort> silent;
    for (int tries = 0; !silent && tries < 20; ++tries) {
        scripted = std::make_unique<ScriptedServer>(OkHead(body.size()) + body, ScriptedServer::Ending::Close, nullptr,
                                                    ScriptedServer::Address::IPv6);
        try {
            silent = std::make_unique<SilentPort>(scripted->Port());
        } catch (const std::runtime_error&) {
        }
    }
    ASSERT_TRUE(silent) << "no port free on both loopback addresses";
    DownloadOptions options = Quick();
    options.connectTimeoutSeconds = 1;
    EXPECT_TRUE(DownloadToFile("http://localhost:" + std::to_string(scripted->Port()) + kPicturePath, target, options));
    ExpectOnlyThePicture(body);
}

// --- https against loopback servers that tests/fetch/tls_servers.py starts for the run (ctest
// does), with a certificate authority of its own that the test trusts the way the system lets a
// test trust one: a file for libcurl on Linux, the user's root store on Windows.

// The folder of the servers' files, as this program names it.
std::string ServersFolder()
{
    const char* folder = std::getenv("HOMOTHETY_TLS_SERVERS");
    if (!folder)
        return {};
#ifdef _WIN32
    std::string windows = std::string("Z:") + folder;  // Wine's drive for the Linux root
    std::replace(windows.begin(), windows.end(), '/', '\\');
    return windows + "\\";
#else
    return std::string(folder) + "/";
#endif
}

// The port of each server that a servers.txt names, one "NAME PORT" a line.
std::map<std::string, std::string> Ports(const std::string& file)
{
    std::map<std::string, std::string> ports;
    std::istringstream list(ReadFile(file));
    for (std::string name, port; list >> name >> port;)
        ports[name] = port;
    return ports;
}

// The authority trusted while the object lives.
class TrustedAuthority {
public:
    TrustedAuthority(const std::string& pemFile, DownloadOptions& options)
    {
#ifdef _WIN32
        (void)options;
        const std::string pem = ReadFile(pemFile);
        DWORD size = 0;
        CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr);
        std::vector<BYTE> der(size);
        if (!CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr))
            return;
        // The user's root store is the whole prefix's, under Wine as on Windows: the tests that
        // trust the authority, each in a process of its own, take turns, so that one that ends does
        // not take the authority from another that runs.
        turn_ = CreateMutexW(nullptr, FALSE, L"Local\\homothety-tests-trusted-authority");
        if (!turn_ || WaitForSingleObject(turn_, 120'000) == WAIT_TIMEOUT)
            return;
        store_ = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
        // Committed at once, so that the chain engine's own view of the store has it too; under
        // Wine that view may take a moment more, while other programs use the registry.
        if (store_ && CertAddEncodedCertificateToStore(store_, X509_ASN_ENCODING, der.data(), size,
                                                       CERT_STORE_ADD_REPLACE_EXISTING, &added_)) {
            CertControlStore(store_, 0, CERT_STORE_CTRL_COMMIT, nullptr);
            for (int i = 0; i < 100 && !SeenAsRoot(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
#else
        options.certificateAuthorities = pemFile;
#endif
    }
    ~TrustedAuthority()
    {
#ifdef _WIN32
        if (added_ && CertDeleteCertificateFromStore(added_))
            CertControlStore(store_, 0, CERT_STORE_CTRL_COMMIT, nullptr);
        if (store_)
            CertCloseStore(store_, 0);
        if (turn_) {
            ReleaseMutex(turn_);
            CloseHandle(turn_);
        }
#endif
    }
    TrustedAuthority(const TrustedAuthority&) = delete;
    TrustedAuthority& operator=(const TrustedAuthority&) = delete;

#ifdef _WIN32
    bool Trusted() const
    {
        return added_ != nullptr && SeenAsRoot();
    }

private:
    bool SeenAsRoot() const
    {
        CERT_CHAIN_PARA para{};
        para.cbSize = sizeof para;
        PCCERT_CHAIN_CONTEXT chain = nullptr;
        if (!CertGetCertificateChain(nullptr, added_, nullptr, nullptr, &para, 0, nullptr, &chain))
            return false;
        const bool seen = (chain->TrustStatus.dwErrorStatus & CERT_TRUST_IS_UNTRUSTED_ROOT) == 0;
        CertFreeCertificateChain(chain);
        return seen;
    }

    HANDLE turn_ = nullptr;
    HCERTSTORE store_ = nullptr;
    PCCERT_CONTEXT added_ = nullptr;
#else
    bool Trusted() const
    {
        return true;
    }
#endif
};

// One test for all servers, since the trust is the whole prefix's under Wine.
TEST_F(Download, OverHttpsTakesOnlyATrustedServer)
{
    const std::string servers = ServersFolder();
    if (servers.empty())
        GTEST_SKIP() << "no https servers: ctest starts them (HOMOTHETY_TLS_SERVERS)";
    std::map<std::string, std::string> ports = Ports(servers + "servers.txt");
    DownloadOptions options = Quick();
    const TrustedAuthority authority(servers + "ca.pem", options);
    ASSERT_TRUE(authority.Trusted());
    const std::string served = ReadFile(servers + "picture.bmp");
    const struct {
        const char* server;
        const char* host;
        bool fetched;
    } cases[] = {
        {"trusted", "127.0.0.1", true},  // an address the certificate names, and no server name sent
        {"trusted", "localhost", true},
        {"chained", "127.0.0.1", true},         // through an intermediate that the server sends
        {"wildcard", "a.pic.localhost", true},  // *.pic.localhost
        {"rsa2048", "127.0.0.1", true},         // the shortest RSA key taken
        {"close-notify", "127.0.0.1", true},    // a body ended by the connection, after a close_notify
        {"expired", "127.0.0.1", false},
        {"wrong-name", "127.0.0.1", false},
        {"untrusted", "127.0.0.1", false},           // it signs itself
        {"unknown-issuer", "127.0.0.1", false},      // an authority in no store, the certificate sent alone
        {"no-intermediate", "127.0.0.1", false},     // the intermediate in no store, and not sent
        {"broad-wildcard", "pic.localhost", false},  // *.localhost stands for a name under a top name
        {"wildcard", "pic.localhost", false},        // *.pic.localhost is not pic.localhost itself
        {"sha1", "127.0.0.1", false},
        {"rsa1024", "127.0.0.1", false},
        {"tls1.0", "127.0.0.1", false},  // below TLS 1.2
        {"cut", "127.0.0.1", false},     // the connection ended without a close_notify: maybe cut short
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.server) + " at " + c.host);
        ASSERT_EQ(1u, ports.count(c.server));
        // Wine's Schannel takes a close_notify for an empty record, never for the end that
        // Windows reports (SEC_I_CONTEXT_EXPIRED): libcurl then sees the connection end without
        // one, as if cut. Under Wine that body is lost, never taken when cut.
        const bool fetched = c.fetched && !(UnderWine() && std::string(c.server) == "close-notify");
        WriteFile(target, kOlder);
        const std::string url = "https://" + std::string(c.host) + ":" + ports[c.server] + kPicturePath;
        EXPECT_EQ(fetched, DownloadToFile(url, target, options));
        ExpectOnlyThePicture(fetched ? served : kOlder);
    }
}

#ifndef _WIN32
// Only the system's store counts: the variables that name an authority's file to the curl and
// openssl commands do not make the program trust it.
TEST_F(Download, OverHttpsTakesNoAuthorityFromTheEnvironment)
{
    const std::string servers = ServersFolder();
    if (servers.empty())
        GTEST_SKIP() << "no https servers: ctest starts them (HOMOTHETY_TLS_SERVERS)";
    std::map<std::string, std::string> ports = Ports(servers + "servers.txt");
    ASSERT_EQ(1u, ports.count("trusted"));
    const std::string authority = servers + "ca.pem";
    const ScopedEnv file("SSL_CERT_FILE", authority.c_str());
    const ScopedEnv bundle("CURL_CA_BUNDLE", authority.c_str());
    WriteFile(target, kOlder);
    EXPECT_FALSE(DownloadToFile("https://127.0.0.1:" + ports["trusted"] + kPicturePath, target, Quick()));
    ExpectOnlyThePicture(kOlder);
}
#endif

// Debian's nginx and lighttpd, started for the run in the https servers' folder
// (tests/fetch/web_servers.py), send the client on with their own redirects: nginx's with its
// page for people as the body, on a connection that it keeps open, lighttpd's without one; to the
// picture on another port, over http and over https. The picture is stored.
TEST_F(Download, FollowsTheRedirectsOfRealServers)
{
    const std::string servers = ServersFolder();
    if (servers.empty())
        GTEST_SKIP() << "no web servers: ctest starts them (HOMOTHETY_TLS_SERVERS)";
    std::map<std::string, std::string> ports = Ports(servers + "web/servers.txt");
    DownloadOptions options = Quick();
    const TrustedAuthority authority(servers + "ca.pem", options);
    ASSERT_TRUE(authority.Trusted());
    const std::string served = ReadFile(servers + "picture.bmp");
    const struct {
        const char* server;
        const char* path;
    } cases[] = {
        {"nginx", "/301"},      {"nginx", "/302"},      {"nginx", "/303"},
        {"nginx", "/307"},      {"nginx", "/308"},      {"nginx", "/to-https"},
        {"lighttpd", "/moved"}, {"lighttpd", "/found"}, {"lighttpd", "/to-https"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.server) + c.path);
        ASSERT_EQ(1u, ports.count(c.server));
        WriteFile(target, kOlder);
        EXPECT_TRUE(DownloadToFile("http://127.0.0.1:" + ports[c.server] + c.path, target, options));
        ExpectOnlyThePicture(served);
    }
}

// --- Transfers that fail leave the older file byte for byte, and nothing else.

struct Failure {
    const char* name;
    std::function<std::string(Download&, DownloadOptions&)> url;
};

void PrintTo(const Failure& c, std::ostream* out)
{
    *out << c.name;
}

class DownloadFails : public Download, public testing::WithParamInterface<Failure> { };

TEST_P(DownloadFails, LeavesTheOlderFileAsItWas)
{
    WriteFile(target, kOlder);
    DownloadOptions options = Quick();
    const std::string url = GetParam().url(*this, options);
    EXPECT_FALSE(DownloadToFile(url, target, options));
    ExpectOnlyThePicture(kOlder);
}

std::function<std::string(Download&, DownloadOptions&)> Scripted(std::string response, ScriptedServer::Ending ending)
{
    return [response, ending](Download& t, DownloadOptions&) {
        t.scripted = std::make_unique<ScriptedServer>(response, ending);
        return t.scripted->Url(kPicturePath);
    };
}

const std::string kPicture = PictureBytes(100'000);
const std::string kHalfBody = OkHead(kPicture.size()) + kPicture.substr(0, kPicture.size() / 2);
const std::string kGzipped = Compress(kPicture, "gzip");

// The picture followed by 4 KiB that do not compress, `encoding`-compressed and cut `cut` bytes
// before the end: what is left still decodes to the whole picture, only the stream has no end.
std::string CutAfterThePicture(const std::string& encoding, std::size_t cut)
{
    std::string padded = kPicture;
    uint32_t seed = 12345;
    for (int i = 0; i < 4096; ++i) {
        seed = seed * 1103515245u + 12345u;
        padded += static_cast<char>(seed >> 24);
    }
    const std::string body = Compress(padded, encoding);
    return body.substr(0, body.size() - cut);
}

std::string Answer(const std::string& statusLine, const std::string& headers, const std::string& body)
{
    return "HTTP/1.1 " + statusLine + "\r\n" + headers + "\r\n" + body;
}

std::string Length(std::size_t n)
{
    return "Content-Length: " + std::to_string(n) + "\r\n";
}

// `body` in chunks of 7000 bytes, without the last, empty chunk that ends a chunked body.
std::string ChunksOf(const std::string& body)
{
    std::string chunks;
    for (std::size_t at = 0; at < body.size(); at += 7000) {
        const std::string part = body.substr(at, 7000);
        std::ostringstream size;
        size << std::hex << part.size();
        chunks += size.str() + "\r\n" + part + "\r\n";
    }
    return chunks;
}

// How a redirect's body ends, as servers send it: none, a length, chunks, or the connection's
// close.
enum class RedirectBody { None, Length, Chunked, UntilClose };

void PrintTo(RedirectBody body, std::ostream* out)
{
    static const char* const names[] = {"no body", "a length", "chunks", "until the close"};
    *out << names[static_cast<int>(body)];
}

// A page for people, as servers send with a redirect, longer than one read of libcurl's (16 KiB).
const std::string kRedirectPage = [] {
    std::string page = "<html><head><title>Moved</title></head><body>\n";
    while (page.size() < 20'000)
        page += "<p>The picture has moved; your browser goes on to its new address.</p>\n";
    return page + "</body></html>\n";
}();

// A redirect with the given status to `location`, with kRedirectPage framed as `body` says.
std::string RedirectAnswer(int status, RedirectBody body, const std::string& location)
{
    const std::string head =
        "HTTP/1.1 " + std::to_string(status) + " Moved\r\nLocation: " + location + "\r\nContent-Type: text/html\r\n";
    switch (body) {
    case RedirectBody::None:
        return head + Length(0) + "\r\n";
    case RedirectBody::Length:
        return head + Length(kRedirectPage.size()) + "\r\n" + kRedirectPage;
    case RedirectBody::Chunked:
        return head + "Transfer-Encoding: chunked\r\n\r\n" + ChunksOf(kRedirectPage) + "0\r\n\r\n";
    case RedirectBody::UntilClose:
        return head + "Connection: close\r\n\r\n" + kRedirectPage;
    }
    return head;
}

// A redirect to the loopback server's picture: `response` made for that address, then the
// connection ended as told.
std::function<std::string(Download&, DownloadOptions&)>
Redirecting(std::function<std::string(const std::string& location)> response, ScriptedServer::Ending ending)
{
    return [response, ending](Download& t, DownloadOptions&) {
        t.redirecting = std::make_unique<ScriptedServer>(response(t.http.Url(kPicturePath)), ending);
        return t.redirecting->Url("/moved");
    };
}

// Sends `response`, then one byte every 200 ms, while the whole transfer may last 2 s.
std::function<std::string(Download&, DownloadOptions&)> Trickling(std::string response)
{
    return [response](Download& t, DownloadOptions& options) {
        options.totalTimeoutSeconds = 2;
        t.scripted = std::make_unique<ScriptedServer>(response, ScriptedServer::Ending::Trickle);
        return t.scripted->Url(kPicturePath);
    };
}

// A picture of `width` x `height` pixels as the header says, with no pixels after the header.
std::string HeaderOnly(uint32_t width, uint32_t height)
{
    std::string bytes = kPicture.substr(0, 54);
    for (int i = 0; i < 4; ++i) {
        bytes[18 + i] = static_cast<char>(width >> (8 * i));
        bytes[22 + i] = static_cast<char>(height >> (8 * i));
    }
    return bytes;
}

const Failure kFailures[] = {
    {"NotFound", [](Download& t, DownloadOptions&) { return t.http.Url("/missing"); }},
    {"NotFoundWithAPicture", [](Download& t, DownloadOptions&) { return t.http.Url("/missing-with-picture"); }},
    {"HtmlPageWith200", [](Download& t, DownloadOptions&) { return t.http.Url("/html"); }},
    {"Empty200", Scripted(Answer("200 OK", Length(0), ""), ScriptedServer::Ending::Close)},
    {"Empty200WithoutLength", Scripted(Answer("200 OK", "Connection: close\r\n", ""), ScriptedServer::Ending::Close)},
    {"NoContent204", Scripted(Answer("204 No Content", "", ""), ScriptedServer::Ending::Close)},
    {"PartialContent206",
     Scripted(Answer("206 Partial Content",
                     "Content-Range: bytes 0-" + std::to_string(kPicture.size() - 1) + "/" +
                         std::to_string(kPicture.size()) + "\r\n" + Length(kPicture.size()),
                     kPicture),
              ScriptedServer::Ending::Close)},
    {"OtherSuccess203", Scripted(Answer("203 Non-Authoritative Information", Length(kPicture.size()), kPicture),
                                 ScriptedServer::Ending::Close)},
    {"TwoDifferentContentLengths",
     // libcurl goes by the last one, which the body matches.
     Scripted(Answer("200 OK", Length(kPicture.size() + 10) + Length(kPicture.size()), kPicture),
              ScriptedServer::Ending::Close)},
    {"TwoDifferentContentLengthsApart",
     Scripted(Answer("200 OK", Length(kPicture.size() + 10) + "X-Other: 1\r\n" + Length(kPicture.size()), kPicture),
              ScriptedServer::Ending::Close)},
    {"TwoDifferentContentLengthsInOneLine",
     Scripted(Answer("200 OK", "Content-Length: " + std::to_string(kPicture.size()) + ", " +
                                   std::to_string(kPicture.size() + 10) + "\r\n", kPicture),
              ScriptedServer::Ending::Close)},
    // Only a status line starts a new head: a field line that looks like one is a field line,
    // and the length before it still counts.
    {"TwoDifferentContentLengthsAroundAStatusLikeLine",
     Scripted(Answer("200 OK", Length(kPicture.size() + 10) + "HTTP/1.1 200 OK\r\n" + Length(kPicture.size()), kPicture),
              ScriptedServer::Ending::Close)},
    {"TwoDifferentContentLengthsAroundAnHttpField",
     Scripted(Answer("200 OK", Length(kPicture.size() + 10) + "http/2: yes\r\n" + Length(kPicture.size()), kPicture),
              ScriptedServer::Ending::Close)},
    // A 200 answer that says its body is a part of the picture (no range was asked for).
    {"ContentRangeOn200",
     Scripted(Answer("200 OK",
                     "Content-Range: bytes 0-" + std::to_string(kPicture.size() - 1) + "/" +
                         std::to_string(kPicture.size() * 2) + "\r\n" + Length(kPicture.size()),
                     kPicture),
              ScriptedServer::Ending::Close)},
    // A length must be a plain decimal number (RFC 9112, 6.3); libcurl reads the digits in front.
    {"ContentLengthWithASign",
     Scripted(Answer("200 OK", "Content-Length: +" + std::to_string(kPicture.size()) + "\r\n", kPicture),
              ScriptedServer::Ending::Close)},
    {"ContentLengthFollowedByLetters",
     Scripted(Answer("200 OK", "Content-Length: " + std::to_string(kPicture.size()) + "px\r\n", kPicture),
              ScriptedServer::Ending::Close)},
    // libcurl passes a coding it does not decode through as it came.
    {"UnknownTransferEncoding",
     Scripted(Answer("200 OK", "Transfer-Encoding: x-unknown\r\nConnection: close\r\n", kPicture),
              ScriptedServer::Ending::Close)},
    {"NotAPicture", Scripted(Answer("200 OK", Length(5000), std::string(5000, 'x')), ScriptedServer::Ending::Close)},
    {"PictureWithoutPixels", Scripted(Answer("200 OK", Length(54), HeaderOnly(100, 333)), ScriptedServer::Ending::Close)},
    {"PictureOfZeroWidth", Scripted(Answer("200 OK", Length(54), HeaderOnly(0, 333)), ScriptedServer::Ending::Close)},
    {"BodyShorterThanContentLength", Scripted(kHalfBody, ScriptedServer::Ending::Close)},
    {"BodyCutShortWithoutLength",
     Scripted(Answer("200 OK", "Connection: close\r\n", kPicture.substr(0, kPicture.size() - 1)),
              ScriptedServer::Ending::Close)},
    {"ChunkedCutShort",
     Scripted(Answer("200 OK", "Transfer-Encoding: chunked\r\n", "1000\r\n" + kPicture.substr(0, 0x1000) + "\r\n"),
              ScriptedServer::Ending::Close)},
    // The whole picture came, but the body's framing did not end.
    {"ChunkedWithoutTheLastChunk",
     Scripted(Answer("200 OK", "Transfer-Encoding: chunked\r\n", ChunksOf(kPicture)), ScriptedServer::Ending::Close)},
    {"ChunkLongerThanWhatCame",
     Scripted(Answer("200 OK", "Transfer-Encoding: chunked\r\n", ChunksOf(kPicture + std::string(100, 'x')).substr(0, kPicture.size() + 200)),
              ScriptedServer::Ending::Close)},
    {"GzipCutShort",
     Scripted(Answer("200 OK", "Content-Encoding: gzip\r\nConnection: close\r\n", kGzipped.substr(0, kGzipped.size() / 2)),
              ScriptedServer::Ending::Close)},
    // libcurl takes these for whole streams; the picture in them is whole too.
    {"GzipWithoutItsTrailer",
     Scripted(Answer("200 OK", "Content-Encoding: gzip\r\nConnection: close\r\n", kGzipped.substr(0, kGzipped.size() - 8)),
              ScriptedServer::Ending::Close)},
    {"GzipStoppedBeforeItsEnd",
     Scripted(Answer("200 OK", "Content-Encoding: gzip\r\nConnection: close\r\n", CutAfterThePicture("gzip", 72)),
              ScriptedServer::Ending::Close)},
    {"DeflateWithoutItsCheckValue",
     Scripted(Answer("200 OK", "Content-Encoding: deflate\r\nConnection: close\r\n", CutAfterThePicture("deflate", 4)),
              ScriptedServer::Ending::Close)},
    {"GzipFollowedByOtherBytes",
     Scripted(Answer("200 OK", "Content-Encoding: gzip\r\nConnection: close\r\n", kGzipped + "garbage"),
              ScriptedServer::Ending::Close)},
    {"EncodingNotOffered",
     Scripted(Answer("200 OK", "Content-Encoding: br\r\n" + Length(kPicture.size()), kPicture),
              ScriptedServer::Ending::Close)},
    {"GzipBomb",
     [](Download& t, DownloadOptions& options) {
         // 16 MiB of one byte value after a picture's header: a tiny body that a decoder
         // without a limit would write out whole.
         const std::string bomb = Compress(kPicture.substr(0, 54) + std::string(16 << 20, 'x'), "gzip");
         options.maxBytes = 1 << 20;
         t.scripted = std::make_unique<ScriptedServer>(
             Answer("200 OK", "Content-Encoding: gzip\r\n" + Length(bomb.size()), bomb), ScriptedServer::Ending::Close);
         return t.scripted->Url(kPicturePath);
     }},
    {"PictureLargerThanAllowed",
     [](Download& t, DownloadOptions& options) {
         options.maxPixels = 100 * 332;
         return t.http.Url(kPicturePath);
     }},
    {"ConnectionReset", Scripted(kHalfBody, ScriptedServer::Ending::Reset)},
    {"ResetBeforeAnyAnswer", Scripted("", ScriptedServer::Ending::Reset)},
    {"StalledInTheBody", Scripted(kHalfBody, ScriptedServer::Ending::Stall)},
    {"StalledBeforeAnyAnswer", Scripted("", ScriptedServer::Ending::Stall)},
    // Never 1 s without a byte, but longer than the whole transfer may last.
    {"TricklingInTheBody", Trickling(kHalfBody)},
    {"TricklingInTheHead", Trickling("HTTP/1.1 200 OK\r\nX-Slow: ")},
    {"NotHttp", Scripted("SSH-2.0-OpenSSH\r\n", ScriptedServer::Ending::Close)},
    {"Refused",
     [](Download& t, DownloadOptions&) {
         t.refusing = std::make_unique<RefusingPort>();
         return "http://127.0.0.1:" + std::to_string(t.refusing->Port()) + kPicturePath;
     }},
    {"RedirectToALocalFile", [](Download& t, DownloadOptions&) { return t.http.Url("/to-file"); }},
    // An empty Location is no redirect; this one's folder holds the picture.
    {"EmptyLocation",
     [](Download& t, DownloadOptions&) {
         t.scripted = std::make_unique<ScriptedServer>(
             std::vector<std::string>{"HTTP/1.1 302 Found\r\nLocation: \r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
                                      OkHead(kPicture.size()) + kPicture},
             ScriptedServer::Ending::Close);
         return t.scripted->Url("/folder/moved");
     }},
    {"EndlessRedirects", [](Download& t, DownloadOptions&) { return t.http.Url("/loop"); }},
    // A redirect's body is thrown away, but within the limits of any body, and framed as any.
    {"RedirectBodyLongerThanAllowed",
     [](Download& t, DownloadOptions& options) {
         // A picture within the limit, behind a redirect whose body is not.
         const std::string small = PictureBytes(3000);
         options.maxBytes = static_cast<int64_t>(kRedirectPage.size()) - 1;
         t.scripted = std::make_unique<ScriptedServer>(OkHead(small.size()) + small, ScriptedServer::Ending::Close);
         t.redirecting = std::make_unique<ScriptedServer>(
             RedirectAnswer(301, RedirectBody::UntilClose, t.scripted->Url(kPicturePath)), ScriptedServer::Ending::Close);
         return t.redirecting->Url("/moved");
     }},
    {"RedirectBodyCutShort",
     Redirecting([](const std::string& to) { return RedirectAnswer(301, RedirectBody::Length, to).substr(0, 300); },
                 ScriptedServer::Ending::Close)},
    {"RedirectBodyStalled",
     Redirecting([](const std::string& to) { return RedirectAnswer(302, RedirectBody::Length, to).substr(0, 300); },
                 ScriptedServer::Ending::Stall)},
    {"RedirectWithTwoDifferentLengths",
     Redirecting(
         [](const std::string& to) {
             return Answer("301 Moved", "Location: " + to + "\r\n" + Length(0) + Length(kRedirectPage.size()),
                           kRedirectPage);
         },
         ScriptedServer::Ending::Close)},
    {"RedirectWithTwoDifferentLengthsAndNoBody",
     Redirecting(
         [](const std::string& to) { return Answer("308 Moved", "Location: " + to + "\r\n" + Length(5) + Length(0), ""); },
         ScriptedServer::Ending::Close)},
    {"LongerThanAllowed",
     [](Download& t, DownloadOptions& options) {
         options.maxBytes = static_cast<int64_t>(t.picture.size()) - 1;
         return t.http.Url(kPicturePath);
     }},
    {"FileUrl", [](Download& t, DownloadOptions&) { return "file://" + t.elsewhere.File("secret"); }},
    {"EmptyUrl", [](Download&, DownloadOptions&) { return std::string(); }},
};

INSTANTIATE_TEST_SUITE_P(Transfers, DownloadFails, testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Redirects as servers send them: every redirect status, with a body of each framing, is
// followed to the picture, and its body is not stored. A framed body comes on a connection that
// then stays open, as a server keeps it for more requests: the redirect is taken at the body's
// end, not at the connection's.
class DownloadRedirectedWithABody : public Download,
                                    public testing::WithParamInterface<std::tuple<int, RedirectBody>> { };

TEST_P(DownloadRedirectedWithABody, FollowsItAndStoresOnlyThePicture)
{
    WriteFile(target, kOlder);
    const auto [status, body] = GetParam();
    redirecting = std::make_unique<ScriptedServer>(RedirectAnswer(status, body, http.Url(kPicturePath)),
                                                   body == RedirectBody::UntilClose ? ScriptedServer::Ending::Close
                                                                                    : ScriptedServer::Ending::Stall);
    EXPECT_TRUE(DownloadToFile(redirecting->Url("/moved"), target, Quick()));
    ExpectOnlyThePicture(picture);
}

std::string RedirectFormName(const testing::TestParamInfo<std::tuple<int, RedirectBody>>& info)
{
    static const char* const bodies[] = {"WithoutABody", "WithALength", "Chunked", "EndedByClose"};
    return "Status" + std::to_string(std::get<0>(info.param)) + bodies[static_cast<int>(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(Redirects, DownloadRedirectedWithABody,
                         testing::Combine(testing::Values(301, 302, 303, 307, 308),
                                          testing::Values(RedirectBody::None, RedirectBody::Length,
                                                          RedirectBody::Chunked, RedirectBody::UntilClose)),
                         RedirectFormName);

// While the body comes in, the older picture stays as it is, and the body goes to a file apart
// as it comes: an unnamed file, or on Windows a hidden name beside the picture, so that memory
// stays small however long the body.
TEST_F(Download, LeavesThePictureAloneUntilTheEnd)
{
    WriteFile(target, kOlder);
    std::vector<std::string> namesMeanwhile;
    std::string pictureMeanwhile;
    std::uintmax_t bodyMeanwhile = 0;
    scripted = std::make_unique<ScriptedServer>(kHalfBody, ScriptedServer::Ending::Stall, [&] {
        // The client needs a moment to write what it has received.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        namesMeanwhile = folder.Names();
        pictureMeanwhile = ReadFile(target);
        for (const std::string& name : namesMeanwhile)
            if (name != "IOSM.bmp")
                bodyMeanwhile = std::filesystem::file_size(folder.File(name));
    });
    EXPECT_FALSE(DownloadToFile(scripted->Url(kPicturePath), target, Quick()));
    scripted.reset();
#ifdef _WIN32
    ASSERT_EQ(2u, namesMeanwhile.size());
    EXPECT_EQ(0u, namesMeanwhile[0].rfind(".homothety-", 0)) << namesMeanwhile[0];
    // All but what the file's buffer still holds.
    EXPECT_GE(bodyMeanwhile, kPicture.size() / 4);
#else
    EXPECT_EQ(std::vector<std::string>{"IOSM.bmp"}, namesMeanwhile);
#endif
    EXPECT_EQ(kOlder, pictureMeanwhile);
    ExpectOnlyThePicture(kOlder);
}

#ifndef _WIN32
// What follows rests on POSIX: symbolic links and FIFOs, processes ended by signals, file size
// limits, and proxies named in the environment (Windows takes the system's proxy settings).

// A folder whose full path leaves room for "IOSM.bmp" within the system's path limit of 4,096
// bytes, but not for a longer name beside it: the picture is still stored whole.
TEST_F(Download, StoresThePictureInAFolderAtThePathLimit)
{
    std::string deep = folder.Path();
    while (deep.size() < 4086) {
        const std::size_t left = 4086 - deep.size() - 1;
        deep += "/" + std::string(left > 200 ? std::min<std::size_t>(200, left - 2) : left, 'f');
        ASSERT_TRUE(std::filesystem::create_directory(deep));
    }
    const std::string deepTarget = deep + "/IOSM.bmp";
    ASSERT_EQ(4095u, deepTarget.size());
    WriteFile(deepTarget, kOlder);
    EXPECT_TRUE(DownloadToFile(http.Url(kPicturePath), deepTarget, Quick()));
    EXPECT_TRUE(picture == ReadFile(deepTarget));
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(deep))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(std::vector<std::string>{"IOSM.bmp"}, names);
}

// A symbolic link named IOSM.bmp stays a link, and the file it leads to gets the picture, with
// that file's permission bits.
TEST_F(Download, ReplacesTheFileALinkLeadsTo)
{
    WriteFile(elsewhere.File("kept.bmp"), kOlder);
    ASSERT_EQ(0, ::chmod(elsewhere.File("kept.bmp").c_str(), 0600));
    std::filesystem::create_symlink(elsewhere.File("kept.bmp"), target);
    EXPECT_TRUE(DownloadToFile(http.Url(kPicturePath), target, Quick()));
    EXPECT_TRUE(std::filesystem::is_symlink(target));
    EXPECT_EQ(picture, ReadFile(elsewhere.File("kept.bmp")));
    struct stat st { };
    ASSERT_EQ(0, ::stat(elsewhere.File("kept.bmp").c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 07777);
    EXPECT_EQ((std::vector<std::string>{"kept.bmp", "secret"}), elsewhere.Names());
}

// A FIFO or a device under the picture's name is never written to, not even with a good picture.
TEST_F(Download, LeavesAFifoAlone)
{
    ASSERT_EQ(0, ::mkfifo(target.c_str(), 0644));
    // A reader, so that a fetch that wrote into the FIFO would not wait for one, and shows.
    const int reader = ::open(target.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    std::atomic<bool> done{false};
    std::size_t bytesRead = 0;
    std::thread drain([&] {
        char buffer[4096];
        while (!done)
            if (const ssize_t n = ::read(reader, buffer, sizeof buffer); n > 0)
                bytesRead += static_cast<std::size_t>(n);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    testing::internal::CaptureStderr();
    EXPECT_FALSE(DownloadToFile(http.Url(kPicturePath), target, Quick()));
    const std::string said = testing::internal::GetCapturedStderr();
    done = true;
    drain.join();
    ::close(reader);
    EXPECT_EQ(0u, bytesRead);
    EXPECT_EQ(0, http.Requests());
    // A file that cannot be stored is said, once, with the reason.
    EXPECT_EQ("homothety: the picture is not fetched: Cannot write " + target + ": not a regular file\n", said);
    EXPECT_EQ(std::vector<std::string>{"IOSM.bmp"}, folder.Names());
}

// A picture in the folder held since start-up is reached through what is held, and its one line
// names it as the folder was found, not by the name the system follows to the held folder.
TEST_F(Download, NamesTheHeldFolderAsItWasFound)
{
    ASSERT_EQ(0, ::mkfifo(target.c_str(), 0644));
    const files::HeldFolder held = files::HeldFolder::Open(folder.Path() + "/");
    ASSERT_FALSE(held.Empty());
    testing::internal::CaptureStderr();
    EXPECT_FALSE(DownloadToFile(http.Url(kPicturePath), held.File("IOSM.bmp"), Quick()));
    EXPECT_EQ("homothety: the picture is not fetched: Cannot write " + folder.Path() +
                  "/IOSM.bmp: not a regular file\n",
              testing::internal::GetCapturedStderr());
}

// What a killed fetch or render left is removed by the next start, with fetching on or off:
// only regular files named like ours, on which no writer holds its lock, from before this run.
TEST_F(Download, RemovesWhatAKilledRunLeft)
{
    const pid_t ended = ::fork();
    if (ended == 0)
        ::_exit(0);
    ::waitpid(ended, nullptr, 0);
    const std::string ours = ".homothety-" + std::to_string(ended) + "-";
    const std::string running = ".homothety-" + std::to_string(::getppid()) + "-aB3dE9";
    const std::string notOurs = ours + "aB3dE9.mine";
    const std::string link = ours + "L1nk00";
    const std::string fresh = ours + "Zz0000";
    const timespec old[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
    for (const std::string& url : {http.Url(kPicturePath), std::string()}) {
        SCOPED_TRACE(url.empty() ? "fetching off" : "fetching");
        for (const std::string& name : {ours + "aB3dE9", running, notOurs})
            WriteFile(folder.File(name), "partial");
        std::filesystem::remove(folder.File(link));
        std::filesystem::create_symlink(elsewhere.File("secret"), folder.File(link));
        for (const std::string& name : {ours + "aB3dE9", running, notOurs, link})
            ASSERT_EQ(0, ::utimensat(AT_FDCWD, folder.File(name).c_str(), old, AT_SYMLINK_NOFOLLOW));
        // Made during this run: may be another writer's, about to be renamed.
        WriteFile(folder.File(fresh), "partial");
        // A writer that runs holds its lock, whatever process id its name bears.
        const int lock = ::open(folder.File(running).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(0, ::flock(lock, LOCK_EX));
        EXPECT_EQ(!url.empty(), DownloadToFile(url, target, Quick()));
        ::close(lock);
        std::vector<std::string> expected{fresh, running, notOurs, link, "IOSM.bmp"};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(expected, folder.Names());
        EXPECT_EQ("a local file that a redirect must not copy", ReadFile(elsewhere.File("secret")));
    }
}

// A fetch ended by SIGINT, SIGTERM or SIGHUP while the body comes in ends at once, by that
// signal, and leaves the older picture and nothing else: with an unnamed file and with a named
// one, as on a file system without unnamed files.
using testsupport::Interruption;

class InterruptedDownload : public Download, public testing::WithParamInterface<Interruption> { };

TEST_P(InterruptedDownload, LeavesNothingBehind)
{
    WriteFile(target, kOlder);
    std::unique_ptr<testsupport::ChildProcess> child;
    std::atomic<pid_t> pid{0};
    scripted = std::make_unique<ScriptedServer>(kHalfBody, ScriptedServer::Ending::Stall, [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Never kill(0, ...): that would reach this whole process group.
        while (pid.load() <= 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ::kill(pid.load(), GetParam().signal);
    });
    child = std::make_unique<testsupport::ChildProcess>(
        std::vector<std::string>{INTERRUPTED_WRITER, "fetch", GetParam().mode, scripted->Url(kPicturePath), target});
    pid = child->Pid();
    const int status = child->Wait();
    scripted.reset();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == GetParam().signal) << status;
    ExpectOnlyThePicture(kOlder);
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptedDownload, testsupport::EveryInterruption(), testsupport::InterruptionName);

// A disk that refuses more bytes, made with the file size limit: the write error ends the
// transfer and the partial body goes.
TEST_F(Download, ThatCannotBeWrittenLeavesTheOlderFile)
{
    WriteFile(target, kOlder);
    rlimit old{};
    ASSERT_EQ(0, ::getrlimit(RLIMIT_FSIZE, &old));
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 20'000;
    ASSERT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &small));
    const bool fetched = DownloadToFile(http.Url(kPicturePath), target, Quick());
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(fetched);
    ExpectOnlyThePicture(kOlder);
}

// Proxies named in the environment carry the request.
TEST_F(Download, GoesThroughTheProxyTheEnvironmentNames)
{
    const std::string body = PictureBytes(3000);
    scripted = std::make_unique<ScriptedServer>(OkHead(body.size()) + body, ScriptedServer::Ending::Close);
    const ScopedEnv proxy("http_proxy", ("http://127.0.0.1:" + std::to_string(scripted->Port())).c_str());
    const ScopedEnv noProxy("no_proxy", nullptr);
    const ScopedEnv noProxyUpper("NO_PROXY", nullptr);
    EXPECT_TRUE(DownloadToFile(std::string("http://picture.invalid") + kPicturePath, target, Quick()));
    EXPECT_EQ(0u, scripted->Request().rfind(std::string("GET http://picture.invalid") + kPicturePath + " ", 0))
        << scripted->Request();
    ExpectOnlyThePicture(body);
}

#endif

#ifdef _WIN32
// A picture that another process holds open without sharing cannot be replaced: the fetch fails
// and leaves it as it was, with nothing beside it, whatever the system's replacement call made.
TEST_F(Download, LeavesNothingBesideAPictureHeldOpen)
{
    WriteFile(target, kOlder);
    const HANDLE held =
        CreateFileA(target.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    EXPECT_FALSE(DownloadToFile(http.Url(kPicturePath), target, Quick()));
    CloseHandle(held);
    ExpectOnlyThePicture(kOlder);
}

// What a killed run left beside the picture goes at the next start, also with fetching off.
TEST_F(Download, RemovesWhatAKilledRunLeftWithFetchingOff)
{
    WriteFile(target, kOlder);
    const std::string left = folder.File(".homothety-4242-aB3dE9");
    WriteFile(left, "partial");
    const HANDLE file = CreateFileA(left.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    const FILETIME old{0, 0x01C00000};  // in 1995, before this run
    ASSERT_TRUE(SetFileTime(file, &old, &old, &old));
    CloseHandle(file);
    EXPECT_FALSE(DownloadToFile("", target, Quick()));
    ExpectOnlyThePicture(kOlder);
}

// The user's proxy settings (Internet Options, a value in the user's registry) while the object
// lives: a proxy list, its bypass list, and the address of a configuration script.
class UserProxySettings {
public:
    UserProxySettings(const std::string& proxy, const std::string& bypass, const std::string& script)
    {
        // As Internet Options stores them: a header with the kinds of setting in use, then the
        // proxy list, the bypass list and the script's address, each after its length.
        std::string settings;
        const auto put = [&settings](uint32_t value) { settings.append(reinterpret_cast<const char*>(&value), 4); };
        const auto putText = [&](const std::string& text) {
            put(static_cast<uint32_t>(text.size()));
            settings += text;
        };
        put(0x46);
        put(0);
        put(0x01 | (proxy.empty() ? 0 : 0x02) | (script.empty() ? 0 : 0x04));  // direct, a proxy, a script
        putText(proxy);
        putText(bypass);
        putText(script);
        settings += std::string(32, '\0');
        const wchar_t* key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
        if (RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &connections_,
                            nullptr) != ERROR_SUCCESS)
            return;
        DWORD size = 0;
        hadOld_ = RegQueryValueExW(connections_, kValue, nullptr, &type_, nullptr, &size) == ERROR_SUCCESS;
        if (hadOld_) {
            old_.resize(size);
            RegQueryValueExW(connections_, kValue, nullptr, &type_, reinterpret_cast<BYTE*>(old_.data()), &size);
        }
        set_ = RegSetValueExW(connections_, kValue, 0, REG_BINARY, reinterpret_cast<const BYTE*>(settings.data()),
                              static_cast<DWORD>(settings.size())) == ERROR_SUCCESS;
    }
    ~UserProxySettings()
    {
        if (!connections_)
            return;
        if (hadOld_)
            RegSetValueExW(connections_, kValue, 0, type_, reinterpret_cast<const BYTE*>(old_.data()),
                           static_cast<DWORD>(old_.size()));
        else
            RegDeleteValueW(connections_, kValue);
        RegCloseKey(connections_);
    }
    UserProxySettings(const UserProxySettings&) = delete;
    UserProxySettings& operator=(const UserProxySettings&) = delete;
    bool Set() const { return set_; }

private:
    static constexpr const wchar_t* kValue = L"DefaultConnectionSettings";
    HKEY connections_ = nullptr;
    DWORD type_ = 0;
    bool hadOld_ = false;
    bool set_ = false;
    std::string old_;
};

// The proxy that the Windows settings name carries the request: the user's, given as a proxy
// or by a configuration script, and, when the user names none, the system's default (what
// `netsh winhttp set proxy` sets). A script that comes too late, or never, means no proxy, and
// the fetch keeps its time; a proxy that the fetch cannot use is said. One test, one setting
// after the other, since the settings are the whole prefix's; the other tests fetch from loopback
// addresses and names, which go direct whatever the settings, without a script's lookup.
TEST_F(Download, GoesThroughTheProxyTheSettingsName)
{
    const std::string body = PictureBytes(3000);
    const std::string remote = std::string("http://picture.invalid") + kPicturePath;
    // Configuration scripts that name the proxy on a port, each served after a delay. Each case
    // has its own address, since Wine keeps a script it has read for the rest of the run.
    std::mutex scriptMutex;
    std::string script;
    int scriptDelayMs = 0;
    LoopbackServer scripts;
    for (const char* path : {"/prompt.pac", "/slow.pac", "/late.pac"})
        scripts.server.Get(path, [&](const Request&, Response& res) {
            std::unique_lock lock(scriptMutex);
            const std::string text = script;
            const int delayMs = scriptDelayMs;
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            res.set_content(text, "application/x-ns-proxy-autoconfig");
        });
    // The script at `path` names the proxy on `port`.
    const auto scriptAt = [&](const char* path, int port, int delayMs) {
        const std::lock_guard lock(scriptMutex);
        script = "function FindProxyForURL(url, host) { return \"PROXY 127.0.0.1:" + std::to_string(port) + "\"; }";
        scriptDelayMs = delayMs;
        return scripts.Url(path);
    };
    const auto expectTheProxy = [&](const DownloadOptions& options) {
        EXPECT_TRUE(DownloadToFile(remote, target, options));
        EXPECT_EQ(0u, scripted->Request().rfind("GET " + remote + " HTTP/1.1\r\n", 0)) << scripted->Request();
        ExpectOnlyThePicture(body);
        std::filesystem::remove(target);
    };
    const auto proxyServer = [&] {
        // The last one first: it waits a few seconds for a connection that may never come, and
        // the new one's wait starts only once that is over.
        scripted.reset();
        scripted = std::make_unique<ScriptedServer>(OkHead(body.size()) + body, ScriptedServer::Ending::Close);
        return "127.0.0.1:" + std::to_string(scripted->Port());
    };
    {
        SCOPED_TRACE("the user's proxy");
        const UserProxySettings settings(proxyServer(), "", "");
        ASSERT_TRUE(settings.Set());
        expectTheProxy(Quick());
    }
    {
        SCOPED_TRACE("the user's configuration script");
        proxyServer();
        const UserProxySettings settings("", "", scriptAt("/prompt.pac", scripted->Port(), 0));
        expectTheProxy(Quick());
    }
    {
        // A script that comes within its bound, later than the stall time: the stall is counted
        // from the transfer's start.
        SCOPED_TRACE("a slow configuration script");
        proxyServer();
        DownloadOptions options = Quick();  // 1 s without a byte
        options.proxyLookupSeconds = 4;
        const UserProxySettings settings("", "", scriptAt("/slow.pac", scripted->Port(), 1500));
        expectTheProxy(options);
    }
    {
        // Past its bound the script is given up: no proxy, and the fetch goes direct.
        SCOPED_TRACE("a late configuration script");
        proxyServer();
        DownloadOptions options = Quick();
        options.proxyLookupSeconds = 1;
        const UserProxySettings settings("", "", scriptAt("/late.pac", scripted->Port(), 3000));
        WriteFile(target, kOlder);
        EXPECT_FALSE(DownloadToFile(remote, target, options));
        EXPECT_EQ("", scripted->Request());
        ExpectOnlyThePicture(kOlder);
        std::filesystem::remove(target);
    }
    {
        // A script's server that holds the connection and says nothing: the lookup's time counts
        // against the whole transfer's, and what is left of it is enough to go on through the
        // user's own proxy, as without a script.
        SCOPED_TRACE("a silent configuration script");
        const std::string proxy = proxyServer();
        ScriptedServer silent("", ScriptedServer::Ending::Stall);
        DownloadOptions options = Quick();
        options.proxyLookupSeconds = 2;
        options.totalTimeoutSeconds = 4;
        const UserProxySettings settings(proxy, "", silent.Url("/proxy.pac"));
        expectTheProxy(options);
    }
    for (const char* unusable : {"socks=127.0.0.1:1", "https://127.0.0.1:1"}) {
        SCOPED_TRACE(unusable);
        const UserProxySettings settings(unusable, "", "");
        testing::internal::CaptureStderr();
        DownloadToFile(remote, target, Quick());
        EXPECT_EQ("homothety: the proxy setting \"" + std::string(unusable) +
                      "\" names no HTTP proxy, the only kind the fetch can use; the picture is fetched without a "
                      "proxy\n",
                  testing::internal::GetCapturedStderr());
    }
    {
        SCOPED_TRACE("the system's default");
        const std::string named8 = proxyServer();
        std::wstring proxy(named8.begin(), named8.end());
        WINHTTP_PROXY_INFO old{};
        ASSERT_TRUE(WinHttpGetDefaultProxyConfiguration(&old));
        WINHTTP_PROXY_INFO named{WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy.data(), nullptr};
        ASSERT_TRUE(WinHttpSetDefaultProxyConfiguration(&named));
        expectTheProxy(Quick());
        WinHttpSetDefaultProxyConfiguration(&old);
        GlobalFree(old.lpszProxy);
        GlobalFree(old.lpszProxyBypass);
    }
}
#endif

}  // namespace
