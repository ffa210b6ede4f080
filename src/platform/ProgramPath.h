#pragma once
#include <string>

namespace platform {

// The folder of the running program, ending with "/".
std::string RunningProgramFolder();

}  // namespace platform
