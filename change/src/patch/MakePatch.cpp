// A difference as an RFC 6902 JSON Patch over the codec's JSON form.
#include <stdexcept>
#include <string>
#include <vector>

#include "report/Walk.h"
#include "kel/change/Path.h"
#include "kel/change/Report.h"
#include "kel/json/Json.h"
#include "pyrm/Type.h"

namespace Kel {
namespace Change {

namespace {

// The codec writes every root with "_type" first: {"_type":"name",...} for
// an object, {"_type":"name","_value":X} for a boxed value or an array. A
// value held where its type is the declared one is written without it: the
// object without the member, the box or array as X alone.
std::string Bare(std::string text, const Pyrm::Type* type) {
  const std::string head = std::string("{\"_type\":\"") + type->GetName() + "\"";
  if (text.compare(0, head.size(), head) != 0) {
    throw std::logic_error("Kel::Change::MakePatch: unexpected JSON form of the codec: " +
                           text.substr(0, 80));
  }
  if (type->GetKind() == Pyrm::TypeKind::DataObject) {
    if (text.size() > head.size() && text[head.size()] == ',') {
      text.erase(1, head.size());  // '{' stays
    } else {
      text.erase(1, head.size() - 1);  // {"_type":"x"} -> {}
    }
    return text;
  }
  static const std::string kValue = ",\"_value\":";
  if (text.compare(head.size(), kValue.size(), kValue) != 0 || text.back() != '}') {
    throw std::logic_error("Kel::Change::MakePatch: unexpected JSON form of the codec: " +
                           text.substr(0, 80));
  }
  const std::size_t from = head.size() + kValue.size();
  return text.substr(from, text.size() - 1 - from);
}

void AppendString(std::string& out, const std::string& text) {
  out += '"';
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      static const char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[(c >> 4) & 0xf];
      out += kHex[c & 0xf];
    } else {
      out += c;
    }
  }
  out += '"';
}

}  // namespace

namespace detail {

std::string PlaceJson(const Pyrm::Any* value, const Pyrm::Type* declared) {
  if (value == nullptr) return "null";
  std::string text = Kel::Json::Encode(value);
  const Pyrm::Type* type = value->_GetType();
  // Plain values (of value fields and plain arrays) are boxed: written bare,
  // as an enumeration's name is (boxed as a string).
  const bool plain = declared != nullptr && (declared->GetKind() == Pyrm::TypeKind::Primitive ||
                                             declared->GetKind() == Pyrm::TypeKind::Enumeration);
  if (type != nullptr && (plain || type == declared)) return Bare(std::move(text), type);
  return text;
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
        AppendString(out, record.from);
        break;
    }
    out += ",\"path\":";
    AppendString(out, record.pointer);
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
    AppendString(out, ToString(change.kind));
    out += ", \"path\": ";
    AppendString(out, change.path);
    out += ", \"pointer\": ";
    AppendString(out,
                 JsonPointer(change.kind == ChangeKind::removed ? before : after, change.path));
    if (!change.oldPath.empty() && change.oldPath != change.path) {
      out += ", \"oldPath\": ";
      AppendString(out, change.oldPath);
      out += ", \"oldPointer\": ";
      AppendString(out, JsonPointer(before, change.oldPath));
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
