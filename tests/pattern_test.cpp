// The data-object pattern on the worked examples: construction, copying,
// references, array getters, type hooks, equality, differences and size.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "kel/AboutInfo.h"
#include "kel/ServiceInstanceContent.h"
#include "kel/TaskFilterSpec.h"
#include "kel/TaskInfo.h"
#include "kel/TaskReason.h"
#include "kel/TypeDescription.h"
#include "kel/action/Action.h"
#include "kel/alarm/AlarmDescription.h"
#include "kel/event/DrsRuleComplianceEvent.h"
#include "kel/event/Event.h"
#include "kel/event/VmEvent.h"
#include "kel/event/VmEventArgument.h"
#include "kel/fault/LimitExceeded.h"
#include "kel/host/NetworkPolicy.SecurityPolicy.h"
#include "kel/host/NetworkPolicy.h"
#include "kel/host/PortGroup.Port.h"
#include "kel/host/PortGroup.h"
#include "kel/internal/PropertyStore.PropertyEntry.h"
#include "kel/vm/device/VirtualDevice.h"
#include "kel/vm/device/VirtualDisk.FlatVer2BackingInfo.h"
#include "pyrm/Pyrm.h"
#include "strob/Strob.h"
#include "support/TestSupport.h"

namespace {

using kel_test::Identity;
using kel_test::Paths;

template <class T>
Strob::Ref<T> Make() {
  return Strob::Ref<T>(new T());
}

// Required strings start empty, optionals start unset, and references and arrays start null. Plain
// members such as state and cancelled start zeroed, and queueTime starts at UTC time 0.
TEST(Construction, DefaultsAreEmptyNullAndUnset) {
  Kel::AboutInfo about;
  for (const std::string* s :
       {&about.name, &about.fullName, &about.vendor, &about.version, &about.build, &about.osType,
        &about.productLineId, &about.apiType, &about.apiVersion}) {
    EXPECT_TRUE(s->empty());
  }
  // An optional reports unset through IsSet, not through an empty value.
  for (const auto* o : {&about.localeVersion, &about.localeBuild, &about.instanceUuid,
                        &about.licenseProductName, &about.licenseProductVersion}) {
    EXPECT_FALSE(o->IsSet());
  }
  Kel::TaskInfo task;
  EXPECT_EQ(task.task, nullptr);
  EXPECT_EQ(task.description, nullptr);
  EXPECT_EQ(task.locked, nullptr);
  EXPECT_EQ(task.reason, nullptr);
  EXPECT_FALSE(task.progress.IsSet());
  EXPECT_EQ(task.queueTime.GetUtcTime(), 0);
  EXPECT_EQ(task.state, Kel::TaskInfo::State{});  // plain members start zeroed
  EXPECT_FALSE(task.cancelled);
}

// These checks run at compile time, so a field added or reordered anywhere in a chain breaks this
// file's build rather than failing at run time.
TEST(Construction, FullConstructorTakesTheChainInOrder) {
  // The base's thirteen fields, then `template`.
  static_assert(std::is_constructible_v<
                Kel::Event::VmEvent, int, int, const Strob::System::DateTime&, const std::string&,
                Kel::Event::DatacenterEventArgument*, Kel::Event::ComputeResourceEventArgument*,
                Kel::Event::HostEventArgument*, Kel::Event::VmEventArgument*,
                Kel::Event::DatastoreEventArgument*, Kel::Event::NetworkEventArgument*,
                Kel::Event::DvsEventArgument*, const Strob::Optional<std::string>&,
                const Strob::Optional<std::string>&, bool>);
  // No own fields: exactly the parameters of its base, VmEvent.
  static_assert(std::is_constructible_v<
                Kel::Event::DrsRuleComplianceEvent, int, int, const Strob::System::DateTime&,
                const std::string&, Kel::Event::DatacenterEventArgument*,
                Kel::Event::ComputeResourceEventArgument*, Kel::Event::HostEventArgument*,
                Kel::Event::VmEventArgument*, Kel::Event::DatastoreEventArgument*,
                Kel::Event::NetworkEventArgument*, Kel::Event::DvsEventArgument*,
                const Strob::Optional<std::string>&, const Strob::Optional<std::string>&, bool>);
  // No field in the chain: default and copy constructors only.
  static_assert(!std::is_constructible_v<Kel::Action::Action, int>);
  static_assert(std::is_copy_constructible_v<Kel::Action::Action>);

  // vm starts with no references. The event takes the only one, as the expected count of 1 shows.
  auto* vm = new Kel::Event::VmEventArgument();
  vm->name = "web-01";
  // vm is the fourth pointer argument, which matches its slot in the signature asserted above. The
  // last three arguments fill the two optional strings and template_.
  Kel::Event::VmEvent event(7, 3, Strob::System::DateTime(2024, 1, 2), "admin", nullptr, nullptr,
                            nullptr, vm, nullptr, nullptr, nullptr, std::string("powered on"),
                            Strob::Optional<std::string>(), true);
  EXPECT_EQ(event.key, 7);
  EXPECT_EQ(event.vm, vm);  // shared, not copied
  EXPECT_EQ(vm->GetRefCount(), 1);
  // The renamed value shows through event.vm, so the constructor kept the pointer itself.
  vm->name = "web-02";
  EXPECT_EQ(event.vm->name, "web-02");
  EXPECT_TRUE(event.template_);
  EXPECT_EQ(*event.fullFormattedMessage, "powered on");
}

// Copying clones referenced objects deeply and gives each optional string its own storage, so
// editing the copy leaves the source intact.
TEST(Copy, IsDeepAndSharesNothing) {
  Kel::TaskInfo source;
  auto* message = new Pyrm::LocalizableMessage();
  message->key = "task.running";
  source.SetDescription(message);
  source.entityName = std::string("vm-1");
  Kel::TaskInfo copy(source);
  ASSERT_NE(copy.description, nullptr);
  EXPECT_NE(copy.description, source.description);
  EXPECT_TRUE(copy.description->_IsEqual(source.description, false));
  // Comparing the held strings' addresses shows that the copy's optional owns separate storage.
  EXPECT_NE(copy.entityName.Get(), source.entityName.Get());
  copy.description->key = "changed";
  EXPECT_EQ(source.description->key, "task.running");
  // A copy made on the stack has a reference count of 0. Only Refs and setters add references.
  EXPECT_EQ(copy.GetRefCount(), 0);
  EXPECT_EQ(copy.locked, nullptr);  // a null array stays null in the copy
}

// _Clone dispatches on the most derived class, so a clone taken through an Event Ref is still a
// VmEvent with its fields. It comes back with one reference, which the clone Ref adopts.
TEST(Copy, CloneKeepsTheMostDerivedClass) {
  auto* event = new Kel::Event::VmEvent();
  event->template_ = true;
  event->key = 42;
  Strob::Ref<Kel::Event::Event> base(event);
  Strob::Ref<Pyrm::Any> clone(base->_Clone());
  auto* vmEvent = dynamic_cast<Kel::Event::VmEvent*>(clone.Get());
  ASSERT_NE(vmEvent, nullptr);
  EXPECT_TRUE(vmEvent->template_);
  EXPECT_EQ(vmEvent->key, 42);
  EXPECT_EQ(clone->GetRefCount(), 1);
}

// The setter adds a reference to the new object and drops the one it held. Passing the pointer it
// already holds leaves the count at 2, so the object is not freed between those two steps. Setting
// null drops the setter's reference, and the final DecRef drops the test's own.
TEST(References, SettersShareAndSettingTheSameObjectIsSafe) {
  Kel::TaskInfo task;
  auto* ref = new Pyrm::MoRef("Task", "task-9");
  ref->IncRef();
  task.SetTask(ref);
  EXPECT_EQ(ref->GetRefCount(), 2);
  task.SetTask(ref);  // the reference it already holds
  EXPECT_EQ(ref->GetRefCount(), 2);
  task.SetTask(nullptr);
  EXPECT_EQ(ref->GetRefCount(), 1);
  ref->DecRef();
}

// GetLocked creates an empty array on its first call and returns that same array afterwards. A
// copy of a task with an array gets its own array, with the items copied.
TEST(Arrays, GetterCreatesOnceAndSetterReplaces) {
  Kel::TaskInfo task;
  // taskCopy is taken before the getter runs, so its locked is still null and its own GetLocked
  // creates a distinct array.
  Kel::TaskInfo taskCopy(task);
  auto* locked = task.GetLocked();
  ASSERT_NE(locked, nullptr);
  EXPECT_EQ(task.GetLocked(), locked);
  EXPECT_EQ(locked->GetLength(), 0u);
  EXPECT_NE(taskCopy.GetLocked(), locked);
  locked->Append(new Pyrm::MoRef("Datastore", "ds-1"));
  Kel::TaskInfo second(task);
  EXPECT_NE(second.locked, task.locked);
  EXPECT_EQ(second.locked->GetLength(), 1u);
  // Passing null clears the field rather than emptying the array.
  task.SetLocked(nullptr);
  EXPECT_EQ(task.locked, nullptr);

  // Arrays made by the caller (their constructors run here) are shared.
  auto* ports = new Pyrm::DataArray<Kel::Host::PortGroup::Port>();
  ports->Append(new Kel::Host::PortGroup::Port());
  // The constructor keeps the caller's array pointer, as group.port shows, instead of copying the
  // array.
  Kel::Host::PortGroup group(std::string("pg-1"), ports, Strob::Optional<std::string>(), nullptr,
                             nullptr);
  EXPECT_EQ(group.port, ports);
  // Copy-constructing a DataArray copies its items, and the result compares equal to the original.
  Pyrm::DataArray<Kel::Host::PortGroup::Port> copy(*ports);
  EXPECT_TRUE(copy._IsEqual(ports, false));
  Strob::Ref<Pyrm::Array<Kel::TaskInfo::State>> states(new Pyrm::Array<Kel::TaskInfo::State>());

  Kel::TaskFilterSpec filter;  // an array of a native enumeration
  filter.GetState()->Append(Kel::TaskInfo::State::running);
  EXPECT_EQ(filter.state->GetLength(), 1u);
  // An array's type name is its item type's name with [] appended.
  EXPECT_EQ(filter.state->_GetType()->GetName(), std::string("kel.TaskInfo.State[]"));
}

// Four threads wait on go and then call GetLocked together on a fresh task. Every thread must see
// the one array that the task ends up holding, and that array must hold exactly one reference.
// Fifty rounds raise the chance that the calls really overlap.
TEST(Arrays, RacingFirstReadersShareOneArray) {
  for (int round = 0; round < 50; ++round) {
    Strob::Ref<Kel::TaskInfo> task(new Kel::TaskInfo());
    std::atomic<bool> go{false};
    Pyrm::DataArray<Pyrm::MoRef>* seen[4] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        // Spinning here lets all four threads start before any of them reads the array.
        while (!go.load()) {
        }
        seen[t] = task->GetLocked();
      });
    }
    go = true;
    for (auto& thread : threads) thread.join();
    for (auto* array : seen) EXPECT_EQ(array, task->locked);
    EXPECT_EQ(task->locked->GetRefCount(), 1);  // the losers' arrays were released
  }
}

// _GetDataType returns the same descriptor on every call. It is the same descriptor that
// GetType<T> returns and that the registry finds by name.
TEST(TypeHooks, DescriptorsAreRegisteredAndCached) {
  Kel::TaskInfo task;
  Pyrm::DataObjectType* type = task._GetDataType();
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(type, task._GetDataType());
  EXPECT_EQ(type, Pyrm::GetType<Kel::TaskInfo>());
  EXPECT_EQ(task._GetType(), type);
  EXPECT_STREQ(type->GetName(), "kel.TaskInfo");
  EXPECT_EQ(Pyrm::TypeRegistry::Find("kel.vm.device.VirtualDevice"),
            Pyrm::GetType<Kel::Vm::Device::VirtualDevice>());
  EXPECT_STREQ(Pyrm::GetType<Kel::TaskInfo::State>()->GetName(), "kel.TaskInfo.State");
  // The field count and the eighth entry, locked, fix the shape of the descriptor's table. A field
  // added before locked would move it off index 7.
  EXPECT_EQ(type->GetFieldCount(), 23u);
  EXPECT_STREQ(type->GetField(7).name, "locked");
  EXPECT_EQ(type->GetField(7).flags, 3u);
}

// _IsEqual returns false for null and for an object of another class under either value of the
// partial flag. Two default objects compare equal.
TEST(Equality, NullForeignDefaultAndNaN) {
  Kel::AboutInfo a;
  Kel::AboutInfo b;
  Kel::TaskInfo task;
  for (bool flag : {false, true}) {
    EXPECT_FALSE(a._IsEqual(nullptr, flag));
    EXPECT_FALSE(a._IsEqual(&task, flag));
  }
  EXPECT_TRUE(a._IsEqual(&b, false));

  Kel::Event::Event plain;
  Kel::Event::VmEvent derived;
  // Equality requires the same class, so a base object never equals a subclass object, even when
  // every shared field matches.
  EXPECT_FALSE(plain._IsEqual(&derived, false));  // another class, even a subclass
}

// With the partial flag set, the argument acts as the template. An optional that the template
// leaves unset matches anything, while one it sets must be set here to an equal value.
TEST(Equality, PartialTemplatesMatchOnlyUnsetOptionals) {
  Kel::TaskInfo a;
  Kel::TaskInfo b;
  a.progress = 40;
  EXPECT_FALSE(a._IsEqual(&b, false));
  EXPECT_TRUE(a._IsEqual(&b, true));   // unset in the template: anything matches
  EXPECT_FALSE(b._IsEqual(&a, true));  // set in the template, unset here
  b.progress = 40;
  b.key = "other";
  // key is a required string, so "other" against the default value differs even in a partial
  // match.
  EXPECT_FALSE(a._IsEqual(&b, true));  // a required string still counts

  Kel::AboutInfo full;
  full.name = "svc";
  full.localeVersion = std::string("en");
  full.instanceUuid = std::string("uuid");
  Kel::AboutInfo templ;
  templ.name = "svc";
  // templ leaves localeVersion and instanceUuid unset, so only the partial match ignores the
  // values that full sets.
  EXPECT_TRUE(full._IsEqual(&templ, true));
  EXPECT_FALSE(full._IsEqual(&templ, false));

  // Optional references follow the same rule through the runtime.
  a.SetEntity(new Pyrm::MoRef("VirtualMachine", "vm-3"));
  // The keys are made equal again so that only the reference fields decide the next two results.
  // entity is set on the object side only, and the template leaves it unset.
  b.key = a.key;
  EXPECT_TRUE(a._IsEqual(&b, true));
  b.SetTask(new Pyrm::MoRef("Task", "t"));  // a required reference set on one side only
  EXPECT_FALSE(a._IsEqual(&b, true));
}

// An empty array in a template matches exactly where a null one does, so
// reading a template's array never changes what it matches.
TEST(Equality, EmptyTemplateArraysMatchAsNullOnes) {
  // The object holds one item in locked, while the template's locked starts null.
  Kel::TaskInfo task;
  task.GetLocked()->Append(new Pyrm::MoRef("Folder", "group-1"));
  Kel::TaskInfo templ;
  EXPECT_TRUE(task._IsEqual(&templ, true));
  (void)static_cast<const Kel::TaskInfo&>(templ).GetLocked();  // a const read
  // The result does not change after the const read, so reading a template's array cannot narrow
  // what the template matches.
  EXPECT_TRUE(task._IsEqual(&templ, true));
  EXPECT_FALSE(task._IsEqual(&templ, false));
  EXPECT_FALSE(templ._IsEqual(&task, true));  // set in the template, empty here
  Pyrm::PropertyDiffSet diffs;
  // _DiffProperties takes no partial flag, so it reports locked just as the strict comparison
  // rejects it.
  task._DiffProperties(&templ, "", diffs);
  EXPECT_EQ(Paths(diffs), (std::vector<std::string>{".locked"}));

  // A plain array (which ignores the flag itself) follows the same rule.
  Kel::Host::PortGroup::Port port;
  // mac is a plain string array. The template's non-const getter creates an empty array before the
  // comparison.
  port.GetMac()->Append("00:50:56:00:00:01");
  Kel::Host::PortGroup::Port portTemplate;
  (void)portTemplate.GetMac();
  EXPECT_TRUE(port._IsEqual(&portTemplate, true));
  EXPECT_FALSE(port._IsEqual(&portTemplate, false));

  // A required array is not relaxed, null or empty.
  Kel::Alarm::AlarmDescription description;
  description.GetExpr()->Append(new Kel::TypeDescription());
  Kel::Alarm::AlarmDescription descriptionTemplate;
  // expr is a required array, so the partial match still fails against a null template array, and
  // also after the getter makes that array empty.
  EXPECT_FALSE(description._IsEqual(&descriptionTemplate, true));
  (void)descriptionTemplate.GetExpr();
  EXPECT_FALSE(description._IsEqual(&descriptionTemplate, true));
}

// The partial flag reaches nested objects and array items: their unset
// optionals match too, and their set fields still count.
TEST(Equality, PartialMatchesReachNestedObjectsAndArrayItems) {
  // The object's policy has a security part and its port sets key. The template's policy leaves
  // security unset and its port leaves key unset, so each nested level matches only through the
  // partial rule.
  Kel::Host::PortGroup group;
  auto* policy = new Kel::Host::NetworkPolicy();
  policy->SetSecurity(new Kel::Host::NetworkPolicy::SecurityPolicy());
  group.SetComputedPolicy(policy);
  auto* port = new Kel::Host::PortGroup::Port();
  port->key = std::string("port-1");
  port->type = "host";
  group.GetPort()->Append(port);

  Kel::Host::PortGroup templ;
  templ.SetComputedPolicy(new Kel::Host::NetworkPolicy());  // security unset
  auto* portTemplate = new Kel::Host::PortGroup::Port();    // key unset
  portTemplate->type = "host";
  templ.GetPort()->Append(portTemplate);
  EXPECT_TRUE(group._IsEqual(&templ, true));
  EXPECT_FALSE(group._IsEqual(&templ, false));

  portTemplate->type = "other";  // a required field of an item still counts
  EXPECT_FALSE(group._IsEqual(&templ, true));
  portTemplate->type = "host";
  portTemplate->key = std::string("port-2");  // so does a set optional
  EXPECT_FALSE(group._IsEqual(&templ, true));
  portTemplate->key.Unset();
  // Once the template sets security with allowPromiscuous true, the nested comparison counts it,
  // and the object's default security no longer matches.
  templ.computedPolicy->SetSecurity(new Kel::Host::NetworkPolicy::SecurityPolicy());
  templ.computedPolicy->security->allowPromiscuous = true;
  EXPECT_FALSE(group._IsEqual(&templ, true));
}

// The two times are two hours apart on the clock, yet they compare equal with no diff. The
// trailing argument shifts the second value onto the same instant as the first, so instants are
// compared rather than clock fields.
TEST(Equality, NaNAndInstants) {
  Kel::Internal::PropertyStore::PropertyEntry a;
  a.lastAccessTime = Strob::System::DateTime(2024, 3, 1, 10, 0, 0);
  Kel::Internal::PropertyStore::PropertyEntry b(a);
  b.lastAccessTime = Strob::System::DateTime(2024, 3, 1, 12, 0, 0, 0, 120);
  EXPECT_TRUE(a._IsEqual(&b, false));
  Pyrm::PropertyDiffSet diffs;
  a._DiffProperties(&b, "", diffs);
  EXPECT_TRUE(diffs.Empty());

  Kel::Vm::Device::VirtualDevice device;  // no floating fields; use a boxed NaN
  Kel::Internal::PropertyStore::PropertyEntry withNan;
  // NaN never equals itself, so an entry holding a boxed NaN differs both from itself and from its
  // copy. Equality does not stop early on identical pointers.
  withNan.SetVal(new Pyrm::Boxed<double>(std::nan("")));
  Kel::Internal::PropertyStore::PropertyEntry copy(withNan);
  EXPECT_FALSE(withNan._IsEqual(&withNan, false));
  EXPECT_FALSE(withNan._IsEqual(&copy, false));
  // With no NaN inside, comparing an object with itself gives true.
  EXPECT_TRUE(device._IsEqual(&device, false));
}

// Paths follow field-table order, each with the prefix in front. A second call appends to the same
// set rather than clearing it, so description and entityName come before state and progress, twice
// over.
TEST(Differences, FieldOrderPrefixAndRepeats) {
  Kel::TaskInfo a;
  Kel::TaskInfo b;
  b.progress = 40;
  b.state = Kel::TaskInfo::State::running;
  Pyrm::PropertyDiffSet diffs;
  a._DiffProperties(&b, "info", diffs);
  EXPECT_EQ(Paths(diffs), (std::vector<std::string>{"info.state", "info.progress"}));

  a.entityName = std::string();  // set on one side only: differs, even when empty
  b.SetDescription(new Pyrm::LocalizableMessage());
  Pyrm::PropertyDiffSet twice;
  a._DiffProperties(&b, "", twice);
  a._DiffProperties(&b, "", twice);
  EXPECT_EQ(Paths(twice),
            (std::vector<std::string>{".description", ".entityName", ".state", ".progress",
                                      ".description", ".entityName", ".state", ".progress"}));
}

// When two arrays have equal length, only the differing item is reported, by its index. When the
// lengths differ, the whole array is the single path and its items are not compared.
TEST(Differences, NestedObjectsAndArraysGiveDeepPaths) {
  Kel::Host::PortGroup a;
  a.GetPort()->Append(new Kel::Host::PortGroup::Port());
  a.GetPort()->Append(new Kel::Host::PortGroup::Port());
  // b is a deep copy, so changing its second port leaves a's port untouched.
  Kel::Host::PortGroup b(a);
  b.port->GetAt(1)->key = std::string("port-7");
  Pyrm::PropertyDiffSet diffs;
  a._DiffProperties(&b, "pg", diffs);
  EXPECT_EQ(Paths(diffs), (std::vector<std::string>{"pg.port[1].key"}));

  b.GetPort()->Append(new Kel::Host::PortGroup::Port());
  Pyrm::PropertyDiffSet lengths;
  a._DiffProperties(&b, "pg", lengths);
  EXPECT_EQ(Paths(lengths), (std::vector<std::string>{"pg.port"}));

  Kel::Host::PortGroup empty;
  Kel::Host::PortGroup read;
  (void)read.GetPort();  // reading an array does not change how the object compares
  EXPECT_TRUE(empty._IsEqual(&read, false));
  Pyrm::PropertyDiffSet none;
  empty._DiffProperties(&read, "", none);
  EXPECT_TRUE(none.Empty());

  // A null or foreign other yields one path, the prefix itself, on each call.
  Pyrm::PropertyDiffSet foreign;
  Kel::TaskInfo task;
  empty._DiffProperties(&task, "pg", foreign);
  empty._DiffProperties(nullptr, "pg", foreign);
  EXPECT_EQ(Paths(foreign), (std::vector<std::string>{"pg", "pg"}));
}

// Differences walk a deep chain once, and report its last link by its full path.
TEST(Differences, DeepChainsReportTheFullPath) {
  using Backing = Kel::Vm::Device::VirtualDisk::FlatVer2BackingInfo;
  // The chain has 3000 links joined by parent, and the difference sits at the far end. Its path
  // therefore spells out 2999 ".parent" steps before ".fileName".
  constexpr int kLinks = 3000;
  // Each link takes its parent through SetParent, so releasing head releases the whole chain.
  auto chain = [](const char* lastName) {
    Strob::Ref<Backing> head(new Backing());
    Backing* link = head.Get();
    for (int i = 1; i < kLinks; ++i) {
      auto* parent = new Backing();
      link->SetParent(parent);
      link = parent;
    }
    link->fileName = lastName;
    return head;
  };
  Strob::Ref<Backing> a = chain("[ds] a.vmdk");
  Strob::Ref<Backing> b = chain("[ds] b.vmdk");
  Pyrm::PropertyDiffSet diffs;
  a->_DiffProperties(b.Get(), "disk", diffs);
  std::string expected = "disk";
  for (int i = 1; i < kLinks; ++i) expected += ".parent";
  expected += ".fileName";
  EXPECT_EQ(Paths(diffs), (std::vector<std::string>{expected}));

  Pyrm::PropertyDiffSet none;  // the same chain: nothing, and the set is reusable
  // Comparing a with itself adds nothing. The second call, with an empty prefix, adds one path:
  // the full path without the leading "disk".
  a->_DiffProperties(a.Get(), "disk", none);
  a->_DiffProperties(b.Get(), "", none);
  ASSERT_EQ(none.Size(), 1u);
  // substr(4) drops "disk", which leaves a path that starts at ".parent".
  EXPECT_EQ(none.changedPaths[0].ToString(), expected.substr(4));
}

// root is what DynamicData charges beyond its own object. An AboutInfo is charged its sizeof, that
// root amount and the capacity of each required string, and its unset optionals add nothing.
TEST(Size, EmptyObjectChargesBlockAndEmptyStrings) {
  const unsigned long root = Pyrm::DynamicData()._GetSize(Identity) - sizeof(Pyrm::DynamicData);
  Kel::AboutInfo about;
  unsigned long strings = 0;
  for (const std::string* s :
       {&about.name, &about.fullName, &about.vendor, &about.version, &about.build, &about.osType,
        &about.productLineId, &about.apiType, &about.apiVersion}) {
    strings += s->capacity();
  }
  EXPECT_EQ(about._GetSize(Identity), sizeof(Kel::AboutInfo) + root + strings);

  // Setting an optional, even to an empty string, adds a string object plus that string's
  // capacity.
  about.localeVersion = std::string();
  EXPECT_EQ(about._GetSize(Identity), sizeof(Kel::AboutInfo) + root + strings +
                                          sizeof(std::string) + about.localeVersion->capacity());

  // The accounting function is called once per block, size-0 blocks too.
  static int calls;
  calls = 0;
  Kel::AboutInfo fresh;
  // The accounting function receives each block's size and returns the amount to count, so
  // counting its calls shows how many blocks are charged.
  fresh._GetSize([](unsigned long n) -> unsigned long {
    ++calls;
    return n;
  });
  EXPECT_EQ(calls, 1 + 1 + 1 + 9);  // own block, root, minus root, nine strings
}

// Charges follow capacity, not length, so each expected value reads the stored string's own
// capacity rather than assuming one.
TEST(Size, CapacityKeyStringsPathsAndSharing) {
  Kel::Host::PortGroup group;
  const unsigned long before = group._GetSize(Identity);
  std::string ten;
  ten.reserve(30);
  ten = "vSwitch0";
  group.vswitch = ten;
  EXPECT_EQ(group._GetSize(Identity) - before, group.vswitch->capacity());  // no string object
  group.key = ten;
  EXPECT_EQ(group._GetSize(Identity) - before,
            group.vswitch->capacity() + sizeof(std::string) + group.key->capacity());

  // A set property path is charged only the capacity of its text.
  Kel::Fault::LimitExceeded limit;
  const unsigned long plain = limit._GetSize(Identity);
  limit.property = Pyrm::PropertyPath(std::string(40, 'p'));
  EXPECT_EQ(limit._GetSize(Identity) - plain, limit.property->ToString().capacity());

  Kel::Internal::PropertyStore::PropertyEntry entry;
  const unsigned long empty = entry._GetSize(Identity);
  auto* shared = new Pyrm::Boxed<std::string>(std::string(100, 'v'));
  entry.SetVal(shared);
  // A held boxed value is charged the box's full size as the box itself reports it.
  EXPECT_EQ(entry._GetSize(Identity) - empty, shared->_GetSize(Identity));

  // Each reference is charged the full size of its target.
  Kel::TaskInfo task;
  const unsigned long base = task._GetSize(Identity);
  auto* ref = new Pyrm::MoRef("Folder", "group-d1");
  task.SetTask(ref);
  task.SetEntity(ref);  // one object behind two references counts twice
  EXPECT_EQ(task._GetSize(Identity) - base, 2 * ref->_GetSize(Identity));
}

// DrsRuleComplianceEvent adds no fields, so when sizeof matches, its charged size equals
// VmEvent's. The static_assert stops the build if the two layouts ever differ in size.
TEST(Size, FieldlessClassEqualsItsBaseWhenSizesMatch) {
  Kel::Event::VmEvent event;
  Kel::Event::DrsRuleComplianceEvent derived;
  static_assert(sizeof(Kel::Event::DrsRuleComplianceEvent) == sizeof(Kel::Event::VmEvent));
  EXPECT_EQ(derived._GetSize(Identity), event._GetSize(Identity));
}

}  // namespace
