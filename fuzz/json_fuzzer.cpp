// A libFuzzer target on the JSON decoder. The first byte of the input
// chooses the options (bit 0: lenient; bit 1: a nesting limit of 8; bit 2:
// decode with a declared root type, which the root may then leave out
// "_type" for: bits 3 and 4 choose pyrm.DynamicData, kel.vm.ConfigSpec,
// kel.vm.device.VirtualDevice (whose subtypes a late "_type" names) or
// kel.option.OptionValue), the rest is the document. Then:
//
// - a document is either decoded or refused with one DecodeError whose
//   line and column are 1-based and whose message is not empty; nothing
//   else is thrown (but std::bad_alloc);
// - a strict decode reports no warnings; a lenient one at most
//   DecodeOptions::maxWarnings (2 with bit 1 of the mode) and then one of
//   kind Omitted, last; every warning has its line and column;
// - what was decoded encodes, the text decodes strictly to a value that
//   encodes to the same text (a decoded value round-trips exactly), and it
//   is equal to the first value when that one is equal to itself (no NaN);
// - every object built is released (counted through the lifetime
//   observer; the leak sanitizer sees the rest).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "kel/json/Json.h"
#include "pyrm/Builtins.h"
#include "pyrm/Pyrm.h"
#include "strob/Strob.h"
#include "support/Graph.h"

namespace {

[[noreturn]] void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "invariant broken: %s\n%s\n", what, detail.c_str());
  std::abort();
}

// The root types bits 3 and 4 of the mode choose.
const Pyrm::Type* DeclaredRoot(std::uint8_t mode) {
  static const Pyrm::Type* const kRoots[] = {
      &Pyrm::Builtin::kDynamicData, Pyrm::TypeRegistry::Find("kel.vm.ConfigSpec"),
      Pyrm::TypeRegistry::Find("kel.vm.device.VirtualDevice"),
      Pyrm::TypeRegistry::Find("kel.option.OptionValue")};
  const Pyrm::Type* type = kRoots[(mode >> 3) & 3];
  if (type == nullptr) {
    std::fprintf(stderr, "json_fuzzer: a root type is not registered\n");
    std::abort();
  }
  return type;
}

Strob::Ref<Pyrm::Any> DecodeOrNull(std::string_view text, const Kel::Json::DecodeOptions& options,
                                   std::vector<Kel::Json::Warning>* warnings,
                                   const Pyrm::Type* declared) {
  try {
    if (declared != nullptr) return Kel::Json::Decode(text, *declared, options, warnings);
    return Kel::Json::Decode(text, options, warnings);
  } catch (const Kel::Json::DecodeError& e) {
    if (e.Line() == 0 || e.Column() == 0 || e.Message().empty()) {
      Fail("a decode error without its place or message", e.what());
    }
    return Strob::Ref<Pyrm::Any>();
  } catch (const std::bad_alloc&) {
    return Strob::Ref<Pyrm::Any>();
  } catch (const std::exception& e) {
    Fail("decode threw something else than DecodeError", e.what());
  }
}

void Check(const std::uint8_t* data, std::size_t size) {
  const std::uint8_t mode = size > 0 ? data[0] : 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + (size > 0 ? 1 : 0),
                              size > 0 ? size - 1 : 0);
  Kel::Json::DecodeOptions options;
  options.strict = (mode & 1) == 0;
  if ((mode & 2) != 0) {
    options.maxDepth = 8;
    options.maxWarnings = 2;
  }
  std::vector<Kel::Json::Warning> warnings;
  const Pyrm::Type* declared = (mode & 4) != 0 ? DeclaredRoot(mode) : nullptr;
  Strob::Ref<Pyrm::Any> value = DecodeOrNull(text, options, &warnings, declared);
  if (options.strict && !warnings.empty()) {
    Fail("a strict decode reported warnings", warnings.front().message);
  }
  for (std::size_t i = 0; i < warnings.size(); ++i) {
    const Kel::Json::Warning& w = warnings[i];
    const bool omitted = w.kind == Kel::Json::Warning::Kind::Omitted;
    if (w.line == 0 || w.column == 0 || w.message.empty()) {
      Fail("a warning without its place or message", w.message);
    }
    if (omitted ? i != options.maxWarnings || i + 1 != warnings.size() : i >= options.maxWarnings) {
      Fail("the warnings pass their limit", w.message);
    }
  }
  if (!value) return;

  std::string encoded;
  try {
    encoded = Kel::Json::Encode(value.Get());
  } catch (const std::exception& e) {
    Fail("a decoded value does not encode", e.what());
  }
  Strob::Ref<Pyrm::Any> again;
  try {
    again = Kel::Json::Decode(encoded);
  } catch (const std::exception& e) {
    Fail("an encoded value does not decode", std::string(e.what()) + "\n" + encoded);
  }
  if (!again) Fail("an encoded value decodes as null", encoded);
  std::string reencoded;
  try {
    reencoded = Kel::Json::Encode(again.Get());
  } catch (const std::exception& e) {
    Fail("a decoded value does not encode again", e.what());
  }
  if (reencoded != encoded) Fail("the round trip changes the text", encoded + "\n" + reencoded);
  if (value->_IsEqual(value.Get(), false) && !value->_IsEqual(again.Get(), false)) {
    Fail("the round trip changes the value", encoded);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The decoder finds the catalogue's classes through the registry.
  (void)graph::DataTypes("");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  graph::LiveObjects live;
  Check(data, size);
  if (live.Live() != 0) {
    std::fprintf(stderr, "invariant broken: %ld objects outlive the decode\n", live.Live());
    std::abort();
  }
  return 0;
}
