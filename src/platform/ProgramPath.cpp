#include "platform/ProgramPath.h"

#include <filesystem>

namespace platform {

std::string RunningProgramFolder()
{
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return exe.parent_path().string() + "/";
}

}  // namespace platform
