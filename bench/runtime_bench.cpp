// Benchmarks of runtime operations outside the graphs:
// - the first call of an array getter, made by two threads at once on
//   fresh objects (the array is created on first use; one of the racing
//   arrays survives);
// - raising a fault as its exception and catching it as its base fault's
//   exception class;
// - making an empty difference set;
// - looking a descriptor up by schema name, found and not found (no library
//   is loaded in between, so a miss has nothing new to look for).
// Each is measured next to the same thing written by hand.
#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "graphs/VmPlain.h"
#include "kel/fault/InvalidState.h"
#include "kel/fault/KelFault.h"
#include "kel/vm/VirtualHardware.h"
#include "pyrm/PropertyDiffSet.h"
#include "pyrm/Type.h"
#include "support/GraphBench.h"

namespace {

using Bench::AllocMeter;

// Waits until `ready()`: spins briefly, then yields, so that a waiting thread
// that shares its core with the other racer (or another process) lets it run.
template <class Ready>
void WaitUntil(Ready ready) {
  for (int spins = 0; !ready(); ++spins) {
    if (spins < 4000) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    } else {
      std::this_thread::yield();
    }
  }
}

// ---------------------------------------------------------------------------
// First use of an array from two threads

constexpr std::size_t kBatch = 64;

// Two threads sweep the same batch of fresh objects in the same order,
// calling the array getter of each, so that they meet on every object. The
// helper thread starts each sweep with the benchmark thread; the benchmark
// thread then waits for it to finish.
template <class Object, class Result, Result* (*Get)(Object*)>
class Race {
 public:
  Race() : helper_([this] { Run(); }) {}
  Race(const Race&) = delete;
  Race& operator=(const Race&) = delete;
  ~Race() {
    stop_.store(true, std::memory_order_relaxed);
    round_.fetch_add(1, std::memory_order_release);
    helper_.join();
  }

  // One sweep over `objects`; true when both threads saw the same arrays.
  bool Sweep(Object* const* objects) {
    objects_ = objects;
    const unsigned round = round_.load(std::memory_order_relaxed) + 1;
    round_.store(round, std::memory_order_release);
    WaitUntil([&] { return started_.load(std::memory_order_acquire) == round; });
    for (std::size_t i = 0; i < kBatch; ++i) mine_[i] = Get(objects[i]);
    WaitUntil([&] { return done_.load(std::memory_order_acquire) == round; });
    for (std::size_t i = 0; i < kBatch; ++i) {
      if (mine_[i] != seen_[i]) return false;
    }
    return true;
  }

  // Blocks the helper thread has obtained in its sweeps so far.
  std::uint64_t HelperAllocations() const {
    return helperAllocations_.load(std::memory_order_acquire);
  }

 private:
  void Run() {
    const std::uint64_t start = Bench::ThreadAllocations();
    unsigned last = 0;
    for (;;) {
      WaitUntil([&] { return round_.load(std::memory_order_acquire) != last; });
      last = round_.load(std::memory_order_acquire);
      if (stop_.load(std::memory_order_relaxed)) return;
      started_.store(last, std::memory_order_release);
      for (std::size_t i = 0; i < kBatch; ++i) seen_[i] = Get(objects_[i]);
      helperAllocations_.store(Bench::ThreadAllocations() - start, std::memory_order_relaxed);
      done_.store(last, std::memory_order_release);
    }
  }

  Object* const* objects_ = nullptr;
  Result* mine_[kBatch] = {};
  Result* seen_[kBatch] = {};
  std::atomic<unsigned> round_{0};
  std::atomic<unsigned> started_{0};
  std::atomic<unsigned> done_{0};
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> helperAllocations_{0};
  std::thread helper_;
};

using LibArray = Pyrm::DataArray<Kel::Vm::Device::VirtualDevice>;
LibArray* LibGet(Kel::Vm::VirtualHardware* hardware) { return hardware->GetDevice(); }

// The hand-written equivalent: an array pointer created on first use with a
// compare-and-swap; the loser of a race deletes its own.
struct LazyHardware {
  using Devices = std::vector<Plain::Box<Plain::Vm::VirtualDevice>>;

  std::atomic<Devices*> device{nullptr};

  LazyHardware() = default;
  LazyHardware(const LazyHardware&) = delete;
  LazyHardware& operator=(const LazyHardware&) = delete;
  ~LazyHardware() { delete device.load(std::memory_order_relaxed); }

  Devices* GetDevice() {
    Devices* current = device.load(std::memory_order_acquire);
    if (current != nullptr) return current;
    auto* fresh = new Devices();
    if (device.compare_exchange_strong(current, fresh, std::memory_order_acq_rel,
                                       std::memory_order_acquire)) {
      return fresh;
    }
    delete fresh;
    return current;
  }
};
LazyHardware::Devices* PlainGet(LazyHardware* hardware) { return hardware->GetDevice(); }

// Each iteration sweeps a fresh batch; the time reported is the sweep's wall
// time per object, and the blocks are those of both threads per object.
template <class Object, class Result, Result* (*Get)(Object*), class Make, class Drop>
void RunRace(benchmark::State& state, Make make, Drop drop) {
  Race<Object, Result, Get> race;
  Object* batch[kBatch];
  std::uint64_t blocks = 0;
  bool agreed = true;
  for (auto _ : state) {
    for (Object*& object : batch) object = make();
    const std::uint64_t before = Bench::ThreadAllocations() + race.HelperAllocations();
    const auto start = std::chrono::steady_clock::now();
    agreed = race.Sweep(batch) && agreed;
    const auto end = std::chrono::steady_clock::now();
    blocks += Bench::ThreadAllocations() + race.HelperAllocations() - before;
    state.SetIterationTime(std::chrono::duration<double>(end - start).count() / kBatch);
    for (Object* object : batch) drop(object);
  }
  state.counters["allocs"] =
      benchmark::Counter(static_cast<double>(blocks) / kBatch, benchmark::Counter::kAvgIterations);
  if (!agreed) state.SkipWithError("the racing threads saw different arrays");
}

void LibFirstGet(benchmark::State& state) {
  RunRace<Kel::Vm::VirtualHardware, LibArray, &LibGet>(
      state,
      [] {
        auto* hardware = new Kel::Vm::VirtualHardware();
        hardware->IncRef();
        return hardware;
      },
      [](Kel::Vm::VirtualHardware* hardware) { hardware->DecRef(); });
}

void PlainFirstGet(benchmark::State& state) {
  RunRace<LazyHardware, LazyHardware::Devices, &PlainGet>(
      state, [] { return new LazyHardware(); }, [](LazyHardware* hardware) { delete hardware; });
}

// ---------------------------------------------------------------------------
// Faults raised and caught

// The hand-written equivalent: fault data shared with an exception class
// hierarchy that mirrors the faults', the message being the fault's name.
namespace PlainFault {

struct MethodFault {
  virtual ~MethodFault() = default;
  std::string msg;
  std::shared_ptr<const MethodFault> faultCause;
  std::vector<std::string> faultMessage;
};
struct KelFault : MethodFault {};
struct InvalidState : KelFault {};

class MethodFaultError : public std::exception {
 public:
  MethodFaultError(std::shared_ptr<const MethodFault> fault, std::string message)
      : fault_(std::move(fault)), message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const MethodFault* GetFault() const noexcept { return fault_.get(); }

 private:
  std::shared_ptr<const MethodFault> fault_;
  std::string message_;
  std::string where_;
};
class KelFaultError : public MethodFaultError {
  using MethodFaultError::MethodFaultError;
};
class InvalidStateError : public KelFaultError {
 public:
  explicit InvalidStateError(std::shared_ptr<const InvalidState> fault)
      : KelFaultError(std::move(fault), "kel.fault.InvalidState") {}
};

}  // namespace PlainFault

void LibThrowNew(benchmark::State& state) {
  AllocMeter meter;
  for (auto _ : state) {
    meter.Start();
    try {
      (new Kel::Fault::InvalidState())->Throw();
    } catch (const Kel::Fault::KelFault::Exception& e) {
      benchmark::DoNotOptimize(e.GetFault());
    }
    meter.Stop();
  }
  meter.Report(state);
}

void PlainThrowNew(benchmark::State& state) {
  AllocMeter meter;
  for (auto _ : state) {
    meter.Start();
    try {
      throw PlainFault::InvalidStateError(std::make_shared<PlainFault::InvalidState>());
    } catch (const PlainFault::KelFaultError& e) {
      benchmark::DoNotOptimize(e.GetFault());
    }
    meter.Stop();
  }
  meter.Report(state);
}

void LibThrowHeld(benchmark::State& state) {
  AllocMeter meter;
  Strob::Ref<Kel::Fault::InvalidState> fault(new Kel::Fault::InvalidState());
  for (auto _ : state) {
    meter.Start();
    try {
      fault->Throw();
    } catch (const Kel::Fault::KelFault::Exception& e) {
      benchmark::DoNotOptimize(e.GetFault());
    }
    meter.Stop();
  }
  meter.Report(state);
}

void PlainThrowHeld(benchmark::State& state) {
  AllocMeter meter;
  auto fault = std::make_shared<const PlainFault::InvalidState>();
  for (auto _ : state) {
    meter.Start();
    try {
      throw PlainFault::InvalidStateError(fault);
    } catch (const PlainFault::KelFaultError& e) {
      benchmark::DoNotOptimize(e.GetFault());
    }
    meter.Stop();
  }
  meter.Report(state);
}

// ---------------------------------------------------------------------------
// An empty difference set, as a caller makes one per comparison

void LibDiffSetNew(benchmark::State& state) {
  AllocMeter meter;
  for (auto _ : state) {
    meter.Start();
    Pyrm::PropertyDiffSet diffs;
    benchmark::DoNotOptimize(&diffs);
    meter.Stop();
  }
  meter.Report(state);
}

void PlainDiffSetNew(benchmark::State& state) {
  AllocMeter meter;
  for (auto _ : state) {
    meter.Start();
    Plain::Diffs diffs;
    benchmark::DoNotOptimize(&diffs);
    meter.Stop();
  }
  meter.Report(state);
}

// ---------------------------------------------------------------------------
// Descriptor lookups by schema name

// Names of the catalogue's median length (34 characters; they range from
// about 20 to 50), the same for both, so that hashing them costs the same.
constexpr const char* kKnownName = "kel.vm.device.VirtualIDEController";
constexpr const char* kUnknownName = "kel.vm.device.VirtualIDEControllor";

// The hand-written equivalent: one hash table from name to descriptor,
// holding what the registry holds.
const std::unordered_map<std::string_view, Pyrm::Type*>& PlainRegistry() {
  using Table = std::unordered_map<std::string_view, Pyrm::Type*>;
  static const Table table = [] {
    Table names;
    Pyrm::TypeRegistry::ForEach(
        [](Pyrm::Type* type, void* context) {
          static_cast<Table*>(context)->emplace(type->GetName(), type);
        },
        &names);
    return names;
  }();
  return table;
}

Pyrm::Type* PlainFind(const char* name) {
  const auto& table = PlainRegistry();
  auto it = table.find(std::string_view(name));
  return it != table.end() ? it->second : nullptr;
}

// Looks `name` up once per iteration; the name's pointer is hidden from the
// optimiser so that its length is measured at run time on both sides.
template <Pyrm::Type* (*Find)(const char*)>
void RunFind(benchmark::State& state, const char* name, bool known) {
  if ((Find(name) != nullptr) != known) {
    state.SkipWithError(known ? "the known name is not found" : "the unknown name is found");
    return;
  }
  AllocMeter meter;
  meter.Start();
  for (auto _ : state) {
    const char* key = name;
    benchmark::DoNotOptimize(key);
    benchmark::DoNotOptimize(Find(key));
  }
  meter.Stop();
  meter.Report(state);
}

Pyrm::Type* LibFind(const char* name) { return Pyrm::TypeRegistry::Find(name); }

void LibRegistryHit(benchmark::State& state) { RunFind<&LibFind>(state, kKnownName, true); }
void PlainRegistryHit(benchmark::State& state) { RunFind<&PlainFind>(state, kKnownName, true); }
void LibRegistryMiss(benchmark::State& state) { RunFind<&LibFind>(state, kUnknownName, false); }
void PlainRegistryMiss(benchmark::State& state) { RunFind<&PlainFind>(state, kUnknownName, false); }

void Register(bool smoke) {
  using Bench::Configure;
  // The reported time is per object: a fixed number of sweeps, since the
  // minimum time would otherwise be counted in per-object time.
  const int sweeps = smoke ? 1 : 2000;
  Configure(benchmark::RegisterBenchmark("runtime/first_get_race/library", &LibFirstGet), smoke)
      ->UseManualTime()
      ->Iterations(sweeps);
  Configure(benchmark::RegisterBenchmark("runtime/first_get_race/baseline", &PlainFirstGet), smoke)
      ->UseManualTime()
      ->Iterations(sweeps);
  Configure(benchmark::RegisterBenchmark("runtime/throw_new_fault/library", &LibThrowNew), smoke);
  Configure(benchmark::RegisterBenchmark("runtime/throw_new_fault/baseline", &PlainThrowNew),
            smoke);
  Configure(benchmark::RegisterBenchmark("runtime/throw_held_fault/library", &LibThrowHeld), smoke);
  Configure(benchmark::RegisterBenchmark("runtime/throw_held_fault/baseline", &PlainThrowHeld),
            smoke);
  Configure(benchmark::RegisterBenchmark("runtime/diffset_new/library", &LibDiffSetNew), smoke);
  Configure(benchmark::RegisterBenchmark("runtime/diffset_new/baseline", &PlainDiffSetNew), smoke);
  Configure(benchmark::RegisterBenchmark("runtime/registry_hit/library", &LibRegistryHit), smoke);
  Configure(benchmark::RegisterBenchmark("runtime/registry_hit/baseline", &PlainRegistryHit),
            smoke);
  Configure(benchmark::RegisterBenchmark("runtime/registry_miss/library", &LibRegistryMiss), smoke);
  Configure(benchmark::RegisterBenchmark("runtime/registry_miss/baseline", &PlainRegistryMiss),
            smoke);
}

}  // namespace

int main(int argc, char** argv) { return Bench::RunBenchmarks(argc, argv, &Register); }
