#include "platform/Download.h"

namespace platform {

bool DownloadToFile(const std::string&, const std::string&) { return false; }

}  // namespace platform
