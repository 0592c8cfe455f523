#include "strob/Stack.h"

#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>

namespace Strob {

namespace {

#if defined(__SANITIZE_ADDRESS__)
#define STROB_STACK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define STROB_STACK_ASAN 1
#endif
#endif

// The part of the stack kept free to raise the exception and unwind: the
// unwinder, the handlers that release partial results and the exception
// itself run there. Frames are several times larger under the address
// sanitizer.
#if defined(STROB_STACK_ASAN)
constexpr std::size_t kScale = 4;
#else
constexpr std::size_t kScale = 1;
#endif
constexpr std::size_t kMinMargin = 32 * 1024 * kScale;
constexpr std::size_t kMaxMargin = 256 * 1024 * kScale;

// The lowest address of the calling thread's stack, known once its limit is.
__thread std::uintptr_t tStackLow __attribute__((tls_model("initial-exec"))) = 0;

// Finds the calling thread's stack; false when the thread library cannot
// tell (then the resource limit below `sp` is assumed).
bool FindStack(std::uintptr_t sp, std::uintptr_t& low, std::size_t& size, bool& transient) {
  transient = false;
  pthread_attr_t attr;
  int error = pthread_getattr_np(pthread_self(), &attr);
  if (error == 0) {
    void* address = nullptr;
    error = pthread_attr_getstack(&attr, &address, &size);
    pthread_attr_destroy(&attr);
    if (error == 0 && size != 0) {
      low = reinterpret_cast<std::uintptr_t>(address);
      return true;
    }
  }
  if (error == ENOMEM) {  // pthread_getattr_np allocates: try again on a later call
    transient = true;
    return false;
  }
  // Without /proc the main thread's bounds are unknown: assume the stack
  // may grow to its resource limit below the current stack pointer.
  rlimit limit{};
  if (getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      limit.rlim_cur >= sp) {
    return false;
  }
  size = static_cast<std::size_t>(limit.rlim_cur);
  low = sp - size;
  return true;
}

}  // namespace

__thread std::uintptr_t internal::tStackLimit __attribute__((tls_model("initial-exec"))) =
    UINTPTR_MAX;

StackExhaustedException::StackExhaustedException()
    : Exception("Object graph too deep: stack of the current thread nearly exhausted") {}
StackExhaustedException::~StackExhaustedException() = default;
Throwable* StackExhaustedException::Clone() const { return new StackExhaustedException(*this); }
void StackExhaustedException::Rethrow() const { throw StackExhaustedException(*this); }

void internal::CheckStackSlow(std::uintptr_t sp) {
  if (tStackLimit == UINTPTR_MAX) {
    std::uintptr_t low = 0;
    std::size_t size = 0;
    bool transient = false;
    if (!FindStack(sp, low, size, transient)) {
      if (!transient) tStackLimit = 0;  // unknown stack: never checked
      return;
    }
    const std::size_t margin = std::clamp(size / 4, kMinMargin, kMaxMargin);
    tStackLow = low;
    tStackLimit = low + margin;
  }
  // An address below the thread's stack is on a stack of another kind.
  if (sp < tStackLimit && sp >= tStackLow) throw StackExhaustedException();
}

}  // namespace Strob
