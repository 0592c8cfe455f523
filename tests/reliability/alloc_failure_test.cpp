// Allocation failure. The test replaces the global allocator so that the
// n-th allocation of an operation throws std::bad_alloc, and runs the
// operation for n = 1, 2, ... until it completes. After every failure the
// exception must have reached the caller, no allocation may be left behind,
// no reference count of an input may have moved, and the inputs must still
// equal snapshots taken before.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <typeinfo>
#include <vector>

#include "kel/TaskFilterSpec.h"
#include "kel/TaskInfo.h"
#include "kel/TaskReason.h"
#include "kel/event/VmEvent.h"
#include "kel/event/VmEventArgument.h"
#include "kel/fault/ActiveVMsBlockingEVC.h"
#include "kel/fault/FileNotFound.h"
#include "kel/fault/InvalidIndexArgument.h"
#include "kel/host/ConfigInfo.h"
#include "kel/host/PortGroup.Port.h"
#include "kel/host/PortGroup.h"
#include "kel/vm/ConfigInfo.h"
#include "kel/vm/Message.h"
#include "kel/vm/device/VirtualSCSIController.h"
#include "pyrm/Pyrm.h"
#include "strob/Strob.h"
#include "support/FailingAllocator.h"
#include "support/Graph.h"

namespace {

using Pyrm::Any;
using Pyrm::DataObject;
using Pyrm::DataObjectType;
using Pyrm::FieldInfo;

// Runs object operations (cloning, copy and full constructors, array getters, fault exceptions,
// property differences) under injected allocation failure and checks what each failure leaves
// behind. ForEachFailure arms the failing allocator for the n-th allocation and steps n up until a
// run completes. It checks for leaked blocks and runs a per-test check after each failed run.
// Unchanged records an input's reference counts and a clone before the operation, and its Check
// compares both afterwards. Inputs are built by graph::Builder over the types graph::DataTypes
// lists. gPoints sums the failure points of every test, and the Report environment prints that
// total after the last test.
long gPoints = 0;  // failure points exercised by the whole binary

// Runs `op` with its n-th allocation failing, for n = 1, 2, ... until a run
// completes without reaching the failing allocation. A failed run must leave
// no block behind; so must the completed one, unless `keeps` (an array
// getter keeps the array it made). After every failed run `check` runs.
// Returns the number of failure points.
long ForEachFailure(const std::function<void()>& op, const std::function<void()>& check,
                    bool keeps = false) {
  for (long n = 1;; ++n) {
    // Taken before arming, so blocks that were already alive (inputs, snapshots) do not count as
    // leaks.
    const long live = failing::Live();
    bool threw = false;
    // From here on, the n-th allocation throws std::bad_alloc; the earlier allocations succeed.
    failing::Arm(n);
    try {
      op();
    } catch (const std::bad_alloc&) {
      threw = true;
    } catch (...) {
      failing::Disarm();
      ADD_FAILURE() << "allocation " << n << ": another exception than std::bad_alloc";
      return n;
    }
    // Disarm reports whether the armed allocation was reached. If it was not, op ran to completion
    // with fewer than n allocations.
    const bool fired = failing::Disarm();
    // Failed runs are always checked for leaks. The completed run is exempt only with `keeps`,
    // because then the object legitimately holds the new array.
    if (fired || !keeps) {
      EXPECT_EQ(failing::Live(), live)
          << "allocation " << n << (fired ? " failed" : " (none failed)") << ": blocks left behind";
    }
    if (!fired) {
      EXPECT_FALSE(threw) << "std::bad_alloc although no allocation failed";
      // Run n reached no failing allocation, so op makes n - 1 allocations, each of them a failure
      // point. For example, an op with 3 allocations fails at n = 1, 2 and 3, completes at n = 4,
      // and returns 3.
      return n - 1;
    }
    EXPECT_TRUE(threw) << "allocation " << n << " failed and the caller was not told";
    ++gPoints;
    // Runs only after a real failure, while the inputs should still be in their original state.
    check();
    // HasFailure covers the whole current test, so once any expectation in it has failed, the loop
    // stops instead of repeating the same report for every later n.
    if (::testing::Test::HasFailure()) {
      ADD_FAILURE() << "stopped at allocation " << n;
      return n;
    }
  }
}

// What must hold of a source graph after a failed operation: the same
// reference counts everywhere and the same data as a snapshot clone.
class Unchanged {
 public:
  // The snapshot is cloned and the counts are read before the operation is armed, so neither is
  // affected by the failure being tested.
  explicit Unchanged(Any* source)
      : source_(source), counts_(graph::RefCounts(source)), snapshot_(source->_Clone()) {}

  void Check() const {
    EXPECT_EQ(graph::RefCounts(source_), counts_) << "a reference count of the source moved";
    // Comparing in both directions also catches a difference that only one side's _IsEqual would
    // notice.
    EXPECT_TRUE(source_->_IsEqual(snapshot_.Get(), false)) << "the source changed";
    EXPECT_TRUE(snapshot_->_IsEqual(source_, false)) << "the source changed";
  }

 private:
  // Not owned. The caller keeps the source alive for as long as this object lives.
  Any* source_;
  // Keyed by object address, so it detects a count that moved anywhere in the graph, not just at
  // the root.
  std::map<const Any*, int> counts_;
  Strob::Ref<Any> snapshot_;
};

// Passes these two enum types to graph::AddEnumArray. The clone, copy, difference and comparison
// tests call this before building their graphs.
void AddEnumArrays() {
  graph::AddEnumArray<Kel::TaskInfo::State>();
  graph::AddEnumArray<Kel::Vm::Device::VirtualSCSIController::Sharing>();
}

// Clones `source` under every failure point; the clone, once made, equals it.
long CloneUnderFailure(Any* source) {
  const Unchanged unchanged(source);
  bool equal = false;
  // `equal` is written only by a run that gets past the clone. The completed run comes last, so
  // the check after the loop sees its result.
  const long points = ForEachFailure(
      [&] {
        Strob::Ref<Any> clone(source->_Clone());
        equal = clone->_IsEqual(source, false);
      },
      [&] { unchanged.Check(); });
  EXPECT_TRUE(equal);
  return points;
}

TEST(AllocationFailure, CloneOfEveryClass) {
  AddEnumArrays();
  long points = 0;
  // An empty filter in graph::DataTypes; every type it returns is built and cloned in turn.
  for (DataObjectType* type : graph::DataTypes("")) {
    SCOPED_TRACE(type->GetName());
    graph::Builder::Options options;
    // The builder is asked to share objects, so cloning must also cope with objects that are
    // referenced more than once.
    options.share = true;
    Strob::Ref<DataObject> source(graph::Builder(options).NewData(*type));
    points += CloneUnderFailure(source.Get());
    // Stops at the first failing type, so one broken clone path does not repeat its report for
    // every later type.
    if (HasFailure()) break;
  }
  std::printf("clone of every class: %ld failure points\n", points);
  EXPECT_GT(points, 0);
}

TEST(AllocationFailure, CloneOfDeepGraphs) {
  AddEnumArrays();
  struct Case {
    Pyrm::Type* type;
    int depth;
  };
  const Case cases[] = {
      {Pyrm::GetType<Kel::Vm::ConfigInfo>(), 5},
      {Pyrm::GetType<Kel::Host::ConfigInfo>(), 3},
      {Pyrm::GetType<Kel::Fault::ActiveVMsBlockingEVC>(), 4},
  };
  for (const Case& c : cases) {
    ASSERT_NE(c.type, nullptr);
    SCOPED_TRACE(c.type->GetName());
    graph::Builder::Options options;
    options.maxDepth = c.depth;
    options.derived = true;
    options.share = true;
    graph::Builder builder(options);
    // The registry's descriptor for a data type is used as a DataObjectType here. The ASSERT above
    // guarantees it is not null.
    Strob::Ref<DataObject> source(builder.NewData(*static_cast<DataObjectType*>(c.type)));
    // Confirms that the built graph really contains shared objects; otherwise the case would not
    // test sharing.
    EXPECT_TRUE(builder.Shared());
    const long points = CloneUnderFailure(source.Get());
    std::printf("%s (depth %d, %zu objects): %ld failure points\n", c.type->GetName(), c.depth,
                builder.Objects(), points);
    // Every object in the graph must be allocated at least once when cloned, so a clone with no
    // more failure points than objects has skipped some of them.
    EXPECT_GT(points, static_cast<long>(builder.Objects()));
  }
}

TEST(AllocationFailure, CloneOfRandomGraphs) {
  AddEnumArrays();
  // Random graphs: null and empty arrays, null items, shared objects and
  // arrays, subtypes in base-typed fields, empty and long strings.
  const char* const roots[] = {"kel.vm.ConfigInfo", "kel.host.ConfigInfo", "kel.TaskInfo",
                               "kel.event.VmEvent", "pyrm.MethodFault"};
  for (unsigned long seed = 1; seed <= 4; ++seed) {
    for (const char* name : roots) {
      auto* type = dynamic_cast<DataObjectType*>(Pyrm::TypeRegistry::Find(name));
      ASSERT_NE(type, nullptr) << name;
      SCOPED_TRACE(std::string(name) + " seed " + std::to_string(seed));
      // A fixed seed rebuilds the same graph on every run, so a failure printed with its seed can
      // be reproduced.
      graph::SeededSource source(seed);
      graph::Builder::Options options;
      options.maxDepth = 6;
      options.maxObjects = 300;
      // NaN is turned off, as a NaN field could make the finished clone compare unequal to its
      // source.
      options.nan = false;
      graph::Builder builder(&source, options);
      Strob::Ref<DataObject> source_graph(builder.NewData(*type));
      const long points = CloneUnderFailure(source_graph.Get());
      std::printf("random %s seed %lu (%zu objects%s): %ld failure points\n", name, seed,
                  builder.Objects(), builder.Shared() ? ", shared" : "", points);
      // return rather than break, so both nested loops stop at the first failure.
      if (HasFailure()) return;
    }
  }
}

TEST(AllocationFailure, CopyConstructors) {
  AddEnumArrays();
  graph::Builder::Options options;
  options.share = true;
  auto filled = [&](Pyrm::Type* type) {
    return Strob::Ref<DataObject>(
        graph::Builder(options).NewData(*static_cast<DataObjectType*>(type)));
  };
  Strob::Ref<DataObject> task = filled(Pyrm::GetType<Kel::TaskInfo>());
  Strob::Ref<DataObject> config = filled(Pyrm::GetType<Kel::Vm::ConfigInfo>());
  Strob::Ref<DataObject> fault = filled(Pyrm::GetType<Kel::Fault::ActiveVMsBlockingEVC>());
  Strob::Ref<DataObject> message = filled(Pyrm::GetType<Pyrm::LocalizableMessage>());
  Strob::Ref<Pyrm::DataArray<Pyrm::LocalizableMessage>> messages(
      new Pyrm::DataArray<Pyrm::LocalizableMessage>());
  // The array holds three filled messages, so copying it must copy several elements and can fail
  // between them.
  for (int i = 0; i < 3; ++i) {
    messages->Append(static_cast<Pyrm::LocalizableMessage*>(
        graph::Builder(options).NewData(*Pyrm::LocalizableMessage()._GetDataType())));
  }

  struct Case {
    const char* name;
    Any* source;
    // The copy lives on the stack, so a failure partway through must be undone by unwinding; the
    // leak check in ForEachFailure verifies that.
    std::function<bool()> copy;  // copies on the stack; true when equal
  };
  const Case cases[] = {
      {"TaskInfo", task.Get(),
       [&] {
         Kel::TaskInfo copy(*static_cast<Kel::TaskInfo*>(task.Get()));
         return copy._IsEqual(task.Get(), false);
       }},
      {"vm.ConfigInfo", config.Get(),
       [&] {
         Kel::Vm::ConfigInfo copy(*static_cast<Kel::Vm::ConfigInfo*>(config.Get()));
         return copy._IsEqual(config.Get(), false);
       }},
      {"fault", fault.Get(),
       [&] {
         Kel::Fault::ActiveVMsBlockingEVC copy(
             *static_cast<Kel::Fault::ActiveVMsBlockingEVC*>(fault.Get()));
         return copy._IsEqual(fault.Get(), false);
       }},
      {"LocalizableMessage", message.Get(),
       [&] {
         Pyrm::LocalizableMessage copy(*static_cast<Pyrm::LocalizableMessage*>(message.Get()));
         return copy._IsEqual(message.Get(), false);
       }},
      {"DataArray", messages.Get(),
       [&] {
         Pyrm::DataArray<Pyrm::LocalizableMessage> copy(*messages);
         return copy._IsEqual(messages.Get(), false);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Unchanged unchanged(c.source);
    bool equal = false;
    // A positive count proves that the copy allocates at all, so the failure path was actually
    // exercised.
    EXPECT_GT(ForEachFailure([&] { equal = c.copy(); }, [&] { unchanged.Check(); }), 0);
    EXPECT_TRUE(equal);
  }
}

// Shared inputs of the constructors, each held by the test (count 1).
struct Inputs {
  // Each input is held only by this struct, giving it a count of 1 that Unchanged can detect if it
  // moves. The strings are long enough that copying them allocates.
  Strob::Ref<Pyrm::MoRef> task{new Pyrm::MoRef("Task", "task-1234567890123456")};
  Strob::Ref<Pyrm::LocalizableMessage> description{new Pyrm::LocalizableMessage(
      "task.description.key.long", nullptr, std::string("a message longer than sixteen"))};
  Strob::Ref<Pyrm::DataArray<Pyrm::MoRef>> locked{new Pyrm::DataArray<Pyrm::MoRef>()};
  Strob::Ref<Kel::Fault::FileNotFound> error{
      new Kel::Fault::FileNotFound("/vmfs/volumes/ds/a.vmdk")};
  Strob::Ref<Pyrm::Boxed<std::string>> result{new Pyrm::Boxed<std::string>(std::string(40, 'r'))};
  Strob::Ref<Kel::TaskReason> reason{new Kel::TaskReason()};
  Strob::Ref<Kel::Event::VmEventArgument> vm{new Kel::Event::VmEventArgument()};
  Strob::Ref<Pyrm::DataArray<Pyrm::KeyAnyValue>> args{new Pyrm::DataArray<Pyrm::KeyAnyValue>()};
  Strob::Ref<Pyrm::DataArray<Pyrm::MethodFault>> faults{new Pyrm::DataArray<Pyrm::MethodFault>()};
  Strob::Ref<Pyrm::Array<std::string>> names{
      new Pyrm::Array<std::string>({std::string(30, 'h'), std::string(30, 'i')})};

  // Lists every input so that FullConstructors can snapshot and check each one.
  std::vector<Any*> All() const {
    return {task.Get(),   description.Get(), locked.Get(), error.Get(),  result.Get(),
            reason.Get(), vm.Get(),          args.Get(),   faults.Get(), names.Get()};
  }
};

TEST(AllocationFailure, FullConstructors) {
  Inputs in;
  // The arrays and fields are filled before any snapshot is taken, so the constructors copy or
  // reference content that is not empty.
  in.locked->Append(new Pyrm::MoRef("Datastore", "datastore-1234567890"));
  in.vm->name = std::string(32, 'n');
  in.args->Append(new Pyrm::KeyAnyValue(std::string(20, 'k'), nullptr));
  in.faults->Append(new Kel::Fault::FileNotFound(std::string(20, 'f')));
  const std::string longText(64, 's');
  const Strob::Optional<std::string> optionalText(std::string(48, 'o'));

  struct Case {
    const char* name;
    std::function<void()> construct;
  };
  const Case cases[] = {
      {"TaskInfo",
       [&] {
         Kel::TaskInfo task(longText, in.task.Get(), in.description.Get(),
                            Strob::Optional<Pyrm::MethodName>(Pyrm::MethodName(longText)), longText,
                            nullptr, optionalText, in.locked.Get(), Kel::TaskInfo::State::running,
                            false, true, in.error.Get(), in.result.Get(), 42, in.reason.Get(),
                            Strob::System::DateTime(), Strob::Optional<Strob::System::DateTime>(),
                            {}, 7, optionalText, optionalText, optionalText, optionalText);
         // The stored pointer must be the input itself, showing that the constructor took a
         // reference instead of copying.
         EXPECT_EQ(task.task, in.task.Get());
       }},
      {"VmEvent (a derived class)",
       [&] {
         Kel::Event::VmEvent event(1, 2, Strob::System::DateTime(), longText, nullptr, nullptr,
                                   nullptr, in.vm.Get(), nullptr, nullptr, nullptr, optionalText,
                                   optionalText, true);
         EXPECT_EQ(event.vm, in.vm.Get());
       }},
      {"ActiveVMsBlockingEVC (a fault with arrays)",
       [&] {
         Kel::Fault::ActiveVMsBlockingEVC fault(in.faults.Get(), optionalText, in.locked.Get(),
                                                in.names.Get());
         EXPECT_EQ(fault.hostName, in.names.Get());
       }},
      {"InvalidIndexArgument",
       [&] {
         Kel::Fault::InvalidIndexArgument fault(
             Strob::Optional<Pyrm::PropertyPath>(Pyrm::PropertyPath(longText)), longText);
       }},
      {"LocalizableMessage",
       [&] { Pyrm::LocalizableMessage message(longText, in.args.Get(), optionalText); }},
      {"KeyAnyValue", [&] { Pyrm::KeyAnyValue value(longText, in.result.Get()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Unchanged> unchanged;
    // Fresh snapshots for each case. The constructed object is local to the run and released when
    // it ends, so the inputs must be back in their snapshot state afterwards.
    for (Any* input : in.All()) unchanged.emplace_back(input);
    EXPECT_GT(ForEachFailure(c.construct,
                             [&] {
                               for (const Unchanged& u : unchanged) u.Check();
                             }),
              0);
  }
}

TEST(AllocationFailure, ArrayGettersOfEveryClass) {
  long points = 0;
  for (DataObjectType* type : graph::DataTypes("")) {
    Strob::Ref<DataObject> object(type->CreateInstance());
    for (std::size_t i = 0; i < type->GetAllFieldCount(); ++i) {
      const FieldInfo& f = type->GetAllField(i);
      // Only array-kind fields have a getter that creates the array on demand.
      if (!Pyrm::IsArrayKind(f.kind)) continue;
      SCOPED_TRACE(std::string(type->GetName()) + "." + f.name);
      Any* seen = nullptr;
      points += ForEachFailure([&] { seen = f.GetOrCreateArray(object.Get()); },
                               [&] { EXPECT_EQ(f.GetArray(object.Get()), nullptr); }, true);
      EXPECT_NE(seen, nullptr);
      // The pointer the getter returned must be the one now stored in the object.
      EXPECT_EQ(seen, f.GetArray(object.Get()));
      if (HasFailure()) return;
    }
  }
  std::printf("array getters of every class: %ld failure points\n", points);
  EXPECT_GT(points, 0);
}

TEST(AllocationFailure, GeneratedArrayGetters) {
  Kel::TaskInfo task;
  Kel::TaskFilterSpec filter;
  Kel::Host::PortGroup group;
  Kel::Vm::Message message;
  Kel::Fault::ActiveVMsBlockingEVC fault;
  Pyrm::LocalizableMessage localizable;
  struct Case {
    const char* name;
    // Reads the member directly, bypassing the getter, to observe what the object itself holds.
    std::function<Any*()> get;   // the getter
    std::function<Any*()> held;  // the member
  };
  const Case cases[] = {
      {"moRef[]", [&] { return task.GetLocked(); }, [&] { return task.locked; }},
      {"enum[]", [&] { return filter.GetState(); }, [&] { return filter.state; }},
      {"string[]", [&] { return filter.GetTag(); }, [&] { return filter.tag; }},
      {"data[]", [&] { return group.GetPort(); }, [&] { return group.port; }},
      {"any[]", [&] { return message.GetArgument(); }, [&] { return message.argument; }},
      {"fault string[]", [&] { return fault.GetHostName(); }, [&] { return fault.hostName; }},
      {"faultMessage", [&] { return fault.GetFaultMessage(); }, [&] { return fault.faultMessage; }},
      {"LocalizableMessage.arg", [&] { return localizable.GetArg(); },
       [&] { return localizable.arg; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Any* seen = nullptr;
    EXPECT_GT(ForEachFailure([&] { seen = c.get(); }, [&] { EXPECT_EQ(c.held(), nullptr); }, true),
              0);
    EXPECT_NE(seen, nullptr);
    EXPECT_EQ(seen, c.held());
    // Count 1: the object holds the array, and the getter added no extra reference for the caller.
    EXPECT_EQ(seen->GetRefCount(), 1);
  }
}

TEST(AllocationFailure, ExceptionsOfEveryFault) {
  long points = 0;
  long faults = 0;
  for (DataObjectType* type : graph::DataTypes("")) {
    if (!type->IsFault()) continue;
    SCOPED_TRACE(type->GetName());
    ++faults;
    graph::Builder::Options options;
    // Depth 1 keeps each fault small, since this loop builds one fault for every fault type.
    options.maxDepth = 1;
    Strob::Ref<Pyrm::MethodFault> fault(
        static_cast<Pyrm::MethodFault*>(graph::Builder(options).NewData(*type)));
    std::unique_ptr<Pyrm::MethodFault::Exception> kept(fault->CreateException());
    const Pyrm::MethodFault::Exception& keptException = *kept;
    // The dynamic type of the exception CreateException makes for this fault. Every operation
    // below must produce an exception of this same type.
    const std::type_info& exceptionType = typeid(keptException);
    const Unchanged unchanged(fault.Get());
    auto sameFault = [&](const Pyrm::MethodFault::Exception& e) {
      EXPECT_EQ(e.GetFault(), fault.Get());
      EXPECT_EQ(typeid(e), exceptionType);
    };
    struct Op {
      const char* name;
      std::function<void()> run;
    };
    const Op ops[] = {
        {"CreateException",
         [&] {
           std::unique_ptr<Pyrm::MethodFault::Exception> e(fault->CreateException());
           sameFault(*e);
         }},
        {"Throw",
         [&] {
           try {
             // Caught inside the run, so only std::bad_alloc reaches ForEachFailure; any other
             // escaping exception is reported as an error.
             fault->Throw();
           } catch (const Pyrm::MethodFault::Exception& e) {
             sameFault(e);
           }
         }},
        {"Clone",
         [&] {
           std::unique_ptr<Strob::Throwable> e(kept->Clone());
           // Clone returns a Strob::Throwable. The dynamic_cast to a reference throws
           // std::bad_cast if the clone is not a fault exception, which ForEachFailure reports.
           sameFault(dynamic_cast<const Pyrm::MethodFault::Exception&>(*e));
         }},
        {"Rethrow",
         [&] {
           try {
             kept->Rethrow();
           } catch (const Pyrm::MethodFault::Exception& e) {
             sameFault(e);
           }
         }},
    };
    for (const Op& op : ops) {
      SCOPED_TRACE(op.name);
      const long n = ForEachFailure(op.run, [&] {
        unchanged.Check();
        EXPECT_EQ(fault->GetRefCount(), 2);  // the test's and the kept exception's
      });
      EXPECT_GT(n, 0);
      points += n;
    }
    if (HasFailure()) return;
  }
  std::printf("exceptions of %ld faults: %ld failure points\n", faults, points);
  // A low count would mean that graph::DataTypes or IsFault missed most of the fault types.
  EXPECT_GT(faults, 700);
}

TEST(AllocationFailure, DifferencesOfEveryClass) {
  AddEnumArrays();
  long points = 0;
  std::size_t differences = 0;
  for (DataObjectType* type : graph::DataTypes("")) {
    SCOPED_TRACE(type->GetName());
    // A filled object against a default one: every field differs.
    Strob::Ref<DataObject> filled(graph::Builder().NewData(*type));
    Strob::Ref<DataObject> empty(type->CreateInstance());
    const Unchanged unchangedFilled(filled.Get());
    const Unchanged unchangedEmpty(empty.Get());
    std::size_t found = 0;
    points += ForEachFailure(
        [&] {
          Pyrm::PropertyDiffSet diffs;
          // The prefix is long, so building each difference path allocates and can fail partway
          // through a diff set.
          filled->_DiffProperties(empty.Get(), "config.hardware.device[3].backing", diffs);
          found = diffs.Size();
        },
        [&] {
          unchangedFilled.Check();
          unchangedEmpty.Check();
        });
    // Adds only the completed run's count, since each run resets `found`.
    differences += found;
    if (HasFailure()) return;
  }
  std::printf("differences of every class: %ld failure points\n", points);
  EXPECT_GT(differences, 0u);
}

TEST(AllocationFailure, ComparingEqualValuesAllocatesNothing) {
  AddEnumArrays();
  // A prefix too long for the inline buffer: building any path allocates.
  const std::string prefix = "content.rootFolder.childEntity[12]";
  std::size_t checked = 0;
  for (DataObjectType* type : graph::DataTypes("")) {
    graph::Builder::Options options;
    options.maxDepth = 1;
    Strob::Ref<DataObject> object(graph::Builder(options).NewData(*type));
    // The object and every array it holds, each against its clone.
    std::vector<Any*> values = {object.Get()};
    // Besides the object, every collection it holds is compared against its own clone, so array
    // comparison is covered directly.
    graph::ForEachHeld(object.Get(), [&values](Any* held, const std::string&) {
      if (dynamic_cast<Pyrm::Collection*>(held) != nullptr) values.push_back(held);
    });
    for (Any* value : values) {
      SCOPED_TRACE(std::string(type->GetName()) + " " + typeid(*value).name());
      // The clone is made before counting starts, so its allocations are not counted.
      Strob::Ref<Any> clone(value->_Clone());
      Pyrm::PropertyDiffSet diffs;
      // failing::Allocations counts every allocation. Comparing and diffing equal values must
      // leave the count unchanged.
      const long before = failing::Allocations();
      const bool equal = value->_IsEqual(clone.Get(), false);
      value->_DiffProperties(clone.Get(), prefix, diffs);
      EXPECT_EQ(failing::Allocations() - before, 0);
      EXPECT_TRUE(equal);
      EXPECT_TRUE(diffs.Empty());
      ++checked;
    }
  }
  EXPECT_GT(checked, 0u);
}

class Report : public ::testing::Environment {
 public:
  // Runs once, after all tests, so the total covers every test in the binary.
  void TearDown() override { std::printf("allocation failure points exercised: %ld\n", gPoints); }
};

// Registered during static initialization, before main runs the tests. gtest takes ownership of
// the environment object.
[[maybe_unused]] const auto* const kReport = ::testing::AddGlobalTestEnvironment(new Report());

}  // namespace
