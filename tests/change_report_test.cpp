// Change reports: with diffPropertiesPaths the paths are those of
// _DiffProperties on every class of the catalogue (with NaNs too), and every
// change's values are what its paths resolve to; data arrays of different
// lengths by position item by item with their tail, and the key hint; a table of NaNs, equal by
// default and not under the object model's rule; a table of keyed and set arrays (insertions,
// removals, reorders, duplicate keys, 0 and -0), ignore patterns, tolerance and deep graphs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "kel/change/Path.h"
#include "kel/change/Report.h"
#include "kel/json/Json.h"
#include "kel/option/FloatOption.h"
#include "kel/option/OptionValue.h"
#include "kel/vm/ConfigSpec.h"
#include "kel/vm/SnapshotTree.h"
#include "kel/vm/device/VirtualDeviceSpec.h"
#include "kel/vm/device/VirtualE1000.h"
#include "pyrm/Pyrm.h"
#include "support/ChangeSupport.h"

namespace {

using change_test::Disks;
using change_test::Hardware;
using Kel::Change::ChangeError;
using Kel::Change::ChangeKind;
using Kel::Change::MakeReport;
using Kel::Change::ReportOptions;

// "kind path <- oldPath" per change (oldPath only when it differs).
std::vector<std::string> Lines(const Kel::Change::Report& report) {
  // Builds one line per change. A move from index 2 to 0 prints "moved .device[0] <- .device[2]".
  // An added item has an empty old path, so it prints with a trailing "<- " and nothing after, as
  // in "added .device[1] <- ".
  std::vector<std::string> lines;
  for (const auto& c : report) {
    std::string line = std::string(ToString(c.kind)) + " " + c.path;
    if (c.oldPath != c.path) line += " <- " + c.oldPath;
    lines.push_back(line);
  }
  return lines;
}

// Sorts a copy, so the caller's vector keeps its order; used where only the set of paths must
// match.
std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Null and an empty collection both count as absent. This is why an array that goes from empty to
// filled is reported as "added" as a whole.
bool IsAbsent(const Pyrm::Any* value) {
  const auto* collection = dynamic_cast<const Pyrm::Collection*>(value);
  return value == nullptr || (collection != nullptr && collection->GetCollectionLength() == 0);
}

// The change's value against what its path resolves to in `root`: the same
// object, or an equal boxed value.
::testing::AssertionResult SameValue(const Pyrm::Any* value, const Pyrm::Any* root,
                                     const std::string& path) {
  // Boxed plain values may be different objects holding the same value, so value places are
  // compared by their JSON encoding. Objects and arrays must be the very same object.
  const Kel::Change::Place place = Kel::Change::Resolve(root, path);
  const Pyrm::Any* found = place.value.get();
  // Absent on both sides agrees even when one side is null and the other an empty collection.
  if (IsAbsent(value) && IsAbsent(found)) return ::testing::AssertionSuccess();
  if (value == nullptr || found == nullptr) {
    return ::testing::AssertionFailure() << path << ": one side absent";
  }
  if (place.kind == Kel::Change::PlaceKind::value && value != found) {
    if (Kel::Json::Encode(value) != Kel::Json::Encode(found)) {
      return ::testing::AssertionFailure()
             << path << ": " << Kel::Json::Encode(value) << " != " << Kel::Json::Encode(found);
    }
  } else if (value != found) {
    return ::testing::AssertionFailure() << path << ": another object";
  }
  return ::testing::AssertionSuccess();
}

TEST(ChangeReport, PathsAreThoseOfDiffPropertiesOnEveryClass) {
  change_test::RegisterEnumArrays();
  const std::vector<Pyrm::DataObjectType*> types = graph::DataTypes("kel.");
  ASSERT_EQ(types.size(), 2830u);
  std::size_t failures = 0;
  std::size_t changes = 0;
  // Counts of changes per kind, indexed by the kind's integer value; the first four must each
  // exceed 100 at the end of the test.
  std::size_t kinds[5] = {};
  ReportOptions parity;
  // Parity mode: the report must reproduce exactly the paths of the graph difference.
  parity.diffPropertiesPaths = true;
  auto check = [&](Pyrm::DataObjectType* type, Pyrm::DataObject* a, Pyrm::DataObject* b) {
    Kel::Change::Report report;
    // A report that throws counts as one failure, and the rest of the checks for that pair are
    // skipped.
    try {
      report = MakeReport(a, b, parity);
    } catch (const std::exception& e) {
      if (++failures <= 20) ADD_FAILURE() << type->GetName() << ": " << e.what();
      return;
    }
    std::vector<std::string> paths;
    for (const auto& c : report) {
      paths.push_back(c.path);
      ++kinds[static_cast<int>(c.kind)];
      // In parity mode nothing is reported at a new position, so every old path must equal its
      // path.
      if (c.oldPath != c.path) {
        if (++failures <= 20) ADD_FAILURE() << type->GetName() << ": old path " << c.oldPath;
      }
      const bool oldAbsent = IsAbsent(c.oldValue.get());
      const bool newAbsent = IsAbsent(c.newValue.get());
      // The kind must agree with its values. Added needs old absent and new present, and removed
      // the reverse. typeChanged needs both present with different dynamic classes, and modified
      // needs both non-null. Any other kind never fits here.
      const bool kindFits =
          c.kind == ChangeKind::added     ? oldAbsent && !newAbsent
          : c.kind == ChangeKind::removed ? !oldAbsent && newAbsent
          : c.kind == ChangeKind::typeChanged
              ? !oldAbsent && !newAbsent && typeid(*c.oldValue) != typeid(*c.newValue)
              : c.kind == ChangeKind::modified && c.oldValue && c.newValue;
      if (!kindFits && ++failures <= 20) {
        ADD_FAILURE() << type->GetName() << ": " << ToString(c.kind) << " " << c.path;
      }
      // The old value is resolved in a and the new value in b, at the same path.
      for (auto [value, root] : {std::pair<const Pyrm::Any*, const Pyrm::Any*>{c.oldValue.get(), a},
                                 {c.newValue.get(), b}}) {
        auto same = SameValue(value, root, c.path);
        if (!same && ++failures <= 20) ADD_FAILURE() << type->GetName() << ": " << same.message();
      }
    }
    changes += paths.size();
    // Order is not compared here, only which paths are reported, by sorting both lists.
    if (Sorted(paths) != Sorted(graph::Diff(a, b, "")) && ++failures <= 20) {
      ADD_FAILURE() << type->GetName() << ": the paths differ from _DiffProperties";
    }
  };
  unsigned seed = 1;
  for (Pyrm::DataObjectType* type : types) {
    // NaNs included: under diffPropertiesPaths a NaN equals nothing, as
    // for _DiffProperties.
    change_test::ForEachPair(type, seed++, [&](Pyrm::DataObject* a, Pyrm::DataObject* b) {
      // Each pair is checked in both directions, so additions in one direction are removals in the
      // other.
      check(type, a, b);
      check(type, b, a);
    });
    // One field changed at a time: one change, at that field (a fault is
    // compared as a whole).
    graph::Builder::Options options;
    // A depth of 2 fills nested objects two levels down, so a single field's mutation has
    // something to change.
    options.maxDepth = 2;
    graph::Builder full(options);
    Strob::Ref<Pyrm::DataObject> object(full.NewData(*type));
    for (std::size_t i = 0; i < type->GetAllFieldCount(); ++i) {
      // Each field is mutated on a fresh clone, so exactly one field differs from `object`.
      Strob::Ref<Pyrm::DataObject> changed(static_cast<Pyrm::DataObject*>(object->_Clone()));
      // A field that Mutate leaves unchanged is skipped.
      if (!graph::Mutate(changed.Get(), type->GetAllField(i))) continue;
      const auto report = MakeReport(object.Get(), changed.Get(), parity);
      // For a fault the whole object is the one change, at the root path ""; otherwise the change
      // is at ".field".
      const std::string expected =
          type->IsFault() ? std::string() : std::string(".") + type->GetAllField(i).name;
      if ((report.size() != 1 || report[0].path != expected) && ++failures <= 20) {
        ADD_FAILURE() << type->GetName() << "." << type->GetAllField(i).name << ": "
                      << ToString(report);
      }
    }
  }
  EXPECT_EQ(failures, 0u);
  // This lower bound keeps the test from passing on a catalogue that yields few changes.
  EXPECT_GT(changes, 50000u);
  for (int k = 0; k < 4; ++k) EXPECT_GT(kinds[k], 100u) << ToString(static_cast<ChangeKind>(k));
}

TEST(ChangeReport, ByPositionOnAConfiguration) {
  auto before = Strob::MakeRef<Kel::Vm::ConfigSpec>();
  before->name = "web-01";
  before->memoryMB = 4096;
  before->GetDeviceChange()->Append(Strob::MakeRef<Kel::Vm::Device::VirtualDeviceSpec>().get());
  auto disk = Strob::MakeRef<Kel::Vm::Device::VirtualDisk>();
  before->GetDeviceChange()->at(0)->SetDevice(disk.get());
  auto after = Pyrm::Clone(before);
  // Clearing the name yields a removal; setting numCPUs yields an addition; appending to an empty
  // array yields the whole array added, since the empty array counts as absent.
  after->name = {};
  after->memoryMB = 8192;
  after->numCPUs = 4;
  // Replacing a disk with an E1000 at the same place changes the dynamic class, which is reported
  // as typeChanged rather than as a field-by-field difference.
  after->GetDeviceChange()->at(0)->SetDevice(new Kel::Vm::Device::VirtualE1000());
  after->GetNpivNodeWorldWideName()->Append(5);
  const auto report = MakeReport(before.get(), after.get());
  EXPECT_EQ(Lines(report), (std::vector<std::string>{
                               "removed .name",
                               "added .npivNodeWorldWideName",
                               "added .numCPUs",
                               "modified .memoryMB",
                               "typeChanged .deviceChange[0].device",
                           }));
  // ToString writes "kind path: old -> new" for a modification; a removal shows only the old
  // value.
  EXPECT_EQ(Kel::Change::ToString(report[3]), "modified .memoryMB: 4096 -> 8192");
  EXPECT_EQ(Kel::Change::ToString(report[0]), R"(removed .name: "web-01")");
  EXPECT_EQ(Kel::Change::ToString(report[4]),
            R"(typeChanged .deviceChange[0].device: {"_type":"kel.vm.device.VirtualDisk",)"
            R"("key":0,"capacityInKB":0} -> {"_type":"kel.vm.device.VirtualE1000","key":0})");
  // The reported old value is the device object itself, taken from `before`.
  EXPECT_EQ(report[4].oldValue.get(), disk.get());  // the objects themselves
  // As in Resolve, the type is the one the field declares, not the dynamic class.
  EXPECT_EQ(report[4].type, Pyrm::GetType<Kel::Vm::Device::VirtualDevice>());

  // A clone compares equal, so no change is reported.
  EXPECT_TRUE(MakeReport(before.get(), Pyrm::Clone(before).get()).empty());
}

// By position, data arrays of different lengths: the common items pairwise,
// the tail added (from the first) or removed (from the last), a null item
// too; with diffPropertiesPaths one change at the array, as _DiffProperties
// has it. The hint when keyed items moved.
TEST(ChangeReport, ByPositionArraysOfDifferentLengths) {
  // Each case gives the by-position lines and the expected key hint. The hint is given when some
  // key moved between positions: in "insert at the front", keys 1 and 2 sit one index later. In
  // "keys changed in place", 3 and 4 are new keys, so no hint is given.
  struct Case {
    const char* name;
    Disks before, after;
    std::vector<std::string> lines;
    const char* hint;  // the hint's path, or null
  };
  const std::vector<Case> cases = {
      {"append", {{1, 10}}, {{1, 10}, {2, 20}}, {"added .device[1] <- "}, nullptr},
      {"append two, change one",
       {{1, 10}},
       {{1, 11}, {2, 20}, {3, 30}},
       {"modified .device[0].capacityInKB", "added .device[1] <- ", "added .device[2] <- "},
       nullptr},
      {"remove two from the end",
       {{1, 10}, {2, 20}, {3, 30}},
       {{1, 10}},
       {"removed .device[2]", "removed .device[1]"},
       nullptr},
      {"insert at the front: the keys moved",
       {{1, 10}, {2, 20}},
       {{0, 5}, {1, 10}, {2, 20}},
       {"modified .device[0].key", "modified .device[0].capacityInKB", "modified .device[1].key",
        "modified .device[1].capacityInKB", "added .device[2] <- "},
       ".device"},
      {"swap: same length, moved",
       {{1, 10}, {2, 10}},
       {{2, 10}, {1, 10}},
       {"modified .device[0].key", "modified .device[1].key"},
       ".device"},
      {"keys changed in place: nothing moved",
       {{1, 10}, {2, 10}},
       {{3, 10}, {4, 10}},
       {"modified .device[0].key", "modified .device[1].key"},
       nullptr},
  };
  ReportOptions parity;
  parity.diffPropertiesPaths = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = Hardware(c.before);
    auto b = Hardware(c.after);
    // No options: arrays of objects are compared position by position.
    const auto report = MakeReport(a.get(), b.get());
    EXPECT_EQ(Lines(report), c.lines);
    EXPECT_EQ(report.keyHint.path, c.hint != nullptr ? c.hint : "");
    if (c.hint != nullptr) {
      // The hint names the item type and the key-like field it found.
      EXPECT_EQ(report.keyHint.itemType, Pyrm::GetType<Kel::Vm::Device::VirtualDevice>());
      EXPECT_EQ(report.keyHint.field, "key");
    }
    std::vector<std::string> paths;
    // Parity mode reports one change at the array, in the same order as the graph difference.
    for (const auto& change : MakeReport(a.get(), b.get(), parity)) paths.push_back(change.path);
    EXPECT_EQ(paths, graph::Diff(a.get(), b.get(), ""));
  }
  // The values: the items themselves; a null item shows as null.
  auto a = Hardware({{1, 10}});
  auto b = Hardware({{1, 10}, {2, 20}});
  // The appended null becomes a second added item.
  b->GetDevice()->Append(nullptr);
  const auto report = MakeReport(a.get(), b.get());
  ASSERT_EQ(report.size(), 2u);
  // The added value is the item object itself, and the type is the array's declared item type.
  EXPECT_EQ(report[0].newValue.get(), b->GetDevice()->at(1));
  EXPECT_EQ(report[0].type, Pyrm::GetType<Kel::Vm::Device::VirtualDevice>());
  EXPECT_EQ(Kel::Change::ToString(report[1]), "added .device[2]: null");
  const auto back = MakeReport(b.get(), a.get());
  // Removals are listed from the last index down: [2] before [1].
  EXPECT_EQ(Lines(back), (std::vector<std::string>{"removed .device[2]", "removed .device[1]"}));
  // The removal at [1] carries b's item as its old value, since b is now the old side.
  EXPECT_EQ(back[1].oldValue.get(), b->GetDevice()->at(1));
  // Items without a key-like field, or whose keys repeat, give no hint.
  auto specs = Strob::MakeRef<Kel::Vm::ConfigSpec>();
  specs->GetDeviceChange()->Append(Strob::MakeRef<Kel::Vm::Device::VirtualDeviceSpec>().get());
  auto more = Pyrm::Clone(specs);
  more->GetDeviceChange()->at(0)->SetDevice(new Kel::Vm::Device::VirtualE1000());
  more->GetDeviceChange()->Append(Strob::MakeRef<Kel::Vm::Device::VirtualDeviceSpec>().get());
  // VirtualDeviceSpec items have no key-like field, so no hint is given.
  EXPECT_FALSE(MakeReport(specs.get(), more.get()).keyHint);
  EXPECT_FALSE(
      MakeReport(Hardware({{1, 1}, {1, 2}}).get(), Hardware({{1, 2}, {1, 1}}).get()).keyHint);
}

// Keyed and set arrays: the changes, in order, for each case.
TEST(ChangeReport, KeyedArrays) {
  // Each case gives the changes in the order they are reported. Under a key rule, items pair by
  // key wherever they sit. In "everything at once", key 2 is removed from old [1], key 4 moves
  // from old [3] to new [0], key 5 is added at [1], and key 4's capacity change is reported at its
  // new path with its old path beside it.
  struct Case {
    const char* name;
    Disks before, after;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"insert at the front",
       {{1, 10}, {2, 20}, {3, 30}},
       {{0, 5}, {1, 10}, {2, 20}, {3, 30}},
       {"added .device[0] <- "}},
      {"remove from the middle",
       {{1, 10}, {2, 20}, {3, 30}},
       {{1, 10}, {3, 30}},
       {"removed .device[1]"}},
      {"reorder: the last to the front",
       {{1, 10}, {2, 20}, {3, 30}},
       {{3, 30}, {1, 10}, {2, 20}},
       {"moved .device[0] <- .device[2]"}},
      {"reverse",
       {{1, 10}, {2, 20}, {3, 30}},
       {{3, 30}, {2, 20}, {1, 10}},
       {"moved .device[0] <- .device[2]", "moved .device[1]"}},
      {"change behind an insertion",
       {{1, 10}, {2, 20}},
       {{0, 5}, {1, 10}, {2, 25}},
       {"added .device[0] <- ", "modified .device[2].capacityInKB <- .device[1].capacityInKB"}},
      {"everything at once",
       {{1, 10}, {2, 20}, {3, 30}, {4, 40}},
       {{4, 41}, {5, 50}, {1, 10}, {3, 30}},
       {"removed .device[1]", "moved .device[0] <- .device[3]", "added .device[1] <- ",
        "modified .device[0].capacityInKB <- .device[3].capacityInKB"}},
      {"from empty", {}, {{1, 10}}, {"added .device"}},
      {"to empty", {{1, 10}}, {}, {"removed .device"}},
      {"equal", {{1, 10}, {2, 20}}, {{1, 10}, {2, 20}}, {}},
  };
  // A rule by path and a rule by item type must give the same lines for every case.
  ReportOptions byPath;
  byPath.KeyBy(".device", "key");
  ReportOptions byType;
  byType.KeyByType("kel.vm.device.VirtualDevice", "key");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = Hardware(c.before);
    auto b = Hardware(c.after);
    EXPECT_EQ(Lines(MakeReport(a.get(), b.get(), byPath)), c.lines);
    EXPECT_EQ(Lines(MakeReport(a.get(), b.get(), byType)), c.lines);
  }
  // Values: the items on each side.
  auto a = Hardware({{1, 10}, {2, 20}});
  auto b = Hardware({{2, 20}, {1, 10}});
  const auto report = MakeReport(a.get(), b.get(), byPath);
  ASSERT_EQ(report.size(), 1u);
  // The moved item is key 2 on both sides: a's item at [1] and b's at [0].
  EXPECT_EQ(report[0].oldValue.get(), a->GetDevice()->at(1));
  EXPECT_EQ(report[0].newValue.get(), b->GetDevice()->at(0));
}

TEST(ChangeReport, KeysThatCannotPairAreErrors) {
  struct Case {
    const char* name;
    Strob::Ref<Kel::Vm::VirtualHardware> a, b;
    const char* what;
    const char* field = "key";
  };
  // The second item is null, so `withNull` fails at ".device[1]" under any key rule.
  auto withNull = Hardware({{1, 10}});
  withNull->GetDevice()->Append(nullptr);
  const Case cases[] = {
      {"duplicate in the new array", Hardware({{1, 10}}), Hardware({{1, 10}, {2, 20}, {1, 11}}),
       "items 0 and 2 of the new array have the same key \"1\" (at .device)"},
      {"duplicate in the old array", Hardware({{3, 10}, {3, 10}}), Hardware({{1, 10}}),
       "items 0 and 1 of the old array have the same key \"3\" (at .device)"},
      {"null item", withNull, Hardware({{1, 10}}),
       "an item of an array compared by key \"key\" is null (at .device[1])"},
      // The keys of both arrays are read before any two are compared.
      {"null item in the new array, duplicate in the old", Hardware({{3, 10}, {3, 10}}), withNull,
       "an item of an array compared by key \"key\" is null (at .device[1])"},
      {"no such field", Hardware({{1, 1}}), Hardware({{2, 1}}),
       "an item of an array compared by key \"colour\" is of type kel.vm.device.VirtualDisk, "
       "which has no such field (at .device[0])",
       "colour"},
      {"unset optional key", Hardware({{1, 1}}), Hardware({{2, 1}}),
       "an item of an array compared by key \"capacityInBytes\" has no value of its key field "
       "(unset, null or not a value) (at .device[0])",
       "capacityInBytes"},
      {"key field that holds no value", Hardware({{1, 1}}), Hardware({{2, 1}}),
       "an item of an array compared by key \"deviceInfo\" has no value of its key field "
       "(unset, null or not a value) (at .device[0])",
       "deviceInfo"},
  };
  // Each case keys ".device" by its own field, defaulting to "key", and expects a ChangeError with
  // exactly this text. A duplicate names both indexes and the array's path; a null or unreadable
  // item names the item's own path.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReportOptions options;
    options.KeyBy(".device", c.field);
    try {
      MakeReport(c.a.get(), c.b.get(), options);
      ADD_FAILURE() << "no error";
    } catch (const ChangeError& e) {
      EXPECT_STREQ(e.what(), c.what);
    }
  }
  ReportOptions missing;
  missing.KeyBy(".device", "colour");
  // The same missing field, checked only for the exception type.
  EXPECT_THROW(MakeReport(Hardware({{1, 1}}).get(), Hardware({{2, 1}}).get(), missing),
               ChangeError);
  ReportOptions plain;
  // The glob ".npiv*" reaches an array of longs. Keying plain values is an error, and the message
  // suggests comparing the array as a set.
  plain.KeyBy(".npiv*", "key");
  auto spec = Strob::MakeRef<Kel::Vm::ConfigSpec>();
  spec->GetNpivNodeWorldWideName()->Append(1);
  auto other = Strob::MakeRef<Kel::Vm::ConfigSpec>();
  other->GetNpivNodeWorldWideName()->Append(2);
  try {
    MakeReport(spec.get(), other.get(), plain);
    ADD_FAILURE() << "no error";
  } catch (const ChangeError& e) {
    EXPECT_STREQ(e.what(),
                 "an array of plain values (long[]) has no key field \"key\": compare it as a set "
                 "(at .npivNodeWorldWideName)");
  }
  ReportOptions unknown;
  unknown.KeyByType("kel.NoSuchType", "key");
  // An unknown type name is an error even when both arrays are empty and there is nothing to pair.
  EXPECT_THROW(MakeReport(Hardware({}).get(), Hardware({}).get(), unknown), ChangeError);
  ReportOptions badPattern;
  badPattern.Ignore(".device[x]");
  // A malformed ignore pattern is also rejected regardless of the data.
  EXPECT_THROW(MakeReport(Hardware({}).get(), Hardware({}).get(), badPattern), ChangeError);
}

// In "duplicates", old {1,1,2} and new {1,2,2}: one 1 and one 2 pair on each side. What is left
// over is the old 1 at [1], reported removed, and the new 2 at [2], reported added.
TEST(ChangeReport, ValueArraysAsSets) {
  struct Case {
    const char* name;
    std::vector<long> before, after;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"insert at the front", {1, 2}, {0, 1, 2}, {"added .npivNodeWorldWideName[0] <- "}},
      {"remove from the middle", {1, 2, 3}, {1, 3}, {"removed .npivNodeWorldWideName[1]"}},
      {"reorder",
       {1, 2, 3},
       {2, 3, 1},
       {"moved .npivNodeWorldWideName[2] <- .npivNodeWorldWideName[0]"}},
      // Duplicates are a multiset: each value pairs with one equal value.
      {"duplicates",
       {1, 1, 2},
       {1, 2, 2},
       {"removed .npivNodeWorldWideName[1]", "added .npivNodeWorldWideName[2] <- "}},
      {"equal", {4, 4}, {4, 4}, {}},
  };
  // Every case must come out the same whether all value arrays are sets or only those matched by
  // the glob.
  for (bool all : {false, true}) {
    ReportOptions options;
    if (all) {
      options.valueArraysAsSets = true;
    } else {
      options.AsSet(".npiv*WorldWideName");
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      auto a = Strob::MakeRef<Kel::Vm::ConfigSpec>();
      auto b = Strob::MakeRef<Kel::Vm::ConfigSpec>();
      for (long v : c.before) a->GetNpivNodeWorldWideName()->Append(v);
      for (long v : c.after) b->GetNpivNodeWorldWideName()->Append(v);
      EXPECT_EQ(Lines(MakeReport(a.get(), b.get(), options)), c.lines);
      // By position the array is one value.
      EXPECT_EQ(MakeReport(a.get(), b.get()).size(), c.lines.empty() ? 0u : 1u);
    }
  }
  // An element's value, boxed.
  auto a = Strob::MakeRef<Kel::Vm::ConfigSpec>();
  auto b = Strob::MakeRef<Kel::Vm::ConfigSpec>();
  a->GetNpivNodeWorldWideName()->Append(1);
  b->GetNpivNodeWorldWideName()->Append(1);
  b->GetNpivNodeWorldWideName()->Append(77);
  ReportOptions options;
  options.valueArraysAsSets = true;
  const auto report = MakeReport(a.get(), b.get(), options);
  ASSERT_EQ(report.size(), 1u);
  EXPECT_EQ(Kel::Json::Encode(report[0].newValue.get()), R"({"_type":"long","_value":77})");
}

TEST(ChangeReport, IgnorePatterns) {
  // a and b differ in both capacities, in memoryMB and in numCoresPerSocket; each case removes
  // some of these changes by ignore patterns.
  auto a = Hardware({{1, 10}, {2, 20}});
  auto b = Hardware({{1, 11}, {2, 21}});
  // Each ignore pattern drops the changes at a matching path or below it. For example,
  // ".device[1]" removes the second disk's capacity change, ".*" matches any one top-level name,
  // and "**" matches any number of steps. In the last case only "**.*[0]" matches anything: it
  // drops ".device[0]" and its capacity.
  b->memoryMB = 8192;
  b->numCoresPerSocket = 2;
  struct Case {
    std::vector<std::string> ignore;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {{},
       {"added .numCoresPerSocket", "modified .memoryMB", "modified .device[0].capacityInKB",
        "modified .device[1].capacityInKB"}},
      {{".memoryMB", ".numCoresPerSocket"},
       {"modified .device[0].capacityInKB", "modified .device[1].capacityInKB"}},
      {{".device[1]"},
       {"added .numCoresPerSocket", "modified .memoryMB", "modified .device[0].capacityInKB"}},
      {{".device[*].capacityInKB", ".*"}, {}},
      {{"**.capacityInKB"}, {"added .numCoresPerSocket", "modified .memoryMB"}},
      {{".device"}, {"added .numCoresPerSocket", "modified .memoryMB"}},
      {{"**"}, {}},
      // "**" for no step, in the middle, and where its first try fails.
      {{"**.**.memoryMB", "**[1].**"},
       {"added .numCoresPerSocket", "modified .device[0].capacityInKB"}},
      {{"**.device.**.capacityInKB"}, {"added .numCoresPerSocket", "modified .memoryMB"}},
      {{"**[*].**.capacityInKB", ".**.numCores*"}, {"modified .memoryMB"}},
      // A trailing '*' of a name stands for no characters too.
      {{".memoryMB*"},
       {"added .numCoresPerSocket", "modified .device[0].capacityInKB",
        "modified .device[1].capacityInKB"}},
      {{"**.capacityInKB.**[0]", ".**.device[*].memoryMB", "**.*[0]"},
       {"added .numCoresPerSocket", "modified .memoryMB", "modified .device[1].capacityInKB"}},
  };
  for (const Case& c : cases) {
    ReportOptions options;
    // Ignore appends, so all patterns of a case apply together.
    for (const std::string& pattern : c.ignore) options.Ignore(pattern);
    EXPECT_EQ(Lines(MakeReport(a.get(), b.get(), options)), c.lines)
        << ::testing::PrintToString(c.ignore);
  }
}

// A pattern is matched without recursion: a million "**" steps (which
// overflowed the stack, a step a frame) are matched as one.
TEST(ChangeReport, IgnorePatternOfManyAnySteps) {
  auto a = Hardware({{1, 10}});
  auto b = Hardware({{1, 11}});
  b->memoryMB = 8192;
  std::string many = "**";
  // The pattern is "**" followed by a million ".**" steps and then ".capacityInKB"; it must drop
  // the capacity change and leave the memory change.
  for (int i = 0; i < 1000000; ++i) many += ".**";
  ReportOptions options;
  options.Ignore(many + ".capacityInKB");
  EXPECT_EQ(Lines(MakeReport(a.get(), b.get(), options)),
            std::vector<std::string>{"modified .memoryMB"});
}

TEST(ChangeReport, FloatingPointTolerance) {
  // In each case, a differing value is reported unless its difference is within the tolerance. A
  // NaN beside a number differs even under a tolerance of 1e9. NaN beside NaN is equal unless
  // nanStrict, which sets nanEqualsNaN to false.
  struct Case {
    float before, after;
    double tolerance;
    bool changed;
    bool nanStrict = false;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {1.0f, 1.0f, 0, false},     {1.0f, 1.0005f, 0, true},      {1.0f, 1.0005f, 0.001, false},
      {1.0f, 1.01f, 0.001, true}, {-0.0f, 0.0f, 0, false},       {nan, nan, 0.001, false},
      {1.0f, 1.5f, 0.5, false},  // a difference of exactly the tolerance is within it
      {nan, 1.0f, 1e9, true},     {nan, nan, 0.001, true, true}, {nan, 1.0f, 1e9, true, true},
  };
  for (const Case& c : cases) {
    auto a = Strob::MakeRef<Kel::Option::FloatOption>();
    auto b = Strob::MakeRef<Kel::Option::FloatOption>();
    a->max = c.before;
    b->max = c.after;
    ReportOptions options;
    options.tolerance = c.tolerance;
    // nanEqualsNaN is set explicitly each time, so the strict cases turn it off and all others
    // keep it on.
    options.nanEqualsNaN = !c.nanStrict;
    EXPECT_EQ(Lines(MakeReport(a.get(), b.get(), options)),
              c.changed ? std::vector<std::string>{"modified .max"} : std::vector<std::string>{})
        << c.before << " " << c.after << " " << c.tolerance << " " << c.nanStrict;
  }
  // Boxed values in `any` fields too.
  auto a = Strob::MakeRef<Kel::Option::OptionValue>();
  auto b = Strob::MakeRef<Kel::Option::OptionValue>();
  a->SetValue(new Pyrm::Boxed<double>(2.0));
  b->SetValue(new Pyrm::Boxed<double>(2.0 + 1e-9));
  ReportOptions options;
  // The default options report a difference of 1e-9.
  EXPECT_EQ(MakeReport(a.get(), b.get(), options).size(), 1u);
  options.tolerance = 1e-6;
  // A tolerance of 1e-6 covers the boxed doubles too.
  EXPECT_TRUE(MakeReport(a.get(), b.get(), options).empty());
}

// A chain of snapshots `levels` deep.
Strob::Ref<Kel::Vm::SnapshotTree> Chain(std::size_t levels, const char* leafName) {
  // The root is level one, and each loop pass adds one child below the last; only the deepest node
  // gets a name.
  Strob::Ref<Kel::Vm::SnapshotTree> root = Strob::MakeRef<Kel::Vm::SnapshotTree>();
  Kel::Vm::SnapshotTree* at = root.get();
  for (std::size_t i = 1; i < levels; ++i) {
    auto child = Strob::MakeRef<Kel::Vm::SnapshotTree>();
    at->GetChildSnapshotList()->Append(child.get());
    at = child.get();
  }
  at->name = leafName;
  return root;
}

TEST(ChangeReport, DeepGraphsStopAtTheDepthLimit) {
  // 400 levels are 800 steps: within the default limit of 1000.
  auto report = MakeReport(Chain(400, "a").get(), Chain(400, "b").get());
  ASSERT_EQ(report.size(), 1u);
  // 400 levels give 399 copies of ".childSnapshotList[0]" above the leaf, followed by ".name",
  // which is 5 characters.
  EXPECT_EQ(report[0].path.size(), 399 * std::string(".childSnapshotList[0]").size() + 5);
  ReportOptions shallow;
  // With a limit of 10, the error path holds five field-and-index pairs and then the field: 11
  // steps, one past the limit.
  shallow.maxDepth = 10;
  try {
    MakeReport(Chain(400, "a").get(), Chain(400, "b").get(), shallow);
    ADD_FAILURE() << "no error";
  } catch (const ChangeError& e) {
    EXPECT_EQ(e.Message(), "the values are nested deeper than 10 levels");
    EXPECT_EQ(e.Path(),
              ".childSnapshotList[0].childSnapshotList[0].childSnapshotList[0]."
              "childSnapshotList[0].childSnapshotList[0].childSnapshotList");
  }
  // Far deeper than any stack: a clear error, no overflow.
  EXPECT_THROW(MakeReport(Chain(200000, "a").get(), Chain(200000, "b").get()), ChangeError);
}

}  // namespace

namespace {

// Decodes a JSON document into an object graph, so cases can be written as text.
Strob::Ref<Pyrm::Any> Decoded(const std::string& json) { return Kel::Json::Decode(json); }

// A NaN equals a NaN in a report (the JSON form has one NaN: a document
// read twice compares equal) wherever it is held: a field, an element of
// an array by position or as a set, a boxed value, a fault compared as a
// whole. With nanEqualsNaN false the object model's rule holds, and the
// paths are again exactly those of _DiffProperties.
TEST(ChangeReport, NaNsAreEqualUnlessStrict) {
  // Each case lists the paths reported by default and with nanEqualsNaN false. The strict list
  // must also equal the graph difference's paths once both are sorted.
  struct Case {
    const char* name;
    std::string before, after;
    std::vector<std::string> paths;        // by default
    std::vector<std::string> strictPaths;  // with nanEqualsNaN false
  };
  const std::string option = R"({"_type": "kel.option.FloatOption", "max": 2, "defaultValue": 3, )";
  const std::string model = R"({"_type": "kel.StorageResourceManager.IORMDeviceModel", )";
  const std::string summary =
      R"({"_type": "kel.StorageResourceManager.StoragePerformanceSummary", "interval": 1, )"
      R"("siocActivityDuration": 1, )";
  const std::string value = R"({"_type": "kel.option.OptionValue", "key": "k", "value": )";
  const std::string fault =
      R"({"_type": "kel.fault.InvalidKeyValue", "msg": "", "key": "k", "value": )";
  const std::vector<Case> cases = {
      {"float field", option + R"("min": "NaN"})", option + R"("min": "NaN"})", {}, {".min"}},
      {"NaN and a number",
       option + R"("min": "NaN"})",
       option + R"("min": 1})",
       {".min"},
       {".min"}},
      {"double field",
       model + R"("lqSlope": "NaN", "lqIntercept": 1})",
       model + R"("lqSlope": "NaN", "lqIntercept": 2})",
       {".lqIntercept"},
       {".lqSlope", ".lqIntercept"}},
      {"double array",
       summary + R"("datastoreReadLatency": [1, "NaN", 2]})",
       summary + R"("datastoreReadLatency": [1, "NaN", 2]})",
       {},
       {".datastoreReadLatency"}},
      {"double array, another element differs",
       summary + R"("datastoreReadLatency": [1, "NaN"]})",
       summary + R"("datastoreReadLatency": [3, "NaN"]})",
       {".datastoreReadLatency"},
       {".datastoreReadLatency"}},
      {"boxed double",
       value + R"({"_type": "double", "_value": "NaN"}})",
       value + R"({"_type": "double", "_value": "NaN"}})",
       {},
       {".value"}},
      {"boxed float in an any array",
       value + R"({"_type": "anyType[]", "_value": [{"_type": "float", "_value": "NaN"}]}})",
       value + R"({"_type": "anyType[]", "_value": [{"_type": "float", "_value": "NaN"}]}})",
       {},
       {".value[0]"}},
      {"fault",
       fault + R"({"_type": "double", "_value": "NaN"}})",
       fault + R"({"_type": "double", "_value": "NaN"}})",
       {},
       {""}},
      {"fault, another field differs",
       fault + R"({"_type": "double", "_value": "NaN"}})",
       R"({"_type": "kel.fault.InvalidKeyValue", "msg": "", "key": "j", "value": {"_type": "double",
           "_value": "NaN"}})",
       {""},
       {""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Strob::Ref<Pyrm::Any> a = Decoded(c.before);
    const Strob::Ref<Pyrm::Any> b = Decoded(c.after);
    ReportOptions strict;
    strict.nanEqualsNaN = false;
    std::vector<std::string> paths;
    for (const auto& change : MakeReport(a.get(), b.get())) paths.push_back(change.path);
    EXPECT_EQ(paths, c.paths);
    // A patch is empty ("[]") exactly when the default report has no changes.
    EXPECT_EQ(Kel::Change::MakePatch(a.get(), b.get()) == "[]", c.paths.empty());
    paths.clear();
    for (const auto& change : MakeReport(a.get(), b.get(), strict)) paths.push_back(change.path);
    EXPECT_EQ(paths, c.strictPaths);
    EXPECT_EQ(Sorted(paths), Sorted(graph::Diff(a.get(), b.get(), "")));
  }
  // As sets, a NaN pairs with a NaN; under the object model's rule with
  // nothing.
  const Strob::Ref<Pyrm::Any> a = Decoded(summary + R"("datastoreReadLatency": [1, "NaN"]})");
  const Strob::Ref<Pyrm::Any> b = Decoded(summary + R"("datastoreReadLatency": ["NaN", 1, 2]})");
  ReportOptions sets;
  sets.valueArraysAsSets = true;
  EXPECT_EQ(Lines(MakeReport(a.get(), b.get(), sets)),
            (std::vector<std::string>{"moved .datastoreReadLatency[0] <- .datastoreReadLatency[1]",
                                      "added .datastoreReadLatency[2] <- "}));
  sets.nanEqualsNaN = false;
  EXPECT_EQ(Lines(MakeReport(a.get(), b.get(), sets)),
            (std::vector<std::string>{"removed .datastoreReadLatency[1]",
                                      "added .datastoreReadLatency[0] <- ",
                                      "added .datastoreReadLatency[2] <- "}));
}

// 0 and -0 are one value in a set of doubles; the arrays differ elsewhere
// too, or they would be found equal before any item is paired.
TEST(ChangeReport, ZeroAndNegativeZeroPairInSets) {
  const std::string summary =
      R"({"_type": "kel.StorageResourceManager.StoragePerformanceSummary", "interval": 1, )"
      R"("siocActivityDuration": 1, )";
  // a is [0, 1, -0] and b is [-0, 0, 2]. The two zeros on each side pair whatever their signs, so
  // what remains is 1 removed from [1] and 2 added at [2].
  const Strob::Ref<Pyrm::Any> a = Decoded(summary + R"("datastoreReadLatency": [0, 1, -0.0]})");
  const Strob::Ref<Pyrm::Any> b = Decoded(summary + R"("datastoreReadLatency": [-0.0, 0, 2]})");
  ReportOptions sets;
  sets.valueArraysAsSets = true;
  EXPECT_EQ(Lines(MakeReport(a.get(), b.get(), sets)),
            (std::vector<std::string>{"removed .datastoreReadLatency[1]",
                                      "added .datastoreReadLatency[2] <- "}));
}

}  // namespace

namespace {

// The JSON form of a report: format 2, values as the fields declare them
// (bare plain values, "_type" only where the class differs, boxed in an
// `any` field), a pointer beside each path, the old ones where they differ.
TEST(ChangeReport, JsonForm) {
  // Keyed by "key", item 2 moves from [1] to [0] and its capacity goes from 20 to 21, item 3 is
  // added, and memoryMB goes from 4096 to 8192.
  auto a = Hardware({{1, 10}, {2, 20}});
  auto b = Hardware({{2, 21}, {1, 10}, {3, 30}});
  b->memoryMB = 8192;
  ReportOptions keyed;
  keyed.KeyBy(".device", "key");
  // Both roots are passed so each path's pointer can be written against the document it belongs
  // to: the new one for "pointer", the old one for "oldPointer".
  EXPECT_EQ(Kel::Change::ToJson(MakeReport(a.get(), b.get(), keyed), a.get(), b.get()),
            R"({"format": 2, "changes": [
  {"kind": "modified", "path": ".memoryMB", "pointer": "/memoryMB", "old": 4096, "new": 8192},
  {"kind": "moved", "path": ".device[0]", "pointer": "/device/0", "oldPath": ".device[1]", "oldPointer": "/device/1", "old": {"_type":"kel.vm.device.VirtualDisk","key":2,"capacityInKB":20}, "new": {"_type":"kel.vm.device.VirtualDisk","key":2,"capacityInKB":21}},
  {"kind": "added", "path": ".device[2]", "pointer": "/device/2", "new": {"_type":"kel.vm.device.VirtualDisk","key":3,"capacityInKB":30}},
  {"kind": "modified", "path": ".device[0].capacityInKB", "pointer": "/device/0/capacityInKB", "oldPath": ".device[1].capacityInKB", "oldPointer": "/device/1/capacityInKB", "old": 20, "new": 21}
]}
)");
  // Removed values point into the old document; a root array's items sit
  // under "_value"; an `any` field's value is boxed, an enumeration bare.
  const Strob::Ref<Pyrm::Any> x = Decoded(
      R"({"_type": "kel.vm.device.VirtualDeviceSpec[]", "_value": [{"operation": "add"}, {}]})");
  const Strob::Ref<Pyrm::Any> y = Decoded(
      R"({"_type": "kel.vm.device.VirtualDeviceSpec[]", "_value": [{"operation": "edit"}]})");
  // The removed item carries only "old", and its pointer is taken in x, where [1] still exists.
  EXPECT_EQ(Kel::Change::ToJson(MakeReport(x.get(), y.get()), x.get(), y.get()),
            R"({"format": 2, "changes": [
  {"kind": "modified", "path": "[0].operation", "pointer": "/_value/0/operation", "old": "add", "new": "edit"},
  {"kind": "removed", "path": "[1]", "pointer": "/_value/1", "old": {}}
]}
)");
  const Strob::Ref<Pyrm::Any> v = Decoded(
      R"({"_type": "kel.option.OptionValue", "key": "k", "value": {"_type": "int", "_value": 1}})");
  const Strob::Ref<Pyrm::Any> w = Decoded(
      R"({"_type": "kel.option.OptionValue", "key": "k", "value": {"_type": "int", "_value": 2}})");
  EXPECT_EQ(Kel::Change::ToJson(MakeReport(v.get(), w.get()), v.get(), w.get()),
            R"({"format": 2, "changes": [
  {"kind": "modified", "path": ".value", "pointer": "/value", "old": {"_type":"int","_value":1}, "new": {"_type":"int","_value":2}}
]}
)");
  // An empty report still writes the format and an empty list of changes.
  EXPECT_EQ(Kel::Change::ToJson({}, v.get(), v.get()), "{\"format\": 2, \"changes\": []}\n");
}

// Rules that can match nothing the compared types hold, with the closest
// name; rules that match a place of the types match whatever the data
// holds (an optional part absent from both included).
TEST(ChangeReport, UnmatchedRules) {
  auto a = Strob::MakeRef<Kel::Vm::ConfigSpec>();
  auto b = Strob::MakeRef<Kel::Vm::ConfigSpec>();
  // a and b differ only in memoryMB, so a rule list that ignores ".memoryMB" leaves no change.
  b->memoryMB = 1;
  struct Case {
    const char* name;
    ReportOptions options;
    std::vector<std::string> messages;
  };
  std::vector<Case> cases;
  // Returns the options inside the vector so rules can be chained onto them. The reference holds
  // only until the next add, since push_back may move the elements.
  auto add = [&](const char* name, std::vector<std::string> messages) -> ReportOptions& {
    cases.push_back({name, {}, std::move(messages)});
    return cases.back().options;
  };
  add("matching rules", {})
      .Ignore(".memoryMB")
      .Ignore("**.fileName")
      .Ignore(".deviceChange[*].device.capacityInKB")  // a field of a subtype
      .Ignore(".extraConfig[0].value.anything")        // below an `any` field
      .AsSet(".npiv*")
      .KeyBy("**.extraConfig", "key")
      .KeyBy(".extraConfig", "key")
      .KeyByType("kel.vm.device.VirtualDeviceSpec", "operation")
      .KeyByType("kel.option.OptionValue", "key");
  add("misspelt field", {"ignore pattern \".memoryMb\" matches no path of kel.vm.ConfigSpec "
                         "(did you mean .memoryMB?)"})
      .Ignore(".memoryMb");
  add("misspelt below an array",
      {"ignore pattern \".deviceChange[*].devise.key\" matches no path of kel.vm.ConfigSpec (did "
       "you mean .deviceChange[*].device.key?)"})
      .Ignore(".deviceChange[*].devise.key");
  add("an index on a field",
      {"ignore pattern \".memoryMB[0]\" matches no path of kel.vm.ConfigSpec"})
      .Ignore(".memoryMB[0]");
  add("a set of objects", {"set pattern \".deviceChange\" matches no array of plain values or "
                           "references of kel.vm.ConfigSpec"})
      .AsSet(".deviceChange");
  add("a key on a plain array",
      {"key rule \".npivNodeWorldWideName=key\" matches no array of data objects with a field "
       "\"key\" of kel.vm.ConfigSpec"})
      .KeyBy(".npivNodeWorldWideName", "key");
  add("a key field the items lack",
      {"key rule \".deviceChange=kee\" matches no array of data objects with a field \"kee\" of "
       "kel.vm.ConfigSpec"})
      .KeyBy(".deviceChange", "kee");
  add("a type with no such field",
      {"key rule \"kel.vm.device.VirtualDevice=kee\": kel.vm.device.VirtualDevice has no field "
       "\"kee\" (did you mean key?)"})
      .KeyByType("kel.vm.device.VirtualDevice", "kee");
  // A ConfigSpec holds devices in a reference of each VirtualDeviceSpec:
  // no array of them.
  add("a type no array holds", {"key rule \"kel.vm.device.VirtualDevice=key\" matches no array of "
                                "kel.vm.device.VirtualDevice in kel.vm.ConfigSpec"})
      .KeyByType("kel.vm.device.VirtualDevice", "key");
  add("an unknown type", {"key rule \"kel.NoSuchType=key\": no data type is named so"})
      .KeyByType("kel.NoSuchType", "key");
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // UnmatchedRules returns one message per rule that matches nothing in the types; matching
    // rules give none.
    EXPECT_EQ(Kel::Change::UnmatchedRules(a.get(), b.get(), c.options), c.messages);
    c.options.unmatchedRulesAreErrors = true;
    if (c.messages.empty()) {
      // With errors on, the matching rules still run: only the first case has ignores, and it
      // ignores memoryMB, leaving no change. Every other case gives the single memoryMB change.
      EXPECT_EQ(MakeReport(a.get(), b.get(), c.options).size(), c.options.ignore.empty() ? 1u : 0u);
    } else {
      try {
        MakeReport(a.get(), b.get(), c.options);
        ADD_FAILURE() << "no error";
      } catch (const ChangeError& e) {
        // The thrown message is the first unmatched rule's text.
        EXPECT_EQ(e.Message(), c.messages.front());
      }
      // A patch applies the same rule check as a report.
      EXPECT_THROW(Kel::Change::MakePatch(a.get(), b.get(), c.options), ChangeError);
    }
  }
  // Both roots' types are searched.
  auto disk = Strob::MakeRef<Kel::Vm::Device::VirtualDisk>();
  ReportOptions capacity;
  capacity.Ignore(".capacityInKB");
  // A VirtualDisk has capacityInKB, so the rule matches through the second root even though a
  // ConfigSpec lacks the field.
  EXPECT_TRUE(Kel::Change::UnmatchedRules(a.get(), disk.get(), capacity).empty());
  // With a ConfigSpec on both sides, the same rule matches nothing and yields one message.
  EXPECT_EQ(Kel::Change::UnmatchedRules(a.get(), a.get(), capacity).size(), 1u);
}

}  // namespace
