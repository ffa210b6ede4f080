#include "platform/Download.h"

#include <curl/curl.h>

#include <cstdio>
#include <memory>

#include "platform/FileReplacement.h"

namespace platform {

namespace {

bool CurlReady()
{
    // Once per process, before any handle; never undone, since the process may fetch until it ends.
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

struct BodySink {
    std::FILE* file;
    int64_t written;
    int64_t limit;
};

// Returning fewer bytes than given makes libcurl end the transfer with CURLE_WRITE_ERROR.
size_t WriteBody(char* data, size_t size, size_t count, void* userdata)
{
    auto* sink = static_cast<BodySink*>(userdata);
    const size_t bytes = size * count;
    if (static_cast<int64_t>(bytes) > sink->limit - sink->written)
        return 0;
    if (std::fwrite(data, 1, bytes, sink->file) != bytes)
        return 0;
    sink->written += static_cast<int64_t>(bytes);
    return bytes;
}

struct CurlCleanup {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

bool Transfer(const std::string& url, const std::string& localPath, const DownloadOptions& options)
{
    if (url.empty() || !CurlReady())
        return false;
    std::unique_ptr<CURL, CurlCleanup> curl(curl_easy_init());
    if (!curl)
        return false;

    FileReplacement file(localPath);
    BodySink sink{file.Stream(), 0, options.maxBytes};

    CURL* h = curl.get();
    bool set = true;
    auto option = [&](CURLoption name, auto value) { set = set && curl_easy_setopt(h, name, value) == CURLE_OK; };
    option(CURLOPT_URL, url.c_str());
    option(CURLOPT_PROTOCOLS_STR, "http,https");
    option(CURLOPT_FOLLOWLOCATION, 1L);
    option(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    option(CURLOPT_MAXREDIRS, options.maxRedirects);
    option(CURLOPT_CONNECTTIMEOUT, options.connectTimeoutSeconds);
    option(CURLOPT_LOW_SPEED_LIMIT, 1L);
    option(CURLOPT_LOW_SPEED_TIME, options.stallSeconds);
    option(CURLOPT_TIMEOUT, options.totalTimeoutSeconds);
    // Time-outs without SIGALRM: the calling thread is a GUI thread with its own signal handling.
    option(CURLOPT_NOSIGNAL, 1L);
    option(CURLOPT_USERAGENT, "homothety/" HOMOTHETY_VERSION);
    option(CURLOPT_WRITEFUNCTION, &WriteBody);
    option(CURLOPT_WRITEDATA, &sink);
    if (!set || curl_easy_perform(h) != CURLE_OK)
        return false;

    long status = 0;
    curl_off_t announced = -1;
    if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status < 200 || status > 299)
        return false;
    // libcurl already reports a body that ends early as CURLE_PARTIAL_FILE; this also holds when
    // it could not tell.
    if (curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) != CURLE_OK ||
        (announced >= 0 && announced != sink.written))
        return false;
    return file.Commit();
}

}  // namespace

bool DownloadToFile(const std::string& url, const std::string& localPath, const DownloadOptions& options) noexcept
{
    try {
        return Transfer(url, localPath, options);
    } catch (...) {
        return false;
    }
}

}  // namespace platform
