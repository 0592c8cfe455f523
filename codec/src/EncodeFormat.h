// Plain values spelled in place for the writers: date-times as
// DateTime::ToString writes them and bytes in base64, straight into the
// caller's buffer with no temporary string. Internal to libkeljson.
#pragma once

#include <cstddef>

#include "strob/Calendar.h"
#include "strob/DateTime.h"

namespace Kel {
namespace Json {
namespace detail {

inline constexpr char kBase64[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

inline void Digits(char* p, unsigned value, int count) {
  for (int i = count - 1; i >= 0; --i) {
    p[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

// `size` bytes at `p` in standard base64 with padding, written at `o`;
// returns the end.
[[gnu::always_inline]] inline char* Base64(char* o, const unsigned char* p, std::size_t size) {
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const unsigned v = (unsigned{p[i]} << 16) | (unsigned{p[i + 1]} << 8) | p[i + 2];
    o[0] = kBase64[v >> 18];
    o[1] = kBase64[(v >> 12) & 63];
    o[2] = kBase64[(v >> 6) & 63];
    o[3] = kBase64[v & 63];
    o += 4;
  }
  if (i < size) {
    const bool two = i + 1 < size;
    const unsigned v = (unsigned{p[i]} << 16) | (two ? unsigned{p[i + 1]} << 8 : 0u);
    o[0] = kBase64[v >> 18];
    o[1] = kBase64[(v >> 12) & 63];
    o[2] = two ? kBase64[(v >> 6) & 63] : '=';
    o[3] = '=';
    o += 4;
  }
  return o;
}

// `value` as DateTime::ToString writes it (at most 38 bytes), at `p`,
// without a temporary string; returns the end.
[[gnu::always_inline]] inline char* DateText(char* p, const Strob::System::DateTime& value) {
  const int offset = value.GetOffsetMinutes();
  const Strob::System::CalendarParts parts = Strob::System::GetCalendarParts(value);
  const auto fraction = static_cast<unsigned>(parts.microsecond);
  Digits(p, static_cast<unsigned>(parts.year), 4);
  p[4] = '-';
  Digits(p + 5, static_cast<unsigned>(parts.month), 2);
  p[7] = '-';
  Digits(p + 8, static_cast<unsigned>(parts.day), 2);
  p[10] = 'T';
  Digits(p + 11, static_cast<unsigned>(parts.hour), 2);
  p[13] = ':';
  Digits(p + 14, static_cast<unsigned>(parts.minute), 2);
  p[16] = ':';
  Digits(p + 17, static_cast<unsigned>(parts.second), 2);
  p += 19;
  if (fraction != 0) {
    *p++ = '.';
    if (fraction % 1000 == 0) {
      Digits(p, fraction / 1000, 3);
      p += 3;
    } else {
      Digits(p, fraction, 6);
      p += 6;
    }
  }
  if (offset == 0) {
    *p++ = 'Z';
  } else {
    *p++ = offset < 0 ? '-' : '+';
    const auto minutes = static_cast<unsigned>(offset < 0 ? -offset : offset);
    Digits(p, minutes / 60, 2);
    p[2] = ':';
    Digits(p + 3, minutes % 60, 2);
    p += 5;
  }
  return p;
}

}  // namespace detail
}  // namespace Json
}  // namespace Kel
