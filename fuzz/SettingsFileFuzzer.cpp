// Feeds arbitrary bytes to the settings file reader as the text of homothety.conf: from memory,
// and from a file as the program reads one. What the reader makes of a text must not change with
// the way its lines end (Windows line ends), with a byte order mark in front, or with the file
// between the text and the reader. Anything else (a crash, a sanitizer report, a hang, a
// disagreement, a value with the spaces around it or a line end in it) is a finding.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "files/SettingsFile.h"

namespace {

constexpr std::string_view kKey = "host";

bool Same(const files::Setting& a, const files::Setting& b)
{
    return a.value == b.value && a.problem == b.problem;
}

// The text as a file, read through its name.
files::Setting FromFile(std::string_view text)
{
    const int fd = ::memfd_create("settings-fuzz", MFD_CLOEXEC);
    if (fd < 0)
        std::abort();
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0)
            std::abort();
        done += static_cast<std::size_t>(n);
    }
    const files::Setting setting = files::ReadSetting("/proc/self/fd/" + std::to_string(fd), kKey);
    ::close(fd);
    return setting;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const files::Setting setting = files::SettingIn(text, kKey);
    if (setting.value) {
        const std::string& value = *setting.value;
        if (!setting.problem.empty() || value.find('\n') != std::string::npos ||
            (!value.empty() &&
             (value.front() == ' ' || value.front() == '\t' || value.back() == ' ' || value.back() == '\t')))
            std::abort();
    }
    // A file longer than a settings file can be is refused unread.
    if (size <= 64 * 1024 && !Same(setting, FromFile(text)))
        std::abort();
    // The same lines with Windows line ends.
    if (text.find('\r') == std::string_view::npos) {
        std::string windows;
        for (const char c : text)
            windows += c == '\n' ? std::string("\r\n") : std::string(1, c);
        if (!Same(setting, files::SettingIn(windows, kKey)))
            std::abort();
    }
    // The same text after a byte order mark.
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    if (text.substr(0, kByteOrderMark.size()) != kByteOrderMark &&
        !Same(setting, files::SettingIn(std::string(kByteOrderMark) + std::string(text), kKey)))
        std::abort();
    return 0;
}
