// Concurrency on the catalogue's classes: racing first reads of array
// members, one fault shared by exceptions on many threads, references to
// shared nested objects, and one graph read by many threads at once. The
// small schema of the thread-sanitizer build has its own variant
// (tsan_test.cpp) over the same checks.
#include "support/Concurrency.h"

#include <gtest/gtest.h>

#include <memory>

#include "kel/TaskFilterSpec.h"
#include "kel/TaskInfo.h"
#include "kel/fault/ActiveVMsBlockingEVC.h"
#include "kel/fault/FileNotFound.h"
#include "kel/fault/InvalidIndexArgument.h"
#include "kel/host/PortGroup.Port.h"
#include "kel/host/PortGroup.h"
#include "kel/vm/ConfigInfo.h"
#include "kel/vm/Message.h"
#include "kel/vm/device/VirtualSCSIController.h"
#include "pyrm/Pyrm.h"
#include "strob/Strob.h"
#include "support/Graph.h"

namespace {

using Pyrm::Any;
using Pyrm::DataObject;
using Pyrm::DataObjectType;

// Rounds per race; the descriptor-driven tests below use a tenth of it (10), since they repeat the
// race for each array field of a type.
constexpr int kRounds = 100;

// Called at the start of each test that builds graphs with graph::Builder, before any builder is
// made.
void AddEnumArrays() {
  graph::AddEnumArray<Kel::TaskInfo::State>();
  graph::AddEnumArray<Kel::Vm::Device::VirtualSCSIController::Sharing>();
}

// Wraps a new default-constructed T in a Ref typed as DataObject, so every case's class fits one
// std::function signature.
template <class T>
Strob::Ref<DataObject> Make() {
  return Strob::Ref<DataObject>(new T());
}

// Unchecked downcast: it holds only because each case pairs it with the class its Make created, or
// with a base of that class.
template <class T>
T* As(DataObject* object) {
  return static_cast<T*>(object);
}

// Each case names the kind of array member it covers; the last three reach members declared on a
// base class through that base's cast.
TEST(Concurrency, RacingFirstReadsOfGeneratedArrayGetters) {
  // make builds a fresh object, get goes through the generated getter, and held reads the member
  // directly; RaceFirstGet receives all three per case.
  struct Case {
    const char* name;
    std::function<Strob::Ref<DataObject>()> make;
    std::function<Any*(DataObject*)> get;
    std::function<Any*(DataObject*)> held;
  };
  const Case cases[] = {
      {"moRef[]", Make<Kel::TaskInfo>,
       [](DataObject* o) { return As<Kel::TaskInfo>(o)->GetLocked(); },
       [](DataObject* o) { return As<Kel::TaskInfo>(o)->locked; }},
      {"enum[]", Make<Kel::TaskFilterSpec>,
       [](DataObject* o) { return As<Kel::TaskFilterSpec>(o)->GetState(); },
       [](DataObject* o) { return As<Kel::TaskFilterSpec>(o)->state; }},
      {"string[]", Make<Kel::TaskFilterSpec>,
       [](DataObject* o) { return As<Kel::TaskFilterSpec>(o)->GetTag(); },
       [](DataObject* o) { return As<Kel::TaskFilterSpec>(o)->tag; }},
      {"data[]", Make<Kel::Host::PortGroup>,
       [](DataObject* o) { return As<Kel::Host::PortGroup>(o)->GetPort(); },
       [](DataObject* o) { return As<Kel::Host::PortGroup>(o)->port; }},
      {"any[]", Make<Kel::Vm::Message>,
       [](DataObject* o) { return As<Kel::Vm::Message>(o)->GetArgument(); },
       [](DataObject* o) { return As<Kel::Vm::Message>(o)->argument; }},
      {"fault's string[]", Make<Kel::Fault::ActiveVMsBlockingEVC>,
       [](DataObject* o) { return As<Kel::Fault::ActiveVMsBlockingEVC>(o)->GetHostName(); },
       [](DataObject* o) { return As<Kel::Fault::ActiveVMsBlockingEVC>(o)->hostName; }},
      {"MethodFault.faultMessage", Make<Kel::Fault::FileNotFound>,
       [](DataObject* o) { return As<Pyrm::MethodFault>(o)->GetFaultMessage(); },
       [](DataObject* o) { return As<Pyrm::MethodFault>(o)->faultMessage; }},
      {"LocalizableMessage.arg", Make<Pyrm::LocalizableMessage>,
       [](DataObject* o) { return As<Pyrm::LocalizableMessage>(o)->GetArg(); },
       [](DataObject* o) { return As<Pyrm::LocalizableMessage>(o)->arg; }},
  };
  for (const Case& c : cases) {
    // All cases share one loop, so the trace labels any failure with the case's name.
    SCOPED_TRACE(c.name);
    concurrency::RaceFirstGet(c.make, c.get, c.held, kRounds);
  }
}

TEST(Concurrency, RacingFirstReadsThroughDescriptors) {
  // Types are looked up by name at run time; the dynamic_cast gives null both for an unknown name
  // and for a non-data type, and ASSERT_NE then ends the test.
  for (const char* name : {"kel.vm.ConfigInfo", "kel.TaskFilterSpec", "pyrm.MethodFault"}) {
    auto* type = dynamic_cast<DataObjectType*>(Pyrm::TypeRegistry::Find(name));
    ASSERT_NE(type, nullptr) << name;
    // kRounds / 10 gives 10 rounds per array field.
    concurrency::RaceFirstGetOfEveryArrayField(*type, kRounds / 10);
  }
}

TEST(Concurrency, ReadsRacingFirstReadsOfArrays) {
  for (const char* name : {"kel.vm.ConfigInfo", "kel.TaskFilterSpec",
                           "kel.fault.ActiveVMsBlockingEVC", "pyrm.LocalizableMessage"}) {
    auto* type = dynamic_cast<DataObjectType*>(Pyrm::TypeRegistry::Find(name));
    ASSERT_NE(type, nullptr) << name;
    concurrency::ReadWhileFirstGets(*type, kRounds / 10);
  }
}

TEST(Concurrency, OneFaultSharedByExceptionsOnManyThreads) {
  AddEnumArrays();
  graph::Builder::Options options;
  // Bounds how deeply the built fault's nested objects go.
  options.maxDepth = 3;
  for (const char* name : {"kel.fault.FileNotFound", "kel.fault.ActiveVMsBlockingEVC",
                           "kel.fault.InvalidIndexArgument", "pyrm.MethodFault"}) {
    SCOPED_TRACE(name);
    auto* type = dynamic_cast<DataObjectType*>(Pyrm::TypeRegistry::Find(name));
    ASSERT_NE(type, nullptr);
    // The new fault is handed straight to ShareOneFault, with no Ref kept here.
    concurrency::ShareOneFault(
        static_cast<Pyrm::MethodFault*>(graph::Builder(options).NewData(*type)), kRounds);
  }
}

TEST(Concurrency, ReferencesToSharedNestedObjects) {
  AddEnumArrays();
  graph::Builder::Options options;
  options.maxDepth = 3;
  // share and derived make the builder reuse objects and put subtypes in base-typed fields; the
  // assertion below checks that sharing really happened, since otherwise the test would cover
  // nothing shared.
  options.share = true;
  options.derived = true;
  graph::Builder builder(options);
  Strob::Ref<DataObject> root(builder.NewData(*Kel::Vm::ConfigInfo()._GetDataType()));
  ASSERT_TRUE(builder.Shared());
  concurrency::ShareNestedObjects(
      root.Get(),
      [](Any* value) {
        // A local task per call: it takes references to the shared value and drops them when it
        // goes out of scope.
        Kel::TaskInfo task;
        task.SetResult(value);
        // Setting the same value a second time makes the setter replace a held value with itself.
        task.SetResult(value);
        // Managed-object references also go into the entity and into the locked array, which the
        // getter creates on first use.
        if (auto* ref = dynamic_cast<Pyrm::MoRef*>(value)) {
          task.SetEntity(ref);
          task.GetLocked()->Append(ref);
        }
        // Only fault values can be stored as the error.
        if (auto* fault = dynamic_cast<Pyrm::MethodFault*>(value)) task.SetError(fault);
      },
      kRounds);
}

TEST(Concurrency, ReadingOneGraphAtOnce) {
  AddEnumArrays();
  graph::Builder::Options options;
  options.maxDepth = 3;
  options.share = true;
  options.derived = true;
  Strob::Ref<DataObject> config(
      graph::Builder(options).NewData(*Kel::Vm::ConfigInfo()._GetDataType()));
  // A full fill, read by many threads over 10 rounds.
  concurrency::ReadOneGraph(config.Get(), kRounds / 10);

  // Seed 7 fixes the random graph, so a failure repeats on the next run.
  graph::SeededSource source(7);
  graph::Builder::Options random;
  random.maxDepth = 5;
  // maxObjects caps the graph's size at the greater depth of 5, and nan = false keeps NaN out of
  // the values.
  random.maxObjects = 300;
  random.nan = false;
  Strob::Ref<DataObject> host(
      graph::Builder(&source, random)
          .NewData(*static_cast<DataObjectType*>(Pyrm::TypeRegistry::Find("kel.host.ConfigInfo"))));
  // The random graph is read the same way as the full fill.
  concurrency::ReadOneGraph(host.Get(), kRounds / 10);
}

}  // namespace
