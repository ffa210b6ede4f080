#pragma once
// The program's own folder: where it stores the picture it fetches and where "Draw" loads it.
#include <string>
#include <string_view>

#include "files/HeldFolder.h"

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

// The folder of the running program, held from now on. On Linux it is the folder of the file
// whose code runs, from the path the system keeps for it (/proc/self/exe, or the file mapped where
// the code lies when the dynamic loader was started as the program), or, when that path is longer
// than the system tells, from the name the program was started by, relative to the current
// folder; the folder must hold that very file under that name, so a program file deleted or
// replaced since it started has none. On Windows from GetModuleFileNameW, in UTF-8. No folder when it is
// not known for sure; then the program has no folder to read from or write to.
HeldFolder RunningProgramFolder();

}  // namespace files
