// The JSON form of reports (ToJson), and of the values of changes as the
// places holding them declare them (PlaceJson: also the values of the text
// form, Print.cpp, and of patches, patch/MakePatch.cpp).
#include "kel/json/Json.h"

#include <string>

#include "Walk.h"
#include "kel/change/Path.h"
#include "kel/change/Report.h"
#include "pyrm/Type.h"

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
