#include "files/UserFolder.h"

#include <cstdlib>
#include <string>

namespace files {

namespace {

// The folder without the separators that end it ("/" gives "").
std::string WithoutTrailingSeparators(std::string folder)
{
    while (!folder.empty() && folder.back() == '/')
        folder.pop_back();
    return folder;
}

}  // namespace

std::string UserCacheFolder()
{
    const char* cacheHome = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    std::string cache;
    // The XDG base directory rules take only absolute folders; a relative one is ignored.
    if (cacheHome && cacheHome[0] == '/')
        cache = WithoutTrailingSeparators(cacheHome);
    else if (home && home[0] == '/')
        cache = WithoutTrailingSeparators(home) + "/.cache";
    else
        return {};
    return cache + "/" + kUserFolderName + "/";
}

}  // namespace files
