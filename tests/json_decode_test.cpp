// The JSON decoder: hand-written documents read into catalogue objects, the
// errors of bad documents (message, line, column and property path), lenient
// warnings, the limits, and allocation failure at every point of a decode.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "kel/TaskFilterSpec.h"
#include "kel/TaskInfo.h"
#include "kel/fault/FileNotFound.h"
#include "kel/json/Json.h"
#include "kel/option/FloatOption.h"
#include "kel/option/OptionValue.h"
#include "kel/vm/ConfigInfo.h"
#include "kel/vm/ConfigSpec.h"
#include "kel/vm/FileInfo.h"
#include "kel/vm/VirtualHardware.h"
#include "kel/vm/device/VirtualDevice.ConnectInfo.h"
#include "kel/vm/device/VirtualDevice.FileBackingInfo.h"
#include "kel/vm/device/VirtualDeviceSpec.h"
#include "kel/vm/device/VirtualDisk.h"
#include "pyrm/Boxed.h"
#include "pyrm/Builtins.h"
#include "pyrm/MoRef.h"
#include "strob/Exception.h"
#include "support/DeepStack.h"
#include "support/FailingAllocator.h"
#include "support/JsonSupport.h"

namespace {

using Kel::Json::Decode;
using Kel::Json::DecodeAs;
using Kel::Json::DecodeError;
using Kel::Json::DecodeOptions;
using Kel::Json::Warning;
using Kel::Vm::ConfigSpec;
using Kel::Vm::Device::VirtualDeviceSpec;
using Kel::Vm::Device::VirtualDisk;
using FileBacking = Kel::Vm::Device::VirtualDevice::FileBackingInfo;

template <class T>
std::uint64_t Bits(T value) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof value);
  return bits;
}

// A configuration with devices, MoRefs, boxed values and plain arrays, as a
// document written by hand (keys in declaration order, as the encoder
// writes them) and as the object it must give.
const char kSpecJson[] = R"({
  "_type": "kel.vm.ConfigSpec",
  "name": "web-01",
  "npivNodeWorldWideName": [-9223372036854775808, 9223372036854775807, 0],
  "npivDesiredNodeWwns": -32768,
  "npivTemporaryDisabled": false,
  "annotation": "line\nbreak \"quoted\" \u00e9\ud83d\ude00",
  "memoryMB": 8192,
  "deviceChange": [
    {"operation": "add", "fileOperation": "create",
     "device": {"_type": "kel.vm.device.VirtualDisk", "key": 2000,
                "backing": {"_type": "kel.vm.device.VirtualDevice.FileBackingInfo",
                            "fileName": "[ds1] web-01/web-01.vmdk",
                            "datastore": {"type": "Datastore", "value": "datastore-7"}},
                "capacityInKB": 16777216}},
    null
  ],
  "extraConfig": [
    {"key": "int", "value": {"_type": "int", "_value": -2147483648}},
    {"key": "nan", "value": {"_type": "double", "_value": "NaN"}},
    {"key": "tiny", "value": {"_type": "double", "_value": 5e-324}},
    {"key": "float", "value": {"_type": "float", "_value": 0.1}},
    {"key": "bytes", "value": {"_type": "binary", "_value": "AP8Q"}},
    {"key": "when", "value": {"_type": "dateTime", "_value": "2024-05-01T12:00:00.250+02:00"}},
    {"key": "longs", "value": {"_type": "long[]", "_value": [1, -1]}},
    {"key": "vm", "value": {"_type": "pyrm.MoRef", "type": "VirtualMachine", "value": "vm-42"}},
    {"key": "unset", "value": null}
  ]
})";

Strob::Ref<ConfigSpec> ExpectedSpec() {
  auto spec = Strob::MakeRef<ConfigSpec>();
  spec->name = "web-01";
  auto* wwn = spec->GetNpivNodeWorldWideName();
  wwn->Append(std::numeric_limits<long>::min());
  wwn->Append(std::numeric_limits<long>::max());
  wwn->Append(0);
  spec->npivDesiredNodeWwns = static_cast<short>(-32768);
  spec->npivTemporaryDisabled = false;
  spec->annotation = "line\nbreak \"quoted\" \xc3\xa9\xf0\x9f\x98\x80";
  spec->memoryMB = 8192;
  auto backing = Strob::MakeRef<FileBacking>();
  backing->fileName = "[ds1] web-01/web-01.vmdk";
  backing->SetDatastore(new Pyrm::MoRef("Datastore", "datastore-7"));
  auto disk = Strob::MakeRef<VirtualDisk>();
  disk->key = 2000;
  disk->capacityInKB = 16777216;
  disk->SetBacking(backing.get());
  auto change = Strob::MakeRef<VirtualDeviceSpec>();
  change->operation = VirtualDeviceSpec::Operation::add;
  change->fileOperation = VirtualDeviceSpec::FileOperation::create;
  change->SetDevice(disk.get());
  spec->GetDeviceChange()->Append(change.get());
  spec->GetDeviceChange()->Append(nullptr);
  auto option = [&](const char* key, Pyrm::Any* value) {
    auto o = Strob::MakeRef<Kel::Option::OptionValue>();
    o->key = key;
    o->SetValue(value);
    spec->GetExtraConfig()->Append(o.get());
  };
  option("int", new Pyrm::Boxed<int>(std::numeric_limits<int>::min()));
  option("nan", new Pyrm::Boxed<double>(std::numeric_limits<double>::quiet_NaN()));
  option("tiny", new Pyrm::Boxed<double>(std::numeric_limits<double>::denorm_min()));
  option("float", new Pyrm::Boxed<float>(0.1f));
  option("bytes", new Pyrm::Boxed<std::vector<unsigned char>>({0x00, 0xff, 0x10}));
  option("when", new Pyrm::Boxed<Strob::System::DateTime>(
                     Strob::System::DateTime::Parse("2024-05-01T12:00:00.250+02:00")));
  auto longs = Strob::MakeRef<Pyrm::Array<long>>(std::vector<long>{1, -1});
  option("longs", longs.get());
  option("vm", new Pyrm::MoRef("VirtualMachine", "vm-42"));
  option("unset", nullptr);
  return spec;
}

Pyrm::Any* BoxedOption(const ConfigSpec& spec, std::size_t index) {
  return spec.extraConfig->at(index)->value;
}

TEST(JsonDecode, ReadsAConfigurationWithDevicesBoxedValuesAndMoRefs) {
  Strob::Ref<ConfigSpec> spec = DecodeAs<ConfigSpec>(kSpecJson);
  ASSERT_TRUE(spec);
  Strob::Ref<ConfigSpec> expected = ExpectedSpec();
  // A NaN is unequal to everything: compare it by bits, then the rest.
  const auto* nan = dynamic_cast<Pyrm::Boxed<double>*>(BoxedOption(*spec, 1));
  ASSERT_NE(nan, nullptr);
  EXPECT_EQ(Bits(nan->value), Bits(std::numeric_limits<double>::quiet_NaN()));
  spec->extraConfig->at(1)->SetValue(nullptr);
  expected->extraConfig->at(1)->SetValue(nullptr);
  EXPECT_TRUE(spec->_IsEqual(expected.get(), false));
  // The float is the float nearest to the text 0.1, not a narrowed double.
  EXPECT_EQ(Bits(static_cast<Pyrm::Boxed<float>*>(BoxedOption(*spec, 3))->value), Bits(0.1f));
  EXPECT_EQ(Bits(static_cast<Pyrm::Boxed<double>*>(BoxedOption(*spec, 2))->value),
            Bits(std::numeric_limits<double>::denorm_min()));
  // The date-time keeps its offset.
  EXPECT_EQ(
      static_cast<Pyrm::Boxed<Strob::System::DateTime>*>(BoxedOption(*spec, 5))->value.ToString(),
      "2024-05-01T12:00:00.250+02:00");
}

// The decoder reads what the encoder writes (plain strings, references of
// two plain strings, date-times of the written form) by short ways of its
// own; everything else takes the general readers. Both give the same.
TEST(JsonDecode, ShortWaysReadWhatTheGeneralReadersRead) {
  using Strob::System::DateTime;
  // Each date-time as DateTime::Parse reads it, or refused with its words.
  const char* const times[] = {
      "2024-05-01T12:00:00Z", "2024-05-01t12:00:00z", "2024-02-29T23:59:59.999999+14:00",
      "2000-02-29T00:00:00-00:00", "0001-01-01T00:00:00Z", "9999-12-31T23:59:59.9999999Z",
      "2024-05-01T12:00:00.1+05:30", "1969-12-31T23:59:59.5-23:59",
      // refused: out of range or not of the form
      "2023-02-29T00:00:00Z", "1900-02-29T00:00:00Z", "2024-04-31T00:00:00Z",
      "2024-13-01T00:00:00Z", "2024-01-01T24:00:00Z", "2024-01-01T00:60:00Z",
      "2024-01-01T00:00:60Z", "0000-01-01T00:00:00Z", "0001-01-01T00:00:00+00:01",
      "9999-12-31T23:59:59-00:01", "2024-01-01T00:00:00+24:00", "2024-01-01T00:00:00+00:60",
      "2024-01-01T00:00:00.Z", "2024-01-01T00:00:00", "2024-01-01T00:00:00Zz",
      "2024-01-01 00:00:00Z", "2024-1-01T00:00:00Z", "2024-01-01T00:00:00+0100",
      "2024-01-01T00:00:00+01:00:00", "+2024-01-01T00:00:00Z"};
  std::vector<std::string> cases(std::begin(times), std::end(times));
  // Each digit of the date and time in turn not a digit: just below '0',
  // just above '9' and a byte of the same high half ('?').
  for (const std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18}) {
    for (const char c : {'/', ':', '?'}) {
      std::string text = "2024-05-01T12:34:56.5Z";
      text[i] = c;
      cases.push_back(text);
    }
  }
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    const std::string json = std::string(R"({"_type": "kel.option.OptionValue", "key": "k", )") +
                             R"("value": {"_type": "dateTime", "_value": ")" + text + "\"}}";
    std::string parseError;
    DateTime expected;
    try {
      expected = DateTime::Parse(text);
    } catch (const Strob::Exception& e) {
      parseError = "invalid date-time: " + e.GetMessage();
    }
    try {
      auto option = DecodeAs<Kel::Option::OptionValue>(json);
      EXPECT_EQ(parseError, "");
      const auto* boxed = dynamic_cast<Pyrm::Boxed<DateTime>*>(option->value);
      ASSERT_NE(boxed, nullptr);
      EXPECT_EQ(boxed->value.GetUtcTime(), expected.GetUtcTime());
      EXPECT_EQ(boxed->value.GetOffsetMinutes(), expected.GetOffsetMinutes());
    } catch (const DecodeError& e) {
      EXPECT_EQ(e.Message(), parseError);
      EXPECT_EQ(e.Path(), ".value");
    }
  }
  // References: in any order, with escapes, spaces, "_type" or other keys,
  // each read as the general reader reads it (the same text, errors and
  // warnings when lenient).
  struct Case {
    const char* alarm;
    const char* type;  // null: refused (strict)
    const char* id;
  };
  const Case refs[] = {
      {R"({"type": "Alarm", "value": "alarm-1"})", "Alarm", "alarm-1"},
      {R"({"value":"alarm-1","type":"Alarm"})", "Alarm", "alarm-1"},
      {R"( { "type" : "Alarm" , "value" : "a b" } )", "Alarm", "a b"},
      {R"({"type": "Al\u0061rm", "value": "x\"y"})", "Alarm", "x\"y"},
      {R"({"typ\u0065": "Alarm", "value": "x"})", "Alarm", "x"},
      {R"({"type": "", "value": ""})", "", ""},
      {R"({"type": "Alarm", "value": "x", "_type": "pyrm.MoRef"})", "Alarm", "x"},
      {R"({"_type": "pyrm.MoRef", "type": "Alarm", "value": "x"})", "Alarm", "x"},
      {R"({"type": "Alarm", "value": "x", "_type": "kel.vm.ConfigSpec"})", nullptr, nullptr},
      {R"({"type": "Alarm", "value": "x", "other": 1})", nullptr, nullptr},
      {R"({"type": "Alarm", "type": "Alarm", "value": "x"})", nullptr, nullptr},
      {R"({"type": "Alarm", "value": 5})", nullptr, nullptr},
      {R"({"type": "Alarm"})", nullptr, nullptr},
      {R"({})", nullptr, nullptr},
  };
  for (const Case& c : refs) {
    SCOPED_TRACE(c.alarm);
    const std::string json =
        std::string(R"({"_type": "kel.TaskFilterSpec", "alarm": )") + c.alarm + "}";
    if (c.type == nullptr) {
      EXPECT_THROW(DecodeAs<Kel::TaskFilterSpec>(json), DecodeError);
      continue;
    }
    auto filter = DecodeAs<Kel::TaskFilterSpec>(json);
    ASSERT_NE(filter->alarm, nullptr);
    EXPECT_EQ(filter->alarm->GetTypeName(), c.type);
    EXPECT_EQ(filter->alarm->GetId(), c.id);
  }
  // Strings: plain, escaped, followed by spaces, empty.
  auto spec = DecodeAs<ConfigSpec>(
      "{\"name\": \"a b\"  ,\"annotation\":\"x\\ny\\\\\" \n, \"guestId\": \"\", \"version\": "
      "\"\\u00e9\"}");
  EXPECT_EQ(*spec->name, "a b");
  EXPECT_EQ(*spec->annotation, "x\ny\\");
  EXPECT_EQ(*spec->guestId, "");
  EXPECT_EQ(*spec->version, "\xc3\xa9");
  // An escape anywhere in a longer string (the plain test reads 16 bytes at
  // a time), and one just after a string, which is not the string's.
  for (const std::size_t at : {0, 1, 14, 15, 16, 17, 31, 32, 39}) {
    SCOPED_TRACE(at);
    std::string raw(40, 'a');
    std::string expected = raw;
    raw.replace(at, 1, "\\n");
    expected[at] = '\n';
    auto escaped = DecodeAs<ConfigSpec>(R"({"name": ")" + raw + R"(", "annotation": "b"})");
    EXPECT_EQ(*escaped->name, expected);
    EXPECT_EQ(*escaped->annotation, "b");
  }
  for (const std::size_t length : {0, 1, 15, 16, 17}) {
    SCOPED_TRACE(length);
    const std::string plain(length, 'a');
    auto next = DecodeAs<ConfigSpec>(R"({"name":")" + plain + R"(","annot\u0061tion":"\t"})");
    EXPECT_EQ(*next->name, plain);
    EXPECT_EQ(*next->annotation, "\t");
  }
}

TEST(JsonDecode, FloatsAreReadFromTheirTextAndNonFiniteValuesFromStrings) {
  // 16777217 is not a float: as a double narrowed it would round twice.
  // 1.00000005960464477550 lies just above the midpoint of 1 and the next
  // float, the double nearest to it is the midpoint itself, and narrowing
  // that rounds to even (1): the text's nearest float is 1 + 2^-23.
  struct Case {
    const char* text;
    float expected;
  } cases[] = {{"1.00000005960464477550", 1.0f + 0x1p-23f},
               {"3.4028235e38", std::numeric_limits<float>::max()},
               {"1e-45", std::numeric_limits<float>::denorm_min()},
               {"\"Infinity\"", std::numeric_limits<float>::infinity()},
               {"\"-Infinity\"", -std::numeric_limits<float>::infinity()},
               {"-0", -0.0f}};
  for (const Case& c : cases) {
    const std::string json = std::string(R"({"min": 0, "max": 0, "defaultValue": )") + c.text + "}";
    auto option = DecodeAs<Kel::Option::FloatOption>(json);
    EXPECT_EQ(Bits(option->defaultValue), Bits(c.expected)) << c.text;
  }
}

TEST(JsonDecode, TypeMayComeAnywhereInAnObject) {
  // A late "_type" naming a subtype: the fields read before it (one of them
  // the subtype's own) end up in an instance of the subtype.
  auto change = DecodeAs<VirtualDeviceSpec>(R"({
    "device": {"capacityInKB": 5, "key": 7, "_type": "kel.vm.device.VirtualDisk",
               "backing": {"fileName": "a.vmdk", "_type": "kel.vm.device.VirtualDevice.FileBackingInfo"}},
    "operation": "remove"})");
  auto* disk = dynamic_cast<VirtualDisk*>(change->device);
  ASSERT_NE(disk, nullptr);
  EXPECT_EQ(disk->key, 7);
  EXPECT_EQ(disk->capacityInKB, 5);
  auto* backing = dynamic_cast<FileBacking*>(disk->backing);
  ASSERT_NE(backing, nullptr);
  EXPECT_EQ(backing->fileName, "a.vmdk");
  EXPECT_TRUE(change->operation == VirtualDeviceSpec::Operation::remove);
  // At the root, and in an `any` field, where nothing is assumed.
  auto root = Decode(R"({"name": "x", "_type": "kel.vm.ConfigSpec"})");
  ASSERT_TRUE(dynamic_cast<ConfigSpec*>(root.get()));
  auto option = DecodeAs<Kel::Option::OptionValue>(
      R"({"key": "k", "value": {"_value": [3], "_type": "int[]"}})");
  auto* ints = dynamic_cast<Pyrm::Array<int>*>(option->value);
  ASSERT_NE(ints, nullptr);
  EXPECT_EQ(ints->GetElements(), std::vector<int>{3});
}

TEST(JsonDecode, NullMeansUnsetAndEmptyArraysStayEmpty) {
  auto spec = DecodeAs<ConfigSpec>(
      R"({"name": null, "memoryMB": null, "files": null, "deviceChange": null, "extraConfig": []})");
  EXPECT_FALSE(spec->name.has_value());
  EXPECT_FALSE(spec->memoryMB.has_value());
  EXPECT_EQ(spec->files, nullptr);
  EXPECT_EQ(spec->deviceChange, nullptr);
  ASSERT_NE(spec->extraConfig, nullptr);
  EXPECT_EQ(spec->extraConfig->size(), 0u);
  EXPECT_EQ(Decode("null"), nullptr);
  EXPECT_EQ(Decode(" null "), nullptr);
}

TEST(JsonDecode, ReadsFaultsEnumArraysAndTypedRoots) {
  auto fault = Decode(R"({"_type": "kel.fault.FileNotFound", "msg": "gone",
                          "faultCause": {"_type": "pyrm.RuntimeFault", "msg": "inner"},
                          "file": "[ds1] a.vmdk"})");
  auto* notFound = dynamic_cast<Kel::Fault::FileNotFound*>(fault.get());
  ASSERT_NE(notFound, nullptr);
  EXPECT_EQ(notFound->file, "[ds1] a.vmdk");
  EXPECT_EQ(notFound->msg, "gone");
  ASSERT_NE(notFound->faultCause, nullptr);
  EXPECT_EQ(notFound->faultCause->msg, "inner");
  auto filter = DecodeAs<Kel::TaskFilterSpec>(
      R"({"state": ["running", "error"], "alarm": {"type": "Alarm", "value": "alarm-1"}})");
  ASSERT_NE(filter->state, nullptr);
  ASSERT_EQ(filter->state->size(), 2u);
  EXPECT_EQ(filter->state->at(0), Kel::TaskInfo::State::running);
  EXPECT_EQ(filter->state->at(1), Kel::TaskInfo::State::error);
  ASSERT_NE(filter->alarm, nullptr);
  EXPECT_EQ(filter->alarm->GetId(), "alarm-1");
  // A typed root may be an array, bare or boxed.
  auto ints = Decode("[1, 2]", Pyrm::Builtin::kIntArray);
  ASSERT_NE(dynamic_cast<Pyrm::Array<int>*>(ints.get()), nullptr);
  auto boxed = Decode(R"({"_type": "string[]", "_value": ["a"]})");
  ASSERT_NE(dynamic_cast<Pyrm::Array<std::string>*>(boxed.get()), nullptr);
}

// A bad document, with `@` marking where the error is reported (removed
// before decoding).
struct BadCase {
  const char* name;
  const char* json;
  const char* message;
  const char* path;
  bool typed = true;  // decoded as a kel.vm.ConfigInfo (else untyped)
  DecodeOptions options = {};
};

using JsonSupport::ExpectRefused;
using JsonSupport::Where;

TEST(JsonDecode, BadDocumentsRaiseOneErrorWithWhereAndWhat) {
  // A device list whose fourth item holds the error, as in
  // ".hardware.device[3].backing.fileName".
  const std::string devices =
      R"({"_type": "kel.vm.ConfigInfo", "hardware": {"numCPU": 1, "memoryMB": 2, "device": [
  {"key": 1}, {"key": 2}, null,
  {"_type": "kel.vm.device.VirtualDisk", "key": 4, "capacityInKB": 1,
   "backing": {"_type": "kel.vm.device.VirtualDevice.FileBackingInfo", "fileName": )";
  const std::string wrongKind = devices + R"(@42}}]}})";
  DecodeOptions depth3;
  depth3.maxDepth = 3;
  DecodeOptions bytes10;
  bytes10.maxBytes = 10;
  const BadCase cases[] = {
      {"malformed", R"({"name": "a"@,})", "malformed JSON: ", "", false},
      {"malformed atom", R"({"_type": "kel.vm.ConfigSpec", "name": @nul})",
       "malformed JSON: ", ".name", false},
      {"trailing content", R"({"_type": "kel.vm.ConfigSpec"} @x)", "malformed JSON: ", "", false},
      {"wrong kind", wrongKind.c_str(), "expected a string, found a number",
       ".hardware.device[3].backing.fileName"},
      {"unknown type", R"({"_type": @"kel.vm.Nope"})", "unknown type \"kel.vm.Nope\"", "._type",
       false},
      {"type not derived",
       R"({"_type": "kel.vm.ConfigSpec", "deviceChange": [{"device": {"_type": @"kel.vm.ConfigSpec"}}]})",
       "type kel.vm.ConfigSpec does not fit the declared type kel.vm.device.VirtualDevice",
       ".deviceChange[0].device._type", false},
      {"int out of range", R"({"_type": "kel.vm.ConfigSpec", "numCPUs": @2147483648})",
       "integer 2147483648 is out of range for int (-2147483648..2147483647)", ".numCPUs", false},
      {"short out of range", R"({"_type": "kel.vm.ConfigSpec", "npivDesiredNodeWwns": @-32769})",
       "integer -32769 is out of range for short (-32768..32767)", ".npivDesiredNodeWwns", false},
      {"long out of range", R"({"_type": "kel.vm.ConfigSpec", "memoryMB": @9223372036854775808})",
       "integer 9223372036854775808 is out of range for long "
       "(-9223372036854775808..9223372036854775807)",
       ".memoryMB", false},
      {"fraction for an integer", R"({"_type": "kel.vm.ConfigSpec", "memoryMB": @1.5})",
       "expected an integer, found 1.5", ".memoryMB", false},
      {"invalid enumeration",
       R"({"_type": "kel.vm.ConfigSpec", "deviceChange": [{"operation": @"sideways"}]})",
       "invalid value \"sideways\" of enumeration kel.vm.device.VirtualDeviceSpec.Operation",
       ".deviceChange[0].operation", false},
      {"missing required",
       R"({"_type": "kel.vm.ConfigSpec", "deviceChange": [{"device": @{"_type": "kel.vm.device.VirtualDisk", "key": 1}}]})",
       "missing required field \"capacityInKB\" of kel.vm.device.VirtualDisk",
       ".deviceChange[0].device.capacityInKB", false},
      {"required null",
       R"(@{"_type": "kel.vm.device.VirtualDevice.ConnectInfo", "startConnected": null,)"
       R"( "allowGuestControl": true, "connected": true})",
       "missing required field \"startConnected\" of kel.vm.device.VirtualDevice.ConnectInfo",
       ".startConnected", false},
      {"MoRef without value", R"({"_type": "kel.TaskFilterSpec", "alarm": @{"type": "Alarm"}})",
       "missing required field \"value\" of pyrm.MoRef", ".alarm.value", false},
      {"unknown field", R"({"_type": "kel.vm.ConfigSpec", "files": {@"colour": 1}})",
       "unknown field \"colour\" of kel.vm.FileInfo", ".files.colour", false},
      {"invalid base64",
       R"({"_type": "kel.option.OptionValue", "key": "k", "value": {"_type": "binary", "_value": @"AP9="}})",
       "invalid base64: nonzero bits after the last byte at character 3", ".value", false},
      {"invalid base64, two '='",
       R"({"_type": "kel.option.OptionValue", "key": "k", "value": {"_type": "binary", "_value": @"QU=="}})",
       "invalid base64: nonzero bits after the last byte at character 2", ".value", false},
      {"base64 alphabet",
       R"({"_type": "kel.option.OptionValue", "key": "k", "value": {"_type": "binary", "_value": @"AP-Q"}})",
       "invalid base64: character outside the alphabet at character 3", ".value", false},
      {"invalid date-time",
       R"({"_type": "kel.option.OptionValue", "key": "k", "value": {"_type": "dateTime", "_value": @"2024-02-30T00:00:00Z"}})",
       "invalid date-time: ", ".value", false},
      {"too deep", R"({"_type": "kel.vm.ConfigSpec", "deviceChange": [{"device": @{}}]})",
       "nesting deeper than the limit of 3 levels", ".deviceChange[0].device", false, depth3},
      {"too large", R"(@{"_type": "kel.vm.ConfigSpec"})",
       "document of 30 bytes exceeds the limit of 10 bytes", "", false, bytes10},
      {"no root type", R"(@{"name": "a"})", "the root object names no type (\"_type\")", "", false},
      {"bad utf-8", "{\"_type\": \"kel.vm.ConfigSpec\", \"name\": \"a@\xff\"}",
       "malformed JSON: ", ".name", false},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string marked = c.json;
    ASSERT_NE(marked.find('@'), std::string::npos);
    std::size_t line = 0;
    std::size_t column = 0;
    Where(marked, &line, &column);
    std::string json = marked;
    json.erase(json.find('@'), 1);
    try {
      if (c.typed) {
        Decode(json, *Pyrm::GetType<Kel::Vm::ConfigInfo>(), c.options);
      } else {
        Decode(json, c.options);
      }
      ADD_FAILURE() << "no error";
    } catch (const DecodeError& e) {
      const std::string message = c.message;
      if (message.back() == ' ') {
        EXPECT_EQ(e.Message().substr(0, message.size()), message) << e.what();
      } else {
        EXPECT_EQ(e.Message(), message);
      }
      EXPECT_EQ(e.Path(), c.path);
      EXPECT_EQ(e.Line(), line);
      EXPECT_EQ(e.Column(), column);
      EXPECT_NE(std::string(e.what()).find(e.Message()), std::string::npos);
    }
  }
}

// A name that goes on past an escaped NUL is another name: "memoryMB\u0000"
// matches no field, enumeration value or type (and the names it is
// compared with are not read past their end).
TEST(JsonDecode, NamesWithAnEscapedNulMatchNothing) {
  const struct {
    const char* json;
    const char* message;
  } cases[] = {
      {R"({"_type": "kel.vm.ConfigSpec", "memoryMB\u0000": 1})", "unknown field \"memoryMB"},
      {R"({"_type": "kel.vm.ConfigSpec", "memoryMB\u0000x": 1})", "unknown field \"memoryMB"},
      {R"({"_type": "kel.vm.ConfigSpec", "deviceChange": [{"operation": "add\u0000"}]})",
       "invalid value \"add"},
      {R"({"_type": "kel.vm.ConfigSpec\u0000"})", "unknown type \"kel.vm.ConfigSpec"},
      {R"({"name": "a", "_type": "kel.vm.ConfigSpec\u0000"})", "unknown type \"kel.vm.ConfigSpec"},
      {R"({"_type": "kel.vm.ConfigSpec", "deviceChange": [{"device": {"_type": "kel.vm.device.VirtualDisk\u0000"}}]})",
       "unknown type \"kel.vm.device.VirtualDisk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    try {
      Decode(c.json, *Pyrm::GetType<Kel::Vm::ConfigSpec>());
      ADD_FAILURE() << "no error";
    } catch (const DecodeError& e) {
      EXPECT_EQ(e.Message().rfind(c.message, 0), 0u) << e.Message();
    }
  }
}

TEST(JsonDecode, ErrorTextNamesLineColumnAndPath) {
  try {
    Decode("{\"_type\": \"kel.vm.ConfigSpec\",\n  \"memoryMB\": \"8\"}");
    FAIL() << "no error";
  } catch (const DecodeError& e) {
    EXPECT_STREQ(e.what(), "2:15: expected an integer, found a string (at .memoryMB)");
  }
}

TEST(JsonDecode, LenientDecodeSkipsUnknownFieldsWithWarnings) {
  const char* json = R"({"_type": "kel.vm.ConfigSpec", "colour": [1, {"a": null}],
    "files": {"vmPathName": "p", "size": 3}, "name": "n",
    "deviceChange": [{"device": {"_type": "kel.vm.device.VirtualDisk", "key": 1}}]})";
  DecodeOptions lenient;
  lenient.strict = false;
  std::vector<Warning> warnings;
  auto spec = Decode(json, lenient, &warnings);
  auto* config = dynamic_cast<ConfigSpec*>(spec.get());
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(config->name, std::string("n"));
  ASSERT_NE(config->files, nullptr);
  EXPECT_EQ(config->files->vmPathName, std::string("p"));
  // The missing capacityInKB keeps its default, and is said to.
  EXPECT_EQ(static_cast<VirtualDisk*>(config->deviceChange->at(0)->device)->capacityInKB, 0);
  ASSERT_EQ(warnings.size(), 3u);
  EXPECT_EQ(warnings[2].kind, Warning::Kind::MissingRequired);
  EXPECT_EQ(warnings[2].path, ".deviceChange[0].device.capacityInKB");
  EXPECT_EQ(warnings[0].message, "unknown field \"colour\" of kel.vm.ConfigSpec");
  EXPECT_EQ(warnings[0].path, ".colour");
  EXPECT_EQ(warnings[0].line, 1u);
  EXPECT_EQ(warnings[0].column, 32u);
  EXPECT_EQ(warnings[1].message, "unknown field \"size\" of kel.vm.FileInfo");
  EXPECT_EQ(warnings[1].path, ".files.size");
  EXPECT_EQ(warnings[1].line, 2u);
  // A skipped value must still be well-formed JSON.
  EXPECT_THROW(Decode(R"({"_type": "kel.vm.ConfigSpec", "colour": [1, tru]})", lenient),
               DecodeError);
  // Strict, the first unknown field is the error.
  EXPECT_THROW(Decode(json), DecodeError);
}

DecodeOptions Lenient() {
  DecodeOptions options;
  options.strict = false;
  return options;
}

// The three modes a key is checked in: strict, lenient, template.
std::vector<DecodeOptions> EveryMode() {
  DecodeOptions templ;
  templ.allowMissingRequired = true;
  templ.strict = false;
  return {DecodeOptions(), Lenient(), templ};
}

// A key given twice is refused wherever keys are read (a data object's
// fields, a reference's parts, a boxed value's "_value"), whatever the
// first value was (null included), in every mode, and however the second
// one is spelt. The error is at the second key, or at the first when that
// one waited for a late "_type".
TEST(JsonDecode, RepeatedKeysAreRefusedInEveryMode) {
  const struct {
    const char* json;
    const char* message;
    const char* path;
  } cases[] = {
      {R"({"_type": "kel.vm.VirtualHardware", "numCPU": 2, @"numCPU": 4, "memoryMB": 1})",
       "duplicate field \"numCPU\"", ".numCPU"},
      {R"({"_type": "kel.vm.VirtualHardware", "numCPU": 2, "memoryMB": 1, @"num\u0043PU": 4})",
       "duplicate field \"numCPU\"", ".numCPU"},
      {R"({"_type": "kel.option.OptionValue", "key": null, @"key": "b"})",
       "duplicate field \"key\"", ".key"},
      {R"({"_type": "kel.option.OptionValue", "key": "a", @"key": null})",
       "duplicate field \"key\"", ".key"},
      {R"({"_type": "kel.option.FloatOption", "min": null, "max": 1, @"min": 7, "defaultValue": 3})",
       "duplicate field \"min\"", ".min"},
      {R"({"_type": "kel.option.FloatOption", "min": 7, "max": 1, "defaultValue": 3, @"min": null})",
       "duplicate field \"min\"", ".min"},
      {R"({"_type": "kel.vm.ConfigSpec", "files": null, @"files": {"vmPathName": "p"}})",
       "duplicate field \"files\"", ".files"},
      {R"({"_type": "kel.vm.ConfigSpec", "files": {"vmPathName": "a", @"vmPathName": null}})",
       "duplicate field \"vmPathName\"", ".files.vmPathName"},
      {R"({"_type": "kel.vm.device.VirtualDeviceSpec", "device": {@"capacityInKB": 1,
          "_type": "kel.vm.device.VirtualDisk", "capacityInKB": 2, "key": 1}})",
       "duplicate field \"capacityInKB\"", ".device.capacityInKB"},
      {R"({"_type": "kel.TaskFilterSpec", "alarm": {"type": "Alarm", "value": "a", @"value": "b"}})",
       "duplicate field \"value\"", ".alarm.value"},
      {R"({"_type": "kel.TaskFilterSpec", "alarm": {"type": "Alarm", @"t\u0079pe": "Host", "value": "a"}})",
       "duplicate field \"type\"", ".alarm.type"},
      {R"({"_type": "kel.option.OptionValue", "key": "k", "value": {"_type": "int", "_value": 5, @"_value": 6}})",
       "duplicate field \"_value\"", ".value"},
      {R"({"_type": "kel.option.OptionValue", "key": "k", "value": {"_type": "int", "_value": 5, @"\u005fvalue": 6}})",
       "duplicate field \"_value\"", ".value"},
  };
  for (const DecodeOptions& options : EveryMode()) {
    SCOPED_TRACE(options.strict ? "strict" : options.allowMissingRequired ? "template" : "lenient");
    for (const auto& c : cases) ExpectRefused(c.json, options, c.message, c.path);
  }
}

// A key is the same key whether or not it is written with escapes:
// "_type", "_value" and a reference's "type" and "value" included.
TEST(JsonDecode, ReservedKeysMayBeWrittenWithEscapes) {
  for (const DecodeOptions& options : EveryMode()) {
    SCOPED_TRACE(options.strict ? "strict" : options.allowMissingRequired ? "template" : "lenient");
    std::vector<Warning> warnings;
    // First in the object, and found by the scan of an untyped root.
    for (const char* json : {R"({"\u005ftype": "kel.option.OptionValue", "key": "k",
              "value": {"\u005ftype": "int", "\u005fvalue": 5}})",
                             R"({"key": "k", "value": {"_valu\u0065": 5, "_typ\u0065": "int"},
              "_t\u0079pe": "kel.option.OptionValue"})"}) {
      SCOPED_TRACE(json);
      auto value = Decode(json, options, &warnings);
      auto* option = dynamic_cast<Kel::Option::OptionValue*>(value.get());
      ASSERT_NE(option, nullptr);
      EXPECT_EQ(option->key, "k");
      auto* five = dynamic_cast<Pyrm::Boxed<int>*>(option->value);
      ASSERT_NE(five, nullptr);
      EXPECT_EQ(five->value, 5);
    }
    auto filter = DecodeAs<Kel::TaskFilterSpec>(
        R"({"alarm": {"\u0074ype": "Alarm", "valu\u0065": "alarm-1"}})", options, &warnings);
    ASSERT_NE(filter->alarm, nullptr);
    EXPECT_EQ(filter->alarm->GetTypeName(), "Alarm");
    EXPECT_EQ(filter->alarm->GetId(), "alarm-1");
    // A late "_type" in a field of a base type: the object moves into the
    // subtype it names, which then reads its own fields.
    auto change = DecodeAs<VirtualDeviceSpec>(
        R"({"device": {"key": 1, "\u005ftype": "kel.vm.device.VirtualDisk", "capacityInKB": 5}})",
        options, &warnings);
    auto* disk = dynamic_cast<VirtualDisk*>(change->device);
    ASSERT_NE(disk, nullptr);
    EXPECT_EQ(disk->key, 1);
    EXPECT_EQ(disk->capacityInKB, 5);
    for (const Warning& w : warnings) {
      // Only the required "operation" the template leaves out.
      EXPECT_EQ(w.path, ".operation") << w.message;
    }
  }
}

// Unknown keys, beside fields, a reference's parts or a boxed value, are
// errors in strict decodes and warnings in lenient ones, and both name
// the key by its unescaped text, at the key.
TEST(JsonDecode, UnknownKeysAreNamedUnescapedAndSkippedWhenLenient) {
  const struct {
    const char* json;
    const char* message;
    const char* path;
    const char* encoded;  // what a lenient decode gives
  } cases[] = {
      {R"({"_type": "kel.vm.ConfigSpec", "files": {@"colo\u0075r": 1, "vmPathName": "p"}})",
       "unknown field \"colour\" of kel.vm.FileInfo", ".files.colour",
       R"({"_type":"kel.vm.ConfigSpec","files":{"vmPathName":"p"}})"},
      {R"({"name": "n", @"colo\u0075r": [1], "memoryMB": 2})",
       "unknown field \"colour\" of kel.vm.ConfigSpec", ".colour",
       R"({"_type":"kel.vm.ConfigSpec","name":"n","memoryMB":2})"},
      {R"({"_type": "int", "_value": 5, @"colour": "red"})",
       "unknown field \"colour\" of a boxed int", ".colour", R"({"_type":"int","_value":5})"},
      {R"({"_type": "long[]", @"c\u006flour": {}, "_value": [5]})",
       "unknown field \"colour\" of a boxed long[]", ".colour",
       R"({"_type":"long[]","_value":[5]})"},
      {R"({"_type": "kel.TaskFilterSpec", "alarm": {"type": "Alarm", @"\u0063olour": 1, "value": "a"}})",
       "unknown field \"colour\" of pyrm.MoRef", ".alarm.colour",
       R"({"_type":"kel.TaskFilterSpec","alarm":{"type":"Alarm","value":"a"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const bool typed = std::string(c.json).find("_type") == std::string::npos;
    const Pyrm::Type* type = typed ? Pyrm::GetType<ConfigSpec>() : nullptr;
    ExpectRefused(c.json, DecodeOptions(), c.message, c.path, type);
    std::string json = c.json;
    std::size_t line = 0;
    std::size_t column = 0;
    Where(json, &line, &column);
    json.erase(json.find('@'), 1);
    std::vector<Warning> warnings;
    auto value =
        typed ? Decode(json, *type, Lenient(), &warnings) : Decode(json, Lenient(), &warnings);
    EXPECT_EQ(Kel::Json::Encode(value.get()), c.encoded);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].kind, Warning::Kind::UnknownField);
    EXPECT_EQ(warnings[0].message, c.message);
    EXPECT_EQ(warnings[0].path, c.path);
    EXPECT_EQ(warnings[0].line, line);
    EXPECT_EQ(warnings[0].column, column);
  }
}

// A root read as its declared type (no "_type"), and objects nested in it,
// with unknown fields before, between and after the known ones: a lenient
// decode reads every field and warns about each unknown one; a strict one
// refuses the first.
TEST(JsonDecode, LenientDeclaredRootReadsPastUnknownFields) {
  static const char* const kSpec =
      R"({"_type":"kel.vm.ConfigSpec","name":"a","files":{"vmPathName":"p"},"memoryMB":5})";
  const struct {
    const char* json;
    std::vector<const char*> paths;  // of the warnings, in order
    const char* encoded = kSpec;
    const Pyrm::Type* type = Pyrm::GetType<ConfigSpec>();
  } cases[] = {
      {R"({"xx": 1, "name": "a", "memoryMB": 5, "files": {"vmPathName": "p"}})", {".xx"}},
      {R"({"name": "a", "xx": {"a": [1, 2]}, "memoryMB": 5, "files": {"vmPathName": "p"}})",
       {".xx"}},
      {R"({"name": "a", "memoryMB": 5, "files": {"vmPathName": "p"}, "xx": [{"b": null}]})",
       {".xx"}},
      {R"({"xx": 1, "name": "a", "yy": "z", "memoryMB": 5, "files": {"vmPathName": "p"}, "zz": true})",
       {".xx", ".yy", ".zz"}},
      {R"({"name": "a", "files": {"xx": 1, "vmPathName": "p", "yy": 2}, "memoryMB": 5})",
       {".files.xx", ".files.yy"}},
      {R"({"files": {"vmPathName": "p", "xx": 1}, "name": "a", "memoryMB": 5})", {".files.xx"}},
      {R"({"xx": 0, "files": {"xx": 1, "vmPathName": "p"}, "name": "a", "yy": {}, "memoryMB": 5})",
       {".files.xx", ".xx", ".yy"}},
      {R"({"name": "a", "deviceChange": [{"xx": 1, "operation": "add", "yy": 2}, {"operation": "remove", "zz": 3}]})",
       {".deviceChange[0].xx", ".deviceChange[0].yy", ".deviceChange[1].zz"},
       R"({"_type":"kel.vm.ConfigSpec","name":"a","deviceChange":[{"operation":"add"},{"operation":"remove"}]})"},
      // A late "_type": keys its type lacks are read once it is known.
      {R"({"key": 1, "xx": 2, "_type": "kel.vm.device.VirtualDisk", "capacityInKB": 5, "yy": 3})",
       {".yy", ".xx"},
       R"({"_type":"kel.vm.device.VirtualDisk","key":1,"capacityInKB":5})",
       Pyrm::GetType<Kel::Vm::Device::VirtualDevice>()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    std::vector<Warning> warnings;
    auto value = Decode(c.json, *c.type, Lenient(), &warnings);
    EXPECT_EQ(Kel::Json::Encode(value.get()), c.encoded);
    std::vector<std::string> paths;
    for (const Warning& w : warnings) paths.push_back(w.path);
    EXPECT_EQ(paths, std::vector<std::string>(c.paths.begin(), c.paths.end()));
    try {
      Decode(c.json, *c.type);
      ADD_FAILURE() << "no error";
    } catch (const DecodeError& e) {
      EXPECT_EQ(e.Message().rfind("unknown field", 0), 0u) << e.what();
    }
  }
  // An unknown field's value is checked as it is skipped.
  for (const char* json : {R"({"xx": [1, tru], "name": "a"})", R"({"xx": "\uZZZZ", "name": "a"})",
                           R"({"xx": {"\q": 1}, "name": "a"})"}) {
    EXPECT_THROW(DecodeAs<ConfigSpec>(json, Lenient()), DecodeError) << json;
  }
  // Skipped before a late "_type" and read after it, long strings with
  // escapes included (each string is unescaped into the parser's buffer
  // once, which has room for no more).
  const std::string id(50000, 'd');
  std::vector<Warning> warnings;
  auto disk = DecodeAs<Kel::Vm::Device::VirtualDevice>(
      R"({"diskObjectId": ")" + id + R"(\u00e9", "iofilter": [")" + id +
          R"(\u00e9"], "_type": "kel.vm.device.VirtualDisk", "key": 1, "capacityInKB": 2})",
      Lenient(), &warnings);
  auto* read = dynamic_cast<VirtualDisk*>(disk.get());
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->diskObjectId, id + "\xc3\xa9");
  ASSERT_NE(read->iofilter, nullptr);
  EXPECT_EQ(read->iofilter->at(0), id + "\xc3\xa9");
  EXPECT_TRUE(warnings.empty());
}

// Past DecodeOptions::maxWarnings a decode keeps one more warning, which
// counts those left out and stands at the first of them.
TEST(JsonDecode, WarningsStopAtTheLimitWithOneCountingTheRest) {
  std::string json = R"({"_type": "kel.vm.ConfigSpec")";
  for (int i = 0; i < 5; ++i) json += ",\n  \"x" + std::to_string(i) + "\": " + std::to_string(i);
  json += "}";
  const struct {
    std::size_t limit;
    std::size_t kept;
    const char* last;  // the message of the one counting the rest
  } cases[] = {
      {3, 3, "2 more warnings left out (at most 3 are kept)"},
      {4, 4, "1 more warning left out (at most 4 are kept)"},
      {5, 5, nullptr},
      {0, 5, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    DecodeOptions options = Lenient();
    options.maxWarnings = c.limit;
    std::vector<Warning> warnings(2);  // the caller's own do not count
    ASSERT_NE(Decode(json, options, &warnings), nullptr);
    ASSERT_EQ(warnings.size(), 2 + c.kept + (c.last != nullptr ? 1 : 0));
    for (std::size_t i = 0; i < c.kept; ++i) {
      EXPECT_EQ(warnings[2 + i].path, ".x" + std::to_string(i));
      EXPECT_EQ(warnings[2 + i].line, 2 + i);
      EXPECT_EQ(warnings[2 + i].column, 3u);
    }
    if (c.last != nullptr) {
      const Warning& last = warnings.back();
      EXPECT_EQ(last.kind, Warning::Kind::Omitted);
      EXPECT_EQ(last.message, c.last);
      EXPECT_EQ(last.path, "");
      EXPECT_EQ(last.line, 2 + c.kept);
      EXPECT_EQ(last.column, 3u);
    }
  }
  // The default keeps 1,000; a template's missing fields count too, each
  // placed at the start of its object although reported at its end.
  std::string items;
  for (int i = 0; i < 1200; ++i) items += std::string(i == 0 ? "" : ",") + "\n{\"value\": null}";
  std::vector<Warning> warnings;
  DecodeOptions templ;
  templ.allowMissingRequired = true;
  ASSERT_NE(
      Decode(R"({"_type": "kel.vm.ConfigSpec", "extraConfig": [)" + items + "]}", templ, &warnings),
      nullptr);
  ASSERT_EQ(warnings.size(), 1001u);
  EXPECT_EQ(warnings[999].path, ".extraConfig[999].key");
  EXPECT_EQ(warnings[999].line, 1001u);
  EXPECT_EQ(warnings[999].column, 1u);
  EXPECT_EQ(warnings[1000].message, "200 more warnings left out (at most 1000 are kept)");
  EXPECT_EQ(warnings[1000].line, 1002u);
}

// Template decoding: a table of documents that leave required fields out,
// with `@` marking the objects that lack them (removed before decoding).
struct Missing {
  const char* path;
  const char* message;
  std::size_t object;  // which `@` of the document marks the object
};
struct TemplateCase {
  const char* name;
  const char* json;
  std::vector<Missing> missing;  // in the order they are reported
};

DecodeOptions TemplateOptions() {
  DecodeOptions options;
  options.allowMissingRequired = true;
  return options;
}

TEST(JsonDecode, TemplateDecodeReportsEveryMissingRequiredField) {
  const TemplateCase cases[] = {
      {"value fields, inherited ones included, inner object first",
       R"(@{"_type": "kel.vm.device.VirtualDisk", "controllerKey": 1,
  "backing": @{"_type": "kel.vm.device.VirtualDevice.FileBackingInfo"}})",
       {{".backing.fileName",
         "missing required field \"fileName\" of kel.vm.device.VirtualDevice.FileBackingInfo "
         "(keeps its default)",
         1},
        {".key", "missing required field \"key\" of kel.vm.device.VirtualDisk (keeps its default)",
         0},
        {".capacityInKB",
         "missing required field \"capacityInKB\" of kel.vm.device.VirtualDisk (keeps its default)",
         0}}},
      {"null counts as absent for a value field",
       R"(@{"_type": "kel.vm.device.VirtualDevice.ConnectInfo", "startConnected": null,
  "allowGuestControl": true})",
       {{".startConnected",
         "missing required field \"startConnected\" of kel.vm.device.VirtualDevice.ConnectInfo "
         "(keeps its default)",
         0},
        {".connected",
         "missing required field \"connected\" of kel.vm.device.VirtualDevice.ConnectInfo "
         "(keeps its default)",
         0}}},
      {"a required reference left out, not one given as null",
       R"({"_type": "kel.vm.ConfigSpec", "deviceChange": [@{"operation": "add"}, {"device": null}]})",
       {{".deviceChange[0].device",
         "missing required field \"device\" of kel.vm.device.VirtualDeviceSpec (left null)", 0}}},
      {"a required array",
       R"(@{"_type": "kel.cluster.AffinityRuleSpec", "name": "r"})",
       {{".vm", "missing required field \"vm\" of kel.cluster.AffinityRuleSpec (left null)", 0}}},
      {"a late \"_type\": the fields of the type it names",
       R"({"_type": "kel.vm.device.VirtualDeviceSpec",
  "device": @{"key": 1, "_type": "kel.vm.device.VirtualDisk"}})",
       {{".device.capacityInKB",
         "missing required field \"capacityInKB\" of kel.vm.device.VirtualDisk (keeps its default)",
         0}}},
      {"nothing missing, optional fields left out",
       R"({"_type": "kel.vm.device.VirtualDisk", "key": 1, "capacityInKB": 2, "iofilter": []})",
       {}},
  };
  for (const TemplateCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string json;
    std::vector<std::pair<std::size_t, std::size_t>> marks;  // line, column of each `@`
    std::size_t line = 1;
    std::size_t column = 1;
    for (const char* p = c.json; *p != '\0'; ++p) {
      if (*p == '@') {
        marks.emplace_back(line, column);
        continue;
      }
      json += *p;
      if (*p == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    std::vector<Warning> warnings;
    ASSERT_NE(Decode(json, TemplateOptions(), &warnings), nullptr);
    ASSERT_EQ(warnings.size(), c.missing.size());
    bool valueMissing = false;
    for (std::size_t i = 0; i < warnings.size(); ++i) {
      const Missing& m = c.missing[i];
      EXPECT_EQ(warnings[i].kind, Warning::Kind::MissingRequired);
      EXPECT_EQ(warnings[i].path, m.path);
      EXPECT_EQ(warnings[i].message, m.message);
      ASSERT_LT(m.object, marks.size());
      EXPECT_EQ(warnings[i].line, marks[m.object].first) << m.path;
      EXPECT_EQ(warnings[i].column, marks[m.object].second) << m.path;
      valueMissing = valueMissing || std::string(m.message).find("default") != std::string::npos;
    }
    // The default mode still refuses a missing value field (a null required
    // reference or array it has always accepted).
    if (valueMissing) {
      EXPECT_THROW(Decode(json), DecodeError);
    } else {
      EXPECT_NE(Decode(json), nullptr);
    }
  }
}

TEST(JsonDecode, TemplateHoldsDefaultsThePartialFlagStillCompares) {
  std::vector<Warning> warnings;
  auto templ = DecodeAs<VirtualDisk>(R"({"capacityInKB": 16})", TemplateOptions(), &warnings);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].path, ".key");
  EXPECT_EQ(templ->key, 0);
  auto disk = Strob::MakeRef<VirtualDisk>();
  disk->capacityInKB = 16;
  disk->controllerKey = 100;  // optional, unset in the template: matches anything
  EXPECT_TRUE(disk->_IsEqual(templ.get(), true));
  disk->key = 2000;  // required: compared with the template's default
  EXPECT_FALSE(disk->_IsEqual(templ.get(), true));
}

TEST(JsonDecode, TemplateDecodeKeepsStrictOrLenientForUnknownFields) {
  const char* json =
      R"({"_type": "kel.vm.device.VirtualDisk", "colour": 1, "capacityInKB": 1, "key": null})";
  try {
    Decode(json, TemplateOptions());
    FAIL() << "no error";
  } catch (const DecodeError& e) {
    EXPECT_EQ(e.Message(), "unknown field \"colour\" of kel.vm.device.VirtualDisk");
  }
  DecodeOptions lenient = TemplateOptions();
  lenient.strict = false;
  std::vector<Warning> warnings;
  ASSERT_NE(Decode(json, lenient, &warnings), nullptr);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0].kind, Warning::Kind::UnknownField);
  EXPECT_EQ(warnings[0].path, ".colour");
  EXPECT_EQ(warnings[1].kind, Warning::Kind::MissingRequired);
  EXPECT_EQ(warnings[1].path, ".key");
}

TEST(JsonDecode, FailedDecodeKeepsItsWarningsAndLeavesMemoryAsItWas) {
  // The device's missing fields are reported before the error at the end
  // (a key given twice: an error in lenient decodes too), and kept with
  // their lines, after the caller's own.
  const char* json = R"({"_type": "kel.vm.ConfigSpec", "colour": 1,
    "deviceChange": [{"device": {"_type": "kel.vm.device.VirtualDisk"}}],
    "memoryMB": 1, "memoryMB": 2})";
  DecodeOptions options = TemplateOptions();
  options.strict = false;
  std::vector<Warning> warnings(1);
  warnings[0].message = "kept";
  EXPECT_THROW(Decode(json, options, &warnings), DecodeError);  // the thread's state is made
  const std::size_t found = warnings.size() - 1;
  const long live = failing::Live();
  {
    std::vector<Warning> more;  // nothing else is left once they go
    EXPECT_THROW(Decode(json, options, &more), DecodeError);
    EXPECT_EQ(more.size(), found);
  }
  EXPECT_EQ(failing::Live(), live);
  try {
    Decode(json, options, &warnings);
    ADD_FAILURE() << "no error";
  } catch (const DecodeError& error) {
    EXPECT_EQ(error.Message(), "duplicate field \"memoryMB\"");
    EXPECT_EQ(error.Line(), 3u);
  }
  ASSERT_EQ(warnings.size(), 1 + 2 * found);
  EXPECT_EQ(warnings[0].message, "kept");
  ASSERT_GE(found, 2u);
  EXPECT_EQ(warnings[1].kind, Warning::Kind::UnknownField);
  EXPECT_EQ(warnings[1].path, ".colour");
  for (std::size_t i = 1; i < warnings.size(); ++i) {
    EXPECT_GT(warnings[i].line, 0u) << warnings[i].message;
    EXPECT_EQ(warnings[i].message, warnings[i <= found ? i + found : i - found].message);
  }
}

// Nested data objects n levels deep: faults chained through faultCause.
std::string Chain(std::size_t levels) {
  std::string json;
  for (std::size_t i = 0; i < levels; ++i) {
    json += R"({"_type": "pyrm.RuntimeFault", "msg": "m", "faultCause": )";
  }
  json += "null";
  json.append(levels, '}');
  return json;
}

TEST(JsonDecode, NestingIsLimitedAndNeverOverflowsTheStack) {
  // The default limit is reached, and refused one level deeper, within a
  // thread's usual stack.
  TestSupport::OnUsualStack([] {
    EXPECT_NE(Decode(Chain(Kel::Json::kDefaultMaxDepth)), nullptr);
    try {
      Decode(Chain(Kel::Json::kDefaultMaxDepth + 1));
      ADD_FAILURE() << "no error";
    } catch (const DecodeError& e) {
      EXPECT_EQ(e.Message(), "nesting deeper than the limit of 1000 levels");
    }
  });
  // Far deeper input, with a limit that lets it through: the stack check
  // stops it before the thread's stack runs out.
  DecodeOptions unlimited;
  unlimited.maxDepth = std::size_t{1} << 30;
  std::string deep(2000000, '[');
  deep.append(2000000, ']');
  unlimited.strict = false;
  EXPECT_THROW(Decode(R"({"_type": "kel.vm.ConfigSpec", "x": )" + deep + "}", unlimited),
               DecodeError);
  DecodeOptions limited;
  limited.maxBytes = 30;
  EXPECT_NE(Decode(R"({"_type": "kel.vm.ConfigSpec"})", limited), nullptr);  // 30 bytes
}

// Makes each allocation of `decode` fail in turn; returns how many there
// were.
template <class F>
long FailEveryAllocation(F decode) {
  decode();  // the thread's parser and plans are made once
  long points = 0;
  for (long n = 1;; ++n) {
    const long live = failing::Live();
    bool threw = false;
    failing::Arm(n);
    try {
      decode();
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    const bool fired = failing::Disarm();
    EXPECT_EQ(failing::Live(), live) << "allocation " << n << ": blocks left behind";
    if (!fired) {
      EXPECT_FALSE(threw);
      break;
    }
    EXPECT_TRUE(threw) << "allocation " << n << " failed and the caller was not told";
    ++points;
    if (::testing::Test::HasFailure()) break;
  }
  return points;
}

TEST(JsonDecode, AllocationFailureAtEveryPointLeavesNothingBehind) {
  const std::string json = kSpecJson;
  EXPECT_GT(FailEveryAllocation([&] { DecodeAs<ConfigSpec>(json); }), 30);
  // A field read alone: the object is as it was when the decode fails (a
  // member read in place would be left half built).
  const char* const changes = R"([{"operation": "add", "device": {"_type":
      "kel.vm.device.VirtualDisk", "key": 5, "capacityInKB": 9}}])";
  const auto target = DecodeAs<ConfigSpec>(json);
  const Pyrm::FieldInfo& field = *target->_GetDataType()->FindField("deviceChange");
  Kel::Json::DecodeField(changes, field, target.get());
  const std::string expected = Kel::Json::Encode(*target);  // (it holds a NaN: not _IsEqual)
  EXPECT_GT(FailEveryAllocation([&] {
              try {
                Kel::Json::DecodeField(changes, field, target.get());
              } catch (const std::bad_alloc&) {
                EXPECT_EQ(Kel::Json::Encode(*target), expected);
                throw;
              }
            }),
            4);
  // A template decode reporting missing fields, as warnings are added.
  const std::string templ = R"({"_type": "kel.vm.ConfigSpec", "colour": 1, "deviceChange": [
    {"device": {"_type": "kel.vm.device.VirtualDisk", "backing":
      {"_type": "kel.vm.device.VirtualDevice.FileBackingInfo"}}}, {"operation": "add"}]})";
  DecodeOptions options = TemplateOptions();
  options.strict = false;
  EXPECT_GT(FailEveryAllocation([&] {
              std::vector<Warning> warnings;
              Decode(templ, options, &warnings);
              EXPECT_EQ(warnings.size(), 5u);
            }),
            10);
  // A declared root with escaped and unknown keys, a late "_type", a
  // required value given as null, and more warnings than are kept.
  const std::string declared = R"({"x\u0078": [1, {"a": "\u00e9"}], "key": 1, "yy": 2,
    "connectable": {"startConnected": null, "colour": 1}, "\u005ftype": "kel.vm.device.VirtualDisk",
    "capacityInKB": 5, "zz": {}})";
  DecodeOptions lenient = TemplateOptions();
  lenient.strict = false;
  lenient.maxWarnings = 3;
  EXPECT_GT(FailEveryAllocation([&] {
              std::vector<Warning> warnings;
              DecodeAs<Kel::Vm::Device::VirtualDevice>(declared, lenient, &warnings);
              ASSERT_EQ(warnings.size(), 4u);
              EXPECT_EQ(warnings[3].kind, Warning::Kind::Omitted);
            }),
            10);
}

// ---- One value at a time: DecodeField, DecodeValue, DecodeItem -------------

const Pyrm::FieldInfo& FieldOf(const Pyrm::DataObject& object, const char* name) {
  const Pyrm::FieldInfo* field = object._GetDataType()->FindField(name);
  EXPECT_NE(field, nullptr) << name;
  return *field;
}

// A value read alone, refused: `@` marks where, the message and the path
// as a document holding it would give them.
struct BadValue {
  const char* field;  // of a kel.vm.ConfigSpec, else of a VirtualDisk
  const char* json;
  const char* message;
  const char* path;
};

TEST(JsonDecode, AFieldReadAloneIsRefusedWhereItsTextIsWrongAndChangesNothing) {
  const BadValue cases[] = {
      {"memoryMB", R"(@"4096")", "expected an integer, found a string", ".memoryMB"},
      {"memoryMB", "  @1.5", "expected an integer, found 1.5", ".memoryMB"},
      {"numCPUs", "@2147483648",
       "integer 2147483648 is out of range for int (-2147483648..2147483647)", ".numCPUs"},
      {"npivNodeWorldWideName", "[1,\n  @\"a\"]", "expected an integer, found a string",
       ".npivNodeWorldWideName[1]"},
      {"deviceChange", R"([{"operation": @"sideways"}])",
       "invalid value \"sideways\" of enumeration kel.vm.device.VirtualDeviceSpec.Operation",
       ".deviceChange[0].operation"},
      {"deviceChange", R"([{"device": {"_type": "kel.vm.device.VirtualDisk", @"colour": 1}}])",
       "unknown field \"colour\" of kel.vm.device.VirtualDisk", ".deviceChange[0].device.colour"},
      // Text that is not one value: the scanner's words, at their place in
      // the text, the path after the field's.
      {"memoryMB", "@tru", "malformed JSON: \"tru\" is not a JSON value; did you mean true?",
       ".memoryMB"},
      {"memoryMB", "5 @6", "", ".memoryMB"},
      {"memoryMB", "5@]", "", ".memoryMB"},
      {"memoryMB", "@", "", ".memoryMB"},
      {"deviceChange", R"([{"operation": @nul}])", "", ".deviceChange[0].operation"},
      {"deviceChange", "[@", "", ".deviceChange"},  // cut short: just after it
      // A required value field given null is missing, as in a document.
      {"key", "@null", "missing required field \"key\" of kel.vm.device.VirtualDisk", ".key"},
  };
  for (const BadValue& c : cases) {
    SCOPED_TRACE(std::string(c.field) + ": " + c.json);
    auto spec = DecodeAs<ConfigSpec>(kSpecJson);
    auto disk = DecodeAs<VirtualDisk>(R"({"key": 7, "capacityInKB": 1})");
    Pyrm::DataObject* object = spec.get();
    if (std::strcmp(c.field, "key") == 0) object = disk.get();
    const std::string before = Kel::Json::Encode(object);
    std::string json = c.json;
    std::size_t line = 0, column = 0;
    Where(json, &line, &column);
    json.erase(json.find('@'), 1);
    std::vector<Warning> warnings(1);
    try {
      Kel::Json::DecodeField(json, FieldOf(*object, c.field), object, {}, &warnings);
      ADD_FAILURE() << "no error";
    } catch (const DecodeError& e) {
      if (*c.message != '\0') {
        EXPECT_EQ(e.Message(), c.message);
      } else {
        EXPECT_EQ(e.Message().rfind("malformed JSON: ", 0), 0u) << e.Message();
      }
      EXPECT_EQ(e.Path(), c.path);
      EXPECT_EQ(e.Line(), line);
      EXPECT_EQ(e.Column(), column);
    }
    EXPECT_EQ(Kel::Json::Encode(object), before);
    EXPECT_EQ(warnings.size(), 1u);
  }
}

// Base64 is decoded into the member's bytes as it is read: read in place,
// a refused text would leave them half overwritten.
TEST(JsonDecode, AFieldReadAloneIsReadAsideFirst) {
  const auto* type = dynamic_cast<const Pyrm::DataObjectType*>(
      Pyrm::TypeRegistry::Find("kel.cluster.VersionedBinaryData"));
  ASSERT_NE(type, nullptr);
  Strob::Ref<Pyrm::DataObject> blob(type->CreateInstance());
  const Pyrm::FieldInfo& data = *type->FindField("data");
  Kel::Json::DecodeField(R"("AAECAwQF")", data, blob.get());
  const std::string before = Kel::Json::Encode(*blob);
  EXPECT_THROW(Kel::Json::DecodeField(R"("BBBBBBBB!")", data, blob.get()), DecodeError);
  EXPECT_EQ(Kel::Json::Encode(*blob), before);
}

TEST(JsonDecode, AFieldReadAloneSetsItsMemberAsADocumentWould) {
  auto spec = DecodeAs<ConfigSpec>(kSpecJson);
  const auto& fields = *spec->_GetDataType();
  auto set = [&](const char* name, const std::string& json) {
    Kel::Json::DecodeField(json, *fields.FindField(name), spec.get());
  };
  set("memoryMB", " 8192 ");
  EXPECT_EQ(spec->memoryMB, 8192L);
  set("memoryMB", "null");
  EXPECT_FALSE(spec->memoryMB.has_value());
  set("name", R"("caf\u00e9")");
  EXPECT_EQ(spec->name, "caf\xc3\xa9");
  set("npivNodeWorldWideName", "[3, -4]");
  ASSERT_NE(spec->npivNodeWorldWideName, nullptr);
  EXPECT_EQ(spec->npivNodeWorldWideName->size(), 2u);
  set("npivNodeWorldWideName", "null");
  EXPECT_EQ(spec->npivNodeWorldWideName, nullptr);
  // An object in a base-typed field: with "_type" for a subtype, its
  // escaped keys read as their text.
  set("deviceChange",
      R"([{"operation": "add", "device": {"_type": "kel.vm.device.VirtualDisk", "k\u0065y": 5,
          "capacityInKB": 9}}])");
  ASSERT_EQ(spec->deviceChange->size(), 1u);
  auto* disk = dynamic_cast<VirtualDisk*>(spec->deviceChange->at(0)->device);
  ASSERT_NE(disk, nullptr);
  EXPECT_EQ(disk->key, 5);
  EXPECT_EQ(Kel::Json::EncodeField(*fields.FindField("deviceChange"), *spec),
            R"([{"operation":"add","device":{"_type":"kel.vm.device.VirtualDisk","key":5,)"
            R"("capacityInKB":9}}])");

  // null for a required value field: its default, with a warning naming
  // the field's path, in lenient and template decodes.
  const Pyrm::FieldInfo& key = *disk->_GetDataType()->FindField("key");
  DecodeOptions lenient;
  lenient.strict = false;
  std::vector<Warning> warnings;
  Kel::Json::DecodeField("null", key, disk, lenient, &warnings);
  EXPECT_EQ(disk->key, 0);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].kind, Warning::Kind::MissingRequired);
  warnings.clear();
  disk->key = 5;
  Kel::Json::DecodeField("\n null", key, disk, TemplateOptions(), &warnings);
  EXPECT_EQ(disk->key, 0);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].kind, Warning::Kind::MissingRequired);
  EXPECT_EQ(warnings[0].path, ".key");
  EXPECT_EQ(warnings[0].line, 2u);
  EXPECT_EQ(warnings[0].column, 2u);
  // Lenient: an unknown field below the member is a warning with its path.
  warnings.clear();
  Kel::Json::DecodeField(R"({"startConnected": true, "allowGuestControl": false, "connected": true,
                             "colour": 1})",
                         *disk->_GetDataType()->FindField("connectable"), disk, lenient, &warnings);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].path, ".connectable.colour");
  EXPECT_EQ(warnings[0].line, 2u);
  ASSERT_NE(disk->connectable, nullptr);
  EXPECT_TRUE(disk->connectable->startConnected);
}

TEST(JsonDecode, AValueOfADeclaredTypeAndAnItemOfAnArrayType) {
  using namespace Pyrm::Builtin;
  const Pyrm::Type& operation =
      *Pyrm::TypeRegistry::Find("kel.vm.device.VirtualDeviceSpec.Operation");
  const Pyrm::Type& device = *Pyrm::GetType<Kel::Vm::Device::VirtualDevice>();
  // Each text is what EncodeValue writes for the value read back.
  const struct {
    const char* json;
    const Pyrm::Type* type;
  } values[] = {
      {"5", &kInt},
      {"-9223372036854775808", &kLong},
      {R"("NaN")", &kDouble},
      {R"("2024-05-01T12:00:00.250+02:00")", &kDateTime},
      {R"("AAEC")", &kBinary},
      {R"("add")", &operation},
      {"[1,2]", &kIntArray},
      {R"({"key":1,"capacityInKB":2})", Pyrm::GetType<VirtualDisk>()},
      {R"({"_type":"kel.vm.device.VirtualDisk","key":1,"capacityInKB":2})", &device},
      {R"({"_type":"int","_value":5})", &kAny},
      {R"({"_type":"string[]","_value":["a"]})", &kAny},
      {R"({"_type":"pyrm.MoRef","type":"Folder","value":"group-1"})", &kAny},
      {R"({"type":"Folder","value":"group-1"})", &kMoRef},
  };
  for (const auto& v : values) {
    SCOPED_TRACE(v.json);
    Strob::Ref<Pyrm::Any> value = Kel::Json::DecodeValue(v.json, *v.type);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(Kel::Json::EncodeValue(value.get(), *v.type), v.json);
    EXPECT_EQ(Kel::Json::DecodeValue("null", *v.type), nullptr);
  }
  EXPECT_EQ(
      dynamic_cast<Pyrm::Boxed<std::string>&>(*Kel::Json::DecodeValue(R"("add")", operation)).value,
      "add");
  // Refused where the text is wrong.
  const struct {
    const char* json;
    const Pyrm::Type* type;
    const char* message;
  } bad[] = {
      {"@5000000000", &kInt,
       "integer 5000000000 is out of range for int (-2147483648..2147483647)"},
      {R"(@"ad")", &operation,
       "invalid value \"ad\" of enumeration kel.vm.device.VirtualDeviceSpec.Operation; did you "
       "mean \"add\"?"},
      {"@5", &kAny, "expected an object, found a number"},
      {"@{}", &kAny, "the object names no type (\"_type\")"},
      {R"({"_type": @"kel.vm.ConfigSpec"})", &device,
       "type kel.vm.ConfigSpec does not fit the declared type kel.vm.device.VirtualDevice"},
      {"[1, @null]", &kIntArray,
       "expected a value, found null (an array of int has no empty slots)"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.json);
    std::string json = b.json;
    std::size_t line = 0, column = 0;
    Where(json, &line, &column);
    json.erase(json.find('@'), 1);
    try {
      Kel::Json::DecodeValue(json, *b.type);
      ADD_FAILURE() << "no error";
    } catch (const DecodeError& e) {
      EXPECT_EQ(e.Message(), b.message);
      EXPECT_EQ(e.Column(), column);
    }
  }

  // An item alone, in a new array of the type: plain items in their
  // element type (an enumeration's as its 32-bit value), a data item or a
  // null slot.
  const auto& states = *static_cast<const Pyrm::ArrayType*>(
      Kel::TaskFilterSpec()._GetDataType()->FindField("state")->type);
  auto one = Kel::Json::DecodeItem(R"("error")", states);
  auto* stateArray = dynamic_cast<Pyrm::Array<Kel::TaskInfo::State>*>(one.get());
  ASSERT_NE(stateArray, nullptr);
  ASSERT_EQ(stateArray->size(), 1u);
  EXPECT_EQ(stateArray->at(0), Kel::TaskInfo::State::error);
  auto longs = Kel::Json::DecodeItem("-7", kLongArray);
  ASSERT_EQ(static_cast<Pyrm::Array<long>&>(*longs).GetElements(), std::vector<long>{-7});
  const auto& devices = static_cast<const Pyrm::ArrayType&>(*device.GetArrayType());
  auto disks = Kel::Json::DecodeItem(R"({"_type": "kel.vm.device.VirtualDisk", "key": 1,
                                         "capacityInKB": 2})",
                                     devices);
  ASSERT_EQ(static_cast<Pyrm::DataArrayBase&>(*disks).GetLength(), 1u);
  EXPECT_NE(dynamic_cast<VirtualDisk*>(static_cast<Pyrm::DataArrayBase&>(*disks).GetAnyAt(0)),
            nullptr);
  auto slot = Kel::Json::DecodeItem("null", devices);
  ASSERT_EQ(static_cast<Pyrm::DataArrayBase&>(*slot).GetLength(), 1u);
  EXPECT_EQ(static_cast<Pyrm::DataArrayBase&>(*slot).GetAnyAt(0), nullptr);
  for (const char* json : {"null", "\"x\"", "1 2", "[1]"}) {
    SCOPED_TRACE(json);
    EXPECT_THROW(Kel::Json::DecodeItem(json, kLongArray), DecodeError);
  }
  EXPECT_THROW(Kel::Json::DecodeItem(R"("sideways")", states), DecodeError);
}

}  // namespace
