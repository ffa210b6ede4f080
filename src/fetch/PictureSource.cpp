#include "fetch/PictureSource.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "files/SettingsFile.h"

namespace {

constexpr std::string_view kPicturePath = "/pg/Algoritmy/08_TRANSFORMACE/0703040_HOMOTHETY/IOSM.bmp";

constexpr bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}
constexpr bool IsHexDigit(char c)
{
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
constexpr bool IsLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// 1 to 65535 in decimal digits.
constexpr bool IsPort(std::string_view s)
{
    if (s.empty() || s.size() > 5)
        return false;
    long value = 0;
    for (char c : s) {
        if (!IsDigit(c))
            return false;
        value = value * 10 + (c - '0');
    }
    return value >= 1 && value <= 65535;
}

// A host name or IPv4 address: ASCII letters, digits, "-", "." and "_". Non-ASCII names are
// refused rather than handed to international-name conversion, which maps some characters to "/".
constexpr bool IsNameOrIPv4(std::string_view s)
{
    if (s.empty())
        return false;
    for (char c : s)
        if (!IsLetter(c) && !IsDigit(c) && c != '-' && c != '.' && c != '_')
            return false;
    return true;
}

// "[" hex digits, ":" and "." (an embedded IPv4 address) "]"; libcurl checks the rest.
constexpr bool IsBracketedIPv6(std::string_view s)
{
    if (s.size() < 4 || s.front() != '[' || s.back() != ']')
        return false;
    bool colon = false;
    for (char c : s.substr(1, s.size() - 2)) {
        if (!IsHexDigit(c) && c != ':' && c != '.')
            return false;
        colon = colon || c == ':';
    }
    return colon;
}

// host, or host ":" port. Only these characters reach the URL, so a setting can name another
// server but never a user, a path, a query or a fragment.
constexpr bool IsPlainHostPort(std::string_view s)
{
    const std::size_t portColon = s.rfind(':');
    const bool bracketed = !s.empty() && s.front() == '[';
    std::string_view host = s;
    if (portColon != std::string_view::npos && (!bracketed || portColon > s.rfind(']'))) {
        if (!IsPort(s.substr(portColon + 1)))
            return false;
        host = s.substr(0, portColon);
    }
    return bracketed ? IsBracketedIPv6(host) : IsNameOrIPv4(host);
}

static_assert(IsPlainHostPort(HOMOTHETY_DEFAULT_HOST), "HOMOTHETY_DEFAULT_HOST must be a plain host or host:port");

std::string UrlFor(std::string_view host)
{
    if (!IsPlainHostPort(host))
        return {};
    return "http://" + std::string(host) + std::string(kPicturePath);
}

// The host the settings files name, the first file that names one counting; nothing when none
// does. What a file names is taken under the rules of the environment's setting, empty (no
// fetch) included.
std::optional<std::string> HostOfSettingsFiles()
{
    for (const std::string& file : files::SettingsFiles()) {
        files::Setting setting = files::ReadSetting(file, kHostKey);
        if (setting.problem.empty() && setting.value && !setting.value->empty() && !IsPlainHostPort(*setting.value))
            setting.problem = "host \"" + *setting.value + "\" is not a host or host:port";
        if (!setting.problem.empty())
            std::fprintf(stderr, "homothety: the settings file %s is not used: %s\n", file.c_str(),
                         setting.problem.c_str());
        else if (setting.value)
            return setting.value;
    }
    return std::nullopt;
}

}  // namespace

std::string PictureUrlFor(const char* hostSetting)
{
    return UrlFor(hostSetting ? hostSetting : HOMOTHETY_DEFAULT_HOST);
}

std::string PictureUrl()
{
    if (const char* host = std::getenv(kHostVariable))
        return UrlFor(host);
    if (const std::optional<std::string> host = HostOfSettingsFiles())
        return UrlFor(*host);
    return UrlFor(HOMOTHETY_DEFAULT_HOST);
}
