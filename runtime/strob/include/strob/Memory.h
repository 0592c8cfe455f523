// The runtimes' own heap: every object of the object model, the block of
// every optional string and the item buffer of every data array come from
// Allocate and go back through Release, whoever creates or destroys them
// (code in any library, inline or not), so no block reaches another
// allocator than the one it came from. Which allocator serves the pair is
// chosen when the runtime is built (KEL_ALLOCATOR: mimalloc or the system's
// malloc); AllocatorName() says which. Everything else (std::string's and
// the standard containers' buffers, exceptions) uses the ordinary heap.
#pragma once

#include <cstddef>
#include <new>

#include "strob/Export.h"

namespace Strob {

// A block of at least `size` bytes (a block of its own for 0), aligned for
// any standard type (alignof(std::max_align_t)). Constant time: one call of
// the allocator. Throws std::bad_alloc when the allocator has no memory or
// the installed AllocationHook refuses the block.
STROB_API void* Allocate(std::size_t size);

// Gives back `block`, obtained from Allocate(size) with the same `size`;
// does nothing for null. Constant time; throws nothing.
STROB_API void Release(void* block, std::size_t size) noexcept;

// The allocator serving Allocate and Release in this build: "mimalloc" or
// "system" (malloc and free).
STROB_API const char* AllocatorName() noexcept;

// Sees every block of Allocate and Release. Installed process-wide (the
// allocation-failure tests and the benchmarks' block counts use it); the
// pair costs one load more when no hook is installed. Both calls
// run on the allocating or releasing thread.
class STROB_API AllocationHook {
 public:
  // Runs when `block` of `size` bytes has been allocated, before Allocate
  // returns it. Throwing std::bad_alloc from here fails that allocation:
  // the block is freed at once (without OnRelease) and Allocate throws.
  virtual void OnAllocate(void* block, std::size_t size) = 0;
  // Runs when `block` of `size` bytes is given back, before it is freed
  // (never for null).
  virtual void OnRelease(void* block, std::size_t size) noexcept = 0;

 protected:
  ~AllocationHook() = default;
};

// Installs `hook` (or none with nullptr) and returns the previous one.
// Install it before the blocks it should see are allocated: it also sees
// the release of blocks allocated before it was installed.
STROB_API AllocationHook* SetAllocationHook(AllocationHook* hook);

// A standard allocator over Allocate and Release, for the runtimes'
// internal buffers (std::vector<T, Strob::Allocator<T>>). Stateless: all
// instances are equal.
template <class T>
class Allocator {
 public:
  using value_type = T;

  Allocator() noexcept = default;
  template <class U>
  Allocator(const Allocator<U>&) noexcept {}  // NOLINT: implicit, as std::allocator's

  // Throws std::bad_alloc (std::bad_array_new_length when n * sizeof(T)
  // does not fit in a size_t).
  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(Allocate(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept { Release(p, n * sizeof(T)); }
};

template <class T, class U>
bool operator==(const Allocator<T>&, const Allocator<U>&) noexcept {
  return true;
}
template <class T, class U>
bool operator!=(const Allocator<T>&, const Allocator<U>&) noexcept {
  return false;
}

}  // namespace Strob
