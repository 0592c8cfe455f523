// Allocation failure during the type registry's first lookup, when it scans
// the loaded libraries for their descriptor modules and publishes its first
// snapshot. Each failure point runs in a child process of its own, so that
// every child starts from a registry that was never used: the parent never
// touches the registry. After std::bad_alloc the next lookups must see every
// type, and a test type must still register.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <new>
#include <string>

#include "pyrm/Pyrm.h"
#include "support/FailingAllocator.h"

namespace {

enum Outcome : int {
  kRecovered = 0,    // the failure reached the caller; the registry is whole
  kCompleted = 10,   // no allocation failed: the lookup needs fewer
  kSwallowed = 11,   // an allocation failed and the caller was not told
  kIncomplete = 12,  // types are missing after the failure
  kNotRegistered = 13,
};

class Probe final : public Pyrm::DynamicData {};

Pyrm::DataObjectType gProbeType("reliability.RegistryProbe", &typeid(Probe), nullptr, nullptr,
                                nullptr, 0, sizeof(Probe), nullptr, false);

std::size_t CountTypes() {
  std::size_t count = 0;
  Pyrm::TypeRegistry::ForEach([](Pyrm::Type*, void* c) { ++*static_cast<std::size_t*>(c); },
                              &count);
  return count;
}

// In the child: the first lookup with allocation `n` failing (none when 0).
[[noreturn]] void Child(long n, int pipe) {
  bool threw = false;
  if (n > 0) failing::Arm(n);
  try {
    (void)Pyrm::TypeRegistry::Find("int");
  } catch (const std::bad_alloc&) {
    threw = true;
  }
  const bool fired = n > 0 && failing::Disarm();
  std::size_t count = CountTypes();
  if (write(pipe, &count, sizeof count) != static_cast<ssize_t>(sizeof count)) _exit(99);
  if (n > 0 && !fired) _exit(kCompleted);
  if (fired && !threw) _exit(kSwallowed);
  if (Pyrm::TypeRegistry::Find("int") == nullptr) _exit(kIncomplete);
  if (!Pyrm::TypeRegistry::Register(&gProbeType)) _exit(kNotRegistered);
  _exit(kRecovered);
}

// Runs Child(n) in a new process; returns its exit code and the number of
// types it saw after the lookup.
int RunChild(long n, std::size_t& count) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    Child(n, fds[1]);
  }
  close(fds[1]);
  count = 0;
  if (read(fds[0], &count, sizeof count) != static_cast<ssize_t>(sizeof count)) count = 0;
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(RegistryAllocationFailure, FirstLookupRecoversFromEveryFailure) {
  std::size_t all = 0;
  ASSERT_EQ(RunChild(0, all), kRecovered);
  ASSERT_GT(all, 40u);  // the runtime's own types at least

  // Every failure point of the library scan and the first snapshot's start,
  // then every 37th through the snapshot's many map nodes.
  long points = 0;
  long failed = 0;
  for (long n = 1;; n += n < 300 ? 1 : 37) {
    std::size_t count = 0;
    const int outcome = RunChild(n, count);
    if (outcome == kCompleted) break;
    ++points;
    if (outcome != kRecovered || count != all) {
      if (++failed <= 10) {
        ADD_FAILURE() << "allocation " << n << " failed: outcome " << outcome << ", " << count
                      << " of " << all << " types afterwards";
      }
    }
    ASSERT_LT(n, 1000000) << "the lookup never completes";
  }
  std::printf("registry: %ld failure points, %ld left it broken\n", points, failed);
  EXPECT_EQ(failed, 0);
}

}  // namespace
