// Why an object does not match a partial template (Kel::Change::Explain):
// a table of templates against one configuration, and every field of every
// class of the catalogue changed on its own. The explanation is empty
// exactly when _IsEqual with the partial flag says yes, but for NaNs, which
// match NaNs here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kel/TaskInfo.h"
#include "kel/change/Patch.h"
#include "kel/json/Json.h"
#include "kel/vm/ConfigSpec.h"
#include "kel/vm/device/VirtualSCSIController.h"
#include "pyrm/Pyrm.h"
#include "strob/Strob.h"
#include "support/Graph.h"
#include "support/TestSupport.h"

namespace {

using Kel::Change::Explain;
using Kel::Vm::ConfigSpec;
using Pyrm::Any;
using Pyrm::DataObject;
using Pyrm::DataObjectType;
using Strob::Ref;
using Paths = std::vector<std::string>;

constexpr const char* kSpec = R"({
  "name": "web-01", "memoryMB": 4096, "npivNodeWorldWideName": [1, 2, 3],
  "deviceChange": [
    {"operation": "add", "device": {"_type": "kel.vm.device.VirtualDisk", "key": 2000,
                                    "capacityInKB": 1024}},
    {"operation": "edit", "device": {"_type": "kel.vm.device.VirtualDisk", "key": 2001,
                                     "capacityInKB": 2048}}]})";

// Templates are written by hand and leave out required fields: read
// leniently, those keep their defaults (and are compared all the same).
Ref<ConfigSpec> Template(const std::string& json) {
  Kel::Json::DecodeOptions options;
  options.strict = false;
  return Kel::Json::DecodeAs<ConfigSpec>(json, options);
}

TEST(Explain, TemplatesOfAConfiguration) {
  const std::string disk2001 =
      R"({"operation": "edit", "device": {"_type": "kel.vm.device.VirtualDisk", "key": 2001,
          "capacityInKB": 2048}})";
  const std::pair<std::string, Paths> cases[] = {
      {"{}", {}},
      {R"({"name": "web-01", "npivNodeWorldWideName": [1, 2, 3]})", {}},
      {R"({"name": "db-01", "memoryMB": 1})", {".name", ".memoryMB"}},
      {R"({"numCPUs": 2})", {".numCPUs"}},
      {R"({"npivNodeWorldWideName": [1, 2]})", {".npivNodeWorldWideName"}},
      {R"({"npivNodeWorldWideName": []})", {}},
      {R"({"deviceChange": [{}]})", {".deviceChange"}},
      // A required reference left out of a template does not match.
      {R"({"deviceChange": [{}, {}]})", {".deviceChange[0].device", ".deviceChange[1].device"}},
      // Nor does a required value: capacityInKB keeps its default.
      {R"({"deviceChange": [{"device": {"_type": "kel.vm.device.VirtualDisk", "key": 2000}}, )" +
           disk2001 + "]}",
       {".deviceChange[0].device.capacityInKB"}},
      {R"({"name": "x", "deviceChange": [{"device": {"_type": "kel.vm.device.VirtualCdrom",
           "key": 2000}}, )" +
           disk2001 + "]}",
       {".name", ".deviceChange[0].device"}},
      {R"({"deviceChange": [{"operation": "remove", "device": {"_type":
           "kel.vm.device.VirtualDisk", "key": 2000, "capacityInKB": 1024}}, )" +
           disk2001 + "]}",
       {".deviceChange[0].operation"}},
  };
  const Ref<ConfigSpec> spec = Kel::Json::DecodeAs<ConfigSpec>(kSpec);
  for (const auto& [json, expected] : cases) {
    SCOPED_TRACE(json);
    const Ref<ConfigSpec> pattern = Template(json);
    EXPECT_EQ(Explain(*spec, *pattern), expected);
    EXPECT_EQ(spec->_IsEqual(pattern.get(), true), expected.empty());
  }
  // The root itself: objects of other classes, arrays of other lengths.
  const Ref<Any> disk =
      Kel::Json::Decode(R"({"_type": "kel.vm.device.VirtualDisk", "key": 1, "capacityInKB": 1})");
  EXPECT_EQ(Explain(*spec, *disk), Paths{""});
  const Ref<Any> two = Kel::Json::Decode(R"({"_type": "long[]", "_value": [1, 2]})");
  const Ref<Any> three = Kel::Json::Decode(R"({"_type": "long[]", "_value": [1, 2, 3]})");
  EXPECT_EQ(Explain(*two, *three), Paths{""});
  EXPECT_EQ(Explain(*three, *three), Paths{});
}

// Templates as documents (MatchTemplate): the required fields the text
// left out match anything; under the object model's rule they are compared
// with their defaults and named. The same templates as the table above,
// where the object model's rule made them depart.
TEST(MatchTemplate, RequiredFieldsLeftOutMatchAnything) {
  struct Case {
    const char* json;
    Paths paths;       // by default
    Paths modelPaths;  // under the object model's rule
    Paths defaulted;
  };
  const Case cases[] = {
      {"{}", {}, {}, {}},
      {R"({"deviceChange": [{}, {}]})",
       {},
       {".deviceChange[0].device", ".deviceChange[1].device"},
       {".deviceChange[0].device", ".deviceChange[1].device"}},
      {R"({"deviceChange": [{"device": {"_type": "kel.vm.device.VirtualDisk", "key": 2000}}, {}]})",
       {},
       {".deviceChange[0].device.capacityInKB", ".deviceChange[1].device"},
       {".deviceChange[0].device.capacityInKB", ".deviceChange[1].device"}},
      // Stated required fields are compared, a 0 as any value.
      {R"({"deviceChange": [{"device": {"_type": "kel.vm.device.VirtualDisk", "key": 0}}, {}]})",
       {".deviceChange[0].device.key"},
       {".deviceChange[0].device.key", ".deviceChange[0].device.capacityInKB",
        ".deviceChange[1].device"},
       {".deviceChange[0].device.capacityInKB", ".deviceChange[1].device"}},
      {R"({"name": "x", "deviceChange": [{}]})",
       {".name", ".deviceChange"},
       {".name", ".deviceChange"},
       {}},
  };
  const Ref<ConfigSpec> spec = Kel::Json::DecodeAs<ConfigSpec>(kSpec);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const Kel::Change::TemplateMatch match = Kel::Change::MatchTemplate(*spec, c.json);
    EXPECT_EQ(match.paths, c.paths);
    EXPECT_TRUE(match.defaulted.empty());
    EXPECT_EQ(match.Matches(), c.paths.empty());
    Kel::Change::TemplateOptions model;
    model.objectModelRule = true;
    const Kel::Change::TemplateMatch strict = Kel::Change::MatchTemplate(*spec, c.json, model);
    EXPECT_EQ(strict.paths, c.modelPaths);
    EXPECT_EQ(strict.defaulted, c.defaulted);
    EXPECT_EQ(strict.paths, Explain(*spec, *Template(c.json)));  // the object model's answer
  }
  // The disk of doc/changes.md: a template that leaves out the key matches.
  const Ref<Any> disk = Kel::Json::Decode(
      R"({"_type": "kel.vm.device.VirtualDisk", "key": 2000, "capacityInKB": 16777216})");
  EXPECT_TRUE(Kel::Change::MatchTemplate(
                  *disk, R"({"_type":"kel.vm.device.VirtualDisk","capacityInKB":16777216})")
                  .Matches());
  EXPECT_EQ(Kel::Change::MatchTemplate(*disk, R"({"capacityInKB": 1})").paths,
            Paths{".capacityInKB"});
}

TEST(MatchTemplate, TextThatIsNoTemplateOfTheType) {
  const Ref<ConfigSpec> spec = Kel::Json::DecodeAs<ConfigSpec>(kSpec);
  const std::pair<const char*, const char*> refused[] = {
      {R"({"colour": "red"})", "unknown field \"colour\""},
      {"\n  null", "2:3: expected an object, found null"},
      {R"({"_type": "kel.vm.device.VirtualDisk"})", "kel.vm.ConfigSpec"},
      {R"({"name": )", "malformed JSON"},
  };
  for (const auto& [text, message] : refused) {
    SCOPED_TRACE(text);
    try {
      Kel::Change::MatchTemplate(*spec, text);
      ADD_FAILURE() << "matched";
    } catch (const Kel::Json::DecodeError& e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
  }
  // Lenient: unknown fields are warnings (the left-out fields are not).
  Kel::Change::TemplateOptions lenient;
  lenient.decode.strict = false;
  std::vector<Kel::Json::Warning> warnings;
  const auto match = Kel::Change::MatchTemplate(
      *spec, R"({"colour": "red", "deviceChange": [{}, {}]})", lenient, &warnings);
  EXPECT_TRUE(match.Matches());
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].path, ".colour");
}

// Every class of the catalogue, filled: it matches itself as a template;
// with one field changed, the explanation names that field (the field of
// the object) or agrees with _IsEqual (the field of the template, where an
// unset optional matches anything).
TEST(Explain, EveryFieldOfEveryClass) {
  graph::AddEnumArray<Kel::TaskInfo::State>();
  graph::AddEnumArray<Kel::Vm::Device::VirtualSCSIController::Sharing>();
  const std::vector<DataObjectType*> types = graph::DataTypes("kel.");
  ASSERT_EQ(types.size(), 2830u);
  std::size_t failures = 0;
  std::size_t changed = 0;
  auto fail = [&](const std::string& message) {
    if (++failures <= 20) ADD_FAILURE() << message;
  };
  for (DataObjectType* type : types) {
    graph::Builder::Options options;
    options.maxDepth = 2;
    options.derived = true;
    graph::Builder builder(options);
    Ref<DataObject> filled(builder.NewData(*type));
    ASSERT_TRUE(filled) << type->GetName();
    if (!Explain(*filled, *filled).empty()) fail(std::string(type->GetName()) + " against itself");
    for (std::size_t i = 0, n = type->GetAllFieldCount(); i < n; ++i) {
      const Pyrm::FieldInfo& field = type->GetAllField(i);
      Ref<DataObject> copy = Pyrm::Clone(filled);
      if (!graph::Mutate(copy.get(), field)) continue;
      ++changed;
      const std::string where = std::string(type->GetName()) + "." + field.name;
      const Paths named{std::string(".") + field.name};
      const Paths asObject = Explain(*copy, *filled);
      if (asObject != named) {
        fail(where + ": as the object, explained as " + ::testing::PrintToString(asObject));
      }
      const Paths asTemplate = Explain(*filled, *copy);
      if (asTemplate.empty() != filled->_IsEqual(copy.get(), true) ||
          (!asTemplate.empty() && asTemplate != named)) {
        fail(where + ": as the template, explained as " + ::testing::PrintToString(asTemplate));
      }
    }
  }
  EXPECT_EQ(failures, 0u) << "fields failing (the first 20 are shown)";
  EXPECT_GT(changed, 10000u);
}

// Random graphs against random templates made from them: optionals
// cleared, fields changed, deep in the graph. Explain and _IsEqual agree.
TEST(Explain, AgreesWithThePartialFlagOnRandomGraphs) {
  const std::vector<DataObjectType*> types = graph::DataTypes("kel.");
  std::size_t matched = 0;
  std::size_t departed = 0;
  for (unsigned long seed = 1; seed <= 1500; ++seed) {
    graph::SeededSource source(seed);
    graph::Builder::Options options;
    options.maxDepth = 4;
    options.maxObjects = 100;
    options.nan = false;
    graph::Builder builder(&source, options);
    DataObjectType* type = types[source.Pick(static_cast<unsigned>(types.size()))];
    Ref<DataObject> object(builder.NewData(*type));
    if (!object) continue;
    Ref<DataObject> pattern = Pyrm::Clone(object);
    // Change the template at a few places below the root.
    for (const graph::Place& place : graph::Places(pattern.get())) {
      auto* data = dynamic_cast<DataObject*>(place.value);
      if (data == nullptr || data->_GetDataType() == nullptr) continue;
      const DataObjectType* dataType = data->_GetDataType();
      if (dataType->GetAllFieldCount() == 0 || source.Pick(4) != 0) continue;
      const Pyrm::FieldInfo& field =
          dataType->GetAllField(source.Pick(static_cast<unsigned>(dataType->GetAllFieldCount())));
      if (graph::IsOptional(field) && source.Pick(2) == 0) {
        graph::ClearOptional(data, field);
      } else {
        graph::Mutate(data, field);
      }
      break;  // the places below changed: walk no further
    }
    const Paths paths = Explain(*object, *pattern);
    const bool equal = object->_IsEqual(pattern.get(), true);
    ASSERT_EQ(paths.empty(), equal) << "seed " << seed << ": " << ::testing::PrintToString(paths);
    (equal ? matched : departed) += 1;
  }
  EXPECT_GT(matched, 100u);
  EXPECT_GT(departed, 100u);
}

}  // namespace

namespace {

// A NaN of the template matches a NaN of the object (the JSON form has one
// NaN), where _IsEqual finds them unequal: in a field, an element, a boxed
// value. A NaN against a number still departs.
TEST(Explain, ANaNMatchesANaN) {
  struct Case {
    const char* object;
    const char* pattern;
    Paths paths;
  };
  const Case cases[] = {
      {R"({"_type": "kel.option.FloatOption", "min": "NaN", "max": 1, "defaultValue": 2})",
       R"({"_type": "kel.option.FloatOption", "min": "NaN", "max": 1, "defaultValue": 2})",
       {}},
      {R"({"_type": "kel.option.FloatOption", "min": "NaN", "max": 1, "defaultValue": 2})",
       R"({"_type": "kel.option.FloatOption", "min": 0, "max": 1, "defaultValue": "NaN"})",
       {".min", ".defaultValue"}},
      {R"({"_type": "kel.option.OptionValue", "key": "k",
           "value": {"_type": "double[]", "_value": [1, "NaN"]}})",
       R"({"_type": "kel.option.OptionValue", "key": "k",
           "value": {"_type": "double[]", "_value": [1, "NaN"]}})",
       {}},
      {R"({"_type": "kel.option.OptionValue", "key": "k",
           "value": {"_type": "double", "_value": "NaN"}})",
       R"({"_type": "kel.option.OptionValue", "key": "k",
           "value": {"_type": "double", "_value": "NaN"}})",
       {}},
      {R"({"_type": "kel.option.OptionValue", "key": "k",
           "value": {"_type": "double", "_value": "NaN"}})",
       R"({"_type": "kel.option.OptionValue", "key": "k",
           "value": {"_type": "float", "_value": "NaN"}})",
       {".value"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    const Ref<Any> object = Kel::Json::Decode(c.object);
    const Ref<Any> pattern = Kel::Json::Decode(c.pattern);
    EXPECT_EQ(Explain(*object, *pattern), c.paths);
  }
}

}  // namespace
