#pragma once
// A command-line program's start on every system: its arguments as UTF-8, and standard output
// and error that take bytes as they are written.
namespace files {

// On Windows, replaces argv with the UTF-8 form of the wide command line, so that a name in any
// script reaches the program whole, and puts standard output and error in binary mode, so that a
// line ends in "\n" as on other systems. Elsewhere the arguments already are the bytes given.
void UseUtf8Arguments(int& argc, char**& argv);

}  // namespace files
