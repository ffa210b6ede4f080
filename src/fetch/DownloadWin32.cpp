// The download on Windows. It keeps the promises of Download.h as the libcurl download does: the
// same limits, the same checks of the answer and the body, and the picture replaced only by a
// good one. HTTP/1.1 is spoken here, over Winsock, rather than through WinHTTP: the answer's
// framing (a length reached, a last chunk) must be seen to tell a whole body from a cut one,
// interim answers must be passed over, and every wait must end at its limit whatever the server
// does. WinHTTP, Wine's above all, hides the first, fails on the second and cannot always end a
// blocked read. WinHTTP still gives the proxy settings of the user and of the system; https goes
// through the system's TLS (Schannel), its certificate checked against the system's roots.
#include "fetch/Download.h"
#include "fetch/Transfer.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>
#define SECURITY_WIN32
#include <schannel.h>
#include <security.h>

#include <io.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "picture/BmpReader.h"
#include "fetch/BodyDecoder.h"
#include "errors/Errors.h"
#include "files/FileReplacement.h"
#include "files/WideNamesWin32.h"

namespace fetch {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxLine = 16 * 1024;  // of one line of an answer's head
constexpr std::size_t kMaxHead = 64 * 1024;  // of a whole head, or of a chunked body's trailers

std::string Lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return s;
}

std::string Trimmed(std::string s)
{
    s.erase(0, s.find_first_not_of(" \t"));
    s.erase(s.find_last_not_of(" \t\r\n") + 1);
    return s;
}

bool AllOf(const std::string& s, const char* allowed)
{
    return !s.empty() && s.find_first_not_of(allowed) == std::string::npos;
}

// The parts of an http or https URL; nothing else is followed. The host of an IPv6 address is
// kept without its brackets.
struct Target {
    bool secure = false;
    std::string host;
    uint16_t port = 80;
    std::string path;  // with the query, without the fragment

    // The host and, when it is not the scheme's own, the port, as the Host header gives them.
    std::string Authority() const
    {
        std::string authority = host.find(':') == std::string::npos ? host : "[" + host + "]";
        if (port != (secure ? 443 : 80))
            authority += ":" + std::to_string(port);
        return authority;
    }
    std::string Url() const { return (secure ? "https://" : "http://") + Authority() + path; }
};

std::optional<Target> Parse(const std::string& url)
{
    const std::size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string::npos)
        return std::nullopt;
    Target t;
    const std::string scheme = Lower(url.substr(0, schemeEnd));
    if (scheme == "https")
        t.secure = true, t.port = 443;
    else if (scheme != "http")
        return std::nullopt;
    const std::size_t start = schemeEnd + 3;
    const std::size_t end = url.find_first_of("/?#", start);
    std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    authority.erase(0, authority.rfind('@') + 1);  // a user name and password are not sent
    std::optional<std::string> port;
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string::npos)
            return std::nullopt;
        t.host = authority.substr(1, close - 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':')
                return std::nullopt;
            port = authority.substr(close + 2);
        }
        if (!AllOf(t.host, "0123456789abcdefABCDEF:."))
            return std::nullopt;
    } else {
        const std::size_t colon = authority.find(':');
        t.host = authority.substr(0, colon);
        if (colon != std::string::npos)
            port = authority.substr(colon + 1);
        for (unsigned char c : t.host)
            if (c <= ' ' || c >= 0x7F || c == '[' || c == ']' || c == '\\')
                return std::nullopt;
    }
    if (t.host.empty())
        return std::nullopt;
    if (port && !port->empty()) {
        if (port->size() > 5 || !AllOf(*port, "0123456789") || std::stoul(*port) < 1 || std::stoul(*port) > 65535)
            return std::nullopt;
        t.port = static_cast<uint16_t>(std::stoul(*port));
    }
    // The fragment names a part of the answer for the client; it is never sent.
    const std::string path = end == std::string::npos ? "" : url.substr(end, url.find('#', end) - end);
    if (path.empty() || path.front() == '?')
        t.path = "/";
    // Bytes that may not stand in a request line go percent-encoded.
    for (unsigned char c : path) {
        if (c > ' ' && c < 0x7F) {
            t.path += static_cast<char>(c);
        } else {
            static constexpr char kHex[] = "0123456789ABCDEF";
            t.path += {'%', kHex[c >> 4], kHex[c & 15]};
        }
    }
    return t;
}

// A redirect's Location against the URL it came from: absolute, scheme-relative, host-relative
// or relative to the current path's folder.
std::string Resolve(const std::string& base, const std::string& location)
{
    const auto colon = location.find(':');
    const auto slash = location.find('/');
    if (colon != std::string::npos && (slash == std::string::npos || colon < slash))
        return location;  // has a scheme of its own; Parse accepts http and https only
    const auto schemeEnd = base.find("://");
    if (schemeEnd == std::string::npos)
        return {};
    if (location.rfind("//", 0) == 0)
        return base.substr(0, schemeEnd + 1) + location;
    const auto pathStart = base.find('/', schemeEnd + 3);
    const std::string origin = pathStart == std::string::npos ? base : base.substr(0, pathStart);
    if (location.rfind("/", 0) == 0)
        return origin + location;
    std::string path = pathStart == std::string::npos ? "/" : base.substr(pathStart);
    path = path.substr(0, path.find_first_of("?#"));
    return origin + path.substr(0, path.rfind('/') + 1) + location;
}

// --- The proxy, from the settings that Windows keeps.

struct Proxy {
    std::string host;
    uint16_t port = 80;
};

std::string Taken(LPWSTR global)
{
    if (!global)
        return {};
    const std::string s = files::Utf8(global);
    ::GlobalFree(global);
    return s;
}

// Whether `name` matches `pattern`, where "*" stands for any run of characters, in any case.
bool Matches(const std::string& name, const std::string& pattern)
{
    if (pattern.empty())
        return name.empty();
    if (pattern.front() == '*')
        return Matches(name, pattern.substr(1)) || (!name.empty() && Matches(name.substr(1), pattern));
    return !name.empty() && Lower(name.substr(0, 1)) == Lower(pattern.substr(0, 1)) &&
           Matches(name.substr(1), pattern.substr(1));
}

std::vector<std::string> Split(const std::string& s, const char* separators)
{
    std::vector<std::string> parts;
    for (std::size_t at = 0; at < s.size();) {
        const std::size_t end = std::min(s.find_first_of(separators, at), s.size());
        if (end > at)
            parts.push_back(s.substr(at, end - at));
        at = end + 1;
    }
    return parts;
}

// The proxy for `target`: the user's setting (Internet Options, what browsers use), else the
// system's default (what `netsh winhttp set proxy` writes). A list may name one proxy for all
// schemes ("host:port") or one a scheme ("http=host:port;https=host:port"). Loopback names, the
// names on the bypass list, and, for "<local>" there, names without a dot go direct. An
// automatic configuration (a script, or detection) is not run.
std::optional<Proxy> ProxyFor(const Target& target)
{
    std::string list;
    std::string bypass;
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG user{};
    if (::WinHttpGetIEProxyConfigForCurrentUser(&user)) {
        Taken(user.lpszAutoConfigUrl);
        list = Taken(user.lpszProxy);
        bypass = Taken(user.lpszProxyBypass);
    }
    if (list.empty()) {
        WINHTTP_PROXY_INFO system{};
        if (::WinHttpGetDefaultProxyConfiguration(&system)) {
            std::string systemList = Taken(system.lpszProxy);
            std::string systemBypass = Taken(system.lpszProxyBypass);
            if (system.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY)
                list = std::move(systemList), bypass = std::move(systemBypass);
        }
    }
    const std::string host = Lower(target.host);
    if (list.empty() || host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0)
        return std::nullopt;
    for (const std::string& entry : Split(bypass, "; \t\r\n,")) {
        if (entry == "<local>" ? host.find('.') == std::string::npos && host.find(':') == std::string::npos
                               : Matches(host, entry) || Matches(target.Authority(), entry))
            return std::nullopt;
    }
    const std::string scheme = target.secure ? "https" : "http";
    std::optional<std::string> chosen;
    for (const std::string& entry : Split(list, "; \t\r\n")) {
        const std::size_t equals = entry.find('=');
        if (equals == std::string::npos) {
            if (!chosen)
                chosen = entry;
        } else if (Lower(entry.substr(0, equals)) == scheme) {
            chosen = entry.substr(equals + 1);
            break;
        }
    }
    if (!chosen)
        return std::nullopt;
    const std::size_t schemeEnd = chosen->find("://");
    if (schemeEnd != std::string::npos) {
        if (Lower(chosen->substr(0, schemeEnd)) != "http")
            return std::nullopt;  // only a proxy spoken to in plain HTTP
    }
    const std::optional<Target> proxy = Parse(schemeEnd == std::string::npos ? "http://" + *chosen : *chosen);
    if (!proxy)
        return std::nullopt;
    return Proxy{proxy->host, proxy->port};
}

// --- One TCP connection whose every wait ends at the fetch's limits.

struct Limits {
    Clock::time_point end;           // of the whole transfer
    std::chrono::seconds connect{};  // to have a connection, name lookup included
    std::chrono::seconds stall{};    // without a byte received
};

bool WinsockReady()
{
    // Once per process, never undone: a name lookup given up may still run on its own thread.
    static const bool ready = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ready;
}

// The system's addresses for a name, looked up on a thread of its own, since the lookup itself
// cannot be bounded in time: one that outlasts its limit is left to end on its own.
struct Lookup {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    addrinfo* result = nullptr;
    ~Lookup()
    {
        if (result)
            ::freeaddrinfo(result);
    }
};

std::shared_ptr<Lookup> LookUp(const std::string& host, uint16_t port, Clock::time_point until)
{
    auto lookup = std::make_shared<Lookup>();
    std::thread([lookup, host, port] {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_protocol = IPPROTO_TCP;
        addrinfo* result = nullptr;
        if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &result) != 0)
            result = nullptr;
        const std::lock_guard lock(lookup->mutex);
        lookup->result = result;
        lookup->finished = true;
        lookup->done.notify_all();
    }).detach();
    std::unique_lock lock(lookup->mutex);
    if (!lookup->done.wait_until(lock, until, [&] { return lookup->finished; }))
        return nullptr;
    return lookup;
}

// Waits until `socket` can be written (or has connected) or read, or `until`.
bool WaitFor(SOCKET socket, bool write, Clock::time_point until)
{
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(until - Clock::now()).count();
        if (left <= 0)
            return false;
        fd_set ready;
        fd_set failed;
        FD_ZERO(&ready);
        FD_ZERO(&failed);
        FD_SET(socket, &ready);
        FD_SET(socket, &failed);
        const long long slice = std::min<long long>(left, 1'000'000);
        timeval timeout{static_cast<long>(slice / 1'000'000), static_cast<long>(slice % 1'000'000)};
        const int n = ::select(0, write ? nullptr : &ready, write ? &ready : nullptr, &failed, &timeout);
        if (n == SOCKET_ERROR)
            return false;
        if (n > 0)
            return FD_ISSET(socket, &ready) != 0;
    }
}

// A connection as the HTTP code sees it.
class Channel {
public:
    virtual ~Channel() = default;
    virtual bool Send(const std::string& bytes) = 0;
    // Some bytes into `out`: their number, 0 at the server's orderly end, -1 after an error or
    // once a limit has passed.
    virtual int Receive(char* out, int size) = 0;
};

class Link : public Channel {
public:
    explicit Link(const Limits& limits) : limits_(limits) {}
    ~Link()
    {
        if (socket_ != INVALID_SOCKET)
            ::closesocket(socket_);
    }
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    bool Connect(const std::string& host, uint16_t port)
    {
        const Clock::time_point until = std::min(limits_.end, Clock::now() + limits_.connect);
        const std::shared_ptr<Lookup> lookup = LookUp(host, port, until);
        if (!lookup)
            return false;
        for (const addrinfo* a = lookup->result; a; a = a->ai_next) {
            socket_ = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
            if (socket_ == INVALID_SOCKET)
                continue;
            u_long nonBlocking = 1;
            int error = 0;
            int length = sizeof error;
            if (::ioctlsocket(socket_, FIONBIO, &nonBlocking) == 0 &&
                (::connect(socket_, a->ai_addr, static_cast<int>(a->ai_addrlen)) == 0 ||
                 (::WSAGetLastError() == WSAEWOULDBLOCK && WaitFor(socket_, true, until) &&
                  ::getsockopt(socket_, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) == 0 &&
                  error == 0))) {
                lastByte_ = Clock::now();
                return true;
            }
            ::closesocket(socket_);
            socket_ = INVALID_SOCKET;
        }
        return false;
    }

    bool Send(const std::string& bytes) override
    {
        for (std::size_t sent = 0; sent < bytes.size();) {
            if (!WaitFor(socket_, true, std::min(limits_.end, Clock::now() + limits_.stall)))
                return false;
            const int n = ::send(socket_, bytes.data() + sent, static_cast<int>(bytes.size() - sent), 0);
            if (n == SOCKET_ERROR && ::WSAGetLastError() != WSAEWOULDBLOCK)
                return false;
            sent += n > 0 ? static_cast<std::size_t>(n) : 0;
        }
        // The wait for the answer counts from here.
        lastByte_ = Clock::now();
        return true;
    }

    int Receive(char* out, int size) override
    {
        for (;;) {
            if (!WaitFor(socket_, false, std::min(limits_.end, lastByte_ + limits_.stall)))
                return -1;
            const int n = ::recv(socket_, out, size, 0);
            if (n > 0)
                lastByte_ = Clock::now();
            if (n >= 0)
                return n;
            if (::WSAGetLastError() != WSAEWOULDBLOCK)
                return -1;
        }
    }

private:
    const Limits& limits_;
    SOCKET socket_ = INVALID_SOCKET;
    Clock::time_point lastByte_;
};

// --- TLS over a connection, by the system's Schannel.

class Tls : public Channel {
public:
    explicit Tls(Link& link) : link_(link) {}
    ~Tls() override
    {
        if (context_)
            ::DeleteSecurityContext(&context_.value());
        if (credentials_)
            ::FreeCredentialsHandle(&credentials_.value());
    }
    Tls(const Tls&) = delete;
    Tls& operator=(const Tls&) = delete;

    // The handshake with the server named `host`, whose certificate must be valid for that name
    // and lead to a root the system trusts.
    bool Handshake(const std::string& host)
    {
        SCHANNEL_CRED settings{};
        settings.dwVersion = SCHANNEL_CRED_VERSION;
        settings.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;
        CredHandle credentials;
        if (::AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND, nullptr,
                                        &settings, nullptr, nullptr, &credentials, nullptr) != SEC_E_OK)
            return false;
        credentials_ = credentials;
        const std::wstring name = files::Wide(host);
        if (!Negotiate(name.c_str(), true) || !Trusted(name))
            return false;
        return ::QueryContextAttributesW(&context_.value(), SECPKG_ATTR_STREAM_SIZES, &sizes_) == SEC_E_OK;
    }

    bool Send(const std::string& bytes) override
    {
        for (std::size_t at = 0; at < bytes.size();) {
            const std::size_t n = std::min<std::size_t>(bytes.size() - at, sizes_.cbMaximumMessage);
            std::string record(sizes_.cbHeader + n + sizes_.cbTrailer, '\0');
            std::memcpy(record.data() + sizes_.cbHeader, bytes.data() + at, n);
            SecBuffer parts[4] = {{sizes_.cbHeader, SECBUFFER_STREAM_HEADER, record.data()},
                                  {static_cast<ULONG>(n), SECBUFFER_DATA, record.data() + sizes_.cbHeader},
                                  {sizes_.cbTrailer, SECBUFFER_STREAM_TRAILER, record.data() + sizes_.cbHeader + n},
                                  {0, SECBUFFER_EMPTY, nullptr}};
            SecBufferDesc message{SECBUFFER_VERSION, 4, parts};
            if (::EncryptMessage(&context_.value(), 0, &message, 0) != SEC_E_OK)
                return false;
            record.resize(parts[0].cbBuffer + parts[1].cbBuffer + parts[2].cbBuffer);
            if (!link_.Send(record))
                return false;
            at += n;
        }
        return true;
    }

    int Receive(char* out, int size) override
    {
        for (;;) {
            if (!plain_.empty()) {
                const std::size_t n = std::min(plain_.size(), static_cast<std::size_t>(size));
                std::memcpy(out, plain_.data(), n);
                plain_.erase(0, n);
                return static_cast<int>(n);
            }
            if (!sealed_.empty()) {
                SecBuffer parts[4] = {{static_cast<ULONG>(sealed_.size()), SECBUFFER_DATA, sealed_.data()},
                                      {0, SECBUFFER_EMPTY, nullptr},
                                      {0, SECBUFFER_EMPTY, nullptr},
                                      {0, SECBUFFER_EMPTY, nullptr}};
                SecBufferDesc message{SECBUFFER_VERSION, 4, parts};
                const SECURITY_STATUS status = ::DecryptMessage(&context_.value(), &message, 0, nullptr);
                if (status == SEC_I_CONTEXT_EXPIRED)
                    return 0;  // the server's orderly end
                if (status == SEC_E_OK || status == SEC_I_RENEGOTIATE) {
                    std::string extra;
                    for (const SecBuffer& part : parts) {
                        if (part.BufferType == SECBUFFER_DATA)
                            plain_.append(static_cast<const char*>(part.pvBuffer), part.cbBuffer);
                        else if (part.BufferType == SECBUFFER_EXTRA)
                            extra.assign(sealed_.data() + sealed_.size() - part.cbBuffer, part.cbBuffer);
                    }
                    sealed_ = std::move(extra);
                    // A message of the handshake after its end (a TLS 1.3 ticket, say) goes back
                    // to it.
                    if (status == SEC_I_RENEGOTIATE) {
                        std::string input;
                        input.swap(sealed_);
                        if (!Negotiate(nullptr, false, std::move(input)))
                            return -1;
                    }
                    continue;
                }
                if (status != SEC_E_INCOMPLETE_MESSAGE)
                    return -1;
            }
            char bytes[16 * 1024];
            const int n = link_.Receive(bytes, sizeof bytes);
            // A connection closed without TLS's own end, between records: the HTTP framing
            // tells whether the body is whole. Within a record, it is cut.
            if (n <= 0)
                return n == 0 && sealed_.empty() ? 0 : -1;
            sealed_.append(bytes, static_cast<std::size_t>(n));
        }
    }

private:
    // Runs the handshake's exchange from `input` until the context is complete; what comes after
    // it stays for Receive.
    bool Negotiate(const wchar_t* host, bool first, std::string input = {})
    {
        const ULONG wanted = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                             ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_EXTENDED_ERROR;
        bool needMore = false;
        for (;;) {
            if (needMore) {
                char bytes[16 * 1024];
                const int n = link_.Receive(bytes, sizeof bytes);
                if (n <= 0)
                    return false;
                input.append(bytes, static_cast<std::size_t>(n));
            }
            SecBuffer in[2] = {{static_cast<ULONG>(input.size()), SECBUFFER_TOKEN, input.data()},
                               {0, SECBUFFER_EMPTY, nullptr}};
            SecBufferDesc inDesc{SECBUFFER_VERSION, 2, in};
            SecBuffer out{0, SECBUFFER_TOKEN, nullptr};
            SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &out};
            ULONG granted = 0;
            CtxtHandle context{};
            const SECURITY_STATUS status = ::InitializeSecurityContextW(
                &credentials_.value(), first ? nullptr : &context_.value(), const_cast<wchar_t*>(host), wanted, 0, 0,
                first ? nullptr : &inDesc, 0, first ? &context : &context_.value(), &outDesc, &granted, nullptr);
            if (first && (status == SEC_I_CONTINUE_NEEDED || status == SEC_E_OK))
                context_ = context;
            first = false;
            if (out.pvBuffer) {
                const std::string token(static_cast<const char*>(out.pvBuffer), out.cbBuffer);
                ::FreeContextBuffer(out.pvBuffer);
                if (!token.empty() && !link_.Send(token))
                    return false;
            }
            if (status == SEC_E_INCOMPLETE_MESSAGE) {
                needMore = true;
                continue;
            }
            if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED)
                return false;
            const std::string extra =
                in[1].BufferType == SECBUFFER_EXTRA ? input.substr(input.size() - in[1].cbBuffer) : std::string();
            if (status == SEC_E_OK) {
                sealed_ = extra + sealed_;
                return true;
            }
            input = extra;
            needMore = input.empty();
        }
    }

    // Whether the server's certificate is valid for `host` and leads to a root the system trusts.
    bool Trusted(const std::wstring& host)
    {
        PCCERT_CONTEXT certificate = nullptr;
        if (::QueryContextAttributesW(&context_.value(), SECPKG_ATTR_REMOTE_CERT_CONTEXT, &certificate) != SEC_E_OK ||
            !certificate)
            return false;
        char serverAuth[] = szOID_PKIX_KP_SERVER_AUTH;
        LPSTR usages[] = {serverAuth};
        CERT_CHAIN_PARA chainPara{};
        chainPara.cbSize = sizeof chainPara;
        chainPara.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
        chainPara.RequestedUsage.Usage.cUsageIdentifier = 1;
        chainPara.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
        PCCERT_CHAIN_CONTEXT chain = nullptr;
        bool trusted = ::CertGetCertificateChain(nullptr, certificate, nullptr, certificate->hCertStore, &chainPara, 0,
                                                 nullptr, &chain);
        if (trusted) {
            std::wstring name = host;
            HTTPSPolicyCallbackData https{};
            https.cbStruct = sizeof https;
            https.dwAuthType = AUTHTYPE_SERVER;
            https.pwszServerName = name.data();
            CERT_CHAIN_POLICY_PARA policy{};
            policy.cbSize = sizeof policy;
            policy.pvExtraPolicyPara = &https;
            CERT_CHAIN_POLICY_STATUS result{};
            result.cbSize = sizeof result;
            trusted = ::CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &result) &&
                      result.dwError == 0;
            ::CertFreeCertificateChain(chain);
        }
        ::CertFreeCertificateContext(certificate);
        return trusted;
    }

    Link& link_;
    std::optional<CredHandle> credentials_;
    std::optional<CtxtHandle> context_;
    SecPkgContext_StreamSizes sizes_{};
    std::string sealed_;  // received, not yet decrypted
    std::string plain_;   // decrypted, not yet handed out
};

// --- The answer, read from a connection.

class Reader {
public:
    explicit Reader(Channel& channel) : channel_(channel) {}

    // Whether every byte received has been read.
    bool Drained() const { return at_ == buffer_.size(); }

    // The next line, without its end; false at the end of the data, after an error, or for a
    // line longer than `max`.
    bool ReadLine(std::string& line, std::size_t max)
    {
        for (;;) {
            const std::size_t end = buffer_.find('\n', at_);
            if (end != std::string::npos && end - at_ <= max + 1) {
                line.assign(buffer_, at_, end - at_);
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                at_ = end + 1;
                return true;
            }
            if (buffer_.size() - at_ > max + 1 || !More())
                return false;
        }
    }

    // Exactly `count` bytes, handed to `sink`; false when they do not all come or the sink stops.
    template <class Sink>
    bool Read(uint64_t count, Sink& sink)
    {
        while (count > 0) {
            if (at_ == buffer_.size() && !More())
                return false;
            const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(count, buffer_.size() - at_));
            if (!sink(buffer_.data() + at_, n))
                return false;
            at_ += n;
            count -= n;
        }
        return true;
    }

    // Every byte up to the server's orderly end of the connection.
    template <class Sink>
    bool ReadToEnd(Sink& sink)
    {
        for (;;) {
            if (at_ < buffer_.size() && !sink(buffer_.data() + at_, buffer_.size() - at_))
                return false;
            at_ = buffer_.size();
            if (!More())
                return ended_;
        }
    }

private:
    bool More()
    {
        buffer_.erase(0, at_);
        at_ = 0;
        char bytes[64 * 1024];
        const int n = channel_.Receive(bytes, sizeof bytes);
        ended_ = n == 0;
        if (n <= 0)
            return false;
        buffer_.append(bytes, static_cast<std::size_t>(n));
        return true;
    }

    Channel& channel_;
    std::string buffer_;
    std::size_t at_ = 0;
    bool ended_ = false;
};

struct Head {
    int status = 0;
    std::vector<std::string> contentLengths;
    std::vector<std::string> transferCodings;  // each one lower case
    std::vector<std::string> contentEncodings;
    std::vector<std::string> locations;
};

// The head of the final answer: interim ones (100 Continue, 103 Early Hints...) are passed over.
bool ReadHead(Reader& in, Head& head)
{
    for (;;) {
        std::string line;
        if (!in.ReadLine(line, kMaxLine))
            return false;
        // "HTTP/1.x", a three-digit status, and a reason that may be empty.
        if (line.size() < 12 || line.compare(0, 7, "HTTP/1.") != 0 || line[8] != ' ' ||
            !AllOf(line.substr(9, 3), "0123456789") || (line.size() > 12 && line[12] != ' '))
            return false;
        head = {};
        head.status = std::stoi(line.substr(9, 3));
        for (std::size_t size = 0;;) {
            if (!in.ReadLine(line, kMaxLine))
                return false;
            if (line.empty())
                break;
            size += line.size();
            const std::size_t colon = line.find(':');
            // A line folded onto the one before, or without a name, is not taken apart.
            if (size > kMaxHead || colon == std::string::npos || colon == 0 || line[0] == ' ' || line[0] == '\t')
                return false;
            const std::string name = Lower(line.substr(0, colon));
            const std::string value = Trimmed(line.substr(colon + 1));
            if (name == "content-length")
                head.contentLengths.push_back(value);
            else if (name == "content-encoding")
                head.contentEncodings.push_back(value);
            else if (name == "location")
                head.locations.push_back(value);
            else if (name == "transfer-encoding")
                for (const std::string& coding : Split(value, ","))
                    if (!Trimmed(coding).empty())
                        head.transferCodings.push_back(Lower(Trimmed(coding)));
        }
        if (head.status >= 200)
            return true;
        if (head.status < 100 || head.status == 101)  // no change of protocol was asked for
            return false;
    }
}

// A chunked body, through its last chunk and the empty line after its trailers.
template <class Sink>
bool ReadChunked(Reader& in, Sink& sink)
{
    std::string line;
    for (;;) {
        if (!in.ReadLine(line, kMaxLine))
            return false;
        const std::string size = Trimmed(line.substr(0, line.find(';')));
        if (size.size() > 15 || !AllOf(size, "0123456789abcdefABCDEF"))
            return false;
        const uint64_t bytes = std::stoull(size, nullptr, 16);
        if (bytes == 0)
            break;
        if (!in.Read(bytes, sink) || !in.ReadLine(line, 0) || !line.empty())
            return false;
    }
    for (std::size_t size = 0;;) {
        if (!in.ReadLine(line, kMaxLine))
            return false;
        if (line.empty())
            return true;
        if ((size += line.size()) > kMaxHead)
            return false;
    }
}

// One request; the decoded body of a 200 answer written to `file`, or the redirect to take.
enum class Outcome { Body, Redirect, Failed };

Outcome Request(const Target& target, const Limits& limits, const DownloadOptions& options, std::FILE* file,
                int64_t& written, std::string& location)
{
    const std::optional<Proxy> proxy = ProxyFor(target);
    Link link(limits);
    if (!link.Connect(proxy ? proxy->host : target.host, proxy ? proxy->port : target.port))
        return Outcome::Failed;
    Channel* channel = &link;
    std::unique_ptr<Tls> tls;
    if (target.secure) {
        // Through a proxy, TLS runs in a tunnel that the proxy opens to the server.
        if (proxy) {
            const std::string authority = (target.host.find(':') == std::string::npos ? target.host
                                                                                      : "[" + target.host + "]") +
                                          ":" + std::to_string(target.port);
            Reader answer(link);
            Head head;
            if (!link.Send("CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n") ||
                !ReadHead(answer, head) || head.status != 200 || !answer.Drained())
                return Outcome::Failed;
        }
        tls = std::make_unique<Tls>(link);
        if (!tls->Handshake(target.host))
            return Outcome::Failed;
        channel = tls.get();
    }
    // A proxy is given the whole URL, unless it only carries a tunnel. Only the encodings decoded
    // below are asked for.
    const std::string request = "GET " + (proxy && !target.secure ? target.Url() : target.path) +
                                " HTTP/1.1\r\nHost: " + target.Authority() +
                                "\r\nUser-Agent: homothety/" HOMOTHETY_VERSION
                                "\r\nAccept: */*\r\nAccept-Encoding: gzip, deflate\r\nConnection: close\r\n\r\n";
    if (!channel->Send(request))
        return Outcome::Failed;
    Reader in(*channel);
    Head head;
    if (!ReadHead(in, head))
        return Outcome::Failed;
    const int status = head.status;
    if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
        if (head.locations.size() != 1)
            return Outcome::Failed;
        location = head.locations.front();
        return Outcome::Redirect;
    }
    // 200 only: 204 has no picture, 206 only a part of one.
    if (status != 200)
        return Outcome::Failed;

    BodyDecoder decoder;
    if (!decoder.Start(head.contentEncodings))
        return Outcome::Failed;  // an encoding that was not asked for, or more than one
    const auto keep = [&](const char* data, std::size_t size) {
        if (static_cast<int64_t>(size) > options.maxBytes - written || std::fwrite(data, 1, size, file) != size)
            return false;
        written += static_cast<int64_t>(size);
        return true;
    };
    auto store = [&](const char* data, std::size_t size) { return decoder.Feed(data, size, keep); };
    // The body ends with its last chunk, at its length, or, with neither, when the server closes
    // the connection; a body that ends otherwise is cut.
    bool whole = false;
    if (!head.transferCodings.empty()) {
        if (head.transferCodings != std::vector<std::string>{"chunked"})
            return Outcome::Failed;
        whole = ReadChunked(in, store);
    } else if (!head.contentLengths.empty()) {
        // Two lengths that differ leave the end of the body in doubt.
        for (const std::string& length : head.contentLengths)
            if (length != head.contentLengths.front() || length.size() > 18 || !AllOf(length, "0123456789"))
                return Outcome::Failed;
        // A body announced longer than the cap is not waited for, as libcurl does not.
        const uint64_t length = std::stoull(head.contentLengths.front());
        if (length > static_cast<uint64_t>(options.maxBytes))
            return Outcome::Failed;
        whole = in.Read(length, store);
    } else {
        whole = in.ReadToEnd(store);
    }
    return whole && decoder.Complete() ? Outcome::Body : Outcome::Failed;
}

// Whether the `size` bytes written to `file` are a picture of at least 1 x 1 pixels; read from
// the file's mapping, so that only the raster takes memory.
bool IsPicture(std::FILE* file, int64_t size, uint64_t maxPixels)
{
    if (std::fflush(file) != 0 || size <= 0)
        return false;
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file)));
    const HANDLE mapping = ::CreateFileMappingW(handle, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (!mapping)
        return false;
    const auto length = static_cast<std::size_t>(size);
    const void* bytes = ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, length);
    bool picture = false;
    if (bytes) {
        try {
            const picture::Bitmap bitmap = picture::ReadBmp(static_cast<const uint8_t*>(bytes), length, maxPixels);
            picture = bitmap.Width() > 0 && bitmap.Height() > 0;
        } catch (const errors::Error&) {
        }
        ::UnmapViewOfFile(bytes);
    }
    ::CloseHandle(mapping);
    return picture;
}

}  // namespace

bool Transfer(const std::string& url, const std::string& localPath, const DownloadOptions& options)
{
    if (url.empty()) {
        // Nothing to fetch, but what a killed run left beside the picture still goes.
        files::RemoveLeftoverFilesBeside(localPath);
        return false;
    }
    if (!WinsockReady())
        return false;
    const Limits limits{Clock::now() + std::chrono::seconds(options.totalTimeoutSeconds),
                        std::chrono::seconds(options.connectTimeoutSeconds),
                        std::chrono::seconds(options.stallSeconds)};
    // The body goes to a hidden file beside the picture as it comes, decoded. Only a regular file
    // is replaced: a device or a pipe under the picture's name is left alone.
    files::FileReplacement file(localPath, files::FileReplacement::NotRegular::Refuse);
    int64_t written = 0;
    std::string current = url;
    for (long redirects = 0;; ++redirects) {
        const std::optional<Target> target = Parse(current);
        if (!target)
            return false;
        std::string location;
        const Outcome outcome = Request(*target, limits, options, file.Stream(), written, location);
        if (outcome == Outcome::Failed)
            return false;
        if (outcome == Outcome::Body)
            break;
        if (redirects == options.maxRedirects)
            return false;
        current = Resolve(target->Url(), location);
    }
    return IsPicture(file.Stream(), written, options.maxPixels) && file.Commit();
}

}  // namespace fetch
