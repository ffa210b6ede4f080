#include "files/Arguments.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>
#include <vector>

#include "files/WideNamesWin32.h"

// The C runtime's own split of the wide command line (msvcrt.dll exports it; its headers do
// not declare it), by the same rules for quotes and backslashes as CommandLineToArgvW, which
// lives in shell32.dll: under Wine that library's start cost more than the rest of a small
// program's work.
struct StartupInfo {
    int newMode;
};
extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int expandWildcards, StartupInfo* info);

namespace files {

void UseUtf8Arguments(int& argc, char**& argv)
{
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
    int count = 0;
    wchar_t** wide = nullptr;
    wchar_t** env = nullptr;
    StartupInfo info{0};
    if (::__wgetmainargs(&count, &wide, &env, 0, &info) < 0 || !wide)
        return;
    // Kept for the whole run, as argv is.
    static std::vector<std::string> utf8;
    static std::vector<char*> pointers;
    for (int i = 0; i < count; ++i)
        utf8.push_back(Utf8(wide[i]));
    for (std::string& a : utf8)
        pointers.push_back(a.data());
    pointers.push_back(nullptr);
    argc = count;
    argv = pointers.data();
}

}  // namespace files
