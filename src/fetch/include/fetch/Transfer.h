#pragma once
// What each system's download (DownloadPosix.cpp, DownloadWin32.cpp) gives the one
// DownloadToFile of Download.cpp, and what it may use of it.
#include <string>

#include "fetch/Download.h"

namespace fetch {

// The transfer by the system's own means, as DownloadToFile promises it. Throws Error only when
// the file beside the picture's name cannot be made: its folder cannot be written.
bool Transfer(const std::string& url, const std::string& localPath, const DownloadOptions& options);

// A fetch that cannot store its file is the one failure the user can mend (an install in a folder
// the user may not write), so it is said on standard error, once, with the folder and the
// system's reason; the file is named as options.shownPath says.
void ReportNotStored(std::string reason, const std::string& localPath, const DownloadOptions& options);

}  // namespace fetch
