/*
 * Replaces every global operator new and delete form with versions that count blocks per thread
 * and pass them on to malloc, aligned_alloc and free. It also installs a hook on the runtimes'
 * allocation pair that bumps the same two thread-local counters, so ThreadAllocations and
 * ThreadFrees report the calling thread's totals from both sources. The hook is set by the
 * constructor of a global object, so it is in place before main runs.
 */
#include "AllocCounter.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <new>

#include "strob/Memory.h"

namespace {

thread_local std::uint64_t tAllocations = 0;
thread_local std::uint64_t tFrees = 0;

void* Allocate(std::size_t size) {
  ++tAllocations;
  // malloc(0) may return null, which would be taken as failure, so a zero-size request asks for
  // one byte instead.
  void* block = std::malloc(size != 0 ? size : 1);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void* AllocateAligned(std::size_t size, std::align_val_t alignment) {
  ++tAllocations;
  const auto align = static_cast<std::size_t>(alignment);
  // aligned_alloc wants a size that is a multiple of the alignment: 20 bytes at alignment 16 round
  // up to 32, and a zero size asks for one alignment unit.
  const std::size_t rounded = (size + align - 1) / align * align;
  void* block = std::aligned_alloc(align, rounded != 0 ? rounded : align);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

// A null block is not counted, so deleting null leaves the frees unchanged; aligned blocks also go
// back through free, which aligned_alloc permits.
void Release(void* block) noexcept {
  if (block == nullptr) return;
  ++tFrees;
  std::free(block);
}

// The runtimes allocate their objects and buffers through their own pair
// (strob/Memory.h), which operator new does not see: its hook counts them.
class RuntimeCounter final : public Strob::AllocationHook {
 public:
  // Also records in the programs' output which allocator the runtime
  // loaded serves (bench/alloc_report.py checks it).
  RuntimeCounter() {
    Strob::SetAllocationHook(this);
    benchmark::AddCustomContext("allocator", Strob::AllocatorName());
  }
  void OnAllocate(void*, std::size_t) override { ++tAllocations; }
  void OnRelease(void*, std::size_t) noexcept override { ++tFrees; }
};
RuntimeCounter gRuntimeCounter;

}  // namespace

namespace Bench {

std::uint64_t ThreadAllocations() noexcept { return tAllocations; }
std::uint64_t ThreadFrees() noexcept { return tFrees; }

}  // namespace Bench

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  return AllocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return AllocateAligned(size, alignment);
}
// The nothrow forms turn the bad_alloc of a failed allocation into a null result.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  try {
    return AllocateAligned(size, alignment);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  try {
    return AllocateAligned(size, alignment);
  } catch (...) {
    return nullptr;
  }
}

void operator delete(void* block) noexcept { Release(block); }
void operator delete[](void* block) noexcept { Release(block); }
// The size and alignment arguments are ignored, since free needs neither.
void operator delete(void* block, std::size_t) noexcept { Release(block); }
void operator delete[](void* block, std::size_t) noexcept { Release(block); }
void operator delete(void* block, std::align_val_t) noexcept { Release(block); }
void operator delete[](void* block, std::align_val_t) noexcept { Release(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { Release(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { Release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { Release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { Release(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
  Release(block);
}
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
  Release(block);
}
