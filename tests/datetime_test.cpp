// Date-times: the range of values, the rejection of every part out of range,
// the canonical text form and reading it back, conversion from and to the
// system clock, equality, and boxed date-times compared by instant.
#include "strob/DateTime.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "pyrm/Boxed.h"
#include "pyrm/PropertyDiffSet.h"
#include "strob/Chrono.h"
#include "strob/Exception.h"
#include "strob/Object.h"
#include "support/TestSupport.h"

namespace {

using Strob::OutOfRangeException;
using Strob::System::DateTime;

// The first and last instants a date-time can hold, in microseconds since 1970-01-01T00:00:00Z.
// The tests expect 0001-01-01T00:00:00 and 9999-12-31T23:59:59.999999 at offset 0 to give exactly
// these values; the messages below show kMin as -62135596800000000 and kMax as 253402300799999999.
constexpr std::int64_t kMin = DateTime::kMinUtcTime;
constexpr std::int64_t kMax = DateTime::kMaxUtcTime;
// One hour in the unit GetUtcTime counts, 3600 seconds times 1000000. For example, local noon at
// +01:00 lies kHour before UTC noon.
constexpr std::int64_t kHour = 3600000000;

// Runs `make`, expects OutOfRangeException and returns its message.
std::string RejectionOf(const std::function<void()>& make) {
  // Only OutOfRangeException is caught, so any other exception escapes and fails the calling test.
  // A call that returns normally yields "(accepted)", which matches no expected message, so the
  // EXPECT_EQ shows the acceptance.
  try {
    make();
  } catch (const OutOfRangeException& e) {
    return e.GetMessage();
  }
  return "(accepted)";
}

// The parts in the constructor's order. offset is in minutes east of UTC: the cases give +60 the
// text +01:00 and an instant one hour earlier than the same local time at Z.
struct Parts {
  int year, month, day, hour, minute, second, microsecond, offset;
};

TEST(DateTime, ConstructorRejectsEveryPartOutOfRange) {
  struct Case {
    Parts parts;
    const char* message;
  };
  // The first case has month, day, hour, minute and second all out of range, yet only month 13 is
  // named: the first bad part found is reported. Each day range depends on year and month, so
  // 1900-02 has 28 days and 2024-02 has 29. A leap second, 60, is refused.
  const Case cases[] = {
      {{2024, 13, 45, 25, 61, 61, 0, 0}, "DateTime: month 13 is out of range 1..12"},
      {{2024, 0, 1, 0, 0, 0, 0, 0}, "DateTime: month 0 is out of range 1..12"},
      {{0, 1, 1, 0, 0, 0, 0, 0}, "DateTime: year 0 is out of range 1..9999"},
      {{300000, 1, 1, 0, 0, 0, 0, 0}, "DateTime: year 300000 is out of range 1..9999"},
      {{INT_MIN, 1, 1, 0, 0, 0, 0, 0}, "DateTime: year -2147483648 is out of range 1..9999"},
      {{2024, 1, 0, 0, 0, 0, 0, 0}, "DateTime: day 0 is out of range 1..31 in 2024-01"},
      {{2024, 4, 31, 0, 0, 0, 0, 0}, "DateTime: day 31 is out of range 1..30 in 2024-04"},
      {{2023, 2, 29, 0, 0, 0, 0, 0}, "DateTime: day 29 is out of range 1..28 in 2023-02"},
      {{1900, 2, 29, 0, 0, 0, 0, 0}, "DateTime: day 29 is out of range 1..28 in 1900-02"},
      {{2024, 2, 30, 0, 0, 0, 0, 0}, "DateTime: day 30 is out of range 1..29 in 2024-02"},
      {{2024, 5, 1, 24, 0, 0, 0, 0}, "DateTime: hour 24 is out of range 0..23"},
      {{2024, 5, 1, -1, 0, 0, 0, 0}, "DateTime: hour -1 is out of range 0..23"},
      {{2024, 5, 1, 0, 60, 0, 0, 0}, "DateTime: minute 60 is out of range 0..59"},
      {{2024, 6, 30, 23, 59, 60, 0, 0}, "DateTime: second 60 is out of range 0..59"},
      {{2024, 5, 1, 0, 0, -1, 0, 0}, "DateTime: second -1 is out of range 0..59"},
      {{2024, 5, 1, 0, 0, 0, 1000000, 0},
       "DateTime: microsecond 1000000 is out of range 0..999999"},
      {{2024, 5, 1, 0, 0, 0, -1, 0}, "DateTime: microsecond -1 is out of range 0..999999"},
      {{2024, 5, 1, 0, 0, 0, 0, 1440}, "DateTime: offset 1440 is out of range -1439..1439 minutes"},
      {{2024, 5, 1, 0, 0, 0, 0, INT_MIN},
       "DateTime: offset -2147483648 is out of range -1439..1439 minutes"},
      // Every part in range, but the UTC instant is not.
      {{1, 1, 1, 0, 59, 0, 0, 60},
       "DateTime: UTC time -62135596860000000 (microseconds since 1970-01-01T00:00:00Z) is out "
       "of range 0001-01-01T00:00:00..9999-12-31T23:59:59.999999"},
      {{9999, 12, 31, 23, 0, 0, 0, -60},
       "DateTime: UTC time 253402300800000000 (microseconds since 1970-01-01T00:00:00Z) is out "
       "of range 0001-01-01T00:00:00..9999-12-31T23:59:59.999999"},
  };
  // The last two cases have every part in range. Their UTC instant is the local time minus the
  // offset, so local 0001-01-01T00:59 at +60 minutes lies 60000000 microseconds before kMin,
  // giving -62135596860000000.
  for (const Case& c : cases) {
    const Parts& p = c.parts;
    EXPECT_EQ(RejectionOf([&] {
                // The constructed value is thrown away; only whether it throws, and with which
                // message, matters.
                static_cast<void>(DateTime(p.year, p.month, p.day, p.hour, p.minute, p.second,
                                           p.microsecond, p.offset));
              }),
              c.message);
  }
}

TEST(DateTime, ConstructorAcceptsTheEdgesOfEveryPart) {
  struct Case {
    Parts parts;
    std::int64_t utc;
  };
  // The offset moves the instant, not the local form. So 0001-01-01T00:00 at -1439 is 1439 minutes
  // after kMin, and the year-9999 edge at +1439 is 1439 minutes before kMax.
  const Case cases[] = {
      {{1, 1, 1, 0, 0, 0, 0, 0}, kMin},
      {{9999, 12, 31, 23, 59, 59, 999999, 0}, kMax},
      // The local form at an end of the range, the instant inside it.
      {{1, 1, 1, 0, 0, 0, 0, -1439}, kMin + 1439 * 60000000LL},
      {{9999, 12, 31, 23, 59, 59, 999999, 1439}, kMax - 1439 * 60000000LL},
      {{2024, 2, 29, 0, 0, 0, 0, 0}, 1709164800000000},
      {{2000, 2, 29, 0, 0, 0, 0, 0}, 951782400000000},
      {{2024, 5, 1, 12, 0, 0, 0, 60}, 1714564800000000 - kHour},
      {{1969, 12, 31, 23, 59, 59, 999999, 0}, -1},
      {{1969, 12, 31, 23, 59, 59, 0, 0}, -1000000},
  };
  for (const Case& c : cases) {
    const Parts& p = c.parts;
    const DateTime value(p.year, p.month, p.day, p.hour, p.minute, p.second, p.microsecond,
                         p.offset);
    // Both the instant and the offset passed in must come back unchanged.
    EXPECT_EQ(value.GetUtcTime(), c.utc) << p.year << "-" << p.month << "-" << p.day;
    EXPECT_EQ(value.GetOffsetMinutes(), p.offset);
  }
}

// FromUtcTime refuses an instant out of range, an offset out of range, or a local form (instant
// plus offset) out of range. The local message reuses the UTC range text. For example, kMax at +1
// minute gives local 253402300859999999, one minute past kMax.
TEST(DateTime, FromUtcTimeKeepsInstantAndLocalFormInRange) {
  struct Case {
    std::int64_t utc;
    int offset;
    const char* message;  // null: accepted
  };
  const char* const kUtcOut =
      " (microseconds since 1970-01-01T00:00:00Z) is out of range "
      "0001-01-01T00:00:00..9999-12-31T23:59:59.999999";
  const std::string maxText = "DateTime: UTC time 9223372036854775807" + std::string(kUtcOut);
  const std::string minText = "DateTime: UTC time -9223372036854775808" + std::string(kUtcOut);
  const std::string pastMax = "DateTime: UTC time 253402300800000000" + std::string(kUtcOut);
  const std::string beforeMin = "DateTime: UTC time -62135596800000001" + std::string(kUtcOut);
  const std::string localPastMax = "DateTime: local time 253402300859999999" + std::string(kUtcOut);
  const std::string localBeforeMin =
      "DateTime: local time -62135596860000000" + std::string(kUtcOut);
  // INT64_MAX at offset 60 is reported as a UTC time, not a local one. The instant is checked
  // before the local form, so the sum with the offset is never reported.
  const Case cases[] = {
      {INT64_MAX, 60, maxText.c_str()},
      {INT64_MIN, 0, minText.c_str()},
      {kMax + 1, 0, pastMax.c_str()},
      {kMin - 1, 0, beforeMin.c_str()},
      {0, INT_MIN, "DateTime: offset -2147483648 is out of range -1439..1439 minutes"},
      {0, INT_MAX, "DateTime: offset 2147483647 is out of range -1439..1439 minutes"},
      {0, -1440, "DateTime: offset -1440 is out of range -1439..1439 minutes"},
      {kMax, 1, localPastMax.c_str()},
      {kMin, -1, localBeforeMin.c_str()},
      {kMax, 0, nullptr},
      {kMin, 0, nullptr},
      {kMax, -1439, nullptr},
      {kMin, 1439, nullptr},
      {kMax - 1439 * 60000000LL, 1439, nullptr},
      {-1, -1439, nullptr},
  };
  // A null message means the pair must be accepted and both values kept.
  for (const Case& c : cases) {
    if (c.message == nullptr) {
      const DateTime value = DateTime::FromUtcTime(c.utc, c.offset);
      EXPECT_EQ(value.GetUtcTime(), c.utc);
      EXPECT_EQ(value.GetOffsetMinutes(), c.offset);
    } else {
      EXPECT_EQ(RejectionOf([&] { static_cast<void>(DateTime::FromUtcTime(c.utc, c.offset)); }),
                c.message)
          << c.utc << " at " << c.offset;
    }
  }
}

// Catching the base Strob::Exception shows that OutOfRangeException derives from it. Clone gives a
// copy that the unique_ptr then owns, and Rethrow throws it again as its own class with the same
// message.
TEST(DateTime, OutOfRangeIsAnExceptionOfTheSystem) {
  try {
    static_cast<void>(DateTime(2024, 13, 1));
    FAIL() << "month 13 accepted";
  } catch (const Strob::Exception& e) {
    std::unique_ptr<Strob::Throwable> copy(e.Clone());
    EXPECT_THROW(copy->Rethrow(), OutOfRangeException);
    EXPECT_EQ(copy->GetMessage(), e.GetMessage());
  }
}

// The text is the local form at the value's offset. The fraction is left out when zero and is
// otherwise printed as 3 or 6 digits. An offset of 0 prints Z, and any other offset prints a sign
// and hours:minutes, even -00:01. For example, -1500000 at -300 is 23:59:58.5Z, which is five
// hours earlier locally: 18:59:58.500-05:00.
TEST(DateTime, ToStringPrintsTheCanonicalForm) {
  struct Case {
    std::int64_t utc;
    int offset;
    const char* text;
  };
  const Case cases[] = {
      {0, 0, "1970-01-01T00:00:00Z"},
      {-1, 0, "1969-12-31T23:59:59.999999Z"},
      {-999999, 0, "1969-12-31T23:59:59.000001Z"},
      {-1000, 0, "1969-12-31T23:59:59.999Z"},
      {-1000000, 0, "1969-12-31T23:59:59Z"},
      {-1500000, -300, "1969-12-31T18:59:58.500-05:00"},
      {250000, 0, "1970-01-01T00:00:00.250Z"},
      {120, 0, "1970-01-01T00:00:00.000120Z"},
      {1714564800000000 - kHour, 60, "2024-05-01T12:00:00+01:00"},
      {1714564800000000, -90, "2024-05-01T10:30:00-01:30"},
      {1714564800000000, -1, "2024-05-01T11:59:00-00:01"},
      {1714564800123456, 0, "2024-05-01T12:00:00.123456Z"},
      {951782400000000, 0, "2000-02-29T00:00:00Z"},
      {kMin, 0, "0001-01-01T00:00:00Z"},
      {kMax, 0, "9999-12-31T23:59:59.999999Z"},
      {kMin, 1439, "0001-01-01T23:59:00+23:59"},
      {kMax, -1439, "9999-12-31T00:00:59.999999-23:59"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DateTime::FromUtcTime(c.utc, c.offset).ToString(), c.text)
        << c.utc << " at " << c.offset;
  }
}

// The text of a value, read back part by part, builds the same value; the
// fraction has the fewest of 0, 3 or 6 digits that keep it exact. Values are
// spread over the whole range, before and after 1970, at several offsets.
TEST(DateTime, TextReadBackGivesTheSameValueAcrossTheRange) {
  const int offsets[] = {0, 60, -90, 330, 1439, -1439, -1};
  // The step is just over a 20011th of the range, plus 7, so the walk from kMin to kMax takes over
  // 20000 values. The added 7 shifts the microsecond part from one value to the next. kMax plus
  // one step stays far below INT64_MAX.
  const std::int64_t step = (kMax - kMin) / 20011 + 7;  // lands on every kind of fraction
  int index = 0;
  for (std::int64_t utc = kMin; utc <= kMax; utc += step, ++index) {
    // Now and then a whole millisecond or second, so that every fraction
    // length is seen.
    std::int64_t t = utc;
    // For negative t, % gives a negative remainder, so subtracting it moves t up towards zero.
    // Either way t becomes a whole millisecond or second that stays inside kMin..kMax.
    if (index % 3 == 1) t -= t % 1000;
    if (index % 3 == 2) t -= t % 1000000;
    // An offset that keeps the local form inside the range.
    int offset = offsets[index % 7];
    // The sign is flipped whenever t and offset are on the same side of zero. Negative instants
    // then get offsets of 0 or more, and the others get offsets of 0 or less, so the local form
    // moves towards 1970. This keeps it in range even beside kMin and kMax.
    if ((t < 0) == (offset < 0)) offset = -offset;
    const DateTime value = DateTime::FromUtcTime(t, offset);
    const std::string text = value.ToString();

    Parts p{};
    int used = 0;
    // %n stores how many characters were read but is not counted in sscanf's result, which is why
    // 6 is expected. The 19 characters are YYYY-MM-DDTHH:MM:SS.
    ASSERT_EQ(std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &p.year, &p.month, &p.day,
                          &p.hour, &p.minute, &p.second, &used),
              6)
        << text;
    ASSERT_EQ(used, 19) << text;
    std::size_t at = 19;
    std::size_t digits = 0;
    // The fraction's digits are counted and scaled to microseconds. For example, ".250" reads as
    // 250 and is then multiplied by 10 three times, giving 250000.
    if (text[at] == '.') {
      while (at + 1 + digits < text.size() &&
             std::isdigit(static_cast<unsigned char>(text[at + 1 + digits])))
        ++digits;
      p.microsecond = std::atoi(text.substr(at + 1, digits).c_str());
      for (std::size_t i = digits; i < 6; ++i) p.microsecond *= 10;
      at += 1 + digits;
    }
    // This is the remainder taken into 0..999999 even for negative t. For example, t = -1 gives
    // (-1 + 1000000) % 1000000 = 999999, which needs 6 digits, while 250000 needs 3.
    const int micros = static_cast<int>(((t % 1000000) + 1000000) % 1000000);
    const std::size_t wanted = micros == 0 ? 0 : micros % 1000 == 0 ? 3 : 6;
    EXPECT_EQ(digits, wanted) << text;
    if (offset == 0) {
      EXPECT_EQ(text.substr(at), "Z");
    } else {
      int hh = 0;
      int mm = 0;
      char sign = 0;
      // After the offset's sign, hours and minutes, exactly six characters must follow the
      // fraction, so nothing may trail the offset.
      ASSERT_EQ(std::sscanf(text.c_str() + at, "%c%2d:%2d", &sign, &hh, &mm), 3) << text;
      EXPECT_EQ(text.size(), at + 6) << text;
      p.offset = (sign == '-' ? -1 : 1) * (hh * 60 + mm);
    }
    // The parts read from the text must rebuild the same instant and offset. This shows the text
    // is exact and is the local form at that offset.
    const DateTime back(p.year, p.month, p.day, p.hour, p.minute, p.second, p.microsecond,
                        p.offset);
    ASSERT_EQ(back.GetUtcTime(), t) << text;
    ASSERT_EQ(back.GetOffsetMinutes(), offset) << text;
    // And Parse reads it back exactly.
    const DateTime parsed = DateTime::Parse(text);
    ASSERT_EQ(parsed.GetUtcTime(), t) << text;
    ASSERT_EQ(parsed.GetOffsetMinutes(), offset) << text;
  }
  // This checks that the walk really covered the range with more than 20000 values.
  EXPECT_GT(index, 20000);
}

// Lowercase t and z are accepted, and -00:00 reads as offset 0. Digits past the sixth are dropped,
// which rounds towards the past: .9999999 before 1970 gives -1, not 0. The offset read is kept, so
// ToString gives back the same text.
TEST(DateTime, ParseReadsRfc3339KeepingTheOffset) {
  struct Case {
    const char* text;
    std::int64_t utc;
    int offset;
  };
  const std::int64_t noon = 1714564800000000;  // 2024-05-01T12:00:00Z
  const Case cases[] = {
      {"2024-05-01T12:00:00.250+02:00", noon - 2 * kHour + 250000, 120},
      {"2024-05-01t12:00:00z", noon, 0},
      {"2024-05-01T12:00:00-00:00", noon, 0},
      {"2024-05-01T12:00:00.5Z", noon + 500000, 0},
      {"2024-05-01T12:00:00.000001Z", noon + 1, 0},
      {"2024-05-01T12:00:00.1234567Z", noon + 123456, 0},  // digits past the sixth dropped
      {"2024-05-01T12:00:00.000000999999999999999999Z", noon, 0},
      {"1969-12-31T23:59:59.9999999Z", -1, 0},  // rounded down, before 1970 too
      {"2024-05-01T10:30:00-01:30", noon, -90},
      {"2000-02-29T00:00:00Z", 951782400000000, 0},
      {"0001-01-01T00:00:00Z", kMin, 0},
      {"9999-12-31T23:59:59.999999Z", kMax, 0},
      {"0001-01-01T23:59:00+23:59", kMin, 1439},
      {"9999-12-31T00:00:59.999999-23:59", kMax, -1439},
  };
  for (const Case& c : cases) {
    const DateTime value = DateTime::Parse(c.text);
    EXPECT_EQ(value.GetUtcTime(), c.utc) << c.text;
    EXPECT_EQ(value.GetOffsetMinutes(), c.offset) << c.text;
  }
  EXPECT_EQ(DateTime::Parse(std::string("2024-05-01T12:00:00+01:00")).ToString(),
            "2024-05-01T12:00:00+01:00");
}

TEST(DateTime, ParseNamesWhatWasExpectedAndWhere) {
  struct Case {
    std::string text;
    std::size_t position;
    const char* expected;
  };
  // The position is the index of the first character that does not fit. For example, "24-05-01"
  // fails at 2 because the year needs four digits, and "10000-" fails at 4, where the fifth digit
  // stands in place of '-'. The case with an embedded NUL shows Parse reads the whole std::string,
  // past the NUL.
  const Case cases[] = {
      {"", 0, "a digit of the year"},
      {" 2024-05-01T00:00:00Z", 0, "a digit of the year"},
      {"24-05-01T00:00:00Z", 2, "a digit of the year"},
      {"10000-01-01T00:00:00Z", 4, "'-' after the year"},
      {"2024/05/01T00:00:00Z", 4, "'-' after the year"},
      {"2024-5-01T00:00:00Z", 6, "a digit of the month"},
      {"2024-05-1T00:00:00Z", 9, "a digit of the day"},
      {"2024-05-01 00:00:00Z", 10, "'T' between the date and the time"},
      {"2024-05-01", 10, "'T' between the date and the time"},
      {"2024-05-01T0:00:00Z", 12, "a digit of the hour"},
      {"2024-05-01T00:00Z", 16, "':' after the minute"},
      {"2024-05-01T00:00:0Z", 18, "a digit of the second"},
      {"2024-05-01T00:00:00", 19, "'Z', '+' or '-' (the offset)"},
      {"2024-05-01T00:00:00,5Z", 19, "'Z', '+' or '-' (the offset)"},
      {"2024-05-01T00:00:00.Z", 20, "a digit of the fraction"},
      {"2024-05-01T00:00:00+01", 22, "':' in the offset"},
      {"2024-05-01T00:00:00+0100", 22, "':' in the offset"},
      {"2024-05-01T00:00:00+1:00", 21, "a digit of the offset's hours"},
      {"2024-05-01T00:00:00+01:0", 24, "a digit of the offset's minutes"},
      {"2024-05-01T00:00:00Z ", 20, "the end of the text"},
      {"2024-05-01T00:00:00+01:00Z", 25, "the end of the text"},
      {std::string("2024-05-01T00:00:00Z\0", 21), 20, "the end of the text"},
  };
  // Every case must throw a FormatException that carries the position. Its message quotes the
  // whole text.
  for (const Case& c : cases) {
    try {
      static_cast<void>(DateTime::Parse(c.text));
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const Strob::FormatException& e) {
      EXPECT_EQ(e.GetPosition(), c.position) << c.text;
      EXPECT_EQ(e.GetMessage(), "DateTime: expected " + std::string(c.expected) + " at position " +
                                    std::to_string(c.position) + " of \"" + c.text + "\"");
    }
  }
  // A long text is quoted in part; the exception copies as its own class.
  const std::string junk = "2024-05-01T00:00:00Z" + std::string(100, 'x');
  // A text of 120 characters is quoted as its first 64 characters followed by "...". Its clone
  // rethrows as a FormatException.
  try {
    static_cast<void>(DateTime::Parse(junk));
    FAIL() << "accepted";
  } catch (const Strob::Exception& e) {
    EXPECT_EQ(e.GetMessage(), "DateTime: expected the end of the text at position 20 of \"" +
                                  junk.substr(0, 64) + "\"...");
    std::unique_ptr<Strob::Throwable> copy(e.Clone());
    EXPECT_THROW(copy->Rethrow(), Strob::FormatException);
  }
}

// Parse gives the constructor's range messages with ` in "text"` added. Offset hours and minutes
// are each checked on their own. The last two cases have a local form in range but an instant one
// minute outside: 9999-12-31T23:59:59.999999 at -00:01 is kMax plus 60000000.
TEST(DateTime, ParseRejectsPartsOutOfRange) {
  const std::string utcOut =
      " (microseconds since 1970-01-01T00:00:00Z) is out of range "
      "0001-01-01T00:00:00..9999-12-31T23:59:59.999999";
  const std::pair<std::string, std::string> cases[] = {
      {"2024-13-01T00:00:00Z", "month 13 is out of range 1..12"},
      {"2023-02-29T00:00:00Z", "day 29 is out of range 1..28 in 2023-02"},
      {"2024-04-31T00:00:00Z", "day 31 is out of range 1..30 in 2024-04"},
      {"0000-01-01T00:00:00Z", "year 0 is out of range 1..9999"},
      {"2024-05-01T24:00:00Z", "hour 24 is out of range 0..23"},
      {"2024-05-01T00:60:00Z", "minute 60 is out of range 0..59"},
      {"2024-06-30T23:59:60Z", "second 60 is out of range 0..59"},
      {"2024-05-01T00:00:00+24:00", "offset hour 24 is out of range 0..23"},
      {"2024-05-01T00:00:00-00:60", "offset minute 60 is out of range 0..59"},
      {"0001-01-01T00:00:00+00:01", "UTC time -62135596860000000" + utcOut},
      {"9999-12-31T23:59:59.999999-00:01", "UTC time 253402300859999999" + utcOut},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RejectionOf([&] { static_cast<void>(DateTime::Parse(c.first)); }),
              "DateTime: " + c.second + " in \"" + c.first + "\"");
  }
}

// Equality compares instants and ignores the offset, so 11:00Z equals 12:00+01:00. Streaming a
// value writes its ToString text.
TEST(DateTime, EqualityIsByInstantAndPrintingIsTheTextForm) {
  const DateTime epoch;  // the default: 1970-01-01T00:00:00Z
  EXPECT_EQ(epoch.GetUtcTime(), 0);
  EXPECT_EQ(epoch.GetOffsetMinutes(), 0);
  const DateTime utc(2024, 5, 1, 11, 0, 0);
  const DateTime plusOne(2024, 5, 1, 12, 0, 0, 0, 60);
  EXPECT_TRUE(utc == plusOne);
  EXPECT_FALSE(utc != plusOne);
  EXPECT_TRUE(utc != DateTime(2024, 5, 1, 11, 0, 0, 1));
  std::ostringstream out;
  out << plusOne << ' ' << DateTime::FromUtcTime(-1);
  EXPECT_EQ(out.str(), "2024-05-01T12:00:00+01:00 1969-12-31T23:59:59.999999Z");
}

TEST(DateTime, FromTimePointRoundsDownToTheMicrosecond) {
  using std::chrono::nanoseconds;
  using Clock = std::chrono::system_clock;
  const auto at = [](long long ns) { return Clock::time_point(nanoseconds(ns)); };
  // Nanoseconds are floored, not truncated: -1 ns and -1000 ns both give -1 microsecond, and -1001
  // ns gives -2. ToTimePoint turns the microseconds back into the same instant.
  const std::pair<long long, std::int64_t> cases[] = {
      {0, 0},   {999, 0},    {1000, 1},   {1999, 1},
      {-1, -1}, {-1000, -1}, {-1001, -2}, {1714564800123456789, 1714564800123456},
  };
  for (const auto& [ns, micros] : cases) {
    const DateTime value = Strob::System::FromTimePoint(at(ns));
    EXPECT_EQ(value.GetUtcTime(), micros) << ns;
    EXPECT_EQ(value.GetOffsetMinutes(), 0);
    EXPECT_EQ(Strob::System::ToTimePoint(value), at(micros * 1000)) << ns;
  }
  // The second argument is an offset in minutes, checked against the same -1439..1439 range as the
  // constructor.
  const DateTime local = Strob::System::FromTimePoint(at(1714564800000000000), 120);
  EXPECT_EQ(local.ToString(), "2024-05-01T14:00:00+02:00");
  EXPECT_EQ(RejectionOf([&] { static_cast<void>(Strob::System::FromTimePoint(at(0), 1440)); }),
            "DateTime: offset 1440 is out of range -1439..1439 minutes");
  // The ends of the clock's range lie inside the date-times' range.
  const DateTime last = Strob::System::FromTimePoint(Clock::time_point::max());
  EXPECT_EQ(Strob::System::ToTimePoint(last),
            std::chrono::floor<std::chrono::microseconds>(Clock::time_point::max()));
}

// This test matters only when the clock's span is narrower than 0001..9999; otherwise it is
// skipped. ToTimePoint then refuses, naming the value's own text and the clock's span.
TEST(DateTime, ToTimePointRefusesInstantsTheClockCannotHold) {
  using Clock = std::chrono::system_clock;
  const DateTime first = Strob::System::FromTimePoint(Clock::time_point::min());
  const DateTime last = Strob::System::FromTimePoint(Clock::time_point::max());
  if (first.GetUtcTime() <= kMin && last.GetUtcTime() >= kMax) {
    GTEST_SKIP() << "this clock holds every date-time";
  }
  // Rounding towards the past may take the first instant out of the clock's range.
  const DateTime inFirst = DateTime::FromUtcTime(first.GetUtcTime() + 1);
  EXPECT_NO_THROW(static_cast<void>(Strob::System::ToTimePoint(inFirst)));
  EXPECT_NO_THROW(static_cast<void>(Strob::System::ToTimePoint(last)));
  const std::string range = " is out of range of std::chrono::system_clock " + inFirst.ToString() +
                            ".." + last.ToString();
  for (const DateTime& outside :
       {DateTime::FromUtcTime(kMin), DateTime::FromUtcTime(kMax),
        DateTime::FromUtcTime(first.GetUtcTime() - 1), DateTime::FromUtcTime(last.GetUtcTime() + 1),
        DateTime::FromUtcTime(last.GetUtcTime() + 1, -60)}) {
    EXPECT_EQ(RejectionOf([&] { static_cast<void>(Strob::System::ToTimePoint(outside)); }),
              "DateTime: " + outside.ToString() + range);
  }
}

TEST(BoxedDateTime, ComparesByInstantNotByText) {
  using Boxed = Pyrm::Boxed<DateTime>;
  Strob::Ref<Pyrm::Any> utc(new Boxed(DateTime(2024, 5, 1, 11, 0, 0)));
  Strob::Ref<Pyrm::Any> plusOne(new Boxed(DateTime(2024, 5, 1, 12, 0, 0, 0, 60)));
  Strob::Ref<Pyrm::Any> later(new Boxed(DateTime(2024, 5, 1, 12, 0, 0)));
  // Boxed date-times are equal by instant whichever flag is passed, so differing offsets do not
  // matter.
  EXPECT_TRUE(utc->_IsEqual(plusOne.Get(), false));
  EXPECT_TRUE(plusOne->_IsEqual(utc.Get(), true));
  EXPECT_FALSE(plusOne->_IsEqual(later.Get(), false));

  Pyrm::PropertyDiffSet diffs;
  // Equal instants add nothing to diffs. diffs is still empty when the second call adds to it, so
  // "when" is its only path.
  utc->_DiffProperties(plusOne.Get(), "when", diffs);
  EXPECT_EQ(diffs.Size(), 0u);
  plusOne->_DiffProperties(later.Get(), "when", diffs);
  EXPECT_EQ(kel_test::Paths(diffs), std::vector<std::string>{"when"});
}

}  // namespace
