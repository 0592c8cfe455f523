// Small helpers shared by the tests.
#pragma once

#include <string>
#include <vector>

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
