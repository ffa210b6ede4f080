#pragma once
// The signals that end a writer part way, each with an unnamed temporary file and with a named
// one (as on a file system without unnamed files): the parameters of the interruption tests.
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>

#include <ostream>
#include <string>

namespace testsupport {

struct Interruption {
    int signal;
    const char* mode;  // "unnamed" or "named"
};

inline void PrintTo(const Interruption& c, std::ostream* out)
{
    *out << strsignal(c.signal) << " " << c.mode;
}

inline auto EveryInterruption()
{
    return testing::Values(Interruption{SIGINT, "unnamed"}, Interruption{SIGTERM, "unnamed"},
                           Interruption{SIGHUP, "unnamed"}, Interruption{SIGINT, "named"},
                           Interruption{SIGTERM, "named"}, Interruption{SIGHUP, "named"});
}

inline std::string InterruptionName(const testing::TestParamInfo<Interruption>& info)
{
    return std::string(sigabbrev_np(info.param.signal)) + "_" + info.param.mode;
}

}  // namespace testsupport
