// Concurrency on the small schema of the thread-sanitizer build
// (tsan_schema/Kel.Small.kel): the same checks as concurrency_test.cpp runs
// on the catalogue, over classes that hold every field kind.
#include <gtest/gtest.h>

#include <memory>

#include "kel/small/Holder.Entry.h"
#include "kel/small/Holder.h"
#include "kel/small/Leaf.h"
#include "kel/small/Part.h"
#include "kel/small/Tag.h"
#include "kel/small/Tree.h"
#include "kel/small/fault/BadInput.h"
#include "kel/small/fault/BadLeaf.h"
#include "pyrm/Pyrm.h"
#include "strob/Strob.h"
#include "support/Concurrency.h"
#include "support/Graph.h"

namespace {

using Kel::Small::Holder;
using Pyrm::Any;
using Pyrm::DataObject;
using Pyrm::DataObjectType;

constexpr int kRounds = 100;

// Gives the race a new object of T as a plain DataObject reference, matching the `make` function
// RaceFirstGet takes; its array members start out null, which RaceFirstGet checks before racing.
template <class T>
Strob::Ref<DataObject> Make() {
  return Strob::Ref<DataObject>(new T());
}

// An unchecked downcast: it is right only for objects that Make<Holder> created.
Holder* AsHolder(DataObject* object) { return static_cast<Holder*>(object); }

// Records a test failure naming the type when the registry has no data type by that name, and
// still returns the null pointer, so callers dereference it unchecked.
DataObjectType* TypeNamed(const char* name) {
  auto* type = dynamic_cast<DataObjectType*>(Pyrm::TypeRegistry::Find(name));
  EXPECT_NE(type, nullptr) << name;
  return type;
}

// A graph over every class of the small schema, with shared nested objects.
Strob::Ref<DataObject> SharedTree() {
  // Arrays of Part::State are registered with the graph helpers before the builder fills the
  // tree's enum[] fields.
  graph::AddEnumArray<Kel::Small::Part::State>();
  graph::Builder::Options options;
  options.maxDepth = 3;
  // Shared nested objects give the reference-count and reading tests objects reached by more than
  // one path; `derived` puts registered subtypes into base-typed fields.
  options.share = true;
  options.derived = true;
  return Strob::Ref<DataObject>(graph::Builder(options).NewData(*TypeNamed("kel.small.Tree")));
}

// Each case pairs a generated getter, which installs the array on first read, with the raw member
// that holds it, so RaceFirstGet can check that the member is null beforehand and that every
// thread got what it holds afterwards.
TEST(SmallConcurrency, RacingFirstReadsOfGeneratedArrayGetters) {
  struct Case {
    const char* name;
    std::function<Any*(DataObject*)> get;
    std::function<Any*(DataObject*)> held;
  };
  const Case cases[] = {
      {"data[]", [](DataObject* o) { return AsHolder(o)->GetLeaves(); },
       [](DataObject* o) { return AsHolder(o)->leaves; }},
      {"moRef[]", [](DataObject* o) { return AsHolder(o)->GetRefs(); },
       [](DataObject* o) { return AsHolder(o)->refs; }},
      {"any[]", [](DataObject* o) { return AsHolder(o)->GetValues(); },
       [](DataObject* o) { return AsHolder(o)->values; }},
      {"string[]", [](DataObject* o) { return AsHolder(o)->GetNames(); },
       [](DataObject* o) { return AsHolder(o)->names; }},
      {"double[]", [](DataObject* o) { return AsHolder(o)->GetDoubles(); },
       [](DataObject* o) { return AsHolder(o)->doubles; }},
      {"enum[]", [](DataObject* o) { return AsHolder(o)->GetStates(); },
       [](DataObject* o) { return AsHolder(o)->states; }},
      {"nested class []", [](DataObject* o) { return AsHolder(o)->GetEntries(); },
       [](DataObject* o) { return AsHolder(o)->entries; }},
      {"MethodFault.faultMessage",
       [](DataObject* o) { return static_cast<Pyrm::MethodFault*>(o)->GetFaultMessage(); },
       [](DataObject* o) { return static_cast<Pyrm::MethodFault*>(o)->faultMessage; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the MethodFault case reads a member declared on the fault base class, so its objects
    // are BadLeaf faults rather than Holders.
    const bool fault = std::string(c.name).find("Fault") != std::string::npos;
    concurrency::RaceFirstGet(fault ? Make<Kel::Small::Fault::BadLeaf> : Make<Holder>, c.get,
                              c.held, kRounds);
  }
}

TEST(SmallConcurrency, RacingFirstReadsThroughDescriptors) {
  for (const char* name : {"kel.small.Tree", "kel.small.fault.BadLeaf"}) {
    // A tenth of the rounds, here 10, for each array field of each class.
    concurrency::RaceFirstGetOfEveryArrayField(*TypeNamed(name), kRounds / 10);
  }
}

TEST(SmallConcurrency, ReadsRacingFirstReadsOfArrays) {
  // pyrm.LocalizableMessage is a runtime class and not part of the small schema, so the check also
  // covers a class the runtime itself defines.
  for (const char* name :
       {"kel.small.Tree", "kel.small.fault.BadLeaf", "pyrm.LocalizableMessage"}) {
    concurrency::ReadWhileFirstGets(*TypeNamed(name), kRounds / 10);
  }
}

TEST(SmallConcurrency, OneFaultSharedByExceptionsOnManyThreads) {
  graph::Builder::Options options;
  options.maxDepth = 2;
  for (const char* name : {"kel.small.fault.SmallFault", "kel.small.fault.BadLeaf",
                           "kel.small.fault.BadInput", "pyrm.MethodFault"}) {
    SCOPED_TRACE(name);
    // The builder hands back a raw pointer; ShareOneFault adopts it into a reference of its own.
    // The cast holds only because each name listed here is a fault class.
    concurrency::ShareOneFault(
        static_cast<Pyrm::MethodFault*>(graph::Builder(options).NewData(*TypeNamed(name))),
        kRounds);
  }
}

// The store callback keeps references in a short-lived Holder through every setter that can take
// the value, choosing them by the value's dynamic kind.
TEST(SmallConcurrency, ReferencesToSharedNestedObjects) {
  Strob::Ref<DataObject> root = SharedTree();
  concurrency::ShareNestedObjects(
      root.Get(),
      [](Any* value) {
        // A new Holder on each call, so its destruction at the end of the lambda drops every
        // reference that the setters took.
        Holder holder;
        holder.SetValue(value);
        // The second call stores the value the field already holds, which must leave the count
        // unchanged.
        holder.SetValue(value);
        holder.GetValues()->Append(value);
        if (auto* leaf = dynamic_cast<Kel::Small::Leaf*>(value)) {
          holder.SetLeaf(leaf);
          holder.SetSpare(leaf);
          holder.GetLeaves()->Append(leaf);
        }
        if (auto* ref = dynamic_cast<Pyrm::MoRef*>(value)) holder.SetOwner(ref);
        if (auto* fault = dynamic_cast<Pyrm::MethodFault*>(value)) holder.SetError(fault);
      },
      kRounds);
}

TEST(SmallConcurrency, ReadingOneGraphAtOnce) {
  Strob::Ref<DataObject> root = SharedTree();
  concurrency::ReadOneGraph(root.Get(), kRounds / 5);

  // A fixed seed makes the random tree the same on every run, so a failure can be reproduced.
  graph::SeededSource source(11);
  graph::Builder::Options random;
  random.maxDepth = 5;
  random.maxObjects = 200;
  // NaNs are left out because ReadOneGraph needs each clone to equal the root, and a boxed NaN
  // never equals itself (see BoxedValues below).
  random.nan = false;
  Strob::Ref<DataObject> tree(
      graph::Builder(&source, random).NewData(*TypeNamed("kel.small.Tree")));
  // A fifth of the rounds, here 20, for each of the two graphs.
  concurrency::ReadOneGraph(tree.Get(), kRounds / 5);
}

}  // namespace
