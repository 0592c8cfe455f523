// Patches made from a difference, applied to the objects themselves: the
// patched copy of `a` is strictly equal to `b`, on every class of the
// catalogue (by position and with value arrays as sets) and on keyed arrays
// under random edits (devices keyed by `key`, snapshot trees keyed by id at
// every level). Values holding a NaN are compared by their JSON text.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "ChangeSupport.h"
#include "kel/change/Patch.h"
#include "kel/change/Report.h"
#include "kel/json/Json.h"
#include "kel/vm/VirtualHardware.h"
#include "kel/vm/device/VirtualDisk.h"
#include "pyrm/Pyrm.h"

namespace {

using Kel::Change::ReportOptions;

// Applies MakePatch(a, b) to a deep copy of `a` and compares the copy with
// `b` strictly; `a` itself is left alone.
::testing::AssertionResult PatchTurns(const Pyrm::Any* a, const Pyrm::Any* b,
                                      const ReportOptions& options = {}) {
  std::string patch;
  try {
    patch = Kel::Change::MakePatch(a, b, options);
    Strob::Ref<Pyrm::Any> copy(a->_Clone());
    Kel::Change::ApplyPatch(*copy, patch);
    // A NaN is unequal to itself, so a value holding one is compared by
    // its text (every NaN is written "NaN"); the text is compared always.
    const std::string want = Kel::Json::Encode(b);
    const bool nan = want.find("\"NaN\"") != std::string::npos;
    if ((!nan && !copy->_IsEqual(const_cast<Pyrm::Any*>(b), false)) ||
        Kel::Json::Encode(copy.get()) != want) {
      return ::testing::AssertionFailure()
             << "the patched copy differs\n  patch: " << patch.substr(0, 2000);
    }
  } catch (const std::exception& e) {
    return ::testing::AssertionFailure() << e.what() << "\n  patch: " << patch.substr(0, 2000);
  }
  return ::testing::AssertionSuccess();
}

TEST(ChangeRoundTrip, EveryClassByPositionAndAsSets) {
  change_test::RegisterEnumArrays();
  const std::vector<Pyrm::DataObjectType*> types = graph::DataTypes("kel.");
  ASSERT_EQ(types.size(), 2830u);
  ReportOptions sets;
  sets.valueArraysAsSets = true;
  const ReportOptions byPosition;
  std::size_t failures = 0;
  std::size_t patches = 0;
  unsigned seed = 7;
  for (Pyrm::DataObjectType* type : types) {
    change_test::ForEachPair(type, seed++, [&](Pyrm::DataObject* a, Pyrm::DataObject* b) {
      for (const ReportOptions* options : {&byPosition, static_cast<const ReportOptions*>(&sets)}) {
        for (auto [x, y] : {std::pair{a, b}, std::pair{b, a}}) {
          const auto result = PatchTurns(x, y, *options);
          ++patches;
          if (!result && ++failures <= 20)
            ADD_FAILURE() << type->GetName() << ": " << result.message();
        }
      }
    });
  }
  EXPECT_EQ(failures, 0u);
  EXPECT_EQ(patches, types.size() * 12);
}

// Disk lists keyed by `key` under random edits: insertions (at the front
// too), removals, reorders and changed capacities.
TEST(ChangeRoundTrip, DevicesKeyedByKey) {
  ReportOptions byKey;
  byKey.KeyByType("kel.vm.device.VirtualDevice", "key");
  std::mt19937 rng(13);
  for (int round = 0; round < 300; ++round) {
    change_test::Disks before;
    for (int i = 0, n = static_cast<int>(rng() % 6); i < n; ++i)
      before.push_back({2000 + i, 1024L * i});
    change_test::Disks after = before;
    if (!after.empty() && rng() % 2) after.erase(after.begin() + rng() % after.size());
    if (rng() % 2) after.insert(after.begin() + rng() % (after.size() + 1), {3000 + round, 7});
    if (rng() % 2) std::shuffle(after.begin(), after.end(), rng);
    if (!after.empty() && rng() % 2) after[rng() % after.size()].second += 1;
    auto a = change_test::Hardware(before);
    auto b = change_test::Hardware(after);
    ASSERT_TRUE(PatchTurns(a.get(), b.get(), byKey)) << "round " << round;
    ASSERT_TRUE(PatchTurns(b.get(), a.get(), byKey)) << "round " << round;
  }
}

TEST(ChangeRoundTrip, NestedKeyedTrees) {
  ReportOptions byId;
  byId.KeyByType("kel.vm.SnapshotTree", "id");
  std::mt19937 rng(31);
  for (int round = 0; round < 200; ++round) {
    const change_test::Node a = change_test::RandomTree(rng, 0, 3);
    change_test::Node b = a;
    int fresh = 1000;
    change_test::Edit(rng, b, fresh);
    auto x = change_test::Build(a);
    auto y = change_test::Build(b);
    ASSERT_TRUE(PatchTurns(x.get(), y.get(), byId)) << "round " << round;
    ASSERT_TRUE(PatchTurns(y.get(), x.get(), byId)) << "round " << round;
  }
}

}  // namespace
