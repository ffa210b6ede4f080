// The download's system part on Windows: the proxy of the user's and of the system's settings,
// read through WinHTTP and handed to libcurl; the server's certificate checked through the
// system's chain engine, since Schannel does not check it by itself everywhere (Wine's passes a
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
#include <cstring>
#include <memory>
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
std::optional<Settings> Automatic(const std::string& url, const std::wstring& script, bool detect)
{
    const HINTERNET session =
        ::WinHttpOpen(L"homothety", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (!session)
        return std::nullopt;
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

// The user's settings (Internet Options, what browsers use), an automatic configuration first;
// else the system's default (what `netsh winhttp set proxy` writes).
Settings ProxySettings(const std::string& url)
{
    Settings settings;
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG user{};
    if (::WinHttpGetIEProxyConfigForCurrentUser(&user)) {
        const std::string script = Taken(user.lpszAutoConfigUrl);
        settings = {Taken(user.lpszProxy), Taken(user.lpszProxyBypass)};
        if (user.fAutoDetect || !script.empty())
            if (const std::optional<Settings> automatic = Automatic(url, files::Wide(script), user.fAutoDetect))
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

bool Bypassed(const UrlParts& target, const std::string& bypass)
{
    const std::string& host = target.host;
    if (host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0)
        return true;
    for (const std::string& entry : Split(bypass, "; \t\r\n,"))
        if (entry == "<local>" ? host.find('.') == std::string::npos && host.find(':') == std::string::npos
                               : Matches(host, entry) || Matches(target.authority, entry))
            return true;
    return false;
}

// The certificate's subject alternative names hold `host`, an IPv4 or IPv6 address: the system's
// SSL policy compares the names of hosts only.
bool NamesAddress(PCCERT_CONTEXT certificate, const std::string& host)
{
    unsigned char address[16];
    DWORD size = 0;
    if (::inet_pton(AF_INET, host.c_str(), address) == 1)
        size = 4;
    else if (::inet_pton(AF_INET6, host.c_str(), address) == 1)
        size = 16;
    const CERT_EXTENSION* extension = ::CertFindExtension(szOID_SUBJECT_ALT_NAME2, certificate->pCertInfo->cExtension,
                                                          certificate->pCertInfo->rgExtension);
    CERT_ALT_NAME_INFO* names = nullptr;
    DWORD length = 0;
    if (size == 0 || !extension ||
        !::CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, extension->Value.pbData, extension->Value.cbData,
                               CRYPT_DECODE_ALLOC_FLAG, nullptr, &names, &length))
        return false;
    bool named = false;
    for (DWORD i = 0; i < names->cAltEntry; ++i) {
        const CERT_ALT_NAME_ENTRY& entry = names->rgAltEntry[i];
        named = named || (entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS && entry.IPAddress.cbData == size &&
                          std::memcmp(entry.IPAddress.pbData, address, size) == 0);
    }
    ::LocalFree(names);
    return named;
}

// Whether `certificate` leads to a root the system trusts, is valid now for a server, and names
// `host`.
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
    if (!::CertGetCertificateChain(nullptr, certificate, nullptr, certificate->hCertStore, &chainPara, 0, nullptr,
                                   &chain))
        return false;
    const bool address = NamesAddress(certificate, host);
    std::wstring name = files::Wide(host);
    HTTPSPolicyCallbackData https{};
    https.cbStruct = sizeof https;
    https.dwAuthType = AUTHTYPE_SERVER;
    https.fdwChecks = address ? SECURITY_FLAG_IGNORE_CERT_CN_INVALID : 0;
    https.pwszServerName = name.data();
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.pvExtraPolicyPara = &https;
    CERT_CHAIN_POLICY_STATUS result{};
    result.cbSize = sizeof result;
    const bool trusted =
        ::CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &result) && result.dwError == 0;
    ::CertFreeCertificateChain(chain);
    return trusted;
}

}  // namespace

std::optional<std::string> ProxyFor(const std::string& url, const UrlParts& target)
{
    const Settings settings = ProxySettings(url);
    if (settings.list.empty() || Bypassed(target, settings.bypass))
        return std::string();
    std::optional<std::string> chosen;
    for (const std::string& entry : Split(settings.list, "; \t\r\n")) {
        const std::size_t equals = entry.find('=');
        if (equals == std::string::npos) {
            if (!chosen)
                chosen = entry;
        } else if (Lower(entry.substr(0, equals)) == target.scheme) {
            chosen = entry.substr(equals + 1);
            break;
        }
    }
    // Only a proxy spoken to in plain HTTP; https goes through it in a CONNECT tunnel.
    if (!chosen || (chosen->find("://") != std::string::npos && Lower(*chosen).rfind("http://", 0) != 0))
        return std::string();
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
