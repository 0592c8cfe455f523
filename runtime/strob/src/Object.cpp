#include "strob/Object.h"

#include <cxxabi.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "strob/Stack.h"

namespace Strob {

unsigned char AtomicUseFence = 0;

namespace {

std::atomic<LifetimeObserver*> gObserver{nullptr};

// Destroying a graph takes bounded stack however deep the graph is. The
// first release on a thread (the outermost) notes how far down the stack
// releases nested in it may delete in place: kInPlaceBytes below its own
// stack pointer, which holds dozens of levels of destructors. An object
// whose last reference goes below that floor (deep inside a graph) is queued
// instead, and the outermost release deletes the queued objects one after
// the other once its own object is deleted. Graphs of ordinary depth are
// destroyed in place, depth first, as a plain recursive release would.
constexpr std::uintptr_t kInPlaceBytes = 4096;

// UINTPTR_MAX while no release runs on the thread, else the floor: the
// nested release's fast path is a load and a compare.
__thread std::uintptr_t tReleaseFloor __attribute__((tls_model("initial-exec"))) = UINTPTR_MAX;

// The objects queued on this thread; malloc'd while any are queued.
struct ReleaseQueue {
  const ObjectImpl** items;
  std::size_t size;
  std::size_t capacity;
};
__thread ReleaseQueue tQueue __attribute__((tls_model("initial-exec"))) = {nullptr, 0, 0};

// Queues `object` for the outermost release; false when the queue cannot
// grow (the caller then deletes the object in place).
bool Defer(const ObjectImpl* object) noexcept {
  ReleaseQueue& queue = tQueue;
  if (queue.size == queue.capacity) {
    const std::size_t capacity = queue.capacity != 0 ? queue.capacity * 2 : 64;
    void* grown = std::realloc(queue.items, capacity * sizeof(*queue.items));
    if (grown == nullptr) return false;
    queue.items = static_cast<const ObjectImpl**>(grown);
    queue.capacity = capacity;
  }
  queue.items[queue.size++] = object;
  return true;
}

// Deletes the queued objects, and those their destructors queue, then frees
// the queue.
[[gnu::noinline]] void DeleteQueued() noexcept {
  ReleaseQueue& queue = tQueue;
  while (queue.size != 0) {
    const ObjectImpl* next = queue.items[--queue.size];
    delete next;
  }
  std::free(queue.items);
  queue = {nullptr, 0, 0};
}

// Deletes `object` whose last reference went outside the fast path's
// in-place zone: as the outermost release (then also every object queued
// meanwhile), or queued when below the floor of a running release.
[[gnu::noinline]] void ReleaseSlow(const ObjectImpl* object, std::uintptr_t sp) noexcept {
  if (tReleaseFloor != UINTPTR_MAX) {
    if (!Defer(object)) delete object;
    return;
  }
  tReleaseFloor = sp - kInPlaceBytes;
  delete object;
  if (tQueue.size != 0) DeleteQueued();
  tReleaseFloor = UINTPTR_MAX;
}

// A DecRef found the count at `count` (0 or below): the object was released
// more often than it was retained. Continuing would use freed memory later.
[[noreturn, gnu::cold, gnu::noinline]] void AbortOnBadDecRef(const ObjectImpl* object,
                                                             std::int32_t count) noexcept {
  const char* mangled = typeid(*object).name();
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::fprintf(stderr, "Strob: DecRef on %s@%p whose reference count is %d\n",
               status == 0 && demangled != nullptr ? demangled : mangled,
               static_cast<const void*>(object), static_cast<int>(count));
  std::fflush(stderr);
  std::abort();
}

}  // namespace

LifetimeObserver* SetLifetimeObserver(LifetimeObserver* observer) {
  return gObserver.exchange(observer, std::memory_order_acq_rel);
}

void ObjectImpl::IncRef() const {
  if (__atomic_fetch_add(&refCount_, 1, __ATOMIC_RELAXED) == 0 &&
      gObserver.load(std::memory_order_relaxed) != nullptr) {
    const_cast<ObjectImpl*>(this)->FirstIncRef(typeid(*this));
  }
}

void ObjectImpl::DecRef() const {
  // The holder of the only reference is the only thread that can reach the
  // object: releasing it needs no atomic read-modify-write. This is the
  // common case when a graph is destroyed.
  if (__atomic_load_n(&refCount_, __ATOMIC_ACQUIRE) != 1) {
    const std::int32_t count = __atomic_fetch_sub(&refCount_, 1, __ATOMIC_ACQ_REL);
    if (count != 1) {
      if (__builtin_expect(count <= 0, 0)) AbortOnBadDecRef(this, count);
      return;
    }
  }
  __atomic_store_n(&refCount_, 0, __ATOMIC_RELAXED);
  if (gObserver.load(std::memory_order_relaxed) != nullptr) {
    const_cast<ObjectImpl*>(this)->FinalDecRef(typeid(*this));
  }
  const std::uintptr_t sp = internal::StackPointer();
  if (__builtin_expect(sp < tReleaseFloor, 0)) {
    ReleaseSlow(this, sp);
    return;
  }
  delete this;  // nested in a running release, within its in-place zone
}

std::string DescribeObject(const std::type_info& type, const void* address) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "@%p", address);
  std::string text;
  try {
    text = status == 0 && demangled != nullptr ? demangled : type.name();
    text += buffer;
  } catch (...) {
    std::free(demangled);
    throw;
  }
  std::free(demangled);
  return text;
}

std::string ObjectImpl::ToString() {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "@%p", static_cast<const void*>(this));
  return typeid(*this).name() + std::string(buffer);
}

std::int32_t ObjectImpl::GetRefCount() const {
  return __atomic_load_n(&refCount_, __ATOMIC_RELAXED);
}

ObjectImpl::~ObjectImpl() = default;

void ObjectImpl::FirstIncRef(const std::type_info& type) {
  if (LifetimeObserver* observer = gObserver.load(std::memory_order_acquire)) {
    observer->OnFirstIncRef(*this, type);
  }
}

void ObjectImpl::FinalDecRef(const std::type_info& type) {
  if (LifetimeObserver* observer = gObserver.load(std::memory_order_acquire)) {
    observer->OnFinalDecRef(*this, type);
  }
}

}  // namespace Strob
