#pragma once
// A folder opened once and held while the program runs, with the name it was found by: the
// program's own folder, and the user's folder for the picture where the program's is not the
// user's to write.
#include <cstdint>
#include <string>
#include <utility>

#include "files/NamedFile.h"

namespace files {

class HeldFolder;
HeldFolder RunningProgramFolder();

// Its files are reached through what is held, not through the name: on Linux through a
// descriptor, so that a folder renamed, or another made under the old name, changes nothing for
// them; on Windows the folder is held open without delete sharing, so that nobody can rename or
// remove it meanwhile.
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

    // Holds the user's own folder `name` (absolute, ending with the separator), made first when
    // `make` is set and it is not there, together with the folders above it that are missing
    // (on Linux with mode 0700, readable by the user alone). On Linux a symbolic link in its
    // place is followed only when the user made it, and the folder must be the user's own, so
    // that nobody else can have the program write where they chose. No folder when it cannot be
    // had; errno then says why.
    static HeldFolder OpenUsersOwn(const std::string& name, bool make);

    bool Empty() const { return name_.empty(); }
    // The name it was found by, ending with the separator; empty when there is no folder.
    const std::string& Name() const { return name_; }
    // A name of `file` in the held folder, for the file functions.
    std::string PathOf(const std::string& file) const;
    // `file` in the held folder as a file to read or write, named in messages by the folder's
    // name and `file`, `storedSpelling` tried first when it is read. Without a folder it is a file
    // that is not there.
    NamedFile File(const std::string& file, const std::string& storedSpelling = {}) const
    {
        return NamedFile(Empty() ? std::string() : PathOf(file), name_ + file, storedSpelling);
    }
    // Whether an entry of that name is in the folder, whatever it is (a symbolic link is not
    // followed); where letter case tells names apart, of that very spelling.
    bool Holds(const std::string& entry) const;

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

}  // namespace files
