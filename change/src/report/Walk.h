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
};

// The codec's JSON of `value` held where `declared` is expected: "_type"
// only where the dynamic type differs, a boxed plain value of a value field
// or plain array bare; "null" for null. Throws Kel::Json::EncodeError.
std::string PlaceJson(const Pyrm::Any* value, const Pyrm::Type* declared);

// The changes from `before` to `after`, in the order of Report. With
// `pointers`, each record's JSON Pointers are filled too; with `hint`, the
// key hint (see KeyHint).
std::vector<Record> Walk(const Pyrm::Any* before, const Pyrm::Any* after,
                         const ReportOptions& options, bool pointers, KeyHint* hint);

}  // namespace detail
}  // namespace Change
}  // namespace Kel
