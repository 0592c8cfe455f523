// The calendar form of a date-time, the parts its text form shows, for
// writers of other forms (JSON, a scripting language's date-time):
//
//   Strob::System::CalendarParts parts = Strob::System::GetCalendarParts(value);
//   // 2026-05-01T12:30:00+02:00: parts.year 2026, parts.hour 12 (its own offset)
//
// Inline, so that a writer of many date-times pays no call for it.
#pragma once

#include <cstdint>

#include "strob/DateTime.h"

namespace Strob {
namespace System {

struct CalendarParts {
  int year;         // 1..9999
  int month;        // 1..12
  int day;          // 1..31
  int hour;         // 0..23
  int minute;       // 0..59
  int second;       // 0..59
  int microsecond;  // 0..999999
};

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar, and
// back (Howard Hinnant's days_from_civil and civil_from_days: exact for
// every year of the int64 range of days, no table).
constexpr std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) noexcept {
  year -= month <= 2;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yoe = static_cast<unsigned>(year - era * 400);
  const unsigned doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}
constexpr void CivilFromDays(std::int64_t days, std::int64_t& year, unsigned& month,
                             unsigned& day) noexcept {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = doy - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2);
}

// The local form of `value` (its instant plus its offset) in the proleptic
// Gregorian calendar. Constant time; never throws.
inline CalendarParts GetCalendarParts(const DateTime& value) noexcept {
  constexpr std::int64_t kMicrosPerSecond = 1000000;
  constexpr std::int64_t kMicrosPerDay = 86400 * kMicrosPerSecond;
  const std::int64_t local =
      value.GetUtcTime() + std::int64_t{value.GetOffsetMinutes()} * 60 * kMicrosPerSecond;
  std::int64_t days = local / kMicrosPerDay;
  std::int64_t micros = local % kMicrosPerDay;
  if (micros < 0) {  // the day before, from its start
    micros += kMicrosPerDay;
    --days;
  }
  const auto secondOfDay = static_cast<int>(micros / kMicrosPerSecond);
  std::int64_t year = 0;
  unsigned month = 0;
  unsigned day = 0;
  CivilFromDays(days, year, month, day);
  return CalendarParts{static_cast<int>(year),
                       static_cast<int>(month),
                       static_cast<int>(day),
                       secondOfDay / 3600,
                       secondOfDay / 60 % 60,
                       secondOfDay % 60,
                       static_cast<int>(micros % kMicrosPerSecond)};
}

}  // namespace System
}  // namespace Strob
