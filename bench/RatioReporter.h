#pragma once
// The console report with each figure set against the floors measured earlier in the same run:
// ratio_to_copy is the time a benchmark takes over the time a plain memcpy takes for as many
// bytes; ratio_to_read is the same against a plain read() of a file from the page cache.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace bench {

// The floors, registered first so that every later figure can be set against them.
inline constexpr const char* kCopyFloor = "floor/memcpy_raster/6000x4000";
inline constexpr const char* kReadFloor = "floor/read_file/6000x4000";
// Not a floor: the same read into freshly allocated memory, to show what new pages cost.
inline constexpr const char* kReadNewMemory = "read_file_new_memory/6000x4000";

class RatioReporter : public benchmark::ConsoleReporter {
public:
    struct Figure {
        double seconds = 0;  // per iteration, wall clock
        double bytesPerSecond = 0;
        double itemsPerSecond = 0;
        std::map<std::string, double> counters;  // including the ratios
    };

    RatioReporter() : benchmark::ConsoleReporter(OO_None) { }

    void ReportRuns(const std::vector<Run>& runs) override;

    // The figure of a benchmark by its registered name (its fastest repetition), or nullptr when
    // it did not run.
    const Figure* Find(const std::string& name) const;

private:
    std::map<std::string, Figure> figures_;
};

}  // namespace bench
