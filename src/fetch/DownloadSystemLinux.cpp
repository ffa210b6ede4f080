// The download's system part on Linux: libcurl takes the proxy from the environment itself
// (http_proxy, https_proxy, all_proxy, no_proxy), and OpenSSL checks the server's certificate
// against the system's store and the host name by itself.
#include "DownloadSystem.h"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace fetch {

std::optional<std::string> ProxyFor(const std::string&, const UrlParts&)
{
    return std::nullopt;
}

bool ServerTrusted(CURL*, const std::string&)
{
    return true;
}

std::optional<uint64_t> BytesReceived(curl_socket_t socket)
{
    tcp_info info{};
    socklen_t length = sizeof info;
    // A kernel older than 4.1 gives a shorter record, without the count.
    if (::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
        length < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received)
        return std::nullopt;
    return info.tcpi_bytes_received;
}

}  // namespace fetch
