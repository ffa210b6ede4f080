/*
 * Looks one key up in a small key=value text. ReadSetting loads the file within a size limit and
 * hands its text to SettingIn, which goes through it line by line and gives back a value, nothing,
 * or the reason why the text cannot be used. A missing file counts as a setting that is not there,
 * not as an error.
 */
#include "files/SettingsFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "files/FileAccess.h"

namespace files {

namespace {

// Settings are a few short lines: anything longer is not a settings file.
constexpr std::size_t kMaxSettingsBytes = 64 * 1024;

std::string_view Trimmed(std::string_view s)
{
    const std::size_t first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// Keys are words of ASCII letters, compared as a person reads them: "Host" and "HOST" are "host".
bool SameKey(std::string_view a, std::string_view b)
{
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

Setting SettingIn(std::string_view text, std::string_view key)
{
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark)
        text.remove_prefix(kByteOrderMark.size());
    Setting setting;
    for (int number = 1; !text.empty(); ++number) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Without a final newline the rest is the last line; taking all of it ends the loop.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        line = Trimmed(line);
        if (line.empty() || line.front() == '#')
            continue;
        const std::size_t equals = line.find('=');
        // One malformed line voids the whole result, even a value found above it; "=x", with its
        // empty key, is malformed too.
        if (equals == std::string_view::npos || Trimmed(line.substr(0, equals)).empty())
            return {std::nullopt, "line " + std::to_string(number) + " is not key=value"};
        // The loop goes on after a match, so the last of several equal keys wins. Only the first
        // "=" splits: "a=b=c" gives "b=c".
        if (SameKey(Trimmed(line.substr(0, equals)), key))
            setting.value = std::string(Trimmed(line.substr(equals + 1)));
    }
    return setting;
}

Setting ReadSetting(const std::string& path, std::string_view key)
{
    const std::unique_ptr<std::FILE, FileCloser> file(OpenForReading(path));
    if (!file) {
        if (errno == ENOENT || errno == ENOTDIR)
            return {};
        return {std::nullopt, std::strerror(errno)};
    }
    uint64_t size = 0;
    if (!RegularFileSize(::fileno(file.get()), size))
        return {std::nullopt, "not a regular file"};
    if (size > kMaxSettingsBytes)
        return {std::nullopt, "larger than " + std::to_string(kMaxSettingsBytes / 1024) + " KiB"};
    std::string text(static_cast<std::size_t>(size), '\0');
    std::size_t done = 0;
    while (done < text.size()) {
        errno = 0;
        // A read may bring fewer bytes than asked for, so each one goes on where the last ended.
        const int64_t n = ReadAt(::fileno(file.get()), text.data() + done, text.size() - done, done);
        if (n < 0)
            return {std::nullopt, std::strerror(errno != 0 ? errno : EIO)};
        // The file became shorter after its size was taken: what was read is kept.
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    text.resize(done);
    return SettingIn(text, key);
}

}  // namespace files
