// An event log: 10,000 events of twelve classes (machine power and
// migration events, host connection events, alarm status changes, login and
// logout sessions, extended events with key-value arguments, user notes),
// each with the arguments naming the entities it is about.
#pragma once

#include <memory>

#include "graphs/EventPlain.h"
#include "pyrm/Any.h"
#include "support/Leaf.h"

namespace Bench {

struct EventLogGraph {
  using PlainRoot = Plain::Event::EventLog;

  static constexpr const char* kName = "events";
  static constexpr const char* kLibraryPrefix = "events";
  static constexpr const char* kPlainPrefix = "";
  // An argument's reference inside one event.
  static constexpr const char* kDeepLeaf = "events[7783].alarm.alarm";

  // A new log (reference count 0): a Pyrm::DataArray<Kel::Event::Event>.
  static Pyrm::Any* BuildLibrary();
  // A log of `events` events, the first 10,000 of which are BuildLibrary's.
  static Pyrm::Any* BuildLibrary(int events);
  static std::unique_ptr<PlainRoot> BuildPlain();
  // The template leaves out every optional argument and detail: it matches
  // the log by event keys, times, users and required arguments.
  static KeepList TemplateKeep() { return {}; }
};

}  // namespace Bench
