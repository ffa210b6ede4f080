#include "platform/ProgramPath.h"

#ifndef _WIN32
#include <sys/auxv.h>
#include <sys/stat.h>
#endif

#include <filesystem>
#include <system_error>

namespace platform {

std::string ProgramFolderOf(std::string_view programPath, PathSyntax syntax)
{
    // Paths are bytes here (UTF-8 on this system); no byte of a multi-byte character is ever
    // "/", "\" or ":", so the last such byte is the last separator character.
    const char separators[] = {syntax.separator, syntax.driveColon ? ':' : syntax.separator, '\0'};
    const std::size_t last = programPath.find_last_of(separators);
    std::string folder(last == std::string_view::npos ? std::string_view{} : programPath.substr(0, last + 1));
    // The directory part of a path drops a folder's trailing separator but keeps a root's
    // ("C:\", "\\" or "/"); the folder then gets a separator appended wherever it lacks one. Both
    // steps together keep everything up to and including the last separator, and add one only
    // after a bare drive ("C:") or when there was no separator.
    if (folder.empty() || folder.back() != syntax.separator)
        folder += syntax.separator;
    return folder;
}

#ifndef _WIN32
// Windows has its own, in ProgramPathWindows.cpp.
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
#endif

}  // namespace platform
