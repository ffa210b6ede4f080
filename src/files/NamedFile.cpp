/*
 * Opens a file by its name in any letter case; a missing one passes the request to its
 * alternative, and any other failure throws.
 */
#include "files/NamedFile.h"

#include <cerrno>

#include "errors/Errors.h"
#include "files/FileAccess.h"

namespace files {

std::FILE* NamedFile::Open() const
{
    std::FILE* file = path_.empty() ? nullptr : OpenFileIgnoringCase(path_, storedSpelling_);
    if (file)
        return file;
    const int error = path_.empty() ? ENOENT : errno;
    if (error == ENOENT && otherwise_)
        return otherwise_->Open();
    throw errors::OpenError("Cannot open file " + shown_, error);
}

}  // namespace files
