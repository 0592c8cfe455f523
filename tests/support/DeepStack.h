// Running a test's deepest nesting on a thread whose stack is the usual
// 8 MiB, or larger under the address sanitizer, whose frames are several
// times the size.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstddef>

namespace TestSupport {

#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kUsualStack = std::size_t{64} << 20;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr std::size_t kUsualStack = std::size_t{64} << 20;
#else
constexpr std::size_t kUsualStack = std::size_t{8} << 20;
#endif
#else
constexpr std::size_t kUsualStack = std::size_t{8} << 20;
#endif

// Runs `f` on a new thread with a stack of kUsualStack bytes, and waits for
// it (gtest's assertions in `f` report as usual; a fatal one ends `f`).
template <class F>
void OnUsualStack(F f) {
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, kUsualStack), 0);
  pthread_t thread;
  auto run = [](void* argument) -> void* {
    (*static_cast<F*>(argument))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, run, &f), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
}

}  // namespace TestSupport
