// The download on Windows, over the system's HTTP client (WinHTTP). It keeps the promises of
// Download.h as the libcurl download does: the same limits, the same checks of the answer and
// the body, and the picture replaced only by a good one.
#include "fetch/Download.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "picture/BmpReader.h"
#include "fetch/BodyDecoder.h"
#include "errors/Errors.h"
#include "files/FileReplacement.h"
#include "files/WideNamesWin32.h"

namespace platform {

namespace {

using win::Wide;

struct HandleCloser {
    void operator()(HINTERNET h) const { WinHttpCloseHandle(h); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// The parts of an http or https URL; nothing else is followed.
struct Target {
    bool secure = false;
    std::wstring host;
    INTERNET_PORT port = 0;
    std::wstring path;  // with the query
};

std::optional<Target> Parse(const std::wstring& url)
{
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof(parts);
    parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = 1;
    parts.dwUserNameLength = parts.dwPasswordLength = 1;
    if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts))
        return std::nullopt;
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)
        return std::nullopt;
    Target t;
    t.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    t.host.assign(parts.lpszHostName, parts.dwHostNameLength);
    t.port = parts.nPort;
    t.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
    t.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (t.path.empty())
        t.path = L"/";
    if (t.host.empty())
        return std::nullopt;
    return t;
}

// A redirect's Location against the URL it came from: absolute, scheme-relative, host-relative
// or relative to the current path's folder.
std::wstring Resolve(const std::wstring& base, const std::wstring& location)
{
    const auto colon = location.find(L':');
    const auto slash = location.find(L'/');
    if (colon != std::wstring::npos && (slash == std::wstring::npos || colon < slash))
        return location;  // has a scheme of its own; Parse accepts http and https only
    const auto schemeEnd = base.find(L"://");
    if (schemeEnd == std::wstring::npos)
        return {};
    if (location.rfind(L"//", 0) == 0)
        return base.substr(0, schemeEnd + 1) + location;
    const auto pathStart = base.find(L'/', schemeEnd + 3);
    const std::wstring origin = pathStart == std::wstring::npos ? base : base.substr(0, pathStart);
    if (location.rfind(L"/", 0) == 0)
        return origin + location;
    std::wstring path = pathStart == std::wstring::npos ? L"/" : base.substr(pathStart);
    path = path.substr(0, path.find_first_of(L"?#"));
    return origin + path.substr(0, path.rfind(L'/') + 1) + location;
}

// Closes the request when a step outlasts its time (the connection, or the wait for the next
// bytes) or the whole transfer outlasts its own. WinHTTP has limits of its own for these, but
// Wine's does not keep the one for the answer's head.
class Watchdog {
public:
    Watchdog(const DownloadOptions& options)
        : start_(std::chrono::steady_clock::now()),
          total_(start_ + std::chrono::seconds(options.totalTimeoutSeconds)),
          thread_([this] { Watch(); })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard lock(mutex_);
            ended_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

    // The request the limits apply to.
    void Watch(HINTERNET request)
    {
        std::lock_guard lock(mutex_);
        request_ = request;
    }
    // The end of the step now beginning.
    void StepWithin(std::chrono::seconds limit)
    {
        std::lock_guard lock(mutex_);
        stepEnd_ = std::chrono::steady_clock::now() + limit;
        wake_.notify_all();
    }
    // Forgets the request before it is closed; whether a limit has closed it already.
    bool Release()
    {
        std::lock_guard lock(mutex_);
        request_ = nullptr;
        return fired_;
    }
    bool Fired()
    {
        std::lock_guard lock(mutex_);
        return fired_;
    }

private:
    void Watch()
    {
        std::unique_lock lock(mutex_);
        while (!ended_) {
            const auto until = stepEnd_ ? std::min(total_, *stepEnd_) : total_;
            if (wake_.wait_until(lock, until) == std::cv_status::timeout && !ended_) {
                const auto now = std::chrono::steady_clock::now();
                if (now >= total_ || (stepEnd_ && now >= *stepEnd_)) {
                    fired_ = true;
                    stepEnd_.reset();
                    // Closing the handle ends a call that waits on it in the other thread.
                    if (request_)
                        WinHttpCloseHandle(request_);
                    request_ = nullptr;
                    wake_.wait(lock, [this] { return ended_; });
                }
            }
        }
    }

    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point total_;
    std::optional<std::chrono::steady_clock::time_point> stepEnd_;
    HINTERNET request_ = nullptr;
    bool fired_ = false;
    bool ended_ = false;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread thread_;
};

// Every value of a header the answer carries; empty when it has none.
std::vector<std::wstring> HeaderValues(HINTERNET request, DWORD query)
{
    std::vector<std::wstring> values;
    for (DWORD index = 0;;) {
        DWORD bytes = 0;
        const DWORD before = index;
        WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &bytes, &index);
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER)
            break;
        std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
        index = before;
        if (!WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &bytes, &index))
            break;
        value.resize(bytes / sizeof(wchar_t));
        values.push_back(value);
        if (index == before)
            break;
    }
    return values;
}

std::wstring Trimmed(std::wstring s)
{
    s.erase(0, s.find_first_not_of(L" \t"));
    s.erase(s.find_last_not_of(L" \t\r\n") + 1);
    return s;
}

// One request on `session`; the decoded body of a 200 answer in `body`, or the redirect to take.
enum class Outcome { Body, Redirect, Failed };

Outcome Request(HINTERNET session, const std::wstring& url, const DownloadOptions& options, Watchdog& watchdog,
                std::vector<uint8_t>& body, std::wstring& location)
{
    const std::optional<Target> target = Parse(url);
    if (!target)
        return Outcome::Failed;
    Handle connection(WinHttpConnect(session, target->host.c_str(), target->port, 0));
    if (!connection)
        return Outcome::Failed;
    HINTERNET request = WinHttpOpenRequest(connection.get(), L"GET", target->path.c_str(), nullptr,
                                           WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                           target->secure ? WINHTTP_FLAG_SECURE : 0);
    if (!request)
        return Outcome::Failed;
    // Redirects are followed here, where their number and their schemes are checked.
    DWORD disable = WINHTTP_DISABLE_REDIRECTS;
    WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &disable, sizeof disable);
    // No byte for so long ends the wait for the answer's head too, not only a read of the body.
    DWORD stallMs = static_cast<DWORD>(options.stallSeconds * 1000);
    WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &stallMs, sizeof stallMs);
    watchdog.Watch(request);
    watchdog.StepWithin(std::chrono::seconds(options.connectTimeoutSeconds));
    const auto close = [&] {
        if (!watchdog.Release())
            WinHttpCloseHandle(request);
    };

    // Only the encodings decoded below are asked for.
    const wchar_t* headers = L"Accept-Encoding: gzip, deflate\r\n";
    bool ok = WinHttpSendRequest(request, headers, static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA, 0, 0, 0);
    const std::chrono::seconds stall(options.stallSeconds);
    watchdog.StepWithin(stall);
    ok = ok && WinHttpReceiveResponse(request, nullptr);
    DWORD status = 0;
    DWORD size = sizeof status;
    ok = ok && WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                   WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
    if (!ok || watchdog.Fired()) {
        close();
        return Outcome::Failed;
    }
    if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
        const auto locations = HeaderValues(request, WINHTTP_QUERY_LOCATION);
        close();
        if (locations.size() != 1)
            return Outcome::Failed;
        location = Resolve(url, Trimmed(locations.front()));
        return location.empty() ? Outcome::Failed : Outcome::Redirect;
    }
    // 200 only: 204 has no picture, 206 only a part of one.
    if (status != 200) {
        close();
        return Outcome::Failed;
    }
    // Two lengths that differ leave the end of the body in doubt.
    const auto lengths = HeaderValues(request, WINHTTP_QUERY_CONTENT_LENGTH);
    std::optional<uint64_t> announced;
    for (const std::wstring& length : lengths) {
        const std::wstring value = Trimmed(length);
        if (value != Trimmed(lengths.front()) || value.empty() ||
            value.find_first_not_of(L"0123456789") != std::wstring::npos || value.size() > 18) {
            close();
            return Outcome::Failed;
        }
        announced = std::stoull(value);
    }
    std::vector<std::string> encodings;
    for (const std::wstring& encoding : HeaderValues(request, WINHTTP_QUERY_CONTENT_ENCODING))
        encodings.push_back(win::Utf8(encoding));
    BodyDecoder decoder;
    if (!decoder.Start(encodings)) {
        close();  // an encoding that was not asked for, or more than one
        return Outcome::Failed;
    }
    const auto keep = [&body, &options](const char* data, std::size_t size) {
        if (static_cast<int64_t>(size) > options.maxBytes - static_cast<int64_t>(body.size()))
            return false;
        body.insert(body.end(), data, data + size);
        return true;
    };
    uint64_t received = 0;
    std::vector<uint8_t> buffer(64 * 1024);
    for (;;) {
        DWORD read = 0;
        watchdog.StepWithin(stall);
        if (!WinHttpReadData(request, buffer.data(), static_cast<DWORD>(buffer.size()), &read) || watchdog.Fired()) {
            close();
            return Outcome::Failed;
        }
        if (read == 0)
            break;
        received += read;
        if ((announced && received > *announced) || !decoder.Feed(reinterpret_cast<const char*>(buffer.data()), read, keep)) {
            close();
            return Outcome::Failed;
        }
    }
    close();
    if ((announced && received != *announced) || !decoder.Complete())
        return Outcome::Failed;
    return Outcome::Body;
}

bool Transfer(const std::string& url, const std::string& localPath, const DownloadOptions& options)
{
    if (url.empty()) {
        // Nothing to fetch, but what a killed run left beside the picture still goes.
        RemoveLeftoverFilesBeside(localPath);
        return false;
    }
    // The system's proxy settings; before Windows 8.1, the default proxy that netsh sets.
    const std::wstring agentName = Wide("homothety/" HOMOTHETY_VERSION);
    const wchar_t* agent = agentName.c_str();
    Handle session(WinHttpOpen(agent, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session)
        session.reset(WinHttpOpen(agent, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session)
        return false;
    const int connect = static_cast<int>(options.connectTimeoutSeconds * 1000);
    const int stall = static_cast<int>(options.stallSeconds * 1000);
    WinHttpSetTimeouts(session.get(), connect, connect, stall, stall);

    Watchdog watchdog(options);
    std::wstring current = Wide(url);
    std::vector<uint8_t> body;
    for (long redirects = 0;; ++redirects) {
        std::wstring location;
        const Outcome outcome = Request(session.get(), current, options, watchdog, body, location);
        if (outcome == Outcome::Failed)
            return false;
        if (outcome == Outcome::Body)
            break;
        if (redirects == options.maxRedirects)
            return false;
        current = location;
    }

    // Only a picture of at least 1 x 1 pixels replaces the file.
    try {
        const Bitmap picture = ReadBmp(body.data(), body.size(), options.maxPixels);
        if (picture.Width() <= 0 || picture.Height() <= 0)
            return false;
    } catch (const Error&) {
        return false;
    }
    // Only a regular file is replaced: a device or a FIFO under the picture's name is left alone.
    FileReplacement file(localPath, FileReplacement::NotRegular::Refuse);
    if (std::fwrite(body.data(), 1, body.size(), file.Stream()) != body.size())
        return false;
    return file.Commit();
}

}  // namespace

bool DownloadToFile(const std::string& url, const std::string& localPath, const DownloadOptions& options) noexcept
{
    try {
        return Transfer(url, localPath, options);
    } catch (const Error& e) {
        // Only the file beside the picture's name throws: its folder cannot be written.
        std::fprintf(stderr, "homothety: the picture is not fetched: %s\n", e.what());
        return false;
    } catch (...) {
        return false;
    }
}

}  // namespace platform
