#include "files/Arguments.h"

namespace files {

// POSIX systems hand a program its arguments as the bytes they were given, and standard output
// and error take bytes as they are: nothing to do.
void UseUtf8Arguments(int&, char**&) { }

}  // namespace files
