/*
 * Routes the runtime's allocations to mimalloc or the C library, chosen at build time, and reports
 * each allocation and release to an optional hook.
 */
#include "strob/Memory.h"

#include <atomic>
#include <cstdlib>

#if defined(STROB_ALLOCATOR_MIMALLOC)
#include <mimalloc.h>
#endif

namespace Strob {

namespace {

// Acquire loads pair with the acq_rel exchange, so a hook's state written before it is installed
// is visible to allocating threads.
std::atomic<AllocationHook*> gHook{nullptr};

// The allocator's own calls. mimalloc is called through its own names
// (mi_malloc, mi_free_size): the process's malloc and operator new stay the
// ones the program chose.
#if defined(STROB_ALLOCATOR_MIMALLOC)
constexpr const char kName[] = "mimalloc";
inline void* RawAllocate(std::size_t size) noexcept { return mi_malloc(size); }
inline void RawRelease(void* block, std::size_t size) noexcept { mi_free_size(block, size); }
#else
constexpr const char kName[] = "system";
inline void* RawAllocate(std::size_t size) noexcept { return std::malloc(size); }
inline void RawRelease(void* block, std::size_t) noexcept { std::free(block); }
#endif

}  // namespace

void* Allocate(std::size_t size) {
  // A zero-byte request takes one byte so a non-null block is returned; the hook still sees the
  // size 0 the caller asked for.
  void* block = RawAllocate(size != 0 ? size : 1);
  if (__builtin_expect(block == nullptr, 0)) throw std::bad_alloc();
  if (AllocationHook* hook = gHook.load(std::memory_order_acquire)) {
    // If the hook throws, the block is freed with the same rounded size and the exception reaches
    // the caller.
    try {
      hook->OnAllocate(block, size);
    } catch (...) {
      RawRelease(block, size != 0 ? size : 1);
      throw;
    }
  }
  return block;
}

void Release(void* block, std::size_t size) noexcept {
  if (block == nullptr) return;
  if (AllocationHook* hook = gHook.load(std::memory_order_acquire)) hook->OnRelease(block, size);
  // Rounds 0 to 1 as Allocate did, so mi_free_size gets the size actually allocated.
  RawRelease(block, size != 0 ? size : 1);
}

const char* AllocatorName() noexcept { return kName; }

AllocationHook* SetAllocationHook(AllocationHook* hook) {
  return gHook.exchange(hook, std::memory_order_acq_rel);
}

}  // namespace Strob
