// Heap accounting of the benchmark programs: every binary links a
// replacement of the global operator new and delete that counts the blocks
// each thread obtains. Counters are thread-local, so counting costs one
// increment and no atomic operation.
#pragma once

#include <cstdint>

namespace Bench {

// Blocks obtained through operator new (every form) by the calling thread.
std::uint64_t ThreadAllocations() noexcept;
// Blocks given back through operator delete (every form) by the calling thread.
std::uint64_t ThreadFrees() noexcept;

}  // namespace Bench
