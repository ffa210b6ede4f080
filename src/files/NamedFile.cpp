#include "files/NamedFile.h"

#include <cerrno>

#include "errors/Errors.h"
#include "files/FileAccess.h"

namespace files {

std::FILE* NamedFile::Open() const
{
    std::FILE* file = path_.empty() ? nullptr : OpenFileIgnoringCase(path_, storedSpelling_);
    if (!file)
        throw errors::OpenError("Cannot open file " + shown_, path_.empty() ? ENOENT : errno);
    return file;
}

}  // namespace files
