/*
 * Turns each finished run into a figure, adds its ratios to the floors and passes the extended
 * runs on to the console. Figures stay in a map by name, so a ratio appears only where its floor
 * has been reported earlier; the closing summary reads the same map through Find.
 */
#include "RatioReporter.h"

namespace bench {
namespace {

double Rate(const benchmark::BenchmarkReporter::Run& run, const char* name)
{
    const auto it = run.counters.find(name);
    return it == run.counters.end() ? 0.0 : it->second.value;
}

}  // namespace

void RatioReporter::ReportRuns(const std::vector<Run>& runs)
{
    std::vector<Run> decorated = runs;
    for (Run& run : decorated) {
        // Aggregates such as mean and median are passed over, and zero iterations would divide by
        // zero below.
        if (run.error_occurred || run.run_type != Run::RT_Iteration || run.iterations == 0)
            continue;
        Figure figure;
        figure.seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
        figure.bytesPerSecond = Rate(run, "bytes_per_second");
        figure.itemsPerSecond = Rate(run, "items_per_second");
        const Figure* copy = Find(kCopyFloor);
        const Figure* read = Find(kReadFloor);
        // Rates divide the other way round from times: a floor at 10 GB/s over a pass at 5 GB/s
        // gives 2.0, twice the time.
        if (figure.bytesPerSecond > 0 && copy)
            run.counters["ratio_to_copy"] = copy->bytesPerSecond / figure.bytesPerSecond;
        // The registered name, without the "/real_time" that UseRealTime adds to the printed one.
        const std::string& name = run.run_name.function_name;
        if (figure.bytesPerSecond > 0 && read && (name.rfind("load_bmp/", 0) == 0 || name == kReadNewMemory))
            run.counters["ratio_to_read"] = read->bytesPerSecond / figure.bytesPerSecond;
        // After the ratios, so that the figure holds them too.
        for (const auto& [counterName, counter] : run.counters)
            figure.counters[counterName] = counter.value;
        // With repetitions the fastest stands for the benchmark, as the one least disturbed by
        // whatever else ran on the machine; the console shows them all.
        const auto [it, inserted] = figures_.try_emplace(name, figure);
        if (!inserted && figure.seconds < it->second.seconds)
            it->second = figure;
    }
    benchmark::ConsoleReporter::ReportRuns(decorated);
}

const RatioReporter::Figure* RatioReporter::Find(const std::string& name) const
{
    const auto it = figures_.find(name);
    return it == figures_.end() ? nullptr : &it->second;
}

}  // namespace bench
