#pragma once
// The benchmarks that need Qt: the image control's immediate repaint and a whole Draw in a window,
// under whichever platform plugin the program runs with (offscreen by default).

namespace bench {

void RegisterWindowBenchmarks();

}  // namespace bench
