#include "strob/DateTime.h"

#include <cstdio>
#include <cstdlib>

namespace Strob {
namespace System {

namespace {

constexpr std::int64_t kMicrosPerSecond = 1000000;

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's
// days_from_civil).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

DateTime::DateTime(int year, int month, int day, int hour, int minute, int second, int microsecond,
                   int offsetMinutes)
    : offsetMinutes_(offsetMinutes) {
  const std::int64_t days =
      DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  const std::int64_t localSeconds =
      days * 86400 + std::int64_t{hour} * 3600 + std::int64_t{minute} * 60 + second;
  utcMicros_ = (localSeconds - std::int64_t{offsetMinutes} * 60) * kMicrosPerSecond + microsecond;
}

DateTime DateTime::FromUtcTime(std::int64_t utcMicros, int offsetMinutes) noexcept {
  DateTime value;
  value.utcMicros_ = utcMicros;
  value.offsetMinutes_ = offsetMinutes;
  return value;
}

std::string DateTime::ToString() const {
  const std::int64_t local = utcMicros_ + std::int64_t{offsetMinutes_} * 60 * kMicrosPerSecond;
  const std::int64_t seconds = FloorDiv(local, kMicrosPerSecond);
  const std::int64_t micros = local - seconds * kMicrosPerSecond;
  const std::int64_t days = FloorDiv(seconds, 86400);
  const std::int64_t secondOfDay = seconds - days * 86400;
  std::int64_t year = 0;
  unsigned month = 0;
  unsigned day = 0;
  CivilFromDays(days, year, month, day);
  const int offset = std::abs(offsetMinutes_);
  char buffer[64];
  std::snprintf(
      buffer, sizeof buffer, "%04lld-%02u-%02uT%02lld:%02lld:%02lld.%06lld%c%02d:%02d",
      static_cast<long long>(year), month, day, static_cast<long long>(secondOfDay / 3600),
      static_cast<long long>(secondOfDay / 60 % 60), static_cast<long long>(secondOfDay % 60),
      static_cast<long long>(micros), offsetMinutes_ < 0 ? '-' : '+', offset / 60, offset % 60);
  return buffer;
}

}  // namespace System
}  // namespace Strob
