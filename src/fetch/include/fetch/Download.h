#pragma once
// One picture from a URL into one local file, over HTTP or HTTPS, on the calling thread.
#include <cstdint>
#include <string>

#include "files/NamedFile.h"

namespace fetch {

// The largest picture kept: the picture reader's own limit, so that every picture Draw shows is
// kept.
inline constexpr uint64_t kDownloadMaxPixels = uint64_t{1} << 28;

// Limits of one download. The defaults are the
// program's; tests shorten them.
struct DownloadOptions {
    long connectTimeoutSeconds = 10;  // to have a connection, name lookup included
    long stallSeconds = 15;           // without a byte received, the answer's head included
    long totalTimeoutSeconds = 120;   // the whole transfer, however slowly data keeps coming
    // For the proxy's automatic configuration (Windows: a configuration script, or detection),
    // within the whole transfer's time: one that is later means no proxy, as in browsers.
    long proxyLookupSeconds = 5;
    long maxRedirects = 5;                  // to http or https addresses only
    int64_t maxBytes = int64_t{256} << 20;  // of the body once decoded; a longer one is refused
    uint64_t maxPixels = kDownloadMaxPixels;
    // A file of certificate authorities (PEM) that libcurl trusts in place of the system's store,
    // for tests; empty: the system's roots.
    std::string certificateAuthorities;
};

// Downloads the picture at `url` into `target`, blocking until the transfer has ended. The
// file at its path (or the file a symbolic link there leads to) is replaced, in one rename,
// only after a complete answer with status 200 whose body, decoded as its Content-Encoding says,
// is a BMP picture that the picture reader accepts, of at least 1 x 1 pixels. After anything
// else the older file is exactly as it was and no other file is left beside it; a name there
// that is not a regular file is never written. An empty URL fetches nothing. Proxies come from
// the usual environment variables on Linux, from the user's and the system's settings on
// Windows. Never throws, and prints nothing but this: when the file cannot be stored (its folder
// cannot be written, or the new version cannot take its place), one line on standard error names
// the file as target.Shown() does and gives the system's reason; and a proxy of the Windows
// settings that the fetch cannot use (a SOCKS or an https:// one) is said in one line, once, and
// the fetch goes direct.
bool DownloadToFile(const std::string& url, const files::NamedFile& target,
                    const DownloadOptions& options = {}) noexcept;

// The one line the fetch says on standard error: "homothety: the picture is not fetched: "
// and `reason`.
void ReportNotStored(const std::string& reason);

}  // namespace fetch
