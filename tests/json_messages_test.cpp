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
#include "kel/vm/device/VirtualDevice.h"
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
  // The document text, with one '@' marking where the error is expected; most cases build it by
  // writing SPEC in front of the rest of a ConfigSpec's fields.
  const char* json;
  // Compared whole against the refusal's message, so a change of wording anywhere in it fails the
  // case.
  const char* message;
  // The path of the refusal: "" is the document's root, a field adds ".name" and an item adds
  // "[0]", as in ".deviceChange[0].device".
  const char* path;
};

// Forwards to JsonSupport::ExpectRefused. The options default to a default-constructed
// DecodeOptions and the type to nullptr; cases that need a lenient decode or a declared type pass
// them.
void ExpectError(const Case& c, const DecodeOptions& options = {},
                 const Pyrm::Type* type = nullptr) {
  // The message and the path are checked separately, so a right message at the wrong place still
  // fails.
  JsonSupport::ExpectRefused(c.json, options, c.message, c.path, type);
}

// The opening of a ConfigSpec object, left open after its comma and space so a case appends its
// fields and the closing brace by literal concatenation. It is 31 characters long, so columns in
// the expected messages count from there: in SPEC "\"files\": {", the brace lands at column 41,
// which gives "opened at 1:41".
#define SPEC R"({"_type": "kel.vm.ConfigSpec", )"

// The SPEC cases put the fault inside a field, so each message also carries the path down to that
// field.
TEST(JsonMessages, MalformedJsonIsDescribedInPlainWords) {
  // The last three cut-short cases follow the column count from SPEC. "deviceChange" plus its
  // quotes, colon and space puts '[' at 48. Adding {"device": and a space puts the inner '{' at
  // 60. A document cut inside the top object names 1:1.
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
  // Each case is decoded with the default options and no declared type.
  for (const Case& c : cases) ExpectError(c);
  // A value skipped by a lenient decode is checked as well, at its path.
  DecodeOptions lenient;
  // With strict off, the unknown field "colour" is skipped instead of refused, but its value must
  // still be scanned; the misspelt literal is reported under the skipped field's path,
  // ".colour[1].a".
  lenient.strict = false;
  // The lenient options are passed explicitly, since ExpectError would otherwise decode strictly
  // with the defaults.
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
  // These are the fallback phrasings. A spoilt document must never get exactly "malformed JSON: "
  // followed by one of these, since that would mean the scanner found nothing to say.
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
  // The characters the edits draw from: JSON punctuation, first letters of literals, number
  // characters, escape parts, a control byte, some bytes outside ASCII, and a few characters JSON
  // never allows outside strings. Taking sizeof minus one keeps the terminating NUL out of the
  // draw.
  static const char kAlphabet[] = "{}[]\",:\\ tfn0-1.eE+u\x01\xff\xc3\xa9x'";
  // A fixed seed makes the 1500 documents the same on every run, so a failure can be reproduced
  // from the printed text.
  std::uint32_t random = 12345;
  // A linear congruential step: the multiply and add wrap modulo 2^32 through uint32_t arithmetic.
  // The low 8 bits are dropped before reducing modulo n, because the low bits of such a generator
  // repeat with a short period. The result lies in [0, n).
  auto next = [&random](std::uint32_t n) {
    random = random * 1103515245u + 12345u;
    return (random >> 8) % n;
  };
  std::size_t malformed = 0;
  // Run i edits seed i % 3, so each seed is spoilt 500 times.
  for (int i = 0; i < 1500; ++i) {
    std::string json = seeds[i % 3];
    // Each document gets between one and three edits, since next(3) is 0, 1 or 2.
    for (std::uint32_t edits = 1 + next(3); edits > 0; --edits) {
      // The position ranges over 0..size inclusive so an insertion can append at the very end;
      // erasing and replacing skip that extra position.
      const std::size_t at = next(static_cast<std::uint32_t>(json.size() + 1));
      const char c = kAlphabet[next(sizeof(kAlphabet) - 1)];
      // Each edit picks one of three kinds: 0 erases, 1 inserts and 2 replaces, all using the same
      // drawn position and character.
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
    // Strict and lenient decodes alternate, so each seed is spoilt under both modes and both paths
    // through the scanner are exercised.
    options.strict = i % 2 == 0;
    try {
      // A document the edits left valid either decodes, or is refused for a schema reason and
      // skipped below; neither counts as a failure.
      Decode(json, options);
    } catch (const DecodeError& e) {
      const std::string prefix = "malformed JSON: ";
      // rfind with position 0 is a prefix test. Refusals that are not about syntax, such as an
      // unknown field or a wrong type, are neither checked nor counted.
      if (e.Message().rfind(prefix, 0) != 0) continue;
      ++malformed;
      // Streaming the document into the failure message shows which text produced the generic
      // wording.
      for (const char* words : generic) EXPECT_NE(e.Message(), prefix + words) << json;
    }
  }
  // With up to three random edits per document, more than a third of the 1500 decodes should fail
  // on syntax; otherwise the test would be checking too little.
  EXPECT_GT(malformed, 500u);  // the edits do spoil the syntax
}

TEST(JsonMessages, NullIsRefusedWhereAValueIsRequired) {
  DecodeOptions value;
  // Null is accepted by default, as the last two checks show, so the refusals below need this
  // option.
  value.allowNull = false;
  // Without a declared type, the message asks for an object, and the path is the root.
  ExpectError({" @null ", "expected an object, found null", ""}, value);
  // With a declared ConfigSpec, the leading whitespace and newline do not change the path, which
  // stays the root.
  ExpectError({"\n  @null", "expected an object, found null", ""}, value,
              Pyrm::GetType<Kel::Vm::ConfigSpec>());
  // With a declared int array, null is refused with "expected an array" instead.
  ExpectError({"@null", "expected an array, found null", ""}, value, &Pyrm::Builtin::kIntArray);
  // By default null decodes to nullptr, both with and without a declared type.
  EXPECT_EQ(Decode(" null "), nullptr);  // accepted by default
  EXPECT_EQ(Decode("null", *Pyrm::GetType<Kel::Vm::ConfigSpec>()), nullptr);
}

TEST(JsonMessages, UnknownNamesSuggestTheClosest) {
  // Suggestions tolerate case differences ("MemoryMb" gives "memoryMB"), but a name too far from
  // every field ("colour") gets none. An unknown type lists up to three close names joined with
  // commas and "or". An unknown enumeration value is matched against that enumeration's values.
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
  // Every case here is decoded strictly, so each unknown name is an error, not a warning.
  for (const Case& c : cases) ExpectError(c);
}

// Suggestions cost a pass over the owner's names each: only the first
// warnings of a decode look for one, however many unknown keys it holds.
TEST(JsonMessages, OnlyTheFirstWarningsLookForSuggestions) {
  // The key count exceeds the limit by 30, so the final 30 warnings show the cutoff. With 52 names
  // available, the assertion below also requires kSuggestedWarnings to be at most 22.
  const std::size_t count = Kel::Json::kSuggestedWarnings + 30;
  // Keys one letter from "memoryMB", each once (a key given twice is an
  // error): "memoryMa".."memoryMz", then "memoryaB"...
  std::vector<std::string> names;
  // The appended letter is lowercase, so "memoryMB" itself never appears; each key is one letter
  // away from it and distinct from all the others.
  for (char c = 'a'; c <= 'z'; ++c) names.push_back(std::string("memoryM") + c);
  for (char c = 'a'; c <= 'z'; ++c) names.push_back(std::string("memory") + c + "B");
  // This guard keeps the loop below from indexing past the 52 names if the limit ever grows.
  ASSERT_GE(names.size(), count);
  std::string json = R"({"_type": "kel.vm.ConfigSpec")";
  // Each key appears exactly once, because a repeated key would be refused as a duplicate instead
  // of warned about.
  for (std::size_t i = 0; i < count; ++i) json += ", \"" + names[i] + "\": 1";
  json += "}";
  DecodeOptions lenient;
  lenient.strict = false;
  std::vector<Warning> warnings;
  // A lenient decode turns each unknown key into one warning rather than stopping at the first.
  Decode(json, lenient, &warnings);
  // There is one warning per key, in document order, which the index comparison below relies on.
  ASSERT_EQ(warnings.size(), count);
  for (std::size_t i = 0; i < count; ++i) {
    SCOPED_TRACE(i);
    const std::string plain = "unknown field \"" + names[i] + "\" of kel.vm.ConfigSpec";
    // The first kSuggestedWarnings warnings carry the suggestion; every later one is plain, even
    // though it is just as close to "memoryMB".
    EXPECT_EQ(warnings[i].message,
              i < Kel::Json::kSuggestedWarnings ? plain + "; did you mean \"memoryMB\"?" : plain);
  }
}

TEST(JsonMessages, EveryMissingRequiredFieldOfAnObjectInOneError) {
  // A field given as null counts as missing. The path names the first missing field, and the '@'
  // sits where the object opens.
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
  // The pyrm.MoRef case shows an empty nested object named by its field path, ".alarm.type".
  for (const Case& c : cases) ExpectError(c);

  // The message names at most eight and counts the others: found by the
  // registry, a type of more required value fields than that.
  Kel::LoadCatalogue();
  // Holds the first matching type, plus its value-kind field names in declaration order.
  struct Found {
    const Pyrm::DataObjectType* type = nullptr;
    std::vector<std::string> names;
  } found;
  // ForEach takes a plain function and a void* context, so the lambda captures nothing and reaches
  // `found` through that pointer.
  Pyrm::TypeRegistry::ForEach(
      [](Pyrm::Type* type, void* context) {
        auto& f = *static_cast<Found*>(context);
        // Only data object types are considered, and once a type has been found, every later call
        // returns at once.
        if (f.type != nullptr || type->GetKind() != Pyrm::TypeKind::DataObject) return;
        auto* data = static_cast<Pyrm::DataObjectType*>(type);
        // Each base is inserted at the front, so the chain runs root first. The names list
        // therefore puts base fields before derived ones, the order the checks below expect in the
        // message.
        std::vector<const Pyrm::DataObjectType*> chain;
        for (const Pyrm::DataObjectType* t = data; t != nullptr; t = t->GetBase()) {
          chain.insert(chain.begin(), t);
        }
        std::vector<std::string> names;
        for (const Pyrm::DataObjectType* t : chain) {
          for (std::size_t i = 0; i < t->GetFieldCount(); ++i) {
            const Pyrm::FieldInfo& field = t->GetField(i);
            // Only these scalar, string-like and enum kinds are collected; every other kind falls
            // to default and is not counted.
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
        // A type that cannot be instantiated yields an empty Ref and is passed over.
        Strob::Ref<Pyrm::DataObject> instance(data->CreateInstance());
        // More than ten names guarantees names[8] exists and that the message must summarise,
        // since it names at most eight. For example, eleven names give eight named and "3 more".
        if (names.size() > 10 && instance) {
          f.type = data;
          f.names = names;
        }
      },
      &found);
  ASSERT_NE(found.type, nullptr);
  // The document names only the type, so every collected field is absent.
  std::string json = std::string(R"({"_type": ")") + found.type->GetName() + "\"}";
  try {
    Decode(json);
    // Decode returning means no error was thrown, which is itself a failure.
    ADD_FAILURE() << "no error";
  } catch (const DecodeError& e) {
    SCOPED_TRACE(e.what());
    // The path points at the first missing field, the same as with a short list.
    EXPECT_EQ(e.Path(), "." + found.names[0]);
    const std::string& message = e.Message();
    // The message opens with the first name followed by ", \"", so a list written with commas is
    // expected.
    EXPECT_EQ(message.rfind("missing required fields \"" + found.names[0] + "\", \"", 0), 0u);
    // The eighth name, index 7, is the last one named, followed by " and " and the count of the
    // rest.
    EXPECT_NE(message.find("\"" + found.names[7] + "\" and "), std::string::npos);
    // The ninth name must not appear anywhere in the message.
    EXPECT_EQ(message.find("\"" + found.names[8] + "\""), std::string::npos);
    EXPECT_NE(message.find(" more of " + std::string(found.type->GetName())), std::string::npos);
  }
}

}  // namespace

namespace {

// The parts of every error of `error`, as "path: message".
std::vector<std::string> Listed(const DecodeError& error) {
  // Turns each collected error into one "path: message" string, in the order Errors() holds them.
  std::vector<std::string> listed;
  for (const DecodeError::Error& e : error.Errors()) listed.push_back(e.path + ": " + e.message);
  return listed;
}

// A configuration with nine problems, each a value that fails its place.
const char* const kNineProblems = R"({"_type": "kel.vm.ConfigSpec",
  "name": 5,
  "memoryMB": 1.5,
  "colour": "red",
  "files": {"vmPathName": ["x"]},
  "deviceChange": [
    {"operation": "grow", "device": {"_type": "kel.vm.device.VirtualDisk", "key": 1,
                                     "capacityInKB": 1}},
    {"device": {"_type": "kel.vm.device.Floppy"}},
    {"device": {"_type": "kel.vm.device.VirtualDisk", "key": "k", "capacityInKB": 1}}
  ],
  "cpuFeatureMask": [{"_type": "kel.vm.ConfigSpec"}],
  "npivNodeWorldWideName": [1, "x"]
})";

}  // namespace

TEST(JsonMessages, EveryProblemOfADocumentInOnePass) {
  DecodeOptions all;
  // A limit of 0 puts no cap on the count here: all nine problems are collected in one pass.
  all.maxErrors = 0;
  try {
    Decode(kNineProblems, all);
    FAIL() << "decoded";
  } catch (const DecodeError& error) {
    const std::vector<std::string> listed = Listed(error);
    // On failure, the printed list shows which problems were merged or missed.
    ASSERT_EQ(listed.size(), 9u) << ::testing::PrintToString(listed);
    // The paths are in document order, one per problem, including an unknown field (.colour) and
    // an unknown type (.deviceChange[1].device._type).
    const char* const paths[] = {".name",
                                 ".memoryMB",
                                 ".colour",
                                 ".files.vmPathName",
                                 ".deviceChange[0].operation",
                                 ".deviceChange[1].device._type",
                                 ".deviceChange[2].device.key",
                                 ".cpuFeatureMask[0]._type",
                                 ".npivNodeWorldWideName[1]"};
    for (std::size_t i = 0; i < 9; ++i) {
      // The text before the first ':' is the path; none of these paths contains a colon.
      EXPECT_EQ(listed[i].substr(0, listed[i].find(':')), paths[i]) << listed[i];
    }
    // The first is the error's own message; lines and columns are each
    // error's (one per line here).
    EXPECT_EQ(error.Message(), error.Errors()[0].message);
    EXPECT_EQ(error.Path(), ".name");
    for (std::size_t i = 0; i + 1 < error.Errors().size(); ++i) {
      if (i == 4) continue;  // the operation's line holds the device's start too
      EXPECT_LT(error.Errors()[i].line, error.Errors()[i + 1].line);
    }
    // what() adds a count of the remaining errors: nine in all gives "(and 8 more errors)".
    EXPECT_NE(std::string(error.what()).find("(and 8 more errors)"), std::string::npos);
  }
  // The limit: as many as asked, then the decode stops; one by default.
  for (const std::size_t limit : {std::size_t{1}, std::size_t{3}}) {
    DecodeOptions some;
    some.maxErrors = limit;
    try {
      Decode(kNineProblems, some);
      FAIL() << "decoded";
    } catch (const DecodeError& error) {
      EXPECT_EQ(error.Errors().size(), limit);
      EXPECT_EQ(error.Path(), ".name");
    }
  }
  try {
    // Default options stop at the first error, so only the wrong type of "name" is reported.
    Decode(kNineProblems);
    FAIL() << "decoded";
  } catch (const DecodeError& error) {
    EXPECT_EQ(Listed(error), std::vector<std::string>{".name: expected a string, found a number"});
  }
}

TEST(JsonMessages, MalformedTextStopsAPassAtOnce) {
  DecodeOptions all;
  all.maxErrors = 0;
  try {
    // The number given for "name" is recorded and the pass continues. The misspelt literal then
    // ends it, so the "numCPUs" field after it is never examined.
    Decode(SPEC R"("name": 5, "memoryMB": tru, "numCPUs": "x"})", all);
    FAIL() << "decoded";
  } catch (const DecodeError& error) {
    const std::vector<std::string> listed = Listed(error);
    ASSERT_EQ(listed.size(), 2u) << ::testing::PrintToString(listed);
    EXPECT_EQ(listed[0], ".name: expected a string, found a number");
    // Only the prefix of the second message is checked, since the full wording is covered by the
    // malformed-text test.
    EXPECT_EQ(listed[1].rfind(".memoryMB: malformed JSON", 0), 0u) << listed[1];
  }
}

TEST(JsonMessages, LenientDecodesLeaveWhatDoesNotFitUnset) {
  DecodeOptions lenient;
  lenient.strict = false;
  std::vector<Warning> warnings;
  // Each part of this document fails differently: a string for an integer, an unknown type, a
  // number as an array item, and a type that does not fit the declared one. The valid parts must
  // survive.
  const auto value = Decode(R"({"_type": "kel.vm.ConfigSpec", "name": "web", "memoryMB": "x",
    "files": {"_type": "kel.vm.NoSuchInfo", "vmPathName": "a"},
    "deviceChange": [{"device": {"_type": "kel.vm.device.VirtualDisk", "key": 1}}, 5,
                     {"operation": "add"}],
    "cpuAllocation": {"shares": {"_type": "kel.vm.ConfigSpec"}}})",
                            lenient, &warnings);
  // A lenient decode still returns a value, made of whatever fitted.
  ASSERT_NE(value, nullptr);
  // Encoding the result back to JSON shows which fields ended up set.
  const std::string text = Kel::Json::Encode(*value);
  EXPECT_NE(text.find(R"("name":"web")"), std::string::npos) << text;
  // The dropped memoryMB and the files object with an unknown type are both absent from the
  // output.
  EXPECT_EQ(text.find("memoryMB"), std::string::npos) << text;
  EXPECT_EQ(text.find("files"), std::string::npos) << text;
  // The third device change is kept even though the second item, a bare 5, was left out.
  EXPECT_NE(text.find(R"("operation":"add")"), std::string::npos) << text;
  std::vector<std::string> dropped;
  // Only Dropped warnings are counted; any other kind of warning in the list is ignored here.
  for (const Warning& w : warnings) {
    if (w.kind == Warning::Kind::Dropped) dropped.push_back(w.path + ": " + w.message);
  }
  // There are four dropped values, in document order.
  ASSERT_EQ(dropped.size(), 4u) << ::testing::PrintToString(dropped);
  EXPECT_EQ(dropped[0], ".memoryMB: expected an integer, found a string; the field is left unset");
  EXPECT_EQ(dropped[1].rfind(".files._type: unknown type \"kel.vm.NoSuchInfo\"", 0), 0u)
      << dropped[1];
  EXPECT_NE(dropped[1].find("; the field is left unset"), std::string::npos);
  // An array item that does not fit is left out, and the message names its original index, 1.
  EXPECT_EQ(dropped[2],
            ".deviceChange[1]: expected an object, found a number; the item is left out");
  EXPECT_EQ(dropped[3].rfind(".cpuAllocation.shares._type: type kel.vm.ConfigSpec does not fit", 0),
            0u)
      << dropped[3];
  // Every warning carries a line number greater than zero.
  for (const Warning& w : warnings) EXPECT_GT(w.line, 0u) << w.message;
}

TEST(JsonMessages, AKeyGivenTwiceIsAnErrorWhateverItIs) {
  const Case cases[] = {
      {R"({"_type": "kel.vm.VirtualHardware", @"_type": "kel.vm.VirtualHardware", "numCPU": 1,
          "memoryMB": 2})",
       R"(duplicate key "_type")", "._type"},
      {R"({"numCPU": 1, "_type": "kel.vm.VirtualHardware", @"_type": "kel.vm.VirtualHardware",
          "memoryMB": 2})",
       R"(duplicate key "_type")", "._type"},
      {SPEC R"("files": {"_type": "kel.vm.FileInfo", @"\u005ftype": "kel.vm.FileInfo"}})",
       R"(duplicate key "_type")", ".files._type"},
      {R"({"_type": "kel.TaskInfo", "key": "k", "task": {"_type": "pyrm.MoRef",
          @"_type": "pyrm.MoRef", "type": "Task", "value": "t"}})",
       R"(duplicate key "_type")", ".task._type"},
      {R"({"_type": "kel.TaskInfo", "key": "k", "result": {"_type": "int", @"_type": "int",
          "_value": 1}})",
       R"(duplicate key "_type")", ".result._type"},
      {SPEC R"("name": "a", @"name": "b"})", R"(duplicate field "name")", ".name"},
  };
  DecodeOptions lenient;
  lenient.strict = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    // Each case is refused the same way whether strict or lenient, so leniency never hides a
    // duplicate.
    ExpectError(c);
    ExpectError(c, lenient);
  }
  // An unknown key: an error at its first sight in strict decodes, at its
  // second in lenient ones.
  ExpectError({SPEC R"("colour": 1, @"colour": 2})", R"(duplicate key "colour")", ".colour"},
              lenient);
  // A key after a late "_type" that moved the object into a subtype.
  ExpectError({R"({"key": 1, "x": 1, "_type": "kel.vm.device.VirtualDisk", @"x": 2})",
               R"(duplicate key "x")", ".x"},
              lenient, Pyrm::GetType<Kel::Vm::Device::VirtualDevice>());
}

TEST(JsonMessages, ControlCharactersOfTheDocumentAreShownEscaped) {
  // The parts keep the document's text; what() shows it escaped, so that a
  // document cannot drive the terminal a message is printed on.
  DecodeOptions lenient;
  // Leniency turns the two unknown keys into warnings, so their paths can be examined.
  lenient.strict = false;
  std::vector<Warning> warnings;
  Decode(SPEC "\"na\\u001b[31mme\": 1, \"\\u0007\": 2}", lenient, &warnings);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0].path, ".na\x1b[31mme");
  EXPECT_EQ(Kel::Json::ShownText(warnings[0].path), ".na\\u001b[31mme");
  EXPECT_EQ(warnings[1].path, ".\x07");
  try {
    // The default strict decode is refused at the unknown key; the guestId value before it also
    // holds control characters. The error's path keeps the raw two-byte sequence.
    Decode(SPEC "\"guestId\": \"\\u001b]0;title\\u0007\", \"n\\u009bm\": \"\\n\"}");
    FAIL() << "decoded";
  } catch (const DecodeError& error) {
    const std::string what = error.what();
    // The cast to unsigned char lets bytes from 0x80 upward pass this check, so only control bytes
    // below 0x20 fail it.
    for (char c : what) EXPECT_GE(static_cast<unsigned char>(c), 0x20u) << what;
    EXPECT_NE(what.find("\\u009b"), std::string::npos) << what;
    EXPECT_EQ(error.Path(), ".n\xc2\x9bm");
  }
  EXPECT_EQ(Kel::Json::ShownText("a\nb\x1b\x7f\xc2\x9b\xc3\xa9"),
            "a\\nb\\u001b\\u007f\\u009b\xc3\xa9");
}

TEST(JsonMessages, ADocumentMayLeaveOutAnyReference) {
  // A required reference left out: no error, and no warning when lenient
  // (only a template, whose partial comparison still looks at it, says so);
  // a required value left out is a warning when lenient.
  const char* const json = R"({"_type": "kel.vm.device.VirtualDeviceSpec"})";
  // The device field is left out, yet a strict decode does not throw.
  EXPECT_NO_THROW(Decode(json));
  DecodeOptions lenient;
  lenient.strict = false;
  std::vector<Warning> warnings;
  // Nothing is said about the missing reference, even in a lenient decode.
  Decode(json, lenient, &warnings);
  EXPECT_TRUE(warnings.empty()) << warnings.front().message;
  // The warning list is reused; it is empty at this point, since the previous decode added
  // nothing.
  Decode(R"({"_type": "kel.vm.VirtualHardware", "numCPU": 1})", lenient, &warnings);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].message,
            "missing required field \"memoryMB\" of kel.vm.VirtualHardware (keeps its default)");
  warnings.clear();
  DecodeOptions templ;
  // Only allowMissingRequired is set on these options, which reports the left-out reference as a
  // warning at ".device".
  templ.allowMissingRequired = true;
  Decode(json, templ, &warnings);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].path, ".device");
}
