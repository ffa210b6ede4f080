/*
 * Gives the fetch tests local peers to talk to, over real loopback sockets, and the bytes those
 * peers send. Each server or port object opens its socket in its constructor, so its port is known
 * as soon as it exists. The servers answer on a thread of their own, which the destructor stops
 * and joins before the listener is closed. What a test reads while a server runs is atomic or
 * guarded by a mutex. Windows gets thin wrappers under the POSIX names, and a small HTTP server of
 * its own where other systems use httplib.
 */
#include "FetchTestSupport.h"

#ifdef _WIN32
// Winsock, started once for the tests (WSAStartup) below.
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace fetchtest {

namespace {

// Bounds one wait, not a whole exchange: the loops that read a request head start it afresh before
// each recv.
constexpr int kWaitMs = 5000;

#ifdef _WIN32
// The few calls that are named differently with Winsock.
using ssize_t = int;
constexpr int SOCK_CLOEXEC = 0;
// Winsock raises no SIGPIPE, so there is no signal to suppress and an empty flag will do.
constexpr int MSG_NOSIGNAL = 0;
constexpr int SHUT_RDWR = SD_BOTH;
int close(std::intptr_t socket)
{
    return ::closesocket(static_cast<SOCKET>(socket));
}
int poll(pollfd* fds, unsigned long count, int ms)
{
    return ::WSAPoll(fds, count, ms);
}
// The flags are ignored. A failed accept becomes -1, so callers can test for a negative value on
// either system.
std::intptr_t accept4(std::intptr_t socket, sockaddr* address, int* length, int)
{
    const SOCKET s = ::accept(static_cast<SOCKET>(socket), address, length);
    return s == INVALID_SOCKET ? -1 : static_cast<std::intptr_t>(s);
}
int setenv(const char* name, const char* value, int)
{
    return ::_putenv_s(name, value);
}
#else
using ::accept4;
using ::close;
using ::poll;
using ::setenv;
#endif

// Requests to the test servers must not go through a proxy that the environment names.
class LoopbackWithoutProxy : public testing::Environment {
public:
    void SetUp() override
    {
        // Both spellings are set because HTTP libraries differ in which one they read. The last
        // argument, 1, replaces a value the environment already has.
        setenv("no_proxy", "127.0.0.1,localhost,::1", 1);
        setenv("NO_PROXY", "127.0.0.1,localhost,::1", 1);
    }
};

// Registered during static initialization, so SetUp runs before the first test. GoogleTest owns
// the object and deletes it, hence the plain new.
[[maybe_unused]] testing::Environment* const kLoopbackWithoutProxy =
    testing::AddGlobalTestEnvironment(new LoopbackWithoutProxy);

#ifdef _WIN32
const bool kWinsockStarted = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}();
#endif

// A TCP socket bound to 127.0.0.1, or to ::1, at a port of the system's choosing.
std::intptr_t BindLoopback(int& port, bool ipv6 = false)
{
    const std::intptr_t fd =
        static_cast<std::intptr_t>(::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd < 0)
        throw std::runtime_error("socket");
    // The port stays zero, which asks bind for a free one. getsockname then overwrites the same
    // structure with the port that was given, in network byte order.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sockaddr_in6 address6{};
    address6.sin6_family = AF_INET6;
    address6.sin6_addr.s6_addr[15] = 1;  // ::1
    sockaddr* bound = ipv6 ? reinterpret_cast<sockaddr*>(&address6) : reinterpret_cast<sockaddr*>(&address);
    socklen_t length = ipv6 ? sizeof address6 : sizeof address;
    if (::bind(fd, bound, length) != 0 || ::getsockname(fd, bound, &length) != 0) {
        close(fd);
        throw std::runtime_error("bind");
    }
    port = ntohs(ipv6 ? address6.sin6_port : address.sin_port);
    return fd;
}

// False on a timeout and on a poll error alike. True can also mean that the peer has closed or the
// socket has failed; the call that follows finds that out.
bool WaitReadable(std::intptr_t fd, int ms)
{
    pollfd p{static_cast<decltype(pollfd::fd)>(fd), POLLIN, 0};
    return poll(&p, 1, ms) == 1;
}

}  // namespace

#ifdef _WIN32
LoopbackServer::LoopbackServer()
{
    listener_ = BindLoopback(port_);
    if (::listen(listener_, 16) != 0)
        throw std::runtime_error("listen");
    thread_ = std::thread([this] { Serve(); });
}

// Serve looks at the flag at least every 50 ms while idle, so the join is short unless a request
// is being answered. The listener is closed only after the join, because the thread still uses it
// until then.
LoopbackServer::~LoopbackServer()
{
    stopping_ = true;
    thread_.join();
    close(listener_);
}

void LoopbackServer::Serve()
{
    while (!stopping_) {
        if (!WaitReadable(listener_, 50))
            continue;
        const std::intptr_t connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        // Counted before the answer goes out, so a client that has its answer finds its request in
        // the count.
        ++requests_;
        server.Answer(connection);
        close(connection);
    }
}

void MiniServer::Answer(std::intptr_t connection)
{
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos && WaitReadable(connection, kWaitMs)) {
        const ssize_t n = ::recv(connection, buffer, static_cast<int>(sizeof buffer), 0);
        if (n <= 0)
            return;
        head.append(buffer, static_cast<std::size_t>(n));
    }
    // For "GET /a HTTP/1.1" the path is "/a". With no space in the head, npos + 1 wraps to 0 and
    // the whole head becomes the path.
    const std::size_t start = head.find(' ') + 1;
    const std::string path = head.substr(start, head.find(' ', start) - start);
    Response response;
    response.status = 404;
    for (const auto& [route, handler] : routes_)
        if (route == path) {
            // Set before the handler runs, so that a redirect can replace it with 302. A path
            // without a route keeps 404.
            response.status = 200;
            handler(Request{}, response);
        }
    // send may take only part of the bytes, so the rest is offered again until all are gone or the
    // connection fails.
    const auto sendAll = [connection](const std::string& bytes) {
        for (std::size_t sent = 0; sent < bytes.size();) {
            const ssize_t n = ::send(connection, bytes.data() + sent, static_cast<int>(bytes.size() - sent), 0);
            if (n <= 0)
                return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    };
    std::string answer = "HTTP/1.1 " + std::to_string(response.status) + " Answer\r\nConnection: close\r\n";
    if (!response.contentType.empty())
        answer += "Content-Type: " + response.contentType + "\r\n";
    if (!response.location.empty())
        answer += "Location: " + response.location + "\r\n";
    if (!response.chunks) {
        sendAll(answer + "Content-Length: " + std::to_string(response.body.size()) + "\r\n\r\n" + response.body);
        return;
    }
    sendAll(answer + "Transfer-Encoding: chunked\r\n\r\n");
    std::size_t offset = 0;
    bool done = false;
    DataSink sink;
    // A chunk is its size in hexadecimal, a line end, the data and a line end: 300 bytes go out
    // under "12c". The offset counts data only, without this framing, and tells the provider where
    // to continue.
    sink.write = [&](const char* data, std::size_t size) {
        std::ostringstream length;
        length << std::hex << size;
        offset += size;
        return sendAll(length.str() + "\r\n" + std::string(data, size) + "\r\n");
    };
    sink.done = [&] { done = true; };
    while (!done && response.chunks(offset, sink)) { }
    sendAll("0\r\n\r\n");
}
#else
LoopbackServer::LoopbackServer()
{
    // Runs before routing, so requests without a route count too. Unhandled lets the normal
    // routing go on.
    server.set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
        ++requests_;
        return httplib::Server::HandlerResponse::Unhandled;
    });
    port_ = server.bind_to_any_port("127.0.0.1");
    if (port_ <= 0)
        throw std::runtime_error("bind_to_any_port");
    thread_ = std::thread([this] { server.listen_after_bind(); });
    // stop() only reaches a server that has started listening.
    for (int i = 0; i < kWaitMs && !server.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LoopbackServer::~LoopbackServer()
{
    server.stop();
    thread_.join();
}
#endif

std::string LoopbackServer::Url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

ScriptedServer::ScriptedServer(std::string response, Ending ending, std::function<void()> whileStalled, Address address,
                               std::size_t trickled)
    : ScriptedServer(std::vector<std::string>{std::move(response)}, ending, std::move(whileStalled), address, trickled)
{
}

ScriptedServer::ScriptedServer(std::vector<std::string> responses, Ending ending, std::function<void()> whileStalled,
                               Address address, std::size_t trickled)
    : responses_(std::move(responses)), trickled_(trickled), ending_(ending), whileStalled_(std::move(whileStalled)),
      address_(address)
{
    // The thread starts last, when the listener and the members that Serve reads are ready.
    listener_ = BindLoopback(port_, address == Address::IPv6);
    if (::listen(listener_, 4) != 0) {
        close(listener_);
        throw std::runtime_error("listen");
    }
    thread_ = std::thread([this] { Serve(); });
}

ScriptedServer::~ScriptedServer()
{
    {
        // Taking the mutex keeps the change from falling between a waiting thread's check of the
        // flag and its sleep, where the notification would be lost.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stopped_.notify_all();
    // Wakes a server still waiting for its connection.
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close(listener_);
}

std::string ScriptedServer::Url(const std::string& path) const
{
    return std::string(address_ == Address::IPv6 ? "http://[::1]:" : "http://127.0.0.1:") + std::to_string(port_) +
           path;
}

std::string ScriptedServer::Request()
{
    std::lock_guard lock(mutex_);
    return requests_.empty() ? std::string() : requests_.front();
}

std::vector<std::string> ScriptedServer::Requests()
{
    std::lock_guard lock(mutex_);
    return requests_;
}

// Connections are taken strictly one at a time. The thread ends when the responses run out, or
// when no connection comes within the wait.
void ScriptedServer::Serve()
{
    for (std::size_t i = 0;; ++i) {
        if (i >= responses_.size())
            return;
        const bool last = i + 1 == responses_.size();
        if (!WaitReadable(listener_, kWaitMs))
            return;
        const std::intptr_t connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            return;
        Answer(connection, responses_[i], last);
        close(connection);
    }
}

void ScriptedServer::Answer(std::intptr_t connection, const std::string& response, bool last)
{
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos && WaitReadable(connection, kWaitMs)) {
        const ssize_t n = ::recv(connection, buffer, static_cast<int>(sizeof buffer), 0);
        if (n <= 0)
            break;
        head.append(buffer, static_cast<std::size_t>(n));
    }
    {
        // Stored before the response is sent, so a client that has seen an answer finds its
        // request here. A head cut short, even an empty one, is stored as well.
        std::lock_guard lock(mutex_);
        requests_.push_back(head);
    }
    // With 3 trickled bytes and a response of 10, three single bytes go out 100 ms apart, then the
    // other 7 together.
    for (std::size_t sent = 0; sent < response.size();) {
        const bool slow = sent < trickled_;
        if (slow)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const std::size_t size = slow ? 1 : response.size() - sent;
        const ssize_t n = ::send(connection, response.data() + sent, static_cast<int>(size), MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += static_cast<std::size_t>(n);
    }
    if (!last)
        return;
    if (ending_ == Ending::Reset) {
        // Lingering for zero seconds makes the close in Serve drop the connection with a reset
        // instead of an orderly end.
        const linger abort{1, 0};
        ::setsockopt(connection, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort), sizeof abort);
    } else if (ending_ == Ending::Stall) {
        // Called without the mutex held, so the callback may itself ask for the requests received.
        if (whileStalled_)
            whileStalled_();
        std::unique_lock lock(mutex_);
        stopped_.wait_for(lock, std::chrono::seconds(10), [this] { return stopping_; });
    } else if (ending_ == Ending::Trickle) {
        std::unique_lock lock(mutex_);
        // wait_for gives up the mutex while it sleeps, so the destructor can set the flag. It
        // returns false after 200 ms without a stop, and then one byte is sent.
        while (!stopped_.wait_for(lock, std::chrono::milliseconds(200), [this] { return stopping_; }))
            if (::send(connection, "a", 1, MSG_NOSIGNAL) != 1)
                break;
    }
}

RefusingPort::RefusingPort()
{
    socket_ = BindLoopback(port_);
}

RefusingPort::~RefusingPort()
{
    close(socket_);
}

SilentPort::SilentPort(int port)
{
    listener_ = static_cast<std::intptr_t>(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 0) != 0)
        throw std::runtime_error("SilentPort");
    // Connections that are never accepted fill the queue.
    for (int i = 0; i < 2; ++i) {
        // Non-blocking, because connecting to a full queue would otherwise hold up the
        // constructor.
        const auto client = static_cast<std::intptr_t>(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
#ifdef _WIN32
        u_long nonBlocking = 1;
        ::ioctlsocket(static_cast<SOCKET>(client), FIONBIO, &nonBlocking);
#else
        ::fcntl(static_cast<int>(client), F_SETFL, O_NONBLOCK);
#endif
        (void)::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
        queued_.push_back(client);
    }
    // Leaves the system time to put the connections in the queue before a test tries the port.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

SilentPort::~SilentPort()
{
    for (const std::intptr_t client : queued_)
        close(client);
    close(listener_);
}

// The length is only announced, not checked against a body, so a test can promise more bytes than
// it sends.
std::string OkHead(std::size_t contentLength)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: image/bmp\r\nContent-Length: " + std::to_string(contentLength) +
           "\r\n\r\n";
}

std::string PictureBytes(std::size_t size)
{
    constexpr std::size_t kHead = 54;
    constexpr std::size_t kRow = 300;  // 100 pixels, a multiple of 4 bytes
    // Rounds down to whole rows: 20000 gives (20000 - 54) / 300 = 66 rows, 19854 bytes in all.
    // Sizes up to 354 give one row.
    const std::size_t height = size > kHead + kRow ? (size - kHead) / kRow : 1;
    std::string bytes(kHead + height * kRow, '\0');
    // Writes the low bytes of a number, least significant first, as BMP wants them: 19854 in four
    // bytes is 8E 4D 00 00.
    auto put = [&bytes](std::size_t at, uint32_t value, int length) {
        for (int i = 0; i < length; ++i)
            bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    bytes[0] = 'B';
    bytes[1] = 'M';
    put(2, static_cast<uint32_t>(bytes.size()), 4);
    put(10, kHead, 4);
    put(14, 40, 4);  // info header size
    put(18, kRow / 3, 4);
    put(22, static_cast<uint32_t>(height), 4);
    put(26, 1, 2);   // planes
    put(28, 24, 2);  // bits a pixel
    // As 7 is odd, each run of 256 bytes from a multiple of 256 holds every value once, so a
    // single row of 300 is enough. Adding i / 256 shifts each run by one, so neighbouring runs
    // differ.
    for (std::size_t i = 0; i < height * kRow; ++i)
        bytes[kHead + i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
    return bytes;
}

std::string Compress(const std::string& bytes, const std::string& encoding)
{
    z_stream z{};
    // 15 is the largest window, with a zlib wrapper; adding 16 asks for a gzip wrapper. Any name
    // other than "gzip" gets zlib.
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, encoding == "gzip" ? 31 : 15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // Room for the worst case, so that one deflate call with Z_FINISH can reach the end of the
    // stream.
    std::string out(deflateBound(&z, bytes.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&z, Z_FINISH);
    // The written length is taken from the stream before deflateEnd, and a failure is thrown only
    // after it, so the stream's memory is freed either way.
    out.resize(z.total_out);
    deflateEnd(&z);
    if (result != Z_STREAM_END)
        throw std::runtime_error("deflate");
    return out;
}

}  // namespace fetchtest
