// The encoder's entry point shared by Encode, EncodeTo and the text form
// for people (Text.cpp).
#pragma once

#include <string>

#include "kel/json/Json.h"

namespace Kel {
namespace Json {
namespace detail {

// Appends `value` as JSON to `out`. With `display` set (the text form for
// people), nothing is refused: a value with no JSON form is written as a
// string that says so ("<...>"), a graph deeper than the limit is cut there
// with such a string, a string that is not valid UTF-8 has its bad bytes
// replaced by U+FFFD and an enumeration value with no name is written as
// its number. Otherwise such values raise EncodeError, `out` then holding
// what was appended so far (the caller restores it). Throws std::bad_alloc,
// and Strob::StackExhaustedException on a thread whose stack cannot hold
// the nesting allowed.
void AppendJson(std::string& out, const Pyrm::Any* value, const EncodeOptions& options,
                bool display);

}  // namespace detail
}  // namespace Json
}  // namespace Kel
