/*
 * Converts date-times between RFC 3339 text, calendar parts and a stored pair of UTC microseconds
 * since 1970-01-01T00:00:00Z and an offset in minutes. Parse walks the text once with Reader,
 * which throws FormatException naming the expected item and its byte position, then hands the
 * parts to the constructor. The constructor range-checks every part through CheckPart and
 * CheckInstant, which throw OutOfRangeException, and Parse re-throws those with the quoted text
 * appended. FromUtcTime checks an instant directly, and ToString prints the parts GetCalendarParts
 * gives, with the shortest exact fraction and the offset.
 */
#include "strob/DateTime.h"

#include <cstdio>
#include <cstdlib>
#include <ostream>

#include "strob/Calendar.h"
#include "strob/Exception.h"

namespace Strob {
namespace System {

namespace {

constexpr std::int64_t kMicrosPerSecond = 1000000;
constexpr std::int64_t kMicrosPerMinute = 60 * kMicrosPerSecond;

// Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Expects a month already checked to 1..12, as the constructor does before calling. February of
  // a leap year gives 29, so 2023-02-29 is rejected while 2024-02-29 passes.
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

[[noreturn]] void ThrowOutOfRange(const std::string& what) {
  throw OutOfRangeException("DateTime: " + what);
}

// Throws unless lo <= value <= hi; `what` names the part ("month").
// The message is made only on failure: a date-time is checked on every
// construction (each one the decoder reads).
void CheckPart(const char* what, long long value, long long lo, long long hi,
               const char* context = "") {
  if (value >= lo && value <= hi) return;
  ThrowOutOfRange(std::string(what) + " " + std::to_string(value) + " is out of range " +
                  std::to_string(lo) + ".." + std::to_string(hi) + context);
}

void CheckOffset(int offsetMinutes) {
  CheckPart("offset", offsetMinutes, -DateTime::kMaxOffsetMinutes, DateTime::kMaxOffsetMinutes,
            " minutes");
}

// Throws unless `micros` lies in the range of instants; `what` says whether
// it is the UTC instant or its local form.
void CheckInstant(const char* what, std::int64_t micros) {
  if (micros >= DateTime::kMinUtcTime && micros <= DateTime::kMaxUtcTime) return;
  ThrowOutOfRange(std::string(what) + " " + std::to_string(micros) +
                  " (microseconds since 1970-01-01T00:00:00Z) is out of range "
                  "0001-01-01T00:00:00..9999-12-31T23:59:59.999999");
}

// The text quoted for a message: at most 64 bytes of it.
std::string Quoted(std::string_view text) {
  // Keeps messages short for long input: a 100-byte text shows its first 64 bytes followed by
  // "..." after the closing quote.
  constexpr std::size_t kShown = 64;
  std::string quoted = "\"";
  quoted.append(text.substr(0, kShown));
  quoted += text.size() > kShown ? "\"..." : "\"";
  return quoted;
}

// Reads an RFC 3339 date-time from left to right.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Throws FormatException: `what` was expected at the current position.
  [[noreturn]] void Fail(const char* what) const {
    throw FormatException("DateTime: expected " + std::string(what) + " at position " +
                              std::to_string(at_) + " of " + Quoted(text_),
                          at_);
  }
  bool AtEnd() const { return at_ == text_.size(); }
  // Yields '\0' at the end, which matches none of the characters Parse looks for, so callers test
  // it without a bounds check.
  char Peek() const { return AtEnd() ? '\0' : text_[at_]; }
  bool IsDigit() const { return !AtEnd() && text_[at_] >= '0' && text_[at_] <= '9'; }
  // Reads `count` digits; `what` names them ("a digit of the month").
  int Digits(int count, const char* what) {
    int value = 0;
    for (int i = 0; i < count; ++i) {
      if (!IsDigit()) Fail(what);
      value = value * 10 + (text_[at_++] - '0');
    }
    return value;
  }
  // Reads `c` or, when given, its lower-case form `lower`.
  void Expect(char c, const char* what, char lower = '\0') {
    if (AtEnd() || (text_[at_] != c && (lower == '\0' || text_[at_] != lower))) Fail(what);
    ++at_;
  }
  // Advances without a bounds check; Parse calls it only after Peek returned a real character.
  void Skip() { ++at_; }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

// Accepts only fixed-width fields (a four-digit year, two digits for the others), an optional
// fraction of any length and a mandatory offset; any trailing character fails.
DateTime DateTime::Parse(std::string_view text) {
  Reader in(text);
  const int year = in.Digits(4, "a digit of the year");
  in.Expect('-', "'-' after the year");
  const int month = in.Digits(2, "a digit of the month");
  in.Expect('-', "'-' after the month");
  const int day = in.Digits(2, "a digit of the day");
  in.Expect('T', "'T' between the date and the time", 't');
  const int hour = in.Digits(2, "a digit of the hour");
  in.Expect(':', "':' after the hour");
  const int minute = in.Digits(2, "a digit of the minute");
  in.Expect(':', "':' after the minute");
  const int second = in.Digits(2, "a digit of the second");
  int microsecond = 0;
  if (in.Peek() == '.') {
    in.Skip();
    if (!in.IsDigit()) in.Fail("a digit of the fraction");
    int digits = 0;
    // Fraction digits past the sixth are read and dropped, not rounded: ".1234567" gives 123456
    // microseconds.
    for (; in.IsDigit(); ++digits) {
      const int digit = in.Digits(1, "a digit of the fraction");
      if (digits < 6) microsecond = microsecond * 10 + digit;
    }
    // Scales a short fraction up to microseconds: ".5" reads 5, then five multiplications by 10
    // give 500000.
    for (; digits < 6; ++digits) microsecond *= 10;
  }
  int offsetMinutes = 0;
  const char sign = in.Peek();
  if (sign == 'Z' || sign == 'z') {
    in.Skip();
  } else if (sign == '+' || sign == '-') {
    in.Skip();
    const int offsetHour = in.Digits(2, "a digit of the offset's hours");
    in.Expect(':', "':' in the offset");
    const int offsetMinute = in.Digits(2, "a digit of the offset's minutes");
    // Builds the quoted context only when a part is bad; the two checks then throw for whichever
    // of hour or minute is out of range, hour first.
    if (offsetHour > 23 || offsetMinute > 59) {
      const std::string context = " in " + Quoted(text);
      CheckPart("offset hour", offsetHour, 0, 23, context.c_str());
      CheckPart("offset minute", offsetMinute, 0, 59, context.c_str());
    }
    // "-05:30" gives -(5*60 + 30) = -330 minutes; the overall offset bound is checked later by the
    // constructor.
    offsetMinutes = (sign == '-' ? -1 : 1) * (offsetHour * 60 + offsetMinute);
  } else {
    in.Fail("'Z', '+' or '-' (the offset)");
  }
  if (!in.AtEnd()) in.Fail("the end of the text");
  // Range errors from the constructor, such as year 0000 or 2023-02-29, get the quoted text
  // appended so the message shows the input.
  try {
    return DateTime(year, month, day, hour, minute, second, microsecond, offsetMinutes);
  } catch (const OutOfRangeException& e) {
    throw OutOfRangeException(e.GetMessage() + " in " + Quoted(text));
  }
}

std::ostream& operator<<(std::ostream& out, const DateTime& value) {
  return out << value.ToString();
}

DateTime::DateTime(int year, int month, int day, int hour, int minute, int second, int microsecond,
                   int offsetMinutes)
    : utcMicros_(0), offsetMinutes_(offsetMinutes) {
  // Parts are checked in the order year, month, day, time, offset, so the first bad part is the
  // one reported. The day check needs year and month valid first because DaysInMonth indexes its
  // table by month.
  CheckPart("year", year, 1, 9999);
  CheckPart("month", month, 1, 12);
  const int monthDays = DaysInMonth(year, month);
  // Formats the month context only on failure, e.g. "day 31 is out of range 1..30 in 2024-04".
  if (day < 1 || day > monthDays) {
    char monthText[32];
    std::snprintf(monthText, sizeof monthText, " in %04d-%02d", year, month);
    CheckPart("day", day, 1, monthDays, monthText);
  }
  CheckPart("hour", hour, 0, 23);
  CheckPart("minute", minute, 0, 59);
  CheckPart("second", second, 0, 59);
  CheckPart("microsecond", microsecond, 0, 999999);
  CheckOffset(offsetMinutes);
  // Every part is in range, so none of this overflows.
  const std::int64_t days =
      DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  const std::int64_t localSeconds =
      days * 86400 + std::int64_t{hour} * 3600 + std::int64_t{minute} * 60 + second;
  // Converts local wall time to UTC by subtracting the offset: 1970-01-01T05:30:00+05:30 is 19800
  // local seconds minus 330 minutes, so utcMicros_ is 0.
  utcMicros_ = localSeconds * kMicrosPerSecond + microsecond -
               std::int64_t{offsetMinutes} * kMicrosPerMinute;
  // Parts in range can still put the instant outside the bounds: 0001-01-01T00:00:00+01:00 lies
  // before the earliest UTC instant.
  CheckInstant("UTC time", utcMicros_);
}

// Takes the instant as given and checks both it and its local form, so an instant near the end of
// 9999 with a positive offset is rejected even though its UTC value is in range.
DateTime DateTime::FromUtcTime(std::int64_t utcMicros, int offsetMinutes) {
  CheckOffset(offsetMinutes);
  CheckInstant("UTC time", utcMicros);
  // Both bounds are far from the int64 limits, so the sum cannot overflow.
  CheckInstant("local time", utcMicros + std::int64_t{offsetMinutes} * kMicrosPerMinute);
  DateTime value;
  value.utcMicros_ = utcMicros;
  value.offsetMinutes_ = offsetMinutes;
  return value;
}

// The buffer fits the longest output: 19 characters of date and time, 7 of fraction and 6 of
// offset.
std::string DateTime::ToString() const {
  const CalendarParts parts = GetCalendarParts(*this);
  char buffer[64];
  int length = std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", parts.year,
                             parts.month, parts.day, parts.hour, parts.minute, parts.second);
  // The shortest of no fraction, milliseconds or microseconds that is exact.
  const int micros = parts.microsecond;
  // 123456 microseconds prints ".123456", 500000 prints ".500", and 0 prints no fraction.
  if (micros % 1000 != 0) {
    length += std::snprintf(buffer + length, sizeof buffer - length, ".%06d", micros);
  } else if (micros != 0) {
    length += std::snprintf(buffer + length, sizeof buffer - length, ".%03d", micros / 1000);
  }
  // A zero offset is written as 'Z', never "+00:00"; an offset of -90 prints "-01:30".
  if (offsetMinutes_ == 0) {
    buffer[length++] = 'Z';
    buffer[length] = '\0';
  } else {
    const int offset = std::abs(offsetMinutes_);
    std::snprintf(buffer + length, sizeof buffer - length, "%c%02d:%02d",
                  offsetMinutes_ < 0 ? '-' : '+', offset / 60, offset % 60);
  }
  return buffer;
}

}  // namespace System
}  // namespace Strob
