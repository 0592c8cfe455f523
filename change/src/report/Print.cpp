// The text form of changes and reports (ToString), and operator<< with
// the same text, so that logs and GoogleTest's failure messages show
// changes as people read them.
#include <ostream>
#include <string>

#include "Walk.h"
#include "kel/change/Report.h"
#include "kel/json/Json.h"

namespace Kel {
namespace Change {

const char* ToString(ChangeKind kind) noexcept {
  switch (kind) {
    case ChangeKind::added:
      return "added";
    case ChangeKind::removed:
      return "removed";
    case ChangeKind::modified:
      return "modified";
    case ChangeKind::typeChanged:
      return "typeChanged";
    case ChangeKind::moved:
      return "moved";
  }
  return "unknown";
}

namespace {

std::string Shown(const Change& change, const Pyrm::Any* value) {
  if (value == nullptr) return "(absent)";
  try {
    return detail::PlaceJson(value, change.type);
  } catch (const Kel::Json::EncodeError&) {
    return Kel::ToString(value);  // shows what it can
  }
}

}  // namespace

std::string ToString(const Change& change) {
  std::string text = ToString(change.kind);
  text += ' ';
  text += change.path.empty() ? std::string("(root)") : change.path;
  switch (change.kind) {
    // A null item added or removed at the end of an array shows as null.
    case ChangeKind::added:
      text += ": " + (change.newValue ? Shown(change, change.newValue.get()) : "null");
      break;
    case ChangeKind::removed:
      text += ": " + (change.oldValue ? Shown(change, change.oldValue.get()) : "null");
      break;
    case ChangeKind::moved:
      text += " from " + change.oldPath;
      break;
    default:
      text += ": " + Shown(change, change.oldValue.get()) + " -> " +
              Shown(change, change.newValue.get());
  }
  return text;
}

std::string ToString(const Report& report) {
  std::string text;
  for (const Change& change : report) {
    text += ToString(change);
    text += '\n';
  }
  return text;
}

std::ostream& operator<<(std::ostream& out, ChangeKind kind) { return out << ToString(kind); }

std::ostream& operator<<(std::ostream& out, const Change& change) {
  return out << ToString(change);
}

std::ostream& operator<<(std::ostream& out, const Report& report) {
  return out << ToString(report);
}

}  // namespace Change
}  // namespace Kel
