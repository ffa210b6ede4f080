// The download, over libcurl on every system. libcurl speaks HTTP and TLS; this file decides what
// counts as a whole picture: the answer's status and framing, the body decoded here so that a
// compressed stream cut short shows, the limits of time and size, and the check that the body is
// a picture before it takes the old file's place. Redirects are followed here, one request at a
// time, so that each hop gets the proxy and the certificate check of its own host.
#include "fetch/Download.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "BodyDecoder.h"
#include "DownloadSystem.h"
#include "errors/Errors.h"
#include "files/FileReplacement.h"
#include "picture/BmpReader.h"

namespace fetch {

static_assert(kDownloadMaxPixels == picture::kBmpMaxPixels, "the fetch keeps every picture that Draw shows");

namespace {

using Clock = std::chrono::steady_clock;

bool CurlReady()
{
    // Once per process, before any handle; never undone, since the process may fetch until it ends.
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

// The fields of an answer's head that tell where its body ends and how it is encoded, each as
// the list of its comma-separated values, trimmed and in lower case, and whether it says that its
// body is a part of something larger.
struct Head {
    std::vector<std::string> contentLengths;
    std::vector<std::string> transferCodings;
    std::vector<std::string> contentEncodings;
    std::vector<std::string>* continued = nullptr;  // the field that a folded line goes on with
    bool contentRange = false;
};

bool IsRedirect(long status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

void AddValues(std::vector<std::string>& field, std::string_view values)
{
    for (;;) {
        const std::size_t comma = values.find(',');
        std::string_view value = values.substr(0, comma);
        const std::size_t first = value.find_first_not_of(" \t\r\n");
        if (first == std::string_view::npos)
            value = {};
        else
            value = value.substr(first, value.find_last_not_of(" \t\r\n") + 1 - first);
        field.push_back(Lower(value));
        if (comma == std::string_view::npos)
            return;
        values.remove_prefix(comma + 1);
    }
}

// Whether the body's end is beyond doubt (RFC 9112, 6): no transfer coding but chunked, and every
// Content-Length a plain decimal number, all of them the same ("42, 42" is one length).
bool FramingClear(const Head& head)
{
    std::vector<std::string> codings = head.transferCodings;
    std::erase(codings, std::string());
    if (!codings.empty() && codings != std::vector<std::string>{"chunked"})
        return false;
    std::optional<unsigned long long> length;
    for (const std::string& value : head.contentLengths) {
        if (value.empty() || value.size() > 18 || value.find_first_not_of("0123456789") != std::string::npos)
            return false;
        const unsigned long long n = std::stoull(value);
        if (length && *length != n)
            return false;
        length = n;
    }
    return true;
}

// Whether a body with this head and status is the whole picture as far as the head tells: a 200
// answer whose framing is clear. No range is ever asked for, so a Content-Range says that the
// body is only a part of the picture, which no 200 answer can be.
bool Storable(const Head& head, long status)
{
    return status == 200 && FramingClear(head) && !head.contentRange;
}

// What one request has seen so far.
struct Progress {
    CURL* curl = nullptr;
    std::FILE* file = nullptr;
    int64_t written = 0;    // body bytes, decoded
    int64_t discarded = 0;  // bytes of a redirect's body
    int64_t limit = 0;
    Head head;                 // of the latest answer
    bool atStatusLine = true;  // the next line of the head starts a new answer
    bool inTrailers = false;   // the final answer's head has ended: what comes are trailer fields
    BodyDecoder decoder;       // started at the body's first byte
    bool bodyStarted = false;
    bool redirect = false;                // the body is a redirect's, thrown away
    curl_off_t received = 0;              // body bytes as they came, encoded
    std::vector<curl_socket_t> sockets;   // every connection made, to a proxy or a server
    std::optional<uint64_t> socketBytes;  // what they have received, when the system tells
    Clock::time_point lastByte;
    std::chrono::milliseconds stall{};
    std::string tlsHost;         // the host whose certificate is checked here; empty: none is
    bool closeNotified = false;  // the server's TLS close_notify has come
};

long Status(CURL* curl)
{
    long status = 0;
    return curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK ? status : 0;
}

// Only the body of a 200 answer is kept. Returning fewer bytes than given makes libcurl end the
// transfer with CURLE_WRITE_ERROR: so an answer that is neither is not waited for, and a
// compressed body is counted as it is decoded, so that a small one that decodes to a huge one is
// cut off. A redirect's body (servers send a short page for people with it) is read to its end
// and thrown away: libcurl gives the address to follow only after a whole answer.
size_t WriteBody(char* data, size_t size, size_t count, void* userdata)
{
    auto* progress = static_cast<Progress*>(userdata);
    const size_t bytes = size * count;
    if (!progress->bodyStarted) {
        progress->bodyStarted = true;
        const long status = Status(progress->curl);
        progress->redirect = IsRedirect(status) && FramingClear(progress->head);
        if (!progress->redirect &&
            (!Storable(progress->head, status) || !progress->decoder.Start(progress->head.contentEncodings)))
            return 0;
    }
    if (progress->redirect) {
        if (static_cast<int64_t>(bytes) > progress->limit - progress->discarded)
            return 0;
        progress->discarded += static_cast<int64_t>(bytes);
        return bytes;
    }
    const bool stored = progress->decoder.Feed(data, bytes, [progress](const char* decoded, std::size_t n) {
        if (static_cast<int64_t>(n) > progress->limit - progress->written ||
            std::fwrite(decoded, 1, n, progress->file) != n)
            return false;
        progress->written += static_cast<int64_t>(n);
        return true;
    });
    return stored ? bytes : 0;
}

// One field line of a head, or an obsolete folded line that goes on with the field before it.
void TakeField(Head& head, std::string_view line)
{
    if (line[0] == ' ' || line[0] == '\t') {
        if (head.continued)
            AddValues(*head.continued, line);
        return;
    }
    const std::string name = Lower(line.substr(0, line.find(':')));
    head.continued = name == "content-length"      ? &head.contentLengths
                     : name == "transfer-encoding" ? &head.transferCodings
                     : name == "content-encoding"  ? &head.contentEncodings
                                                   : nullptr;
    head.contentRange = head.contentRange || name == "content-range";
    if (head.continued)
        AddValues(*head.continued, line.substr(name.size() + 1));
}

// Called once for each line of every answer's head, interim answers and a proxy's included, and
// for each trailer field of a chunked body. Only the first line of a head, the status line,
// starts a new head, whatever the field lines that follow look like: a field line that begins
// like a status line must not make the fields before it forgotten.
size_t HeadLine(char* data, size_t size, size_t count, void* userdata)
{
    auto* progress = static_cast<Progress*>(userdata);
    const std::string_view line(data, size * count);
    progress->lastByte = Clock::now();
    if (progress->inTrailers) {
        // Trailer fields never tell where the body ends (RFC 9110, 6.5.1).
    } else if (line.find_first_not_of("\r\n") == std::string_view::npos) {
        // The empty line that ends a head. After an interim answer, or a proxy's answer to
        // CONNECT (for which libcurl tells no status of the server's yet), another head comes.
        if (Status(progress->curl) >= 200)
            progress->inTrailers = true;
        else
            progress->atStatusLine = true;
    } else if (progress->atStatusLine) {
        progress->atStatusLine = false;
        progress->head = {};
    } else {
        TakeField(progress->head, line);
    }
    return size * count;
}

// Called about once a second and whenever data arrives: ends the transfer once nothing has come
// for the stall time, counted from the last byte received, of the head or of the body.
int CheckStall(void* userdata, curl_off_t, curl_off_t received, curl_off_t, curl_off_t)
{
    auto* progress = static_cast<Progress*>(userdata);
    const auto now = Clock::now();
    if (received != progress->received) {
        progress->received = received;
        progress->lastByte = now;
    }
    std::optional<uint64_t> bytes;
    for (const curl_socket_t socket : progress->sockets)
        if (const std::optional<uint64_t> onSocket = BytesReceived(socket))
            bytes = bytes.value_or(0) + *onSocket;
    if (bytes && bytes != progress->socketBytes)
        progress->lastByte = now;
    progress->socketBytes = bytes;
    return now - progress->lastByte >= progress->stall ? 1 : 0;
}

// Called for each socket libcurl makes. A socket closed since is no longer counted: the system
// tells nothing of it.
int SocketMade(void* userdata, curl_socket_t socket, curlsocktype purpose)
{
    auto& sockets = static_cast<Progress*>(userdata)->sockets;
    if (purpose == CURLSOCKTYPE_IPCXN && std::find(sockets.begin(), sockets.end(), socket) == sockets.end())
        sockets.push_back(socket);
    return CURL_SOCKOPT_OK;
}

// Called once the connection stands, before the request goes out on it.
int BeforeRequest(void* userdata, char*, char*, int, int)
{
    const auto* progress = static_cast<const Progress*>(userdata);
    const bool trusted = progress->tlsHost.empty() || ServerTrusted(progress->curl, progress->tlsHost);
    return trusted ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
}

struct CurlCleanup {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// One request's options. The total time left is shared by all hops.
bool Configure(CURL* h, const std::string& url, const std::optional<std::string>& proxy, const DownloadOptions& options,
               Clock::time_point end, curl_slist* headers, Progress& progress)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    bool set = left > 0;
    auto option = [&](CURLoption name, auto value) { set = set && curl_easy_setopt(h, name, value) == CURLE_OK; };
    option(CURLOPT_URL, url.c_str());
    option(CURLOPT_PROTOCOLS_STR, "http,https");
    option(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    option(CURLOPT_CONNECTTIMEOUT_MS, std::min<long>(options.connectTimeoutSeconds * 1000L, static_cast<long>(left)));
    option(CURLOPT_TIMEOUT_MS, static_cast<long>(left));
    // TLS 1.2 at least, 1.3 where the system's TLS offers it.
    option(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    // Schannel checks revocation too, which a certificate without a list to check against
    // would fail; OpenSSL takes no such option.
    option(CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
    if (!options.certificateAuthorities.empty())
        option(CURLOPT_CAINFO, options.certificateAuthorities.c_str());
    if (proxy)
        option(CURLOPT_PROXY, proxy->c_str());
    // gzip and deflate are offered and decoded here, not by libcurl, which takes a compressed
    // stream cut short for a whole one; the body is stored decoded.
    option(CURLOPT_HTTPHEADER, headers);
    option(CURLOPT_HTTP_CONTENT_DECODING, 0L);
    option(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.maxBytes));
    // Time-outs without SIGALRM: the calling thread is a GUI thread with its own signal handling.
    option(CURLOPT_NOSIGNAL, 1L);

    option(CURLOPT_USERAGENT, "homothety/" HOMOTHETY_VERSION);
    option(CURLOPT_WRITEFUNCTION, &WriteBody);
    option(CURLOPT_WRITEDATA, &progress);
    option(CURLOPT_HEADERFUNCTION, &HeadLine);
    option(CURLOPT_HEADERDATA, &progress);
    option(CURLOPT_XFERINFOFUNCTION, &CheckStall);
    option(CURLOPT_XFERINFODATA, &progress);
    option(CURLOPT_NOPROGRESS, 0L);
    option(CURLOPT_SOCKOPTFUNCTION, &SocketMade);
    option(CURLOPT_SOCKOPTDATA, &progress);
    option(CURLOPT_PREREQFUNCTION, &BeforeRequest);
    option(CURLOPT_PREREQDATA, &progress);
    return set && WatchCloseNotify(h, progress.closeNotified);
}

// One request: empty after a whole body of a 200 answer went to the file, the absolute URL of a
// redirect to follow, or nothing after a failure.
std::optional<std::string> Request(const std::string& url, const DownloadOptions& options, Clock::time_point end,
                                   std::FILE* file)
{
    const UrlParts parts = PartsOf(url);
    if (parts.scheme != "http" && parts.scheme != "https")
        return std::nullopt;
    std::unique_ptr<CURL, CurlCleanup> curl(curl_easy_init());
    std::unique_ptr<curl_slist, CurlCleanup> headers(curl_slist_append(nullptr, "Accept-Encoding: gzip, deflate"));
    if (!curl || !headers)
        return std::nullopt;
    Progress progress;
    progress.curl = curl.get();
    progress.file = file;
    progress.limit = options.maxBytes;
    progress.stall = std::chrono::seconds(options.stallSeconds);
    progress.tlsHost = parts.scheme == "https" ? parts.host : std::string();
    // The proxy first: the time its automatic configuration takes counts in the whole transfer's.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    const std::optional<std::string> proxy = ProxyFor(
        url, parts, std::min<std::chrono::milliseconds>(std::chrono::seconds(options.proxyLookupSeconds), left));
    if (!Configure(curl.get(), url, proxy, options, end, headers.get(), progress))
        return std::nullopt;
    // The stall is counted from here, where the transfer starts.
    progress.lastByte = Clock::now();
    const CURLcode result = curl_easy_perform(curl.get());
    const long status = Status(curl.get());
    if (IsRedirect(status)) {
        // libcurl resolves the Location against the URL once the whole answer has come.
        char* location = nullptr;
        if (result != CURLE_OK || !FramingClear(progress.head) ||
            curl_easy_getinfo(curl.get(), CURLINFO_REDIRECT_URL, &location) != CURLE_OK || !location)
            return std::nullopt;
        return location;
    }
    // 200 only: 204 has no picture, 206 only a part of one. A body that ends early is
    // CURLE_PARTIAL_FILE; the announced length is that of the body as sent, before decoding.
    curl_off_t announced = -1;
    curl_off_t received = -1;
    // A body that only the connection's end ends is whole over TLS only after a close_notify.
    const bool endedByClose = progress.head.contentLengths.empty() &&
                              std::all_of(progress.head.transferCodings.begin(), progress.head.transferCodings.end(),
                                          [](const std::string& coding) { return coding.empty(); });
    if (result != CURLE_OK || !Storable(progress.head, status) || !progress.decoder.Complete() ||
        (endedByClose && !progress.tlsHost.empty() && !progress.closeNotified) ||
        curl_easy_getinfo(curl.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) != CURLE_OK ||
        curl_easy_getinfo(curl.get(), CURLINFO_SIZE_DOWNLOAD_T, &received) != CURLE_OK ||
        (announced >= 0 && announced != received) || progress.written <= 0)
        return std::nullopt;
    return std::string();
}

// Whether the file holds a picture of at least 1 x 1 pixels, read as Draw reads it: a run-length
// picture is decoded as it is read, so memory is the raster and a small buffer.
bool IsPicture(std::FILE* file, uint64_t maxPixels)
{
    if (std::fflush(file) != 0 || std::fseek(file, 0, SEEK_SET) != 0)
        return false;
    try {
        const picture::Bitmap picture = picture::ReadBmpFile(file, maxPixels);
        return picture.Width() > 0 && picture.Height() > 0;
    } catch (const errors::Error&) {
        return false;
    }
}

bool Transfer(const std::string& url, const files::NamedFile& target, const DownloadOptions& options)
{
    if (url.empty()) {
        // Nothing to fetch, but what a killed run left beside the picture still goes.
        files::RemoveLeftoverFilesBeside(target.Path());
        return false;
    }
    if (!CurlReady())
        return false;
    // The body goes to a file beside the picture as it comes, decoded. Only a regular file is
    // replaced: a device or a FIFO under the picture's name is left alone.
    files::FileReplacement file(target, files::FileReplacement::NotRegular::Refuse);
    const Clock::time_point end = Clock::now() + std::chrono::seconds(options.totalTimeoutSeconds);
    std::string current = url;
    for (long redirects = 0;; ++redirects) {
        const std::optional<std::string> next = Request(current, options, end, file.Stream());
        if (!next)
            return false;
        if (next->empty())
            break;
        if (redirects == options.maxRedirects)
            return false;
        current = *next;
    }
    if (!IsPicture(file.Stream(), options.maxPixels))
        return false;
    if (!file.Commit()) {
        const int error = errno;
        ReportNotStored("Cannot store " + target.Shown() + ": " + std::strerror(error));
        return false;
    }
    return true;
}

}  // namespace

// A fetch that cannot store its file is the one failure the user can mend (a folder of the user's
// that cannot be made or written, a picture's name taken by a device), so it is said on standard
// error, once, with the file named as the user knows it and the system's reason.
void ReportNotStored(const std::string& reason)
{
    std::fprintf(stderr, "homothety: the picture is not fetched: %s\n", reason.c_str());
}

std::string Lower(std::string_view s)
{
    std::string lower(s);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return lower;
}

UrlParts PartsOf(const std::string& url)
{
    const std::unique_ptr<CURLU, CurlCleanup> parsed(curl_url());
    UrlParts parts;
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    if (parsed && curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK) {
        parts = {Lower(scheme), Lower(host), Lower(host)};
        if (curl_url_get(parsed.get(), CURLUPART_PORT, &port, 0) == CURLUE_OK)
            parts.authority += std::string(":") + port;
        if (parts.host.size() > 2 && parts.host.front() == '[')
            parts.host = parts.host.substr(1, parts.host.size() - 2);
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
    return parts;
}

bool DownloadToFile(const std::string& url, const files::NamedFile& target, const DownloadOptions& options) noexcept
{
    try {
        return Transfer(url, target, options);
    } catch (const errors::Error& e) {
        ReportNotStored(e.what());
        return false;
    } catch (...) {
        return false;
    }
}

}  // namespace fetch
