#pragma once
// The program's own folder: where it stores the picture it fetches and where "Draw" loads it.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "files/NamedFile.h"

namespace files {

// How a file system writes paths: the folder separator, and whether a drive's colon ends a
// directory part too ("C:prog.exe").
struct PathSyntax {
    char separator;
    bool driveColon;
};

inline constexpr PathSyntax kWindowsPaths{'\\', true};
inline constexpr PathSyntax kPosixPaths{'/', false};

// The folder of the program file at `programPath`, always ending with the separator:
// C:\Tools\Demo\prog.exe gives C:\Tools\Demo\, C:\prog.exe gives C:\, /opt/bin/prog gives
// /opt/bin/. A path with no separator at all gives the separator alone.
std::string ProgramFolderOf(std::string_view programPath, PathSyntax syntax);

// A folder opened once and held while the program runs, with the name it was found by. Its files
// are reached through what is held, not through the name: on Linux through a descriptor, so that
// a folder renamed, or another made under the old name, changes nothing for them; on Windows the
// folder is held open without delete sharing, so that nobody can rename or remove it meanwhile.
class HeldFolder;
HeldFolder RunningProgramFolder();

class HeldFolder {
public:
    HeldFolder() = default;  // no folder
    ~HeldFolder();
    HeldFolder(HeldFolder&& other) noexcept { Swap(other); }
    HeldFolder& operator=(HeldFolder&& other) noexcept
    {
        HeldFolder(std::move(other)).Swap(*this);
        return *this;
    }

    // Holds the folder named `name`, which ends with the separator; no folder when it cannot be
    // opened.
    static HeldFolder Open(const std::string& name);

    bool Empty() const { return name_.empty(); }
    // The name it was found by, ending with the separator; empty when there is no folder.
    const std::string& Name() const { return name_; }
    // A name of `file` in the held folder, for the file functions.
    std::string PathOf(const std::string& file) const;
    // `file` in the held folder as a file to read, named in messages by the folder's name and
    // `file`, `storedSpelling` tried first. Without a folder it is a file that is not there.
    NamedFile File(const std::string& file, const std::string& storedSpelling = {}) const
    {
        return NamedFile(Empty() ? std::string() : PathOf(file), name_ + file, storedSpelling);
    }

private:
    friend HeldFolder RunningProgramFolder();
    void Swap(HeldFolder& other) noexcept
    {
        std::swap(name_, other.name_);
        std::swap(held_, other.held_);
    }

    std::string name_;
    intptr_t held_ = -1;  // the descriptor, or the HANDLE
};

// The folder of the running program, held from now on. On Linux it is the folder of the file
// whose code runs, from the path the system keeps for it (/proc/self/exe, or the file mapped where
// the code lies when the dynamic loader was started as the program), or, when that path is longer
// than the system tells, from the name the program was started by, relative to the current
// folder; the folder must hold that very file under that name, so a program file deleted or
// replaced since it started has none. On Windows from GetModuleFileNameW, in UTF-8. No folder when it is
// not known for sure; then the program has no folder to read from or write to.
HeldFolder RunningProgramFolder();

}  // namespace files
