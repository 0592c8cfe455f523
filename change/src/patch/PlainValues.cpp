// Reading plain values from JSON text (see PlainValues.h).
#include "PlainValues.h"

#include <charconv>
#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>

#include "JsonReader.h"

namespace Kel {
namespace Change {
namespace detail {

namespace {

// A JSON number read as F (see ReadNumber).
template <class F>
bool ReadFloating(std::string_view text, F* out) {
  // The RFC 8259 grammar is checked first because from_chars also accepts forms such as "inf",
  // "nan" and "01".
  std::size_t i = 0;
  auto digits = [&] {
    const std::size_t from = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i - from;
  };
  if (i < text.size() && text[i] == '-') ++i;
  const std::size_t first = i;
  const std::size_t whole = digits();
  // "0" and "0.5" pass. "01" and "-" fail.
  if (whole == 0 || (whole > 1 && text[first] == '0')) return false;
  if (i < text.size() && text[i] == '.') {
    ++i;
    if (digits() == 0) return false;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  if (i != text.size()) return false;
  // from_chars reports result_out_of_range for, say, "1e400" as a double, so an out-of-range
  // number gives false instead of being clamped.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

bool ReadNumber(std::string_view text, float* out) { return ReadFloating(text, out); }
bool ReadNumber(std::string_view text, double* out) { return ReadFloating(text, out); }

bool ReadInteger(std::string_view text, long long min, long long max, long long* out) {
  if (text.empty()) return false;
  // The index of the first digit, after an optional minus sign.
  const std::size_t digits = text[0] == '-' ? 1 : 0;
  // "-0" is left to the codec, as a leading zero is.
  if (digits >= text.size() || (text[digits] == '0' && text.size() > 1)) return false;
  long long value = 0;
  // A value beyond long long also fails here, as result_out_of_range.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return false;
  // For example, "300" with the range [-128, 127] gives false and leaves `*out` unchanged.
  if (value < min || value > max) return false;
  *out = value;
  return true;
}

bool ReadPlainString(std::string_view text, std::string_view* out) {
  // "\"ab\"" gives the view "ab" into the caller's buffer, with no copy. A lone "\"" is too short.
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return false;
  text = text.substr(1, text.size() - 2);
  if (PlainRunEnd(text, 0, true) != text.size()) return false;
  *out = text;
  return true;
}

// Only trailing whitespace is trimmed.
bool IsNullText(std::string_view text) { return TrimRight(text) == "null"; }

bool ReadString(std::string_view json, std::string* out) {
  try {
    // A depth of 1 is enough for a string. AtEnd refuses any text after it.
    Reader reader(json, 1);
    if (reader.Peek() != '"') return false;
    *out = reader.String();
    return reader.AtEnd();
  } catch (const ReadError&) {
    return false;
  }
}

std::string Quote(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      static const char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[u >> 4];
      out += kHex[u & 15];
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

}  // namespace detail
}  // namespace Change
}  // namespace Kel
