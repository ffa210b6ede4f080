#pragma once
// Whole files read and written by the tests, and environment variables set for one test.
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "files/FileAccess.h"

namespace testsupport {

// The bytes of the file at `path`, or "<missing>" when it cannot be opened.
inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(files::Utf8Path(path), std::ios::binary);
    if (!in)
        return "<missing>";
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const std::string& path, const std::string& bytes)
{
    // Names are UTF-8, as the program's own; on Windows a narrow name would be the ANSI code page's.
    std::ofstream(files::Utf8Path(path), std::ios::binary) << bytes;
}

// Sets (or, with nullptr, unsets) an environment variable until the end of the scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        Set(name, value);
    }
    ~ScopedEnv() { Set(name_.c_str(), old_ ? old_->c_str() : nullptr); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    static void Set(const char* name, const char* value)
    {
#ifdef _WIN32
        ::_putenv_s(name, value ? value : "");
#else
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
#endif
    }

    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace testsupport
