// Arrays as standard ranges: iteration, standard algorithms, checked and
// const access, and the generic item access of DataArrayBase; equality,
// differences, clones and sizes; the release of refused items. Reading an
// array never changes a count; writes go through the array's own calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <ranges>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "pyrm/Builtins.h"
#include "pyrm/Pyrm.h"
#include "strob/Strob.h"
#include "support/TestSupport.h"

namespace {

using Pyrm::Any;
using Pyrm::DataArray;
using Pyrm::DataArrayBase;
using Pyrm::MoRef;

using MoRefs = DataArray<MoRef>;
using kel_test::Identity;

// The iterators are random access, yield the item pointers by value and
// cannot write: an algorithm that assigns through them does not compile.
static_assert(std::is_same_v<decltype(*std::declval<MoRefs&>().begin()), MoRef*>);
static_assert(std::is_same_v<decltype(*std::declval<const MoRefs&>().begin()), const MoRef*>);
static_assert(std::is_same_v<decltype(*std::declval<MoRefs&>().cbegin()), const MoRef*>);
static_assert(std::is_same_v<decltype(*std::declval<DataArrayBase&>().begin()), Any*>);
static_assert(std::is_same_v<decltype(*std::declval<const DataArrayBase&>().begin()), const Any*>);
static_assert(std::is_same_v<std::iterator_traits<MoRefs::iterator>::iterator_category,
                             std::random_access_iterator_tag>);
static_assert(std::is_same_v<std::iterator_traits<MoRefs::iterator>::value_type, MoRef*>);
static_assert(std::random_access_iterator<MoRefs::iterator>);
static_assert(std::random_access_iterator<MoRefs::const_iterator>);
static_assert(std::ranges::random_access_range<const MoRefs>);
static_assert(std::ranges::sized_range<DataArrayBase>);
static_assert(!std::indirectly_writable<MoRefs::iterator, MoRef*>);
static_assert(!std::is_assignable_v<decltype(*std::declval<MoRefs::iterator>()), MoRef*>);
static_assert(!std::sortable<MoRefs::iterator>);
static_assert(std::is_convertible_v<MoRefs::iterator, MoRefs::const_iterator>);
static_assert(!std::is_convertible_v<MoRefs::const_iterator, MoRefs::iterator>);
static_assert(std::is_convertible_v<MoRefs::iterator, DataArrayBase::iterator>);
// Const-correct element access.
static_assert(std::is_same_v<decltype(std::declval<MoRefs&>()[0]), MoRef*>);
static_assert(std::is_same_v<decltype(std::declval<const MoRefs&>()[0]), const MoRef*>);
static_assert(std::is_same_v<decltype(std::declval<const MoRefs&>().GetAt(0)), const MoRef*>);
static_assert(std::is_same_v<decltype(std::declval<const MoRefs&>().at(0)), const MoRef*>);
static_assert(std::is_same_v<decltype(std::declval<MoRefs&>().at(0)), MoRef*>);
static_assert(
    std::is_same_v<decltype(std::declval<const DataArrayBase&>().GetAnyAt(0)), const Any*>);
static_assert(std::is_same_v<decltype(std::declval<const DataArrayBase&>().at(0)), const Any*>);
// Plain arrays: read-only, contiguous, elements by const reference.
static_assert(std::is_same_v<decltype(*std::declval<Pyrm::Array<long>&>().begin()), const long&>);
static_assert(std::is_same_v<decltype(std::declval<Pyrm::Array<long>&>().at(0)), const long&>);
static_assert(std::ranges::contiguous_range<const Pyrm::Array<std::string>>);

// vm-1, null, host-1, vm-2: each item held by the array alone.
class DataArrayRange : public ::testing::Test {
 protected:
  void SetUp() override {
    array_->Append(new MoRef("VirtualMachine", "vm-1"));
    array_->Append(nullptr);
    array_->Append(new MoRef("HostSystem", "host-1"));
    array_->Append(new MoRef("VirtualMachine", "vm-2"));
  }

  // Each slot's count (0 for a null slot).
  std::vector<int> Counts() const {
    std::vector<int> counts;
    for (std::size_t i = 0; i < array_->size(); ++i) {
      const MoRef* item = array_->GetAt(i);
      counts.push_back(item != nullptr ? item->GetRefCount() : 0);
    }
    return counts;
  }

  static bool IsVm(const MoRef* item) {
    return item != nullptr && item->GetTypeName() == "VirtualMachine";
  }

  Strob::Ref<MoRefs> array_{new MoRefs()};
  const std::vector<int> held_{1, 0, 1, 1};
};

TEST_F(DataArrayRange, RangeForYieldsEveryItemInOrder) {
  MoRefs& array = *array_.Get();
  const MoRefs& constant = array;
  std::vector<std::string> ids;
  for (MoRef* item : array) ids.push_back(item != nullptr ? item->GetId() : "null");
  EXPECT_EQ(ids, (std::vector<std::string>{"vm-1", "null", "host-1", "vm-2"}));
  std::vector<const MoRef*> seen;
  for (const MoRef* item : constant) seen.push_back(item);
  ASSERT_EQ(seen.size(), 4u);
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], constant[i]);
  EXPECT_EQ(Counts(), held_);

  MoRefs empty;
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty.size(), 0u);
  EXPECT_EQ(empty.begin(), empty.end());
  EXPECT_EQ(std::distance(empty.cbegin(), empty.cend()), 0);
}

TEST_F(DataArrayRange, StandardAlgorithmsReadWithoutChangingCounts) {
  MoRefs& array = *array_.Get();
  // Inside an algorithm the item is still held once, by the array only.
  auto heldOnce = [](const MoRef* item) { return item == nullptr || item->GetRefCount() == 1; };
  EXPECT_TRUE(std::all_of(array.begin(), array.end(), heldOnce));

  auto host = std::find_if(array.begin(), array.end(), [](const MoRef* item) {
    return item != nullptr && item->GetId() == "host-1";
  });
  ASSERT_NE(host, array.end());
  EXPECT_EQ(host - array.begin(), 2);
  EXPECT_EQ(*host, array[2]);
  EXPECT_EQ(std::count_if(array.begin(), array.end(), IsVm), 2);
  EXPECT_EQ(std::count(array.cbegin(), array.cend(), nullptr), 1);
  EXPECT_TRUE(std::any_of(array.begin(), array.end(), [](MoRef* item) { return !item; }));
  EXPECT_FALSE(std::none_of(array.cbegin(), array.cend(), IsVm));
  EXPECT_EQ(std::distance(array.begin(), array.end()), 4);

  // Copies of the pointers take no reference: the vector does not own them.
  std::vector<MoRef*> copy(array.begin(), array.end());
  EXPECT_EQ(copy, (std::vector<MoRef*>{array[0], nullptr, array[2], array[3]}));
  std::vector<const MoRef*> vms;
  std::copy_if(array.cbegin(), array.cend(), std::back_inserter(vms), IsVm);
  EXPECT_EQ(vms, (std::vector<const MoRef*>{array[0], array[3]}));
  std::vector<const MoRef*> reversed(std::make_reverse_iterator(array.cend()),
                                     std::make_reverse_iterator(array.cbegin()));
  EXPECT_EQ(reversed, (std::vector<const MoRef*>{array[3], array[2], nullptr, array[0]}));
  auto ranged = std::ranges::find(array, array[3]);
  EXPECT_EQ(ranged - array.begin(), 3);
  EXPECT_EQ(Counts(), held_);
}

TEST_F(DataArrayRange, IteratorArithmeticAndConversions) {
  MoRefs& array = *array_.Get();
  MoRefs::iterator first = array.begin();
  MoRefs::const_iterator last = array.cend();  // mixed comparisons convert
  EXPECT_EQ(last - first, 4);
  EXPECT_EQ(first - last, -4);
  EXPECT_TRUE(first < last && last > first && first <= first && last >= first);
  EXPECT_EQ(first + 4, last);
  EXPECT_EQ(4 + first, last);
  EXPECT_EQ(last - 4, first);
  EXPECT_EQ(first[3], array[3]);
  MoRefs::iterator it = first;
  EXPECT_EQ(*it++, array[0]);
  EXPECT_EQ(*it, nullptr);
  EXPECT_EQ(*++it, array[2]);
  EXPECT_EQ(*it--, array[2]);
  EXPECT_EQ(*--it, array[0]);
  it += 3;
  EXPECT_EQ(*it, array[3]);
  it -= 1;
  EXPECT_EQ(*it, array[2]);
  EXPECT_EQ(MoRefs::iterator(), MoRefs::iterator());
  // An iterator of the typed array reads the same slots as one of its base.
  DataArrayBase::const_iterator generic = it;
  EXPECT_EQ(*generic, static_cast<const Any*>(array[2]));
  EXPECT_EQ(generic - static_cast<const DataArrayBase&>(array).begin(), 2);
}

// The message names the index and the length, whatever the call.
TEST(ArrayAccess, OutOfRangeNamesIndexAndLength) {
  Strob::Ref<MoRefs> moRefs(new MoRefs());
  for (int i = 0; i < 3; ++i) moRefs->Append(new MoRef("Folder", "group-" + std::to_string(i)));
  const MoRefs& constant = *moRefs.Get();
  DataArrayBase& generic = *moRefs.Get();
  Pyrm::Array<long> longs({1, 2, 3});
  const Pyrm::Array<std::string> none;
  Strob::Ref<MoRef> kept(new MoRef("Folder", "kept"));
  const std::size_t huge = static_cast<std::size_t>(-1);
  const std::string three = "is out of range for an array of length 3";
  struct Case {
    const char* what;
    std::function<void()> call;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"DataArray::at", [&] { moRefs->at(3); }, "index 3 " + three},
      {"const DataArray::at", [&] { constant.at(5); }, "index 5 " + three},
      {"DataArrayBase::at", [&] { generic.at(huge); },
       "index " + std::to_string(huge) + " " + three},
      {"Array::at", [&] { longs.at(3); }, "index 3 " + three},
      {"empty Array::at", [&] { none.at(0); }, "index 0 is out of range for an array of length 0"},
      {"SetAt", [&] { moRefs->SetAt(3, kept.Get()); }, "index 3 " + three},
      {"SetAnyAt", [&] { generic.SetAnyAt(4, kept.Get()); }, "index 4 " + three},
      {"SetAnyAt of a refused item", [&] { generic.SetAnyAt(3, new Pyrm::Boxed<int>(1)); },
       "index 3 " + three},
      {"RemoveAt", [&] { moRefs->RemoveAt(3); }, "index 3 " + three},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      c.call();
      ADD_FAILURE() << "no exception";
    } catch (const std::out_of_range& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  // Nothing changed, and the held item has its own reference only.
  EXPECT_EQ(kept->GetRefCount(), 1);
  ASSERT_EQ(moRefs->size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(moRefs->at(i)->GetId(), "group-" + std::to_string(i));
    EXPECT_EQ(moRefs->at(i)->GetRefCount(), 1);
  }
  EXPECT_EQ(constant.at(2), constant[2]);
  EXPECT_EQ(generic.at(1), generic.GetAnyAt(1));
  EXPECT_EQ(longs.at(2), 3);
}

TEST(PlainArray, RangeForAlgorithmsAndAt) {
  Pyrm::Array<std::string> names({"a", "bb", "ccc"});
  std::string joined;
  for (const std::string& name : names) joined += name;
  EXPECT_EQ(joined, "abbccc");
  EXPECT_EQ(names.size(), 3u);
  EXPECT_FALSE(names.empty());
  EXPECT_EQ(std::find(names.begin(), names.end(), "bb") - names.begin(), 1);
  EXPECT_EQ(std::count_if(names.cbegin(), names.cend(),
                          [](const std::string& s) { return s.size() > 1; }),
            2);
  EXPECT_EQ(&names.at(1), &names.GetElements()[1]);  // a reference to the element, not a copy
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.end()), names.GetElements());

  Pyrm::Array<double> none;
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none.begin(), none.end());
}

TEST(PlainArray, EqualityDifferencesCloneAndSize) {
  Strob::Ref<Pyrm::Array<double>> a(new Pyrm::Array<double>({1.0, std::nan("")}));
  Strob::Ref<Pyrm::Array<double>> b(new Pyrm::Array<double>({1.0, std::nan("")}));
  EXPECT_FALSE(a->_IsEqual(b.Get(), false));  // a NaN element matches nothing
  Pyrm::PropertyDiffSet diffs;
  a->_DiffProperties(b.Get(), ".values", diffs);
  ASSERT_EQ(diffs.Size(), 1u);
  EXPECT_EQ(diffs.changedPaths[0].ToString(), ".values");

  Strob::Ref<Pyrm::Array<int>> ints(new Pyrm::Array<int>({1, 2, 3}));
  Strob::Ref<Pyrm::Array<long>> longs(new Pyrm::Array<long>({1, 2, 3}));
  EXPECT_FALSE(ints->_IsEqual(longs.Get(), false));
  EXPECT_FALSE(ints->_IsEqual(nullptr, false));

  ints->GetElements().reserve(4);
  EXPECT_EQ(ints->_GetSize(Identity), sizeof(Pyrm::Array<int>) + 16);
  Strob::Ref<Pyrm::Array<int>> copy(static_cast<Pyrm::Array<int>*>(ints->_Clone()));
  EXPECT_EQ(copy->GetElements().capacity(), 3u);  // no spare capacity in a clone
  EXPECT_TRUE(copy->_IsEqual(ints.Get(), false));
  EXPECT_EQ(copy->_GetType(), &Pyrm::Builtin::kIntArray);

  Strob::Ref<Pyrm::Array<std::string>> strings(
      new Pyrm::Array<std::string>({"ab", std::string(30, 'c')}));
  const auto& elements = strings->GetElements();
  EXPECT_EQ(strings->_GetSize(Identity), sizeof(Pyrm::Array<std::string>) +
                                             elements.capacity() * sizeof(std::string) +
                                             elements[0].capacity() + elements[1].capacity());
}

TEST(DataArray, ItemTypeNullSlotsAndDeepClone) {
  Strob::Ref<DataArray<Pyrm::MethodFault>> faults(new DataArray<Pyrm::MethodFault>());
  Strob::Ref<MoRef> ref(new MoRef("Task", "task-1"));
  auto* derived = new Pyrm::Fault::InvalidArgument();
  EXPECT_FALSE(faults->HasItemType(nullptr));
  EXPECT_TRUE(faults->HasItemType(derived));
  EXPECT_FALSE(faults->HasItemType(ref.Get()));
  faults->Append(derived);
  faults->Append(nullptr);
  EXPECT_EQ(derived->GetRefCount(), 1);

  Strob::Ref<DataArray<Pyrm::MethodFault>> copy(
      static_cast<DataArray<Pyrm::MethodFault>*>(faults->_Clone()));
  ASSERT_EQ(copy->GetLength(), 2u);
  EXPECT_NE(copy->GetAt(0), derived);
  const Pyrm::MethodFault& item = *copy->GetAt(0);
  EXPECT_EQ(typeid(item), typeid(Pyrm::Fault::InvalidArgument));
  EXPECT_EQ(copy->GetAt(1), nullptr);
  EXPECT_TRUE(copy->_IsEqual(faults.Get(), false));
  EXPECT_EQ(copy->_GetItemType(), &Pyrm::Builtin::kMethodFault);
  EXPECT_EQ(copy->_GetType(), &Pyrm::Builtin::kMethodFaultArray);
  derived->IncRef();
  faults->Clear();  // releases the item once, and only the non-null one
  EXPECT_EQ(derived->GetRefCount(), 1);
  derived->DecRef();
}

// Counts the final releases of objects, by class.
struct FinalReleases : Strob::LifetimeObserver {
  FinalReleases() : previous(Strob::SetLifetimeObserver(this)) {}
  ~FinalReleases() { Strob::SetLifetimeObserver(previous); }
  void OnFirstIncRef(const Strob::Object&, const std::type_info&) override {}
  void OnFinalDecRef(const Strob::Object&, const std::type_info& type) override {
    if (type == typeid(MoRef)) ++moRefs;
    if (type == typeid(Pyrm::Boxed<int>)) ++boxed;
    if (type == typeid(Pyrm::MethodFault)) ++faults;
  }
  Strob::LifetimeObserver* previous;
  int moRefs = 0, boxed = 0, faults = 0;
};

// Generic code sees any data array through DataArrayBase: it reads items as
// Any*, replaces them under the array's type check and releases what it
// refuses, as AppendAny does.
TEST(GenericDataArray, ReadsAndWritesItemsAsAny) {
  FinalReleases released;
  Strob::Ref<Any> created(Pyrm::Builtin::kMoRefArray.CreateInstance());
  auto* array = dynamic_cast<DataArrayBase*>(created.Get());
  ASSERT_NE(array, nullptr);
  ASSERT_TRUE(array->AppendAny(new MoRef("Folder", "group-1")));
  ASSERT_TRUE(array->AppendAny(nullptr));
  std::vector<Any*> items(array->begin(), array->end());
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0], array->GetAnyAt(0));
  EXPECT_EQ(items[1], nullptr);
  EXPECT_EQ(array->at(0)->GetRefCount(), 1);

  // Accepted: the new item held, the old one released.
  Strob::Ref<Any> old(array->GetAnyAt(0));
  Strob::Ref<MoRef> task(new MoRef("Task", "task-1"));
  EXPECT_TRUE(array->SetAnyAt(0, task.Get()));
  EXPECT_EQ(old->GetRefCount(), 1);  // ours only
  EXPECT_EQ(task->GetRefCount(), 2);
  EXPECT_TRUE(array->SetAnyAt(1, task.Get()));  // the same item twice
  EXPECT_EQ(task->GetRefCount(), 3);
  EXPECT_TRUE(array->SetAnyAt(1, nullptr));
  EXPECT_TRUE(array->SetAnyAt(0, array->GetAnyAt(0)));  // the item already there
  EXPECT_EQ(task->GetRefCount(), 2);
  EXPECT_EQ(released.moRefs, 0);

  // Refused: false, the array unchanged; a held item survives, a count-0
  // one is destroyed.
  Strob::Ref<Any> boxed(new Pyrm::Boxed<int>(7));
  EXPECT_FALSE(array->SetAnyAt(0, boxed.Get()));
  EXPECT_EQ(boxed->GetRefCount(), 1);
  EXPECT_FALSE(array->SetAnyAt(0, new Pyrm::Boxed<int>(8)));
  EXPECT_EQ(released.boxed, 1);
  // Thrown: a count-0 item is released before the exception leaves.
  EXPECT_THROW(array->SetAnyAt(2, new Pyrm::Boxed<int>(9)), std::out_of_range);
  EXPECT_EQ(released.boxed, 2);
  EXPECT_THROW(array->SetAnyAt(2, new MoRef("Task", "task-2")), std::out_of_range);
  EXPECT_EQ(released.moRefs, 1);
  EXPECT_EQ(array->GetAnyAt(0), task.Get());
  EXPECT_EQ(array->GetAnyAt(1), nullptr);
  EXPECT_EQ(task->GetRefCount(), 2);
}

// The typed array's own calls release what they refuse as well: an item
// nobody else holds is destroyed, one a Ref holds survives.
TEST(DataArray, RefusedItemsAreReleased) {
  FinalReleases released;
  Strob::Ref<DataArray<Pyrm::MethodFault>> faults(new DataArray<Pyrm::MethodFault>());
  EXPECT_FALSE(faults->AppendAny(new MoRef("Task", "task-1")));  // count 0: owned by nobody
  EXPECT_EQ(released.moRefs, 1);

  Strob::Ref<MoRef> held(new MoRef("Task", "task-2"));
  EXPECT_FALSE(faults->AppendAny(held.Get()));
  EXPECT_EQ(held->GetRefCount(), 1);
  EXPECT_EQ(released.moRefs, 1);

  EXPECT_THROW(faults->SetAt(0, new Pyrm::MethodFault()), std::out_of_range);
  EXPECT_EQ(released.faults, 1);
  EXPECT_EQ(faults->GetLength(), 0u);
}

// The walk a codec does over every array of an object graph, through the
// base class only; a const graph hands out const items.
TEST(GenericDataArray, ConstWalkCountsItemsOfAnyType) {
  Strob::Ref<DataArray<Any>> values(new DataArray<Any>());
  values->Append(new Pyrm::Boxed<int>(1));
  values->Append(new MoRef("Folder", "group-1"));
  Strob::Ref<DataArray<Any>> nested(new DataArray<Any>());
  nested->Append(new Pyrm::Boxed<std::string>("x"));
  nested->Append(nullptr);
  values->Append(nested.Get());
  std::function<int(const Any*)> count = [&](const Any* value) {
    const auto* array = dynamic_cast<const DataArrayBase*>(value);
    if (array == nullptr) return value != nullptr ? 1 : 0;
    int n = 0;
    for (const Any* item : *array) n += count(item);
    return n;
  };
  EXPECT_EQ(count(values.Get()), 3);
  EXPECT_EQ(nested->GetRefCount(), 2);  // ours and the outer array's
}

}  // namespace
