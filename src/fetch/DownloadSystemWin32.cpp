// The download's system part on Windows: the proxy of the user's and of the system's settings,
// read through WinHTTP (an automatic configuration within a bound of its own) and handed to
// libcurl; the server's certificate checked through the system's chain engine and against
// OpenSSL's minimums, since Schannel does not check it by itself everywhere (Wine's passes a
// self-signed certificate); and the connection's byte count from Winsock.
#include "DownloadSystem.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>
#define SECURITY_WIN32
#include <schannel.h>
#include <security.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "files/WideNamesWin32.h"

namespace fetch {

namespace {

// Winsock's SIO_TCP_INFO and its record, TCP_INFO_v0, which the headers give only to programs
// built for Windows 10 1703 and later; on an older system the call fails and the count is unknown.
constexpr DWORD kTcpInfo = _WSAIORW(IOC_VENDOR, 39);
struct TcpInfo {
    int state;
    ULONG mss;
    ULONG64 connectionTimeMs;
    BOOLEAN timestampsEnabled;
    ULONG rttUs, minRttUs, bytesInFlight, cwnd, sndWnd, rcvWnd, rcvBuf;
    ULONG64 bytesOut;
    ULONG64 bytesIn;
    ULONG bytesReordered, bytesRetrans, fastRetrans, dupAcksIn, timeoutEpisodes;
    UCHAR synRetrans;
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

// A proxy list and the names that bypass it, as Windows keeps them.
struct Settings {
    std::string list;    // "host:port", or one a scheme: "http=host:port;https=host:port"
    std::string bypass;  // "<local>", names and "*" patterns
};

// What an automatic configuration gives for `url`: a configuration script at `script`, or the
// one that detection finds. Nothing when there is none or it cannot be run.
std::optional<Settings> AskWinHttp(const std::string& url, const std::wstring& script, bool detect, int timeoutMs)
{
    const HINTERNET session =
        ::WinHttpOpen(L"homothety", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (!session)
        return std::nullopt;
    // Bounds the script's download where WinHTTP keeps to them (Wine's does not).
    ::WinHttpSetTimeouts(session, timeoutMs, timeoutMs, timeoutMs, timeoutMs);
    WINHTTP_AUTOPROXY_OPTIONS automatic{};
    automatic.dwFlags =
        (script.empty() ? 0 : WINHTTP_AUTOPROXY_CONFIG_URL) | (detect ? WINHTTP_AUTOPROXY_AUTO_DETECT : 0);
    if (detect)
        automatic.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    automatic.lpszAutoConfigUrl = script.empty() ? nullptr : script.c_str();
    automatic.fAutoLogonIfChallenged = TRUE;
    WINHTTP_PROXY_INFO found{};
    std::optional<Settings> settings;
    if (::WinHttpGetProxyForUrl(session, files::Wide(url).c_str(), &automatic, &found)) {
        settings = Settings{Taken(found.lpszProxy), Taken(found.lpszProxyBypass)};
        if (found.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY)
            settings = Settings{};
    }
    ::WinHttpCloseHandle(session);
    return settings;
}

// The same within `bound`: a script that comes later or never is given up, as browsers give up
// theirs after a few seconds, and the lookup is left to end on a thread of its own. The fetch
// then goes on as without an automatic configuration: through the user's own proxy, if any, else
// direct.
std::optional<Settings> Automatic(const std::string& url, const std::wstring& script, bool detect,
                                  std::chrono::milliseconds bound)
{
    struct Lookup {
        std::mutex mutex;
        std::condition_variable ended;
        bool done = false;
        std::optional<Settings> settings;
    };
    const auto lookup = std::make_shared<Lookup>();
    const int timeoutMs = static_cast<int>(std::max<std::chrono::milliseconds::rep>(bound.count(), 1));
    try {
        std::thread([lookup, url, script, detect, timeoutMs] {
            std::optional<Settings> settings = AskWinHttp(url, script, detect, timeoutMs);
            const std::lock_guard lock(lookup->mutex);
            lookup->settings = std::move(settings);
            lookup->done = true;
            lookup->ended.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return std::nullopt;
    }
    std::unique_lock lock(lookup->mutex);
    if (!lookup->ended.wait_for(lock, bound, [&lookup] { return lookup->done; }))
        return std::nullopt;
    return lookup->settings;
}

// The user's settings (Internet Options, what browsers use), an automatic configuration first;
// else the system's default (what `netsh winhttp set proxy` writes).
Settings ProxySettings(const std::string& url, std::chrono::milliseconds lookup)
{
    Settings settings;
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG user{};
    if (::WinHttpGetIEProxyConfigForCurrentUser(&user)) {
        const std::string script = Taken(user.lpszAutoConfigUrl);
        settings = {Taken(user.lpszProxy), Taken(user.lpszProxyBypass)};
        if (user.fAutoDetect || !script.empty())
            if (const std::optional<Settings> automatic = Automatic(url, files::Wide(script), user.fAutoDetect, lookup))
                return *automatic;
    }
    if (settings.list.empty()) {
        WINHTTP_PROXY_INFO system{};
        if (::WinHttpGetDefaultProxyConfiguration(&system)) {
            Settings systemSettings{Taken(system.lpszProxy), Taken(system.lpszProxyBypass)};
            if (system.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY)
                settings = std::move(systemSettings);
        }
    }
    return settings;
}

// Whether `host` is this machine by its name or address: "localhost" and the names under it
// (which libcurl, as the system, takes for loopback themselves), 127.0.0.0/8 and ::1. A proxy
// would reach its own machine instead.
bool Loopback(std::string host)
{
    if (!host.empty() && host.back() == '.')
        host.pop_back();
    const std::string local = "localhost";
    return host == local ||
           (host.size() > local.size() &&
            host.compare(host.size() - local.size() - 1, std::string::npos, "." + local) == 0) ||
           host == "::1" || host.rfind("127.", 0) == 0;
}

bool Bypassed(const UrlParts& target, const std::string& bypass)
{
    const std::string& host = target.host;
    for (const std::string& entry : Split(bypass, "; \t\r\n,"))
        if (entry == "<local>" ? host.find('.') == std::string::npos && host.find(':') == std::string::npos
                               : Matches(host, entry) || Matches(target.authority, entry))
            return true;
    return false;
}

// Whether `pattern`, a DNS name that a certificate gives, names `host`: the same name in any
// case, or "*" as the whole first label of a name of three labels or more, standing for one
// label. "*.pic.test" names "a.pic.test", never "pic.test" nor "a.b.pic.test"; and "*.test"
// names nothing, since a wildcard right under a top-level name would stand for a whole domain
// of names that no one holds.
bool NamesHost(const std::string& pattern, const std::string& host)
{
    if (pattern.rfind("*.", 0) != 0)
        return Lower(pattern) == host;
    const std::string rest = Lower(pattern.substr(1));  // ".pic.test"
    const std::size_t dot = host.find('.');
    return rest.find('.', 1) != std::string::npos && rest.find('*') == std::string::npos && dot > 0 &&
           dot != std::string::npos && host.substr(dot) == rest;
}

// Whether the certificate names `host`: an IPv4 or IPv6 address among its subject alternative
// names' addresses, or a host name among their DNS names (its common name when it has no such
// extension). The system's SSL policy compares the names of hosts only, and a wildcard more
// broadly than OpenSSL does.
bool NamesHost(PCCERT_CONTEXT certificate, const std::string& host)
{
    unsigned char address[16];
    DWORD size = 0;
    if (::inet_pton(AF_INET, host.c_str(), address) == 1)
        size = 4;
    else if (::inet_pton(AF_INET6, host.c_str(), address) == 1)
        size = 16;
    const CERT_EXTENSION* extension = ::CertFindExtension(szOID_SUBJECT_ALT_NAME2, certificate->pCertInfo->cExtension,
                                                          certificate->pCertInfo->rgExtension);
    if (!extension) {
        wchar_t common[256] = L"";
        ::CertGetNameStringW(certificate, CERT_NAME_ATTR_TYPE, 0, const_cast<char*>(szOID_COMMON_NAME), common, 256);
        return size == 0 && NamesHost(files::Utf8(common), host);
    }
    CERT_ALT_NAME_INFO* names = nullptr;
    DWORD length = 0;
    if (!::CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, extension->Value.pbData, extension->Value.cbData,
                               CRYPT_DECODE_ALLOC_FLAG, nullptr, &names, &length))
        return false;
    bool named = false;
    for (DWORD i = 0; i < names->cAltEntry; ++i) {
        const CERT_ALT_NAME_ENTRY& entry = names->rgAltEntry[i];
        if (size > 0)
            named = named || (entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS && entry.IPAddress.cbData == size &&
                              std::memcmp(entry.IPAddress.pbData, address, size) == 0);
        else
            named = named || (entry.dwAltNameChoice == CERT_ALT_NAME_DNS_NAME &&
                              NamesHost(files::Utf8(entry.pwszDNSName), host));
    }
    ::LocalFree(names);
    return named;
}

// A signature over a digest that collisions have been found for: SHA-1, MD5, MD4 and MD2, with
// RSA, DSA or ECDSA.
bool WeakSignature(const char* algorithm)
{
    static const char* const weak[] = {
        "1.2.840.113549.1.1.2", "1.2.840.113549.1.1.3", "1.2.840.113549.1.1.4", "1.2.840.113549.1.1.5",  // RSA
        "1.3.14.3.2.3",         "1.3.14.3.2.13",        "1.3.14.3.2.15",        "1.3.14.3.2.27",
        "1.3.14.3.2.29",  // the same, under their older names
        szOID_X957_SHA1DSA,     szOID_ECDSA_SHA1,
    };
    return std::any_of(std::begin(weak), std::end(weak),
                       [algorithm](const char* oid) { return std::strcmp(algorithm, oid) == 0; });
}

// Whether the chain holds to the minimums that OpenSSL keeps at its default security level on
// Linux: RSA and DSA keys of 2048 bits or more, and no weak signature but the root's own, which
// nothing relies on (the root is trusted as it is).
bool StrongEnough(const CERT_CHAIN_CONTEXT& chain)
{
    for (DWORD c = 0; c < chain.cChain; ++c) {
        const CERT_SIMPLE_CHAIN& simple = *chain.rgpChain[c];
        for (DWORD e = 0; e < simple.cElement; ++e) {
            const CERT_INFO& info = *simple.rgpElement[e]->pCertContext->pCertInfo;
            const char* key = info.SubjectPublicKeyInfo.Algorithm.pszObjId;
            const bool root = c + 1 == chain.cChain && e + 1 == simple.cElement;
            if ((std::strcmp(key, szOID_RSA_RSA) == 0 || std::strcmp(key, szOID_X957_DSA) == 0) &&
                ::CertGetPublicKeyLength(X509_ASN_ENCODING,
                                         const_cast<CERT_PUBLIC_KEY_INFO*>(&info.SubjectPublicKeyInfo)) < 2048)
                return false;
            if (!root && WeakSignature(info.SignatureAlgorithm.pszObjId))
                return false;
        }
    }
    return true;
}

// The chain engine's own verdict, which the SSL policy does not always read (Wine's passes a
// chain that ends at no trusted root): every error but a revocation status that is not known.
// Revocation is checked as far as the system already knows it (the handshake asked, at its
// best), without going out to the network again.
constexpr DWORD kRevocationUnknown = CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;
// SECURITY_FLAG_IGNORE_REVOCATION of the SSL policy, which wininet.h names; that header and
// winhttp.h do not go together.
constexpr DWORD kPolicyIgnoresRevocation = 0x00000080;

// Whether `certificate` leads to a root the system trusts, is valid now for a server, names
// `host`, and is strong enough.
bool ChainTrusted(PCCERT_CONTEXT certificate, const std::string& host)
{
    char serverAuth[] = szOID_PKIX_KP_SERVER_AUTH;
    LPSTR usages[] = {serverAuth};
    CERT_CHAIN_PARA chainPara{};
    chainPara.cbSize = sizeof chainPara;
    chainPara.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
    chainPara.RequestedUsage.Usage.cUsageIdentifier = 1;
    chainPara.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    if (!::CertGetCertificateChain(
            nullptr, certificate, nullptr, certificate->hCertStore, &chainPara,
            CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT | CERT_CHAIN_REVOCATION_CHECK_CACHE_ONLY, nullptr, &chain))
        return false;
    unsigned char bytes[16];
    const bool address =
        ::inet_pton(AF_INET, host.c_str(), bytes) == 1 || ::inet_pton(AF_INET6, host.c_str(), bytes) == 1;
    std::wstring name = files::Wide(host);
    HTTPSPolicyCallbackData https{};
    https.cbStruct = sizeof https;
    https.dwAuthType = AUTHTYPE_SERVER;
    // The policy compares host names only: NamesHost compares an address.
    https.fdwChecks = address ? SECURITY_FLAG_IGNORE_CERT_CN_INVALID : 0;
    // Revocation as the chain's status tells it, below.
    https.fdwChecks |= kPolicyIgnoresRevocation;
    https.pwszServerName = name.data();
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.pvExtraPolicyPara = &https;
    CERT_CHAIN_POLICY_STATUS result{};
    result.cbSize = sizeof result;
    const bool trusted = (chain->TrustStatus.dwErrorStatus & ~kRevocationUnknown) == 0 && StrongEnough(*chain) &&
                         NamesHost(certificate, host) &&
                         ::CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &result) &&
                         result.dwError == 0;
    ::CertFreeCertificateChain(chain);
    return trusted;
}

// Says, once for each setting, that the proxy it names cannot carry the fetch.
void SayUnusable(const std::string& list)
{
    static std::mutex mutex;
    static std::set<std::string> said;
    const std::lock_guard lock(mutex);
    if (said.insert(list).second)
        std::fprintf(stderr,
                     "homothety: the proxy setting \"%s\" names no HTTP proxy, the only kind the fetch can use; "
                     "the picture is fetched without a proxy\n",
                     list.c_str());
}

}  // namespace

std::optional<std::string> ProxyFor(const std::string& url, const UrlParts& target, std::chrono::milliseconds lookup)
{
    // This machine goes direct whatever the settings: no configuration script is waited for.
    if (Loopback(target.host))
        return std::string();
    const Settings settings = ProxySettings(url, lookup);
    if (settings.list.empty() || Bypassed(target, settings.bypass))
        return std::string();
    std::optional<std::string> chosen;
    bool socks = false;  // which Windows takes for every scheme without a proxy of its own
    for (const std::string& entry : Split(settings.list, "; \t\r\n")) {
        const std::size_t equals = entry.find('=');
        if (equals == std::string::npos) {
            if (!chosen)
                chosen = entry;
        } else if (Lower(entry.substr(0, equals)) == target.scheme) {
            chosen = entry.substr(equals + 1);
            break;
        } else {
            socks = socks || Lower(entry.substr(0, equals)) == "socks";
        }
    }
    // Only a proxy spoken to in plain HTTP; https goes through it in a CONNECT tunnel.
    if (!chosen || (chosen->find("://") != std::string::npos && Lower(*chosen).rfind("http://", 0) != 0)) {
        if (chosen || socks)
            SayUnusable(settings.list);
        return std::string();
    }
    return chosen;
}

bool ServerTrusted(CURL* curl, const std::string& host)
{
    curl_tlssessioninfo* session = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_TLS_SSL_PTR, &session) != CURLE_OK || !session ||
        session->backend != CURLSSLBACKEND_SCHANNEL || !session->internals)
        return false;
    PCCERT_CONTEXT certificate = nullptr;
    if (::QueryContextAttributesW(static_cast<CtxtHandle*>(session->internals), SECPKG_ATTR_REMOTE_CERT_CONTEXT,
                                  &certificate) != SEC_E_OK ||
        !certificate)
        return false;
    const bool trusted = ChainTrusted(certificate, host);
    ::CertFreeCertificateContext(certificate);
    return trusted;
}

bool WatchCloseNotify(CURL*, bool& notified)
{
    // libcurl over Schannel fails a read that ends without one ("missing close_notify").
    notified = true;
    return true;
}

std::optional<uint64_t> BytesReceived(curl_socket_t socket)
{
    DWORD version = 0;
    TcpInfo info{};
    DWORD returned = 0;
    if (::WSAIoctl(socket, kTcpInfo, &version, sizeof version, &info, sizeof info, &returned, nullptr, nullptr) != 0 ||
        returned < offsetof(TcpInfo, bytesIn) + sizeof info.bytesIn)
        return std::nullopt;
    return info.bytesIn;
}

}  // namespace fetch
