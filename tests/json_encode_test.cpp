// The JSON writer: exact texts for every field kind and value form, the
// indented layout, and what it refuses (unnamed enumeration values, strings
// that are not UTF-8, graphs nested deeper than the limit) with the path.
// A class of its own here holds one field of every kind, so the suite needs
// the runtime only.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kel/json/Json.h"
#include "pyrm/Array.h"
#include "pyrm/ArrayImpl.h"
#include "pyrm/Boxed.h"
#include "pyrm/Builtins.h"
#include "pyrm/Fault.h"
#include "pyrm/MoRef.h"
#include "pyrm/Type.h"
#include "strob/DateTime.h"
#include "strob/Stack.h"
#include "support/FailingAllocator.h"
#include "support/TestSupport.h"

#pragma GCC diagnostic ignored "-Winvalid-offsetof"

namespace json_test {

using Pyrm::Any;
using Pyrm::FieldKind;
using Strob::Optional;
using Strob::System::DateTime;

// Defines a small enumeration and a data class with one field of every kind, describes both to the
// runtime through constinit type objects, and runs the JSON encoder over them to check its output,
// its refusals and its text for people and logs. The type objects point at one another (the
// enumeration at its array type, the class at its field table), so each is declared extern before
// it is defined. The fixture registers the three types once, before any test encodes. Builders
// such as Filled and Chain make the object graphs that several tests share, and kFilledCompact is
// the exact compact text expected for Filled.
enum class Color : std::int32_t { red, green, blue };

// Declared ahead because kColor below stores its address before its definition.
extern Pyrm::ArrayType kColorArray;
// A fourth name past the three the type counts: a value one past the last
// is refused by the count, not by the null that may follow a table.
const char* const kColorNames[] = {"red", "green", "blue-ish", "past-the-end"};
// The count 3 makes only the values 0 to 2 named: Color::blue (2) is written as the table's
// "blue-ish", so the text comes from this table and not from the enumerator's identifier.
constinit Pyrm::EnumType kColor("json_test.Color", &typeid(Color), &kColorArray, kColorNames, 3);
// Factory handed to the array type below for making an empty Color array.
Any* NewColorArray() { return new Pyrm::Array<Color>(); }
// Points back at kColor as the element type, closing the loop opened by the extern above.
constinit Pyrm::ArrayType kColorArray("json_test.Color[]", &typeid(Pyrm::Array<Color>), &kColor,
                                      &NewColorArray);

// Declared ahead because Every's type accessors return its address and the field table it needs
// comes after the class.
extern Pyrm::DataObjectType kEvery;

// One field of every kind.
class Every final : public Pyrm::DynamicData {
 public:
  Every() = default;
  // Copying would duplicate the raw pointer fields, and both copies' destructors would then DecRef
  // the same objects.
  Every(const Every&) = delete;
  // Releases one reference for each pointer field that is set; the eight listed are all of the
  // class's pointer fields, so a new reference or array field must be added here too.
  ~Every() override {
    for (Any* held : {static_cast<Any*>(fault), static_cast<Any*>(ref), any,
                      static_cast<Any*>(faults), static_cast<Any*>(refs), static_cast<Any*>(anys),
                      static_cast<Any*>(ints), static_cast<Any*>(colors)}) {
      if (held != nullptr) held->DecRef();
    }
  }
  // Both accessors return the same object: a DataObjectType also serves as the plain Type.
  Pyrm::Type* _GetType() const override { return &kEvery; }
  Pyrm::DataObjectType* _GetDataType() const override { return &kEvery; }

  // These defaults are exactly what AbsentValuesAreLeftOutAndRequiredOnesWritten expects for a
  // fresh object, such as "e":"red" for the zero enumerator.
  bool b = false;
  signed char by = 0;
  short s = 0;
  int i = 0;
  long l = 0;
  float f = 0;
  double d = 0;
  Color e = Color::red;
  std::string str;
  DateTime dt;
  std::vector<unsigned char> bin;
  Pyrm::TypeName tn;
  Pyrm::PropertyPath pp;
  Pyrm::MethodName mn;
  Pyrm::Uri uri;
  // An Optional that holds no value is left out of the output, and one that holds any value, even
  // an empty one, is written.
  Optional<bool> ob;
  Optional<short> os;
  Optional<int> oi;
  Optional<long> ol;
  Optional<float> of;
  Optional<Color> oe;
  Optional<std::string> ostr;
  Optional<DateTime> odt;
  Optional<std::vector<unsigned char>> obin;
  Optional<Pyrm::TypeName> otn;
  Optional<Pyrm::PropertyPath> opp;
  Optional<Pyrm::MethodName> omn;
  // Null pointers and empty arrays are left out of the output.
  Pyrm::MethodFault* fault = nullptr;
  Pyrm::MoRef* ref = nullptr;
  Any* any = nullptr;
  Pyrm::DataArray<Pyrm::MethodFault>* faults = nullptr;
  Pyrm::DataArray<Pyrm::MoRef>* refs = nullptr;
  Pyrm::DataArray<Any>* anys = nullptr;
  Pyrm::Array<int>* ints = nullptr;
  Pyrm::Array<Color>* colors = nullptr;
};

// Factory stored in kEvery for making a fresh instance.
Pyrm::DataObject* NewEvery() { return new Every(); }

namespace B = Pyrm::Builtin;
// Builds one FieldInfo from the member's name (stringized), its kind, a false flag, the given
// flags, its offset and its type; offsetof on a class with virtual members is why
// -Winvalid-offsetof is silenced above.
#define FIELD(name, kind, flags, type) \
  { #name, FieldKind::kind, false, flags, offsetof(Every, name), type }
// The order here is the order of the keys in the output: kFilledCompact follows it from "b" to
// "colors".
constinit const Pyrm::FieldInfo kEveryFields[] = {
    FIELD(b, Bool, 0, nullptr),
    FIELD(by, Byte, 0, nullptr),
    FIELD(s, Short, 0, nullptr),
    FIELD(i, Int, 0, nullptr),
    FIELD(l, Long, 0, nullptr),
    FIELD(f, Float, 0, nullptr),
    FIELD(d, Double, 0, nullptr),
    FIELD(e, Enum, 0, &kColor),
    FIELD(str, String, 0, nullptr),
    FIELD(dt, DateTime, 0, nullptr),
    FIELD(bin, Binary, 0, nullptr),
    FIELD(tn, TypeName, 0, nullptr),
    FIELD(pp, PropertyPath, 0, nullptr),
    FIELD(mn, MethodName, 0, nullptr),
    FIELD(uri, Uri, 0, nullptr),
    FIELD(ob, OptionalBool, 0, nullptr),
    FIELD(os, OptionalShort, 0, nullptr),
    FIELD(oi, OptionalInt, 0, nullptr),
    FIELD(ol, OptionalLong, 0, nullptr),
    FIELD(of, OptionalFloat, 0, nullptr),
    FIELD(oe, OptionalEnum, 0, &kColor),
    FIELD(ostr, OptionalString, 0, nullptr),
    FIELD(odt, OptionalDateTime, 0, nullptr),
    FIELD(obin, OptionalBinary, 0, nullptr),
    FIELD(otn, OptionalTypeName, 0, nullptr),
    FIELD(opp, OptionalPropertyPath, 0, nullptr),
    FIELD(omn, OptionalMethodName, 0, nullptr),
    FIELD(fault, Data, 2, &B::kMethodFault),
    FIELD(ref, MoRef, 2, &B::kMoRef),
    FIELD(any, AnyRef, 2, &B::kAny),
    FIELD(faults, DataArray, 3, &B::kMethodFaultArray),
    FIELD(refs, MoRefArray, 3, &B::kMoRefArray),
    FIELD(anys, AnyArray, 3, &B::kAnyArray),
    FIELD(ints, PrimitiveArray, 3, &B::kIntArray),
    FIELD(colors, PrimitiveArray, 3, &kColorArray),
};
#undef FIELD
// The field count is taken from the array's size (35 entries), so adding a FIELD line needs no
// other edit here; the base type is the runtime's DynamicData.
constinit Pyrm::DataObjectType kEvery("json_test.Every", &typeid(Every), nullptr, &B::kDynamicData,
                                      kEveryFields, sizeof kEveryFields / sizeof kEveryFields[0],
                                      sizeof(Every), &NewEvery, false);

}  // namespace json_test

// Explicit instantiation of the runtime's array template for Color; it sits outside json_test
// because an explicit instantiation must appear in a namespace enclosing Pyrm.
template class Pyrm::Array<json_test::Color>;

namespace json_test {
namespace {

using Kel::Json::Encode;
using Kel::Json::EncodeError;
using Kel::Json::EncodeOptions;
using Kel::Json::EncodeTo;

class JsonEncode : public ::testing::Test {
 protected:
  // Runs once before the suite's first test, so every test meets the enumeration, its array type
  // and Every already registered.
  static void SetUpTestSuite() {
    Pyrm::TypeRegistry::Register(&kColor);
    Pyrm::TypeRegistry::Register(&kColorArray);
    Pyrm::TypeRegistry::Register(&kEvery);
  }
};

// Stores `value` in the reference or array field `name` of `object`.
void Hold(Pyrm::DataObject* object, const char* name, Any* value) {
  // Looks the field up by name in the object's own type, so the helper works for any data class
  // and not only for Every.
  const Pyrm::FieldInfo* field = object->_GetDataType()->FindField(name);
  // ASSERT in a void function returns at once, so an unknown name never reaches a null
  // dereference.
  ASSERT_NE(field, nullptr) << name;
  // Array kinds are stored through SetArray and every other kind through SetReference; only
  // reference and array fields are meant to be passed here.
  if (Pyrm::IsArrayKind(field->kind)) {
    field->SetArray(object, value);
  } else {
    field->SetReference(object, value);
  }
}

template <class T>
Strob::Ref<Any> Box(const T& value) {
  return Strob::Ref<Any>(new Pyrm::Boxed<T>(value));
}

// memcpy reinterprets the bit pattern without undefined behaviour, which lets the tests build NaNs
// with a chosen sign and payload.
double DoubleFromBits(std::uint64_t bits) {
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}
float FloatFromBits(std::uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// Expected text for a boxed root, for example Boxed("int", "5") gives {"_type":"int","_value":5};
// value is pasted raw, so strings must come already quoted.
std::string Boxed(const char* type, const std::string& value) {
  return std::string("{\"_type\":\"") + type + "\",\"_value\":" + value + "}";
}

TEST_F(JsonEncode, ScalarsOfEveryValueType) {
  struct Case {
    Strob::Ref<Any> value;
    std::string expected;
  };
  // The first bytes give base64 the digits '+' and '/': 0xFB alone is 111110 11 -> 111110 110000
  // -> "+w==", and 0xFB 0xFF gives 111110 111111 111100 -> "+/8=".
  const std::vector<unsigned char> bytes = {0xFB, 0xFF, 0x00, 0x10, 0x83};
  // The first n bytes, so n from 0 to 5 covers every padding case: none, "==" and "=".
  auto tail = [&](std::size_t n) {
    return std::vector<unsigned char>(bytes.begin(), bytes.begin() + n);
  };
  const Case cases[] = {
      {Box(true), Boxed("bool", "true")},
      {Box(false), Boxed("bool", "false")},
      {Box<signed char>(-128), Boxed("byte", "-128")},
      {Box<signed char>(127), Boxed("byte", "127")},
      {Box<short>(-32768), Boxed("short", "-32768")},
      {Box(std::numeric_limits<int>::min()), Boxed("int", "-2147483648")},
      {Box(std::numeric_limits<long>::min()), Boxed("long", "-9223372036854775808")},
      {Box(std::numeric_limits<long>::max()), Boxed("long", "9223372036854775807")},
      {Box(9007199254740993L), Boxed("long", "9007199254740993")},  // not a double
      {Box(0.0), Boxed("double", "0")},
      {Box(-0.0), Boxed("double", "-0")},
      {Box(0.1), Boxed("double", "0.1")},
      {Box(1e300), Boxed("double", "1e+300")},
      {Box(-2.5e-308), Boxed("double", "-2.5e-308")},
      {Box(5e-324), Boxed("double", "5e-324")},
      {Box(123456789.125), Boxed("double", "123456789.125")},
      {Box(std::numeric_limits<double>::infinity()), Boxed("double", "\"Infinity\"")},
      {Box(-std::numeric_limits<double>::infinity()), Boxed("double", "\"-Infinity\"")},
      // A negative NaN with a payload: written as the one NaN.
      {Box(DoubleFromBits(0xFFF8000000000123u)), Boxed("double", "\"NaN\"")},
      {Box(DoubleFromBits(0x7FF0000000000001u)), Boxed("double", "\"NaN\"")},
      // Floats in their own shortest form, not widened to double.
      {Box(0.1f), Boxed("float", "0.1")},
      {Box(16777217.0f), Boxed("float", "16777216")},
      {Box(std::numeric_limits<float>::max()), Boxed("float", "3.4028235e+38")},
      {Box(std::numeric_limits<float>::denorm_min()), Boxed("float", "1e-45")},
      {Box(FloatFromBits(0xFFC00001u)), Boxed("float", "\"NaN\"")},
      {Box(-std::numeric_limits<float>::infinity()), Boxed("float", "\"-Infinity\"")},
      {Box(std::string()), Boxed("string", "\"\"")},
      {Box(std::string("q\"b\\s/\b\f\n\r\t\x01\x1f\x7f")),
       Boxed("string", R"("q\"b\\s/\b\f\n\r\t\u0001\u001f)"
                       "\x7f\"")},
      {Box(std::string("caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80")),
       Boxed("string", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\"")},
      {Box(std::string("nul\0in", 6)), Boxed("string", R"("nul\u0000in")")},
      {Box(tail(0)), Boxed("binary", "\"\"")},
      {Box(tail(1)), Boxed("binary", "\"+w==\"")},
      {Box(tail(2)), Boxed("binary", "\"+/8=\"")},
      {Box(tail(3)), Boxed("binary", "\"+/8A\"")},
      {Box(tail(4)), Boxed("binary", "\"+/8AEA==\"")},
      {Box(tail(5)), Boxed("binary", "\"+/8AEIM=\"")},
      {Box(DateTime(2024, 5, 1, 12, 0, 0, 250000, 120)),
       Boxed("dateTime", "\"2024-05-01T12:00:00.250+02:00\"")},
      {Box(DateTime(1969, 12, 31, 23, 59, 59, 999999)),
       Boxed("dateTime", "\"1969-12-31T23:59:59.999999Z\"")},
      {Box(DateTime(1, 1, 1, 0, 0, 0, 0, -330)),
       Boxed("dateTime", "\"0001-01-01T00:00:00-05:30\"")},
      {Box(DateTime(9999, 12, 31, 23, 59, 59, 1000, 330)),
       Boxed("dateTime", "\"9999-12-31T23:59:59.001+05:30\"")},
      {Box(Pyrm::TypeName("VirtualMachine")), Boxed("TypeName", "\"VirtualMachine\"")},
      {Box(Pyrm::PropertyPath(".a[1].b")), Boxed("PropertyPath", "\".a[1].b\"")},
      {Box(Pyrm::MethodName("kel.Folder.createFolder")),
       Boxed("MethodName", "\"kel.Folder.createFolder\"")},
      {Box(Pyrm::Uri("https://h/p?q=\"x\"")), Boxed("Uri", R"("https://h/p?q=\"x\"")")},
  };
  // Each value is encoded as a root, so the expected texts all carry the _type and _value wrapper.
  for (const Case& c : cases) {
    EXPECT_EQ(Encode(*c.value), c.expected);
  }
}

// Strings are scanned many bytes at a time: a byte that needs an escape or
// a check is found at every position of strings of every length around
// the scan's widths, and the plain bytes around it are copied whole.
TEST_F(JsonEncode, EscapesAndBadUtf8AreFoundAtEveryPosition) {
  struct Special {
    std::string raw;
    std::string written;
  };
  // Each byte or sequence that the scan must stop at, with its written form; valid multi-byte
  // UTF-8 is written unchanged.
  const Special specials[] = {
      {"\"", "\\\""},
      {"\\", "\\\\"},
      {"\n", "\\n"},
      {std::string(1, '\0'), "\\u0000"},
      {"\x1f", "\\u001f"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  // Not valid UTF-8: a lone lead byte, a stray continuation byte, a
  // surrogate, an overlong form and a byte that never occurs.
  const std::string bad[] = {"\xC3", "\x80", "\xED\xA0\x80", "\xC0\xAF", "\xFF"};
  // Plain bytes next to the special ones: the edges of the ranges a scan
  // must let through (' ' after the control characters, '!' and '#' around
  // '"', '[' and ']' around '\\', DEL before the multi-byte range).
  const std::string plain = "a !#[]~\x7f/z";
  // Returns n bytes of plain, taken in a cycle starting at index from; after starts at at, so
  // before and after together read as one unbroken run of the cycle.
  auto filler = [&](std::size_t n, std::size_t from) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) text += plain[(from + i) % plain.size()];
    return text;
  };
  // Up to 40 plain bytes in all, with the special text placed at every offset from 0 to length;
  // for example length 3 and at 1 gives "a" + special + " !".
  for (std::size_t length = 0; length <= 40; ++length) {
    for (std::size_t at = 0; at <= length; ++at) {
      const std::string before = filler(at, 0);
      const std::string after = filler(length - at, at);
      for (const Special& special : specials) {
        const std::string raw = before + special.raw + after;
        const std::string quoted = "\"" + before + special.written + after + "\"";
        // ASSERT stops the test at the first failure, which keeps the output to one message
        // instead of thousands from the loops.
        ASSERT_EQ(Encode(*Box(raw)), Boxed("string", quoted))
            << "length " << length << ", at " << at;
        // A string alone is quoted as a field is, and read back.
        ASSERT_EQ(Kel::Json::Quote(raw), quoted) << "length " << length << ", at " << at;
        // Unquote must undo Quote exactly, NUL bytes included.
        ASSERT_EQ(Kel::Json::Unquote(quoted), raw) << "length " << length << ", at " << at;
      }
      // Every invalid sequence, at every position, is refused by both Encode and Quote.
      for (const std::string& bytes : bad) {
        const auto value = Box(before + bytes + after);
        ASSERT_THROW(Encode(*value), EncodeError) << "length " << length << ", at " << at;
        ASSERT_THROW(Kel::Json::Quote(before + bytes + after), EncodeError);
        // People see the bad bytes replaced, and nothing else changed.
        const std::string shown = Kel::ToString(*value);
        ASSERT_NE(shown.find(before), std::string::npos);
        ASSERT_NE(shown.find("\\ufffd"), std::string::npos);
        ASSERT_NE(shown.find(after + "\""), std::string::npos);
      }
    }
  }
}

TEST_F(JsonEncode, UnquoteReadsEscapesAndRefusesAnythingButOneString) {
  EXPECT_EQ(Kel::Json::Unquote(R"("a\/b\u00e9\ud83d\ude00\t")"), "a/b\xC3\xA9\xF0\x9F\x98\x80\t");
  // Refused: empty input, an unterminated string, a number, two strings, an unknown escape, a lone
  // high surrogate, and null.
  for (const char* text : {"", "\"open", "42", "\"a\" \"b\"", "\"\\x\"", "\"\\ud800\"", "null"}) {
    EXPECT_THROW(Kel::Json::Unquote(text), Kel::Json::DecodeError) << text;
  }
}

TEST_F(JsonEncode, DateTimesAreWrittenAsTheirToString) {
  // The writer formats date-times itself: the same text, for instants all
  // over the range and every kind of offset and fraction.
  std::mt19937_64 random(13);
  // The instants stay one day (86,400,000,000 microseconds) inside the UTC limits at each end.
  std::uniform_int_distribution<std::int64_t> instant(DateTime::kMinUtcTime + 86400000000,
                                                      DateTime::kMaxUtcTime - 86400000000);
  std::uniform_int_distribution<int> offset(-DateTime::kMaxOffsetMinutes,
                                            DateTime::kMaxOffsetMinutes);
  for (int n = 0; n < 20000; ++n) {
    std::int64_t micros = instant(random);
    // n % 3 picks whole seconds (0), whole milliseconds (1) or full microseconds (2), so each kind
    // of fraction is checked.
    if (n % 3 == 0) micros -= micros % 1000000;  // no fraction
    if (n % 3 == 1) micros -= micros % 1000;     // milliseconds
    // Every fourth value gets offset 0, the Z form, and the rest get a random offset within the
    // limit.
    const DateTime value = DateTime::FromUtcTime(micros, n % 4 == 0 ? 0 : offset(random));
    // DateTime::ToString is the reference text that the encoder's own formatting must match.
    ASSERT_EQ(Encode(*Box(value)), Boxed("dateTime", "\"" + value.ToString() + "\""));
  }
}

// A fully set object: every kind, a derived fault in a base-typed field,
// arrays with null slots, boxed values and arrays in `any` places.
Strob::Ref<Every> Filled() {
  // Every field is set to a value that differs from its default so that none is left out; the
  // comments below give the text each one must produce in kFilledCompact.
  auto every = Strob::MakeRef<Every>();
  every->b = true;
  every->by = -7;
  every->s = 300;
  every->i = -70000;
  // 1L << 40 is written as 1099511627776.
  every->l = 1L << 40;
  every->f = 0.1f;
  every->d = -0.5;
  // blue is 2, written as the table's "blue-ish".
  every->e = Color::blue;
  every->str = "s";
  // An offset of -60 minutes is written as -01:00.
  every->dt = DateTime(2020, 2, 29, 23, 0, 0, 0, -60);
  // The four bytes 01 02 03 04 are written as "AQIDBA==".
  every->bin = {1, 2, 3, 4};
  every->tn = "Folder";
  every->pp = ".name";
  every->mn = "m";
  every->uri = "u";
  every->ob = false;
  // short{-1} makes the Optional<short> receive a short; it is written as -1.
  every->os = short{-1};
  every->oi = 0;
  every->ol = -1L;
  every->of = 1.5f;
  every->oe = Color::green;
  // An Optional holding an empty string is still written, as "".
  every->ostr = "";
  every->odt = DateTime(2000, 1, 1);
  // An Optional holding no bytes is still written, as "obin":"".
  every->obin = std::vector<unsigned char>{};
  every->otn = "t";
  every->opp = "p";
  every->omn = "n";
  // A derived fault in a field declared as MethodFault: its _type is written because the object's
  // type differs from the field's type.
  auto fault = Strob::MakeRef<Pyrm::Fault::InvalidArgument>(Pyrm::PropertyPath(".x"));
  fault->msg = "bad";
  Hold(every.get(), "fault", fault.get());
  Hold(every.get(), "ref", new Pyrm::MoRef("VirtualMachine", "vm-42"));
  Hold(every.get(), "any", new Pyrm::Boxed<long>(5));
  auto faults = Strob::MakeRef<Pyrm::DataArray<Pyrm::MethodFault>>();
  // A null slot in an array is written as null.
  faults->Append(nullptr);
  // An item of exactly the declared element type is written without _type, as {"msg":""}.
  faults->Append(new Pyrm::MethodFault());
  Hold(every.get(), "faults", faults.get());
  auto refs = Strob::MakeRef<Pyrm::DataArray<Pyrm::MoRef>>();
  refs->Append(new Pyrm::MoRef("Host", "host-1"));
  Hold(every.get(), "refs", refs.get());
  // The elements of an Any array are each written with their _type: boxed values and arrays as
  // _type and _value, a MoRef and a fault with _type beside their own fields, and null as null.
  auto anys = Strob::MakeRef<Pyrm::DataArray<Any>>();
  anys->Append(new Pyrm::Boxed<std::string>("x"));
  anys->Append(nullptr);
  anys->Append(new Pyrm::Array<long>(std::vector<long>{1, 2}));
  anys->Append(new Pyrm::Array<int>());
  anys->Append(new Pyrm::MoRef("Task", "task-1"));
  anys->Append(new Pyrm::MethodFault());
  Hold(every.get(), "anys", anys.get());
  Hold(every.get(), "ints", new Pyrm::Array<int>(std::vector<int>{-1, 0, 1}));
  // Enumeration arrays are written by name: ["blue-ish","red"].
  Hold(every.get(), "colors", new Pyrm::Array<Color>(std::vector<Color>{Color::blue, Color::red}));
  return every;
}

// Compact text: no spaces, keys in field-table order, and _type only on the root and where an
// object's type differs from the declared type.
const char kFilledCompact[] =
    R"({"_type":"json_test.Every","b":true,"by":-7,"s":300,"i":-70000,"l":1099511627776,)"
    R"("f":0.1,"d":-0.5,"e":"blue-ish","str":"s","dt":"2020-02-29T23:00:00-01:00",)"
    R"("bin":"AQIDBA==","tn":"Folder","pp":".name","mn":"m","uri":"u","ob":false,"os":-1,)"
    R"("oi":0,"ol":-1,"of":1.5,"oe":"green","ostr":"","odt":"2000-01-01T00:00:00Z","obin":"",)"
    R"("otn":"t","opp":"p","omn":"n",)"
    R"("fault":{"_type":"pyrm.fault.InvalidArgument","msg":"bad","invalidProperty":".x"},)"
    R"("ref":{"type":"VirtualMachine","value":"vm-42"},)"
    R"("any":{"_type":"long","_value":5},)"
    R"("faults":[null,{"msg":""}],)"
    R"("refs":[{"type":"Host","value":"host-1"}],)"
    R"("anys":[{"_type":"string","_value":"x"},null,{"_type":"long[]","_value":[1,2]},)"
    R"({"_type":"int[]","_value":[]},{"_type":"pyrm.MoRef","type":"Task","value":"task-1"},)"
    R"({"_type":"pyrm.MethodFault","msg":""}],)"
    R"("ints":[-1,0,1],"colors":["blue-ish","red"]})";

TEST_F(JsonEncode, EveryFieldKind) { EXPECT_EQ(Encode(*Filled()), kFilledCompact); }

// Allocation failure at every point of an encoding (the field tables of
// the classes' first use, the output's growth past several chunks, the
// final copy): std::bad_alloc, the output as it was, and no block kept
// but the tables of the classes met.
TEST_F(JsonEncode, AllocationFailureAtEveryPoint) {
  // 300 strings of 100 bytes: about 30 kB of output, so that the output has to grow several times.
  const std::vector<std::string> words(300, std::string(100, 'w'));
  const Strob::Ref<Any> values[] = {
      Strob::Ref<Any>(Filled().get()),
      Strob::Ref<Any>(new Pyrm::Array<std::string>(words)),
  };
  // After the loops, this holds the number of allocations that the last encoding made (the string
  // list, in the warm pass): n - 1 for the first n that was not reached.
  long points = 0;  // of the last encoding: the list's, warm
  // The cold pass goes first, while the field tables are not yet built, so that their building is
  // failed too; in the warm pass they exist already.
  for (const bool warm : {false, true}) {
    for (const Strob::Ref<Any>& value : values) {
      // Fails the first, then the second allocation and so on, until an encoding completes with
      // the armed allocation never reached.
      for (long n = 1;; ++n) {
        SCOPED_TRACE(testing::Message() << (warm ? "warm" : "cold") << ", allocation " << n);
        // Counts the live blocks before the attempt, so that the warm pass can check that a failed
        // encoding keeps none.
        const long live = failing::Live();
        bool failed = false;
        {
          // The output already holds text, to show that EncodeTo appends and that a failure
          // removes only what it added.
          std::string out = "[1,";
          failing::Arm(n);
          try {
            EncodeTo(out, value.get());
          } catch (const std::bad_alloc&) {
            failed = true;
          }
          // Disarm reports whether the armed allocation was reached; a bad_alloc must be thrown
          // exactly when it was.
          const bool reached = failing::Disarm();
          ASSERT_EQ(failed, reached);
          if (!failed) {
            // Once nothing fails, the appended text must match a plain encoding of the same value.
            EXPECT_EQ(out, "[1," + Kel::Json::Encode(value.get()));
            points = n - 1;
            break;
          }
          // Any bad_alloc leaves the output just as it was before the call.
          EXPECT_EQ(out, "[1,");
        }
        // Only the warm pass checks for leaks, since in the cold pass the tables built for the
        // classes met are kept on purpose.
        if (warm) {
          EXPECT_EQ(failing::Live(), live);
        }
      }
    }
  }
  // The 30 kB list grows the output past its first chunks.
  EXPECT_GE(points, 4);
}

// The writer keeps one field table per class for the process, built on the
// class's first use: threads that meet the classes for the first time at
// once (each test runs in a process of its own) build and share them
// safely, and all write the same text.
TEST_F(JsonEncode, ThreadsMeetingTheClassesFirstAtOnceWriteTheSameText) {
  const auto every = Filled();
  constexpr int kThreads = 4;
  std::vector<std::string> texts(kThreads);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread signals that it has started and then spins until all four have, so that their
    // first encodings overlap as closely as possible.
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      // Each thread writes only its own slot, so the results need no lock.
      texts[static_cast<std::size_t>(t)] = Kel::Json::Encode(every.get());
    });
  }
  // All threads are joined before the texts are read.
  for (std::thread& thread : threads) thread.join();
  for (const std::string& text : texts) EXPECT_EQ(text, kFilledCompact);
}

TEST_F(JsonEncode, AbsentValuesAreLeftOutAndRequiredOnesWritten) {
  auto every = Strob::MakeRef<Every>();
  // Required fields are written with their defaults (an empty string, the zero date-time as
  // 1970-01-01T00:00:00Z), while unset Optionals and null pointers are left out.
  const char* expected =
      R"({"_type":"json_test.Every","b":false,"by":0,"s":0,"i":0,"l":0,"f":0,"d":0,"e":"red",)"
      R"("str":"","dt":"1970-01-01T00:00:00Z","bin":"","tn":"","pp":"","mn":"","uri":""})";
  EXPECT_EQ(Encode(*every), expected);
  // Empty arrays are the same data as null ones.
  Hold(every.get(), "faults", new Pyrm::DataArray<Pyrm::MethodFault>());
  Hold(every.get(), "ints", new Pyrm::Array<int>());
  Hold(every.get(), "colors", new Pyrm::Array<Color>());
  EXPECT_EQ(Encode(*every), expected);
}

TEST_F(JsonEncode, RootForms) {
  // A null root is the bare literal null.
  EXPECT_EQ(Encode(nullptr), "null");
  // A MoRef root carries _type followed by its type and value fields inline.
  EXPECT_EQ(Encode(Pyrm::MoRef("VirtualMachine", "vm-42")),
            R"({"_type":"pyrm.MoRef","type":"VirtualMachine","value":"vm-42"})");
  // Arrays at the root are wrapped as {"_type":"<element>[]","_value":[...]}.
  EXPECT_EQ(Encode(Pyrm::Array<long>()), R"({"_type":"long[]","_value":[]})");
  EXPECT_EQ(Encode(Pyrm::Array<std::string>(std::vector<std::string>{"a", "\""})),
            R"({"_type":"string[]","_value":["a","\""]})");
  // In a fault array, the derived NotSupported gets its own _type and the plain MethodFault, the
  // declared element type, gets none.
  auto faults = Strob::MakeRef<Pyrm::DataArray<Pyrm::MethodFault>>();
  faults->Append(nullptr);
  faults->Append(new Pyrm::Fault::NotSupported());
  faults->Append(new Pyrm::MethodFault());
  EXPECT_EQ(Encode(*faults), R"({"_type":"pyrm.MethodFault[]","_value":[null,)"
                             R"({"_type":"pyrm.fault.NotSupported","msg":""},{"msg":""}]})");
  auto refs = Strob::MakeRef<Pyrm::DataArray<Pyrm::MoRef>>();
  refs->Append(new Pyrm::MoRef("Host", "host-1"));
  EXPECT_EQ(Encode(*refs),
            R"({"_type":"pyrm.MoRef[]","_value":[{"type":"Host","value":"host-1"}]})");
  // An enumeration array at the root uses the enumeration's registered array name and writes its
  // items by name.
  EXPECT_EQ(Encode(Pyrm::Array<Color>(std::vector<Color>{Color::green})),
            R"({"_type":"json_test.Color[]","_value":["green"]})");
}

TEST_F(JsonEncode, Indented) {
  auto every = Strob::MakeRef<Every>();
  every->oi = 3;
  auto anys = Strob::MakeRef<Pyrm::DataArray<Any>>();
  anys->Append(new Pyrm::Array<int>(std::vector<int>{1, 2}));
  anys->Append(new Pyrm::Array<int>());
  anys->Append(nullptr);
  Hold(every.get(), "anys", anys.get());
  Hold(every.get(), "fault", new Pyrm::MethodFault());
  EncodeOptions indented;
  indented.indent = true;
  // Two spaces per level, ": " after each key, every item on its own line, and an empty array kept
  // as [] on one line.
  const char* expected = R"({
  "_type": "json_test.Every",
  "b": false,
  "by": 0,
  "s": 0,
  "i": 0,
  "l": 0,
  "f": 0,
  "d": 0,
  "e": "red",
  "str": "",
  "dt": "1970-01-01T00:00:00Z",
  "bin": "",
  "tn": "",
  "pp": "",
  "mn": "",
  "uri": "",
  "oi": 3,
  "fault": {
    "msg": ""
  },
  "anys": [
    {
      "_type": "int[]",
      "_value": [
        1,
        2
      ]
    },
    {
      "_type": "int[]",
      "_value": []
    },
    null
  ]
})";
  // Same field rules as the compact form: only the set Optional oi and the non-null fault and anys
  // appear among the non-required fields.
  EXPECT_EQ(Encode(*every, indented), expected);
  // An object with no field written is {} in both forms.
  EXPECT_EQ(Encode(Pyrm::Fault::NotSupported(), indented),
            "{\n  \"_type\": \"pyrm.fault.NotSupported\",\n  \"msg\": \"\"\n}");
  EXPECT_EQ(Encode(Pyrm::Array<int>(), indented),
            "{\n  \"_type\": \"int[]\",\n  \"_value\": []\n}");
}

// A chain of `length` faults, each the cause of the one before.
Strob::Ref<Pyrm::MethodFault> Chain(std::size_t length) {
  auto root = Strob::MakeRef<Pyrm::MethodFault>();
  Pyrm::MethodFault* last = root.get();
  for (std::size_t n = 1; n < length; ++n) {
    auto* next = new Pyrm::MethodFault();
    // Each new fault becomes the cause of the one before, so the nesting is length objects deep.
    last->SetFaultCause(next);
    last = next;
  }
  return root;
}

// Repeats step steps times, for example Path(2, ".faultCause") gives ".faultCause.faultCause".
std::string Path(std::size_t steps, const char* step) {
  std::string path;
  for (std::size_t n = 0; n < steps; ++n) path += step;
  return path;
}

TEST_F(JsonEncode, DepthLimit) {
  EncodeOptions options;
  // With a limit of 5, a chain of 5 objects is the deepest one accepted.
  options.maxDepth = 5;
  // Five objects nest five deep: written.
  EXPECT_EQ(Encode(*Chain(5), options),
            R"({"_type":"pyrm.MethodFault","msg":"","faultCause":{"msg":"","faultCause":)"
            R"({"msg":"","faultCause":{"msg":"","faultCause":{"msg":""}}}}})");
  // The sixth object is refused, and the path names where it sits: five .faultCause steps below
  // the root.
  try {
    Encode(*Chain(6), options);
    FAIL() << "no error";
  } catch (const EncodeError& e) {
    EXPECT_EQ(e.Path(), Path(5, ".faultCause"));
    EXPECT_STREQ(e.what(),
                 "nested deeper than 5 levels (at "
                 ".faultCause.faultCause.faultCause.faultCause.faultCause)");
  }
  // Arrays count as levels too: the root array's wrapper and the array,
  // then the item's wrapper and its array: four.
  auto anys = Strob::MakeRef<Pyrm::DataArray<Any>>();
  anys->Append(new Pyrm::Array<int>(std::vector<int>{1}));
  // An Any array of one int array needs four levels: the root wrapper, its array, the item's
  // wrapper and the item's array.
  options.maxDepth = 4;
  EXPECT_EQ(Encode(*anys, options),
            R"({"_type":"anyType[]","_value":[{"_type":"int[]","_value":[1]}]})");
  // One level fewer is refused at the item, whose path is "[0]".
  options.maxDepth = 3;
  try {
    Encode(*anys, options);
    FAIL() << "no error";
  } catch (const EncodeError& e) {
    EXPECT_EQ(e.Path(), "[0]");
  }
  // The default limit.
  EXPECT_NO_THROW(Encode(*Chain(Kel::Json::kDefaultMaxDepth)));
  EXPECT_THROW(Encode(*Chain(Kel::Json::kDefaultMaxDepth + 1)), EncodeError);
}

TEST_F(JsonEncode, ANestingBeyondTheStackIsRefusedNotACrash) {
  EncodeOptions unlimited;
  // With no depth limit, only the stack guard can stop a chain of a million faults.
  unlimited.maxDepth = std::numeric_limits<std::size_t>::max();
  auto chain = Chain(1000000);
  std::string out = "kept";
  // The stack guard's exception comes out, not an EncodeError, and the output is left as it was.
  EXPECT_THROW(EncodeTo(out, chain.get(), unlimited), Strob::StackExhaustedException);
  EXPECT_EQ(out, "kept");
}

TEST_F(JsonEncode, RefusalsNameThePathAndLeaveTheOutputAsItWas) {
  // Each case spoils a fresh Every in one way and gives the expected message and path; what() must
  // be the message followed by " (at <path>)".
  struct Case {
    const char* name;
    std::function<void(Every&)> spoil;
    std::string message;
    std::string path;
  };
  // Value 3 is refused even though the name table has a fourth entry, because the type's count is
  // 3; the others check negative values, values far outside the table, array items, and each kind
  // of invalid UTF-8 in several string field kinds.
  const Case cases[] = {
      {"unnamed enumeration value", [](Every& e) { e.e = static_cast<Color>(3); },
       "the value 3 of enumeration json_test.Color has no name", ".e"},
      {"negative enumeration value", [](Every& e) { e.oe = static_cast<Color>(-1); },
       "the value -1 of enumeration json_test.Color has no name", ".oe"},
      // Far outside the name table: a check off by one still reads no name.
      {"enumeration value far past the names",
       [](Every& e) { e.e = static_cast<Color>(std::numeric_limits<std::int32_t>::max()); },
       "the value 2147483647 of enumeration json_test.Color has no name", ".e"},
      {"enumeration value far below the names",
       [](Every& e) { e.oe = static_cast<Color>(std::numeric_limits<std::int32_t>::min()); },
       "the value -2147483648 of enumeration json_test.Color has no name", ".oe"},
      {"array item far past the names",
       [](Every& e) {
         // Color{1 << 20} is allowed by list initialisation from int, since Color is a scoped
         // enumeration with a fixed underlying type.
         Hold(&e, "colors", new Pyrm::Array<Color>(std::vector<Color>{Color{1 << 20}}));
       },
       "the value 1048576 of enumeration json_test.Color has no name", ".colors[0]"},
      {"unnamed value in an enumeration array",
       [](Every& e) {
         Hold(&e, "colors", new Pyrm::Array<Color>(std::vector<Color>{Color::red, Color{7}}));
       },
       "the value 7 of enumeration json_test.Color has no name", ".colors[1]"},
      {"lone continuation byte", [](Every& e) { e.str = "ab\x80"; },
       "the string is not valid UTF-8", ".str"},
      {"overlong form", [](Every& e) { e.ostr = "\xC0\xAF"; }, "the string is not valid UTF-8",
       ".ostr"},
      {"surrogate", [](Every& e) { e.tn = "\xED\xA0\x80"; }, "the string is not valid UTF-8",
       ".tn"},
      {"truncated sequence", [](Every& e) { e.uri = "x\xE2\x82"; }, "the string is not valid UTF-8",
       ".uri"},
      {"past U+10FFFF", [](Every& e) { e.mn = "\xF4\x90\x80\x80"; },
       "the string is not valid UTF-8", ".mn"},
      {"deep in the graph",
       [](Every& e) {
         auto faults = Strob::MakeRef<Pyrm::DataArray<Pyrm::MethodFault>>();
         faults->Append(new Pyrm::MethodFault());
         auto* bad = new Pyrm::MethodFault();
         bad->msg = "\xFF";
         // The bad message sits two objects deep, so the path joins an array index, a field and
         // the message: .faults[0].faultCause.msg.
         faults->at(0)->SetFaultCause(bad);
         Hold(&e, "faults", faults.get());
       },
       "the string is not valid UTF-8", ".faults[0].faultCause.msg"},
      {"in an array of any",
       [](Every& e) {
         auto anys = Strob::MakeRef<Pyrm::DataArray<Any>>();
         // The bad string is item 1 of the array held at item 0, so the path is .anys[0][1].
         anys->Append(new Pyrm::Array<std::string>(std::vector<std::string>{"ok", "\xC3"}));
         Hold(&e, "anys", anys.get());
       },
       "the string is not valid UTF-8", ".anys[0][1]"},
      {"MoRef identifier",
       [](Every& e) { Hold(&e, "ref", new Pyrm::MoRef("Host", "\xE0\x80\x80")); },
       "the string is not valid UTF-8", ".ref.value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto every = Strob::MakeRef<Every>();
    // Each case starts from its own fresh object, so one case's damage cannot hide another's.
    c.spoil(*every);
    std::string out = "[1,";
    try {
      EncodeTo(out, every.get());
      // ADD_FAILURE rather than FAIL keeps the loop going, so the output check below still runs
      // for this case.
      ADD_FAILURE() << "no error";
    } catch (const EncodeError& e) {
      EXPECT_EQ(e.Path(), c.path);
      EXPECT_EQ(e.what(), c.message + " (at " + c.path + ")");
    }
    // A refusal, wherever in the graph it happens, removes every byte that the encoding had
    // appended.
    EXPECT_EQ(out, "[1,");
  }
  // Valid text and values beside the bad ones are written as usual.
  std::string out = "[1,";
  // The same prefixed output takes a valid graph in full.
  EncodeTo(out, Filled().get());
  EXPECT_EQ(out, std::string("[1,") + kFilledCompact);
}

TEST_F(JsonEncode, TextForPeople) {
  // Indented JSON...
  auto every = Filled();
  EncodeOptions indented;
  indented.indent = true;
  // ToString and operator<< both give the indented encoding.
  EXPECT_EQ(Kel::ToString(*every), Encode(*every, indented));
  std::ostringstream stream;
  stream << static_cast<const Any&>(*every);
  EXPECT_EQ(stream.str(), Encode(*every, indented));
  EXPECT_EQ(Kel::ToString(nullptr), "null");
  // ...that shows what cannot be encoded instead of refusing it.
  every = Strob::MakeRef<Every>();
  // An unnamed value is shown as its number instead of being refused.
  every->e = static_cast<Color>(9);
  // The literal is split after \xFF because "\xFFb" would read b as another hex digit.
  every->str =
      "a\xFF"
      "b\xC3\xA9";
  const std::string text = Kel::ToString(*every);
  EXPECT_NE(text.find("\"e\": 9,"), std::string::npos) << text;
  EXPECT_NE(text.find("\"str\": \"a\\ufffdb\xC3\xA9\","), std::string::npos) << text;
  // Beyond the default limit, the nested value is replaced by a placeholder string and the text
  // still closes properly with '}'.
  const std::string deep = Kel::ToString(*Chain(Kel::Json::kDefaultMaxDepth + 5));
  EXPECT_NE(deep.find("\"faultCause\": \"<nested deeper than 1000 levels>\""), std::string::npos);
  EXPECT_EQ(deep.back(), '}');
}

// Exceptions for logs: one line, a fault's fields after its Dump(), at most
// kMaxExceptionText bytes.
TEST_F(JsonEncode, ExceptionsForLogs) {
  // Returns ToString of the exception, and for Throwables also checks that operator<< prints the
  // same text.
  auto text = [](const std::exception& e) {
    std::ostringstream printed;
    if (const auto* throwable = dynamic_cast<const Strob::Throwable*>(&e)) {
      printed << *throwable;  // found by argument-dependent lookup
      EXPECT_EQ(printed.str(), Kel::ToString(e));
    }
    return Kel::ToString(e);
  };
  auto invalid = Strob::MakeRef<Pyrm::Fault::InvalidArgument>(
      Strob::Optional<Pyrm::PropertyPath>(Pyrm::PropertyPath("spec.memoryMB")));
  // In log text the newline is escaped as \n but the quotes are kept as they are, as the expected
  // string below shows.
  invalid->msg = "too \"small\"\nfor this host";
  invalid->SetFaultCause(Strob::MakeRef<Pyrm::RuntimeFault>().get());
  // CreateException returns a new exception, held here by unique_ptr so that it is deleted.
  std::unique_ptr<Pyrm::MethodFault::Exception> thrown(invalid->CreateException());
  // The format is the fault's type, ": ", its message, then the other set fields as compact JSON.
  EXPECT_EQ(
      text(*thrown),
      "pyrm.fault.InvalidArgument: too \"small\"\\nfor this host "
      R"({"faultCause":{"_type":"pyrm.RuntimeFault","msg":""},"invalidProperty":"spec.memoryMB"})");
  // what() holds only the fault's type name.
  EXPECT_STREQ(thrown->what(), "pyrm.fault.InvalidArgument");
  // No fields but its type, and none at all.
  std::unique_ptr<Pyrm::MethodFault::Exception> bare(
      Strob::MakeRef<Pyrm::MethodFault>()->CreateException());
  // A fault with no message and no fields is shown as its type name alone.
  EXPECT_EQ(text(*bare), "pyrm.MethodFault");
  // An exception that holds no fault is shown by its class name with "(no fault)".
  EXPECT_EQ(text(Pyrm::MethodFault::Exception(nullptr)), "Pyrm::MethodFault::Exception (no fault)");
  // Other exceptions: the runtimes' by Dump(), the rest by class and what().
  EXPECT_EQ(text(EncodeError("too deep", ".a")), "Kel::Json::EncodeError: too deep (at .a)");
  EXPECT_EQ(text(Strob::Exception("lost", "Host::Connect")),
            "Strob::Exception: lost (at Host::Connect)");
  // A standard exception is shown by its class name and what(), with the newline escaped.
  EXPECT_EQ(text(std::out_of_range("index 2\nof 2")), "std::out_of_range: index 2\\nof 2");

  // Long texts are cut at a character boundary, whatever their part.
  for (const std::size_t length : {std::size_t{5000}, std::size_t{5001}, std::size_t{5002}}) {
    auto wordy = Strob::MakeRef<Pyrm::Fault::InvalidArgument>(
        Strob::Optional<Pyrm::PropertyPath>(Pyrm::PropertyPath(std::string(length, 'p'))));
    std::string euros;
    for (std::size_t i = 0; i < length / 3; ++i) euros += "\xE2\x82\xAC";
    wordy->msg = euros;
    // First with both the message and the property long, then with only the property long, so that
    // the cut falls in each part.
    for (const bool inMessage : {true, false}) {
      if (!inMessage) wordy->msg = "short";
      std::unique_ptr<Pyrm::MethodFault::Exception> e(wordy->CreateException());
      const std::string cut = text(*e);
      SCOPED_TRACE(length);
      // The cut text, "..." included, fits the limit and is at most three bytes short of it.
      EXPECT_LE(cut.size(), Kel::kMaxExceptionText);
      EXPECT_GE(cut.size(), Kel::kMaxExceptionText - 3);
      EXPECT_EQ(cut.substr(cut.size() - 3), "...");
      const std::string kept = cut.substr(0, cut.size() - 3);
      // Only whole characters are kept: the text before "..." is UTF-8.
      EXPECT_NO_THROW(Encode(*Strob::MakeRef<Pyrm::Boxed<std::string>>(kept)));
    }
  }
  // A fault nested past the encoder's limit is still shown, cut.
  std::unique_ptr<Pyrm::MethodFault::Exception> deep(
      Chain(Kel::Json::kDefaultMaxDepth + 5)->CreateException());
  // The deep chain still begins with the type name followed by the compact JSON of its first
  // cause.
  const std::string deepText = text(*deep);
  EXPECT_EQ(deepText.rfind(R"(pyrm.MethodFault {"faultCause":{)", 0), 0u) << deepText;
  // The text fills the limit exactly.
  EXPECT_EQ(deepText.size(), Kel::kMaxExceptionText);
}

TEST_F(JsonEncode, GoogleTestPrintsObjectsAsTheirText) {
  auto fault = Strob::MakeRef<Pyrm::MethodFault>();
  fault->msg = "x";
  const std::string expected = "{\n  \"_type\": \"pyrm.MethodFault\",\n  \"msg\": \"x\"\n}";
  // The object, a pointer, a const pointer and a Ref all print as the indented JSON of the fault.
  EXPECT_EQ(::testing::PrintToString(*fault), expected);
  EXPECT_EQ(::testing::PrintToString(fault.get()), expected);
  EXPECT_EQ(::testing::PrintToString(static_cast<const Pyrm::MethodFault*>(fault.get())), expected);
  // A null pointer prints as null.
  EXPECT_EQ(::testing::PrintToString(static_cast<Pyrm::MethodFault*>(nullptr)), "null");
  EXPECT_EQ(::testing::PrintToString(fault), expected);
}

}  // namespace
}  // namespace json_test
