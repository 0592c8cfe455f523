// Path patterns of report rules (see PathPattern.h).
#include "PathPattern.h"

#include <string>

namespace Kel {
namespace Change {
namespace detail {

// Scans the text left to right; each step keeps its begin and end offsets in `text`, so ".a[2]"
// gives a name step "a" spanning 0 to 2 and an index step 2 spanning 2 to 5.
Pattern CompilePattern(const std::string& text) {
  Pattern pattern;
  std::size_t at = 0;
  auto bad = [&](const char* why) {
    throw ChangeError(std::string("bad path pattern \"") + text + "\": " + why, "");
  };
  // A lone "**" is one anySteps step; a leading "**" must be followed by '.' or '[', or the next
  // pass throws.
  if (text == "**") return {PatternStep{PatternStep::anySteps, {}, 0, 0, 2}};
  if (text.compare(0, 2, "**") == 0) {
    pattern.push_back({PatternStep::anySteps, {}, 0, 0, 2});
    at = 2;
  }
  while (at < text.size()) {
    // A field name runs up to the next '.' or '['; a whole "*" or "**" is a wildcard step, and any
    // other name, '*' included, is kept as a Glob pattern.
    if (text[at] == '.') {
      std::size_t end = at + 1;
      while (end < text.size() && text[end] != '.' && text[end] != '[') ++end;
      const std::string name = text.substr(at + 1, end - at - 1);
      if (name.empty()) bad("a field name is missing after '.'");
      if (name == "*") {
        pattern.push_back({PatternStep::anyName, {}, 0, at, end});
      } else if (name == "**") {
        pattern.push_back({PatternStep::anySteps, {}, 0, at, end});
      } else {
        pattern.push_back({PatternStep::name, name, 0, at, end});
      }
      at = end;
    } else if (text[at] == '[') {
      const std::size_t end = text.find(']', at);
      if (end == std::string::npos) bad("'[' without ']'");
      const std::string inside = text.substr(at + 1, end - at - 1);
      if (inside == "*") {
        pattern.push_back({PatternStep::anyIndex, {}, 0, at, end + 1});
      } else {
        // Only 1 to 18 decimal digits are accepted as an index.
        if (inside.empty() || inside.find_first_not_of("0123456789") != std::string::npos ||
            inside.size() > 18) {
          bad("an index is a decimal number or '*'");
        }
        pattern.push_back({PatternStep::index, {}, std::stoul(inside), at, end + 1});
      }
      at = end + 1;
    } else {
      bad("a step starts with '.' or '['");
    }
  }
  return pattern;
}

namespace {

// Whether one step of a place fits one pattern step other than "**".
bool StepMatches(const PatternStep& pattern, const PathStep& step) noexcept {
  switch (pattern.kind) {
    case PatternStep::name:
      // Name steps fit field steps only, an item step having a null name.
      return step.name != nullptr && Glob(pattern.text.c_str(), step.name);
    case PatternStep::anyName:
      return step.name != nullptr;
    case PatternStep::index:
      // Compared with the new-side index of the item.
      return step.name == nullptr && step.index == pattern.number;
    case PatternStep::anyIndex:
      return step.name == nullptr;
    // "**" is handled by Matches itself, so it never fits here.
    case PatternStep::anySteps:
      break;
  }
  return false;
}

}  // namespace

// Glob's match one level up: "**" for '*', a step for a character. Only the
// last "**" met needs to be tried again with one more step, since it can
// stand for whatever an earlier one could.
bool Matches(const Pattern& pattern, const std::vector<PathStep>& steps) noexcept {
  constexpr std::size_t kNoStar = static_cast<std::size_t>(-1);
  std::size_t p = 0;
  std::size_t s = 0;
  std::size_t star = kNoStar;
  std::size_t resume = 0;
  // `star` is the last "**" met and `resume` the last step it was tried at; on a mismatch that
  // "**" takes one more step. For "**.b" against a,b: "**" is noted, "a" fails ".b", the retry
  // moves to b, which fits.
  while (s < steps.size()) {
    if (p < pattern.size() && pattern[p].kind == PatternStep::anySteps) {
      star = p++;
      resume = s;
    } else if (p < pattern.size() && StepMatches(pattern[p], steps[s])) {
      ++p;
      ++s;
    } else if (star != kNoStar) {
      p = star + 1;
      s = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p].kind == PatternStep::anySteps) ++p;
  return p == pattern.size();
}

bool Glob(const char* pattern, const char* name) noexcept {
  const char* star = nullptr;
  const char* resume = nullptr;
  // The same backtracking per character: "de*ce" fits "device" once '*' has taken "vi".
  while (*name != '\0') {
    if (*pattern == '*') {
      star = pattern++;
      resume = name;
    } else if (*pattern == *name) {
      ++pattern;
      ++name;
    } else if (star != nullptr) {
      pattern = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == '\0';
}

}  // namespace detail
}  // namespace Change
}  // namespace Kel
