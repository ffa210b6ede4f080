#pragma once
// The benchmarks that need no window system: the floors, the BMP load and the pixel pass.

namespace bench {

// Registers the floors first, then the load and the passes, in the order they run.
void RegisterCoreBenchmarks();

}  // namespace bench
