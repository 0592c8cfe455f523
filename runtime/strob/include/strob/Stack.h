// The guard of recursive operations on object graphs: a check of the stack
// left to the calling thread, raising StackExhaustedException before the
// stack runs out instead of letting the process crash.
#pragma once

#include <cstdint>

#include "strob/Exception.h"
#include "strob/Export.h"

namespace Strob {

// Raised by CheckStack when the calling thread's stack is nearly exhausted,
// typically by an operation descending an object graph nested too deeply.
// The operation that raises it has released whatever it had built.
class STROB_API StackExhaustedException : public Exception {
 public:
  StackExhaustedException();
  StackExhaustedException(const StackExhaustedException&) = default;
  ~StackExhaustedException() override;
  Throwable* Clone() const override;
  [[noreturn]] void Rethrow() const override;
};

namespace internal {

// The lowest stack address the calling thread may reach before CheckStack
// raises; UINTPTR_MAX until the thread's first check computes it, 0 where
// the thread's stack is unknown. Read from the libraries that descend object
// graphs, hence initial-exec: one thread-pointer-relative load.
extern STROB_API __thread std::uintptr_t tStackLimit __attribute__((tls_model("initial-exec")));

// CheckStack's slow path: computes the calling thread's limit on its first
// call; raises StackExhaustedException when `sp` lies on the thread's stack
// below the limit.
[[gnu::cold, gnu::noinline]] STROB_API void CheckStackSlow(std::uintptr_t sp);

// The calling function's stack pointer: an address on the thread's real
// stack (under the address sanitizer locals may live on a separate fake
// stack, so the address of a local would not do). One instruction, and
// unlike __builtin_frame_address it makes the caller keep no frame pointer.
__attribute__((always_inline)) inline std::uintptr_t StackPointer() noexcept {
  std::uintptr_t sp;
#if defined(__x86_64__)
  __asm__("movq %%rsp, %0" : "=r"(sp));
#elif defined(__aarch64__)
  __asm__("mov %0, sp" : "=r"(sp));
#else
  sp = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
#endif
  return sp;
}

}  // namespace internal

// Raises StackExhaustedException when less than a safety margin of the
// calling thread's stack is left: a quarter of the stack, at least 32 KiB
// and at most 256 KiB (four times that under the address sanitizer), which
// is enough to raise the exception and unwind. Costs a thread-local load and
// a compare; the first call on a thread reads the thread's stack bounds
// (pthread_getattr_np). Stacks the thread library does not know (contexts
// switched by hand, alternate signal stacks) are not checked.
__attribute__((always_inline)) inline void CheckStack() {
  const std::uintptr_t sp = internal::StackPointer();
  if (__builtin_expect(sp < internal::tStackLimit, 0)) internal::CheckStackSlow(sp);
}

}  // namespace Strob
