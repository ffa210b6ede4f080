#include "fetch/Download.h"
#include "fetch/Transfer.h"

#include <curl/curl.h>

#include <sys/mman.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "picture/BmpReader.h"
#include "fetch/BodyDecoder.h"
#include "errors/Errors.h"
#include "files/FileReplacement.h"

namespace fetch {

namespace {

bool CurlReady()
{
    // Once per process, before any handle; never undone, since the process may fetch until it ends.
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

// What one transfer has seen so far.
struct Progress {
    std::FILE* file = nullptr;
    int64_t written = 0;  // body bytes, decoded
    int64_t limit = 0;
    std::vector<std::string> contentLengths;    // of the latest answer head
    std::vector<std::string> contentEncodings;  // of the latest answer head
    BodyDecoder decoder;  // started at the body's first byte
    bool bodyStarted = false;
    curl_off_t received = 0;  // body bytes as they came, encoded
    std::chrono::steady_clock::time_point lastByte;
    std::chrono::seconds stall{};
};

// Returning fewer bytes than given makes libcurl end the transfer with CURLE_WRITE_ERROR. A
// compressed body is counted as it is decoded, so a small one that decodes to a huge one is cut
// off at the limit.
size_t WriteBody(char* data, size_t size, size_t count, void* userdata)
{
    auto* progress = static_cast<Progress*>(userdata);
    const size_t bytes = size * count;
    if (!progress->bodyStarted) {
        progress->bodyStarted = true;
        if (!progress->decoder.Start(progress->contentEncodings))
            return 0;
    }
    const bool stored = progress->decoder.Feed(data, bytes, [progress](const char* decoded, std::size_t n) {
        if (static_cast<int64_t>(n) > progress->limit - progress->written)
            return false;
        if (std::fwrite(decoded, 1, n, progress->file) != n)
            return false;
        progress->written += static_cast<int64_t>(n);
        return true;
    });
    return stored ? bytes : 0;
}

// `prefix` in lower case.
bool StartsWithIgnoringCase(std::string_view line, std::string_view prefix)
{
    return line.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), line.begin(),
                      [](char p, char c) { return p == std::tolower(static_cast<unsigned char>(c)); });
}

// Called once for each line of every answer's head, redirects included.
size_t HeadLine(char* data, size_t size, size_t count, void* userdata)
{
    auto* progress = static_cast<Progress*>(userdata);
    const std::string_view line(data, size * count);
    progress->lastByte = std::chrono::steady_clock::now();
    if (StartsWithIgnoringCase(line, "http/")) {
        progress->contentLengths.clear();
        progress->contentEncodings.clear();
    }
    constexpr std::string_view kContentLength = "content-length:";
    if (StartsWithIgnoringCase(line, kContentLength)) {
        std::string value(line.substr(kContentLength.size()));
        value.erase(0, value.find_first_not_of(" \t"));
        value.erase(value.find_last_not_of(" \t\r\n") + 1);
        progress->contentLengths.push_back(value);
    }
    constexpr std::string_view kContentEncoding = "content-encoding:";
    if (StartsWithIgnoringCase(line, kContentEncoding))
        progress->contentEncodings.emplace_back(line.substr(kContentEncoding.size()));
    return size * count;
}

// Called about once a second and whenever data arrives: ends the transfer once nothing has come
// for the stall time, counted from the last byte to the second.
int CheckStall(void* userdata, curl_off_t, curl_off_t received, curl_off_t, curl_off_t)
{
    auto* progress = static_cast<Progress*>(userdata);
    const auto now = std::chrono::steady_clock::now();
    if (received != progress->received) {
        progress->received = received;
        progress->lastByte = now;
    }
    return now - progress->lastByte >= progress->stall ? 1 : 0;
}

struct CurlCleanup {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

// Whether the `size` bytes written to `file` are a picture of at least 1 x 1 pixels.
bool IsPicture(std::FILE* file, int64_t size, uint64_t maxPixels)
{
    if (std::fflush(file) != 0 || size <= 0)
        return false;
    const auto length = static_cast<std::size_t>(size);
    void* bytes = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, ::fileno(file), 0);
    if (bytes == MAP_FAILED)
        return false;
    const auto unmap = [length](void* p) { ::munmap(p, length); };
    const std::unique_ptr<void, decltype(unmap)> mapping(bytes, unmap);
    try {
        const picture::Bitmap picture = picture::ReadBmp(static_cast<const uint8_t*>(bytes), length, maxPixels);
        return picture.Width() > 0 && picture.Height() > 0;
    } catch (const errors::Error&) {
        return false;
    }
}

}  // namespace

bool Transfer(const std::string& url, const std::string& localPath, const DownloadOptions& options)
{
    if (url.empty()) {
        // Nothing to fetch, but what a killed run left beside the picture still goes.
        files::RemoveLeftoverFilesBeside(localPath);
        return false;
    }
    if (!CurlReady())
        return false;
    std::unique_ptr<CURL, CurlCleanup> curl(curl_easy_init());
    if (!curl)
        return false;

    // Only a regular file is replaced: a device or a FIFO under the picture's name is left alone.
    files::FileReplacement file(localPath, files::FileReplacement::NotRegular::Refuse);
    Progress progress{};
    progress.file = file.Stream();
    progress.limit = options.maxBytes;
    progress.lastByte = std::chrono::steady_clock::now();
    progress.stall = std::chrono::seconds(options.stallSeconds);
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
        curl_slist_append(nullptr, "Accept-Encoding: gzip, deflate"), &curl_slist_free_all);

    CURL* h = curl.get();
    bool set = true;
    auto option = [&](CURLoption name, auto value) { set = set && curl_easy_setopt(h, name, value) == CURLE_OK; };
    option(CURLOPT_URL, url.c_str());
    option(CURLOPT_PROTOCOLS_STR, "http,https");
    option(CURLOPT_FOLLOWLOCATION, 1L);
    option(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    option(CURLOPT_MAXREDIRS, options.maxRedirects);
    option(CURLOPT_CONNECTTIMEOUT, options.connectTimeoutSeconds);
    option(CURLOPT_TIMEOUT, options.totalTimeoutSeconds);
    // gzip and deflate are offered and decoded here, not by libcurl, which takes a compressed
    // stream cut short for a whole one; the body is stored decoded.
    option(CURLOPT_HTTPHEADER, headers.get());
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
    if (!set || curl_easy_perform(h) != CURLE_OK || !progress.decoder.Complete())
        return false;

    // 200 only: 204 has no picture, 206 only a part of one.
    long status = 0;
    if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200)
        return false;
    // Two lengths that differ leave the end of the body in doubt.
    for (const std::string& length : progress.contentLengths)
        if (length != progress.contentLengths.front())
            return false;
    // libcurl already reports a body that ends early as CURLE_PARTIAL_FILE; this also holds when
    // it could not tell. The announced length is that of the body as sent, before decoding.
    curl_off_t announced = -1;
    curl_off_t received = -1;
    if (curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) != CURLE_OK ||
        curl_easy_getinfo(h, CURLINFO_SIZE_DOWNLOAD_T, &received) != CURLE_OK ||
        (announced >= 0 && announced != received))
        return false;
    if (!IsPicture(file.Stream(), progress.written, options.maxPixels))
        return false;
    if (!file.Commit()) {
        const int error = errno;
        ReportNotStored("Cannot store " + localPath + ": " + std::strerror(error), localPath, options);
        return false;
    }
    return true;
}

}  // namespace fetch
