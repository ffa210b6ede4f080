#pragma once
#include <string>

namespace platform {

// Downloads url into localPath; returns whether it succeeded.
bool DownloadToFile(const std::string& url, const std::string& localPath);

}  // namespace platform
