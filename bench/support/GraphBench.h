// The benchmarks of one graph: each operation of the library next to the
// same operation on the baseline's structs, with the heap blocks each
// allocates per operation.
//
// A graph description G provides:
//   using PlainRoot;                       the baseline's root record
//   kName, kLibraryPrefix, kPlainPrefix    benchmark name and root paths
//   kDeepLeaf                              path of the leaf the deep case changes
//   BuildLibrary(), BuildPlain()           the same data, built from scratch
//   TemplateKeep()                         what the sparse template keeps
//
// Before registering anything the suite checks that both sides hold the same
// data, that their operations give the same answers and that their size walks
// make as many accounting calls; a disagreement stops the program with a
// message and a non-zero exit status.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pyrm/Any.h"
#include "pyrm/PropertyDiffSet.h"
#include "strob/Object.h"
#include "support/AllocCounter.h"
#include "support/Leaf.h"
#include "support/LibWalk.h"
#include "support/Plain.h"

namespace Bench {

// The identity accounting function of _GetSize.
unsigned long Identity(unsigned long bytes);

// An accounting function the optimizer cannot see through, so that neither
// side inlines it.
Pyrm::SizeFn OpaqueIdentity();

// The identity, counting its calls on the calling thread.
unsigned long CountingIdentity(unsigned long bytes);
unsigned long CountingIdentityCalls();
void ResetCountingIdentity();

// True when the program runs with --instructions: under callgrind, each
// benchmark runs a fixed number of iterations and only the measured parts
// are counted (see AllocMeter).
bool CountingInstructions() noexcept;
// Starts and stops callgrind's collection around a measured part (nothing
// outside --instructions mode).
void ToggleInstructionCount() noexcept;

// Counts the heap blocks the calling thread obtains inside the measured
// parts of a benchmark; reported per iteration as the "allocs" counter. In
// --instructions mode it also brackets the measured parts for callgrind and
// writes one callgrind dump per benchmark, named after it.
class AllocMeter {
 public:
  void Start() noexcept {
    ToggleInstructionCount();
    start_ = ThreadAllocations();
  }
  void Stop() noexcept {
    total_ += ThreadAllocations() - start_;
    ToggleInstructionCount();
  }
  void Report(benchmark::State& state) const;

 private:
  std::uint64_t start_ = 0;
  std::uint64_t total_ = 0;
};

// Settings shared by every benchmark: microseconds, the minimum over
// repetitions, and a single iteration in smoke mode.
benchmark::internal::Benchmark* Configure(benchmark::internal::Benchmark* b, bool smoke);

// Runs the benchmarks that `setup` registers. `--smoke` (removed before the
// benchmark library sees the arguments) runs each benchmark once.
int RunBenchmarks(int argc, char** argv, void (*setup)(bool smoke));

// Stops the program when a check fails.
void Require(bool condition, const std::string& what);
// Stops the program when two texts differ, showing the first differing line.
void RequireSameText(const std::string& library, const std::string& baseline,
                     const std::string& what);
void RequireSamePaths(const std::vector<std::string>& library,
                      const std::vector<std::string>& baseline, const std::string& what);

// Library-side helpers.
std::string LibraryDump(Pyrm::Any* root, const char* prefix);
std::vector<std::string> LibraryDiff(Pyrm::Any* a, Pyrm::Any* b, const char* prefix);

using LibRef = Strob::Ref<Pyrm::Any>;

template <class G>
class GraphSuite {
 public:
  using Root = typename G::PlainRoot;

  static void Register(bool smoke) {
    Prepare();
    Add("build", smoke, &LibBuild, &PlainBuild);
    Add("clone", smoke, &LibClone, &PlainClone);
    Add("is_equal", smoke, &LibEqual, &PlainEqual);
    Add("is_equal_partial", smoke, &LibMatch, &PlainMatch);
    Add("diff_none", smoke, &LibDiffNone, &PlainDiffNone);
    Add("diff_deep_leaf", smoke, &LibDiffDeep, &PlainDiffDeep);
    Add("diff_1pct", smoke, &LibDiffPercent, &PlainDiffPercent);
    Add("get_size", smoke, &LibSize, &PlainSize);
    Add("destroy", smoke, &LibDestroy, &PlainDestroy);
  }

 private:
  struct Counts {
    Lib::CloneBlocks cloneBlocks;
    std::size_t leaves = 0;
    std::size_t changed = 0;
  };

  struct Graphs {
    LibRef lib, libCopy, libTemplate, libDeep, libPercent;
    std::unique_ptr<Root> plain, plainCopy, plainTemplate, plainDeep, plainPercent;
    Counts counts;
  };

  static Graphs& Get() {
    static Graphs graphs;
    return graphs;
  }

  // --- baseline operations on a root
  static std::unique_ptr<Root> PlainCopy(const Root& root) { return std::make_unique<Root>(root); }
  static std::string PlainDump(Root& root) {
    DumpSink sink;
    std::string path = G::kPlainPrefix;
    Plain::RecordLeaves(root, path, sink);
    return sink.Text();
  }
  static void PlainWalk(Root& root, LeafSink& sink) {
    std::string path = G::kPlainPrefix;
    Plain::RecordLeaves(root, path, sink);
  }
  static void PlainDiffInto(const Root& a, const Root& b, Plain::Diffs& diffs) {
    const Plain::Path root{nullptr, G::kPlainPrefix};
    Plain::DiffRecord(a, b, root, diffs);
  }
  static std::vector<std::string> PlainDiff(const Root& a, const Root& b) {
    Plain::Diffs diffs;
    PlainDiffInto(a, b, diffs);
    return diffs;
  }
  static unsigned long PlainSizeOf(const Root& root, Plain::SizeFn fn) {
    return Plain::ObjectSize(root, fn);
  }
  static LibRef LibCopy(Pyrm::Any* root) { return LibRef(root->_Clone()); }
  static void RequireSameSizeCalls(Pyrm::Any* lib, const Root& plain, const std::string& what) {
    ResetCountingIdentity();
    lib->_GetSize(&CountingIdentity);
    const unsigned long libCalls = CountingIdentityCalls();
    ResetCountingIdentity();
    PlainSizeOf(plain, &CountingIdentity);
    const unsigned long plainCalls = CountingIdentityCalls();
    Require(libCalls == plainCalls, what + " (library " + std::to_string(libCalls) + ", baseline " +
                                        std::to_string(plainCalls) + ")");
  }

  static void Prepare() {
    Graphs& g = Get();
    const std::string name = G::kName;
    g.lib = LibRef(G::BuildLibrary());
    g.plain = G::BuildPlain();
    const std::string dump = LibraryDump(g.lib.Get(), G::kLibraryPrefix);
    RequireSameText(dump, PlainDump(*g.plain),
                    name + ": library and baseline graphs hold the same data");

    g.libCopy = LibCopy(g.lib.Get());
    g.plainCopy = PlainCopy(*g.plain);
    Require(g.lib->_IsEqual(g.libCopy.Get(), false), name + ": a library clone is equal");
    Require(*g.plain == *g.plainCopy, name + ": a baseline copy is equal");
    RequireSameText(LibraryDump(g.libCopy.Get(), G::kLibraryPrefix), dump,
                    name + ": a library clone holds the same data");

    g.libTemplate = LibCopy(g.lib.Get());
    Lib::Sparsify(g.libTemplate.Get(), G::TemplateKeep());
    g.plainTemplate = PlainCopy(*g.plain);
    Plain::SparsifyRecord(*g.plainTemplate, G::TemplateKeep());
    RequireSameText(LibraryDump(g.libTemplate.Get(), G::kLibraryPrefix),
                    PlainDump(*g.plainTemplate), name + ": the templates hold the same data");
    Require(g.lib->_IsEqual(g.libTemplate.Get(), true),
            name + ": the library matches its template");
    Require(Plain::MatchRecord(*g.plain, *g.plainTemplate),
            name + ": the baseline matches its template");
    Require(!g.lib->_IsEqual(g.libTemplate.Get(), false),
            name + ": the template is not equal to the full graph");

    g.libDeep = LibCopy(g.lib.Get());
    g.plainDeep = PlainCopy(*g.plain);
    ChangeAt libDeepLeaf(G::kDeepLeaf), plainDeepLeaf(G::kDeepLeaf);
    Lib::WalkLeaves(g.libDeep.Get(), G::kLibraryPrefix, libDeepLeaf);
    PlainWalk(*g.plainDeep, plainDeepLeaf);
    Require(libDeepLeaf.Found() && plainDeepLeaf.Found(), name + ": the deep leaf exists");
    const std::vector<std::string> deepDiff =
        LibraryDiff(g.lib.Get(), g.libDeep.Get(), G::kLibraryPrefix);
    RequireSamePaths(deepDiff, PlainDiff(*g.plain, *g.plainDeep), name + ": deep-leaf differences");
    RequireSamePaths(deepDiff, {G::kDeepLeaf}, name + ": the deep leaf is the one difference");
    Require(LibraryDiff(g.lib.Get(), g.libCopy.Get(), G::kLibraryPrefix).empty(),
            name + ": a clone has no differences");

    g.libPercent = LibCopy(g.lib.Get());
    g.plainPercent = PlainCopy(*g.plain);
    ChangeEveryNth libPercent(100), plainPercent(100);
    Lib::WalkLeaves(g.libPercent.Get(), G::kLibraryPrefix, libPercent);
    PlainWalk(*g.plainPercent, plainPercent);
    Require(libPercent.Changed() == plainPercent.Changed(), name + ": 1% of the leaves changed");
    const std::vector<std::string> percentDiff =
        LibraryDiff(g.lib.Get(), g.libPercent.Get(), G::kLibraryPrefix);
    RequireSamePaths(percentDiff, PlainDiff(*g.plain, *g.plainPercent),
                     name + ": differences at 1% of the leaves");
    Require(percentDiff.size() == libPercent.Changed(),
            name + ": each changed leaf is reported once");

    // Every leaf changed: both sides report every leaf, by the same path.
    LibRef libAll = LibCopy(g.lib.Get());
    std::unique_ptr<Root> plainAll = PlainCopy(*g.plain);
    ChangeEveryNth libEvery(1), plainEvery(1);
    Lib::WalkLeaves(libAll.Get(), G::kLibraryPrefix, libEvery);
    PlainWalk(*plainAll, plainEvery);
    const std::vector<std::string> allDiff =
        LibraryDiff(g.lib.Get(), libAll.Get(), G::kLibraryPrefix);
    RequireSamePaths(allDiff, PlainDiff(*g.plain, *plainAll), name + ": every leaf changed");
    Require(allDiff.size() == libEvery.Seen(), name + ": every leaf is reported");

    // The size walks charge the same blocks: as many accounting calls on
    // both sides, for the full graph and for the template (unset values,
    // left-out references and arrays).
    RequireSameSizeCalls(g.lib.Get(), *g.plain, name + ": accounting calls of the size walks");
    RequireSameSizeCalls(g.libTemplate.Get(), *g.plainTemplate,
                         name + ": accounting calls of the size walks on the templates");

    g.counts.cloneBlocks = Lib::CountCloneBlocks(g.lib.Get());
    g.counts.leaves = libEvery.Seen();
    g.counts.changed = libPercent.Changed();
  }

  using Body = void (*)(benchmark::State&);

  static void Add(const char* op, bool smoke, Body library, Body baseline) {
    const std::string base = std::string(G::kName) + "/" + op;
    Configure(benchmark::RegisterBenchmark((base + "/library").c_str(), library), smoke);
    Configure(benchmark::RegisterBenchmark((base + "/baseline").c_str(), baseline), smoke);
  }

  // --- build
  static void LibBuild(benchmark::State& state) {
    AllocMeter meter;
    for (auto _ : state) {
      meter.Start();
      LibRef graph(G::BuildLibrary());
      meter.Stop();
      state.PauseTiming();
      graph = LibRef();
      state.ResumeTiming();
    }
    meter.Report(state);
  }
  static void PlainBuild(benchmark::State& state) {
    AllocMeter meter;
    for (auto _ : state) {
      meter.Start();
      std::unique_ptr<Root> graph = G::BuildPlain();
      meter.Stop();
      state.PauseTiming();
      graph.reset();
      state.ResumeTiming();
    }
    meter.Report(state);
  }

  // --- clone
  static void LibClone(benchmark::State& state) {
    AllocMeter meter;
    Pyrm::Any* source = Get().lib.Get();
    for (auto _ : state) {
      meter.Start();
      LibRef copy(source->_Clone());
      meter.Stop();
      state.PauseTiming();
      copy = LibRef();
      state.ResumeTiming();
    }
    meter.Report(state);
    const Lib::CloneBlocks& blocks = Get().counts.cloneBlocks;
    state.counters["expect_objects"] = static_cast<double>(blocks.objects);
    state.counters["expect_mo_refs"] = static_cast<double>(blocks.moRefs);
    state.counters["expect_arrays"] = static_cast<double>(blocks.arrays);
    state.counters["expect_array_buffers"] = static_cast<double>(blocks.arrayBuffers);
    state.counters["expect_long_strings"] = static_cast<double>(blocks.longStrings);
    state.counters["expect_optional_strings"] = static_cast<double>(blocks.optionalStrings);
    state.counters["expect_binary_buffers"] = static_cast<double>(blocks.binaryBuffers);
  }
  static void PlainClone(benchmark::State& state) {
    AllocMeter meter;
    const Root& source = *Get().plain;
    for (auto _ : state) {
      meter.Start();
      std::unique_ptr<Root> copy = PlainCopy(source);
      meter.Stop();
      state.PauseTiming();
      copy.reset();
      state.ResumeTiming();
    }
    meter.Report(state);
  }

  // --- equality
  static void LibEqual(benchmark::State& state) { LibCompare(state, Get().libCopy.Get(), false); }
  static void LibMatch(benchmark::State& state) {
    LibCompare(state, Get().libTemplate.Get(), true);
  }
  static void LibCompare(benchmark::State& state, Pyrm::Any* other, bool partial) {
    AllocMeter meter;
    Pyrm::Any* graph = Get().lib.Get();
    for (auto _ : state) {
      meter.Start();
      benchmark::DoNotOptimize(graph->_IsEqual(other, partial));
      meter.Stop();
    }
    meter.Report(state);
  }
  static void PlainEqual(benchmark::State& state) {
    AllocMeter meter;
    const Root& graph = *Get().plain;
    const Root& other = *Get().plainCopy;
    for (auto _ : state) {
      meter.Start();
      benchmark::DoNotOptimize(graph == other);
      meter.Stop();
    }
    meter.Report(state);
  }
  static void PlainMatch(benchmark::State& state) {
    AllocMeter meter;
    const Root& graph = *Get().plain;
    const Root& tmpl = *Get().plainTemplate;
    for (auto _ : state) {
      meter.Start();
      benchmark::DoNotOptimize(Plain::MatchRecord(graph, tmpl));
      meter.Stop();
    }
    meter.Report(state);
  }

  // --- differences
  static void LibDiffNone(benchmark::State& state) { LibDiff(state, Get().libCopy.Get()); }
  static void LibDiffDeep(benchmark::State& state) { LibDiff(state, Get().libDeep.Get()); }
  static void LibDiffPercent(benchmark::State& state) {
    LibDiff(state, Get().libPercent.Get());
    state.counters["leaves"] = static_cast<double>(Get().counts.leaves);
    state.counters["changed"] = static_cast<double>(Get().counts.changed);
  }
  // The difference set is made once and cleared before each walk, so that
  // the counts are those of the walk.
  static void LibDiff(benchmark::State& state, Pyrm::Any* other) {
    AllocMeter meter;
    Pyrm::Any* graph = Get().lib.Get();
    const std::string prefix = G::kLibraryPrefix;
    Pyrm::PropertyDiffSet diffs;
    for (auto _ : state) {
      diffs.changedPaths.clear();
      meter.Start();
      graph->_DiffProperties(other, prefix, diffs);
      meter.Stop();
      benchmark::DoNotOptimize(diffs.changedPaths.size());
    }
    meter.Report(state);
  }
  static void PlainDiffNone(benchmark::State& state) { PlainDiffBody(state, *Get().plainCopy); }
  static void PlainDiffDeep(benchmark::State& state) { PlainDiffBody(state, *Get().plainDeep); }
  static void PlainDiffPercent(benchmark::State& state) {
    PlainDiffBody(state, *Get().plainPercent);
  }
  static void PlainDiffBody(benchmark::State& state, const Root& other) {
    AllocMeter meter;
    const Root& graph = *Get().plain;
    Plain::Diffs diffs;
    for (auto _ : state) {
      diffs.clear();
      meter.Start();
      PlainDiffInto(graph, other, diffs);
      meter.Stop();
      benchmark::DoNotOptimize(diffs.size());
    }
    meter.Report(state);
  }

  // --- size
  static void LibSize(benchmark::State& state) {
    AllocMeter meter;
    Pyrm::Any* graph = Get().lib.Get();
    const Pyrm::SizeFn fn = OpaqueIdentity();
    for (auto _ : state) {
      meter.Start();
      benchmark::DoNotOptimize(graph->_GetSize(fn));
      meter.Stop();
    }
    meter.Report(state);
    ResetCountingIdentity();
    graph->_GetSize(&CountingIdentity);
    state.counters["fn_calls"] = static_cast<double>(CountingIdentityCalls());
  }
  static void PlainSize(benchmark::State& state) {
    AllocMeter meter;
    const Root& graph = *Get().plain;
    const Plain::SizeFn fn = OpaqueIdentity();
    for (auto _ : state) {
      meter.Start();
      benchmark::DoNotOptimize(PlainSizeOf(graph, fn));
      meter.Stop();
    }
    meter.Report(state);
    ResetCountingIdentity();
    PlainSizeOf(graph, &CountingIdentity);
    state.counters["fn_calls"] = static_cast<double>(CountingIdentityCalls());
  }

  // --- destruction of a clone
  static void LibDestroy(benchmark::State& state) {
    AllocMeter meter;
    Pyrm::Any* source = Get().lib.Get();
    for (auto _ : state) {
      state.PauseTiming();
      Pyrm::Any* copy = source->_Clone();
      copy->IncRef();
      state.ResumeTiming();
      meter.Start();
      copy->DecRef();
      meter.Stop();
    }
    meter.Report(state);
  }
  static void PlainDestroy(benchmark::State& state) {
    AllocMeter meter;
    const Root& source = *Get().plain;
    for (auto _ : state) {
      state.PauseTiming();
      std::unique_ptr<Root> copy = PlainCopy(source);
      state.ResumeTiming();
      meter.Start();
      copy.reset();
      meter.Stop();
    }
    meter.Report(state);
  }
};

}  // namespace Bench
