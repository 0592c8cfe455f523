// A difference as an RFC 6902 JSON Patch over the codec's JSON form (values
// written as report/Json.cpp writes a report's).
#include <string>
#include <vector>

#include "kel/change/Report.h"
#include "kel/json/Json.h"
#include "report/Walk.h"

namespace Kel {
namespace Change {

// Builds the patch text by hand from the walk's records, one operation object per record, in the
// order the walk gives them.
std::string MakePatch(const Pyrm::Any* before, const Pyrm::Any* after,
                      const ReportOptions& options) {
  const std::vector<detail::Record> records = detail::Walk(before, after, options, true, nullptr);
  std::string out = "[";
  bool first = true;
  for (const detail::Record& record : records) {
    // A comma goes before every object but the first, so a walk with no records gives the empty
    // patch "[]".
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
        // Only a move names its source, so its "from" member is written here, ahead of "path".
        out += "\"move\",\"from\":";
        out += Kel::Json::Quote(record.from);
        break;
    }
    out += ",\"path\":";
    out += Kel::Json::Quote(record.pointer);
    // Only add and replace carry a value, written from the change's new value and type; remove and
    // move have none.
    if (record.op == detail::Record::Op::add || record.op == detail::Record::Op::replace) {
      out += ",\"value\":";
      out += detail::PlaceJson(record.change.newValue.get(), record.change.type);
    }
    out += '}';
  }
  out += ']';
  return out;
}

}  // namespace Change
}  // namespace Kel
