#include "files/ProgramPath.h"

#include <fcntl.h>
#include <link.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "FolderLinux.h"

namespace files {

namespace {

// Whether the dynamic loader was started as the program, with this program's file as its
// argument (ld-linux-x86-64.so.2 DIR/homothety): the system then started a program without an
// interpreter (AT_BASE 0), although this one names one.
bool StartedThroughTheLoader()
{
    if (::getauxval(AT_BASE) != 0)
        return false;
    bool interpreted = false;
    // The first object is the program itself.
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            for (int i = 0; i < info->dlpi_phnum; ++i)
                if (info->dlpi_phdr[i].p_type == PT_INTERP)
                    *static_cast<bool*>(data) = true;
            return 1;
        },
        &interpreted);
    return interpreted;
}

// The path, device and inode of the file mapped at `address`, as /proc/self/maps tells them.
bool MappedFile(const void* address, std::string& path, struct stat& file)
{
    std::FILE* maps = std::fopen("/proc/self/maps", "re");
    if (!maps)
        return false;
    const auto at = reinterpret_cast<uintptr_t>(address);
    char* line = nullptr;
    std::size_t size = 0;
    bool found = false;
    while (!found && ::getline(&line, &size, maps) > 0) {
        uintptr_t start = 0, end = 0;
        unsigned major = 0, minor = 0;
        unsigned long inode = 0;
        int pathAt = 0;
        if (std::sscanf(line, "%" SCNxPTR "-%" SCNxPTR " %*s %*s %x:%x %lu %n", &start, &end, &major, &minor, &inode,
                        &pathAt) < 5 ||
            at < start || at >= end || line[pathAt] != '/')
            continue;
        path = line + pathAt;
        if (!path.empty() && path.back() == '\n')
            path.pop_back();
        file.st_dev = makedev(major, minor);
        file.st_ino = inode;
        found = true;
    }
    std::free(line);
    std::fclose(maps);
    return found;
}

}  // namespace

HeldFolder RunningProgramFolder()
{
    std::string path;
    struct stat file { };
    if (StartedThroughTheLoader()) {
        // The loader is the process's program file; this program's file is the one mapped where
        // its code lies.
        if (!MappedFile(reinterpret_cast<const void*>(&RunningProgramFolder), path, file))
            return {};
    } else {
        // Opened, not looked at with stat: the same file on Linux, and the program's own file
        // under an emulator (qemu-user), which opens this name for its program but would leave
        // stat to find the emulator's.
        const UniqueFd exe(::open("/proc/self/exe", O_PATH | O_CLOEXEC));
        if (!exe || ::fstat(exe.Get(), &file) != 0)
            return {};
        std::error_code error;
        path = std::filesystem::read_symlink("/proc/self/exe", error).native();
        // The system tells no path longer than its limit, but such a program can only have been
        // started by a shorter name, relative to the folder it was started in, which is still the
        // current one.
        if (error || path.empty()) {
            const auto* started = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
            if (!started || *started == '\0')
                return {};
            path = started;
        }
    }
    // The folder must hold that very file under that name: not a link to it, not a file put in
    // its place since, nor the name of a deleted program ("... (deleted)").
    FolderEntry entry = OpenFolderOf(path);
    struct stat named { };
    if (!entry.folder || ::fstatat(entry.folder.Get(), entry.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(named.st_mode) || named.st_dev != file.st_dev || named.st_ino != file.st_ino)
        return {};
    HeldFolder folder;
    folder.name_ = path.find('/') == std::string::npos ? "./" : ProgramFolderOf(path, kPosixPaths);
    folder.held_ = entry.folder.Release();
    return folder;
}
}  // namespace files
