/*
 * Builds the event log graph in two forms from one shared list of event descriptions: library
 * Kel::Event objects inside a Pyrm::DataArray, and the baseline's plain structs. Describe(i)
 * derives every value of event i from i alone, so each run and both builders see the same 10,000
 * events. LibEvent and PlainEvent each choose the concrete class from the kind with one switch and
 * fill the fields that only that kind has. They then set the fields every event shares.
 * Descriptions() builds the list once and keeps it, so BuildLibrary and BuildPlain spend their
 * time on building alone.
 */
#include "graphs/EventGraph.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kel/event/AlarmEventArgument.h"
#include "kel/event/AlarmStatusChangedEvent.h"
#include "kel/event/ComputeResourceEventArgument.h"
#include "kel/event/DatacenterEventArgument.h"
#include "kel/event/DatastoreEventArgument.h"
#include "kel/event/EventEx.h"
#include "kel/event/GeneralUserEvent.h"
#include "kel/event/HostConnectedEvent.h"
#include "kel/event/HostDisconnectedEvent.h"
#include "kel/event/HostEventArgument.h"
#include "kel/event/ManagedEntityEventArgument.h"
#include "kel/event/UserLoginSessionEvent.h"
#include "kel/event/UserLogoutSessionEvent.h"
#include "kel/event/VmEventArgument.h"
#include "kel/event/VmMigratedEvent.h"
#include "kel/event/VmPoweredOffEvent.h"
#include "kel/event/VmPoweredOnEvent.h"
#include "kel/event/VmRenamedEvent.h"
#include "kel/event/VmStartingEvent.h"
#include "pyrm/Array.h"
#include "pyrm/Boxed.h"
#include "pyrm/Messages.h"
#include "pyrm/MoRef.h"
#include "support/Format.h"

namespace Bench {

namespace {

// ---------------------------------------------------------------------------
// The values both builders use: one description per event

constexpr int kEvents = 10000;
// Event i is created at this value plus i * 1000123; for i = 2 that adds 2000246.
constexpr std::int64_t kFirstEvent = 1714564800000000;  // 2024-05-01T12:00:00Z

// The order matters. Describe treats every kind up to kRenamed as a machine event and gives a
// compute resource to every kind up to kHostDisconnected. kKinds counts the twelve kinds, and kind
// = i % kKinds cycles through them.
enum Kind {
  kPoweredOn,
  kPoweredOff,
  kStarting,
  kMigrated,
  kRenamed,
  kHostConnected,
  kHostDisconnected,
  kAlarmStatus,
  kLogin,
  kLogout,
  kExtended,
  kUserNote,
  kKinds
};

// Indexed by Kind, so the entries must follow the enum's order. The text starts each event's
// message.
const char* const kKindText[kKinds] = {"Virtual machine powered on",
                                       "Virtual machine powered off",
                                       "Virtual machine starting",
                                       "Virtual machine migrated",
                                       "Virtual machine renamed",
                                       "Host connected",
                                       "Host disconnected",
                                       "Alarm status changed",
                                       "User logged in",
                                       "User logged out",
                                       "Health status changed",
                                       "User note"};

// An entity argument: its name and the managed object it refers to.
struct Subject {
  // type and id form the managed object reference; name is the argument's own name field.
  std::string name;
  std::string type;
  std::string id;
};

struct Argument {
  std::string key;
  std::string text;  // a string value, or
  int number = 0;    // an int value when `text` is empty
};

// Holds every field either builder reads for one event. Fields that the event's kind does not use
// stay empty or zero.
struct EventData {
  int kind = 0;
  int key = 0;
  int chainId = 0;
  std::int64_t created = 0;
  std::string userName;
  std::optional<Subject> datacenter, computeResource, host, vm, ds;
  std::string message;
  // Values that only some kinds have.
  Subject other;  // migration source host, alarm, renamed machine's old name
  std::optional<Subject> otherDatacenter;
  Subject source, entity;  // alarm status change
  // Their meaning depends on kind: old and new names, the disconnect reason, alarm colours,
  // session details, or the extended event's type id, severity, object id and object name.
  std::string text1, text2, text3, text4;
  // Read only by the logout event's callCount.
  long number = 0;
  std::vector<Argument> arguments;
};

// Every event that has a datacenter gets this same one.
Subject Datacenter() { return {"Datacenter-East", "Datacenter", "datacenter-3"}; }
Subject HostOf(int h) {
  // The host number is padded to three digits in the name, and the id is 1000 + h, so h = 5 gives
  // host-1005.
  return {Format("kel-host-%03d.lab.example.test", h), "HostSystem", Format("host-%d", 1000 + h)};
}

EventData Describe(int i) {
  EventData e;
  // Key, chain and time all follow from i. For example, i = 5 is kHostConnected with key 500005,
  // and its chainId is 500005 - 5 % 3 = 500003.
  e.kind = i % kKinds;
  e.key = 500000 + i;
  // A powered-on event starts its own chain, so i = 12 gets chainId 500012.
  e.chainId = e.key - (e.kind == kPoweredOn ? 0 : i % 3);
  e.created = kFirstEvent + i * 1000123L;
  // root for i = 0, 4, 8 and so on; every other event gets the domain administrator.
  e.userName = i % 4 == 0 ? "root" : "KEL.LOCAL\\administrator";
  // h advances once per full cycle of twelve kinds and wraps at 32: i = 400 gives 33 % 32 = 1.
  const int h = (i / kKinds) % 32;
  // For i = 100, m = 700 % 500 = 200, which gives web-frontend-0200 and vm-4200.
  const int m = (i * 7) % 500;
  const bool session = e.kind == kLogin || e.kind == kLogout;
  const bool vmEvent = e.kind <= kRenamed || e.kind == kUserNote;
  if (!session) e.datacenter = Datacenter();
  if (e.kind <= kHostDisconnected) {
    // h = 9 gives Cluster-01 and domain-c8, because h % 8 picks one of eight clusters.
    e.computeResource = Subject{Format("Cluster-%02d", h % 8), "ClusterComputeResource",
                                Format("domain-c%d", 7 + h % 8)};
  }
  // Session events get neither a datacenter nor a host. Every other kind gets both.
  if (!session) e.host = HostOf(h);
  const Subject vm{Format("web-frontend-%04d", m), "VirtualMachine", Format("vm-%d", 4000 + m)};
  if (vmEvent) e.vm = vm;
  if (e.kind == kPoweredOn || e.kind == kMigrated) {
    // For i = 3, a migration, i % 8 = 3 gives datastore-3 with id datastore-103.
    e.ds = Subject{Format("datastore-%d", i % 8), "Datastore", Format("datastore-%d", 100 + i % 8)};
  }
  const std::string& subject = vmEvent ? vm.name : session ? e.userName : HostOf(h).name;
  // The text names the machine for machine events, the user for sessions, and otherwise the host.
  // It always ends with HostOf(h)'s name, even for sessions, which carry no host argument.
  e.message = Format("%s: %s on %s", kKindText[e.kind], subject.c_str(), HostOf(h).name.c_str());
  switch (e.kind) {
    case kMigrated:
      // The source is the next host, wrapping at 32, so h = 31 gives host 0.
      e.other = HostOf((h + 1) % 32);
      e.otherDatacenter = Datacenter();
      break;
    case kRenamed:
      e.text1 = vm.name;
      e.text2 = vm.name + "-renamed";
      break;
    case kHostDisconnected:
      e.text1 = "userRequest";
      break;
    case kAlarmStatus:
      e.other = {"Host CPU usage", "Alarm", "alarm-7"};
      e.source = {"Datacenter-East", "Datacenter", "datacenter-3"};
      e.entity = HostOf(h);
      // Events of this kind fall on i = 7, 19, 31 and so on. i = 7 (7 % 24 = 7) goes from green to
      // yellow, and i = 19 goes from yellow to red.
      e.text1 = i % 24 < 12 ? "green" : "yellow";
      e.text2 = i % 24 < 12 ? "yellow" : "red";
      break;
    case kLogin:
    case kLogout:
      e.text1 = Format("10.20.%d.%d", i % 8, i % 250 + 2);
      // Only the login event reads text3 as its locale, and only the logout event reads number, as
      // callCount.
      e.text2 = "Kel-client/8.0.2 (Linux; bench)";
      e.text3 = "en";
      // The two %04x fields are i % 65536 and (i * 13) % 65536 written in hex.
      e.text4 = Format("52a1%04x-0b2c-4d6e-8f01-23456789%04x", i % 65536, (i * 13) % 65536);
      e.number = i % 97;
      break;
    case kExtended:
      e.text1 = "com.example.bench.health.changed";
      e.text2 = "info";
      e.arguments = {{"entityName", HostOf(h).name},
                     {"oldStatus", "green"},
                     {"newStatus", "yellow"},
                     {"sampleCount", "", i % 1000}};
      e.text3 = HostOf(h).id;
      e.text4 = HostOf(h).name;
      break;
    case kUserNote:
      e.text1 = Format("User note %d: maintenance window scheduled", i);
      // entity is the machine, so the note's entity argument refers to the same vm as the event's
      // vm argument.
      e.entity = vm;
      break;
    default:
      break;
  }
  return e;
}

// ---------------------------------------------------------------------------
// Library

namespace KE = Kel::Event;

template <class A>
A* LibArgument(const Subject& s) {
  // Allocates both the argument and its MoRef. The setters that receive them are the only holders
  // this code keeps.
  return new A(s.name, new Pyrm::MoRef(s.type, s.id));
}

template <class A, class E>
void LibSetArgument(E* event, void (E::*set)(A*), const std::optional<Subject>& subject) {
  // Calls the setter through the member pointer only when the subject is present. An absent
  // subject leaves the field unset.
  if (subject) (event->*set)(LibArgument<A>(*subject));
}

KE::Event* LibEvent(const EventData& e) {
  KE::Event* event = nullptr;
  // Covers all twelve kinds. Only kUserNote reaches the default branch.
  switch (e.kind) {
    case kPoweredOn:
      event = new KE::VmPoweredOnEvent();
      break;
    case kPoweredOff:
      event = new KE::VmPoweredOffEvent();
      break;
    case kStarting:
      event = new KE::VmStartingEvent();
      break;
    case kMigrated: {
      auto* migrated = new KE::VmMigratedEvent();
      migrated->SetSourceHost(LibArgument<KE::HostEventArgument>(e.other));
      // Dereferenced without a check: Describe sets otherDatacenter for every kMigrated event.
      migrated->SetSourceDatacenter(LibArgument<KE::DatacenterEventArgument>(*e.otherDatacenter));
      event = migrated;
      break;
    }
    case kRenamed: {
      auto* renamed = new KE::VmRenamedEvent();
      renamed->oldName = e.text1;
      renamed->newName = e.text2;
      event = renamed;
      break;
    }
    case kHostConnected:
      event = new KE::HostConnectedEvent();
      break;
    case kHostDisconnected: {
      auto* disconnected = new KE::HostDisconnectedEvent();
      disconnected->reason = e.text1;
      event = disconnected;
      break;
    }
    case kAlarmStatus: {
      auto* alarm = new KE::AlarmStatusChangedEvent();
      alarm->SetAlarm(LibArgument<KE::AlarmEventArgument>(e.other));
      alarm->SetSource(LibArgument<KE::ManagedEntityEventArgument>(e.source));
      alarm->SetEntity(LibArgument<KE::ManagedEntityEventArgument>(e.entity));
      alarm->from = e.text1;
      alarm->to = e.text2;
      event = alarm;
      break;
    }
    case kLogin: {
      auto* login = new KE::UserLoginSessionEvent();
      login->ipAddress = e.text1;
      login->userAgent = e.text2;
      login->locale = e.text3;
      login->sessionId = e.text4;
      event = login;
      break;
    }
    case kLogout: {
      auto* logout = new KE::UserLogoutSessionEvent();
      logout->ipAddress = e.text1;
      logout->userAgent = e.text2;
      logout->callCount = e.number;
      logout->sessionId = e.text4;
      // loginTime is the created value less 3600000000, in the same units FromUtcTime takes for
      // createdTime.
      logout->loginTime = Strob::System::DateTime::FromUtcTime(e.created - 3600000000L);
      event = logout;
      break;
    }
    case kExtended: {
      auto* ex = new KE::EventEx();
      ex->eventTypeId = e.text1;
      ex->severity = e.text2;
      for (const Argument& a : e.arguments) {
        Pyrm::Any* value = nullptr;
        if (a.text.empty()) {
          // An empty text marks an int argument, as in sampleCount. Every other argument is boxed
          // as a string.
          value = new Pyrm::Boxed<int>(a.number);
        } else {
          value = new Pyrm::Boxed<std::string>(a.text);
        }
        ex->GetArguments()->Append(new Pyrm::KeyAnyValue(a.key, value));
      }
      ex->objectId = e.text3;
      // The library stores a Pyrm::TypeName here, while the baseline stores a plain string.
      ex->objectType = Pyrm::TypeName("HostSystem");
      ex->objectName = e.text4;
      event = ex;
      break;
    }
    default: {
      auto* note = new KE::GeneralUserEvent();
      note->message = e.text1;
      note->SetEntity(LibArgument<KE::ManagedEntityEventArgument>(e.entity));
      event = note;
      break;
    }
  }
  // These fields are set after the switch, so every kind shares them whatever class it was built
  // as.
  event->key = e.key;
  event->chainId = e.chainId;
  event->createdTime = Strob::System::DateTime::FromUtcTime(e.created);
  event->userName = e.userName;
  LibSetArgument<KE::DatacenterEventArgument>(event, &KE::Event::SetDatacenter, e.datacenter);
  LibSetArgument<KE::ComputeResourceEventArgument>(event, &KE::Event::SetComputeResource,
                                                   e.computeResource);
  LibSetArgument<KE::HostEventArgument>(event, &KE::Event::SetHost, e.host);
  LibSetArgument<KE::VmEventArgument>(event, &KE::Event::SetVm, e.vm);
  LibSetArgument<KE::DatastoreEventArgument>(event, &KE::Event::SetDs, e.ds);
  event->fullFormattedMessage = e.message;
  return event;
}

// ---------------------------------------------------------------------------
// Baseline

namespace PE = Plain::Event;

template <class A>
A PlainArgument(const Subject& s) {
  A argument;
  argument.name = s.name;
  // The name is always set. The type chooses which MoRef member receives the type and id.
  if constexpr (std::is_same_v<A, PE::AlarmEventArgument>) {
    argument.alarm = {s.type, s.id};
  } else if constexpr (std::is_same_v<A, PE::ComputeResourceEventArgument>) {
    argument.computeResource = {s.type, s.id};
  } else if constexpr (std::is_same_v<A, PE::DatacenterEventArgument>) {
    argument.datacenter = {s.type, s.id};
  } else if constexpr (std::is_same_v<A, PE::DatastoreEventArgument>) {
    argument.datastore = {s.type, s.id};
  } else if constexpr (std::is_same_v<A, PE::HostEventArgument>) {
    argument.host = {s.type, s.id};
  } else if constexpr (std::is_same_v<A, PE::VmEventArgument>) {
    argument.vm = {s.type, s.id};
  } else {
    // Any type not listed above writes to entity; here that is ManagedEntityEventArgument.
    argument.entity = {s.type, s.id};
  }
  return argument;
}

template <class A>
Plain::Box<A> PlainOptionalArgument(const std::optional<Subject>& subject) {
  // An absent subject gives an empty Box, matching the library's unset field.
  if (!subject) return {};
  return PlainArgument<A>(*subject);
}

std::unique_ptr<PE::Event> PlainEvent(const EventData& e) {
  std::unique_ptr<PE::Event> event;
  switch (e.kind) {
    case kPoweredOn:
      event = std::make_unique<PE::VmPoweredOnEvent>();
      break;
    case kPoweredOff:
      event = std::make_unique<PE::VmPoweredOffEvent>();
      break;
    case kStarting:
      event = std::make_unique<PE::VmStartingEvent>();
      break;
    case kMigrated: {
      auto migrated = std::make_unique<PE::VmMigratedEvent>();
      migrated->sourceHost = PlainArgument<PE::HostEventArgument>(e.other);
      // Goes through the optional form, where LibEvent dereferences the same field directly.
      migrated->sourceDatacenter =
          PlainOptionalArgument<PE::DatacenterEventArgument>(e.otherDatacenter);
      event = std::move(migrated);
      break;
    }
    case kRenamed: {
      auto renamed = std::make_unique<PE::VmRenamedEvent>();
      renamed->oldName = e.text1;
      renamed->newName = e.text2;
      event = std::move(renamed);
      break;
    }
    case kHostConnected:
      event = std::make_unique<PE::HostConnectedEvent>();
      break;
    case kHostDisconnected: {
      auto disconnected = std::make_unique<PE::HostDisconnectedEvent>();
      disconnected->reason = e.text1;
      event = std::move(disconnected);
      break;
    }
    case kAlarmStatus: {
      auto alarm = std::make_unique<PE::AlarmStatusChangedEvent>();
      alarm->alarm = PlainArgument<PE::AlarmEventArgument>(e.other);
      alarm->source = PlainArgument<PE::ManagedEntityEventArgument>(e.source);
      alarm->entity = PlainArgument<PE::ManagedEntityEventArgument>(e.entity);
      alarm->from = e.text1;
      alarm->to = e.text2;
      event = std::move(alarm);
      break;
    }
    case kLogin: {
      auto login = std::make_unique<PE::UserLoginSessionEvent>();
      login->ipAddress = e.text1;
      login->userAgent = e.text2;
      login->locale = e.text3;
      login->sessionId = e.text4;
      event = std::move(login);
      break;
    }
    case kLogout: {
      auto logout = std::make_unique<PE::UserLogoutSessionEvent>();
      logout->ipAddress = e.text1;
      logout->userAgent = e.text2;
      logout->callCount = e.number;
      logout->sessionId = e.text4;
      // Same offset as the library's loginTime; the DateTime's second member is 0.
      logout->loginTime = Plain::DateTime{e.created - 3600000000L, 0};
      event = std::move(logout);
      break;
    }
    case kExtended: {
      auto ex = std::make_unique<PE::EventEx>();
      ex->eventTypeId = e.text1;
      ex->severity = e.text2;
      for (const Argument& a : e.arguments) {
        Plain::KeyAnyValue argument;
        argument.key = a.key;
        if (a.text.empty()) {
          // The same rule as LibEvent: an empty text means an int box.
          argument.value =
              Plain::Box<Plain::AnyValue>(std::make_unique<Plain::BoxedValue<int>>(a.number));
        } else {
          argument.value =
              Plain::Box<Plain::AnyValue>(std::make_unique<Plain::BoxedValue<std::string>>(a.text));
        }
        ex->arguments.emplace_back(std::move(argument));
      }
      ex->objectId = e.text3;
      // A plain string here, which the baseline's Visit reads through PLAIN_TYPE_NAME.
      ex->objectType = "HostSystem";
      ex->objectName = e.text4;
      event = std::move(ex);
      break;
    }
    default: {
      auto note = std::make_unique<PE::GeneralUserEvent>();
      note->message = e.text1;
      note->entity = PlainArgument<PE::ManagedEntityEventArgument>(e.entity);
      event = std::move(note);
      break;
    }
  }
  // The same common fields, in the same order as LibEvent. net, dvs and changeTag stay unset on
  // both sides.
  event->key = e.key;
  event->chainId = e.chainId;
  event->createdTime = Plain::DateTime{e.created, 0};
  event->userName = e.userName;
  event->datacenter = PlainOptionalArgument<PE::DatacenterEventArgument>(e.datacenter);
  event->computeResource =
      PlainOptionalArgument<PE::ComputeResourceEventArgument>(e.computeResource);
  event->host = PlainOptionalArgument<PE::HostEventArgument>(e.host);
  event->vm = PlainOptionalArgument<PE::VmEventArgument>(e.vm);
  event->ds = PlainOptionalArgument<PE::DatastoreEventArgument>(e.ds);
  event->fullFormattedMessage = e.message;
  return event;
}

// The descriptions are made once, so that a build measures the building.
const std::vector<EventData>& Descriptions() {
  // Built on the first call and kept for the rest of the process, so both builders read identical
  // events.
  static const std::vector<EventData> descriptions = [] {
    std::vector<EventData> all;
    for (int i = 0; i < kEvents; ++i) all.push_back(Describe(i));
    return all;
  }();
  return descriptions;
}

}  // namespace

Pyrm::Any* EventLogGraph::BuildLibrary() {
  auto* log = new Pyrm::DataArray<KE::Event>();
  // Reads the cached descriptions, so a timed build does not include Describe.
  for (const EventData& e : Descriptions()) log->Append(LibEvent(e));
  return log;
}

Pyrm::Any* EventLogGraph::BuildLibrary(int events) {
  auto* log = new Pyrm::DataArray<KE::Event>();
  // Calls Describe for each event instead of using the cache, so logs longer than 10,000 keep
  // extending the same patterns past the cached range.
  for (int i = 0; i < events; ++i) log->Append(LibEvent(Describe(i)));
  return log;
}

std::unique_ptr<Plain::Event::EventLog> EventLogGraph::BuildPlain() {
  auto log = std::make_unique<PE::EventLog>();
  // Uses the same descriptions as BuildLibrary, so the two graphs hold the same values.
  for (const EventData& e : Descriptions()) log->events.emplace_back(PlainEvent(e));
  return log;
}

}  // namespace Bench
