// Applying JSON Patch documents (Kel::Change::ApplyPatch) on the
// benchmarks' three graphs, next to reading the same patch:
//
// - "1pct": 1% of the leaves changed (every hundredth leaf of the walk),
//   one operation per difference that _DiffProperties reports ("replace",
//   or "add"/"remove" where the JSON form gains or loses the member);
// - "none": nothing changed, the empty patch;
// - "whole": the root replaced by the changed graph's JSON.
//
// "apply" applies the patch and the patch back, in turns, to one copy of
// the graph (an iteration applies one of the two); "parse" reads the patch document into a tree
// (simdjson's DOM: every value of the patch read once, nothing of the
// model built); "decode" decodes, with the codec, the one value of the
// "whole" patch. bench/patch_report.py prints the ratios.
//
// Before registering anything the program checks that each patch turns the
// graph into the changed one (strictly equal).
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "graphs/EventGraph.h"
#include "graphs/HostGraph.h"
#include "graphs/VmGraph.h"
#include "kel/change/Patch.h"
#include "kel/json/Json.h"
#include "pyrm/PropertyDiffSet.h"
#include "support/GraphBench.h"
#include "support/Leaf.h"
#include "support/LibWalk.h"

namespace Bench {
namespace {

// ".hardware.device[3].key" as a JSON Pointer: "/hardware/device/3/key".
std::string Pointer(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (c == '.' || c == '[') {
      out += '/';
    } else if (c != ']') {
      out += c;
    }
  }
  return out;
}

// The JSON text at `pointer` in the document, or empty when there is none.
std::string At(simdjson::dom::element root, const std::string& pointer) {
  simdjson::dom::element value;
  if (root.at_pointer(pointer).get(value)) return std::string();
  return simdjson::minify(value);
}

// The patch from `from` to `to`, one operation per path of _DiffProperties.
std::string MakeLeafPatch(Pyrm::Any* from, Pyrm::Any* to) {
  Pyrm::PropertyDiffSet diffs;
  from->_DiffProperties(to, "", diffs);
  const std::string fromText = Kel::Json::Encode(from);
  const std::string toText = Kel::Json::Encode(to);
  simdjson::dom::parser fromParser;
  simdjson::dom::parser toParser;
  simdjson::dom::element fromRoot = fromParser.parse(fromText);
  simdjson::dom::element toRoot = toParser.parse(toText);
  // A root array is written {"_type": ..., "_value": [...]}.
  const bool array = from->_GetType()->GetKind() == Pyrm::TypeKind::Array;
  const std::string base = array ? "/_value" : "";
  std::string patch = "[";
  for (const auto& path : diffs.changedPaths) {
    const std::string pointer = Pointer(path.ToString());
    const std::string before = At(fromRoot, base + pointer);
    const std::string after = At(toRoot, base + pointer);
    if (patch.size() > 1) patch += ",\n";
    if (after.empty()) {
      patch += R"({"op": "remove", "path": ")" + pointer + "\"}";
    } else {
      patch += std::string(R"({"op": ")") + (before.empty() ? "add" : "replace") +
               R"(", "path": ")" + pointer + R"(", "value": )" + after + "}";
    }
  }
  return patch + "]";
}

template <class G>
class PatchSuite {
 public:
  static void Register(bool smoke) {
    Prepare();
    const std::string base = std::string("patch/") + G::kName + "/";
    for (Case c : {kNone, kPercent, kWhole}) {
      const std::string name = kCaseNames[c];
      Configure(benchmark::RegisterBenchmark((base + "apply/" + name).c_str(), &Apply, c), smoke);
      Configure(benchmark::RegisterBenchmark((base + "parse/" + name).c_str(), &Parse, c), smoke);
    }
    Configure(benchmark::RegisterBenchmark((base + "decode/whole").c_str(), &Decode), smoke);
  }

 private:
  enum Case { kNone, kPercent, kWhole };
  static constexpr const char* kCaseNames[] = {"none", "1pct", "whole"};

  struct Data {
    LibRef graph;
    LibRef changed;
    std::string patches[3];
    std::string backward[3];  // from the changed graph back to the graph
    std::string wholeValue;
    std::size_t operations = 0;
  };
  static Data& Get() {
    static Data data;
    return data;
  }

  static void Prepare() {
    Data& d = Get();
    const std::string name = G::kName;
    d.graph = LibRef(G::BuildLibrary());
    d.changed = LibRef(d.graph->_Clone());
    ChangeEveryNth percent(100);
    Lib::WalkLeaves(d.changed.Get(), G::kLibraryPrefix, percent);
    Require(percent.Changed() > 0, name + ": leaves changed");
    d.patches[kNone] = "[]";
    d.patches[kPercent] = MakeLeafPatch(d.graph.Get(), d.changed.Get());
    d.wholeValue = Kel::Json::Encode(d.changed.Get());
    d.patches[kWhole] = R"([{"op": "replace", "path": "", "value": )" + d.wholeValue + "}]";
    d.backward[kNone] = "[]";
    d.backward[kPercent] = MakeLeafPatch(d.changed.Get(), d.graph.Get());
    d.backward[kWhole] =
        R"([{"op": "replace", "path": "", "value": )" + Kel::Json::Encode(d.graph.Get()) + "}]";
    Pyrm::PropertyDiffSet diffs;
    d.graph->_DiffProperties(d.changed.Get(), "", diffs);
    d.operations = diffs.Size();
    auto equal = [](const Pyrm::Any* a, const Pyrm::Any* b) {
      return a->_IsEqual(const_cast<Pyrm::Any*>(b), false) &&
             b->_IsEqual(const_cast<Pyrm::Any*>(a), false);
    };
    for (Case c : {kNone, kPercent, kWhole}) {
      LibRef copy(d.graph->_Clone());
      Kel::Change::ApplyPatch(*copy.Get(), d.patches[c]);
      Require(equal(copy.Get(), c == kNone ? d.graph.Get() : d.changed.Get()),
              name + ": the " + kCaseNames[c] + " patch gives the changed graph");
      Kel::Change::ApplyPatch(*copy.Get(), d.backward[c]);
      Require(equal(copy.Get(), d.graph.Get()),
              name + ": the " + kCaseNames[c] + " patch back gives the graph");
    }
  }

  static void Report(benchmark::State& state, const AllocMeter& meter, Case c) {
    meter.Report(state);
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations() * Get().patches[c].size()));
    state.counters["patch_bytes"] = static_cast<double>(Get().patches[c].size());
    state.counters["operations"] = c == kNone    ? 0.0
                                   : c == kWhole ? 1.0
                                                 : static_cast<double>(Get().operations);
  }

  static void Apply(benchmark::State& state, Case c) {
    AllocMeter meter;
    const std::string* patches[2] = {&Get().patches[c], &Get().backward[c]};
    LibRef copy(Get().graph->_Clone());
    std::size_t turn = 0;
    for (auto _ : state) {
      meter.Start();
      Kel::Change::ApplyPatch(*copy.Get(), *patches[turn]);
      meter.Stop();
      turn ^= 1;
    }
    Report(state, meter, c);
  }

  static void Parse(benchmark::State& state, Case c) {
    AllocMeter meter;
    const std::string& patch = Get().patches[c];
    for (auto _ : state) {
      meter.Start();
      simdjson::dom::parser parser;
      simdjson::dom::element root = parser.parse(patch);
      benchmark::DoNotOptimize(&root);
      meter.Stop();
    }
    Report(state, meter, c);
  }

  static void Decode(benchmark::State& state) {
    AllocMeter meter;
    const std::string& text = Get().wholeValue;
    for (auto _ : state) {
      meter.Start();
      LibRef value = Kel::Json::Decode(text);
      meter.Stop();
      state.PauseTiming();
      value = LibRef();
      state.ResumeTiming();
    }
    Report(state, meter, kWhole);
  }
};

}  // namespace
}  // namespace Bench

int main(int argc, char** argv) {
  return Bench::RunBenchmarks(argc, argv, [](bool smoke) {
    Bench::PatchSuite<Bench::VmConfigGraph>::Register(smoke);
    Bench::PatchSuite<Bench::HostConfigGraph>::Register(smoke);
    Bench::PatchSuite<Bench::EventLogGraph>::Register(smoke);
  });
}
