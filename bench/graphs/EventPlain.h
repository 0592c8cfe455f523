// Baseline structs of the event log graph: every field of each class the
// graph uses, in declaration order.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "support/Plain.h"

namespace Plain {

// Each key-value argument of an extended event. value is visited through PLAIN_REQUIRED, while key
// goes through PLAIN_FIELD.
struct KeyAnyValue : Record {
  std::string key;
  Box<AnyValue> value;

  bool operator==(const KeyAnyValue&) const = default;
  template <class V>
  void Visit(const KeyAnyValue& o, V& v) const {
    PLAIN_FIELD(key);
    PLAIN_REQUIRED(value);
  }
};

namespace Event {

// --- Arguments: the entity an event is about, by name and reference. Their
// classes form the library's chain: argument, entity argument, the entity's.

struct EventArgument : Record {
  // Has no fields, and its Visit does nothing; it is the root of the argument chain.
  bool operator==(const EventArgument&) const = default;
  template <class V>
  void Visit(const EventArgument&, V&) const {}
};

// Adds only name. Each concrete argument visits this base before its own reference.
struct EntityEventArgument : Extend<EntityEventArgument, EventArgument> {
  std::string name;

  bool operator==(const EntityEventArgument&) const = default;
  template <class V>
  void Visit(const EntityEventArgument& o, V& v) const {
    PLAIN_BASE(EventArgument);
    PLAIN_FIELD(name);
  }
};

// Declares one argument class whose single MoRef field is named by member. Its Visit covers the
// name from EntityEventArgument first, then that reference. The macro is undefined right after its
// last use.
#define PLAIN_EVENT_ARGUMENT(Class, member)           \
  struct Class : Extend<Class, EntityEventArgument> { \
    MoRef member;                                     \
                                                      \
    bool operator==(const Class&) const = default;    \
    template <class V>                                \
    void Visit(const Class& o, V& v) const {          \
      PLAIN_BASE(EntityEventArgument);                \
      PLAIN_FIELD(member);                            \
    }                                                 \
  }

PLAIN_EVENT_ARGUMENT(AlarmEventArgument, alarm);
PLAIN_EVENT_ARGUMENT(ComputeResourceEventArgument, computeResource);
PLAIN_EVENT_ARGUMENT(DatacenterEventArgument, datacenter);
PLAIN_EVENT_ARGUMENT(DatastoreEventArgument, datastore);
// The builder never fills a dvs or network argument; these types appear only as Event's empty dvs
// and net fields.
PLAIN_EVENT_ARGUMENT(DvsEventArgument, dvs);
PLAIN_EVENT_ARGUMENT(HostEventArgument, host);
PLAIN_EVENT_ARGUMENT(ManagedEntityEventArgument, entity);
PLAIN_EVENT_ARGUMENT(NetworkEventArgument, network);
PLAIN_EVENT_ARGUMENT(VmEventArgument, vm);

#undef PLAIN_EVENT_ARGUMENT

// --- Events

struct Event : Derive<Event, Polymorphic<Event>> {
  // Each Visit calls PLAIN_BASE before its own fields, so a base class's fields always come before
  // the derived class's fields.
  int key = 0;
  int chainId = 0;
  DateTime createdTime;
  std::string userName;
  // Each argument is a Box, so an absent argument is an empty Box instead of a default-built
  // struct.
  Box<DatacenterEventArgument> datacenter;
  Box<ComputeResourceEventArgument> computeResource;
  Box<HostEventArgument> host;
  Box<VmEventArgument> vm;
  Box<DatastoreEventArgument> ds;
  // net, dvs and changeTag are never set by PlainEvent, so they stay empty in every event.
  Box<NetworkEventArgument> net;
  Box<DvsEventArgument> dvs;
  // Optional in the struct, yet PlainEvent sets it on every event.
  std::optional<std::string> fullFormattedMessage;
  std::optional<std::string> changeTag;

  bool operator==(const Event&) const = default;
  template <class V>
  void Visit(const Event& o, V& v) const {
    PLAIN_FIELD(key);
    PLAIN_FIELD(chainId);
    PLAIN_FIELD(createdTime);
    PLAIN_FIELD(userName);
    PLAIN_FIELD(datacenter);
    PLAIN_FIELD(computeResource);
    PLAIN_FIELD(host);
    PLAIN_FIELD(vm);
    PLAIN_FIELD(ds);
    PLAIN_FIELD(net);
    PLAIN_FIELD(dvs);
    PLAIN_FIELD(fullFormattedMessage);
    PLAIN_FIELD(changeTag);
  }
};

struct VmEvent : Derive<VmEvent, Event> {
  // The trailing underscore avoids the keyword. Visit passes the ".template" path to the visitor
  // directly, so the path still reads template.
  bool template_ = false;

  bool operator==(const VmEvent&) const = default;
  template <class V>
  void Visit(const VmEvent& o, V& v) const {
    PLAIN_BASE(Event);
    v(".template", template_, o.template_);
  }
};

// These three declare no fields and no Visit of their own.
struct VmPoweredOnEvent : Derive<VmPoweredOnEvent, VmEvent> {
  bool operator==(const VmPoweredOnEvent&) const = default;
};
struct VmPoweredOffEvent : Derive<VmPoweredOffEvent, VmEvent> {
  bool operator==(const VmPoweredOffEvent&) const = default;
};
struct VmStartingEvent : Derive<VmStartingEvent, VmEvent> {
  bool operator==(const VmStartingEvent&) const = default;
};

struct VmMigratedEvent : Derive<VmMigratedEvent, VmEvent> {
  // sourceHost is visited as required. sourceDatacenter and sourceDatastore are plain fields, and
  // the builder leaves sourceDatastore empty.
  Box<HostEventArgument> sourceHost;
  Box<DatacenterEventArgument> sourceDatacenter;
  Box<DatastoreEventArgument> sourceDatastore;

  bool operator==(const VmMigratedEvent&) const = default;
  template <class V>
  void Visit(const VmMigratedEvent& o, V& v) const {
    PLAIN_BASE(VmEvent);
    PLAIN_REQUIRED(sourceHost);
    PLAIN_FIELD(sourceDatacenter);
    PLAIN_FIELD(sourceDatastore);
  }
};

struct VmRenamedEvent : Derive<VmRenamedEvent, VmEvent> {
  std::string oldName;
  std::string newName;

  bool operator==(const VmRenamedEvent&) const = default;
  template <class V>
  void Visit(const VmRenamedEvent& o, V& v) const {
    PLAIN_BASE(VmEvent);
    PLAIN_FIELD(oldName);
    PLAIN_FIELD(newName);
  }
};

struct HostEvent : Derive<HostEvent, Event> {
  bool operator==(const HostEvent&) const = default;
};
struct HostConnectedEvent : Derive<HostConnectedEvent, HostEvent> {
  bool operator==(const HostConnectedEvent&) const = default;
};

struct HostDisconnectedEvent : Derive<HostDisconnectedEvent, HostEvent> {
  // Optional, while the builder always sets it to "userRequest".
  std::optional<std::string> reason;

  bool operator==(const HostDisconnectedEvent&) const = default;
  template <class V>
  void Visit(const HostDisconnectedEvent& o, V& v) const {
    PLAIN_BASE(HostEvent);
    PLAIN_FIELD(reason);
  }
};

struct AlarmEvent : Derive<AlarmEvent, Event> {
  // Visited as required; every alarm event the builder makes sets it.
  Box<AlarmEventArgument> alarm;

  bool operator==(const AlarmEvent&) const = default;
  template <class V>
  void Visit(const AlarmEvent& o, V& v) const {
    PLAIN_BASE(Event);
    PLAIN_REQUIRED(alarm);
  }
};

struct AlarmStatusChangedEvent : Derive<AlarmStatusChangedEvent, AlarmEvent> {
  // source and entity are both visited as required, after the base AlarmEvent's alarm.
  Box<ManagedEntityEventArgument> source;
  Box<ManagedEntityEventArgument> entity;
  std::string from;
  std::string to;

  bool operator==(const AlarmStatusChangedEvent&) const = default;
  template <class V>
  void Visit(const AlarmStatusChangedEvent& o, V& v) const {
    PLAIN_BASE(AlarmEvent);
    PLAIN_REQUIRED(source);
    PLAIN_REQUIRED(entity);
    PLAIN_FIELD(from);
    PLAIN_FIELD(to);
  }
};

struct SessionEvent : Derive<SessionEvent, Event> {
  bool operator==(const SessionEvent&) const = default;
};

struct UserLoginSessionEvent : Derive<UserLoginSessionEvent, SessionEvent> {
  std::string ipAddress;
  // Only userAgent is optional here; ipAddress, locale and sessionId are plain strings.
  std::optional<std::string> userAgent;
  std::string locale;
  std::string sessionId;

  bool operator==(const UserLoginSessionEvent&) const = default;
  template <class V>
  void Visit(const UserLoginSessionEvent& o, V& v) const {
    PLAIN_BASE(SessionEvent);
    PLAIN_FIELD(ipAddress);
    PLAIN_FIELD(userAgent);
    PLAIN_FIELD(locale);
    PLAIN_FIELD(sessionId);
  }
};

struct UserLogoutSessionEvent : Derive<UserLogoutSessionEvent, SessionEvent> {
  // Every field of the logout is optional, unlike the login's. The builder fills all five.
  std::optional<std::string> ipAddress;
  std::optional<std::string> userAgent;
  std::optional<long> callCount;
  std::optional<std::string> sessionId;
  std::optional<DateTime> loginTime;

  bool operator==(const UserLogoutSessionEvent&) const = default;
  template <class V>
  void Visit(const UserLogoutSessionEvent& o, V& v) const {
    PLAIN_BASE(SessionEvent);
    PLAIN_FIELD(ipAddress);
    PLAIN_FIELD(userAgent);
    PLAIN_FIELD(callCount);
    PLAIN_FIELD(sessionId);
    PLAIN_FIELD(loginTime);
  }
};

struct EventEx : Derive<EventEx, Event> {
  std::string eventTypeId;
  std::optional<std::string> severity;
  // message and fault are never set by the builder; fault's Box<Unused> stays empty.
  std::optional<std::string> message;
  // Kept in the order the description lists them, so the four arguments always come in the same
  // order.
  std::vector<Box<KeyAnyValue>> arguments;
  std::optional<std::string> objectId;
  std::optional<std::string> objectType;
  std::optional<std::string> objectName;
  Box<Unused> fault;

  bool operator==(const EventEx&) const = default;
  template <class V>
  void Visit(const EventEx& o, V& v) const {
    PLAIN_BASE(Event);
    PLAIN_FIELD(eventTypeId);
    PLAIN_FIELD(severity);
    PLAIN_FIELD(message);
    PLAIN_FIELD(arguments);
    PLAIN_FIELD(objectId);
    // objectType goes through PLAIN_TYPE_NAME instead of PLAIN_FIELD; the library side holds a
    // Pyrm::TypeName.
    PLAIN_TYPE_NAME(objectType);
    PLAIN_FIELD(objectName);
    PLAIN_FIELD(fault);
  }
};

struct GeneralEvent : Derive<GeneralEvent, Event> {
  // GeneralUserEvent's note text lands here, in the base, and its entity in the derived class.
  std::string message;

  bool operator==(const GeneralEvent&) const = default;
  template <class V>
  void Visit(const GeneralEvent& o, V& v) const {
    PLAIN_BASE(Event);
    PLAIN_FIELD(message);
  }
};

struct GeneralUserEvent : Derive<GeneralUserEvent, GeneralEvent> {
  Box<ManagedEntityEventArgument> entity;

  bool operator==(const GeneralUserEvent&) const = default;
  template <class V>
  void Visit(const GeneralUserEvent& o, V& v) const {
    PLAIN_BASE(GeneralEvent);
    PLAIN_FIELD(entity);
  }
};

// The log: the root of the graph, the library's array of events.
struct EventLog : ArrayRoot {
  // Each event is boxed at the base Event type, holding one of the concrete classes.
  std::vector<Box<Event>> events;

  bool operator==(const EventLog&) const = default;
  template <class V>
  void Visit(const EventLog& o, V& v) const {
    // Visited directly with the path "events" and kRequired instead of through a field macro.
    v("events", events, o.events, kRequired);
  }
};

}  // namespace Event
}  // namespace Plain
