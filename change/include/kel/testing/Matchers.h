// GoogleTest matchers for the object model (header-only, over gmock; link
// Kel::change, or Kel::Kel, and GTest::gmock):
//
//   #include <kel/testing/Matchers.h>
//   EXPECT_THAT(config, Kel::Testing::EqualsObject(expected));
//
// On a mismatch the failure shows the expected value as indented JSON and
// the change report from it to the actual one:
//
//   Expected: equals {
//     "_type": "kel.vm.ConfigSpec",
//     ...
//   Actual: {...}, with these changes from the expected value:
//   modified .memoryMB: 4096 -> 8192
#pragma once

#include <gmock/gmock.h>

#include <cstddef>
#include <exception>
#include <ostream>
#include <string>
#include <utility>

#include "kel/change/Report.h"
#include "kel/json/Json.h"
#include "pyrm/Any.h"
#include "strob/Object.h"

namespace Kel {
namespace Testing {
namespace detail {

// The value a matcher argument names: an object or array (any class of
// Pyrm::Any) by reference, by pointer or held by a Strob::Ref.
inline const Pyrm::Any* AsAny(const Pyrm::Any& value) { return &value; }
inline const Pyrm::Any* AsAny(const Pyrm::Any* value) { return value; }
inline const Pyrm::Any* AsAny(std::nullptr_t) { return nullptr; }
template <class T>
const Pyrm::Any* AsAny(const Strob::Ref<T>& ref) {
  return ref.get();
}

class EqualsObjectMatcher {
 public:
  EqualsObjectMatcher(Strob::Ref<Pyrm::Any> expected, Change::ReportOptions options)
      : expected_(std::move(expected)), options_(std::move(options)) {}

  template <class T>
  bool MatchAndExplain(const T& actual, ::testing::MatchResultListener* listener) const {
    const Pyrm::Any* value = AsAny(actual);
    if (expected_ == nullptr || value == nullptr) {
      if (expected_ == value) return true;
      *listener << (value == nullptr ? "which is null" : "which is not null");
      return false;
    }
    try {
      const Change::Report report = Change::MakeReport(expected_.get(), value, options_);
      if (report.empty()) return true;
      *listener << "with these changes from the expected value:\n" << report;
    } catch (const std::exception& e) {
      *listener << "which cannot be compared: " << e.what();
    }
    return false;
  }

  void DescribeTo(std::ostream* out) const { *out << "equals " << Kel::ToString(expected_.get()); }
  void DescribeNegationTo(std::ostream* out) const {
    *out << "does not equal " << Kel::ToString(expected_.get());
  }

 private:
  Strob::Ref<Pyrm::Any> expected_;  // a copy: later changes to the original are not seen
  Change::ReportOptions options_;
};

}  // namespace detail

// Matches an object (by reference, pointer or Ref) equal to `expected`:
// one for which Kel::Change::MakeReport(expected, actual, options) finds no
// change. With default options that is Kel::Equal, except that a NaN equals
// a NaN; options pair array items by key, ignore paths, allow a tolerance.
// Two nulls match. `expected` is copied (Pyrm::Clone) when the matcher is
// made, so a local or a temporary may be given.
template <class E>
::testing::PolymorphicMatcher<detail::EqualsObjectMatcher> EqualsObject(
    const E& expected, Change::ReportOptions options = {}) {
  const Pyrm::Any* value = detail::AsAny(expected);
  Strob::Ref<Pyrm::Any> copy(value != nullptr ? value->_Clone() : nullptr);
  return ::testing::MakePolymorphicMatcher(
      detail::EqualsObjectMatcher(std::move(copy), std::move(options)));
}

}  // namespace Testing
}  // namespace Kel
