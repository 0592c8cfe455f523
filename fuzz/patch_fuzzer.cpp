// A libFuzzer target on Kel::Change::ApplyPatch. The last bytes of the
// input choose a random graph of the registry's builder (its seed; half the
// `any` fields it leaves null then hold an `any[]`, whose items a pointer
// reaches through "_value") and whether the first bytes are the patch text
// itself or the choices of a patch made from the graph: operations of every
// kind on the paths of its objects, arrays, items and fields (with and
// without the "_value" steps), with values from the graph's JSON, literals
// of every JSON kind, and bytes of the input, and now and then a member
// given twice. Odd seeds apply the patch through the form that takes the
// root by Strob::Ref (which may replace it). Then:
//
// - the patch applies, or is refused with one PatchError (a message, and
//   the index of an operation of the patch or kDocument); nothing else is
//   thrown but std::bad_alloc; an operation with a member given twice is
//   refused;
// - a refused patch changes nothing: the graph encodes to the same text
//   and holds the same objects in the same places, and the Ref holds it;
// - a patched graph encodes, and its text decodes to a value a change
//   report finds equal (a NaN equal to a NaN);
// - every object built is released (counted through the lifetime observer;
//   the leak sanitizer sees the rest).
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "kel/change/Patch.h"
#include "kel/change/Path.h"
#include "kel/change/Report.h"
#include "kel/json/Json.h"
#include "pyrm/Pyrm.h"
#include "strob/Strob.h"
#include "support/Graph.h"

namespace {

[[noreturn]] void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "invariant broken: %s\n%s\n", what, detail.c_str());
  std::abort();
}

// `text` as a JSON string, escaped by the codec. A random text that is not
// UTF-8 goes between the quotes as it is: a malformed string that the patch
// reader must refuse.
std::string Quote(const std::string& text) {
  try {
    return Kel::Json::Quote(text);
  } catch (const Kel::Json::EncodeError&) {
    return "\"" + text + "\"";
  }
}

std::string Encoded(const Pyrm::Any* value) {
  try {
    return Kel::Json::Encode(value);
  } catch (const Kel::Json::EncodeError&) {
    return "null";
  }
}

// Half the `any` fields left null get an `any[]` of a number and a pair
// whose value is a NaN, as the seed decides.
void AddAnyArrays(Pyrm::Any* root, graph::Source& source) {
  for (const graph::Place& place : graph::Places(root)) {
    auto* object = dynamic_cast<Pyrm::DataObject*>(place.value);
    if (object == nullptr) continue;
    const Pyrm::DataObjectType* type = object->_GetDataType();
    for (std::size_t i = 0; i < type->GetAllFieldCount(); ++i) {
      const Pyrm::FieldInfo& field = type->GetAllField(i);
      if (field.kind != Pyrm::FieldKind::AnyRef || field.GetReference(object) != nullptr ||
          source.Pick(2) == 0) {
        continue;
      }
      field.SetReference(object, graph::AnyItemsWithNaN().get());
    }
  }
}

// A patch chosen by the input over the places of `root`; `twice` is set
// when an operation has a member given twice.
std::string MakePatch(FuzzedDataProvider& in, Pyrm::Any* root, bool* twice) {
  const std::vector<graph::Place> places = graph::Places(root);
  static const char* const kOps[] = {"add", "remove", "replace", "move", "copy", "test"};
  static const char* const kLiterals[] = {"0",
                                          "-1",
                                          "1.5",
                                          "\"x\"",
                                          "\"NaN\"",
                                          "true",
                                          "null",
                                          "[]",
                                          "{}",
                                          "[0]",
                                          "[null]",
                                          "[{}]",
                                          "\"2024-01-01T00:00:00Z\"",
                                          "{\"_type\": \"int\", \"_value\": 1}"};
  auto path = [&]() -> std::string {
    const graph::Place& place =
        places[in.ConsumeIntegralInRange<std::size_t>(0, places.size() - 1)];
    // With the "_value" steps of arrays in `any` places, or without.
    std::string pointer = Kel::Change::ToJsonPointer(place.path);
    if (in.ConsumeBool()) {
      try {
        pointer = Kel::Change::JsonPointer(root, place.path);
      } catch (const std::exception& e) {
        Fail("a path of the graph does not resolve", place.path + ": " + e.what());
      }
    }
    switch (in.ConsumeIntegralInRange(0, 4)) {
      case 0:
        return pointer;
      case 1:
        return pointer + "/-";
      case 2:
        return pointer + "/" + std::to_string(in.ConsumeIntegralInRange(0, 4));
      case 3: {
        // A field of the object there.
        auto* object = dynamic_cast<Pyrm::DataObject*>(place.value);
        const Pyrm::DataObjectType* type = object != nullptr ? object->_GetDataType() : nullptr;
        if (type == nullptr || type->GetAllFieldCount() == 0) return pointer + "/key";
        return pointer + "/" +
               type->GetAllField(
                       in.ConsumeIntegralInRange<std::size_t>(0, type->GetAllFieldCount() - 1))
                   .name;
      }
      default:
        return pointer + "/" + in.ConsumeRandomLengthString(8);
    }
  };
  auto value = [&]() -> std::string {
    switch (in.ConsumeIntegralInRange(0, 3)) {
      case 0:
        return kLiterals[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kLiterals) - 1)];
      case 1:
        return Quote(in.ConsumeRandomLengthString(16));
      default: {
        const graph::Place& place =
            places[in.ConsumeIntegralInRange<std::size_t>(0, places.size() - 1)];
        return Encoded(place.value);
      }
    }
  };
  std::string patch = "[";
  const int count = in.ConsumeIntegralInRange(1, 6);
  for (int i = 0; i < count; ++i) {
    const char* op = kOps[in.ConsumeIntegralInRange(0, 5)];
    if (i > 0) patch += ",";
    patch += "{\"op\": \"";
    patch += op;
    patch += "\", \"path\": " + Quote(path());
    const std::string name = op;
    if (name == "move" || name == "copy") patch += ", \"from\": " + Quote(path());
    if (name == "add" || name == "replace" || name == "test") patch += ", \"value\": " + value();
    switch (in.ConsumeIntegralInRange(0, 15)) {  // now and then a member twice
      case 0:
        patch += ", \"op\": \"remove\"";
        *twice = true;
        break;
      case 1:
        patch += ", \"path\": " + Quote(path());
        *twice = true;
        break;
      case 2:
        patch += ", \"value\": " + value() + ", \"value\": " + value();
        *twice = true;
        break;
      case 3:
        patch += ", \"from\": " + Quote(path()) + ", \"from\": " + Quote(path());
        *twice = true;
        break;
      default:
        break;
    }
    patch += "}";
  }
  return patch + "]";
}

// Patches applied and refused, printed at exit when KEL_FUZZ_STATS is set.
long gApplied = 0;
long gRefused = 0;

void Check(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const unsigned seed = in.ConsumeIntegral<std::uint16_t>();
  const bool raw = in.ConsumeBool();
  static const std::vector<Pyrm::DataObjectType*> types = graph::DataTypes("");
  graph::SeededSource source(seed);
  graph::Builder::Options options;
  options.maxDepth = 3;
  options.maxObjects = 40;
  graph::Builder builder(&source, options);
  Strob::Ref<Pyrm::Any> root(
      builder.NewData(*types[source.Pick(static_cast<unsigned>(types.size()))]));
  if (!root) return;
  AddAnyArrays(root.get(), source);
  bool twice = false;
  const std::string patch =
      raw ? in.ConsumeRemainingBytesAsString() : MakePatch(in, root.get(), &twice);
  const bool byRef = seed % 2 != 0;

  const std::string before = Encoded(root.get());
  std::vector<const Pyrm::Any*> objects;
  for (const graph::Place& place : graph::Places(root.get())) objects.push_back(place.value);
  Strob::Ref<Pyrm::Any> held = root;
  try {
    if (byRef) {
      Kel::Change::ApplyPatch(held, patch);
    } else {
      Kel::Change::ApplyPatch(*root, patch);
    }
  } catch (const Kel::Change::PatchError& e) {
    if (e.Message().empty()) Fail("a patch error without its message", e.what());
    if (held != root) Fail("a refused patch replaced the root", patch);
    if (Encoded(root.get()) != before) Fail("a refused patch changed the graph", patch);
    std::vector<const Pyrm::Any*> after;
    for (const graph::Place& place : graph::Places(root.get())) after.push_back(place.value);
    if (after != objects) Fail("a refused patch moved objects", patch);
    ++gRefused;
    return;
  } catch (const std::bad_alloc&) {
    return;
  } catch (const std::exception& e) {
    Fail("ApplyPatch threw something else than PatchError", std::string(e.what()) + "\n" + patch);
  }
  if (twice) Fail("an operation with a member given twice was applied", patch);
  ++gApplied;
  std::string text;
  try {
    text = Kel::Json::Encode(held.get());
  } catch (const std::exception& e) {
    Fail("a patched graph does not encode", std::string(e.what()) + "\n" + patch);
  }
  Strob::Ref<Pyrm::Any> again;
  try {
    again = Kel::Json::Decode(text);
  } catch (const std::exception& e) {
    Fail("a patched graph does not decode", std::string(e.what()) + "\n" + text);
  }
  if (!again || !Kel::Change::MakeReport(held.get(), again.get()).empty()) {
    Fail("a patched graph changes in the round trip", text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)graph::DataTypes("");
  if (std::getenv("KEL_FUZZ_STATS") != nullptr) {
    std::atexit(
        [] { std::fprintf(stderr, "patches applied %ld, refused %ld\n", gApplied, gRefused); });
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  graph::LiveObjects live;
  Check(data, size);
  if (live.Live() != 0) {
    std::fprintf(stderr, "invariant broken: %ld objects outlive the patch\n", live.Live());
    std::abort();
  }
  return 0;
}
