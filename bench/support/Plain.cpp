/*
 * Builds a difference path's text by recursing to the root frame first, so segments append root to
 * leaf.
 */
#include "Plain.h"

namespace Plain {

void Path::AppendTo(std::string& out) const {
  if (parent != nullptr) parent->AppendTo(out);
  if (name != nullptr) {
    out += name;
  } else {
    // A nameless frame is an array item: index 2 appends "[2]".
    out += '[';
    out += std::to_string(index);
    out += ']';
  }
}

std::string Path::Text() const {
  std::string text;
  text.reserve(64);
  AppendTo(text);
  return text;
}

}  // namespace Plain
