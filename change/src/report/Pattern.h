// Path patterns of report rules, compiled into steps. Internal to
// libkelchange.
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

// The steps of a pattern; throws ChangeError for text that is not one.
inline Pattern CompilePattern(const std::string& text) {
  Pattern pattern;
  std::size_t at = 0;
  auto bad = [&](const char* why) {
    throw ChangeError(std::string("bad path pattern \"") + text + "\": " + why, "");
  };
  if (text == "**") return {PatternStep{PatternStep::anySteps, {}, 0, 0, 2}};
  if (text.compare(0, 2, "**") == 0) {
    pattern.push_back({PatternStep::anySteps, {}, 0, 0, 2});
    at = 2;
  }
  while (at < text.size()) {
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

// A field name against a name pattern in which '*' stands for any run of
// characters (the classic two-pointer match: linear in practice).
inline bool Glob(const char* pattern, const char* name) {
  const char* star = nullptr;
  const char* resume = nullptr;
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
