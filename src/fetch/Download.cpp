#include "fetch/Download.h"

#include <cstdio>

#include "errors/Errors.h"
#include "fetch/Transfer.h"

namespace fetch {

void ReportNotStored(std::string reason, const std::string& localPath, const DownloadOptions& options)
{
    if (!options.shownPath.empty() && !localPath.empty())
        for (std::size_t at = reason.find(localPath); at != std::string::npos;
             at = reason.find(localPath, at + options.shownPath.size()))
            reason.replace(at, localPath.size(), options.shownPath);
    std::fprintf(stderr, "homothety: the picture is not fetched: %s\n", reason.c_str());
}

bool DownloadToFile(const std::string& url, const std::string& localPath, const DownloadOptions& options) noexcept
{
    try {
        return Transfer(url, localPath, options);
    } catch (const errors::Error& e) {
        ReportNotStored(e.what(), localPath, options);
        return false;
    } catch (...) {
        return false;
    }
}

}  // namespace fetch
