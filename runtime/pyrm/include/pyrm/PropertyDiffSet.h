// The set of property paths in which two values differ.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <utility>

#include "pyrm/Export.h"
#include "pyrm/Values.h"

namespace Pyrm {

// Differences are found by a walk over two values: every data object appends
// the paths of its own fields that differ and hands each reference or array
// field on to the runtime under the field's path.
//
// The set keeps the path of the value being walked as a chain of steps
// (below), one per level, each naming its field or item; a path becomes a
// string only when a difference is reported under it. A walk therefore
// allocates nothing while it finds no difference and needs memory linear in
// its depth. The `prefix` a step hands to a nested _DiffProperties is the
// set's placeholder for the step's path: report it with Add(prefix) or
// AddField(prefix, ".name"), and read its text with PathText(prefix). A
// prefix of the caller's own is used as it stands, placeholder or not.
class PYRM_API PropertyDiffSet {
 public:
  class Step;

  PropertyDiffSet() = default;
  PropertyDiffSet(const PropertyDiffSet& other) : changedPaths(other.changedPaths) {}
  PropertyDiffSet(PropertyDiffSet&& other) noexcept : changedPaths(std::move(other.changedPaths)) {}
  // Only the paths are copied or moved, never the state of a walk.
  PropertyDiffSet& operator=(const PropertyDiffSet& other) {
    changedPaths = other.changedPaths;
    return *this;
  }
  PropertyDiffSet& operator=(PropertyDiffSet&& other) noexcept {
    changedPaths = std::move(other.changedPaths);
    return *this;
  }

  // Paths in the order they were found; never sorted or de-duplicated.
  std::deque<PropertyPath> changedPaths;

  // Appends `path` (the placeholder of a walk stands for its path).
  void Add(const std::string& path) {
    if (&path == &placeholder_) {
      AddField(path, "");
    } else {
      changedPaths.emplace_back(path);
    }
  }
  void Add(std::string&& path) {
    if (&path == &placeholder_) {
      AddField(path, "");
    } else {
      changedPaths.emplace_back(std::move(path));
    }
  }
  // Appends `prefix` followed by `name` (".key"), `prefix` as in Add.
  void AddField(const std::string& prefix, const char* name);
  // The text of `prefix`: the placeholder's path, or `prefix` itself.
  std::string PathText(const std::string& prefix) const;

  // The number of steps alive: how far below its first level a walk is.
  std::size_t WalkDepth() const noexcept { return depth_; }

  bool Empty() const noexcept { return changedPaths.empty(); }
  std::size_t Size() const noexcept { return changedPaths.size(); }

  // One step of a walk into a nested value: the field `name` (".device") or
  // the item `index` ("[3]") below `prefix`, for the scope of the step.
  // Steps nest strictly; making one costs a few stores and never throws.
  class Step {
   public:
    Step(PropertyDiffSet& diffs, const std::string& prefix, const char* name) noexcept
        : diffs_(diffs), previous_(diffs.innermost_), prefix_(Own(diffs, prefix)), name_(name) {
      diffs.innermost_ = this;
      ++diffs.depth_;
    }
    Step(PropertyDiffSet& diffs, const std::string& prefix, std::size_t index) noexcept
        : diffs_(diffs), previous_(diffs.innermost_), prefix_(Own(diffs, prefix)), index_(index) {
      diffs.innermost_ = this;
      ++diffs.depth_;
    }
    Step(const Step&) = delete;
    Step& operator=(const Step&) = delete;
    ~Step() {
      diffs_.innermost_ = previous_;
      --diffs_.depth_;
    }

    // The placeholder for this step's path: the prefix of the nested walk.
    // It stands for the path of the innermost step, so it names this step's
    // path while no step made after this one is alive.
    const std::string& Path() const noexcept { return diffs_.placeholder_; }

   private:
    friend class PropertyDiffSet;
    // `prefix` when it is a string of the caller's; null when it is the
    // placeholder, so that the step extends the one before it.
    static const std::string* Own(const PropertyDiffSet& diffs,
                                  const std::string& prefix) noexcept {
      return &prefix == &diffs.placeholder_ ? nullptr : &prefix;
    }

    PropertyDiffSet& diffs_;
    const Step* previous_;
    const std::string* prefix_;
    const char* name_ = nullptr;  // null for an item
    std::size_t index_ = 0;
  };

 private:
  // Always empty: it stands for the path of the innermost step.
  const std::string placeholder_;
  const Step* innermost_ = nullptr;
  std::size_t depth_ = 0;
};

// The items of a data array at the first kDiffComparedLevels levels of a
// difference walk are tested for equality before they are walked: items are
// siblings, so testing all of them costs about what one test of the array
// would, and the unchanged ones (most, as a rule) then cost only their test,
// which is cheaper than their walk. A field's value is walked without a
// test: it is often most of what holds it, so its test would repeat the test
// of the item or field above it (on a chain of nested values, such as a disk
// backing and its parents, every level's test would walk the rest of the
// chain). Below those levels nothing is compared ahead, so a walk visits each
// value at most kDiffComparedLevels + 1 times, whatever the depth of the
// graph.
constexpr std::size_t kDiffComparedLevels = 4;

}  // namespace Pyrm
