// The difference walk behind reports and patches. Internal to libkelchange.
#pragma once

#include <string>
#include <vector>

#include "kel/change/Report.h"

namespace Kel {
namespace Change {
namespace detail {

// A change with what a patch needs to apply it.
struct Record {
  enum class Op { add, remove, replace, move };

  Change change;
  Op op = Op::replace;
  // JSON Pointers of the operation (filled when pointers are asked for).
  std::string pointer;
  std::string from;  // of a move
  // The values are boxed plain values (of fields and plain arrays): their
  // JSON is the bare value, whatever the declared type.
  bool scalar = false;
};

// The changes from `before` to `after`, in the order of Report. With
// `pointers`, each record's JSON Pointers are filled too.
std::vector<Record> Walk(const Pyrm::Any* before, const Pyrm::Any* after,
                         const ReportOptions& options, bool pointers);

}  // namespace detail
}  // namespace Change
}  // namespace Kel
