// Small helpers shared by the tests.
#pragma once

#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

#include "kel/json/Json.h"
#include "pyrm/PropertyDiffSet.h"

namespace kel_test {

// The accounting function that charges every block at its size.
inline unsigned long Identity(unsigned long n) { return n; }

// The paths of a diff set, in order.
inline std::vector<std::string> Paths(const Pyrm::PropertyDiffSet& diffs) {
  std::vector<std::string> paths;
  for (const auto& p : diffs.changedPaths) paths.push_back(p.ToString());
  return paths;
}

}  // namespace kel_test

// GoogleTest prints values of the object model as their text
// (Kel::ToString): objects through Pyrm's operator<<, and pointers and Refs
// to them by these overloads, found by argument-dependent lookup.
namespace Pyrm {
template <class T, std::enable_if_t<std::is_base_of_v<Any, T>, int> = 0>
void PrintTo(T* value, std::ostream* out) {
  *out << Kel::ToString(value);
}
}  // namespace Pyrm
namespace Strob {
template <class T, std::enable_if_t<std::is_base_of_v<Pyrm::Any, T>, int> = 0>
void PrintTo(const Ref<T>& value, std::ostream* out) {
  *out << Kel::ToString(value.get());
}
}  // namespace Strob
