/*
 * Checks the conversions of a number or a time from the text an app sends to the text and the
 * moment kept for it. Accepted values are compared as exact strings, so digits and trailing zeros
 * count, and refused ones are listed as empty strings.
 */
#include "lib/phone/report_values.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnwick {
namespace {

// The point moves through the digits as text, with zeros filling the gaps: 5.0E-4 moves it four
// places left to give 0.00050, keeping the sent zero, and 1.5E+2 moves it past the last digit to
// give 150. An exponent as large as 1e999 is refused, though it is well formed.
TEST(Decimal, KeepsTheDigitsSentAndMovesAnExponentsPointIntoThem) {
  const struct {
    const char* sent;
    const char* plain;  // "" for none
  } cases[] = {
      {"51.5012300", "51.5012300"},
      {"-0.1246254", "-0.1246254"},
      {"0", "0"},
      {"-180", "-180"},
      {"5.0E-4", "0.00050"},
      {"1e-05", "0.00001"},
      {"-1.0E-5", "-0.000010"},
      {"5.15e1", "51.5"},
      {"1.5E+2", "150"},
      {"12E0", "12"},
      {"0.5e-0", "0.5"},
      {"", ""},
      {"-", ""},
      {"+1", ""},
      {"1.", ""},
      {".5", ""},
      {"1.5.2", ""},
      {"NaN", ""},
      {"inf", ""},
      {"0x1p3", ""},
      {" 1", ""},
      {"1 ", ""},
      {"1e", ""},
      {"1e999", ""},
      {"1,5", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    const auto plain = report_values::decimal(c.sent);
    EXPECT_EQ(plain.value_or(""), c.plain);
  }
}

// Ranges and leap seconds are judged after the zone is taken off. 2015-07-01T01:59:60.5+02:00 is
// 23:59:60.5 UTC on 30 June, the end of a month, so it passes and is written as 00:00:00.5 on 1
// July. Likewise half past midnight at +01:00 on the first day of year 0 falls before that year
// and is refused.
TEST(Times, UnixAndIsoTimesInUtcWithTheFractionSent) {
  const struct {
    const char* sent;
    const char* date;  // "" for none
    const char* time;
  } cases[] = {
      {"1765990920", "2025-12-17", "17:02:00"},
      {"1765990920.5", "2025-12-17", "17:02:00.5"},
      {"1765990920123", "2025-12-17", "17:02:00.123"},
      {"1765990920003", "2025-12-17", "17:02:00.003"},
      {"951782400", "2000-02-29", "00:00:00"},  // a leap day
      {"2025-12-17T17:02:00.000Z", "2025-12-17", "17:02:00.000"},
      {"2025-12-17T17:05:00Z", "2025-12-17", "17:05:00"},
      {"2025-12-18T01:02:00+08:00", "2025-12-17", "17:02:00"},
      {"2025-12-17T12:32:00.25-0430", "2025-12-17", "17:02:00.25"},
      {"2025-12-31T23:30:00-01", "2026-01-01", "00:30:00"},
      {"2025-12-17T17:02:00", "", ""},  // no zone
      {"2025-02-29T00:00:00Z", "", ""},
      {"2025-12-17T24:00:00Z", "", ""},
      // Seconds past 59, but for a leap second, written as the second after it.
      {"2025-12-17T17:02:99Z", "", ""},
      {"2025-12-17T23:59:75Z", "", ""},
      {"2025-12-17T17:02:60Z", "", ""},
      {"2025-12-17T23:59:60Z", "", ""},  // the end of no month
      {"2016-12-31T23:59:60Z", "2017-01-01", "00:00:00"},
      {"2015-07-01T01:59:60.5+02:00", "2015-07-01", "00:00:00.5"},
      // The years a date's four digits write, in UTC.
      {"0000-01-01T00:00:00Z", "0000-01-01", "00:00:00"},
      {"9999-12-31T23:59:59Z", "9999-12-31", "23:59:59"},
      {"0000-01-01T00:30:00+01:00", "", ""},
      {"9999-12-31T23:30:00-01:00", "", ""},
      {"2025-12-17T17:02Z", "", ""},
      {"2025-12-17 17:02:00Z junk", "", ""},
      {"-1", "", ""},
      {"1765990920123.5", "", ""},
      {"253402300800000", "", ""},  // the year 10000, in milliseconds
      {"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    const auto time = report_values::any_time(c.sent);
    EXPECT_EQ(time ? time->date : "", c.date);
    EXPECT_EQ(time ? time->time : "", c.time);
  }
}

TEST(Times, OrderByTheMomentNotTheText) {
  // This is 16:00 UTC, an hour before the other, although its text sorts after it.
  const auto earlier = report_values::iso_time("2025-12-17T18:00:00+02:00");
  const auto later = report_values::iso_time("2025-12-17T17:00:00Z");
  ASSERT_TRUE(earlier && later);
  EXPECT_LT(earlier->at, later->at);
  // Within the same second only the fraction can decide, so the moment must not be cut to whole
  // seconds.
  EXPECT_LT(report_values::iso_time("2025-12-17T17:00:00.5Z")->at,
            report_values::iso_time("2025-12-17T17:00:00.75Z")->at);
}

}  // namespace
}  // namespace tarnwick
