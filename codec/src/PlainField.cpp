// Value fields read in place from one plain token (see kel/json/PlainField.h).
// Each reader takes only text that the decoder reads to the same value, and
// leaves everything else to it: the decoder is the reference, and
// tests/json_plain_field_test.cpp holds the two to the same results.
#include "kel/json/PlainField.h"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <vector>

#include "PlainKinds.h"
#include "PlainText.h"
#include "pyrm/FieldVisit.h"
#include "pyrm/Values.h"
#include "strob/DateTime.h"
#include "strob/Exception.h"
#include "strob/Optional.h"

namespace Kel {
namespace Json {

namespace {

// The content of a JSON string of ASCII without escapes or control
// characters, which is its value.
bool PlainString(std::string_view text, std::string_view* out) noexcept {
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return false;
  const std::string_view content = text.substr(1, text.size() - 2);
  const auto* begin = reinterpret_cast<const unsigned char*>(content.data());
  if (detail::PlainPrefix(begin, begin + content.size()) != content.size()) return false;
  *out = content;
  return true;
}

// A JSON integer (no fraction, exponent or leading zero; "-0" is left to
// the decoder) within the range of I.
template <class I, class = std::enable_if_t<std::is_integral_v<I>>>
bool Read(std::string_view text, I* out) noexcept {
  if (text.empty()) return false;
  const std::size_t digits = text[0] == '-' ? 1 : 0;
  if (digits >= text.size() || (text[digits] == '0' && text.size() > 1)) return false;
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return false;
  if (value < std::numeric_limits<I>::min() || value > std::numeric_limits<I>::max()) return false;
  *out = static_cast<I>(value);
  return true;
}

// A JSON number (the grammar of RFC 8259) read correctly rounded as F;
// false for numbers out of F's range.
template <class F>
bool ReadFloating(std::string_view text, F* out) noexcept {
  std::size_t i = 0;
  auto digits = [&] {
    const std::size_t from = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i - from;
  };
  if (i < text.size() && text[i] == '-') ++i;
  const std::size_t first = i;
  const std::size_t whole = digits();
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
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return error == std::errc() && end == text.data() + text.size();
}
bool Read(std::string_view text, float* out) noexcept { return ReadFloating(text, out); }
bool Read(std::string_view text, double* out) noexcept { return ReadFloating(text, out); }

bool Read(std::string_view text, bool* out) noexcept {
  if (text != "true" && text != "false") return false;
  *out = text == "true";
  return true;
}

bool Read(std::string_view text, std::string* out) {
  std::string_view plain;
  if (!PlainString(text, &plain)) return false;
  *out = std::string(plain.data(), plain.size());
  return true;
}

bool Read(std::string_view text, Strob::System::DateTime* out) {
  std::string_view plain;
  if (!PlainString(text, &plain)) return false;
  try {
    *out = Strob::System::DateTime::Parse(plain);
  } catch (const Strob::Exception&) {
    return false;  // the decoder says what is wrong
  }
  return true;
}

// The kinds left to the decoder: their JSON is not one plain token read
// here (binary is base64, the names and paths have grammars of their own).
template <class M>
constexpr bool kLeftToTheDecoder = std::is_same_v<M, std::vector<unsigned char>> ||
                                   detail::kIsStringValued<M> || std::is_same_v<M, Pyrm::HeldField>;

template <class M>
struct OptionalOf {
  using Value = M;
};
template <class V>
struct OptionalOf<Strob::Optional<V>> {
  using Value = V;
};

}  // namespace

bool DecodePlainField(std::string_view text, const Pyrm::FieldInfo& field,
                      Pyrm::DataObject* object) {
  return Pyrm::VisitField(field, object, [&](const Pyrm::FieldInfo&, auto& member) -> bool {
    using M = std::decay_t<decltype(member)>;
    using V = typename OptionalOf<M>::Value;
    if constexpr (std::is_same_v<M, Pyrm::EnumField>) {
      std::string_view name;
      return PlainString(text, &name) && member.SetName(name);
    } else if constexpr (kLeftToTheDecoder<V>) {
      return false;
    } else {
      // Read into a value of its own first: the member changes only when
      // the whole text is read. (A kind of a new member type has no Read
      // overload: it does not compile until it has one or is left to the
      // decoder above.)
      V value{};
      if (!Read(text, &value)) return false;
      member = std::move(value);
      return true;
    }
  });
}

}  // namespace Json
}  // namespace Kel
