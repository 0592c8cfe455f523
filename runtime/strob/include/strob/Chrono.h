// Conversion of date-times from and to std::chrono::system_clock. Apart from
// DateTime.h, since <chrono> is large and most users of date-times need none
// of it.
#pragma once

#include <chrono>

#include "strob/DateTime.h"
#include "strob/Exception.h"

namespace Strob {
namespace System {

// The instant `time` expressed at `offsetMinutes` east of UTC, rounded down
// to the microsecond (towards the past, also before 1970). O(1). Throws
// OutOfRangeException as DateTime::FromUtcTime does when the instant or its
// local form lies outside 0001-01-01T00:00:00..9999-12-31T23:59:59.999999.
inline DateTime FromTimePoint(std::chrono::system_clock::time_point time, int offsetMinutes = 0) {
  return DateTime::FromUtcTime(
      std::chrono::floor<std::chrono::microseconds>(time.time_since_epoch()).count(),
      offsetMinutes);
}

// The instant of `value` as a time point of the system clock (the offset is
// dropped). O(1). Throws OutOfRangeException when the clock cannot hold the
// instant: with nanosecond ticks in 64 bits (the GNU library) it holds
// 1677-09-21T00:12:43.145225Z..2262-04-11T23:47:16.854775Z only.
inline std::chrono::system_clock::time_point ToTimePoint(const DateTime& value) {
  using Ticks = std::chrono::system_clock::duration;
  using Micros = std::chrono::microseconds;
  // The instants the clock holds, in whole microseconds: the cast rounds
  // towards zero, so both ends lie inside the clock's range.
  constexpr Micros kFirst = std::chrono::duration_cast<Micros>(Ticks::min());
  constexpr Micros kLast = std::chrono::duration_cast<Micros>(Ticks::max());
  const Micros micros(value.GetUtcTime());
  if (micros < kFirst || micros > kLast) {
    const auto bound = [](Micros m) {
      return m.count() < DateTime::kMinUtcTime   ? std::string("0001-01-01T00:00:00Z")
             : m.count() > DateTime::kMaxUtcTime ? std::string("9999-12-31T23:59:59.999999Z")
                                                 : DateTime::FromUtcTime(m.count()).ToString();
    };
    throw OutOfRangeException("DateTime: " + value.ToString() +
                              " is out of range of std::chrono::system_clock " + bound(kFirst) +
                              ".." + bound(kLast));
  }
  return std::chrono::system_clock::time_point(std::chrono::floor<Ticks>(micros));
}

}  // namespace System
}  // namespace Strob
