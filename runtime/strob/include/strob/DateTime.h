// A point in time with the UTC offset it was expressed in. Two date-times
// built from different local forms of one instant have equal GetUtcTime().
#pragma once

#include <cstdint>
#include <string>

#include "strob/Export.h"

namespace Strob {
namespace System {

class STROB_API DateTime {
 public:
  // 1 January 1970, 00:00:00 UTC.
  constexpr DateTime() noexcept : utcMicros_(0), offsetMinutes_(0) {}
  // A calendar date and time of day in the proleptic Gregorian calendar,
  // expressed at `offsetMinutes` east of UTC.
  DateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
           int microsecond = 0, int offsetMinutes = 0);

  // The instant as microseconds since 1970-01-01T00:00:00Z.
  std::int64_t GetUtcTime() const noexcept { return utcMicros_; }
  // The offset from UTC, in minutes, that the value was expressed in.
  int GetOffsetMinutes() const noexcept { return offsetMinutes_; }

  static DateTime FromUtcTime(std::int64_t utcMicros, int offsetMinutes = 0) noexcept;

  // ISO 8601 text in the value's own offset, e.g. "2024-05-01T12:00:00.000000+01:00".
  std::string ToString() const;

 private:
  std::int64_t utcMicros_;
  std::int32_t offsetMinutes_;
};

}  // namespace System
}  // namespace Strob
