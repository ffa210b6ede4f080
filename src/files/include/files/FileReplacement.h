#pragma once
// A new version of a file that takes the file's place only once it has been written completely.
//
// Everything happens relative to the target's folder, opened once: the new version is written
// there as an unnamed file (O_TMPFILE), which gets a short hidden name only to be renamed over
// the target, so any target name that the system accepts works, however deep its folder. A file
// system without unnamed files gets the short hidden name from the start, and SIGINT, SIGTERM and
// SIGHUP remove it before the process ends. Until the commit the old file stays as it was; a
// version given up, or a process interrupted, leaves nothing behind. The writer holds a lock on
// its new version while it lives; what a crash or SIGKILL left (a hidden name of ours that no
// writer holds) is removed the next time a file is written in that folder.
//
// A symbolic link is followed, a dangling one too: the file it leads to is replaced and the link
// stays. An existing file's permission bits, and its owner and group where the process may set
// them, carry over to the new version. A target that exists but is not a regular file (a device,
// a FIFO) is written straight into, or refused, as the caller chooses; a folder is refused. A
// name that leads through this process's open files (/dev/stdout, /dev/stderr, /dev/fd/N,
// /proc/self/fd/N, any spelling or link that reaches them) is that open file, whatever its kind:
// it is written into at its offset, as a shell redirection to it would, or refused. Another
// process's open file (/proc/PID/fd/N) is opened anew through that name, as a shell's ">" opens
// it, or refused.
#include <cstdio>
#include <memory>
#include <string>

#include "files/NamedFile.h"

namespace files {

class FileReplacement {
public:
    enum class NotRegular { WriteInto, Refuse };

    // Opens the new version for writing; messages name the file as target.Shown() does. Throws
    // Error, with the reason, when it cannot.
    explicit FileReplacement(const NamedFile& target, NotRegular notRegular = NotRegular::WriteInto);
    ~FileReplacement();  // gives the new version up unless it has been committed

    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // Open for writing; null once committed. For a regular target the descriptor underneath is
    // also readable, so a caller can check what it wrote before committing.
    std::FILE* Stream() const { return stream_; }
    // Whether the bytes go straight into a target that is not a regular file.
    bool WritesStraight() const { return straight_; }

    enum class Existing { Replace, Keep };

    // Flushes the written bytes to the disk and puts the new version in the target's place. With
    // Existing::Keep a target that exists by then is left alone. Returns whether the target now
    // holds the new version; when not, errno says why and nothing of the new version is left.
    bool Commit(Existing existing = Existing::Replace);

private:
    void Discard();

    // Where the new version goes and under which names, as each system keeps it.
    struct Place;
    std::unique_ptr<Place> place_;
    std::FILE* stream_ = nullptr;
    bool straight_ = false;
};

// Removes from the folder of `file` the hidden files that a killed writer of this program left:
// regular files named like ours, owned by this user, older than this run, on which no writer
// holds its lock.
void RemoveLeftoverFilesBeside(const std::string& file);

// Whether a new file can be made in the folder of `file` now, tried as a replacement makes its new
// version there and given up at once, so that nothing is left: whether the folder is the
// program's to write, told by the system itself (permissions, access lists, a read-only file
// system) rather than guessed.
bool CanCreateFileBeside(const std::string& file);

// Makes later replacements use a hidden name from the start, as on a file system without
// unnamed files; for tests of that way.
void UseNamedTemporaryFiles();

}  // namespace files
