#pragma once
// The user's own folder for what the program keeps for the user: the picture it fetched, where
// the program's folder is not the user's to write.
#include <string>

namespace files {

inline constexpr const char* kUserFolderName = "homothety";

// The folder's name, ending with the separator, whether it exists or not: on Linux
// $XDG_CACHE_HOME/homothety/, by default ~/.cache/homothety/ (a folder that is not absolute is
// not taken, as the XDG base directory rules say); on Windows homothety\ under the user's local
// application data (%LOCALAPPDATA%, the known folder), which stays on this machine. Empty when the
// user has no such folder (no absolute XDG_CACHE_HOME or HOME).
std::string UserCacheFolder();

}  // namespace files
