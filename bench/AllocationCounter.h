#pragma once
// Counts every allocation made through the global operator new in this executable, so that a
// benchmark can show that a pass allocates nothing.
#include <cstdint>

namespace bench {

// Allocations through operator new since the program started.
uint64_t AllocationCount();

}  // namespace bench
