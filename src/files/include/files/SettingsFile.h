#pragma once
// The program's settings file, homothety.conf: plain text, one "key=value" a line. The user's own
// lies in the user's configuration folder, a system-wide one in the system's; the user's counts
// first. The program only reads them.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace files {

inline constexpr const char* kSettingsFolderName = "homothety";
inline constexpr const char* kSettingsFileName = "homothety.conf";

// The settings files in the order they count, whether they exist or not. On Linux
// $XDG_CONFIG_HOME/homothety/homothety.conf (by default under ~/.config), then the same under
// each folder of $XDG_CONFIG_DIRS (by default /etc/xdg); relative folders are not taken. On
// Windows under the user's roaming application data (%APPDATA%), then under the program data
// folder for all users (%ProgramData%).
std::vector<std::string> SettingsFiles();

// What one settings file says of one key.
struct Setting {
    std::optional<std::string> value;  // none: the file or the key is not there
    std::string problem;               // why the file is not used; empty when it can be
};

// The key's value in the text of a settings file. Lines are "key=value", with spaces and tabs
// around the key and the value dropped; the key is compared without regard to ASCII letter case
// ("Host" and "HOST" are "host"); blank lines and lines starting with "#" say nothing; a later
// line for the same key counts over an earlier one. A UTF-8 byte order mark and
// Windows line ends are taken. Any other line makes the whole file unusable.
Setting SettingIn(std::string_view text, std::string_view key);

// The same for the file at `path` (UTF-8). A file that is not there says nothing; one that
// cannot be read, is not a regular file or is larger than a settings file can be is a problem.
Setting ReadSetting(const std::string& path, std::string_view key);

}  // namespace files
