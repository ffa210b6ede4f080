#include "fetch/PictureFolder.h"

#include <cerrno>
#include <cstring>

#include "fetch/PictureSource.h"
#include "files/FileReplacement.h"

namespace fetch {

bool KeepsPictureBesideItself(const files::HeldFolder& programFolder)
{
    return !programFolder.Holds(kSystemInstallMarker) &&
           files::CanCreateFileBeside(programFolder.PathOf(kPictureFileName));
}

files::HeldFolder FetchPicture(const std::string& url, const files::HeldFolder& programFolder,
                               const std::string& userFolder, const DownloadOptions& options) noexcept
{
    // A program that cannot tell its folder writes nothing anywhere.
    if (programFolder.Empty())
        return {};
    try {
        if (KeepsPictureBesideItself(programFolder)) {
            (void)DownloadToFile(url, programFolder.File(kPictureFileName), options);
            return {};
        }
        // Made only for a picture to store; without one the folder is read if it is there, and
        // what a killed fetch left in it still goes.
        const bool make = !url.empty();
        files::HeldFolder user =
            userFolder.empty() ? files::HeldFolder() : files::HeldFolder::OpenUsersOwn(userFolder, make);
        const int error = errno;
        if (user.Empty()) {
            if (make && userFolder.empty())
                ReportNotStored("the user has no folder to keep it in");
            else if (make)
                ReportNotStored("Cannot create a file beside " + userFolder + kPictureFileName + ": " +
                                std::strerror(error));
            return {};
        }
        (void)DownloadToFile(url, user.File(kPictureFileName), options);
        return user;
    } catch (...) {
        return {};
    }
}

}  // namespace fetch
