/*
 * Replaces every form of the global operator new and delete with Allocate and Free, which keep
 * block and byte counts in shared atomics and can fail one chosen allocation of each thread. Arm
 * sets a thread-local countdown. Each allocation by that thread counts it down, whether it comes
 * through operator new or through the runtime hook, which is installed when gRuntimeHook is
 * constructed during static initialization. The allocation that brings the countdown to zero fails
 * and records that it fired, which Disarm reports.
 */
#include "support/FailingAllocator.h"

#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

#include "strob/Memory.h"

namespace failing {
namespace {

std::atomic<long> gLive{0};
std::atomic<long> gAllocations{0};
std::atomic<std::size_t> gHeldBytes{0};
std::atomic<std::size_t> gPeakBytes{0};
thread_local long tCountdown = 0;  // > 0: the allocation that brings it to 0 fails
thread_local bool tFired = false;

}  // namespace

long Live() { return gLive.load(std::memory_order_relaxed); }
long Allocations() { return gAllocations.load(std::memory_order_relaxed); }
std::size_t HeldBytes() { return gHeldBytes.load(); }
std::size_t PeakBytes() { return gPeakBytes.load(); }
// The peak restarts from the bytes held now, not from zero.
void ResetPeak() { gPeakBytes = gHeldBytes.load(); }

namespace {

void Hold(std::size_t bytes) noexcept {
  gLive.fetch_add(1, std::memory_order_relaxed);
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  // The compound assignment yields the new total, which is the value compared against the peak.
  const std::size_t held = gHeldBytes += bytes;
  std::size_t peak = gPeakBytes.load();
  // When compare_exchange_weak fails it reloads `peak`, so the loop ends once the stored peak is
  // already at least `held` or this thread's store wins. The peak therefore only ever rises.
  while (held > peak && !gPeakBytes.compare_exchange_weak(peak, held)) {
  }
}

void Release(std::size_t bytes) noexcept {
  gLive.fetch_sub(1, std::memory_order_relaxed);
  gHeldBytes -= bytes;
}

}  // namespace

void Arm(long n) {
  tFired = false;
  tCountdown = n;
}

bool Disarm() {
  tCountdown = 0;
  return tFired;
}

// Counts down to the armed failure; true when this allocation is the one
// that must fail.
bool FailsNow() noexcept {
  // A countdown of zero is never decremented, so once the armed allocation has failed, later
  // allocations succeed until the next Arm.
  if (tCountdown > 0 && --tCountdown == 0) {
    tFired = true;
    return true;
  }
  return false;
}

void* Allocate(std::size_t size, std::size_t alignment, bool nothrow) {
  if (FailsNow()) {
    if (nothrow) return nullptr;
    throw std::bad_alloc();
  }
  // Size zero is raised to one so that every successful call yields a real block for Hold to
  // count.
  if (size == 0) size = 1;
  // aligned_alloc is given the size rounded up to a multiple of the alignment; for example, size
  // 100 at alignment 64 becomes (100 + 63) / 64 * 64 = 128. Plain operator new passes alignment 0
  // and so takes the malloc branch.
  void* p = alignment <= alignof(std::max_align_t)
                ? std::malloc(size)
                : std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
  if (p == nullptr) {
    if (nothrow) return nullptr;
    throw std::bad_alloc();
  }
  // The usable size can exceed the size asked for. Free subtracts the same measure, so HeldBytes
  // returns exactly to its earlier value.
  Hold(malloc_usable_size(p));
  return p;
}

void Free(void* p) noexcept {
  if (p == nullptr) return;
  Release(malloc_usable_size(p));
  std::free(p);
}

namespace {

// The runtimes' objects and buffers come from their own pair
// (strob/Memory.h), not from operator new: its hook counts them and fails
// them in the same sequence as every other allocation.
class RuntimeHook final : public Strob::AllocationHook {
 public:
  RuntimeHook() noexcept { Strob::SetAllocationHook(this); }
  void OnAllocate(void*, std::size_t size) override {
    // Runtime allocations have no nothrow form, so a failure always throws. Bytes are counted as
    // the size asked, not the usable size.
    if (FailsNow()) throw std::bad_alloc();
    Hold(size);
  }
  void OnRelease(void*, std::size_t size) noexcept override { Release(size); }
};
RuntimeHook gRuntimeHook;

}  // namespace

}  // namespace failing

using failing::Allocate;
using failing::Free;

void* operator new(std::size_t n) { return Allocate(n, 0, false); }
void* operator new[](std::size_t n) { return Allocate(n, 0, false); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n, 0, true); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n, 0, true); }
void* operator new(std::size_t n, std::align_val_t a) {
  return Allocate(n, static_cast<std::size_t>(a), false);
}
void* operator new[](std::size_t n, std::align_val_t a) {
  return Allocate(n, static_cast<std::size_t>(a), false);
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return Allocate(n, static_cast<std::size_t>(a), true);
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return Allocate(n, static_cast<std::size_t>(a), true);
}
// Every delete form ignores any size or alignment it is passed, because Free measures the block
// itself.
void operator delete(void* p) noexcept { Free(p); }
void operator delete[](void* p) noexcept { Free(p); }
void operator delete(void* p, std::size_t) noexcept { Free(p); }
void operator delete[](void* p, std::size_t) noexcept { Free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Free(p); }
void operator delete(void* p, std::align_val_t) noexcept { Free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { Free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { Free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { Free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { Free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { Free(p); }
