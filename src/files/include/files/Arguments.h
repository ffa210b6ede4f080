#pragma once
// A command-line program's start on every system: its arguments as UTF-8, and standard output
// and error that take bytes as they are written.
namespace files {

#ifdef _WIN32
// Replaces argv with the UTF-8 form of the wide command line, so that a name in any script
// reaches the program whole, and puts standard output and error in binary mode, so that a line
// ends in "\n" as on other systems.
void UseUtf8Arguments(int& argc, char**& argv);
#else
inline void UseUtf8Arguments(int&, char**&) {}
#endif

}  // namespace files
