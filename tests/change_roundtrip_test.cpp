// Patches made from a difference, applied to the objects themselves: the
// patched copy of `a` is strictly equal to `b`, on every class of the
// catalogue (by position and with value arrays as sets) and on keyed arrays
// under random edits (devices keyed by `key`, snapshot trees keyed by id at
// every level). Values holding a NaN are compared by their JSON text. And
// as a property of random graphs of every class, NaNs and roots of another
// class included, by position, as sets and keyed: the patch turns `a` into
// `b` (no change is left between them, and the texts are the same but for
// the order of set items). Appending thousands of plain items costs memory
// linear in their number.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <numeric>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kel/change/Patch.h"
#include "kel/change/Report.h"
#include "kel/json/Json.h"
#include "kel/option/OptionValue.h"
#include "kel/vm/ConfigSpec.h"
#include "kel/vm/VirtualHardware.h"
#include "kel/vm/device/VirtualDisk.h"
#include "pyrm/Builtins.h"
#include "pyrm/Pyrm.h"
#include "support/ChangeSupport.h"
#include "support/FailingAllocator.h"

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

// Lists of more than ten devices, so that moves go between indices one of
// which is a prefix of the other's text (/device/1 and /device/10).
TEST(ChangeRoundTrip, LongKeyedLists) {
  ReportOptions byKey;
  byKey.KeyByType("kel.vm.device.VirtualDevice", "key");
  std::mt19937 rng(17);
  for (int round = 0; round < 100; ++round) {
    change_test::Disks before;
    for (int i = 0, n = 11 + static_cast<int>(rng() % 15); i < n; ++i) {
      before.push_back({2000 + i, 1024L * i});
    }
    change_test::Disks after = before;
    std::shuffle(after.begin(), after.end(), rng);
    after.erase(after.begin() + rng() % after.size());
    after.insert(after.begin() + rng() % (after.size() + 1), {3000 + round, 7});
    auto a = change_test::Hardware(before);
    auto b = change_test::Hardware(after);
    ASSERT_TRUE(PatchTurns(a.get(), b.get(), byKey)) << "round " << round;
    ASSERT_TRUE(PatchTurns(b.get(), a.get(), byKey)) << "round " << round;
  }
}

// The types that declare a field "key" of a kind these tests can set.
std::vector<const Pyrm::DataObjectType*> KeyedTypes() {
  using K = Pyrm::FieldKind;
  std::vector<const Pyrm::DataObjectType*> keyed;
  for (const Pyrm::DataObjectType* type : graph::DataTypes("")) {
    for (std::size_t i = 0; i < type->GetFieldCount(); ++i) {
      const Pyrm::FieldInfo& field = type->GetField(i);
      if (std::string(field.name) == "key" &&
          (field.kind == K::Int || field.kind == K::Long || field.kind == K::String ||
           field.kind == K::OptionalInt || field.kind == K::OptionalLong ||
           field.kind == K::OptionalString)) {
        keyed.push_back(type);
      }
    }
  }
  return keyed;
}

// The key of a keyed item as text ("" when unset); with `set`, sets it first.
std::string Key(Pyrm::DataObject* item, const long* set = nullptr) {
  using K = Pyrm::FieldKind;
  const Pyrm::FieldInfo& field = *item->_GetDataType()->FindField("key");
  switch (field.kind) {
    case K::Int:
      if (set != nullptr) field.Value<int>(item) = static_cast<int>(*set);
      return std::to_string(field.Value<int>(item));
    case K::Long:
      if (set != nullptr) field.Value<long>(item) = *set;
      return std::to_string(field.Value<long>(item));
    case K::OptionalInt: {
      auto& key = field.Value<Strob::Optional<int>>(item);
      if (set != nullptr) key = static_cast<int>(*set);
      return key.IsSet() ? std::to_string(*key) : std::string();
    }
    case K::OptionalLong: {
      auto& key = field.Value<Strob::Optional<long>>(item);
      if (set != nullptr) key = *set;
      return key.IsSet() ? std::to_string(*key) : std::string();
    }
    case K::String:
      if (set != nullptr) field.Value<std::string>(item) = "k" + std::to_string(*set);
      return "=" + field.Value<std::string>(item);
    default: {
      auto& key = field.Value<Strob::Optional<std::string>>(item);
      if (set != nullptr) key = "k" + std::to_string(*set);
      return key.IsSet() ? "=" + *key : std::string();
    }
  }
}

// Makes every array of keyed items fit a keyed comparison, changing as
// little as it can: null and repeated items are dropped, an item that is
// also in another such array is replaced by a copy, and an item whose key
// is unset or taken gets a new one.
void MakeKeysUnique(Pyrm::Any* root, const std::vector<const Pyrm::DataObjectType*>& keyed) {
  std::set<const Pyrm::Any*> visited;
  std::set<const Pyrm::Any*> keyedItems;
  std::vector<Pyrm::Any*> pending{root};
  long fresh = 1000000;
  while (!pending.empty()) {
    Pyrm::Any* value = pending.back();
    pending.pop_back();
    if (!visited.insert(value).second) continue;
    auto* items = dynamic_cast<Pyrm::DataArrayBase*>(value);
    const auto* itemType = items != nullptr
                               ? dynamic_cast<const Pyrm::DataObjectType*>(items->_GetItemType())
                               : nullptr;
    if (itemType != nullptr &&
        std::any_of(keyed.begin(), keyed.end(),
                    [&](const Pyrm::DataObjectType* t) { return itemType->IsSubtypeOf(t); })) {
      std::set<const Pyrm::Any*> here;
      for (std::size_t i = items->GetLength(); i-- > 0;) {
        const Pyrm::Any* item = items->GetAnyAt(i);
        if (item == nullptr || !here.insert(item).second) items->RemoveAt(i);
      }
      std::set<std::string> all;  // the keys held, then those taken
      for (std::size_t i = 0; i < items->GetLength(); ++i) {
        all.insert(Key(static_cast<Pyrm::DataObject*>(items->GetAnyAt(i))));
      }
      std::set<std::string> taken;
      for (std::size_t i = 0; i < items->GetLength(); ++i) {
        if (!keyedItems.insert(items->GetAnyAt(i)).second) {
          Strob::Ref<Pyrm::Any> copy(items->GetAnyAt(i)->_Clone());
          items->SetAnyAt(i, copy.get());
          keyedItems.insert(copy.get());
        }
        auto* item = static_cast<Pyrm::DataObject*>(items->GetAnyAt(i));
        std::string key = Key(item);
        if (key.empty() || taken.count(key) != 0) {
          do {
            key = Key(item, &++fresh);
          } while (all.count(key) != 0);
        }
        taken.insert(key);
        all.insert(key);
      }
    }
    graph::ForEachHeld(value,
                       [&](Pyrm::Any* held, const std::string&) { pending.push_back(held); });
  }
}

template <class P>
bool EditPlain(Pyrm::Any* array, std::mt19937& rng) {
  auto* typed = dynamic_cast<Pyrm::Array<P>*>(array);
  if (typed == nullptr || typed->GetElements().empty()) return typed != nullptr;
  std::vector<P>& elements = typed->GetElements();
  switch (rng() % 3) {
    case 0:
      std::shuffle(elements.begin(), elements.end(), rng);
      break;
    case 1:
      elements.erase(elements.begin() + rng() % elements.size());
      break;
    default:
      elements.insert(elements.begin() + rng() % elements.size(),
                      elements[rng() % elements.size()]);
  }
  return true;
}

// Random edits of a graph in place, at every level: fields changed
// (graph::Mutate), items of data arrays reordered, removed or repeated (a
// copy), boxed items of `any` arrays replaced, plain arrays reordered,
// shortened and lengthened.
void Edit(Pyrm::Any* root, std::mt19937& rng) {
  // Held here, as an edit may drop a value from the graph before its turn.
  std::set<Pyrm::Any*> distinct;
  std::vector<Strob::Ref<Pyrm::Any>> values;
  for (const graph::Place& place : graph::Places(root)) {
    if (distinct.insert(place.value).second) values.emplace_back(place.value);
  }
  for (const Strob::Ref<Pyrm::Any>& held : values) {
    Pyrm::Any* value = held.get();
    if (auto* items = dynamic_cast<Pyrm::DataArrayBase*>(value)) {
      const std::size_t n = items->GetLength();
      if (n == 0 || rng() % 2 == 0) continue;
      switch (rng() % 4) {
        case 0: {
          std::vector<Strob::Ref<Pyrm::Any>> shuffled;
          for (std::size_t i = 0; i < n; ++i) shuffled.emplace_back(items->GetAnyAt(i));
          std::shuffle(shuffled.begin(), shuffled.end(), rng);
          for (std::size_t i = 0; i < n; ++i) items->SetAnyAt(i, shuffled[i].get());
          break;
        }
        case 1:
          items->RemoveAt(rng() % n);
          break;
        case 2:
          if (Pyrm::Any* item = items->GetAnyAt(rng() % n)) {
            Strob::Ref<Pyrm::Any> copy(item->_Clone());
            items->AppendAny(copy.get());
          }
          break;
        default:
          break;
      }
      if (items->_GetItemType() == &Pyrm::Builtin::kAny && items->GetLength() != 0) {
        Strob::Ref<Pyrm::Any> box(new Pyrm::Boxed<int>(static_cast<int>(rng() % 1000)));
        items->SetAnyAt(rng() % items->GetLength(), box.get());
      }
    } else if (auto* object = dynamic_cast<Pyrm::DataObject*>(value)) {
      const Pyrm::DataObjectType* type = object->_GetDataType();
      for (std::size_t i = 0; i < type->GetAllFieldCount(); ++i) {
        if (rng() % 6 == 0) graph::Mutate(object, type->GetAllField(i));
      }
    } else if (rng() % 2 == 0) {
      EditPlain<long>(value, rng) || EditPlain<int>(value, rng) || EditPlain<double>(value, rng) ||
          EditPlain<std::string>(value, rng);
    }
  }
}

// More of what the random graphs hold rarely: NaNs in a third of the
// floating-point fields, and an `any[]` (a number, and a pair whose value
// is a NaN) in half the `any` fields left null.
void Prepare(Pyrm::Any* root, std::mt19937& rng) {
  using K = Pyrm::FieldKind;
  std::set<Pyrm::Any*> done;
  for (const graph::Place& place : graph::Places(root)) {
    auto* object = dynamic_cast<Pyrm::DataObject*>(place.value);
    if (object == nullptr || !done.insert(object).second) continue;
    const Pyrm::DataObjectType* type = object->_GetDataType();
    for (std::size_t i = 0; i < type->GetAllFieldCount(); ++i) {
      const Pyrm::FieldInfo& field = type->GetAllField(i);
      if (rng() % 3 == 0 && field.kind == K::Double) field.Value<double>(object) = std::nan("");
      if (rng() % 3 == 0 && field.kind == K::Float) field.Value<float>(object) = std::nanf("");
      if (field.kind == K::AnyRef && field.GetReference(object) == nullptr && rng() % 2 == 0) {
        field.SetReference(object, graph::AnyItemsWithNaN().get());
      }
    }
  }
}

// `json` as the object model compares values: every number -0 written 0,
// an empty array held by an `any` field or item written as the null it
// equals (and a null member left out), so that a patch, which carries no
// difference the model does not see, is judged by the rest of the text.
std::string AsTheModelSeesIt(std::string json) {
  for (std::size_t at = json.find("-0"); at != std::string::npos; at = json.find("-0", at + 1)) {
    if (at > 0 && std::string(":[,").find(json[at - 1]) != std::string::npos &&
        at + 2 < json.size() && std::string(",]}").find(json[at + 2]) != std::string::npos) {
      json.erase(at, 1);
    }
  }
  json = std::regex_replace(json, std::regex(R"(\{"_type":"[^"]*\[\]","_value":\[\]\})"), "null");
  json = std::regex_replace(json, std::regex(R"(,"[^"]*":null)"), "");
  return std::regex_replace(json, std::regex(R"(\{"[^"]*":null,?)"), "{");
}

// What the patches of the property did, so that it is seen to reach them.
struct Seen {
  std::size_t moves = 0, anyArrays = 0, roots = 0, nans = 0;
};

// The patch from `a` to `b`, applied to a copy of `a` held by a Ref (whose
// root it may replace), leaves no change between the copy and `b` under
// the same options (a NaN equal to a NaN); with `sameText`, the copy's JSON
// is `b`'s.
::testing::AssertionResult TurnsInto(const Pyrm::Any* a, const Pyrm::Any* b,
                                     const ReportOptions& options, bool sameText, Seen& seen) {
  std::string patch;
  try {
    patch = Kel::Change::MakePatch(a, b, options);
    seen.moves += patch.find(R"("op":"move")") != std::string::npos;
    seen.anyArrays += patch.find("/_value/") != std::string::npos;
    seen.roots += patch.find(R"({"op":"replace","path":"",)") != std::string::npos;
    Strob::Ref<Pyrm::Any> root(a->_Clone());
    Kel::Change::ApplyPatch(root, patch);
    const Kel::Change::Report left = Kel::Change::MakeReport(root.get(), b, options);
    if (!left.empty()) {
      return ::testing::AssertionFailure() << "changes are left: " << ToString(left).substr(0, 2000)
                                           << "\n  patch: " << patch.substr(0, 2000);
    }
    const std::string text = Kel::Json::Encode(b);
    seen.nans += text.find(R"("NaN")") != std::string::npos;
    const std::string got = Kel::Json::Encode(root.get());
    if (sameText && got != text && AsTheModelSeesIt(got) != AsTheModelSeesIt(text)) {
      return ::testing::AssertionFailure()
             << "the texts differ\n  patch: " << patch.substr(0, 2000);
    }
  } catch (const std::exception& e) {
    return ::testing::AssertionFailure() << e.what() << "\n  patch: " << patch.substr(0, 2000);
  }
  return ::testing::AssertionSuccess();
}

// Per class: a random graph (NaNs, null and shared values, extreme values),
// a random edit of it, another random graph and one of the next class. By
// position and as sets: the edit both ways, the other graph, the other
// class; keyed (every type with a "key" field), with keys made unique: the
// edit both ways.
TEST(ChangeRoundTrip, RandomGraphsOfEveryClassTurnIntoEachOther) {
  change_test::RegisterEnumArrays();
  const std::vector<Pyrm::DataObjectType*> types = graph::DataTypes("kel.");
  ASSERT_EQ(types.size(), 2830u);
  const std::vector<const Pyrm::DataObjectType*> keyed = KeyedTypes();
  ASSERT_GT(keyed.size(), 20u);
  ReportOptions byKey;
  for (const Pyrm::DataObjectType* type : keyed) byKey.KeyByType(type->GetName(), "key");
  ReportOptions sets;
  sets.valueArraysAsSets = true;
  const ReportOptions byPosition;
  const char* const names[] = {"by position", "as sets", "keyed"};
  std::size_t failures = 0;
  std::size_t checked = 0;
  Seen seen;
  std::mt19937 rng(5);
  for (std::size_t i = 0; i < types.size(); ++i) {
    auto random = [&](const Pyrm::DataObjectType& type, unsigned seed) {
      graph::SeededSource source(seed);
      graph::Builder::Options options;
      options.maxDepth = 3;
      graph::Builder builder(&source, options);
      return Strob::Ref<Pyrm::Any>(builder.NewData(type));
    };
    const Strob::Ref<Pyrm::Any> a = random(*types[i], static_cast<unsigned>(i) * 3 + 1);
    Prepare(a.get(), rng);
    Strob::Ref<Pyrm::Any> edited(a->_Clone());
    Edit(edited.get(), rng);
    const Strob::Ref<Pyrm::Any> other = random(*types[i], static_cast<unsigned>(i) * 3 + 2);
    const Strob::Ref<Pyrm::Any> next =
        random(*types[(i + 1) % types.size()], static_cast<unsigned>(i) * 3 + 3);
    Strob::Ref<Pyrm::Any> keyedA(a->_Clone());
    MakeKeysUnique(keyedA.get(), keyed);
    Strob::Ref<Pyrm::Any> keyedB(keyedA->_Clone());
    Edit(keyedB.get(), rng);
    MakeKeysUnique(keyedB.get(), keyed);
    struct Pair {
      const Pyrm::Any* from;
      const Pyrm::Any* to;
      int mode;  // 0 by position and as sets, 2 keyed
    };
    const Pair pairs[] = {{a.get(), edited.get(), 0},      {edited.get(), a.get(), 0},
                          {a.get(), other.get(), 0},       {other.get(), next.get(), 0},
                          {keyedA.get(), keyedB.get(), 2}, {keyedB.get(), keyedA.get(), 2}};
    for (const Pair& pair : pairs) {
      for (int mode = pair.mode; mode <= (pair.mode == 0 ? 1 : 2); ++mode) {
        const ReportOptions& options = mode == 0 ? byPosition : mode == 1 ? sets : byKey;
        const auto result = TurnsInto(pair.from, pair.to, options, mode != 1, seen);
        ++checked;
        if (!result && ++failures <= 20) {
          ADD_FAILURE() << types[i]->GetName() << " " << names[mode] << ": " << result.message();
        }
      }
    }
  }
  EXPECT_EQ(failures, 0u);
  EXPECT_EQ(checked, types.size() * 10);
  // What the patches did (about twice these): items moved, items of arrays
  // in `any` places reached through "_value", roots replaced (another
  // class, or a fault), NaNs compared.
  EXPECT_GT(seen.moves, 25u);
  EXPECT_GT(seen.anyArrays, 35u);
  EXPECT_GT(seen.roots, 3 * types.size());
  EXPECT_GT(seen.nans, 250u);
}

// The two causes of patches ApplyPatch refused: items of an array held by
// an `any` field, reached through its "_value", and roots of another class.
TEST(ChangeRoundTrip, AnyArraysAndRootsOfAnotherClass) {
  auto option = [](int value) {
    auto pair = Strob::MakeRef<Pyrm::KeyAnyValue>();
    pair->key = "a";
    pair->SetValue(new Pyrm::Boxed<int>(value));
    auto items = Strob::MakeRef<Pyrm::DataArray<Pyrm::Any>>();
    items->Append(pair.get());
    auto o = Strob::MakeRef<Kel::Option::OptionValue>();
    o->key = "k";
    o->SetValue(items.get());
    return o;
  };
  const auto one = option(1);
  const auto two = option(2);
  EXPECT_EQ(
      Kel::Change::MakePatch(one.get(), two.get()),
      R"([{"op":"replace","path":"/value/_value/0/value","value":{"_type":"int","_value":2}}])");
  EXPECT_TRUE(PatchTurns(one.get(), two.get()));
  auto spec = Strob::MakeRef<Kel::Vm::ConfigSpec>();
  spec->name = "web-01";
  auto disk = Strob::MakeRef<Kel::Vm::Device::VirtualDisk>();
  disk->key = 7;
  for (auto [x, y] : {std::pair<Pyrm::Any*, Pyrm::Any*>{spec.get(), disk.get()},
                      {disk.get(), one.get()},
                      {one.get(), spec.get()}}) {
    Seen seen;
    EXPECT_TRUE(TurnsInto(x, y, {}, true, seen))
        << Kel::Json::Encode(x) << " to " << Kel::Json::Encode(y);
  }
}

// A patch that appends thousands of items to a plain array (as MakePatch
// writes for a set that gained them) needs memory linear in their number:
// what each operation changes, not a copy of the array per operation.
TEST(ChangeRoundTrip, AppendingToAPlainArrayCostsLinearMemory) {
  auto a = Strob::MakeRef<Kel::Vm::ConfigSpec>();
  auto b = Strob::MakeRef<Kel::Vm::ConfigSpec>();
  a->GetNpivNodeWorldWideName()->Append(-1);
  constexpr long kItems = 4000;
  for (long i = 0; i < kItems; ++i) b->GetNpivNodeWorldWideName()->Append(i);
  ReportOptions sets;
  sets.valueArraysAsSets = true;
  const std::string patch = Kel::Change::MakePatch(a.get(), b.get(), sets);
  Strob::Ref<Pyrm::Any> root(a->_Clone());
  failing::ResetPeak();
  const std::size_t before = failing::HeldBytes();
  Kel::Change::ApplyPatch(root, patch);
  const std::size_t peak = failing::PeakBytes() - before;
  EXPECT_TRUE(root->_IsEqual(b.get(), false));
  // A copy of the array per operation would hold about 8 * kItems^2 / 2
  // bytes (64 MB) at the end.
  EXPECT_LT(peak, kItems * 1024) << peak << " bytes at the peak";
}

}  // namespace
