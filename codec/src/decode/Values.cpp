// The decoder's plain values: booleans, numbers (integers exact and in
// range, floating point from its text), strings, date-times, base64,
// enumeration names; value members by the runtime's table of field kinds;
// boxed values, managed-object references and the items of plain arrays.
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

#include "Base64Decode.h"
#include "Syntax.h"
#include "decode/Decoder.h"
#include "pyrm/Boxed.h"
#include "pyrm/MoRef.h"
#include "pyrm/NameMatch.h"
#include "pyrm/PlainType.h"
#include "strob/Calendar.h"
#include "strob/Exception.h"
namespace Kel {
namespace Json {
namespace detail {
// Checks the JSON kind first, so that a string or number gets a kind error naming "a boolean"
// rather than the parser's own error from get_bool.
bool Decoder::ReadOtherBool(od::value& value, const char* at) {
  const od::json_type type = TypeOf(value);
  if (type != od::json_type::boolean) WrongKind(at, "a boolean", type);
  return Check(value.get_bool());
}
// Chooses the message after an integer read was refused, in this order: wrong JSON kind, then a
// scalar problem found in the text itself, then the number's text. A type mismatch, an
// out-of-range error or no error at all (the parser read the number, but the caller refused it)
// ends in a Fail; any other error goes to Malformed.
void Decoder::RefuseInteger(od::value& value, const char* at, std::int64_t min, std::int64_t max,
                            const char* kindName, simdjson::error_code error) {
  const od::json_type type = TypeOf(value);
  if (type != od::json_type::number) WrongKind(at, "an integer", type);
  // DescribeBadScalar looks at the text from `at` to the end of the input. An empty result means
  // it found nothing to name, and the number's text decides.
  if (error) {
    std::string problem = detail::DescribeBadScalar(at, text_ + length_);
    if (!problem.empty()) Fail(at, std::move(problem));
  }
  const std::string_view text = NumberText(value.raw_json_token());
  if (error == simdjson::INCORRECT_TYPE || error == simdjson::NUMBER_OUT_OF_RANGE || !error) {
    // Any '.', 'e' or 'E' makes the text non-integral, so "1e3" is refused as "expected an
    // integer, found 1e3" even though its value is whole.
    const bool integral = text.find_first_of(".eE") == std::string_view::npos;
    if (!integral) {
      Fail(at, "expected an integer, found " + std::string(text));
    }
    // For example, text "300" with min -128 and max 127 gives "integer 300 is out of range for
    // NAME (-128..127)", where NAME is kindName.
    Fail(at, OutOfRangeText(text, min, max, kindName));
  }
  Malformed(error);
}
// Matches exactly three case-sensitive spellings. "nan" or "+Infinity" return false and leave *out
// untouched, so callers pass an initialized value.
bool Decoder::NonFinite(std::string_view text, double* out) noexcept {
  if (text == "NaN") {
    *out = std::numeric_limits<double>::quiet_NaN();
  } else if (text == "Infinity") {
    *out = std::numeric_limits<double>::infinity();
  } else if (text == "-Infinity") {
    *out = -std::numeric_limits<double>::infinity();
  } else {
    return false;
  }
  return true;
}
// A string is accepted only as one of the three non-finite names, and then converted from double
// to float. A number is parsed from its own text straight to float.
float Decoder::ReadFloat(od::value& value, const char* at) {
  const od::json_type type = TypeOf(value);
  if (type == od::json_type::string) {
    double special = 0;
    if (!NonFinite(Check(value.get_string()), &special)) {
      Fail(at, "expected a number or \"NaN\", \"Infinity\", \"-Infinity\", found a string");
    }
    return static_cast<float>(special);
  }
  if (type != od::json_type::number) WrongKind(at, "a number", type);
  // The parser checks the number's form; the value is read from its text,
  // so that it is the float nearest to the text, not to a double.
  double ignored = 0;
  // The double is discarded; the call only lets the parser validate the number's form. A
  // NUMBER_ERROR is held back so that, if from_chars finds the text beyond float range, the range
  // message wins. Any other error is malformed at once.
  const auto error = value.get_double().get(ignored);
  const std::string_view text = NumberText(value.raw_json_token());
  if (error && error != simdjson::NUMBER_ERROR) Malformed(error);
  float result = 0;
  const auto parsed = std::from_chars(text.data(), text.data() + text.size(), result);
  // For example, "1e39" fits a double but not a float, so the parser succeeds while from_chars
  // reports result_out_of_range here.
  if (parsed.ec == std::errc::result_out_of_range) {
    Fail(at, "number " + std::string(text) + " is out of range for float");
  }
  // The whole text must be consumed, and any held-back parser error still counts, so nothing the
  // parser refused is accepted.
  if (error || parsed.ec != std::errc() || parsed.ptr != text.data() + text.size()) {
    Malformed(error ? error : simdjson::NUMBER_ERROR);
  }
  return result;
}
// Strings and number kinds are handled as in ReadFloat. Here the parser's double is the result
// whenever it succeeds.
double Decoder::ReadDouble(od::value& value, const char* at) {
  const od::json_type type = TypeOf(value);
  if (type == od::json_type::string) {
    double special = 0;
    if (!NonFinite(Check(value.get_string()), &special)) {
      Fail(at, "expected a number or \"NaN\", \"Infinity\", \"-Infinity\", found a string");
    }
    return special;
  }
  if (type != od::json_type::number) WrongKind(at, "a number", type);
  // The parser's conversion is correctly rounded, as from_chars is.
  double result = 0;
  const auto error = value.get_double().get(result);
  // On a parser error, from_chars is run only to tell an out-of-range number apart from a
  // malformed one. Its value `check` is never used.
  if (error) {
    const std::string_view text = NumberText(value.raw_json_token());
    double check = 0;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), check);
    if (parsed.ec == std::errc::result_out_of_range) {
      Fail(at, "number " + std::string(text) + " is out of range for double");
    }
    Malformed(error);
  }
  return result;
}
std::string_view Decoder::ReadEscapedString(od::value& value, const char* at) {
  const od::json_type type = TypeOf(value);
  if (type != od::json_type::string) WrongKind(at, "a string", type);
  return Check(value.get_string());
}
// Turns the general parser's exception into a message: empty on success, otherwise "invalid
// date-time: " plus the parser's text. Callers decide whether to Fail.
std::string ReadDateTimeText(std::string_view text, Strob::System::DateTime& out) {
  try {
    out = Strob::System::DateTime::Parse(text);
    return std::string();
  } catch (const Strob::Exception& e) {
    return std::string("invalid date-time: ") + e.GetMessage();
  }
}
std::string ReadBase64Text(std::string_view text, std::vector<unsigned char>& out) {
  std::size_t where = 0;
  if (const char* problem = detail::DecodeBase64(text, out, &where)) {
    // `where` counts from zero and the message counts from one, so a problem at index 0 reads "at
    // character 1".
    return std::string("invalid base64: ") + problem + " at character " + std::to_string(where + 1);
  }
  return std::string();
}
std::string OutOfRangeText(std::string_view number, std::int64_t min, std::int64_t max,
                           const char* kindName) {
  return "integer " + std::string(number) + " is out of range for " + kindName + " (" +
         std::to_string(min) + ".." + std::to_string(max) + ")";
}
// `type` must be an enumeration descriptor; ReadEnum checks the kind before calling. Every value
// name is offered to the matcher, and its suggestions follow "; ".
std::string InvalidEnumText(std::string_view text, const Type* type) {
  const auto* enumeration = static_cast<const Pyrm::EnumType*>(type);
  NameMatcher matcher(text, kSuggestions);
  for (std::size_t i = 0, n = enumeration->GetValueCount(); i < n; ++i) {
    matcher.Offer(enumeration->GetValue(i));
  }
  return "invalid value \"" + std::string(text) + "\" of enumeration " + type->GetName() +
         Suggestion(matcher, "; ");
}
namespace {
// A date-time in the form the encoder writes, "YYYY-MM-DDThh:mm:ss", a
// fraction of any number of digits, then "Z" or "+hh:mm" / "-hh:mm" (and
// the lower-case "t" and "z" the general reader takes), read in place,
// with every part in range: the value DateTime::Parse gives for it. False
// for anything else, which Parse reads (and names what is wrong with).
bool ReadPlainDateTime(std::string_view text, Strob::System::DateTime& out) {
  using Strob::System::DateTime;
  const char* p = text.data();
  const std::size_t n = text.size();
  // Twenty bytes is the 19 of "YYYY-MM-DDThh:mm:ss" plus at least a one-byte zone. It also keeps
  // every 8-byte word read below, up to bytes 12-19, inside the text.
  if (n < 20) return false;
  // Unsigned subtraction makes any byte below '0' wrap to a huge value, so a single "<= 9" test
  // rejects every non-digit.
  const auto digit = [p](std::size_t i) { return static_cast<unsigned>(p[i] - '0'); };
  const auto two = [&](std::size_t i) { return digit(i) * 10 + digit(i + 1); };
  // The digits of "YYYY-MM-DDThh:mm:ss", a word at a time: bytes 0-7,
  // 8-15 and 12-19 (within the text's 20 bytes at least).
  const auto word = [p](std::size_t i) {
    std::uint64_t w;
    // memcpy reads eight bytes at any alignment without breaking aliasing rules.
    std::memcpy(&w, p + i, sizeof w);
    return w;
  };
  // Whether the bytes of `w` that `mask` selects are all digits: each is
  // 0x3_ and stays so with 6 added (no byte carries into the next).
  const auto allDigits = [](std::uint64_t w, std::uint64_t mask) {
    const std::uint64_t high = mask & 0xF0F0F0F0F0F0F0F0u;
    const std::uint64_t zeros = mask & 0x3030303030303030u;
    // Requiring high nibble 3 caps each byte at 0x3F, so adding 6 never carries into the next
    // byte. The sum keeps nibble 3 only for low nibbles 0-9: '9' (0x39) becomes 0x3F, while ':'
    // (0x3A) becomes 0x40 and fails.
    return (w & high) == zeros && ((w + (mask & 0x0606060606060606u)) & high) == zeros;
  };
  // (Little-endian masks: the first byte is the lowest.)
  if (!allDigits(word(0), 0x00FFFF00FFFFFFFFu) || !allDigits(word(8), 0xFFFF00FFFF00FFFFu) ||
      !allDigits(word(12), 0x00FFFF0000000000u)) {
    return false;
  }
  if (p[4] != '-' || p[7] != '-' || (p[10] != 'T' && p[10] != 't') || p[13] != ':' ||
      p[16] != ':') {
    return false;
  }
  // Four digits as two pairs, so "0999" gives 9*100+99 = 999. Year 0 is rejected below; 9999 is
  // the largest possible.
  const unsigned year = two(0) * 100 + two(2);
  const unsigned month = two(5);
  const unsigned day = two(8);
  const unsigned hour = two(11);
  const unsigned minute = two(14);
  const unsigned second = two(17);
  if (year < 1 || month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59) {
    return false;
  }
  static constexpr unsigned char kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The Gregorian rule: 1900 is not a leap year, 2000 is. Only February gains a 29th day.
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  if (day > kDays[month - 1] + (month == 2 && leap ? 1u : 0u)) return false;
  std::size_t i = 19;
  std::int64_t micros = 0;
  // Only the first six fraction digits are kept (truncated, not rounded). ".1234567" gives 123456,
  // and ".5" is padded to 500000.
  if (p[i] == '.') {
    ++i;
    const std::size_t first = i;
    for (; i < n && digit(i) <= 9; ++i) {
      if (i - first < 6) micros = micros * 10 + digit(i);
    }
    // A '.' with no digits after it is left to the general parser.
    if (i == first) return false;
    for (std::size_t digits = i - first; digits < 6; ++digits) micros *= 10;
  }
  if (i >= n) return false;
  int offset = 0;
  if (p[i] == 'Z' || p[i] == 'z') {
    ++i;
  } else if (p[i] == '+' || p[i] == '-') {
    // A numeric offset must be exactly the last six bytes, "+hh:mm" or "-hh:mm". Trailing text or
    // a short form falls through to the general parser.
    if (n - i != 6 || digit(i + 1) > 9 || digit(i + 2) > 9 || p[i + 3] != ':' || digit(i + 4) > 9 ||
        digit(i + 5) > 9) {
      return false;
    }
    const unsigned offsetHour = two(i + 1);
    const unsigned offsetMinute = two(i + 4);
    if (offsetHour > 23 || offsetMinute > 59) return false;
    // The offset is in minutes: "-05:30" gives -(5*60+30) = -330.
    offset = (p[i] == '-' ? -1 : 1) * static_cast<int>(offsetHour * 60 + offsetMinute);
    i += 6;
  } else {
    return false;
  }
  if (i != n) return false;
  const std::int64_t seconds = Strob::System::DaysFromCivil(year, month, day) * 86400 +
                               std::int64_t{hour} * 3600 + std::int64_t{minute} * 60 + second;
  // The local time is shifted by the offset to reach UTC: 10:00 at +02:00 becomes 08:00 UTC
  // (60000000 microseconds per minute).
  const std::int64_t utc = seconds * 1000000 + micros - std::int64_t{offset} * 60000000;
  // Values outside DateTime's range return false, so the general parser reads them and names what
  // is wrong.
  if (utc < DateTime::kMinUtcTime || utc > DateTime::kMaxUtcTime) return false;
  // The offset is kept with the UTC instant, so the value carries the zone it was written in.
  out = DateTime::FromUtcTime(utc, offset);
  return true;
}
}  // namespace
Strob::System::DateTime Decoder::ReadDateTime(od::value& value, const char* at) {
  const std::string_view text = ReadString(value, at);
  Strob::System::DateTime result;
  // The fast path handles the encoder's form. Anything else, including every error, goes through
  // DateTime::Parse, whose message is reported.
  if (ReadPlainDateTime(text, result)) return result;
  std::string problem = ReadDateTimeText(text, result);
  if (!problem.empty()) Fail(at, std::move(problem));
  return result;
}
void Decoder::ReadBinary(od::value& value, const char* at, std::vector<unsigned char>& out) {
  const std::string_view text = ReadString(value, at);
  std::string problem = ReadBase64Text(text, out);
  if (!problem.empty()) Fail(at, std::move(problem));
}
std::int32_t Decoder::ReadEnum(od::value& value, const char* at, const Type* type) {
  // The text is read before the type is checked, so a non-string value fails with a kind error
  // even when the field names no enumeration.
  const std::string_view text = ReadString(value, at);
  if (type == nullptr || type->GetKind() != TypeKind::Enumeration) {
    Fail(at, "the field names no enumeration type");
  }
  const std::int32_t index = EnumIndex(static_cast<const Pyrm::EnumType*>(type), text);
  // A negative index means no value name matched; the message lists close names.
  if (index < 0) Fail(at, InvalidEnumText(text, type));
  return index;
}

// Objects
void Decoder::ReadValueField(od::value& value, const char* at, const FieldInfo& field,
                             DataObject* target) {
  ReadValueMember(value, at, field, target);
}
// Continues from `it`, so fields before it have already been consumed. typeKey is the raw key of
// the "_type" that chose this reader, or null if there was none.
Ref<Any> Decoder::ReadMoRef(od::object& object, od::object_iterator it, const char* at,
                            const char* typeKey) {
  auto result = Strob::MakeRef<Pyrm::MoRef>();
  bool haveType = false;
  bool haveValue = false;
  const od::object_iterator end = Check(object.end());
  for (; it != end; ++it) {
    od::field field = Check(*it);
    const od::raw_json_string key = field.key();
    // The raw key points just past the opening quote; one byte back is the quote, where error
    // positions for the key are given.
    const char* keyAt = key.raw() - 1;
    od::value value = field.value();
    const char* valueAt = value.raw_json_token().data();
    // "type", "value", "_type", or the index of none of them.
    std::size_t which = 3;
    // unsafe_is_equal compares raw, unescaped bytes. Keys written with escapes fall to
    // EscapedName, which yields 3 when none of the names match.
    if (key.unsafe_is_equal("type")) {
      which = 0;
    } else if (key.unsafe_is_equal("value")) {
      which = 1;
    } else if (key.unsafe_is_equal("_type")) {
      which = 2;
    } else {
      static const char* const kKeys[] = {"type", "value", "_type"};
      which = EscapedName(key, kKeys, 3);
    }
    if (which < 2) {
      const bool isType = which == 0;
      bool& have = isType ? haveType : haveValue;
      PushName(isType ? "type" : "value", isType ? 4 : 5);
      // The duplicate check comes before the read, and PushName makes error paths end in the
      // field's name.
      if (have) Duplicate(keyAt, "field", isType ? "type" : "value");
      const std::string_view text = ReadString(value, valueAt);
      if (isType) {
        result->SetTypeName(std::string(text));
      } else {
        result->SetId(std::string(text));
      }
      have = true;
      Pop();
    } else if (which == 2) {
      // The very "_type" key that selected this reader is skipped by pointer identity. Any other
      // "_type" is a duplicate when typeKey is set.
      if (key.raw() == typeKey) continue;
      PushName("_type", 5);
      if (typeKey != nullptr) Duplicate(keyAt, "key", "_type");
      // With no earlier "_type", the one found here must name pyrm.MoRef. It then becomes typeKey,
      // so a later one is a duplicate.
      if (!NamesType(value, valueAt, &Pyrm::Builtin::kMoRef)) {
        Fail(valueAt, "a second \"_type\" names another type");
      }
      typeKey = key.raw();
      Pop();
    } else {
      static const char* const kNames[] = {"type", "value", "_type"};
      UnknownField(key, at, Pyrm::Builtin::kMoRef.GetName(), "", value, nullptr, kNames, 3);
    }
  }
  // Only strict decoding requires both fields. Otherwise a reference is returned with whatever was
  // given, which may be neither.
  if (options_.strict && (!haveType || !haveValue)) {
    PushName(haveType ? "value" : "type", haveType ? 5 : 4);
    Fail(at, haveType || haveValue
                 ? std::string("missing required field \"") + (haveType ? "value" : "type") +
                       "\" of pyrm.MoRef"
                 : std::string("missing required fields \"type\" and \"value\" of pyrm.MoRef"));
  }
  return result;
}
// A fast path for exactly {"type": string, "value": string}, each key once and unescaped, in
// either order. Any other shape, including an empty object, resets the object and returns a null
// Ref so that the caller can read it the general way.
Ref<Any> Decoder::ReadPlainMoRef(od::object& object) {
  std::string_view texts[2];  // "type", "value"
  bool given[2] = {false, false};
  od::object_iterator it = Check(object.begin());
  const od::object_iterator end = Check(object.end());
  bool plain = true;
  for (; it != end; ++it) {
    od::field field = Check(*it);
    // The raw key and what follows it lie within the padded text.
    const char* key = field.key().raw();
    // Each comparison includes the closing quote, so "types" or "valueX" do not match.
    const std::size_t which = std::memcmp(key, "type\"", 5) == 0    ? 0
                              : std::memcmp(key, "value\"", 6) == 0 ? 1
                                                                    : 2;
    if (which == 2 || given[which]) {
      plain = false;
      break;
    }
    od::value value = field.value();
    if (!PlainString(value, &texts[which])) {
      plain = false;
      break;
    }
    given[which] = true;
  }
  if (!plain || !given[0] || !given[1]) {
    Check(object.reset());
    return Ref<Any>();
  }
  // Through new strings: building one (mostly short) costs less than
  // assigning text to a string kept.
  return Strob::MakeRef<Pyrm::MoRef>(std::string(texts[0]), std::string(texts[1]));
}
Ref<Any> Decoder::ReadBoxed(od::object& object, od::object_iterator it, const Type* type,
                            const char* at, const char* typeKey) {
  static const char* const kKeys[] = {"_value", "_type"};
  Ref<Any> result;
  const od::object_iterator end = Check(object.end());
  for (; it != end; ++it) {
    od::field field = Check(*it);
    const od::raw_json_string key = field.key();
    const char* keyAt = key.raw() - 1;
    od::value value = field.value();
    const char* valueAt = value.raw_json_token().data();
    // As in ReadMoRef: raw matches first, EscapedName for escaped keys, and 2 for an unknown one.
    const std::size_t which = key.unsafe_is_equal("_value")  ? 0
                              : key.unsafe_is_equal("_type") ? 1
                                                             : EscapedName(key, kKeys, 2);
    if (which == 0) {
      // A non-null result marks "_value" as already read, so a second one is a duplicate.
      if (result) Duplicate(keyAt, "field", "_value");
      result = ReadBoxedValue(value, valueAt, type);
    } else if (which == 1) {
      // The "_type" that chose this reader is skipped. Another must name `type` itself and then
      // becomes typeKey.
      if (key.raw() == typeKey) continue;
      PushName("_type", 5);
      if (typeKey != nullptr) Duplicate(keyAt, "key", "_type");
      if (!NamesType(value, valueAt, type)) {
        FailWith(valueAt, "a second \"_type\" names another type");
      }
      typeKey = key.raw();
      Pop();
    } else {
      UnknownField(key, at, type->GetName(), "a boxed ", value, nullptr, kKeys, 2);
    }
  }
  if (!result) FailWith(at, "missing \"_value\" of a boxed ", type->GetName());
  return result;
}
Ref<Any> Decoder::ReadBoxedValue(od::value& value, const char* at, const Type* type) {
  // null is refused for both an array and a value, with a message that names the boxed type.
  if (type->GetKind() == TypeKind::Array) {
    const od::json_type json = TypeOf(value);
    if (json == od::json_type::null) {
      Fail(at, std::string("expected an array, found null (a boxed ") + type->GetName() +
                   " holds an array)");
    }
    if (json != od::json_type::array) WrongKind(at, "an array", json);
    od::array array = Check(value.get_array());
    return ReadArray(array, at, static_cast<const ArrayType*>(type));
  }
  if (TypeOf(value) == od::json_type::null) {
    Fail(at, std::string("expected a value, found null (a boxed ") + type->GetName() +
                 " holds a value)");
  }
  // VisitPlainType maps the descriptor to its C++ type. The first lambda boxes and fills a value
  // of that type; the second handles types with no boxed form.
  return Pyrm::VisitPlainType(
      type,
      [&](auto tag) -> Ref<Any> {
        auto boxed = Strob::MakeRef<Pyrm::Boxed<typename decltype(tag)::Type>>();
        ReadInto(value, at, boxed->value);
        return boxed;
      },
      [&]() -> Ref<Any> {
        Fail(at, std::string("type ") + type->GetName() + " has no boxed form");
      });
}
template <class Each>
void Decoder::WithItemReader(const Type* itemType, Each&& each) {
  if (itemType->GetKind() == TypeKind::Enumeration) {
    each([&](od::value& v, const char* at) -> std::int32_t { return ReadEnum(v, at, itemType); });
  } else {
    Pyrm::VisitPlainArrayItemType(
        itemType,
        [&](auto tag) {
          using T = typename decltype(tag)::Type;
          each([&](od::value& v, const char* at) -> T { return Take(v, at, As<T>()); });
        },
        [&] {
          Fail(nullptr, std::string("arrays of ") + itemType->GetName() + " cannot be read");
        });
  }
}
void Decoder::ReadPrimitiveItems(od::array& array, Any* target, const Type* itemType) {
  // The mode is chosen once per array, so the per-item loop is compiled without testing recover_.
  if (recover_) {
    ReadPrimitiveItemsRecovering(array, target, itemType);
    return;
  }
  PrimitiveItems<false>(array, target, itemType);
}
void Decoder::ReadPrimitiveItemsRecovering(od::array& array, Any* target, const Type* itemType) {
  PrimitiveItems<true>(array, target, itemType);
}
template <bool kRecover>
void Decoder::PrimitiveItems(od::array& array, Any* target, const Type* itemType) {
  WithItemReader(itemType, [&](auto read) {
    // The elements' C++ type is what `read` returns.
    using P = decltype(read(std::declval<od::value&>(), nullptr));
    auto& elements = static_cast<Pyrm::Array<P>*>(target)->GetElements();
    elements.reserve(Check(array.count_elements()));  // a scan of this array's own tokens
    od::array_iterator it = Check(array.begin());
    const od::array_iterator end = Check(array.end());
    std::size_t index = 0;
    // `index` advances in the loop header, so an item skipped in recovering mode still leaves
    // later indices matching their JSON positions.
    for (; it != end; ++it, ++index) {
      od::value value = Check(*it);
      const auto one = [&]() __attribute__((always_inline)) {
        const char* at = value.raw_json_token().data();
        // PushIndex and Pop bracket each item, so any error path ends in its index.
        PushIndex(index);
        if (TypeOf(value) == od::json_type::null) {
          Fail(at, std::string("expected a value, found null (an array of ") + itemType->GetName() +
                       " has no empty slots)");
        }
        elements.push_back(read(value, at));
        Pop();
      };
      if constexpr (kRecover) {
        ReadItemRecovering(one);
      } else {
        one();
      }
    }
  });
}
Ref<Any> Decoder::ReadOneValue(od::value& value, const char* at, const Type* type) {
  // For primitives, enumerations and arrays, a null token is confirmed with is_null; a token that
  // starts like null but is not exactly null is malformed. A real null gives an empty Ref.
  const od::json_type json = TypeOf(value);
  switch (type->GetKind()) {
    case TypeKind::Primitive:
    case TypeKind::Enumeration:
      if (json == od::json_type::null) {
        if (!Check(value.is_null())) Malformed(simdjson::N_ATOM_ERROR);
        return Ref<Any>();
      }
      if (type->GetKind() == TypeKind::Primitive) return ReadBoxedValue(value, at, type);
      // An enumeration is boxed as its value name, not its index.
      return Strob::MakeRef<Pyrm::Boxed<std::string>>(
          std::string(static_cast<const Pyrm::EnumType*>(type)->GetValue(
              static_cast<std::size_t>(ReadEnum(value, at, type)))));
    case TypeKind::Array: {
      if (json == od::json_type::null) {
        if (!Check(value.is_null())) Malformed(simdjson::N_ATOM_ERROR);
        return Ref<Any>();
      }
      if (json != od::json_type::array) WrongKind(at, "an array", json);
      od::array array = Check(value.get_array());
      return ReadArray(array, at, static_cast<const ArrayType*>(type));
    }
    case TypeKind::DataObject:
    case TypeKind::AnyValue:
      return ReadHeld(value, type);
    // Managed objects break out to the final failure: they have no JSON value form here.
    case TypeKind::ManagedObject:
      break;
  }
  FailWith(at, "type ", type->GetName(), " has no JSON form");
}
// Wraps one JSON value as a one-item array of `type`: plain items through the item reader, any
// other item through ReadHeld.
Ref<Any> Decoder::ReadOneItem(od::value& value, const char* at, const ArrayType* type) {
  Ref<Any> result(type->CreateInstance());
  if (!result) FailWith(at, "array type ", type->GetName(), " has no instantiation");
  const Type* itemType = type->GetItemType();
  const TypeKind itemKind = itemType->GetKind();
  if (itemKind == TypeKind::Primitive || itemKind == TypeKind::Enumeration) {
    if (TypeOf(value) == od::json_type::null) {
      Fail(at, std::string("expected a value, found null (an array of ") + itemType->GetName() +
                   " has no empty slots)");
    }
    WithItemReader(itemType, [&](auto read) {
      using P = decltype(read(std::declval<od::value&>(), nullptr));
      static_cast<Pyrm::Array<P>*>(result.get())->GetElements().push_back(read(value, at));
    });
    return result;
  }
  auto* items = static_cast<Pyrm::DataArrayBase*>(result.get());
  Ref<Any> item = ReadHeld(value, itemType);
  // A null item skips the fit test and is appended as given.
  if (item && !items->HasItemType(item.get())) {
    FailWith(at, "item does not fit an array of ", itemType->GetName());
  }
  items->AppendAny(item.get());
  return result;
}
}  // namespace detail
}  // namespace Json
}  // namespace Kel
