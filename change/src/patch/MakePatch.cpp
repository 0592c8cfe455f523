// A difference as an RFC 6902 JSON Patch over the codec's JSON form.
#include <string>
#include <vector>

#include "kel/change/Path.h"
#include "kel/change/Report.h"
#include "kel/json/Json.h"
#include "pyrm/Type.h"
#include "report/Walk.h"

namespace Kel {
namespace Change {

namespace detail {

std::string PlaceJson(const Pyrm::Any* value, const Pyrm::Type* declared) {
  if (value == nullptr) return "null";
  const Pyrm::Type* type = value->_GetType();
  // Plain values (of value fields and plain arrays) are boxed: written bare,
  // as an enumeration's name is (boxed as a string), and so is a value of
  // the declared type: as a place of the value's own type holds it.
  const bool plain = declared != nullptr && (declared->GetKind() == Pyrm::TypeKind::Primitive ||
                                             declared->GetKind() == Pyrm::TypeKind::Enumeration);
  if (type != nullptr && (plain || type == declared)) return Kel::Json::EncodeValue(value, *type);
  return Kel::Json::Encode(value);
}

}  // namespace detail

std::string MakePatch(const Pyrm::Any* before, const Pyrm::Any* after,
                      const ReportOptions& options) {
  const std::vector<detail::Record> records = detail::Walk(before, after, options, true, nullptr);
  std::string out = "[";
  bool first = true;
  for (const detail::Record& record : records) {
    if (!first) out += ',';
    first = false;
    out += "{\"op\":";
    switch (record.op) {
      case detail::Record::Op::add:
        out += "\"add\"";
        break;
      case detail::Record::Op::remove:
        out += "\"remove\"";
        break;
      case detail::Record::Op::replace:
        out += "\"replace\"";
        break;
      case detail::Record::Op::move:
        out += "\"move\",\"from\":";
        out += Kel::Json::Quote(record.from);
        break;
    }
    out += ",\"path\":";
    out += Kel::Json::Quote(record.pointer);
    if (record.op == detail::Record::Op::add || record.op == detail::Record::Op::replace) {
      out += ",\"value\":";
      out += detail::PlaceJson(record.change.newValue.get(), record.change.type);
    }
    out += '}';
  }
  out += ']';
  return out;
}

std::string ToJson(const Report& report, const Pyrm::Any* before, const Pyrm::Any* after) {
  std::string out = "{\"format\": 2, \"changes\": [";
  bool first = true;
  for (const Change& change : report) {
    out += first ? "\n  " : ",\n  ";
    first = false;
    out += "{\"kind\": ";
    out += Kel::Json::Quote(ToString(change.kind));
    out += ", \"path\": ";
    out += Kel::Json::Quote(change.path);
    out += ", \"pointer\": ";
    out += Kel::Json::Quote(
        JsonPointer(change.kind == ChangeKind::removed ? before : after, change.path));
    if (!change.oldPath.empty() && change.oldPath != change.path) {
      out += ", \"oldPath\": ";
      out += Kel::Json::Quote(change.oldPath);
      out += ", \"oldPointer\": ";
      out += Kel::Json::Quote(JsonPointer(before, change.oldPath));
    }
    if (change.oldValue) {
      out += ", \"old\": ";
      out += detail::PlaceJson(change.oldValue.get(), change.type);
    }
    if (change.newValue) {
      out += ", \"new\": ";
      out += detail::PlaceJson(change.newValue.get(), change.type);
    }
    out += '}';
  }
  out += first ? "]}\n" : "\n]}\n";
  return out;
}

}  // namespace Change
}  // namespace Kel
