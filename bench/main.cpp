// homothety_bench: figures for the pixel pass, the picture load and the repaints, each set against
// a floor measured in the same run, and a closing summary of the performance budgets.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "BenchPictures.h"
#include "CoreBenchmarks.h"
#include "RatioReporter.h"

#if HOMOTHETY_BENCH_WINDOW
#include <QApplication>

#include "WindowBenchmarks.h"
#endif

namespace {

// A benchmark without a figure, for example one left out by a filter, gets no line at all.
void PrintFigure(const bench::RatioReporter& reporter, const char* name)
{
    const bench::RatioReporter::Figure* f = reporter.Find(name);
    if (!f)
        return;
    // Below ten microseconds in microseconds, so that a header's few hundred nanoseconds show.
    if (f->seconds < 1e-5)
        std::printf("  %-32s %10.3f us %9.1f MB/s", name, f->seconds * 1e6, f->bytesPerSecond / 1e6);
    else
        std::printf("  %-32s %10.3f ms %9.1f MB/s", name, f->seconds * 1e3, f->bytesPerSecond / 1e6);
    // Both branches print 15 characters (1 + 8 + 6, or 1 + 14), which keeps the ratio columns
    // aligned for benchmarks without items.
    if (f->itemsPerSecond > 0)
        std::printf(" %8.2f Mpx/s", f->itemsPerSecond / 1e6);
    else
        std::printf(" %14s", "");
    if (const auto it = f->counters.find("ratio_to_copy"); it != f->counters.end())
        std::printf("  %7.2f x copy", it->second);
    if (const auto it = f->counters.find("ratio_to_read"); it != f->counters.end())
        std::printf("  %5.2f x read", it->second);
    std::printf("\n");
}

// One budget line; a budget whose benchmark did not run is reported as not measured.
void PrintBudget(const char* what, bool measured, bool holds, const std::string& figure)
{
    std::printf("  %-60s %-24s %s\n", what, measured ? figure.c_str() : "-",
                !measured ? "not measured"
                : holds   ? "holds"
                          : "MISSED");
}

// `format` must take exactly one double; snprintf cuts the text at 63 characters.
std::string Format(const char* format, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

void PrintSummary(const bench::RatioReporter& reporter)
{
    std::printf("\nSummary (one run, the fastest repetition of each; \"x copy\" and \"x read\" are time over the\n"
                "floor's time for as many bytes)\n");
    // These must match the registered names letter for letter: a name that finds no figure is
    // dropped silently.
    for (const char* name :
         {bench::kCopyFloor, bench::kReadFloor, bench::kReadNewMemory, "load_bmp/6000x4000", "read_bmp/bitfields_1x1",
          "read_bmp/palette_16x16", "pass/300x479", "pass/2000x2000", "pass/6000x4000", "pass/1x1000000",
          "draw_headless/6000x4000", "window/repaint/500x500", "window/draw/300x479"})
        PrintFigure(reporter, name);

    std::printf("\nBudgets\n");
    // Null when the pass did not run, so the conditions below test the pointer before they read
    // the figure.
    const auto* pass = reporter.Find("pass/6000x4000");
    PrintBudget("pixel pass on 6000x4000 >= 500 M source pixels/s", pass, pass && pass->itemsPerSecond >= 500e6,
                pass ? Format("%.2f Mpx/s", pass->itemsPerSecond / 1e6) : "");
    double allocations = 0;
    bool anyPass = false;
    for (const char* name : {"pass/300x479", "pass/2000x2000", "pass/6000x4000", "pass/1x1000000"})
        if (const auto* f = reporter.Find(name)) {
            anyPass = true;
            // at() throws if the counter is missing, so PixelPass must set it under this very
            // name.
            allocations += f->counters.at("allocs_in_pass");
        }
    // With no pass run the sum is 0 as well; `anyPass` keeps that from counting as a budget that
    // holds.
    PrintBudget("allocations inside the pass == 0 (after a first pass)", anyPass, allocations == 0,
                Format("%.0f", allocations));
    const auto* load = reporter.Find("load_bmp/6000x4000");
    // The ratio is there only if the read floor ran before the load, so running the load alone
    // leaves both load budgets unmeasured.
    const bool loadRatio = load && load->counters.count("ratio_to_read");
    // Half the speed is twice the time, hence 2.0: a load at 3 GB/s against a read at 6 GB/s just
    // holds.
    PrintBudget("BMP load >= half the speed of a plain read()", loadRatio,
                loadRatio && load->counters.at("ratio_to_read") <= 2.0,
                loadRatio ? Format("%.1f x the read's time", load->counters.at("ratio_to_read")) : "");
    PrintBudget("BMP load <= 1.5 x the time of a plain read()", loadRatio,
                loadRatio && load->counters.at("ratio_to_read") <= 1.5,
                loadRatio ? Format("%.2f x the read's time", load->counters.at("ratio_to_read")) : "");
    // The seconds are per iteration, and one iteration is one whole Draw.
    const auto* draw = reporter.Find("window/draw/300x479");
    PrintBudget("Draw on 300x479 in a window, click to last repaint < 50 ms", draw, draw && draw->seconds < 0.050,
                draw ? Format("%.2f ms", draw->seconds * 1e3) : "");
}

}  // namespace

int main(int argc, char** argv)
{
#if HOMOTHETY_BENCH_WINDOW
    // The repaints are measured without a display unless a platform is chosen explicitly.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Comes before Initialize, as Qt takes its own options such as -platform out of argv, which
    // the check below would otherwise refuse.
    QApplication app(argc, argv);
#endif
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    bench::RegisterCoreBenchmarks();
#if HOMOTHETY_BENCH_WINDOW
    // After the core ones, whose floors the window figures are set against.
    bench::RegisterWindowBenchmarks();
#endif
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintSummary(reporter);
    benchmark::Shutdown();
    bench::RemoveScratchFolder();
    // A missed budget shows in the summary alone; the exit status stays 0.
    return 0;
}
