/*
 * Lists the places where a settings file may be, the user's own before the system-wide ones, from
 * the environment alone; whether a file exists there is not checked.
 */
#include "files/SettingsFile.h"

#include <cstdlib>

namespace files {

namespace {

// The XDG base directory rules take only absolute folders; a relative one is ignored.
bool IsAbsolute(const char* folder)
{
    return folder && folder[0] == '/';
}

std::string FileIn(std::string_view folder)
{
    return std::string(folder) + "/" + kSettingsFolderName + "/" + kSettingsFileName;
}

}  // namespace

std::vector<std::string> SettingsFiles()
{
    std::vector<std::string> files;
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    if (IsAbsolute(configHome))
        files.push_back(FileIn(configHome));
    else if (IsAbsolute(home))
        files.push_back(FileIn(std::string(home) + "/.config"));

    const char* configDirs = std::getenv("XDG_CONFIG_DIRS");
    std::string_view dirs = configDirs && *configDirs ? configDirs : "/etc/xdg";
    while (!dirs.empty()) {
        const std::size_t colon = dirs.find(':');
        // A string of its own, because the view does not end in a null where the colon stands.
        // Empty and relative entries are dropped: "/a::b" leaves only "/a".
        const std::string dir(dirs.substr(0, colon));
        dirs.remove_prefix(colon == std::string_view::npos ? dirs.size() : colon + 1);
        if (IsAbsolute(dir.c_str()))
            files.push_back(FileIn(dir));
    }
    return files;
}

}  // namespace files
