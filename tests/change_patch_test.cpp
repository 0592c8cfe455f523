// Applying RFC 6902 patches to objects (Kel::Change::ApplyPatch): a table
// of patches that apply and one of patches that do not (each failing after
// earlier operations changed the object, which must then be as it was, the
// same objects in the same places), allocation failure at every point, and
// the whole catalogue patched from the codec's JSON of filled objects.
#include <gtest/gtest.h>
#include <simdjson.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "kel/TaskInfo.h"
#include "kel/change/Patch.h"
#include "kel/json/Json.h"
#include "kel/vm/ConfigSpec.h"
#include "kel/vm/SnapshotTree.h"
#include "kel/vm/device/VirtualDeviceSpec.h"
#include "kel/vm/device/VirtualDisk.h"
#include "kel/vm/device/VirtualSCSIController.h"
#include "pyrm/Pyrm.h"
#include "strob/Strob.h"
#include "support/FailingAllocator.h"
#include "support/Graph.h"
#include "support/TestSupport.h"

namespace {

using Kel::Change::ApplyPatch;
using Kel::Change::PatchError;
using Kel::Vm::ConfigSpec;
using Pyrm::Any;
using Pyrm::DataObject;
using Pyrm::DataObjectType;
using Strob::Ref;

constexpr const char* kSpec = R"({
  "name": "web-01", "memoryMB": 4096, "npivNodeWorldWideName": [1, 2, 3],
  "deviceChange": [
    {"operation": "add", "device": {"_type": "kel.vm.device.VirtualDisk", "key": 2000,
                                    "capacityInKB": 1024}},
    {"operation": "edit", "device": {"_type": "kel.vm.device.VirtualDisk", "key": 2001,
                                     "capacityInKB": 2048, "iofilter": ["a", "b"]}}]})";

Ref<ConfigSpec> Spec(const char* json = kSpec) { return Kel::Json::DecodeAs<ConfigSpec>(json); }

std::string DiffText(const Any* a, Any* b) {
  std::string text;
  for (const std::string& path : graph::Diff(a, b, "")) text += " '" + path + "'";
  return text;
}

::testing::AssertionResult StrictlyEqual(const Any* a, Any* b) {
  if (a->_IsEqual(b, false) && b->_IsEqual(const_cast<Any*>(a), false)) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "differs at" << DiffText(a, b) << "\n  "
                                       << Kel::Json::Encode(a) << "\n  " << Kel::Json::Encode(b);
}

// Every object of the graph, in a fixed order: an unchanged graph holds the
// same objects in the same places.
std::vector<const Any*> Objects(Any* root) {
  std::vector<const Any*> objects;
  for (const graph::Place& place : graph::Places(root)) objects.push_back(place.value);
  return objects;
}

struct Applies {
  const char* name;
  const char* patch;
  const char* expected;  // the ConfigSpec after the patch, as JSON
};

TEST(ApplyPatch, OperationsOfEveryKind) {
  const Applies cases[] = {
      {"replace a set optional", R"([{"op": "replace", "path": "/memoryMB", "value": 8192}])",
       R"({"name": "web-01", "memoryMB": 8192, "npivNodeWorldWideName": [1, 2, 3],
           "deviceChange": "*"})"},
      {"add an unset optional, remove a set one",
       R"([{"op": "add", "path": "/numCPUs", "value": 4}, {"op": "remove", "path": "/name"}])",
       R"({"numCPUs": 4, "memoryMB": 4096, "npivNodeWorldWideName": [1, 2, 3],
           "deviceChange": "*"})"},
      {"values the codec reads: escapes, other scripts, extremes, -0",
       R"([{"op": "replace", "path": "/name", "value": "caf\u00e9 \"\u00e9\" \u2603"},
           {"op": "replace", "path": "/memoryMB", "value": -9223372036854775808},
           {"op": "add", "path": "/numCPUs", "value": -0},
           {"op": "add", "path": "/npivTemporaryDisabled", "value": false}])",
       R"({"name": "café \"é\" ☃", "memoryMB": -9223372036854775808, "numCPUs": 0,
           "npivTemporaryDisabled": false, "npivNodeWorldWideName": [1, 2, 3],
           "deviceChange": "*"})"},
      {"null unsets an optional", R"([{"op": "add", "path": "/name", "value": null}])",
       R"({"memoryMB": 4096, "npivNodeWorldWideName": [1, 2, 3], "deviceChange": "*"})"},
      {"insert an item at the front, then append one",
       R"([{"op": "add", "path": "/deviceChange/0", "value": {"operation": "remove"}},
           {"op": "add", "path": "/deviceChange/-", "value": null}])",
       R"({"name": "web-01", "memoryMB": 4096, "npivNodeWorldWideName": [1, 2, 3],
           "deviceChange": [{"operation": "remove"}, "*0", "*1", null]})"},
      {"remove an item, change a leaf of the other",
       R"([{"op": "remove", "path": "/deviceChange/0"},
           {"op": "replace", "path": "/deviceChange/0/device/key", "value": 3000},
           {"op": "replace", "path": "/deviceChange/0/operation", "value": "remove"}])",
       R"({"name": "web-01", "memoryMB": 4096, "npivNodeWorldWideName": [1, 2, 3],
           "deviceChange": [{"operation": "remove", "device": {"_type":
             "kel.vm.device.VirtualDisk", "key": 3000, "capacityInKB": 2048,
             "iofilter": ["a", "b"]}}]})"},
      {"reorder with move",
       R"([{"op": "move", "from": "/deviceChange/1", "path": "/deviceChange/0"}])",
       R"({"name": "web-01", "memoryMB": 4096, "npivNodeWorldWideName": [1, 2, 3],
           "deviceChange": ["*1", "*0"]})"},
      {"copy an item to the end, and a device into another",
       R"([{"op": "copy", "from": "/deviceChange/0", "path": "/deviceChange/-"},
           {"op": "copy", "from": "/deviceChange/1/device", "path": "/deviceChange/0/device"}])",
       R"({"name": "web-01", "memoryMB": 4096, "npivNodeWorldWideName": [1, 2, 3],
           "deviceChange": [{"operation": "add", "device": {"_type":
             "kel.vm.device.VirtualDisk", "key": 2001, "capacityInKB": 2048,
             "iofilter": ["a", "b"]}}, "*1", "*0"]})"},
      {"a device of another type", R"([{"op": "replace", "path": "/deviceChange/0/device",
           "value": {"_type": "kel.vm.device.VirtualCdrom", "key": 3}}])",
       R"({"name": "web-01", "memoryMB": 4096, "npivNodeWorldWideName": [1, 2, 3],
           "deviceChange": [{"operation": "add", "device": {"_type":
             "kel.vm.device.VirtualCdrom", "key": 3}}, "*1"]})"},
      {"plain array items",
       R"([{"op": "add", "path": "/npivNodeWorldWideName/1", "value": 9},
           {"op": "remove", "path": "/npivNodeWorldWideName/0"},
           {"op": "replace", "path": "/npivNodeWorldWideName/2", "value": 7},
           {"op": "add", "path": "/npivPortWorldWideName/-", "value": 5},
           {"op": "test", "path": "/npivNodeWorldWideName/0", "value": 9},
           {"op": "remove", "path": "/deviceChange/1/device/iofilter/0"}])",
       R"({"name": "web-01", "memoryMB": 4096, "npivNodeWorldWideName": [9, 2, 7],
           "npivPortWorldWideName": [5], "deviceChange": ["*0", {"operation": "edit", "device":
           {"_type": "kel.vm.device.VirtualDisk", "key": 2001, "capacityInKB": 2048,
            "iofilter": ["b"]}}]})"},
      {"items into a null array, boxed values in any fields",
       R"([{"op": "add", "path": "/extraConfig/0",
            "value": {"key": "a", "value": {"_type": "int", "_value": 1}}},
           {"op": "add", "path": "/extraConfig/-", "value": {"key": "b"}},
           {"op": "test", "path": "/extraConfig/0/value", "value": {"_type": "int", "_value": 1}}])",
       R"({"name": "web-01", "memoryMB": 4096, "npivNodeWorldWideName": [1, 2, 3],
           "deviceChange": "*", "extraConfig": [{"key": "a", "value": {"_type": "int",
           "_value": 1}}, {"key": "b"}]})"},
      {"whole arrays", R"([{"op": "replace", "path": "/npivNodeWorldWideName", "value": [4]},
           {"op": "remove", "path": "/deviceChange"}])",
       R"({"name": "web-01", "memoryMB": 4096, "npivNodeWorldWideName": [4]})"},
      {"values move and copy across fields, through their JSON",
       R"([{"op": "move", "from": "/name", "path": "/annotation"},
           {"op": "copy", "from": "/memoryMB", "path": "/numCoresPerSocket"},
           {"op": "copy", "from": "/npivNodeWorldWideName/2", "path": "/memoryMB"},
           {"op": "move", "from": "/deviceChange/0/operation", "path": "/deviceChange/1/operation"},
           {"op": "test", "path": "/annotation", "value": "web-01"}])",
       R"({"annotation": "web-01", "numCoresPerSocket": 4096, "memoryMB": 3,
           "npivNodeWorldWideName": [1, 2, 3], "deviceChange": [{"device": {"_type":
           "kel.vm.device.VirtualDisk", "key": 2000, "capacityInKB": 1024}}, {"operation":
           "add", "device": {"_type": "kel.vm.device.VirtualDisk", "key": 2001,
           "capacityInKB": 2048, "iofilter": ["a", "b"]}}]})"},
      {"the root replaced, then tested",
       R"([{"op": "replace", "path": "", "value": {"name": "db~/01"}},
           {"op": "test", "path": "", "value": {"_type": "kel.vm.ConfigSpec", "name": "db~/01"}},
           {"op": "test", "path": "/name", "value": "db~/01"}])",
       R"({"name": "db~/01"})"},
      {"test and unknown members are read, moving to itself changes nothing",
       R"([{"op": "test", "path": "/deviceChange/1/device",
            "value": {"_type": "kel.vm.device.VirtualDisk", "key": 2001,
                      "capacityInKB": 2048, "iofilter": ["a", "b"]}, "note": [1, {"x": 2}]},
           {"op": "move", "from": "/memoryMB", "path": "/memoryMB"}])",
       kSpec},
  };
  for (const Applies& c : cases) {
    SCOPED_TRACE(c.name);
    Ref<ConfigSpec> spec = Spec();
    // "*" in the expected JSON stands for the fixture's deviceChange,
    // "*0" and "*1" for its items.
    const Ref<ConfigSpec> original = Spec();
    std::string expectedText = c.expected;
    auto item = [&](int i) {
      return Kel::Json::Encode(original->GetDeviceChange()->at(static_cast<std::size_t>(i)));
    };
    auto fill = [&](const std::string& mark, const std::string& with) {
      for (std::size_t at; (at = expectedText.find(mark)) != std::string::npos;) {
        expectedText.replace(at, mark.size(), with);
      }
    };
    fill("\"*0\"", item(0));
    fill("\"*1\"", item(1));
    fill("\"*\"", "[" + item(0) + "," + item(1) + "]");
    Ref<ConfigSpec> expected = Spec(expectedText.c_str());
    try {
      ApplyPatch(*spec, c.patch);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
      continue;
    }
    EXPECT_TRUE(StrictlyEqual(spec.get(), expected.get()));
  }
}

TEST(ApplyPatch, MovesTheObjectItselfAndChangesSharedObjectsForEveryHolder) {
  Ref<ConfigSpec> spec = Spec();
  auto* changes = spec->GetDeviceChange();
  const Any* first = changes->at(0);
  const Any* second = changes->at(1);
  const Any* disk = changes->at(1)->device;
  // One object in two places: a change through one place shows in both.
  changes->at(0)->SetDevice(changes->at(1)->device);
  ApplyPatch(*spec, R"([{"op": "move", "from": "/deviceChange/0", "path": "/deviceChange/-"},
                        {"op": "replace", "path": "/deviceChange/0/device/key", "value": 7}])");
  EXPECT_EQ(changes->at(0), second);
  EXPECT_EQ(changes->at(1), first);
  EXPECT_EQ(changes->at(0)->device, disk);
  EXPECT_EQ(changes->at(1)->device->key, 7);
  // A copy shares nothing.
  ApplyPatch(*spec, R"([{"op": "copy", "from": "/deviceChange/0", "path": "/deviceChange/0"}])");
  EXPECT_NE(changes->at(0), changes->at(1));
  EXPECT_NE(changes->at(0)->device, disk);
  EXPECT_TRUE(StrictlyEqual(changes->at(0), changes->at(1)));
}

struct Refused {
  const char* name;
  const char* operation;  // the failing operation, after kChanges
  const char* message;    // part of what()
};

// Operations that apply and change every kind of place, so that a failing
// operation after them shows that all of them are taken back.
constexpr const char* kChanges = R"(
  {"op": "replace", "path": "/memoryMB", "value": 1},
  {"op": "remove", "path": "/name"},
  {"op": "add", "path": "/annotation", "value": "x"},
  {"op": "add", "path": "/deviceChange/0", "value": {"operation": "remove"}},
  {"op": "remove", "path": "/deviceChange/1"},
  {"op": "move", "from": "/deviceChange/1", "path": "/deviceChange/0"},
  {"op": "replace", "path": "/deviceChange/0/device", "value": {"_type": "kel.vm.device.VirtualCdrom", "key": 1}},
  {"op": "replace", "path": "/deviceChange/1/operation", "value": "edit"},
  {"op": "add", "path": "/npivNodeWorldWideName/0", "value": 0},
  {"op": "remove", "path": "/npivNodeWorldWideName/3"},
  {"op": "add", "path": "/npivPortWorldWideName/0", "value": 0},
  {"op": "add", "path": "/extraConfig/-", "value": {"key": "k"}},
  {"op": "copy", "from": "/extraConfig/0", "path": "/extraConfig/0"},
  {"op": "remove", "path": "/deviceChange/1/operation"},
  {"op": "replace", "path": "/deviceChange/0/device/key", "value": 9},
  {"op": "replace", "path": "/extraConfig/0/key", "value": "k2"},)";

TEST(ApplyPatch, RefusedPatchesChangeNothing) {
  const Refused cases[] = {
      {"unknown field", R"({"op": "add", "path": "/colour", "value": 1})",
       "kel.vm.ConfigSpec has no field \"colour\""},
      {"replace an unset optional", R"({"op": "replace", "path": "/numCPUs", "value": 1})",
       "no member at /numCPUs"},
      {"remove an unset optional", R"({"op": "remove", "path": "/name"})", "no member at /name"},
      {"remove a required field", R"({"op": "remove", "path": "/deviceChange/0/device/key"})",
       "required"},
      {"null for a required field",
       R"({"op": "replace", "path": "/deviceChange/0/device/key", "value": null})", "required"},
      {"index past the end", R"({"op": "add", "path": "/deviceChange/4", "value": {}})",
       "out of range"},
      {"replace past the end", R"({"op": "replace", "path": "/deviceChange/2", "value": {}})",
       "out of range for an array of length 2"},
      {"descend past the end", R"({"op": "test", "path": "/deviceChange/9/device", "value": {}})",
       "out of range"},
      {"descend just past the end",
       R"({"op": "replace", "path": "/deviceChange/2/operation", "value": "add"})",
       "index 2 is out of range for the array at /deviceChange"},
      {"leading zero", R"({"op": "remove", "path": "/deviceChange/01"})", "not an index"},
      {"\"-\" names no item", R"({"op": "remove", "path": "/npivNodeWorldWideName/-"})",
       "past the end"},
      {"failed test", R"({"op": "test", "path": "/annotation", "value": "y"})", "test failed"},
      {"failed test of an object",
       R"({"op": "test", "path": "/deviceChange/0/device", "value": {"key": 1}})", "test failed"},
      {"value of the wrong type", R"({"op": "replace", "path": "/memoryMB", "value": "lots"})",
       "bad value"},
      {"integer out of range", R"({"op": "add", "path": "/numCPUs", "value": 2147483648})",
       "bad value"},
      {"leading zero in a number", R"({"op": "add", "path": "/numCPUs", "value": 01})",
       "bad value"},
      {"unknown enumeration value",
       R"({"op": "replace", "path": "/deviceChange/0/operation", "value": "explode"})",
       "bad value"},
      {"item of the wrong type",
       R"({"op": "add", "path": "/npivNodeWorldWideName/0", "value": 1.5})", "bad value"},
      {"object of the wrong class",
       R"({"op": "add", "path": "/deviceChange/0", "value": {"_type": "kel.vm.ConfigSpec"}})",
       "bad value"},
      {"unknown member of a value",
       R"({"op": "add", "path": "/deviceChange/0", "value": {"colour": 1}})", "bad value"},
      {"inside a value", R"({"op": "add", "path": "/annotation/x", "value": 1})", "holds a value"},
      {"inside a null reference", R"({"op": "add", "path": "/files/vmPathName", "value": "x"})",
       "null"},
      {"into itself",
       R"({"op": "move", "from": "/deviceChange/0", "path": "/deviceChange/0/device"})",
       "into itself"},
      {"from nowhere", R"({"op": "copy", "from": "/numCPUs", "path": "/memoryMB"})",
       "no member at /numCPUs"},
      {"remove the root", R"({"op": "remove", "path": ""})", "root cannot be removed"},
      {"the root of another type",
       R"({"op": "replace", "path": "", "value": {"_type": "kel.vm.device.VirtualDisk", "key": 1,
           "capacityInKB": 1}})",
       "ApplyPatch(Strob::Ref<Pyrm::Any>&, ...) only"},
      {"a bad escape", R"({"op": "remove", "path": "/a~2b"})", "\"~\" is followed by"},
      {"no leading slash", R"({"op": "remove", "path": "name"})", "starts with \"/\""},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.name);
    Ref<ConfigSpec> spec = Spec();
    const Ref<ConfigSpec> before = Pyrm::Clone(spec);
    const std::vector<const Any*> objects = Objects(spec.get());
    const std::string patch = std::string("[") + kChanges + c.operation + "]";
    try {
      ApplyPatch(*spec, patch);
      ADD_FAILURE() << "applied";
    } catch (const PatchError& e) {
      EXPECT_EQ(e.Operation(), 16u) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    EXPECT_TRUE(StrictlyEqual(spec.get(), before.get()));
    EXPECT_TRUE(Objects(spec.get()) == objects) << "other objects, or in other places";
  }
}

// An item inserted at any place of an array, then the patch refused: the
// insertion is taken back at its own index, leaving the items that were
// there where they were.
TEST(ApplyPatch, RefusedPatchesTakeInsertionsBackWhereTheyWere) {
  const std::pair<const char*, const char*> cases[] = {
      {"/deviceChange/0", R"({"operation": "remove"})"},
      {"/deviceChange/1", R"({"operation": "remove"})"},
      {"/deviceChange/2", R"({"operation": "remove"})"},
      {"/deviceChange/-", R"({"operation": "remove"})"},
      {"/deviceChange/1/device/iofilter/1", R"("c")"},  // a plain array
  };
  for (const auto& [path, value] : cases) {
    SCOPED_TRACE(path);
    Ref<ConfigSpec> spec = Spec();
    const Ref<ConfigSpec> before = Pyrm::Clone(spec);
    const std::vector<const Any*> objects = Objects(spec.get());
    const std::string patch = std::string(R"([{"op": "add", "path": ")") + path +
                              R"(", "value": )" + value +
                              R"(}, {"op": "test", "path": "/name", "value": "web-02"}])";
    try {
      ApplyPatch(*spec, patch);
      ADD_FAILURE() << "applied";
    } catch (const PatchError& e) {
      EXPECT_EQ(e.Operation(), 1u) << e.what();
    }
    EXPECT_TRUE(StrictlyEqual(spec.get(), before.get()));
    EXPECT_TRUE(Objects(spec.get()) == objects) << "other objects, or in other places";
  }
}

TEST(ApplyPatch, MalformedDocumentsAreRefusedBeforeAnyChange) {
  const std::pair<const char*, const char*> cases[] = {
      {R"([{"op": "remove", "path": "/name"}, {"op": "add")", "malformed JSON"},
      {R"({"op": "remove", "path": "/name"})", "a patch is a JSON array"},
      {R"([{"op": "remove", "path": "/name"}, 5])", "operation 1: an operation is a JSON object"},
      {R"([{"op": "remove", "path": "/name"}, {"path": "/name"}])", "has no \"op\""},
      {R"([{"op": "remove", "path": "/name"}, {"op": "frobnicate", "path": ""}])",
       "unknown operation \"frobnicate\""},
      {R"([{"op": "remove", "path": "/name"}, {"op": "add", "path": "/name"}])",
       "add needs a \"value\""},
      {R"([{"op": "remove", "path": "/name"}, {"op": "move", "path": "/name"}])",
       "move needs a \"from\""},
      {R"([{"op": "remove", "path": "/name"}, {"op": "remove"}])", "has no \"path\""},
      {R"([{"op": "remove", "path": 5}])", "\"path\" is not a string"},
      {R"([{"op": "remove", "path": "/name"}] [])", "content after"},
  };
  for (const auto& [patch, message] : cases) {
    SCOPED_TRACE(patch);
    Ref<ConfigSpec> spec = Spec();
    try {
      ApplyPatch(*spec, patch);
      ADD_FAILURE() << "applied";
    } catch (const PatchError& e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
    EXPECT_TRUE(spec->name == std::string("web-01"));
  }
  Ref<ConfigSpec> spec = Spec();
  Kel::Change::PatchOptions options;
  options.maxBytes = 10;
  EXPECT_THROW(ApplyPatch(*spec, R"([{"op": "remove", "path": "/name"}])", options), PatchError);
}

TEST(ApplyPatch, ErrorsNameTheOperationAndThePath) {
  Ref<ConfigSpec> spec = Spec();
  try {
    ApplyPatch(*spec, R"([{"op": "test", "path": "/name", "value": "web-01"},
                          {"op": "replace", "path": "/deviceChange/3/device/key", "value": 1}])");
    FAIL() << "applied";
  } catch (const PatchError& e) {
    EXPECT_EQ(e.Operation(), 1u);
    EXPECT_EQ(e.Op(), "replace");
    EXPECT_EQ(e.Path(), "/deviceChange/3/device/key");
    EXPECT_STREQ(e.what(),
                 "operation 1 (replace /deviceChange/3/device/key): index 3 is out of range for "
                 "the array at /deviceChange of length 2");
  }
  try {
    ApplyPatch(*spec, R"([{"op": "move", "from": "/nothing", "path": "/name"}])");
    FAIL() << "applied";
  } catch (const PatchError& e) {
    EXPECT_EQ(e.Path(), "/nothing");
  }
}

// Where in the patch document: a value that cannot be read at the codec's
// place in it (on the value's first line and below it, wrapped or not),
// malformed JSON where it is malformed, other failures where the
// operation starts.
TEST(ApplyPatch, ErrorsGiveTheirLineAndColumnInThePatch) {
  struct Case {
    const char* name;
    const char* patch;
    std::size_t line, column;
  };
  const Case cases[] = {
      {"a value field", "[\n  {\"op\": \"replace\", \"path\": \"/memoryMB\", \"value\": \"lots\"}]",
       2, 51},
      {"an object, on a later line",
       "[{\"op\": \"add\", \"path\": \"/deviceChange/0\",\n  \"value\": {\n    \"operation\": 7}}]",
       3, 18},
      {"a plain item",
       "[{\"op\": \"add\", \"path\": \"/npivNodeWorldWideName/0\", \"value\": 1.5}]", 1, 61},
      {"malformed JSON", "[\n{\"op\": \"add\",, }]", 2, 14},
      {"a path that does not fit",
       "[{\"op\": \"remove\", \"path\": \"/name\"},\n   {\"op\": \"remove\", \"path\": "
       "\"/nosuch\"}]",
       2, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ref<ConfigSpec> spec = Spec();
    try {
      ApplyPatch(*spec, c.patch);
      ADD_FAILURE() << "applied";
    } catch (const PatchError& e) {
      EXPECT_EQ(e.Line(), c.line) << e.what();
      EXPECT_EQ(e.Column(), c.column) << e.what();
      // The codec's own position, inside the value, is not in the message.
      EXPECT_EQ(std::string(e.what()).find(" 1:"), std::string::npos) << e.what();
    }
  }
}

// Roots other than data objects: arrays and managed-object references.
TEST(ApplyPatch, RootsOfOtherKinds) {
  Ref<Kel::TaskInfo> task = Kel::Json::DecodeAs<Kel::TaskInfo>(
      R"({"key": "t", "descriptionId": "d", "state": "queued", "cancelled": false,
          "cancelable": true, "queueTime": "2024-01-01T00:00:00Z", "eventChainId": 1,
          "task": {"type": "Task", "value": "task-1"},
          "locked": [{"type": "Folder", "value": "group-1"}]})");
  ApplyPatch(*task, R"([{"op": "replace", "path": "/task/value", "value": "task-2"},
                        {"op": "test", "path": "/task/type", "value": "Task"},
                        {"op": "add", "path": "/locked/0", "value": {"type": "Host", "value": "h"}},
                        {"op": "replace", "path": "/state", "value": "running"},
                        {"op": "replace", "path": "/queueTime", "value": "2024-01-01T02:00:00+02:00"},
                        {"op": "test", "path": "/queueTime", "value": "2024-01-01T00:00:00Z"}])");
  EXPECT_EQ(task->task->GetId(), "task-2");
  EXPECT_EQ(task->locked->size(), 2u);
  EXPECT_EQ(task->state, Kel::TaskInfo::State::running);
  EXPECT_THROW(ApplyPatch(*task, R"([{"op": "replace", "path": "/task/value", "value": "x"},
                                    {"op": "remove", "path": "/task/type"}])"),
               PatchError);
  EXPECT_EQ(task->task->GetId(), "task-2");

  Ref<Any> array = Kel::Json::Decode(
      R"({"_type": "kel.vm.device.VirtualDeviceSpec[]", "_value": [{"operation": "add"}, {}]})");
  ApplyPatch(*array, R"([{"op": "move", "from": "/0", "path": "/-"},
                         {"op": "add", "path": "/0/operation", "value": "edit"}])");
  EXPECT_EQ(Kel::Json::Encode(array.get()),
            R"({"_type":"kel.vm.device.VirtualDeviceSpec[]","_value":[{"operation":"edit"},)"
            R"({"operation":"add"}]})");
  ApplyPatch(*array, R"([{"op": "replace", "path": "", "value": [{}]}])");
  EXPECT_EQ(Kel::Json::Encode(array.get()),
            R"({"_type":"kel.vm.device.VirtualDeviceSpec[]","_value":[{}]})");

  Ref<Any> moRef = Kel::Json::Decode(R"({"_type": "pyrm.MoRef", "type": "VM", "value": "vm-1"})");
  EXPECT_THROW(
      ApplyPatch(*moRef, R"([{"op": "replace", "path": "/value", "value": "a much longer id"},
                                     {"op": "replace", "path": "/type", "value": 5}])"),
      PatchError);
  EXPECT_EQ(Kel::Json::Encode(moRef.get()), R"({"_type":"pyrm.MoRef","type":"VM","value":"vm-1"})");
  ApplyPatch(*moRef, R"([{"op": "replace", "path": "", "value": {"type": "Host", "value": "h"}}])");
  EXPECT_EQ(Kel::Json::Encode(moRef.get()), R"({"_type":"pyrm.MoRef","type":"Host","value":"h"})");
}

// Values of every plain kind are read as the codec reads them: the field
// set by a patch is the field the codec decodes from the same JSON, and a
// value the codec refuses is refused. Each is then taken back when a later
// operation fails.
TEST(ApplyPatch, PlainValuesAreReadAsTheCodecReadsThem) {
  struct Case {
    const char* type;
    const char* field;
    const char* json;
  };
  const Case cases[] = {
      {"kel.option.FloatOption", "min", "0.1"},
      {"kel.option.FloatOption", "min", "3.4028235e38"},
      {"kel.option.FloatOption", "min", "1e39"},
      {"kel.option.FloatOption", "min", "1e-50"},
      {"kel.option.FloatOption", "min", "-0.0"},
      {"kel.option.FloatOption", "min", "\"NaN\""},
      {"kel.option.FloatOption", "min", "1."},
      {"kel.option.FloatOption", "min", "7"},
      {"kel.DrsStatsManager.InjectorWorkload", "slope1", "0.30000000000000004"},
      {"kel.DrsStatsManager.InjectorWorkload", "slope1", "-1E+2"},
      {"kel.DrsStatsManager.InjectorWorkload", "slope1", "\"-Infinity\""},
      {"kel.DrsStatsManager.InjectorWorkload", "slope1", ".5"},
      {"kel.TaskInfo", "queueTime", "\"2024-01-01T00:00:00.123456+05:30\""},
      {"kel.TaskInfo", "queueTime", "\"2024-01-01t00:00:00z\""},
      {"kel.TaskInfo", "queueTime", "\"2024-02-30T00:00:00Z\""},
      {"kel.TaskInfo", "startTime", "\"9999-12-31T23:59:59.999999-00:00\""},
      {"kel.TaskInfo", "startTime", "\"2024-01-01T00:00:00\""},
      {"kel.TaskInfo", "eventChainId", "-2147483648"},
      {"kel.TaskInfo", "eventChainId", "2147483648"},
      {"kel.TaskInfo", "eventChainId", "1e2"},
      {"kel.TaskInfo", "cancelled", "true"},
      {"kel.TaskInfo", "cancelled", "0"},
      {"kel.TaskInfo", "state", "\"success\""},
      {"kel.TaskInfo", "state", "\"Success\""},
      {"kel.TaskInfo", "key", "\"tab\\t\""},
      {"kel.TaskInfo", "entityName", "\"\u00e9\""},
  };
  // The codec's verdict on the value alone: a strict decode (a lenient one
  // would leave a bad value unset) that lets the other required fields go.
  Kel::Json::DecodeOptions alone;
  alone.allowMissingRequired = true;
  std::size_t refused = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + "." + c.field + " = " + c.json);
    auto* type = static_cast<DataObjectType*>(Pyrm::TypeRegistry::Find(c.type));
    ASSERT_NE(type, nullptr);
    Ref<DataObject> patched(type->CreateInstance());
    const std::string before = Kel::Json::Encode(*patched);
    const std::string op =
        std::string(R"({"op": "add", "path": "/)") + c.field + R"(", "value": )" + c.json + "}";
    Ref<Any> decoded;
    try {
      decoded = Kel::Json::Decode(
          std::string(R"({"_type": ")") + c.type + R"(", ")" + c.field + R"(": )" + c.json + "}",
          alone);
    } catch (const Kel::Json::DecodeError&) {
    }
    try {
      ApplyPatch(*patched, "[" + op + "]");
      ASSERT_TRUE(decoded) << "the codec refuses it";
      EXPECT_EQ(Kel::Json::Encode(*patched), Kel::Json::Encode(decoded.get()));
    } catch (const PatchError& e) {
      EXPECT_FALSE(decoded) << "refused: " << e.what();
      ++refused;
    }
    // Set, then taken back.
    Ref<DataObject> other(type->CreateInstance());
    EXPECT_THROW(ApplyPatch(*other, "[" + op + R"(, {"op": "remove", "path": ""}])"), PatchError);
    EXPECT_EQ(Kel::Json::Encode(*other), before);
  }
  EXPECT_GT(refused, 5u);
}

// Strings are scanned many bytes at a time: a character that ends the run
// of plain ones (an escape, a quote, a control character, a byte of a
// multi-byte character) is found wherever it falls, in a value and in a
// path, and the string reads as the codec reads it.
TEST(ApplyPatch, StringsAreReadWhereverTheirSpecialCharactersFall) {
  const char* specials[] = {"\\\"", "\\\\", "\\t", "\\u00e9", "\xc3\xa9", "\t", "\x01"};
  for (const char* special : specials) {
    for (std::size_t at = 0; at <= 40; ++at) {
      const std::string json =
          "\"" + std::string(at, 'a') + special + std::string(40 - at, 'b') + "\"";
      SCOPED_TRACE("value " + json);
      Kel::TaskInfo original;
      original.key = "k";
      Ref<DataObject> patched(static_cast<DataObject*>(original._Clone()));
      Kel::Json::DecodeOptions lenient;
      lenient.strict = false;
      Ref<Any> decoded;
      try {
        decoded = Kel::Json::Decode(R"({"_type": "kel.TaskInfo", "key": )" + json + "}", lenient);
      } catch (const Kel::Json::DecodeError&) {
      }
      try {
        ApplyPatch(*patched, R"([{"op": "replace", "path": "/key", "value": )" + json + "}]");
        ASSERT_TRUE(decoded) << "the codec refuses it";
        EXPECT_EQ(Kel::Json::Encode(*patched), Kel::Json::Encode(decoded.get()));
      } catch (const PatchError& e) {
        EXPECT_FALSE(decoded) << "refused: " << e.what();
        EXPECT_EQ(Kel::Json::Encode(*patched), Kel::Json::Encode(original));
      }
      // In a path: the field name is read unescaped (and not found).
      const std::string name = std::string(at, 'a') + special + std::string(40 - at, 'b');
      try {
        ApplyPatch(*patched, R"([{"op": "remove", "path": "/)" + name + "\"}]");
        ADD_FAILURE() << "no such field";
      } catch (const PatchError& e) {
        std::string plain;
        ASSERT_EQ(!decoded, std::string(e.what()).find("malformed JSON") != std::string::npos)
            << e.what();
        if (decoded) {
          plain = static_cast<Kel::TaskInfo*>(decoded.get())->key;
          EXPECT_EQ(e.Path(), "/" + plain);
          EXPECT_NE(e.Message().find("has no field \"" + plain + "\""), std::string::npos)
              << e.what();
        }
      }
    }
  }
}

TEST(ApplyPatch, AllocationFailureAtEveryPointChangesNothingAndLeaksNothing) {
  const std::string patch = std::string("[") + kChanges +
                            R"({"op": "add", "path": "/deviceChange/0/device/key", "value": 5}])";
  {
    Ref<ConfigSpec> warm = Spec();
    ApplyPatch(*warm, patch);  // the decoder's thread state is made once
  }
  long points = 0;
  for (long n = 1;; ++n) {
    Ref<ConfigSpec> spec = Spec();
    const Ref<ConfigSpec> before = Pyrm::Clone(spec);
    const std::vector<const Any*> objects = Objects(spec.get());
    const long live = failing::Live();
    bool threw = false;
    failing::Arm(n);
    try {
      ApplyPatch(*spec, patch);
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    const bool fired = failing::Disarm();
    if (!fired) {
      EXPECT_FALSE(threw);
      EXPECT_EQ(spec->GetDeviceChange()->at(0)->device->key, 5);
      break;
    }
    EXPECT_TRUE(threw) << "allocation " << n << " failed and the caller was not told";
    EXPECT_EQ(failing::Live(), live) << "allocation " << n << ": blocks left behind";
    EXPECT_TRUE(StrictlyEqual(spec.get(), before.get())) << "allocation " << n;
    EXPECT_TRUE(Objects(spec.get()) == objects) << "allocation " << n << ": objects moved";
    ++points;
    if (::testing::Test::HasFailure()) break;
  }
  // Every operation of the patch allocates (its decoded value, its undo
  // entry): the failing allocator is seen to reach them all.
  EXPECT_GT(points, 30);
}

// The members of a JSON object as (key, raw value), "_type" left out.
std::vector<std::pair<std::string, std::string>> Members(const std::string& json) {
  std::vector<std::pair<std::string, std::string>> members;
  simdjson::ondemand::parser parser;
  simdjson::padded_string padded(json);
  simdjson::ondemand::document doc = parser.iterate(padded);
  for (auto field : doc.get_object()) {
    const std::string key(std::string_view(field.unescaped_key()));
    simdjson::ondemand::value value = field.value();
    std::string_view raw;
    switch (value.type()) {
      case simdjson::ondemand::json_type::object:
        raw = simdjson::ondemand::object(value.get_object()).raw_json();
        break;
      case simdjson::ondemand::json_type::array:
        raw = simdjson::ondemand::array(value.get_array()).raw_json();
        break;
      default:
        raw = value.raw_json_token();
    }
    if (key != "_type") members.emplace_back(key, std::string(raw));
  }
  return members;
}

// Every class of the catalogue, filled: a patch that replaces the root of
// an empty object with the filled one's JSON, and one that adds each of
// its members, give an object strictly equal to the filled one; a patch
// that tests every member of it passes.
TEST(ApplyPatch, EveryClassOfTheCatalogue) {
  graph::AddEnumArray<Kel::TaskInfo::State>();
  graph::AddEnumArray<Kel::Vm::Device::VirtualSCSIController::Sharing>();
  const std::vector<DataObjectType*> types = graph::DataTypes("kel.");
  ASSERT_EQ(types.size(), 2830u);
  std::size_t failures = 0;
  std::size_t members = 0;
  for (DataObjectType* type : types) {
    graph::Builder::Options options;
    options.maxDepth = 2;
    options.derived = true;
    graph::Builder builder(options);
    Ref<DataObject> filled(builder.NewData(*type));
    ASSERT_TRUE(filled) << type->GetName();
    const std::string json = Kel::Json::Encode(*filled);
    std::string replace = R"([{"op": "replace", "path": "", "value": )" + json + "}]";
    std::string add = "[";
    std::string test = "[";
    for (const auto& [key, raw] : Members(json)) {
      const std::string op = R"("path": "/)" + key + R"(", "value": )" + raw + "}";
      add += (add.size() > 1 ? ",\n" : "") + std::string(R"({"op": "add", )") + op;
      test += (test.size() > 1 ? ",\n" : "") + std::string(R"({"op": "test", )") + op;
      ++members;
    }
    add += "]";
    test += "]";
    for (const std::string* patch : {&replace, &add}) {
      Ref<DataObject> target(type->CreateInstance());
      try {
        ApplyPatch(*target, *patch);
        ApplyPatch(*target, test);
        const ::testing::AssertionResult equal = StrictlyEqual(target.get(), filled.get());
        if (!equal && ++failures <= 20) ADD_FAILURE() << type->GetName() << ": " << equal.message();
      } catch (const std::exception& e) {
        if (++failures <= 20) ADD_FAILURE() << type->GetName() << ": " << e.what();
      }
    }
  }
  EXPECT_EQ(failures, 0u) << "classes failing (the first 20 are shown)";
  EXPECT_GT(members, 10000u);
}

}  // namespace

namespace {

// A move into a place below the moved object is refused even when the
// pointers do not show it: an object shared by two holders reaches the
// place along the other holder's path. Applying it would make the graph
// hold itself (and leak, the counts never reaching zero).
TEST(ApplyPatch, AMoveIntoItselfThroughASharedObjectIsRefused) {
  auto root = Strob::MakeRef<Kel::Vm::SnapshotTree>();
  auto a = Strob::MakeRef<Kel::Vm::SnapshotTree>();
  auto shared = Strob::MakeRef<Kel::Vm::SnapshotTree>();
  a->id = 1;
  shared->id = 2;
  root->GetChildSnapshotList()->Append(a.get());
  root->GetChildSnapshotList()->Append(shared.get());
  a->GetChildSnapshotList()->Append(shared.get());
  const std::string before = Kel::Json::Encode(root.get());
  const char* const patches[] = {
      // After the remove, /childSnapshotList/0/childSnapshotList/0 is `shared`.
      R"([{"op": "move", "from": "/childSnapshotList/1",
           "path": "/childSnapshotList/0/childSnapshotList/0/childSnapshotList/-"}])",
      R"([{"op": "move", "from": "/childSnapshotList/1",
           "path": "/childSnapshotList/0/childSnapshotList/0/childSnapshotList"}])",
  };
  for (const char* patch : patches) {
    SCOPED_TRACE(patch);
    try {
      ApplyPatch(*root, patch);
      ADD_FAILURE() << "applied";
    } catch (const PatchError& e) {
      EXPECT_NE(std::string(e.what()).find("cannot be moved into itself"), std::string::npos)
          << e.what();
    }
    EXPECT_EQ(Kel::Json::Encode(root.get()), before);
    EXPECT_EQ(shared->GetChildSnapshotList()->size(), 0u);
  }
  // Moving `shared` under `a`, which it does not reach, is fine.
  ApplyPatch(*root, R"([{"op": "move", "from": "/childSnapshotList/1",
                         "path": "/childSnapshotList/0/childSnapshotList/-"}])");
  EXPECT_EQ(root->GetChildSnapshotList()->size(), 1u);
  EXPECT_EQ(a->GetChildSnapshotList()->size(), 2u);
}

// A pointer's name that goes on past an escaped NUL names no field.
TEST(ApplyPatch, NamesWithAnEscapedNulMatchNoField) {
  auto spec = Strob::MakeRef<ConfigSpec>();
  for (const char* patch : {R"([{"op": "add", "path": "/name\u0000", "value": "x"}])",
                            R"([{"op": "add", "path": "/name\u0000x", "value": "x"}])"}) {
    SCOPED_TRACE(patch);
    EXPECT_THROW(ApplyPatch(*spec, patch), PatchError);
    EXPECT_FALSE(spec->name.has_value());
  }
}

}  // namespace

namespace {

// "op", "path", "from" and "value" given twice: readers that keep the first
// and readers that keep the last would run different operations, so the
// operation is refused, whatever the spelling of the member's name.
TEST(ApplyPatch, AMemberGivenTwiceIsRefused) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"op": "add", "path": "/memoryMB", "value": 1, "op": "remove"})", "\"op\""},
      {R"({"op": "remove", "path": "/memoryMB", "path": "/name"})", "\"path\""},
      {R"({"op": "add", "path": "/memoryMB", "value": 1, "value": 2})", "\"value\""},
      {R"({"op": "move", "from": "/name", "path": "/annotation", "from": "/memoryMB"})",
       "\"from\""},
      {R"({"op": "remove", "path": "/memoryMB", "\u006fp": "add", "value": 1})", "\"op\""},
  };
  for (const auto& [operation, member] : cases) {
    SCOPED_TRACE(operation);
    Ref<ConfigSpec> spec = Spec();
    try {
      ApplyPatch(*spec, std::string(R"([{"op": "remove", "path": "/name"}, )") + operation + "]");
      ADD_FAILURE() << "applied";
    } catch (const PatchError& e) {
      EXPECT_EQ(e.Operation(), 1u) << e.what();
      EXPECT_EQ(e.Message(), std::string("duplicate member ") + member) << e.what();
    }
    EXPECT_TRUE(spec->name == std::string("web-01"));
    EXPECT_EQ(spec->memoryMB, 4096L);
  }
  // Other members are not the patch's: they may repeat.
  Ref<ConfigSpec> spec = Spec();
  ApplyPatch(*spec, R"([{"op": "remove", "path": "/name", "note": 1, "note": 2}])");
  EXPECT_FALSE(spec->name.has_value());
}

// Every string of a patch is checked as the codec checks a document: valid
// UTF-8, shortest forms, no surrogates, nothing past U+10FFFF. The parts of
// a managed-object reference, which the patch stores without the codec,
// included: a refused patch leaves an object the codec can still write.
TEST(ApplyPatch, StringsThatAreNotUtf8AreRefused) {
  const std::string bad[] = {"\xff",     "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80",
                             "\xe2\x82", "\x80"};
  const char* kMoRef = R"({"_type": "pyrm.MoRef", "type": "VirtualMachine", "value": "vm-1"})";
  for (const std::string& bytes : bad) {
    const std::string patches[] = {
        R"([{"op": "replace", "path": "/value", "value": "vm-)" + bytes + R"("}])",
        R"([{"op": "replace", "path": "/type", "value": ")" + bytes + R"(x"}])",
        R"([{"op": "test", "path": "/value", "value": "vm-1"}, {"op": "replace", "path": "/value)" +
            bytes + R"(", "value": "x"}])",
        R"([{"op": "replace", "path": "/value", "value": "x", "note)" + bytes + R"(": 1}])",
        R"([{"op": "replace", "path": "", "value": {"type": "Folder", "value": ")" + bytes +
            R"("}}])",
    };
    for (const std::string& patch : patches) {
      SCOPED_TRACE(::testing::PrintToString(patch));
      Ref<Any> moRef = Kel::Json::Decode(kMoRef);
      try {
        ApplyPatch(*moRef, patch);
        ADD_FAILURE() << "applied";
      } catch (const PatchError& e) {
        EXPECT_NE(std::string(e.what()).find("UTF-8"), std::string::npos) << e.what();
      }
      EXPECT_EQ(Kel::Json::Encode(moRef.get()),
                R"({"_type":"pyrm.MoRef","type":"VirtualMachine","value":"vm-1"})");
    }
  }
  // Characters of two, three and four bytes, and at the edges of the ranges.
  Ref<Any> moRef = Kel::Json::Decode(kMoRef);
  const std::string good = "vm-\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xef\xbf\xbf\xf4\x8f\xbf\xbf";
  ApplyPatch(*moRef, R"([{"op": "replace", "path": "/value", "value": ")" + good + R"("}])");
  EXPECT_EQ(static_cast<Pyrm::MoRef*>(moRef.get())->GetId(), good);
  EXPECT_EQ(Kel::Json::Encode(moRef.get()),
            R"({"_type":"pyrm.MoRef","type":"VirtualMachine","value":")" + good + "\"}");
}

// The form that takes the root by Strob::Ref may replace it by an object of
// another class, as MakePatch writes when the roots differ; the in-place
// form refuses that, naming the other form. Either way a failure leaves the
// caller's root as it was.
TEST(ApplyPatch, ARootOfAnotherClassReplacesTheRootHeldByARef) {
  const char* kDisk = R"({"op": "replace", "path": "",
      "value": {"_type": "kel.vm.device.VirtualDisk", "key": 1, "capacityInKB": 2}})";
  {
    Ref<ConfigSpec> spec = Spec();
    try {
      ApplyPatch(*spec, std::string("[") + kDisk + "]");
      ADD_FAILURE() << "applied";
    } catch (const PatchError& e) {
      EXPECT_NE(e.Message().find("ApplyPatch(Strob::Ref<Pyrm::Any>&"), std::string::npos)
          << e.what();
    }
  }
  Ref<ConfigSpec> spec = Spec();
  const Ref<ConfigSpec> before = Pyrm::Clone(spec);
  Ref<Any> root = spec;
  // Operations before the replacement change the old root; those after it
  // change the new one, and a "test" of the root sees the new class.
  ApplyPatch(root, std::string(R"([{"op": "remove", "path": "/name"}, )") + kDisk +
                       R"(, {"op": "replace", "path": "/key", "value": 7},
                           {"op": "test", "path": "", "value": {"_type": "kel.vm.device.VirtualDisk",
                            "key": 7, "capacityInKB": 2}}])");
  EXPECT_EQ(Kel::Json::Encode(root.get()),
            R"({"_type":"kel.vm.device.VirtualDisk","key":7,"capacityInKB":2})");
  EXPECT_FALSE(spec->name.has_value());
  // A failure after the replacement: the Ref holds the object it held, as it was.
  root = spec = Pyrm::Clone(before);
  EXPECT_THROW(ApplyPatch(root, std::string(R"([{"op": "remove", "path": "/name"}, )") + kDisk +
                                    R"(, {"op": "remove", "path": "/key"}])"),
               PatchError);
  EXPECT_EQ(root, spec);
  EXPECT_TRUE(StrictlyEqual(spec.get(), before.get()));
  // A value of the root's own class still changes it in place, and a root
  // replaced by a copy of one of its parts is a copy.
  ApplyPatch(root, R"([{"op": "replace", "path": "", "value": {"name": "db"}},
                       {"op": "add", "path": "/deviceChange", "value": [{"operation": "add"}]},
                       {"op": "move", "from": "/deviceChange/0", "path": ""}])");
  EXPECT_TRUE(spec->name == std::string("db"));
  EXPECT_EQ(Kel::Json::Encode(root.get()),
            R"({"_type":"kel.vm.device.VirtualDeviceSpec","operation":"add"})");
  Ref<Any> none;
  EXPECT_THROW(ApplyPatch(none, "[]"), std::invalid_argument);
}

// An array held where its type is not the declared one (the root, an
// `any` field, an item of an `any[]`) is written {"_type", "_value"}: its
// items are reached through "_value" as well as directly.
TEST(ApplyPatch, ArraysInAnyPlacesAreReachedThroughTheirValue) {
  Ref<Any> option = Kel::Json::Decode(R"({"_type": "kel.option.OptionValue", "key": "k",
      "value": {"_type": "anyType[]", "_value": [
        {"_type": "pyrm.KeyAnyValue", "key": "a", "value": {"_type": "int", "_value": 1}},
        {"_type": "long[]", "_value": [1, 2]}]}})");
  ApplyPatch(*option, R"([
      {"op": "replace", "path": "/value/_value/0/value", "value": {"_type": "int", "_value": 2}},
      {"op": "add", "path": "/value/_value/1/_value/-", "value": 3},
      {"op": "remove", "path": "/value/_value/1/0"},
      {"op": "move", "from": "/value/_value/1", "path": "/value/_value/0"},
      {"op": "add", "path": "/value/-", "value": {"_type": "bool", "_value": true}}])");
  EXPECT_EQ(Kel::Json::Encode(option.get()),
            R"({"_type":"kel.option.OptionValue","key":"k","value":{"_type":"anyType[]","_value":[)"
            R"({"_type":"long[]","_value":[2,3]},)"
            R"({"_type":"pyrm.KeyAnyValue","key":"a","value":{"_type":"int","_value":2}},)"
            R"({"_type":"bool","_value":true}]}})");
  Ref<Any> roots = Kel::Json::Decode(R"({"_type": "long[]", "_value": [1]})");
  ApplyPatch(*roots, R"([{"op": "add", "path": "/_value/0", "value": 0}])");
  EXPECT_EQ(Kel::Json::Encode(roots.get()), R"({"_type":"long[]","_value":[0,1]})");
  // Where the array is of the declared type, or nothing follows "_value",
  // the step is refused.
  const std::pair<const char*, const char*> refused[] = {
      {R"([{"op": "add", "path": "/value/_value", "value": []}])", "holds its items"},
      {R"([{"op": "add", "path": "/value/_value/_value/0", "value": 1}])", "not an index"},
      {R"([{"op": "remove", "path": "/value/_value/1/_value/0"}])", "no field \"_value\""},
  };
  for (const auto& [patch, message] : refused) {
    SCOPED_TRACE(patch);
    try {
      ApplyPatch(*option, patch);
      ADD_FAILURE() << "applied";
    } catch (const PatchError& e) {
      EXPECT_NE(e.Message().find(message), std::string::npos) << e.what();
    }
  }
  Ref<ConfigSpec> spec = Spec();
  EXPECT_THROW(
      ApplyPatch(*spec, R"([{"op": "remove", "path": "/npivNodeWorldWideName/_value/0"}])"),
      PatchError);
}

// Items of plain arrays change in place (the same array), and a failure
// puts every item back where it was, allocation failures included.
TEST(ApplyPatch, PlainArrayItemsChangeInPlaceAndAreTakenBack) {
  const std::string changes = R"(
      {"op": "add", "path": "/npivNodeWorldWideName/0", "value": 0},
      {"op": "replace", "path": "/npivNodeWorldWideName/2", "value": 20},
      {"op": "remove", "path": "/npivNodeWorldWideName/3"},
      {"op": "add", "path": "/npivNodeWorldWideName/-", "value": 4},
      {"op": "move", "from": "/npivNodeWorldWideName/0", "path": "/npivNodeWorldWideName/-"},
      {"op": "add", "path": "/npivPortWorldWideName/-", "value": 9},
      {"op": "add", "path": "/deviceChange/1/device/iofilter/1", "value": "c"},
      {"op": "replace", "path": "/deviceChange/1/device/iofilter/0", "value": "z"},
      {"op": "remove", "path": "/deviceChange/1/device/iofilter/2"})";
  Ref<ConfigSpec> spec = Spec();
  const Pyrm::Array<long>* numbers = spec->npivNodeWorldWideName;
  ApplyPatch(*spec, "[" + changes + "]");
  EXPECT_EQ(spec->npivNodeWorldWideName, numbers);
  EXPECT_EQ(numbers->GetElements(), (std::vector<long>{1, 20, 4, 0}));
  EXPECT_EQ(spec->npivPortWorldWideName->GetElements(), std::vector<long>{9});
  EXPECT_EQ(Kel::Json::Encode(spec->deviceChange->at(1)->device),
            R"({"_type":"kel.vm.device.VirtualDisk","key":2001,"capacityInKB":2048,)"
            R"("iofilter":["z","c"]})");
  // The failing "test" at the end takes them all back; so does a failed
  // allocation anywhere before it.
  const std::string refused =
      "[" + changes + R"(, {"op": "test", "path": "/name", "value": "db-01"}])";
  long points = 0;
  for (long n = 1;; ++n) {
    spec = Spec();
    const Ref<ConfigSpec> before = Pyrm::Clone(spec);
    const std::vector<const Any*> objects = Objects(spec.get());
    const long live = failing::Live();
    failing::Arm(n);
    try {
      ApplyPatch(*spec, refused);
      ADD_FAILURE() << "applied";
    } catch (const std::bad_alloc&) {
      ++points;
    } catch (const PatchError& e) {
      EXPECT_EQ(e.Operation(), 9u) << e.what();
    }
    const bool fired = failing::Disarm();
    EXPECT_EQ(failing::Live(), live) << "allocation " << n << ": blocks left behind";
    EXPECT_TRUE(StrictlyEqual(spec.get(), before.get())) << "allocation " << n;
    EXPECT_TRUE(Objects(spec.get()) == objects) << "allocation " << n << ": objects moved";
    if (!fired || ::testing::Test::HasFailure()) break;
  }
  EXPECT_GT(points, 20);
}

// "test" compares as reports do: strictly, but a NaN equals a NaN (the
// JSON form has one NaN), in a field, a boxed value, an array or an object.
TEST(ApplyPatch, TestSeesANaNAsEqualToANaN) {
  Ref<Any> option = Kel::Json::Decode(R"({"_type": "kel.option.OptionValue", "key": "k",
      "value": {"_type": "anyType[]", "_value": [
        {"_type": "double", "_value": "NaN"}, {"_type": "double[]", "_value": [1, "NaN"]},
        {"_type": "pyrm.KeyAnyValue", "key": "a", "value": {"_type": "float", "_value": "NaN"}}]}})");
  const char* const passing[] = {
      R"([{"op": "test", "path": "/value/0", "value": {"_type": "double", "_value": "NaN"}}])",
      R"([{"op": "test", "path": "/value/1", "value": {"_type": "double[]", "_value": [1, "NaN"]}}])",
      R"([{"op": "test", "path": "/value/2", "value": {"_type": "pyrm.KeyAnyValue", "key": "a",
          "value": {"_type": "float", "_value": "NaN"}}}])",
      R"([{"op": "test", "path": "", "value": {"_type": "kel.option.OptionValue", "key": "k",
          "value": {"_type": "anyType[]", "_value": [
            {"_type": "double", "_value": "NaN"}, {"_type": "double[]", "_value": [1, "NaN"]},
            {"_type": "pyrm.KeyAnyValue", "key": "a",
             "value": {"_type": "float", "_value": "NaN"}}]}}}])",
  };
  for (const char* patch : passing) EXPECT_NO_THROW(ApplyPatch(*option, patch)) << patch;
  const char* const failing[] = {
      R"([{"op": "test", "path": "/value/0", "value": {"_type": "double", "_value": 1}}])",
      R"([{"op": "test", "path": "/value/0", "value": {"_type": "float", "_value": "NaN"}}])",
      R"([{"op": "test", "path": "/value/1", "value": {"_type": "double[]", "_value": ["NaN", 1]}}])",
  };
  for (const char* patch : failing) EXPECT_THROW(ApplyPatch(*option, patch), PatchError) << patch;
}

}  // namespace

namespace {

TEST(ApplyPatch, ControlCharactersOfThePatchAreShownEscaped) {
  // A patch's paths and values name keys of its own: an error's what()
  // shows their control characters escaped, never as bytes a terminal acts
  // on (its parts keep them).
  auto spec = Strob::MakeRef<Kel::Vm::ConfigSpec>();
  const char* const patches[] = {
      R"([{"op": "add", "path": "/na\u001b[2Jme", "value": 1}])",
      R"([{"op": "test", "path": "/name", "value": "\u001b]0;x\u0007"}])",
      R"([{"op": "\u001b[31m", "path": "/name"}])",
  };
  for (const char* patch : patches) {
    SCOPED_TRACE(patch);
    try {
      ApplyPatch(*spec, patch);
      ADD_FAILURE() << "applied";
    } catch (const Kel::Change::PatchError& error) {
      const std::string what = error.what();
      for (const char c : what) EXPECT_GE(static_cast<unsigned char>(c), 0x20u) << what;
    }
  }
}

}  // namespace
