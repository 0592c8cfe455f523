// The set of property paths in which two values differ.
#pragma once

#include <deque>
#include <string>

#include "pyrm/Export.h"
#include "pyrm/Values.h"

namespace Pyrm {

class PYRM_API PropertyDiffSet {
 public:
  // Paths in the order they were found; never sorted or de-duplicated.
  std::deque<PropertyPath> changedPaths;

  void Add(const std::string& path) { changedPaths.emplace_back(path); }
  void Add(std::string&& path) { changedPaths.emplace_back(std::move(path)); }
  bool Empty() const noexcept { return changedPaths.empty(); }
  std::size_t Size() const noexcept { return changedPaths.size(); }
};

}  // namespace Pyrm
