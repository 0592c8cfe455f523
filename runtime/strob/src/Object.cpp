#include "strob/Object.h"

#include <cxxabi.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace Strob {

unsigned char AtomicUseFence = 0;

namespace {

std::atomic<LifetimeObserver*> gObserver{nullptr};

// Releases in progress on this thread. An object whose last reference goes
// while kInPlaceDepth releases are already running (a destructor releasing a
// member, whose destructor releases a member, ...) is not deleted in place but
// queued, and the outermost release deletes the queued objects one after the
// other: destroying a graph however deep takes a bounded amount of stack.
// Shallower graphs, the common case, are destroyed in place, depth first.
struct ReleaseState {
  unsigned depth;            // releases running on this thread
  std::size_t size;          // queued objects
  std::size_t capacity;      // of `items`
  const ObjectImpl** items;  // malloc'd while objects are queued, else null
};

constexpr unsigned kInPlaceDepth = 8;

__thread ReleaseState tRelease __attribute__((tls_model("initial-exec"))) = {0, 0, 0, nullptr};

// Queues `object` for the outermost release; false when the queue cannot
// grow (the caller then deletes the object in place).
[[gnu::noinline]] bool Defer(const ObjectImpl* object) noexcept {
  ReleaseState& state = tRelease;
  if (state.size == state.capacity) {
    const std::size_t capacity = state.capacity != 0 ? state.capacity * 2 : 64;
    void* grown = std::realloc(state.items, capacity * sizeof(*state.items));
    if (grown == nullptr) return false;
    state.items = static_cast<const ObjectImpl**>(grown);
    state.capacity = capacity;
  }
  state.items[state.size++] = object;
  return true;
}

// Deletes the queued objects, and those their destructors queue, then frees
// the queue. Runs in the outermost release, once its own object is deleted.
[[gnu::noinline]] void DeleteQueued() noexcept {
  ReleaseState& state = tRelease;
  state.depth = 1;
  while (state.size != 0) {
    const ObjectImpl* object = state.items[--state.size];
    delete object;
  }
  state.depth = 0;
  std::free(state.items);
  state.items = nullptr;
  state.capacity = 0;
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
  ReleaseState& state = tRelease;
  if (state.depth >= kInPlaceDepth && Defer(this)) return;
  ++state.depth;
  delete this;
  if (--state.depth == 0 && state.size != 0) DeleteQueued();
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
