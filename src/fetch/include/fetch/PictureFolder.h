#pragma once
// Where the picture fetched at start-up is kept: in the program's own folder where that folder is
// the user's to write (an unpacked archive, a build, an install for the user alone), else in the
// user's own folder for it, and "Draw" reads it there before the sample installed beside the
// program.
#include <string>

#include "fetch/Download.h"
#include "files/HeldFolder.h"

namespace fetch {

// An entry of this name in the program's folder marks an install for the whole system (a
// package's, an install for all users): its folder is nobody's to write while the program runs,
// not even for a user who could (root, an administrator), so that running it never changes the
// files a package manager or an uninstaller keeps account of.
inline constexpr const char* kSystemInstallMarker = "system-install";

// Whether the picture is kept in the program's own folder: the folder bears no system install's
// marker and a new file can be made in it, as tried now.
bool KeepsPictureBesideItself(const files::HeldFolder& programFolder);

// The fetch of `url` at start-up, blocking until it has ended: into the program's folder when
// KeepsPictureBesideItself, else into the user's folder `userFolder` (files::UserCacheFolder()),
// made for it when there is something to fetch, as DownloadToFile stores it. Returns the user's
// folder, held, when the picture is kept there; no folder when the program's folder keeps it, or
// when the user's folder is not there or cannot be made, which a fetch that was to store into it
// says on standard error, naming the file it would have written. Without a program's folder
// nothing is fetched. Never throws.
files::HeldFolder FetchPicture(const std::string& url, const files::HeldFolder& programFolder,
                               const std::string& userFolder, const DownloadOptions& options = {}) noexcept;

}  // namespace fetch
