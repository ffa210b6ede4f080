#pragma once
// A file as the user knows it, to read or to write: where the file functions reach it, the name
// messages give it, and the spelling it was stored under.
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

namespace files {

class NamedFile {
public:
    // A file at a plain path, named in messages by that path.
    NamedFile(std::string path) : path_(std::move(path)), shown_(path_) { }  // NOLINT: a path names itself
    NamedFile(const char* path) : NamedFile(std::string(path)) { }           // NOLINT: a path names itself
    // A file opened through `path`, named `shown` in messages; `storedSpelling` is the name in the
    // same folder under which it was stored, tried first where names that differ only in letter
    // case are different files. An empty `path` is a file that is not there.
    NamedFile(std::string path, std::string shown, std::string storedSpelling)
        : path_(std::move(path)), shown_(std::move(shown)), storedSpelling_(std::move(storedSpelling))
    {
    }

    const std::string& Path() const { return path_; }
    const std::string& Shown() const { return shown_; }

    // This file to read, and `otherwise` read in its place when no spelling of this one is there.
    NamedFile Otherwise(NamedFile otherwise) const
    {
        NamedFile file = *this;
        file.otherwise_ = std::make_shared<const NamedFile>(std::move(otherwise));
        return file;
    }

    // Opens it for reading as OpenFileIgnoringCase does, the stored spelling first, and when no
    // spelling of it is there, the file it has in its place. A file that does not open is an
    // OpenError "Cannot open file " and the shown name of the last one tried, with the system's
    // reason.
    std::FILE* Open() const;

private:
    std::string path_;
    std::string shown_;
    std::string storedSpelling_;
    std::shared_ptr<const NamedFile> otherwise_;
};

}  // namespace files
