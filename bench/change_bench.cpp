// Change reports on the benchmarks' three graphs (a virtual machine's
// configuration, a host's configuration, 10,000 events): with nothing
// changed and with 1% of the leaves changed (every hundredth leaf that is
// not a key), _DiffProperties next to the report by position, the report by
// key (the graph's keyed arrays paired by their key fields) and the patch
// by key. bench/change_report.py prints the table and the ratios.
//
// Before registering anything the program checks that the report by
// position names exactly the paths _DiffProperties names, and that the
// keyed report runs on each graph.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "graphs/EventGraph.h"
#include "graphs/HostGraph.h"
#include "graphs/VmGraph.h"
#include "kel/change/Report.h"
#include "pyrm/PropertyDiffSet.h"
#include "support/GraphBench.h"
#include "support/LibWalk.h"

namespace Bench {
namespace {

// The keyed arrays of each graph.
Kel::Change::ReportOptions KeysOf(const std::string& graph) {
  Kel::Change::ReportOptions options;
  // The names tested here must match each suite's G::kName. vm_config keys its devices by element
  // type and its extraConfig array by path, both on the "key" field.
  if (graph == "vm_config") {
    options.KeyByType("kel.vm.device.VirtualDevice", "key");
    options.KeyBy(".extraConfig", "key");
  } else if (graph == "host_config") {
    // The host graph keys twelve element types by their "key" field, then the .option array by
    // path.
    for (const char* type :
         {"kel.host.ScsiLun", "kel.host.HostBusAdapter", "kel.host.MultipathInfo.LogicalUnit",
          "kel.host.MultipathInfo.Path", "kel.host.PlugStoreTopology.Adapter",
          "kel.host.PlugStoreTopology.Path", "kel.host.PlugStoreTopology.Target",
          "kel.host.PlugStoreTopology.Device", "kel.host.VirtualSwitch", "kel.host.PortGroup",
          "kel.host.PhysicalNic", "kel.host.VirtualNic"}) {
      options.KeyByType(type, "key");
    }
    options.KeyBy(".option", "key");
  } else {
    // Any name other than the two above lands here, so the event log keys every kel.event.Event by
    // "key".
    options.KeyByType("kel.event.Event", "key");
  }
  return options;
}

// Takes its argument by value and returns it sorted, so the two path lists compare equal whatever
// order each producer emits them in.
std::vector<std::string> Sorted(std::vector<std::string> paths) {
  std::sort(paths.begin(), paths.end());
  return paths;
}

// G supplies kName, kLibraryPrefix and BuildLibrary. Each instantiation keeps its own Data through
// Get().
template <class G>
class ChangeSuite {
 public:
  static void Register(bool smoke) {
    Prepare();
    const std::string base = std::string("change/") + G::kName + "/";
    for (const char* state : {"none", "1pct"}) {
      // The "1pct" runs compare against the changed clone and the "none" runs against the
      // untouched copy; see Other.
      const bool changed = std::string(state) == "1pct";
      Configure(
          benchmark::RegisterBenchmark((base + "diff_properties/" + state).c_str(), &Diff, changed),
          smoke);
      Configure(benchmark::RegisterBenchmark((base + "report_position/" + state).c_str(),
                                             &ReportByPosition, changed),
                smoke);
      Configure(benchmark::RegisterBenchmark((base + "report_key/" + state).c_str(), &ReportByKey,
                                             changed),
                smoke);
      Configure(
          benchmark::RegisterBenchmark((base + "patch_key/" + state).c_str(), &PatchByKey, changed),
          smoke);
    }
  }

 private:
  // graph is the original, copy is an unchanged clone, and changed is a clone with every hundredth
  // non-key leaf altered. changedLeaves counts those altered leaves.
  struct Data {
    LibRef graph, copy, changed;
    Kel::Change::ReportOptions keys;
    std::size_t changedLeaves = 0;
  };
  // A function-local static, so Prepare and every benchmark of one G share a single Data for the
  // whole run.
  static Data& Get() {
    static Data data;
    return data;
  }

  static void Prepare() {
    Data& d = Get();
    const std::string name = G::kName;
    d.graph = LibRef(G::BuildLibrary());
    d.copy = LibRef(d.graph->_Clone());
    d.changed = LibRef(d.graph->_Clone());
    ChangeEveryNth sink(100, ".key");  // keys stay, so keyed arrays still pair their items
    // Only leaves under G::kLibraryPrefix are walked, and only in the changed clone, so graph and
    // copy stay equal.
    Lib::WalkLeaves(d.changed.Get(), G::kLibraryPrefix, sink);
    d.changedLeaves = sink.Changed();
    d.keys = KeysOf(name);
    // With zero changed leaves, the 1pct runs would measure the same thing as the none runs.
    Require(d.changedLeaves > 0, name + ": leaves were changed");
    Require(Kel::Change::MakeReport(d.graph.Get(), d.copy.Get()).empty(),
            name + ": no change in a copy");
    std::vector<std::string> paths;
    for (const auto& change : Kel::Change::MakeReport(d.graph.Get(), d.changed.Get())) {
      paths.push_back(change.path);
    }
    // The paths are compared as sorted lists, so a difference in order passes but a missing or
    // extra path fails.
    RequireSamePaths(Sorted(paths), Sorted(LibraryDiff(d.graph.Get(), d.changed.Get(), "")),
                     name + ": the report names the paths of _DiffProperties");
    const auto keyed = Kel::Change::MakeReport(d.graph.Get(), d.changed.Get(), d.keys);
    // Only the number of changes is compared between the keyed and positional reports, not their
    // paths.
    Require(keyed.size() == paths.size(), name + ": the keyed report finds the same changes");
  }

  static Pyrm::Any* Other(bool changed) { return changed ? Get().changed.Get() : Get().copy.Get(); }

  static void Report(benchmark::State& state, const AllocMeter& meter) {
    meter.Report(state);
    // Also set on the none runs, so every row carries the graph's changed-leaf count.
    state.counters["changed_leaves"] = static_cast<double>(Get().changedLeaves);
  }

  static void Diff(benchmark::State& state, bool changed) {
    AllocMeter meter;
    Pyrm::Any* graph = Get().graph.Get();
    Pyrm::Any* other = Other(changed);
    Pyrm::PropertyDiffSet diffs;
    for (auto _ : state) {
      // diffs is reused across iterations. Clearing it before meter.Start() stops paths from
      // piling up and keeps the clearing out of the measurement.
      diffs.changedPaths.clear();
      meter.Start();
      graph->_DiffProperties(other, "", diffs);
      meter.Stop();
      benchmark::DoNotOptimize(diffs.changedPaths.size());
    }
    Report(state, meter);
  }

  static void ReportWith(benchmark::State& state, bool changed,
                         const Kel::Change::ReportOptions& options) {
    AllocMeter meter;
    const Pyrm::Any* graph = Get().graph.Get();
    const Pyrm::Any* other = Other(changed);
    for (auto _ : state) {
      meter.Start();
      // A new report is built in every iteration and destroyed at the end of the loop body, after
      // meter.Stop().
      Kel::Change::Report report = Kel::Change::MakeReport(graph, other, options);
      meter.Stop();
      benchmark::DoNotOptimize(report.changes.data());
    }
    Report(state, meter);
  }
  static void ReportByPosition(benchmark::State& state, bool changed) {
    // Default-constructed options key nothing, so arrays are paired by position.
    ReportWith(state, changed, Kel::Change::ReportOptions());
  }
  static void ReportByKey(benchmark::State& state, bool changed) {
    ReportWith(state, changed, Get().keys);
  }

  static void PatchByKey(benchmark::State& state, bool changed) {
    AllocMeter meter;
    const Pyrm::Any* graph = Get().graph.Get();
    const Pyrm::Any* other = Other(changed);
    for (auto _ : state) {
      meter.Start();
      // Uses the same keys as ReportByKey, so the two benchmarks differ only in producing a patch
      // string instead of a report.
      std::string patch = Kel::Change::MakePatch(graph, other, Get().keys);
      meter.Stop();
      benchmark::DoNotOptimize(patch.data());
    }
    Report(state, meter);
  }
};

}  // namespace
}  // namespace Bench

int main(int argc, char** argv) {
  return Bench::RunBenchmarks(argc, argv, [](bool smoke) {
    // The graphs register in this order: the virtual machine's, the host's, then the event log.
    Bench::ChangeSuite<Bench::VmConfigGraph>::Register(smoke);
    Bench::ChangeSuite<Bench::HostConfigGraph>::Register(smoke);
    Bench::ChangeSuite<Bench::EventLogGraph>::Register(smoke);
  });
}
