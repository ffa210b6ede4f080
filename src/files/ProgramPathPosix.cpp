#include "files/ProgramPath.h"

#include <sys/auxv.h>
#include <sys/stat.h>

#include <filesystem>
#include <system_error>

namespace platform {

std::string RunningProgramFolder()
{
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error && !program.empty())
        return ProgramFolderOf(program.native(), kPosixPaths);
    // The system tells no path longer than its limit, but such a program can only have been
    // started by a shorter name, relative to the folder it was started in, which is still the
    // current one: the name it was started by serves when it is the program file itself, not a
    // link to it.
    const auto* started = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
    struct stat self {};
    struct stat named {};
    if (!started || *started == '\0' || ::stat("/proc/self/exe", &self) != 0 || ::lstat(started, &named) != 0 ||
        !S_ISREG(named.st_mode) || named.st_dev != self.st_dev || named.st_ino != self.st_ino)
        return {};
    const std::string_view name(started);
    return name.find('/') == std::string_view::npos ? "./" : ProgramFolderOf(name, kPosixPaths);
}
}  // namespace platform
