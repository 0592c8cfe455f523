// A libFuzzer target on Kel::Change::ApplyPatch. The last bytes of the
// input choose a random graph of the registry's builder (its seed) and
// whether the first bytes are the patch text itself or the choices of a
// patch made from the graph: operations of every kind on the paths of its
// objects, arrays, items and fields, with values from the graph's JSON,
// literals of every JSON kind, and bytes of the input. Then:
//
// - the patch applies, or is refused with one PatchError (a message, and
//   the index of an operation of the patch or kDocument); nothing else is
//   thrown but std::bad_alloc;
// - a refused patch changes nothing: the graph encodes to the same text
//   and holds the same objects in the same places;
// - a patched graph encodes, and its text decodes to an equal value;
// - every object built is released (counted through the lifetime observer;
//   the leak sanitizer sees the rest).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "Graph.h"
#include "kel/change/Patch.h"
#include "kel/json/Json.h"
#include "pyrm/Pyrm.h"
#include "strob/Strob.h"

namespace {

[[noreturn]] void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "invariant broken: %s\n%s\n", what, detail.c_str());
  std::abort();
}

// ".hardware.device[3]" as a JSON Pointer: "/hardware/device/3".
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

std::string Quote(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (static_cast<unsigned char>(c) < 0x20) {
      out += ' ';
      continue;
    }
    out += c;
  }
  return out + "\"";
}

std::string Encoded(const Pyrm::Any* value) {
  try {
    return Kel::Json::Encode(value);
  } catch (const Kel::Json::EncodeError&) {
    return "null";
  }
}

// A patch chosen by the input over the places of `root`.
std::string MakePatch(FuzzedDataProvider& in, Pyrm::Any* root) {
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
    std::string pointer = Pointer(place.path);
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
  Strob::Ref<Pyrm::DataObject> root(
      builder.NewData(*types[source.Pick(static_cast<unsigned>(types.size()))]));
  if (!root) return;
  const std::string patch = raw ? in.ConsumeRemainingBytesAsString() : MakePatch(in, root.get());

  const std::string before = Encoded(root.get());
  std::vector<const Pyrm::Any*> objects;
  for (const graph::Place& place : graph::Places(root.get())) objects.push_back(place.value);
  try {
    Kel::Change::ApplyPatch(*root, patch);
  } catch (const Kel::Change::PatchError& e) {
    if (e.Message().empty()) Fail("a patch error without its message", e.what());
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
  ++gApplied;
  std::string text;
  try {
    text = Kel::Json::Encode(root.get());
  } catch (const std::exception& e) {
    Fail("a patched graph does not encode", std::string(e.what()) + "\n" + patch);
  }
  Strob::Ref<Pyrm::Any> again;
  try {
    again = Kel::Json::Decode(text);
  } catch (const std::exception& e) {
    Fail("a patched graph does not decode", std::string(e.what()) + "\n" + text);
  }
  if (root->_IsEqual(root.get(), false) && !root->_IsEqual(again.get(), false)) {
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
