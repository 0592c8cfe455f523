// Plain values read straight from their JSON text, as the codec reads
// them, and JSON strings written and read.
#pragma once

#include <string>
#include <string_view>

namespace Kel {
namespace Change {
namespace detail {

// A JSON integer (no fraction, exponent or leading zero) within [min, max].
bool ReadInteger(std::string_view text, long long min, long long max, long long* out);

// A JSON number (the grammar of RFC 8259) read correctly rounded; false
// for other text and for numbers out of the type's range.
bool ReadNumber(std::string_view text, float* out);
bool ReadNumber(std::string_view text, double* out);

// The content of a JSON string of printable ASCII without escapes, which
// is its value; false for any other text.
bool ReadPlainString(std::string_view text, std::string_view* out);

// Whether the JSON text is null.
bool IsNullText(std::string_view text);

// The JSON string `json`, unescaped; false when it is not one.
bool ReadString(std::string_view json, std::string* out);

// `text` as a JSON string.
std::string Quote(const std::string& text);

}  // namespace detail
}  // namespace Change
}  // namespace Kel
