// The download's system part on Linux: libcurl takes the proxy from the environment itself
// (http_proxy, https_proxy, all_proxy, no_proxy), and OpenSSL checks the server's certificate
// against the system's store and the host name by itself; libcurl hands OpenSSL's context over,
// so that the server's close_notify is seen.
#include "DownloadSystem.h"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

namespace fetch {

namespace {

// Called by OpenSSL for every TLS record's message, sent or received.
void OnTlsMessage(int sent, int, int contentType, const void* message, size_t length, SSL*, void* notified)
{
    const auto* bytes = static_cast<const unsigned char*>(message);
    if (!sent && contentType == SSL3_RT_ALERT && length == 2 && bytes[1] == SSL_AD_CLOSE_NOTIFY)
        *static_cast<bool*>(notified) = true;
}

// Called by libcurl with each connection's OpenSSL context, before its handshake.
CURLcode OnTlsContext(CURL*, void* context, void* notified)
{
    SSL_CTX_set_msg_callback(static_cast<SSL_CTX*>(context), &OnTlsMessage);
    SSL_CTX_set_msg_callback_arg(static_cast<SSL_CTX*>(context), notified);
    return CURLE_OK;
}

}  // namespace

std::optional<std::string> ProxyFor(const std::string&, const UrlParts&, std::chrono::milliseconds)
{
    return std::nullopt;
}

bool ServerTrusted(CURL*, const std::string&)
{
    return true;
}

bool WatchCloseNotify(CURL* curl, bool& notified)
{
    notified = false;
    return curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &OnTlsContext) == CURLE_OK &&
           curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &notified) == CURLE_OK;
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
