// Patches made from differences: the RFC 6902 text for a table of
// fixtures (position, keyed and set arrays, root arrays, null items), and,
// on every class of the catalogue, the patch applied to the codec's JSON of
// one graph by a plain JSON Patch applier gives the JSON of the other.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "kel/change/Report.h"
#include "kel/json/Json.h"
#include "kel/vm/ConfigSpec.h"
#include "kel/vm/FileInfo.h"
#include "kel/vm/SnapshotTree.h"
#include "kel/vm/device/VirtualDeviceSpec.h"
#include "kel/vm/device/VirtualE1000.h"
#include "pyrm/Pyrm.h"
#include "support/ChangeSupport.h"
#include "support/JsonPatchDocument.h"

namespace {

using change_test::Hardware;
using Kel::Change::MakePatch;
using Kel::Change::ReportOptions;

// The patch, applied to the JSON of `a`, gives the JSON of `b`.
::testing::AssertionResult PatchesJson(const Pyrm::Any* a, const Pyrm::Any* b,
                                       const ReportOptions& options = {}) {
  std::string patch;
  try {
    patch = MakePatch(a, b, options);
    // The patch text is applied to the parsed JSON of `a` and compared with the parsed JSON of `b`
    // as values, so member order and spacing in the encoder's output do not matter.
    const json_doc::Value result = json_doc::Apply(patch, json_doc::Parse(Kel::Json::Encode(a)));
    if (result != json_doc::Parse(Kel::Json::Encode(b))) {
      return ::testing::AssertionFailure()
             << "the patched JSON differs\n  patch: " << patch.substr(0, 2000);
    }
  } catch (const std::exception& e) {
    // Any exception is turned into a failure: from MakePatch, the parser or the applier. If
    // MakePatch itself threw, `patch` is still empty.
    return ::testing::AssertionFailure() << e.what() << "\n  patch: " << patch.substr(0, 2000);
  }
  return ::testing::AssertionSuccess();
}

TEST(ChangePatch, ByPosition) {
  auto before = Strob::MakeRef<Kel::Vm::ConfigSpec>();
  before->name = "web-01";
  before->memoryMB = 4096;
  before->GetDeviceChange()->Append(Strob::MakeRef<Kel::Vm::Device::VirtualDeviceSpec>().get());
  before->GetDeviceChange()->at(0)->SetDevice(new Kel::Vm::Device::VirtualDisk());
  auto after = Pyrm::Clone(before);
  // Clearing a set optional gives "remove". Setting an unset one (numCPUs, files,
  // npivNodeWorldWideName) gives "add". Changing a set one (memoryMB) gives "replace".
  after->name = {};
  after->memoryMB = 8192;
  after->numCPUs = 4;
  after->GetNpivNodeWorldWideName()->Append(5);
  auto files = Strob::MakeRef<Kel::Vm::FileInfo>();
  files->vmPathName = "[ds1] web-01/";
  after->SetFiles(files.get());
  // The device changes class, so the patch replaces the whole device object, "_type" included,
  // rather than its fields.
  after->GetDeviceChange()->at(0)->SetDevice(new Kel::Vm::Device::VirtualE1000());
  after->GetDeviceChange()->at(0)->operation = Kel::Vm::Device::VirtualDeviceSpec::Operation::add;
  // The comparison is of the exact text, so the order of the operations is fixed as well.
  EXPECT_EQ(MakePatch(before.get(), after.get()),
            R"([{"op":"remove","path":"/name"},)"
            R"({"op":"add","path":"/npivNodeWorldWideName","value":[5]},)"
            R"({"op":"add","path":"/files","value":{"vmPathName":"[ds1] web-01/"}},)"
            R"({"op":"add","path":"/numCPUs","value":4},)"
            R"({"op":"replace","path":"/memoryMB","value":8192},)"
            R"({"op":"add","path":"/deviceChange/0/operation","value":"add"},)"
            R"({"op":"replace","path":"/deviceChange/0/device",)"
            R"("value":{"_type":"kel.vm.device.VirtualE1000","key":0}}])");
  EXPECT_TRUE(PatchesJson(before.get(), after.get()));
  // The reverse direction checks that every added member is removed again and every removed one is
  // added back.
  EXPECT_TRUE(PatchesJson(after.get(), before.get()));
  // Equal graphs give an empty patch.
  EXPECT_EQ(MakePatch(before.get(), Pyrm::Clone(before).get()), "[]");

  // Arrays of different lengths: the tail is added or removed item by item;
  // a null item is `null`. Under diffPropertiesPaths the array is replaced
  // whole.
  auto longer = Pyrm::Clone(before);
  // A null item at the end is written as a JSON `null`, in both the "add" and the matching
  // "remove" below.
  longer->GetDeviceChange()->Append(nullptr);
  EXPECT_EQ(MakePatch(before.get(), longer.get()),
            R"([{"op":"add","path":"/deviceChange/1","value":null}])");
  EXPECT_EQ(MakePatch(longer.get(), before.get()), R"([{"op":"remove","path":"/deviceChange/1"}])");
  Kel::Change::ReportOptions parity;
  parity.diffPropertiesPaths = true;
  EXPECT_EQ(MakePatch(before.get(), longer.get(), parity),
            R"([{"op":"replace","path":"/deviceChange","value":[{"device":)"
            R"({"_type":"kel.vm.device.VirtualDisk","key":0,"capacityInKB":0}},null]}])");
  EXPECT_TRUE(PatchesJson(before.get(), longer.get(), parity));
  auto cleared = Pyrm::Clone(longer);
  // An item set to null is replaced by `null`. A new, empty spec where a null item stood is
  // replaced by `{}` as a whole value.
  cleared->GetDeviceChange()->SetAt(0, nullptr);
  cleared->GetDeviceChange()->SetAt(1, new Kel::Vm::Device::VirtualDeviceSpec());
  EXPECT_EQ(MakePatch(longer.get(), cleared.get()),
            R"([{"op":"replace","path":"/deviceChange/0","value":null},)"
            R"({"op":"replace","path":"/deviceChange/1","value":{}}])");
  EXPECT_TRUE(PatchesJson(longer.get(), cleared.get()));
}

TEST(ChangePatch, KeyedAndSetArrays) {
  ReportOptions keyed;
  // Items of the device array are matched by their "key" field, not by position. Tracing a to b
  // (keys 1,2,3,4 to 4,5,1,3): removing key 2 at index 1 leaves 1,3,4. Moving key 4 from index 2
  // to 0 gives 4,1,3. Adding key 5 at index 1 gives 4,5,1,3. Last, key 4's capacity goes from 40
  // to 41 at /device/0.
  keyed.KeyBy(".device", "key");
  auto a = Hardware({{1, 10}, {2, 20}, {3, 30}, {4, 40}});
  auto b = Hardware({{4, 41}, {5, 50}, {1, 10}, {3, 30}});
  EXPECT_EQ(MakePatch(a.get(), b.get(), keyed),
            R"([{"op":"remove","path":"/device/1"},)"
            R"({"op":"move","from":"/device/2","path":"/device/0"},)"
            R"({"op":"add","path":"/device/1",)"
            R"("value":{"_type":"kel.vm.device.VirtualDisk","key":5,"capacityInKB":50}},)"
            R"({"op":"replace","path":"/device/0/capacityInKB","value":41}])");
  // Every reordering of a few keyed items, with insertions and removals.
  const std::vector<change_test::Disks> shapes = {
      {},
      {{1, 10}},
      {{1, 10}, {2, 20}, {3, 30}},
      {{3, 30}, {2, 20}, {1, 10}},
      {{2, 21}, {3, 30}, {1, 10}, {4, 40}},
      {{5, 50}, {4, 40}, {1, 11}},
      {{6, 60}, {2, 20}, {5, 50}, {3, 30}, {1, 10}, {4, 40}},
  };
  // Every ordered pair of shapes is tried, 49 in all, including each shape against itself and the
  // empty array at either end.
  for (const auto& x : shapes) {
    for (const auto& y : shapes) {
      auto from = Hardware(x);
      auto to = Hardware(y);
      EXPECT_TRUE(PatchesJson(from.get(), to.get(), keyed))
          << ::testing::PrintToString(x) << " -> " << ::testing::PrintToString(y);
    }
  }

  ReportOptions sets;
  // Plain value arrays are compared as sets, with duplicates counted.
  sets.valueArraysAsSets = true;
  auto s1 = Strob::MakeRef<Kel::Vm::ConfigSpec>();
  auto s2 = Strob::MakeRef<Kel::Vm::ConfigSpec>();
  for (long v : {1, 2, 3, 1}) s1->GetNpivNodeWorldWideName()->Append(v);
  for (long v : {3, 1, 9, 2}) s2->GetNpivNodeWorldWideName()->Append(v);
  // Tracing [1,2,3,1] to [3,1,9,2]: removing the second 1 at index 3 leaves [1,2,3]. Moving 3 from
  // index 2 to 0 gives [3,1,2]. Adding 9 at index 2 gives [3,1,9,2].
  EXPECT_EQ(MakePatch(s1.get(), s2.get(), sets),
            R"([{"op":"remove","path":"/npivNodeWorldWideName/3"},)"
            R"({"op":"move","from":"/npivNodeWorldWideName/2","path":"/npivNodeWorldWideName/0"},)"
            R"({"op":"add","path":"/npivNodeWorldWideName/2","value":9}])");
  EXPECT_TRUE(PatchesJson(s1.get(), s2.get(), sets));
}

using change_test::Build;
using change_test::Edit;
using change_test::Node;
using change_test::RandomTree;

TEST(ChangePatch, NestedKeyedArrays) {
  ReportOptions byId;
  // SnapshotTree items are keyed by "id" wherever they appear, so nested child lists are matched
  // by key at every depth.
  byId.KeyByType("kel.vm.SnapshotTree", "id");
  // The fixed seed makes every round repeat the same trees and edits.
  std::mt19937 rng(14);
  for (int round = 0; round < 200; ++round) {
    const Node a = RandomTree(rng, 0, 3);
    // `b` starts as a copy of `a`, and Edit changes only the copy, so `a` still describes the
    // original tree.
    Node b = a;
    int fresh = 1000;
    Edit(rng, b, fresh);
    auto x = Build(a);
    auto y = Build(b);
    // ASSERT stops at the first failing round, and its number is shown to replay it.
    ASSERT_TRUE(PatchesJson(x.get(), y.get(), byId)) << "round " << round;
    ASSERT_TRUE(PatchesJson(y.get(), x.get(), byId)) << "round " << round;
    // The top-level children are gathered into bare DataArray roots, so the keyed diff is also
    // checked when the root itself is an array.
    auto rootsX = Strob::MakeRef<Pyrm::DataArray<Kel::Vm::SnapshotTree>>();
    auto rootsY = Strob::MakeRef<Pyrm::DataArray<Kel::Vm::SnapshotTree>>();
    for (auto* child : *x->GetChildSnapshotList()) rootsX->Append(child);
    for (auto* child : *y->GetChildSnapshotList()) rootsY->Append(child);
    ASSERT_TRUE(PatchesJson(rootsX.get(), rootsY.get(), byId)) << "round " << round;
  }
}

TEST(ChangePatch, RootArraysAreReachedThroughTheirValue) {
  auto a = Strob::MakeRef<Pyrm::DataArray<Kel::Vm::Device::VirtualDeviceSpec>>();
  a->Append(Strob::MakeRef<Kel::Vm::Device::VirtualDeviceSpec>().get());
  auto b = Pyrm::Clone(a);
  b->at(0)->operation = Kel::Vm::Device::VirtualDeviceSpec::Operation::remove;
  // A root array is encoded as {"_type", "_value"}, so paths into its items go through "/_value".
  EXPECT_EQ(MakePatch(a.get(), b.get()),
            R"([{"op":"add","path":"/_value/0/operation","value":"remove"}])");
  EXPECT_TRUE(PatchesJson(a.get(), b.get()));
  b->Append(nullptr);
  EXPECT_EQ(MakePatch(a.get(), b.get()),
            R"([{"op":"add","path":"/_value/0/operation","value":"remove"},)"
            R"({"op":"add","path":"/_value/1","value":null}])");
  EXPECT_TRUE(PatchesJson(a.get(), b.get()));
  EXPECT_TRUE(PatchesJson(b.get(), a.get()));
  Kel::Change::ReportOptions parity;
  parity.diffPropertiesPaths = true;
  // With diffPropertiesPaths the changed root array is replaced whole at the empty path, and the
  // value is the codec's own JSON of `b`.
  const std::string whole = MakePatch(a.get(), b.get(), parity);
  EXPECT_EQ(whole, R"([{"op":"replace","path":"","value":)" + Kel::Json::Encode(b.get()) + "}]");
  // Another class at the root is replaced whole, "_type" included.
  auto spec = Strob::MakeRef<Kel::Vm::ConfigSpec>();
  EXPECT_EQ(MakePatch(spec.get(), a.get()),
            R"([{"op":"replace","path":"","value":)" + Kel::Json::Encode(a.get()) + "}]");
}

TEST(ChangePatch, ThePatchedJsonIsTheNewJsonOnEveryClass) {
  change_test::RegisterEnumArrays();
  const std::vector<Pyrm::DataObjectType*> types = graph::DataTypes("kel.");
  // The exact count pins the catalogue, so adding or removing a class makes this fail until the
  // number is updated.
  ASSERT_EQ(types.size(), 2830u);
  ReportOptions sets;
  sets.valueArraysAsSets = true;
  std::size_t failures = 0;
  std::size_t patches = 0;
  unsigned seed = 1;
  for (Pyrm::DataObjectType* type : types) {
    // Each type gets its own seed, so the generated pairs differ between types but repeat between
    // runs.
    change_test::ForEachPair(type, seed++, [&](Pyrm::DataObject* a, Pyrm::DataObject* b) {
      const ReportOptions none;
      const ReportOptions* const modes[] = {&none, &sets};
      for (const ReportOptions* options : modes) {
        // Both directions of each pair are patched, under both option sets.
        for (auto [x, y] : {std::pair{a, b}, std::pair{b, a}}) {
          const auto result = PatchesJson(x, y, *options);
          ++patches;
          // Every failure is counted, but only the first 20 are reported, to keep the output
          // readable.
          if (!result && ++failures <= 20) {
            ADD_FAILURE() << type->GetName() << ": " << result.message();
          }
        }
      }
    });
  }
  EXPECT_EQ(failures, 0u);
  // Each pair yields 4 patches (2 option sets times 2 directions), so 12 per type means
  // ForEachPair calls the callback three times for each type.
  EXPECT_EQ(patches, types.size() * 12);
}

}  // namespace
