// Path patterns of report rules (ignore, set and key-by-path rules): their
// text compiled into steps, and matched against the place the walk is at.
// Internal to libkelchange.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "kel/change/Report.h"

namespace Kel {
namespace Change {
namespace detail {

struct PatternStep {
  enum Kind { name, anyName, index, anyIndex, anySteps } kind;
  std::string text;  // the field name pattern of a `name` step
  std::size_t number = 0;
  std::size_t begin = 0;  // where the step's text starts in the pattern ('.' or '[')
  std::size_t end = 0;    // and where it ends
};
using Pattern = std::vector<PatternStep>;

// One step of a place the walk is at: a field (`name`) or an item (index on
// the new side, oldIndex on the old side), `wrapped` when the item's array
// is held where its type is not the declared one (its JSON form is
// {"_type", "_value"}).
struct PathStep {
  const char* name;
  std::size_t index;
  std::size_t oldIndex;
  bool wrapped;
};

// The steps of a pattern: ".hardware.device[*].key", "**.fileName" ("**"
// stands for any run of steps, "*" for any field name or index, and '*'
// within a name for any run of characters). Throws ChangeError for text
// that is not a pattern.
Pattern CompilePattern(const std::string& text);

// Whether the place `steps` (from the root) fits `pattern`, new-side
// indices. Iterative, in time linear in the two lengths for the common
// patterns and at most their product.
bool Matches(const Pattern& pattern, const std::vector<PathStep>& steps) noexcept;

// A field name against a name pattern in which '*' stands for any run of
// characters (the classic two-pointer match: linear in practice).
bool Glob(const char* pattern, const char* name) noexcept;

}  // namespace detail
}  // namespace Change
}  // namespace Kel
