#pragma once
// What the fetch tests share: a scratch folder, files and environment variables of one test, an
// HTTP server on loopback, and a raw server that answers with given bytes and then misbehaves.
#ifndef _WIN32
#include <httplib.h>
#endif

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "TempFolder.h"
#include "TestFiles.h"

namespace fetchtest {

using TempFolder = testsupport::TempFolder;
using testsupport::ReadFile;
using testsupport::ScopedEnv;
using testsupport::WriteFile;

#ifdef _WIN32
// The part of httplib's server that the tests use, for Windows, where no build of httplib is at
// hand: routes for GET, answers with a body, a redirect or chunks, each connection closed after
// its answer.
struct Request { };
struct DataSink {
    std::function<bool(const char* data, std::size_t size)> write;
    std::function<void()> done;
};
struct Response {
    int status = 200;
    std::string body;
    std::string contentType;
    std::string location;
    std::function<bool(std::size_t offset, DataSink& sink)> chunks;
    void set_content(const std::string& content, const char* type) { body = content, contentType = type; }
    void set_redirect(const std::string& url) { status = 302, location = url; }
    void set_chunked_content_provider(const char* type, std::function<bool(std::size_t, DataSink&)> provider)
    {
        contentType = type, chunks = std::move(provider);
    }
};
class MiniServer {
public:
    using Handler = std::function<void(const Request&, Response&)>;
    void Get(const std::string& path, Handler handler) { routes_.emplace_back(path, std::move(handler)); }

private:
    friend class LoopbackServer;
    void Answer(std::intptr_t connection);
    std::vector<std::pair<std::string, Handler>> routes_;
};
#else
using Request = httplib::Request;
using Response = httplib::Response;
using DataSink = httplib::DataSink;
#endif

// An HTTP server on 127.0.0.1 at a port of the system's choosing, serving from its own thread
// until destroyed. Add routes to `server` before the first request.
class LoopbackServer {
public:
    LoopbackServer();
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int Port() const { return port_; }
    std::string Url(const std::string& path) const;
    int Requests() const { return requests_.load(); }

#ifdef _WIN32
    MiniServer server;
#else
    httplib::Server server;
#endif

private:
    int port_ = -1;
    std::atomic<int> requests_{0};
    std::thread thread_;
#ifdef _WIN32
    void Serve();
    std::intptr_t listener_ = -1;
    std::atomic<bool> stopping_{false};
#endif
};

// Accepts one connection on 127.0.0.1, reads the request head, writes `response`, then ends
// the connection as told. Every wait is bounded by a few seconds.
class ScriptedServer {
public:
    enum class Ending {
        Close,    // an orderly close
        Reset,    // a reset: the connection is aborted
        Stall,    // keeps the connection open and silent until the server is destroyed
        Trickle,  // then sends one more byte ('a') every 200 ms until the server is destroyed
    };
    enum class Address { IPv4, IPv6 };  // 127.0.0.1 or ::1

    // `whileStalled` runs on the server's thread once the response has been written, when
    // the ending is Stall. The first `trickled` bytes of the response go one at a time, 100 ms
    // apart.
    ScriptedServer(std::string response, Ending ending, std::function<void()> whileStalled = {},
                   Address address = Address::IPv4, std::size_t trickled = 0);
    // One connection after the other, each answered with the next of `responses` and closed; the
    // last one ends as told.
    ScriptedServer(std::vector<std::string> responses, Ending ending, std::function<void()> whileStalled = {},
                   Address address = Address::IPv4, std::size_t trickled = 0);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    int Port() const { return port_; }
    std::string Url(const std::string& path) const;
    // The (first) request head as received; empty until one has been read.
    std::string Request();
    // Every request head received so far, in order.
    std::vector<std::string> Requests();

private:
    void Serve();
    void Answer(std::intptr_t connection, const std::string& response, bool last);

    std::vector<std::string> responses_;
    std::size_t trickled_ = 0;
    Ending ending_;
    std::function<void()> whileStalled_;
    Address address_;
    std::intptr_t listener_ = -1;  // a socket, of whatever width the system gives it
    int port_ = -1;
    std::mutex mutex_;
    std::condition_variable stopped_;
    bool stopping_ = false;
    std::vector<std::string> requests_;
    std::thread thread_;
};

// A loopback port with a socket bound to it but not listening: connecting is refused.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    int Port() const { return port_; }

private:
    std::intptr_t socket_ = -1;
    int port_ = -1;
};

// A port on 127.0.0.1 that answers nothing: its listener's queue is full, so the system drops
// every new connection's first packet, as a host that is down or filtered would.
class SilentPort {
public:
    explicit SilentPort(int port);
    ~SilentPort();
    SilentPort(const SilentPort&) = delete;
    SilentPort& operator=(const SilentPort&) = delete;

private:
    std::intptr_t listener_ = -1;
    std::vector<std::intptr_t> queued_;
};

// The head of a 200 answer that announces `contentLength` bytes of body.
std::string OkHead(std::size_t contentLength);

// A 24-bit BMP file of about `size` bytes (at least 1 x 1 pixels) whose pixels hold bytes of
// every value, so that a transfer that alters any byte shows.
std::string PictureBytes(std::size_t size);

// `bytes` compressed as a Content-Encoding names it: "gzip" or "deflate" (the zlib format).
std::string Compress(const std::string& bytes, const std::string& encoding);

inline constexpr const char* kPicturePath = "/pg/Algoritmy/08_TRANSFORMACE/0703040_HOMOTHETY/IOSM.bmp";

}  // namespace fetchtest
