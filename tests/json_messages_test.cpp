// The decoder's messages as a user reads them: malformed JSON in plain
// words at the right place and path, "did you mean" for unknown fields,
// types and enumeration values (bounded on hostile input), every missing
// required field of an object in one error, and `null` refused where a
// value is required.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kel/Catalogue.h"
#include "kel/json/Json.h"
#include "kel/vm/ConfigInfo.h"
#include "kel/vm/ConfigSpec.h"
#include "pyrm/Builtins.h"
#include "pyrm/Type.h"
#include "strob/Object.h"
#include "support/JsonSupport.h"

namespace {

using Kel::Json::Decode;
using Kel::Json::DecodeError;
using Kel::Json::DecodeOptions;
using Kel::Json::Warning;

// A document with `@` where the error is expected (removed before
// decoding), the whole message and the path.
struct Case {
  const char* json;
  const char* message;
  const char* path;
};

void ExpectError(const Case& c, const DecodeOptions& options = {},
                 const Pyrm::Type* type = nullptr) {
  JsonSupport::ExpectRefused(c.json, options, c.message, c.path, type);
}

#define SPEC R"({"_type": "kel.vm.ConfigSpec", )"

TEST(JsonMessages, MalformedJsonIsDescribedInPlainWords) {
  const Case cases[] = {
      // Misspelt literals, whatever the field expects (the parser types a
      // token by its first letter).
      {SPEC R"("name": @tru})", R"(malformed JSON: "tru" is not a JSON value; did you mean true?)",
       ".name"},
      {SPEC R"("memoryMB": @tru})",
       R"(malformed JSON: "tru" is not a JSON value; did you mean true?)", ".memoryMB"},
      {SPEC R"("memoryMB": @nul})",
       R"(malformed JSON: "nul" is not a JSON value; did you mean null?)", ".memoryMB"},
      {SPEC R"("files": @nul})", R"(malformed JSON: "nul" is not a JSON value; did you mean null?)",
       ".files"},
      {SPEC R"("deviceChange": [@True])",
       R"(malformed JSON: "True" is not a JSON value; did you mean true?)", ".deviceChange[0]"},
      {SPEC R"("name": @web})",
       R"(malformed JSON: "web" is not a JSON value (a string is written in double quotes))",
       ".name"},
      {"@fals", R"(malformed JSON: "fals" is not a JSON value; did you mean false?)", ""},
      // Numbers.
      {SPEC R"("memoryMB": @NaN})",
       R"(malformed JSON: "NaN" is not a JSON value; a float or double writes it as the string "NaN")",
       ".memoryMB"},
      {SPEC R"("memoryMB": @+1})",
       R"(malformed JSON: "+1" is not a JSON number (a number has no '+' sign))", ".memoryMB"},
      {SPEC R"("memoryMB": @012})",
       R"(malformed JSON: "012" is not a JSON number (a number has no leading zeros))",
       ".memoryMB"},
      {SPEC R"("memoryMB": @12a})", R"(malformed JSON: "12a" is not a JSON number)", ".memoryMB"},
      {SPEC R"("memoryMB": @-})", R"(malformed JSON: "-" is not a JSON number)", ".memoryMB"},
      {SPEC R"("memoryMB": @1.})", R"(malformed JSON: "1." is not a JSON number)", ".memoryMB"},
      // Strings.
      {SPEC "\"name\": @\"web-01}\n",
       R"(malformed JSON: a string is not closed before the end of its line (a line break in a string is written \n))",
       ".name"},
      {SPEC R"("name": @"web-01})",
       "malformed JSON: a string is not closed before the end of the document", ".name"},
      {SPEC R"("name": "a@\qb"})", R"(malformed JSON: invalid escape "\q" in a string)", ".name"},
      {SPEC R"("name": "a@\u12G4"})",
       R"(malformed JSON: invalid escape "\u12G" in a string (\u takes four hexadecimal digits))",
       ".name"},
      {SPEC R"("name": "@\ud800x"})",
       R"(malformed JSON: the escape "\ud800" is the first half of a surrogate pair without the second)",
       ".name"},
      {SPEC R"("name": "@\udc00"})",
       R"(malformed JSON: the escape "\udc00" is the second half of a surrogate pair without the first)",
       ".name"},
      {SPEC "\"name\": \"a@\tb\"}",
       "malformed JSON: a control character (0x09) in a string must be escaped", ".name"},
      {SPEC "\"name\": \"a@\xff\"}", "malformed JSON: the byte 0xFF in a string is not UTF-8",
       ".name"},
      {SPEC "\"files\": {\"vm@\xc3\xff\": 1}}",
       "malformed JSON: the byte 0xC3 in a string is not UTF-8", ".files"},
      // Punctuation: in plain words, at the character at fault.
      {SPEC R"("name": "a"@,})",
       "malformed JSON: a comma is followed by '}' (JSON has no trailing "
       "commas)",
       ""},
      {SPEC R"("deviceChange": [{}@,])",
       "malformed JSON: a comma is followed by ']' (JSON has no trailing commas)", ".deviceChange"},
      {SPEC R"("name": "a" @"memoryMB": 1})",
       R"(malformed JSON: expected ',' or '}' after the value of "name", found '"' (a comma missing?))",
       ".name"},
      {SPEC R"("files": {"vmPathName": "a"@]})",
       R"(malformed JSON: expected ',' or '}' after the value of "vmPathName", found ']')",
       ".files.vmPathName"},
      {R"({"_type": "kel.TaskFilterSpec", "state": ["running" @"error"]})",
       "malformed JSON: expected ',' or ']' after item 0, found '\"' (a comma missing?)",
       ".state[0]"},
      {SPEC R"("name" @"a"})", R"(malformed JSON: expected ':' after "name", found '"')", ".name"},
      {R"({@'name': "a"})", R"(malformed JSON: expected a field name in double quotes, found "'")",
       ""},
      {SPEC R"(@name: "a"})", "malformed JSON: expected a field name in double quotes, found 'n'",
       ""},
      {SPEC R"("name": @})", "malformed JSON: expected a value, found '}'", ".name"},
      {SPEC "\"name\": @\xe2\x80\x9cweb\xe2\x80\x9d}",
       "malformed JSON: expected a value, found '\xe2\x80\x9c'", ".name"},
      // Documents cut short name the innermost object or array left open,
      // just after their last character.
      {SPEC R"("files": {"vmPathName": "x"@)",
       "malformed JSON: the document ends before the object opened at 1:41 is closed", ".files"},
      {SPEC "\"deviceChange\": [{\"operation\": \"add\"},@\n\n",
       "malformed JSON: the document ends before the array opened at 1:48 is closed",
       ".deviceChange"},
      {SPEC R"("deviceChange": [{"device": {"key":@ )",
       "malformed JSON: the document ends before the object opened at 1:60 is closed",
       ".deviceChange[0].device"},
      {SPEC R"("name": "a"@)",
       "malformed JSON: the document ends before the object opened at 1:1 is closed", ""},
      {"@", "malformed JSON: the document is empty", ""},
      {"@ \n\t ", "malformed JSON: the document is empty", ""},
      {R"({"_type": "kel.vm.ConfigSpec"}@})", "malformed JSON: content after the document: '}'",
       ""},
      {R"({"_type": "kel.vm.ConfigSpec"} @x)", "malformed JSON: content after the document: 'x'",
       ""},
      {"null @null", "malformed JSON: content after the document: 'n'", ""},
  };
  for (const Case& c : cases) ExpectError(c);
  // A value skipped by a lenient decode is checked as well, at its path.
  DecodeOptions lenient;
  lenient.strict = false;
  ExpectError({SPEC R"("colour": [1, {"a": @tru}]})",
               R"(malformed JSON: "tru" is not a JSON value; did you mean true?)", ".colour[1].a"},
              lenient);
  // An escaped key names the path unescaped.
  ExpectError({SPEC R"("files": {"vm\u0050athName": @,}})",
               "malformed JSON: expected a value, found ','", ".files.vmPathName"},
              lenient);
}

// The parser and the scanner that describes its refusals must agree on what
// JSON is: documents spoilt by a few random edits are described by the
// scanner, never in the parser's generic words (the fallback for text the
// scanner finds nothing wrong with).
TEST(JsonMessages, EveryRefusalOfTheParserIsDescribed) {
  const char* const seeds[] = {
      SPEC R"("name": "web-01", "memoryMB": 8192, "deviceChange": [{"operation": "add",)"
           R"( "device": {"_type": "kel.vm.device.VirtualDisk", "key": 1, "capacityInKB": 16}}],)"
           R"( "files": {"vmPathName": "a\u00e9\n"}, "cpuAllocation": {"shares": {"shares": 1,)"
           R"( "level": "normal"}}})",
      R"({"_type": "kel.option.OptionValue", "key": "k", "value": {"_type": "double",)"
      R"( "_value": -1.5e3}})",
      R"({"_type": "kel.TaskFilterSpec", "alarm": {"type": "Alarm", "value": "a-1"},)"
      R"( "state": ["running", "error"]})",
  };
  const char* const generic[] = {
      "the text is not JSON",
      "a string is not closed",
      "a string holds an invalid escape",
      "a string holds a control character that must be escaped",
      "the text is not UTF-8",
      "a number that cannot be read",
      "a misspelt true",
      "a misspelt false",
      "a misspelt null",
      "nesting deeper than the parser allows",
      "an object or array is not closed",
      "a comma, colon, brace or bracket is missing or out of place",
  };
  static const char kAlphabet[] = "{}[]\",:\\ tfn0-1.eE+u\x01\xff\xc3\xa9x'";
  std::uint32_t random = 12345;
  auto next = [&random](std::uint32_t n) {
    random = random * 1103515245u + 12345u;
    return (random >> 8) % n;
  };
  std::size_t malformed = 0;
  for (int i = 0; i < 1500; ++i) {
    std::string json = seeds[i % 3];
    for (std::uint32_t edits = 1 + next(3); edits > 0; --edits) {
      const std::size_t at = next(static_cast<std::uint32_t>(json.size() + 1));
      const char c = kAlphabet[next(sizeof(kAlphabet) - 1)];
      switch (next(3)) {
        case 0:
          if (at < json.size()) json.erase(at, 1);
          break;
        case 1:
          json.insert(at, 1, c);
          break;
        default:
          if (at < json.size()) json[at] = c;
      }
    }
    DecodeOptions options;
    options.strict = i % 2 == 0;
    try {
      Decode(json, options);
    } catch (const DecodeError& e) {
      const std::string prefix = "malformed JSON: ";
      if (e.Message().rfind(prefix, 0) != 0) continue;
      ++malformed;
      for (const char* words : generic) EXPECT_NE(e.Message(), prefix + words) << json;
    }
  }
  EXPECT_GT(malformed, 500u);  // the edits do spoil the syntax
}

TEST(JsonMessages, NullIsRefusedWhereAValueIsRequired) {
  DecodeOptions value;
  value.allowNull = false;
  ExpectError({" @null ", "expected an object, found null", ""}, value);
  ExpectError({"\n  @null", "expected an object, found null", ""}, value,
              Pyrm::GetType<Kel::Vm::ConfigSpec>());
  ExpectError({"@null", "expected an array, found null", ""}, value, &Pyrm::Builtin::kIntArray);
  EXPECT_EQ(Decode(" null "), nullptr);  // accepted by default
  EXPECT_EQ(Decode("null", *Pyrm::GetType<Kel::Vm::ConfigSpec>()), nullptr);
}

TEST(JsonMessages, UnknownNamesSuggestTheClosest) {
  const Case cases[] = {
      {SPEC R"(@"memryMB": 1})",
       R"(unknown field "memryMB" of kel.vm.ConfigSpec; did you mean "memoryMB"?)", ".memryMB"},
      {SPEC R"(@"MemoryMb": 1})",
       R"(unknown field "MemoryMb" of kel.vm.ConfigSpec; did you mean "memoryMB"?)", ".MemoryMb"},
      {SPEC R"(@"colour": 1})", R"(unknown field "colour" of kel.vm.ConfigSpec)", ".colour"},
      // A field deferred past a late "_type" that did not change the type.
      {R"({@"memryMB": 1, "_type": "kel.vm.ConfigSpec"})",
       R"(unknown field "memryMB" of kel.vm.ConfigSpec; did you mean "memoryMB"?)", ".memryMB"},
      {R"({"_type": "kel.TaskFilterSpec", "alarm": {"type": "Alarm", @"vale": "a"}})",
       R"(unknown field "vale" of pyrm.MoRef; did you mean "value"?)", ".alarm.vale"},
      {R"({"_type": "int", @"_valu": 1})",
       R"(unknown field "_valu" of a boxed int; did you mean "_value"?)", "._valu"},
      {R"({"_type": @"kel.vm.ConfigSpc"})",
       R"(unknown type "kel.vm.ConfigSpc"; did you mean "kel.vm.ConfigSpec", )"
       R"("kel.ComputeResource.ConfigSpec" or "kel.Datacenter.ConfigSpec"?)",
       "._type"},
      // A C++ name is compared in the schema's spelling.
      {R"({"_type": @"Kel::Vm::ConfigSpec"})",
       R"(unknown type "Kel::Vm::ConfigSpec"; did you mean "kel.vm.ConfigSpec", )"
       R"("kel.ComputeResource.ConfigSpec" or "kel.Datacenter.ConfigSpec"?)",
       "._type"},
      // Only types that fit the declared type are suggested.
      {SPEC R"("deviceChange": [{"device": {"_type": @"kel.vm.device.VirtualDisc"}}]})",
       R"(unknown type "kel.vm.device.VirtualDisc"; did you mean "kel.vm.device.VirtualDisk" )"
       R"(or "kel.vm.device.VirtualUSB"?)",
       ".deviceChange[0].device._type"},
      // A field of types derived from the object's: they are named instead.
      {SPEC R"("deviceChange": [{"device": {@"capacityInKB": 1}}]})",
       R"(unknown field "capacityInKB" of kel.vm.device.VirtualDevice; the derived type )"
       R"(kel.vm.device.VirtualDisk has it: name it with "_type")",
       ".deviceChange[0].device.capacityInKB"},
      {SPEC R"("deviceChange": [{"device": {"key": 1, "backing": {@"fileName": ""}}}]})",
       R"(unknown field "fileName" of kel.vm.device.VirtualDevice.BackingInfo; the derived types )"
       R"(kel.vm.device.VirtualCdrom.IsoBackingInfo, kel.vm.device.VirtualDevice.FileBackingInfo, )"
       R"(kel.vm.device.VirtualDisk.FlatVer1BackingInfo and 8 more have it: name one with "_type")",
       ".deviceChange[0].device.backing.fileName"},
      {SPEC R"("deviceChange": [{"operation": @"ad"}]})",
       R"(invalid value "ad" of enumeration kel.vm.device.VirtualDeviceSpec.Operation; )"
       R"(did you mean "add"?)",
       ".deviceChange[0].operation"},
  };
  for (const Case& c : cases) ExpectError(c);
}

// Suggestions cost a pass over the owner's names each: only the first
// warnings of a decode look for one, however many unknown keys it holds.
TEST(JsonMessages, OnlyTheFirstWarningsLookForSuggestions) {
  const std::size_t count = Kel::Json::kSuggestedWarnings + 30;
  std::string json = R"({"_type": "kel.vm.ConfigSpec")";
  for (std::size_t i = 0; i < count; ++i) json += ", \"memryMB" + std::to_string(i % 10) + "\": 1";
  json += "}";
  DecodeOptions lenient;
  lenient.strict = false;
  std::vector<Warning> warnings;
  Decode(json, lenient, &warnings);
  ASSERT_EQ(warnings.size(), count);
  for (std::size_t i = 0; i < count; ++i) {
    SCOPED_TRACE(i);
    const std::string plain =
        "unknown field \"memryMB" + std::to_string(i % 10) + "\" of kel.vm.ConfigSpec";
    EXPECT_EQ(warnings[i].message,
              i < Kel::Json::kSuggestedWarnings ? plain + "; did you mean \"memoryMB\"?" : plain);
  }
}

TEST(JsonMessages, EveryMissingRequiredFieldOfAnObjectInOneError) {
  const Case cases[] = {
      {R"(@{"_type": "kel.vm.VirtualHardware"})",
       R"(missing required fields "numCPU" and "memoryMB" of kel.vm.VirtualHardware)", ".numCPU"},
      {R"(@{"_type": "kel.vm.VirtualHardware", "numCPU": null})",
       R"(missing required fields "numCPU" and "memoryMB" of kel.vm.VirtualHardware)", ".numCPU"},
      {R"(@{"_type": "kel.vm.VirtualHardware", "numCPU": 1})",
       R"(missing required field "memoryMB" of kel.vm.VirtualHardware)", ".memoryMB"},
      {R"({"_type": "kel.TaskFilterSpec", "alarm": @{}})",
       R"(missing required fields "type" and "value" of pyrm.MoRef)", ".alarm.type"},
  };
  for (const Case& c : cases) ExpectError(c);

  // The message names at most eight and counts the others: found by the
  // registry, a type of more required value fields than that.
  Kel::LoadCatalogue();
  struct Found {
    const Pyrm::DataObjectType* type = nullptr;
    std::vector<std::string> names;
  } found;
  Pyrm::TypeRegistry::ForEach(
      [](Pyrm::Type* type, void* context) {
        auto& f = *static_cast<Found*>(context);
        if (f.type != nullptr || type->GetKind() != Pyrm::TypeKind::DataObject) return;
        auto* data = static_cast<Pyrm::DataObjectType*>(type);
        std::vector<const Pyrm::DataObjectType*> chain;
        for (const Pyrm::DataObjectType* t = data; t != nullptr; t = t->GetBase()) {
          chain.insert(chain.begin(), t);
        }
        std::vector<std::string> names;
        for (const Pyrm::DataObjectType* t : chain) {
          for (std::size_t i = 0; i < t->GetFieldCount(); ++i) {
            const Pyrm::FieldInfo& field = t->GetField(i);
            switch (field.kind) {
              case Pyrm::FieldKind::Bool:
              case Pyrm::FieldKind::Byte:
              case Pyrm::FieldKind::Short:
              case Pyrm::FieldKind::Int:
              case Pyrm::FieldKind::Long:
              case Pyrm::FieldKind::Float:
              case Pyrm::FieldKind::Double:
              case Pyrm::FieldKind::Enum:
              case Pyrm::FieldKind::String:
              case Pyrm::FieldKind::DateTime:
              case Pyrm::FieldKind::Binary:
              case Pyrm::FieldKind::TypeName:
              case Pyrm::FieldKind::PropertyPath:
              case Pyrm::FieldKind::MethodName:
              case Pyrm::FieldKind::Uri:
                names.push_back(field.name);
                break;
              default:
                break;
            }
          }
        }
        Strob::Ref<Pyrm::DataObject> instance(data->CreateInstance());
        if (names.size() > 10 && instance) {
          f.type = data;
          f.names = names;
        }
      },
      &found);
  ASSERT_NE(found.type, nullptr);
  std::string json = std::string(R"({"_type": ")") + found.type->GetName() + "\"}";
  try {
    Decode(json);
    ADD_FAILURE() << "no error";
  } catch (const DecodeError& e) {
    SCOPED_TRACE(e.what());
    EXPECT_EQ(e.Path(), "." + found.names[0]);
    const std::string& message = e.Message();
    EXPECT_EQ(message.rfind("missing required fields \"" + found.names[0] + "\", \"", 0), 0u);
    EXPECT_NE(message.find("\"" + found.names[7] + "\" and "), std::string::npos);
    EXPECT_EQ(message.find("\"" + found.names[8] + "\""), std::string::npos);
    EXPECT_NE(message.find(" more of " + std::string(found.type->GetName())), std::string::npos);
  }
}

}  // namespace
