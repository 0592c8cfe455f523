// The JSON codec over the whole catalogue, driven by the type registry:
// every data-object and fault class, filled (every field set, registered
// subtypes in base-typed fields, boxed values in anyType fields, arrays with
// items), encodes, decodes to an object strictly equal to the original and
// re-encodes to the identical text, compact and indented. Random graphs of
// the reliability builder (extreme values, empty strings, null items, shared
// objects, boxed values of every kind) and a table of roots of every kind
// (boxed values, references, arrays) go through the same round trip.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "kel/TaskInfo.h"
#include "kel/json/Json.h"
#include "kel/vm/SnapshotTree.h"
#include "kel/vm/device/VirtualController.h"
#include "kel/vm/device/VirtualDisk.FlatVer2BackingInfo.h"
#include "kel/vm/device/VirtualSCSIController.h"
#include "pyrm/Builtins.h"
#include "pyrm/Pyrm.h"
#include "strob/Strob.h"
#include "support/DeepStack.h"
#include "support/Graph.h"

namespace {

using Pyrm::Any;
using Pyrm::DataObject;
using Pyrm::DataObjectType;
using Strob::System::DateTime;

// The catalogue's classes: 2,124 data types and 706 faults.
constexpr std::size_t kCatalogueClasses = 2830;

void RegisterEnumArrays() {
  graph::AddEnumArray<Kel::TaskInfo::State>();
  graph::AddEnumArray<Kel::Vm::Device::VirtualSCSIController::Sharing>();
}

std::string Excerpt(const std::string& text) {
  return text.size() <= 600 ? text : text.substr(0, 600) + "...";
}

std::string DiffText(const Any* a, Any* b) {
  std::string text;
  for (const std::string& path : graph::Diff(a, b, "")) text += " '" + path + "'";
  return text;
}

// Encodes `value`, decodes the text and encodes the result again: the copy
// must be strictly equal (both ways; skipped when the value holds a NaN,
// which is unequal to itself) and its text identical.
::testing::AssertionResult RoundTrips(const Any* value, bool indent, bool nan = false) {
  Kel::Json::EncodeOptions encode;
  encode.indent = indent;
  const char* form = indent ? "indented" : "compact";
  std::string text;
  Strob::Ref<Any> copy;
  try {
    text = Kel::Json::Encode(value, encode);
  } catch (const std::exception& e) {
    return ::testing::AssertionFailure() << form << " encode threw: " << e.what();
  }
  try {
    copy = Kel::Json::Decode(text);
  } catch (const std::exception& e) {
    return ::testing::AssertionFailure()
           << form << " decode threw: " << e.what() << "\n  text: " << Excerpt(text);
  }
  if (value == nullptr) {
    if (copy) return ::testing::AssertionFailure() << "null decoded as a value";
    return ::testing::AssertionSuccess();
  }
  if (!copy) return ::testing::AssertionFailure() << form << " decoded as null: " << Excerpt(text);
  if (copy->_GetType() != value->_GetType()) {
    return ::testing::AssertionFailure() << form << " decoded as " << copy->_GetType()->GetName()
                                         << ", not " << value->_GetType()->GetName();
  }
  if (!nan &&
      (!value->_IsEqual(copy.Get(), false) || !copy->_IsEqual(const_cast<Any*>(value), false))) {
    return ::testing::AssertionFailure()
           << form << " copy differs at" << DiffText(value, copy.Get())
           << "\n  text: " << Excerpt(text);
  }
  std::string again;
  try {
    again = Kel::Json::Encode(copy.Get(), encode);
  } catch (const std::exception& e) {
    return ::testing::AssertionFailure() << form << " re-encode threw: " << e.what();
  }
  if (again != text) {
    std::size_t at = 0;
    while (at < text.size() && at < again.size() && text[at] == again[at]) ++at;
    const std::size_t from = at > 80 ? at - 80 : 0;
    return ::testing::AssertionFailure() << form << " re-encoded text differs at byte " << at
                                         << ":\n  first:  " << text.substr(from, 160)
                                         << "\n  second: " << again.substr(from, 160);
  }
  return ::testing::AssertionSuccess();
}

// With KEL_JSON_DOCUMENTS naming a file, the compact text of every class is
// written there, one per line (the schema test validates them).
TEST(JsonRoundTrip, EveryClassOfTheCatalogue) {
  RegisterEnumArrays();
  const std::vector<DataObjectType*> types = graph::DataTypes("kel.");
  ASSERT_EQ(types.size(), kCatalogueClasses);
  std::ofstream documents;
  if (const char* path = std::getenv("KEL_JSON_DOCUMENTS")) {
    documents.open(path, std::ios::binary | std::ios::trunc);
    ASSERT_TRUE(documents) << "cannot write " << path;
  }
  std::size_t failures = 0;
  std::size_t derived = 0;
  for (DataObjectType* type : types) {
    graph::Builder::Options options;
    options.maxDepth = 2;
    options.derived = true;  // registered subtypes in base-typed fields and items
    graph::Builder builder(options);
    Strob::Ref<DataObject> root(builder.NewData(*type));
    ASSERT_TRUE(root) << type->GetName();
    // Objects below the root that name their catalogue type: derived types
    // in base-typed fields and items.
    std::string compact;
    try {
      compact = Kel::Json::Encode(*root);
    } catch (const std::exception&) {
      // RoundTrips reports it.
    }
    if (documents.is_open()) documents << compact << '\n';
    const char* const kNamed = "\"_type\":\"kel.";
    for (std::size_t at = compact.find(kNamed, 1); at != std::string::npos;
         at = compact.find(kNamed, at + 1)) {
      derived += 1;
    }
    for (bool indent : {false, true}) {
      const ::testing::AssertionResult result = RoundTrips(root.Get(), indent);
      if (!result && ++failures <= 20) ADD_FAILURE() << type->GetName() << ": " << result.message();
    }
    const std::string head = std::string("{\"_type\":\"") + type->GetName() + "\"";
    if (compact.compare(0, head.size(), head) != 0 && ++failures <= 20) {
      ADD_FAILURE() << "the root does not start with " << head << ": " << Excerpt(compact);
    }
  }
  EXPECT_EQ(failures, 0u) << "classes failing (the first 20 are shown)";
  EXPECT_GT(derived, 0u);
  if (documents.is_open()) {
    EXPECT_TRUE(documents.flush()) << "writing the documents failed";
  }
}

// Every field of every class alone. EncodeField writes the member as Encode
// writes it inside its object: the compact text of the object is its
// "_type" followed by each field EncodeField gives (but those it gives as
// null). DecodeField reads the indented text of each back into a new
// instance, which ends strictly equal to the original; a held object or
// array is written by EncodeValue as its field holds it, and read back by
// DecodeValue.
TEST(JsonRoundTrip, EveryFieldOfTheCatalogueAlone) {
  RegisterEnumArrays();
  Kel::Json::EncodeOptions indent;
  indent.indent = true;
  std::size_t failures = 0;
  std::size_t held = 0;
  for (DataObjectType* type : graph::DataTypes("kel.")) {
    auto fail = [&](const std::string& what) {
      if (++failures <= 20) ADD_FAILURE() << type->GetName() << ": " << what;
    };
    graph::Builder::Options options;
    options.maxDepth = 2;
    options.derived = true;
    graph::Builder builder(options);
    Strob::Ref<DataObject> root(builder.NewData(*type));
    Strob::Ref<DataObject> copy(type->CreateInstance());
    ASSERT_TRUE(root && copy) << type->GetName();
    std::string compact = std::string("{\"_type\":\"") + type->GetName() + "\"";
    for (std::size_t i = 0; i < type->GetAllFieldCount(); ++i) {
      const Pyrm::FieldInfo& field = type->GetAllField(i);
      const std::string text = Kel::Json::EncodeField(field, *root);
      if (text != "null") compact += std::string(",\"") + field.name + "\":" + text;
      try {
        Kel::Json::DecodeField(Kel::Json::EncodeField(field, *root, indent), field, copy.get());
      } catch (const std::exception& e) {
        fail(std::string(field.name) + ": " + e.what());
      }
      if (text == "null" || field.type == nullptr ||
          !(Pyrm::IsReferenceKind(field.kind) || Pyrm::IsArrayKind(field.kind))) {
        continue;
      }
      ++held;
      Any* value = Pyrm::IsArrayKind(field.kind) ? field.GetArray(root.Get())
                                                 : field.GetReference(root.Get());
      if (Kel::Json::EncodeValue(value, *field.type) != text) {
        fail(std::string(field.name) + ": EncodeValue differs from EncodeField: " + text);
      }
      const Strob::Ref<Any> read = Kel::Json::DecodeValue(text, *field.type);
      if (!read || !read->_IsEqual(value, false)) fail(std::string(field.name) + ": DecodeValue");
    }
    if (compact + "}" != Kel::Json::Encode(*root)) fail("the fields alone make " + compact);
    if (!copy->_IsEqual(root.Get(), false))
      fail("read field by field:" + DiffText(root.Get(), copy.Get()));
  }
  EXPECT_EQ(failures, 0u) << "classes failing (the first 20 are shown)";
  EXPECT_GT(held, 1000u);
}

// Random graphs: every field left, set, cleared or given an extreme value,
// null and empty arrays, null items, shared objects, boxed values of every
// kind and arrays in anyType fields, NaN and the infinities.
TEST(JsonRoundTrip, RandomGraphs) {
  RegisterEnumArrays();
  const std::vector<DataObjectType*> types = graph::DataTypes("");
  ASSERT_FALSE(types.empty());
  std::size_t failures = 0;
  std::size_t nans = 0;
  for (unsigned long seed = 1; seed <= 3000; ++seed) {
    graph::SeededSource source(seed);
    graph::Builder::Options options;
    options.maxDepth = 4;
    options.maxObjects = 200;
    graph::Builder builder(&source, options);
    DataObjectType* type = types[source.Pick(static_cast<unsigned>(types.size()))];
    Strob::Ref<DataObject> root(builder.NewData(*type));
    if (!root) continue;
    nans += builder.SawNaN() ? 1 : 0;
    for (bool indent : {false, true}) {
      const ::testing::AssertionResult result = RoundTrips(root.Get(), indent, builder.SawNaN());
      if (!result && ++failures <= 20) {
        ADD_FAILURE() << "seed " << seed << ", " << type->GetName() << ": " << result.message();
      }
    }
  }
  EXPECT_EQ(failures, 0u) << "graphs failing (the first 20 are shown)";
  EXPECT_GT(nans, 0u);
}

template <class T>
Strob::Ref<Any> Box(const T& value) {
  return Strob::Ref<Any>(new Pyrm::Boxed<T>(value));
}

template <class P>
Strob::Ref<Any> PlainArray(Pyrm::ArrayType& type, std::vector<P> values) {
  Strob::Ref<Any> array(type.CreateInstance());
  auto* typed = dynamic_cast<Pyrm::Array<P>*>(array.Get());
  if (typed == nullptr) return Strob::Ref<Any>();
  for (const P& v : values) typed->Append(v);
  return array;
}

// Roots of every kind other than a data object, with the values at the ends
// of their ranges.
TEST(JsonRoundTrip, RootsOfEveryKind) {
  static const char kControls[] =
      "tab\t nl\n nul\0 quote\" backslash\\ del\x7f \xc3\xa9\xe2\x82\xac \xf0\x9f\x98\x80";
  const std::string controls(kControls, sizeof kControls - 1);
  std::vector<std::pair<std::string, Strob::Ref<Any>>> roots = {
      {"bool", Box(true)},
      {"byte min", Box<signed char>(SCHAR_MIN)},
      {"short min", Box<short>(SHRT_MIN)},
      {"int min", Box<int>(INT_MIN)},
      {"long min", Box<long>(LONG_MIN)},
      {"long max", Box<long>(LONG_MAX)},
      {"long 2^53+1", Box<long>((1L << 53) + 1)},
      {"float 0.1", Box(0.1f)},
      {"float max", Box(std::numeric_limits<float>::max())},
      {"float denormal", Box(std::numeric_limits<float>::denorm_min())},
      {"float -inf", Box(-std::numeric_limits<float>::infinity())},
      {"double -0", Box(-0.0)},
      {"double denormal", Box(std::numeric_limits<double>::denorm_min())},
      {"double max", Box(std::numeric_limits<double>::max())},
      {"double 0.1+0.2", Box(0.1 + 0.2)},
      {"double inf", Box(std::numeric_limits<double>::infinity())},
      {"string", Box(controls)},
      {"empty string", Box(std::string())},
      {"binary", Box(std::vector<unsigned char>{0, 0xff, 0x10, 0x80, 0x7f})},
      {"binary 1 byte", Box(std::vector<unsigned char>{0xfb})},
      {"binary empty", Box(std::vector<unsigned char>{})},
      {"dateTime min", Box(DateTime::FromUtcTime(DateTime::kMinUtcTime))},
      {"dateTime max", Box(DateTime::FromUtcTime(DateTime::kMaxUtcTime))},
      {"dateTime offset", Box(DateTime::Parse("2024-05-01T12:00:00.250001-09:30"))},
      {"TypeName", Box(Pyrm::TypeName("VirtualMachine"))},
      {"PropertyPath", Box(Pyrm::PropertyPath("config.hardware.device"))},
      {"MethodName", Box(Pyrm::MethodName("PowerOnVM_Task"))},
      {"Uri", Box(Pyrm::Uri("https://host/sdk?a=1&b=\"2\""))},
      {"MoRef", Strob::Ref<Any>(new Pyrm::MoRef("VirtualMachine", "vm-42"))},
      {"int[]", PlainArray<int>(Pyrm::Builtin::kIntArray, {INT_MIN, 0, INT_MAX})},
      {"long[]", PlainArray<long>(Pyrm::Builtin::kLongArray, {LONG_MIN, LONG_MAX})},
      {"double[]", PlainArray<double>(Pyrm::Builtin::kDoubleArray, {-0.0, 5e-324, 1e308})},
      {"string[]", PlainArray<std::string>(Pyrm::Builtin::kStringArray, {"", "a\"b"})},
      {"empty int[]", PlainArray<int>(Pyrm::Builtin::kIntArray, {})},
  };
  // Data arrays: references with a null slot, boxed values of several kinds.
  Strob::Ref<Any> refs(Pyrm::Builtin::kMoRefArray.CreateInstance());
  auto* refItems = static_cast<Pyrm::DataArrayBase*>(refs.Get());
  ASSERT_TRUE(refItems->AppendAny(new Pyrm::MoRef("Folder", "group-d1")));
  ASSERT_TRUE(refItems->AppendAny(nullptr));
  roots.emplace_back("MoRef[]", refs);
  Strob::Ref<Any> anys(Pyrm::Builtin::kAnyArray.CreateInstance());
  auto* anyItems = static_cast<Pyrm::DataArrayBase*>(anys.Get());
  ASSERT_TRUE(anyItems->AppendAny(new Pyrm::Boxed<long>(LONG_MIN)));
  ASSERT_TRUE(anyItems->AppendAny(new Pyrm::Boxed<std::string>("x")));
  ASSERT_TRUE(anyItems->AppendAny(new Pyrm::MoRef("Task", "task-1")));
  ASSERT_TRUE(anyItems->AppendAny(PlainArray<int>(Pyrm::Builtin::kIntArray, {7}).Get()));
  ASSERT_TRUE(anyItems->AppendAny(nullptr));
  roots.emplace_back("anyType[]", anys);

  for (const auto& [name, root] : roots) {
    ASSERT_TRUE(root) << name;
    EXPECT_TRUE(RoundTrips(root.Get(), false)) << name;
    EXPECT_TRUE(RoundTrips(root.Get(), true)) << name;
  }
  EXPECT_TRUE(RoundTrips(nullptr, false));
}

// The sign of zero and the bits of 64-bit integers survive, which _IsEqual
// alone would not show (-0.0 == 0.0); every NaN reads back as one quiet NaN.
TEST(JsonRoundTrip, BitsOfNumbers) {
  auto decoded = [](const Any& value) { return Kel::Json::Decode(Kel::Json::Encode(value)); };
  Strob::Ref<Any> zero = decoded(Pyrm::Boxed<double>(-0.0));
  ASSERT_TRUE(zero);
  EXPECT_TRUE(std::signbit(static_cast<Pyrm::Boxed<double>*>(zero.Get())->value));
  Strob::Ref<Any> big = decoded(Pyrm::Boxed<long>(LONG_MAX - 1));
  ASSERT_TRUE(big);
  EXPECT_EQ(static_cast<Pyrm::Boxed<long>*>(big.Get())->value, LONG_MAX - 1);

  const double canonical = std::numeric_limits<double>::quiet_NaN();
  for (const double nan : {std::nan(""), -std::nan(""), std::nan("0x5"), canonical}) {
    Pyrm::Boxed<double> value(nan);
    const std::string text = Kel::Json::Encode(value);
    EXPECT_NE(text.find("\"NaN\""), std::string::npos) << text;
    Strob::Ref<Any> copy = Kel::Json::Decode(text);
    ASSERT_TRUE(copy);
    const double read = static_cast<Pyrm::Boxed<double>*>(copy.Get())->value;
    std::uint64_t readBits = 0;
    std::uint64_t canonicalBits = 0;
    std::memcpy(&readBits, &read, sizeof read);
    std::memcpy(&canonicalBits, &canonical, sizeof canonical);
    EXPECT_EQ(readBits, canonicalBits);
    EXPECT_EQ(Kel::Json::Encode(*copy), text);
  }
}

// A chain of `links` objects, each nested in the one before: through a
// reference (one level of JSON per link) or through an array (two).
Strob::Ref<Any> BackingChain(std::size_t links) {
  using Backing = Kel::Vm::Device::VirtualDisk::FlatVer2BackingInfo;
  Strob::Ref<Backing> top;
  for (std::size_t i = 0; i < links; ++i) {
    Strob::Ref<Backing> link(new Backing());
    link->fileName = "[ds] d" + std::to_string(i) + ".vmdk";
    link->SetParent(top.Get());
    top = link;
  }
  return Strob::Ref<Any>(top.Get());
}

Strob::Ref<Any> SnapshotChain(std::size_t links) {
  Strob::Ref<Kel::Vm::SnapshotTree> top;
  for (std::size_t i = 0; i < links; ++i) {
    Strob::Ref<Kel::Vm::SnapshotTree> link(new Kel::Vm::SnapshotTree());
    link->name = "s" + std::to_string(i);
    if (top) link->GetChildSnapshotList()->Append(top.Get());
    top = link;
  }
  return Strob::Ref<Any>(top.Get());
}

// Encoder and decoder count nesting alike: the deepest graph the encoder
// writes under a limit decodes under the same limit (the round trip holds
// up to the limit), and one link more is refused by both.
TEST(JsonRoundTrip, EncoderAndDecoderAgreeOnTheDepthLimit) {
  struct Case {
    const char* name;
    Strob::Ref<Any> (*chain)(std::size_t);
    std::size_t maxDepth;
    std::size_t deepest;  // links written under maxDepth
  };
  const Case cases[] = {
      {"backing chain, limit 10", &BackingChain, 10, 10},
      {"backing chain, default limit", &BackingChain, Kel::Json::kDefaultMaxDepth,
       Kel::Json::kDefaultMaxDepth},
      {"snapshot chain, limit 9", &SnapshotChain, 9, 5},
  };
  // On a thread with the usual stack: the default limit must fit it.
  TestSupport::OnUsualStack([&cases] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      Kel::Json::EncodeOptions encode;
      encode.maxDepth = c.maxDepth;
      Kel::Json::DecodeOptions decode;
      decode.maxDepth = c.maxDepth;
      Strob::Ref<Any> deepest = c.chain(c.deepest);
      Strob::Ref<Any> deeper = c.chain(c.deepest + 1);
      std::string text;
      ASSERT_NO_THROW(text = Kel::Json::Encode(deepest.Get(), encode));
      Strob::Ref<Any> copy;
      ASSERT_NO_THROW(copy = Kel::Json::Decode(text, decode));
      ASSERT_TRUE(copy);
      EXPECT_TRUE(deepest->_IsEqual(copy.Get(), false));
      EXPECT_THROW(Kel::Json::Encode(deeper.Get(), encode), Kel::Json::EncodeError);
      Kel::Json::EncodeOptions roomier = encode;
      roomier.maxDepth = c.maxDepth + 2;
      std::string deeperText;
      ASSERT_NO_THROW(deeperText = Kel::Json::Encode(deeper.Get(), roomier));
      EXPECT_THROW(Kel::Json::Decode(deeperText, decode), Kel::Json::DecodeError);
    }
  });
}

// The codec's errors keep their class and parts when copied or rethrown
// through the runtime's exception base (as a caller keeping an error for
// later, or handing it to another thread, does).
TEST(JsonRoundTrip, ErrorsKeepTheirClassThroughTheExceptionBase) {
  std::unique_ptr<Strob::Throwable> decodeError;
  try {
    Kel::Json::Decode(
        "{\"_type\": \"kel.vm.device.VirtualDisk.FlatVer2BackingInfo\",\n \"parent\": 7}");
  } catch (const Strob::Throwable& e) {
    decodeError.reset(e.Clone());
  }
  auto* copy = dynamic_cast<Kel::Json::DecodeError*>(decodeError.get());
  ASSERT_NE(copy, nullptr) << (decodeError ? decodeError->what() : "nothing thrown");
  EXPECT_EQ(copy->Message(), "expected an object, found a number");
  EXPECT_EQ(copy->Path(), ".parent");
  EXPECT_EQ(copy->Line(), 2u);
  EXPECT_EQ(copy->Column(), 12u);
  try {
    decodeError->Rethrow();
  } catch (const Kel::Json::DecodeError& e) {
    EXPECT_STREQ(e.what(), copy->what());
    EXPECT_EQ(e.Path(), ".parent");
  } catch (...) {
    ADD_FAILURE() << "Rethrow lost the class";
  }

  Kel::Json::EncodeOptions shallow;
  shallow.maxDepth = 2;
  std::unique_ptr<Strob::Throwable> encodeError;
  try {
    Kel::Json::Encode(BackingChain(3).Get(), shallow);
  } catch (const Strob::Throwable& e) {
    encodeError.reset(e.Clone());
  }
  auto* encodeCopy = dynamic_cast<Kel::Json::EncodeError*>(encodeError.get());
  ASSERT_NE(encodeCopy, nullptr) << (encodeError ? encodeError->what() : "nothing thrown");
  EXPECT_EQ(encodeCopy->Path(), ".parent.parent");
  try {
    encodeError->Rethrow();
  } catch (const Kel::Json::EncodeError& e) {
    EXPECT_STREQ(e.what(), encodeCopy->what());
    EXPECT_EQ(e.Path(), encodeCopy->Path());
  } catch (...) {
    ADD_FAILURE() << "Rethrow lost the class";
  }
}

// Other tools write keys with escapes ("\u006bey" is "key"): a key is
// matched after unescaping, and an unknown escaped key is reported as any
// unknown key is. (Found by json_fuzzer: the decoder read such keys twice.)
TEST(JsonRoundTrip, EscapedKeysAreTheirText) {
  using Kel::Vm::Device::VirtualController;
  const std::string text =
      R"({"_type":"kel.vm.device.VirtualController","\u006bey":5,"bus\u004eumber":2})";
  Strob::Ref<Any> value;
  ASSERT_NO_THROW(value = Kel::Json::Decode(text));
  auto* controller = dynamic_cast<VirtualController*>(value.Get());
  ASSERT_NE(controller, nullptr);
  EXPECT_EQ(controller->key, 5);
  EXPECT_EQ(controller->busNumber, 2);

  const std::string unknown = R"({"_type":"kel.vm.device.VirtualController","\t":1})";
  EXPECT_THROW(Kel::Json::Decode(unknown), Kel::Json::DecodeError);
  Kel::Json::DecodeOptions lenient;
  lenient.strict = false;
  std::vector<Kel::Json::Warning> warnings;
  ASSERT_NO_THROW(value = Kel::Json::Decode(unknown, lenient, &warnings));
  ASSERT_GE(warnings.size(), 1u);
  EXPECT_NE(warnings[0].message.find("unknown field"), std::string::npos) << warnings[0].message;
  for (std::size_t i = 1; i < warnings.size(); ++i) {  // the required values left out
    EXPECT_EQ(warnings[i].kind, Kel::Json::Warning::Kind::MissingRequired) << warnings[i].message;
  }
}

}  // namespace
