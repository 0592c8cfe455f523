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
// the graph (an iteration applies one of the two). Two baselines:
// - "parse": the bare read of the patch document into a tree (simdjson's
//   DOM: every value of the patch read once, nothing of the model built);
// - "decode": the decode of the patch, that is the same read, then every
//   operation's value decoded by the codec against the declared type of the
//   place it targets (a value of a plain type, which has no JSON document
//   of its own, boxed as the codec writes it in an anyType field:
//   {"_type": "int", "_value": 5}). This is what applying a patch cannot do
//   without, so it is the baseline the target governs ("within 2x of the
//   decode of the patch"); "parse" is shown for scale.
// bench/patch_report.py prints the ratios to both.
//
// Before registering anything the program checks that each patch turns the
// graph into the changed one (strictly equal), and that every value decodes.
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "graphs/EventGraph.h"
#include "graphs/HostGraph.h"
#include "graphs/VmGraph.h"
#include "kel/change/Patch.h"
#include "kel/change/Path.h"
#include "kel/json/Json.h"
#include "pyrm/Array.h"
#include "pyrm/Builtins.h"
#include "pyrm/PropertyDiffSet.h"
#include "pyrm/Type.h"
#include "support/GraphBench.h"
#include "support/Leaf.h"
#include "support/LibWalk.h"

namespace Bench {
namespace {

// The JSON text at `pointer` in the document, or empty when there is none.
std::string At(simdjson::dom::element root, const std::string& pointer) {
  simdjson::dom::element value;
  if (root.at_pointer(pointer).get(value)) return std::string();
  return simdjson::minify(value);
}

// A value of a patch as the codec decodes it: the text, and the declared
// type to decode it against (null: the text is a boxed value naming its type).
struct CodecValue {
  std::string text;
  const Pyrm::Type* type = nullptr;
};

// The type of the values of a value field (whose `type` is null but for
// enumerations).
const Pyrm::Type* ValueType(const Pyrm::FieldInfo& field) {
  using namespace Pyrm::Builtin;
  using K = Pyrm::FieldKind;
  switch (field.kind) {
    case K::Bool:
    case K::OptionalBool:
      return &kBool;
    case K::Byte:
      return &kByte;
    case K::Short:
    case K::OptionalShort:
      return &kShort;
    case K::Int:
    case K::OptionalInt:
      return &kInt;
    case K::Long:
    case K::OptionalLong:
      return &kLong;
    case K::Float:
    case K::OptionalFloat:
      return &kFloat;
    case K::Double:
      return &kDouble;
    case K::String:
    case K::OptionalString:
      return &kString;
    case K::DateTime:
    case K::OptionalDateTime:
      return &kDateTime;
    case K::Binary:
    case K::OptionalBinary:
      return &kBinary;
    case K::TypeName:
    case K::OptionalTypeName:
      return &kTypeName;
    case K::PropertyPath:
    case K::OptionalPropertyPath:
      return &kPropertyPath;
    case K::MethodName:
    case K::OptionalMethodName:
      return &kMethodName;
    case K::Uri:
      return &kUri;
    default:
      return field.type;
  }
}

// The declared type of the place `pointer` names in `root`'s graph (whose
// every step but the last exists).
const Pyrm::Type* DeclaredType(Pyrm::Any* root, const std::string& pointer) {
  Pyrm::Any* current = root;
  std::size_t start = 1;
  for (;;) {
    std::size_t end = pointer.find('/', start);
    const bool last = end == std::string::npos;
    if (last) end = pointer.size();
    const std::string token = pointer.substr(start, end - start);
    Require(current != nullptr, pointer + ": a step is null");
    const Pyrm::Type* type = current->_GetType();
    if (type->GetKind() == Pyrm::TypeKind::Array) {
      const auto* arrayType = static_cast<const Pyrm::ArrayType*>(type);
      if (last) return arrayType->GetItemType();
      Require(arrayType->GetItemType()->GetKind() != Pyrm::TypeKind::Primitive &&
                  arrayType->GetItemType()->GetKind() != Pyrm::TypeKind::Enumeration,
              pointer + ": a step is a plain item");
      current = static_cast<Pyrm::DataArrayBase*>(current)->GetAnyAt(std::stoul(token));
    } else {
      auto* object = static_cast<Pyrm::DataObject*>(current);
      const Pyrm::FieldInfo* field = object->_GetDataType()->FindField(token.c_str());
      Require(field != nullptr, pointer + ": no field " + token);
      if (last) return ValueType(*field);
      Require(Pyrm::IsArrayKind(field->kind) || Pyrm::IsReferenceKind(field->kind),
              pointer + ": a step is a value field");
      current =
          Pyrm::IsArrayKind(field->kind) ? field->GetArray(object) : field->GetReference(object);
    }
    start = end + 1;
  }
}

// `text`, the JSON of a value of declared type `type`, as the codec decodes it.
CodecValue ForCodec(std::string text, const Pyrm::Type* type) {
  Require(type != nullptr, "a declared type for " + text);
  const Pyrm::TypeKind kind = type->GetKind();
  if (kind == Pyrm::TypeKind::DataObject) return CodecValue{std::move(text), type};
  if (kind == Pyrm::TypeKind::AnyValue) return CodecValue{std::move(text), nullptr};
  return CodecValue{
      std::string(R"({"_type": ")") + type->GetName() + R"(", "_value": )" + text + "}", nullptr};
}

// The patch from `from` to `to`, one operation per path of _DiffProperties;
// `values` receives the operations' values as the codec decodes them.
std::string MakeLeafPatch(Pyrm::Any* from, Pyrm::Any* to, std::vector<CodecValue>* values) {
  Pyrm::PropertyDiffSet diffs;
  from->_DiffProperties(to, "", diffs);
  const std::string fromText = Kel::Json::Encode(from);
  const std::string toText = Kel::Json::Encode(to);
  simdjson::dom::parser fromParser;
  simdjson::dom::parser toParser;
  simdjson::dom::element fromRoot = fromParser.parse(fromText);
  simdjson::dom::element toRoot = toParser.parse(toText);
  // A root array is written {"_type": ..., "_value": [...]}: its items are
  // "/_value/3" in the JSON, "/3" in the patch (which takes both).
  const bool array = from->_GetType()->GetKind() == Pyrm::TypeKind::Array;
  const std::size_t base = array ? std::string_view("/_value").size() : 0;
  std::string patch = "[";
  for (const auto& path : diffs.changedPaths) {
    const std::string inJson = Kel::Change::ToJsonPointer(path.ToString());
    const std::string pointer = inJson.substr(base);
    const std::string before = At(fromRoot, inJson);
    const std::string after = At(toRoot, inJson);
    if (patch.size() > 1) patch += ",\n";
    if (after.empty()) {
      patch += R"({"op": "remove", "path": ")" + pointer + "\"}";
    } else {
      patch += std::string(R"({"op": ")") + (before.empty() ? "add" : "replace") +
               R"(", "path": ")" + pointer + R"(", "value": )" + after + "}";
      if (values != nullptr) values->push_back(ForCodec(after, DeclaredType(from, pointer)));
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
      Configure(benchmark::RegisterBenchmark((base + "decode/" + name).c_str(), &Decode, c), smoke);
    }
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
    std::vector<CodecValue> values[3];  // the values of each patch, for the codec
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
    d.patches[kPercent] = MakeLeafPatch(d.graph.Get(), d.changed.Get(), &d.values[kPercent]);
    d.wholeValue = Kel::Json::Encode(d.changed.Get());
    d.values[kWhole].push_back(CodecValue{d.wholeValue, d.graph->_GetType()});
    d.patches[kWhole] = R"([{"op": "replace", "path": "", "value": )" + d.wholeValue + "}]";
    d.backward[kNone] = "[]";
    d.backward[kPercent] = MakeLeafPatch(d.changed.Get(), d.graph.Get(), nullptr);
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
      for (const CodecValue& value : d.values[c]) {
        LibRef decoded = DecodeValue(value);
        Require(decoded.Get() != nullptr, name + ": a value of the patch decodes: " + value.text);
      }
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

  static LibRef DecodeValue(const CodecValue& value) {
    return value.type != nullptr ? LibRef(Kel::Json::Decode(value.text, *value.type))
                                 : LibRef(Kel::Json::Decode(value.text));
  }

  // The patch read as "parse" reads it, then its values decoded by the
  // codec (and released, outside the measured part).
  static void Decode(benchmark::State& state, Case c) {
    AllocMeter meter;
    const std::string& patch = Get().patches[c];
    const std::vector<CodecValue>& values = Get().values[c];
    std::vector<LibRef> decoded(values.size());
    for (auto _ : state) {
      meter.Start();
      simdjson::dom::parser parser;
      simdjson::dom::element root = parser.parse(patch);
      benchmark::DoNotOptimize(&root);
      for (std::size_t i = 0; i < values.size(); ++i) decoded[i] = DecodeValue(values[i]);
      meter.Stop();
      if (values.empty()) continue;
      state.PauseTiming();
      for (LibRef& value : decoded) value = LibRef();
      state.ResumeTiming();
    }
    Report(state, meter, c);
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
