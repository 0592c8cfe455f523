// A replacement of the global allocator for tests: linking FailingAllocator.cpp
// into a program makes every operator new and delete go through it, and
// installs a hook on the runtimes' own allocation pair (strob/Memory.h). It
// counts the blocks that are live and can make one chosen allocation of the
// calling thread throw std::bad_alloc (or return null for the nothrow forms).
#pragma once

#include <cstddef>

namespace failing {

// Blocks allocated and not yet freed, over all threads.
long Live();
// Blocks allocated so far, over all threads.
long Allocations();
// Makes the n-th allocation from now on (n >= 1) of the calling thread fail.
void Arm(long n);
// Stops failing; true when the armed allocation was reached and failed.
bool Disarm();
// Bytes held by live blocks, over all threads (the usable size of each
// block of operator new, the size asked of the runtimes' pair), and the
// most held at once since the last ResetPeak().
std::size_t HeldBytes();
std::size_t PeakBytes();
void ResetPeak();

}  // namespace failing
