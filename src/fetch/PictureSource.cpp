#include "fetch/PictureSource.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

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

// A host name or IPv4 address: ASCII letters, digits, "-", "." and "_", in labels of 1 to 63
// characters between the dots, at most 253 in all; one dot may end a fully qualified name. A name
// of dots alone, or with an empty label, names no host. Non-ASCII names are refused rather than
// handed to international-name conversion, which maps some characters to "/".
constexpr bool IsNameOrIPv4(std::string_view s)
{
    if (!s.empty() && s.back() == '.')
        s.remove_suffix(1);
    if (s.empty() || s.size() > 253)
        return false;
    std::size_t label = 0;
    for (char c : s) {
        if (c == '.') {
            if (label == 0)
                return false;
            label = 0;
        } else if (IsLetter(c) || IsDigit(c) || c == '-' || c == '_') {
            if (++label > 63)
                return false;
        } else {
            return false;
        }
    }
    return label > 0;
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

// A setting in quotes, as a message shows it: control characters, quotes and backslashes written
// as escapes, so that a value cannot break the line or steer a terminal, and a long one cut after
// its first 100 bytes (at a character's start), so that the line and the error box stay readable.
std::string Quoted(std::string_view value)
{
    constexpr std::size_t kShown = 100;
    std::string_view rest;
    if (value.size() > kShown) {
        std::size_t cut = kShown;
        while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80)
            --cut;
        rest = value.substr(cut);
        value = value.substr(0, cut);
    }
    std::string quoted = "\"";
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == '"' || c == '\\') {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02X", byte);
            quoted += escape;
        } else {
            quoted += c;
        }
    }
    return quoted + (rest.empty() ? "\"" : "\"...");
}

// Why a host setting is not taken; empty when it is a plain host[:port], or empty (no fetch).
std::string HostProblem(std::string_view host)
{
    if (host.empty() || IsPlainHostPort(host))
        return {};
    return Quoted(host) + " is not a host or host:port";
}

// Said at once on standard error, and kept for the user to see once the windows are up.
void Say(std::vector<std::string>& problems, std::string problem)
{
    std::fprintf(stderr, "homothety: %s\n", problem.c_str());
    problems.push_back(std::move(problem));
}

// The host the settings files name, the first file that names one counting; nothing when none
// does. What a file names is taken under the rules of the environment's setting, empty (no
// fetch) included.
std::optional<std::string> HostOfSettingsFiles(std::vector<std::string>& problems)
{
    for (const std::string& file : files::SettingsFiles()) {
        files::Setting setting = files::ReadSetting(file, kHostKey);
        if (setting.problem.empty() && setting.value)
            if (const std::string problem = HostProblem(*setting.value); !problem.empty())
                setting.problem = "host " + problem;
        if (!setting.problem.empty())
            Say(problems, "the settings file " + file + " is not used: " + setting.problem);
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

PictureSource ChosenPictureSource()
{
    PictureSource source;
    if (const char* host = std::getenv(kHostVariable)) {
        const std::string problem = HostProblem(host);
        if (!problem.empty())
            Say(source.problems, std::string(kHostVariable) + " " + problem + ": nothing is fetched");
        source.url = UrlFor(host);
    } else if (const std::optional<std::string> fileHost = HostOfSettingsFiles(source.problems)) {
        source.url = UrlFor(*fileHost);
    } else {
        source.url = UrlFor(HOMOTHETY_DEFAULT_HOST);
    }
    return source;
}
