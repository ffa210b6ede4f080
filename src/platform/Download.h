#pragma once
// One URL into one local file, over HTTP or HTTPS, on the calling thread.
#include <cstdint>
#include <string>

namespace platform {

// Limits of one download. The defaults are the program's; tests shorten them.
struct DownloadOptions {
    long connectTimeoutSeconds = 10;  // to have a connection, name lookup included
    // The transfer ends when it has run below 1 byte a second for this long. libcurl measures the
    // speed over the last 5 seconds, so after a stall this comes on top of up to 5 seconds.
    long stallSeconds = 15;
    long totalTimeoutSeconds = 120;   // the whole transfer, however slowly data keeps coming
    long maxRedirects = 5;            // to http or https addresses only
    int64_t maxBytes = int64_t{256} << 20;  // a longer body is refused, not written on and on
};

// Downloads `url` into `localPath`, blocking until the transfer has ended. The file at
// `localPath` is replaced, in one rename, only after a complete transfer with a 2xx answer
// whose length matches the announced Content-Length; after any failure an older file of that
// name is exactly as it was and no temporary file is left beside it. An empty URL fetches
// nothing. Proxies come from the usual environment variables. Prints nothing, never throws.
bool DownloadToFile(const std::string& url, const std::string& localPath,
                    const DownloadOptions& options = {}) noexcept;

}  // namespace platform
