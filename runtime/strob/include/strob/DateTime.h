// A point in time with the UTC offset it was expressed in. Two date-times
// built from different local forms of one instant have equal GetUtcTime()
// and compare equal. The text form is RFC 3339 (ToString, Parse, and
// `out << value`); conversion from and to std::chrono::system_clock is in
// "strob/Chrono.h".
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include "strob/Export.h"

namespace Strob {
namespace System {

// Every value lies in 0001-01-01T00:00:00 .. 9999-12-31T23:59:59.999999 both
// as a UTC instant and in its local form (the instant plus the offset), and its
// offset is within -23:59 .. +23:59, so every value has a four-digit-year text
// form. Operations that would make a value outside these bounds throw
// OutOfRangeException and leave nothing behind; no value is ever normalised
// (month 13, day 32, hour 24 or second 60 are errors, not carries).
class STROB_API DateTime {
 public:
  // 0001-01-01T00:00:00Z in microseconds since 1970-01-01T00:00:00Z.
  static constexpr std::int64_t kMinUtcTime = -62135596800000000;
  // 9999-12-31T23:59:59.999999Z in microseconds since 1970-01-01T00:00:00Z.
  static constexpr std::int64_t kMaxUtcTime = 253402300799999999;
  // The largest offset from UTC in either direction: 23 hours 59 minutes.
  static constexpr int kMaxOffsetMinutes = 23 * 60 + 59;

  // 1 January 1970, 00:00:00 UTC.
  constexpr DateTime() noexcept : utcMicros_(0), offsetMinutes_(0) {}
  // A calendar date and time of day in the proleptic Gregorian calendar,
  // expressed at `offsetMinutes` east of UTC (negative: west). O(1).
  //
  // Accepts year 1..9999, month 1..12, day 1..the length of that month (29
  // for February of a leap year), hour 0..23, minute 0..59, second 0..59,
  // microsecond 0..999999 and offsetMinutes -1439..1439; the UTC instant
  // (the local time minus the offset) must also lie in the range above.
  // Throws OutOfRangeException naming the first part out of range, and its
  // value, otherwise.
  DateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
           int microsecond = 0, int offsetMinutes = 0);

  // The instant as microseconds since 1970-01-01T00:00:00Z, within
  // kMinUtcTime..kMaxUtcTime.
  std::int64_t GetUtcTime() const noexcept { return utcMicros_; }
  // The offset from UTC, in minutes, that the value was expressed in, within
  // -kMaxOffsetMinutes..kMaxOffsetMinutes.
  int GetOffsetMinutes() const noexcept { return offsetMinutes_; }

  // The instant `utcMicros` (microseconds since 1970-01-01T00:00:00Z)
  // expressed at `offsetMinutes` east of UTC. O(1). Throws
  // OutOfRangeException when the offset is outside -1439..1439, the instant
  // outside kMinUtcTime..kMaxUtcTime, or its local form (the instant plus the
  // offset) outside the same range.
  static DateTime FromUtcTime(std::int64_t utcMicros, int offsetMinutes = 0);

  // The text form in the value's own offset: "YYYY-MM-DDThh:mm:ss", then a
  // fraction of 3 or 6 digits only when the microseconds need it (as few
  // digits as keep them exact), then "Z" for a zero offset or "+hh:mm" /
  // "-hh:mm". For example "2024-05-01T12:00:00+01:00",
  // "1969-12-31T23:59:59.999999Z", "2024-05-01T11:00:00.250Z". O(1); throws
  // only std::bad_alloc.
  std::string ToString() const;

  // Reads an RFC 3339 date-time, "YYYY-MM-DDThh:mm:ss[.fraction](Z|+hh:mm|-hh:mm)",
  // keeping its offset: Parse(v.ToString()) gives v's instant and offset back.
  // "T" and "Z" may be lower case; "-00:00" reads as "Z". The fraction has
  // one digit or more; digits after the sixth are dropped (the value is
  // rounded down to the microsecond). Nothing may come before or after.
  // O(length of the text).
  //
  // Throws FormatException when the text does not have this form (the
  // message names what was expected and the position), and
  // OutOfRangeException when a part is out of range as the constructor
  // checks it (month 13, 30 February, second 60, offset +24:00) or the
  // instant or its local form lies outside the range above.
  static DateTime Parse(std::string_view text);

  // Equal when both denote the same instant, whatever their offsets.
  friend bool operator==(const DateTime& a, const DateTime& b) noexcept {
    return a.utcMicros_ == b.utcMicros_;
  }
  friend bool operator!=(const DateTime& a, const DateTime& b) noexcept {
    return a.utcMicros_ != b.utcMicros_;
  }

 private:
  std::int64_t utcMicros_;
  std::int32_t offsetMinutes_;
};

// Prints ToString(). Throws what the stream throws.
STROB_API std::ostream& operator<<(std::ostream& out, const DateTime& value);

}  // namespace System
}  // namespace Strob
