// The core and object-model runtimes: reference counts, the lifetime
// observer, exceptions, nested-value comparison and differences, boxed
// values and the sizes of the runtime's own data classes. Optionals,
// date-times, arrays and the registry have test files of their own.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "pyrm/Builtins.h"
#include "pyrm/Pyrm.h"
#include "strob/Strob.h"
#include "support/TestSupport.h"

namespace {

using kel_test::Identity;

// A new object starts with a count of zero, and the release that takes the count from 1 to 0
// destroys it; destructions are counted in a static because the object is gone by then.
TEST(ObjectImpl, CountsStartAtZeroAndTheLastReleaseDestroys) {
  // Static, so the destructor of the local struct can reach it without a capture.
  static int destroyed = 0;
  struct Probe : Pyrm::DynamicData {
    ~Probe() override { ++destroyed; }
  };
  // Made without a Ref, so the count is raised and lowered by hand and the delete comes only from
  // DecRef.
  auto* probe = new Probe();
  EXPECT_EQ(probe->GetRefCount(), 0);
  probe->IncRef();
  probe->IncRef();
  EXPECT_EQ(probe->GetRefCount(), 2);
  // The copy lives on the stack; it never takes part in counting, and its destruction at the end
  // of the test comes after every check.
  Probe copy(*probe);  // a copy starts at zero too
  EXPECT_EQ(copy.GetRefCount(), 0);
  // 2 to 1: still alive. The next DecRef takes 1 to 0 and destroys it.
  probe->DecRef();
  EXPECT_EQ(destroyed, 0);
  probe->DecRef();
  EXPECT_EQ(destroyed, 1);
}

// Four threads each do 20000 increment and decrement pairs; the reference taken up front keeps
// every thread's decrement above zero, so the count must come back to exactly 1.
TEST(ObjectImpl, ConcurrentCountChangesBalance) {
  auto* value = new Pyrm::Boxed<int>(7);
  value->IncRef();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([value] {
      for (int i = 0; i < 20000; ++i) {
        value->IncRef();
        value->DecRef();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(value->GetRefCount(), 1);
  // The last release, 1 to 0, destroys the box.
  value->DecRef();
}

// Two Refs to one MoRef: the copy is a second increment and not a first one, and only the later of
// the two releases is final, so each hook fires once.
TEST(LifetimeObserver, SeesFirstAndFinalReference) {
  struct Counter : Strob::LifetimeObserver {
    int first = 0, last = 0;
    void OnFirstIncRef(const Strob::Object&, const std::type_info&) override { ++first; }
    void OnFinalDecRef(const Strob::Object&, const std::type_info& type) override {
      // Only final releases of MoRef are counted, so that other objects released while the
      // observer is installed cannot change `last`.
      if (type == typeid(Pyrm::MoRef)) ++last;
    }
  } counter;
  // Returns the observer that was installed, so it can be put back.
  Strob::LifetimeObserver* previous = Strob::SetLifetimeObserver(&counter);
  {
    Strob::Ref<Pyrm::MoRef> ref(new Pyrm::MoRef("VirtualMachine", "vm-1"));
    Strob::Ref<Pyrm::MoRef> second = ref;
  }
  // Put back before `counter` leaves scope, so no installed observer outlives it.
  Strob::SetLifetimeObserver(previous);
  EXPECT_EQ(counter.first, 1);
  EXPECT_EQ(counter.last, 1);
}

TEST(Exceptions, TypeMismatchNamesBothTypes) {
  try {
    // The first argument is the type that was expected; the check below looks for the second in
    // the message.
    Strob::ThrowTypeMismatchException(typeid(Pyrm::DataObjectType),
                                      typeid(Pyrm::ManagedObjectType));
    FAIL() << "no exception";
  } catch (const Strob::TypeMismatchException& e) {
    EXPECT_EQ(e.Expected(), typeid(Pyrm::DataObjectType));
    EXPECT_NE(std::string(e.what()).find("Pyrm::ManagedObjectType"), std::string::npos);
  }
}

TEST(Exceptions, CloneAndRethrowKeepTheDynamicType) {
  Strob::NotInitializedException original;
  Strob::Throwable& base = original;
  // Clone is called through a base reference and must still copy the most derived type; Rethrow
  // must likewise throw that type.
  std::unique_ptr<Strob::Throwable> copy(base.Clone());
  const Strob::Throwable& copied = *copy;
  EXPECT_EQ(typeid(copied), typeid(Strob::NotInitializedException));
  EXPECT_THROW(base.Rethrow(), Strob::NotInitializedException);
}

// AreEqualAnysInt for each combination of null, empty and filled values.
TEST(AreEqualAnys, NullEmptyAndPartialCases) {
  Strob::Ref<Pyrm::MoRef> a(new Pyrm::MoRef("Folder", "group-1"));
  Strob::Ref<Pyrm::MoRef> same(new Pyrm::MoRef("Folder", "group-1"));
  Strob::Ref<Pyrm::MoRef> other(new Pyrm::MoRef("Folder", "group-2"));
  Strob::Ref<Pyrm::DataArray<Pyrm::MoRef>> empty(new Pyrm::DataArray<Pyrm::MoRef>());
  Strob::Ref<Pyrm::DataArray<Pyrm::MoRef>> list(new Pyrm::DataArray<Pyrm::MoRef>());
  list->Append(a.Get());
  struct Case {
    Pyrm::Any* a;
    Pyrm::Any* b;
    unsigned flags;
    bool flag;
    bool equal;
  } cases[] = {
      {nullptr, nullptr, 0, false, true},
      {a.Get(), nullptr, 0, false, false},
      {a.Get(), nullptr, 2, false, false},
      {a.Get(), nullptr, 2, true, true},   // unset optional of a template matches
      {a.Get(), nullptr, 0, true, false},  // the flag relaxes no required field
      {nullptr, a.Get(), 2, true, false},  // set in the template, unset here
      {a.Get(), same.Get(), 0, false, true},
      {a.Get(), other.Get(), 0, false, false},
      {empty.Get(), nullptr, 3, false, true},  // null and empty arrays hold the same data
      {nullptr, empty.Get(), 3, false, true},
      {list.Get(), nullptr, 3, true, true},  // so an empty template array matches as a null one
      {list.Get(), empty.Get(), 3, true, true},
      {list.Get(), empty.Get(), 3, false, false},
      {list.Get(), empty.Get(), 1, true, false},  // a required array is not relaxed
      {list.Get(), nullptr, 1, true, false},
      {empty.Get(), list.Get(), 3, true, false},
  };
  // The message names the flags so that a failing row can be found in the table.
  for (const Case& c : cases) {
    EXPECT_EQ(Pyrm::AreEqualAnysInt(c.a, c.b, c.flags, c.flag), c.equal)
        << "flags " << c.flags << " flag " << c.flag;
  }
}

// Scalars and MoRefs give one path for the whole value. Arrays of equal length give one path per
// differing item: [a, a] against [a, b] gives x.list[1]. Arrays of different length give one path
// for the array, as x.shorter shows.
TEST(DiffAnyProperties, ReportsOnePathForValuesAndItemPathsForArrays) {
  Pyrm::PropertyDiffSet diffs;
  Strob::Ref<Pyrm::MoRef> a(new Pyrm::MoRef("Folder", "group-1"));
  Strob::Ref<Pyrm::MoRef> b(new Pyrm::MoRef("Folder", "group-2"));
  Pyrm::DiffAnyPropertiesInt(a.Get(), b.Get(), "x.parent", 0, diffs);
  Pyrm::DiffAnyPropertiesInt(a.Get(), nullptr, "x.owner", 2, diffs);
  // Two nulls differ in nothing and add no path.
  Pyrm::DiffAnyPropertiesInt(nullptr, nullptr, "x.none", 2, diffs);

  Strob::Ref<Pyrm::DataArray<Pyrm::MoRef>> left(new Pyrm::DataArray<Pyrm::MoRef>());
  Strob::Ref<Pyrm::DataArray<Pyrm::MoRef>> right(new Pyrm::DataArray<Pyrm::MoRef>());
  Strob::Ref<Pyrm::DataArray<Pyrm::MoRef>> empty(new Pyrm::DataArray<Pyrm::MoRef>());
  left->Append(a.Get());
  left->Append(a.Get());
  right->Append(a.Get());
  right->Append(b.Get());
  Pyrm::DiffAnyPropertiesInt(left.Get(), right.Get(), "x.list", 3, diffs);
  // A null array against an empty one holds the same data and adds no path.
  Pyrm::DiffAnyPropertiesInt(nullptr, empty.Get(), "x.nothing", 3, diffs);
  // Right becomes [a], one item shorter than left's [a, a].
  right->RemoveAt(1);
  Pyrm::DiffAnyPropertiesInt(left.Get(), right.Get(), "x.shorter", 3, diffs);
  Strob::Ref<Pyrm::Boxed<int>> boxed(new Pyrm::Boxed<int>(1));
  // A MoRef against a boxed int differs by type.
  Pyrm::DiffAnyPropertiesInt(a.Get(), boxed.Get(), "x.kind", 2, diffs);

  std::vector<std::string> paths;
  for (const auto& p : diffs.changedPaths) paths.push_back(p.ToString());
  // Paths come out in the order the calls found them.
  EXPECT_EQ(paths,
            (std::vector<std::string>{"x.parent", "x.owner", "x.list[1]", "x.shorter", "x.kind"}));
}

// A difference walk keeps the path it is at in the set as a chain of steps;
// the text is made only when asked for (or reported). A walk begun with a
// string of the caller's inside another walk leaves the outer path as it was.
TEST(DiffAnyProperties, StepsNameTheirPathAndRestoreTheOuterOne) {
  Pyrm::PropertyDiffSet diffs;
  const std::string root = "vm";
  {
    const Pyrm::PropertyDiffSet::Step outer(diffs, root, ".config");
    EXPECT_EQ(diffs.PathText(outer.Path()), "vm.config");
    // The root string that the outer step was built on still reads as it did.
    EXPECT_EQ(diffs.PathText(root), "vm");
    {
      const Pyrm::PropertyDiffSet::Step item(diffs, outer.Path(), std::size_t{12});
      EXPECT_EQ(diffs.PathText(item.Path()), "vm.config[12]");
      {
        const std::string other = "other";
        // A step built on a string of its own starts a new chain, whatever steps are open around
        // it.
        const Pyrm::PropertyDiffSet::Step own(diffs, other, ".key");
        EXPECT_EQ(diffs.PathText(own.Path()), "other.key");
      }
      {
        const Pyrm::PropertyDiffSet::Step field(diffs, item.Path(), ".key");
        diffs.Add(field.Path());
      }
      // AddField records the item's path with a field appended, without opening a Step.
      diffs.AddField(item.Path(), ".name");
    }
    diffs.Add(outer.Path());
  }
  const std::string empty;
  const Pyrm::PropertyDiffSet::Step fresh(diffs, empty, ".name");
  diffs.Add(fresh.Path());
  EXPECT_EQ(
      kel_test::Paths(diffs),
      (std::vector<std::string>{"vm.config[12].key", "vm.config[12].name", "vm.config", ".name"}));
}

// Boxed values are equal only with the same boxed type and the same value: int 1 differs from long
// 1, and a NaN differs even from itself.
TEST(BoxedValues, CompareByValueAndType) {
  Strob::Ref<Pyrm::Any> one(new Pyrm::Boxed<int>(1));
  Strob::Ref<Pyrm::Any> alsoOne(new Pyrm::Boxed<int>(1));
  Strob::Ref<Pyrm::Any> longOne(new Pyrm::Boxed<long>(1));
  Strob::Ref<Pyrm::Any> nan(new Pyrm::Boxed<double>(std::nan("")));
  EXPECT_TRUE(one->_IsEqual(alsoOne.Get(), false));
  EXPECT_FALSE(one->_IsEqual(longOne.Get(), false));
  EXPECT_FALSE(nan->_IsEqual(nan.Get(), false));
  EXPECT_EQ(one->_GetType(), &Pyrm::Builtin::kInt);
  Strob::Ref<Pyrm::Any> copy(one->_Clone());
  EXPECT_TRUE(copy->_IsEqual(one.Get(), false));
  Strob::Ref<Pyrm::Any> text(new Pyrm::Boxed<std::string>(std::string(40, 'x')));
  // The measured size is the box plus the string's capacity, which is at least its 40 characters.
  EXPECT_EQ(text->_GetSize(Identity),
            sizeof(Pyrm::Boxed<std::string>) +
                static_cast<Pyrm::Boxed<std::string>*>(text.Get())->value.capacity());
}

// Sizes of the runtime's own data classes and of a data array: each block
// once, strings by capacity, the array's item buffer by its capacity.
TEST(Size, RuntimeDataClassesAndDataArrays) {
  Strob::Ref<Pyrm::MoRef> ref(new Pyrm::MoRef("VirtualMachine", "vm-42"));
  const unsigned long refSize = ref->_GetSize(Identity);
  // The MoRef's size is its own block plus the capacities of its two strings.
  EXPECT_EQ(refSize, sizeof(Pyrm::MoRef) + ref->GetTypeName().capacity() + ref->GetId().capacity());

  Strob::Ref<Pyrm::DataArray<Pyrm::MoRef>> refs(new Pyrm::DataArray<Pyrm::MoRef>());
  // The capacity counts, not the length: five reserved slots cost five pointers even with two
  // items.
  refs->Reserve(5);
  refs->Append(ref.Get());
  refs->Append(nullptr);
  // The null item adds nothing, and the MoRef it holds adds its full size once.
  EXPECT_EQ(refs->_GetSize(Identity),
            sizeof(Pyrm::DataArray<Pyrm::MoRef>) + 5 * sizeof(Pyrm::Any*) + refSize);

  Strob::Ref<Pyrm::KeyAnyValue> pair(new Pyrm::KeyAnyValue(std::string(20, 'k'), ref.Get()));
  // The pair adds its key's capacity and the full size of the value it refers to.
  EXPECT_EQ(pair->_GetSize(Identity), sizeof(Pyrm::KeyAnyValue) + pair->key.capacity() + refSize);

  Strob::Ref<Pyrm::DynamicProperty> property(
      new Pyrm::DynamicProperty(std::string(30, 'n'), nullptr));
  // With a null value, only the name's capacity is added.
  EXPECT_EQ(property->_GetSize(Identity),
            sizeof(Pyrm::DynamicProperty) + property->name.capacity());

  auto* args = new Pyrm::DataArray<Pyrm::KeyAnyValue>();
  args->Append(pair.Get());
  // Measured here so that the message's size below can be checked as the array's size plus the
  // message's own parts.
  const unsigned long argsSize = args->_GetSize(Identity);
  Strob::Ref<Pyrm::LocalizableMessage> message(
      new Pyrm::LocalizableMessage(std::string(18, 'm'), args, std::string(40, 't')));
  // The message text is held out of line: one std::string block plus its capacity, on top of the
  // key and the arguments.
  EXPECT_EQ(message->_GetSize(Identity),
            sizeof(Pyrm::LocalizableMessage) + message->key.capacity() + argsSize +
                sizeof(std::string) + message->message.Get()->capacity());
  Strob::Ref<Pyrm::LocalizableMessage> bare(new Pyrm::LocalizableMessage());
  // With no arguments and no text, only the key's capacity is added.
  EXPECT_EQ(bare->_GetSize(Identity), sizeof(Pyrm::LocalizableMessage) + bare->key.capacity());
}

}  // namespace
