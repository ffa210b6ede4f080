#pragma once
// A new version of a file, written beside it under a unique hidden name, that takes the file's
// place in one rename only once it has been written completely. Until then the old file stays
// as it was; a version that is given up leaves no trace.
#include <cstddef>
#include <cstdio>
#include <string>

namespace platform {

class FileReplacement {
public:
    // Creates the temporary file in the target's folder, with the permissions of a new file.
    // Throws Error when it cannot be created.
    explicit FileReplacement(const std::string& target);
    ~FileReplacement();  // removes the temporary file unless it has been committed

    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // The temporary file, open for writing; null once committed or given up.
    std::FILE* Stream() const { return stream_; }
    const std::string& TemporaryPath() const { return temporary_; }

    enum class Existing { Replace, Keep };

    // Flushes the written bytes to the disk and renames the temporary file to the target. With
    // Existing::Keep a target that exists by then is left alone. Returns whether the target now
    // holds the new version; when not, the temporary file is gone.
    bool Commit(Existing existing = Existing::Replace);

private:
    void Discard();

    std::string target_;
    std::string temporary_;
    std::FILE* stream_ = nullptr;
};

}  // namespace platform
