#pragma once
// What the download leaves to each system (DownloadSystemLinux.cpp, DownloadSystemWin32.cpp):
// where the user's proxy settings are kept, what the system's TLS checks by itself, and what the
// system tells of a connection. Everything else is the one download of Download.cpp.
#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fetch {

// The parts of an absolute URL that decide a request's proxy and certificate, in lower case;
// empty when it is not one. Download.cpp, through libcurl's URL parser.
struct UrlParts {
    std::string scheme;
    std::string host;       // an IPv6 address without its brackets
    std::string authority;  // host[:port] as the URL has it
};
UrlParts PartsOf(const std::string& url);
std::string Lower(std::string_view s);

// The proxy for `url`, as libcurl's CURLOPT_PROXY takes it: "host:port", or "" to go direct;
// nothing when libcurl is to take the proxy from the environment, as on Linux. An automatic
// configuration that takes longer than `lookup` is given up: no proxy then.
std::optional<std::string> ProxyFor(const std::string& url, const UrlParts& parts, std::chrono::milliseconds lookup);

// Whether the server on the TLS connection that `curl` holds has a certificate for `host` that
// leads to a root the system trusts, checked here where the system's TLS does not check it by
// itself; called before the request goes out on the connection.
bool ServerTrusted(CURL* curl, const std::string& host);

// Has `notified` set once the server ends the TLS connection that `curl` makes with a
// close_notify, where the system's TLS lets libcurl take a connection's end without one for the
// end of a body (OpenSSL does, for old servers' sake): a body that only the connection's end
// ends is then taken only after one, since anyone on the way can end a connection. Where libcurl
// refuses such an end by itself (Schannel), `notified` is set at once. False when `curl` cannot
// be set up so.
bool WatchCloseNotify(CURL* curl, bool& notified);

// How many bytes the TCP connection `socket` has received so far, when the system tells: libcurl
// tells only of whole lines of an answer's head, so a head that comes a byte at a time would seem
// to stall.
std::optional<uint64_t> BytesReceived(curl_socket_t socket);

}  // namespace fetch
