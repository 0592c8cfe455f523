// Heap accounting of the benchmark programs: every binary links a
// replacement of the global operator new and delete, and a hook on the
// runtimes' own allocation pair (strob/Memory.h), that count the blocks
// each thread obtains. Counters are thread-local, so counting costs one
// increment and no atomic operation.
#pragma once

#include <cstdint>

namespace Bench {

// Blocks obtained through operator new (every form) or the runtimes' pair
// by the calling thread.
std::uint64_t ThreadAllocations() noexcept;
// Blocks given back through operator delete (every form) or the runtimes'
// pair by the calling thread.
std::uint64_t ThreadFrees() noexcept;

}  // namespace Bench
