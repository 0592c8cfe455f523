// operator<< of the report types: the text of their ToString, so that logs
// and GoogleTest's failure messages show changes as people read them.
#include <ostream>

#include "kel/change/Report.h"

namespace Kel {
namespace Change {

std::ostream& operator<<(std::ostream& out, ChangeKind kind) { return out << ToString(kind); }

std::ostream& operator<<(std::ostream& out, const Change& change) {
  return out << ToString(change);
}

std::ostream& operator<<(std::ostream& out, const Report& report) {
  return out << ToString(report);
}

}  // namespace Change
}  // namespace Kel
