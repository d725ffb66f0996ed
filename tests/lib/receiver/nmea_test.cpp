/*
 * Checks the way from raw receiver bytes to sentences with position, date and time, and the
 * correction of dates that GPS week rollovers have set back. Most tests feed bytes to a Framer,
 * drain the sentences it yields and turn each into one line of text, so that whole runs compare as
 * lists of strings. The same input is given at once and byte by byte, and a recorded stream is
 * also split at every place. The rollover tests call their date function directly, then on dates
 * taken from parsed sentences.
 */
#include "lib/receiver/nmea.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/golden.h"
#include "support/nmea_sentence.h"

namespace tarnwick::nmea {
namespace {

using namespace std::string_literals;

// "$body*hh\r\n" with the checksum worked out.
std::string line(std::string_view body) { return testing::nmea_sentence(body); }

// `fields` is what follows the address and its comma. The checksum is worked out over it, so a
// sentence with bad fields still passes the checksum and reaches the field checks.
std::string rmc(std::string_view fields) { return line("GPRMC,"s.append(fields)); }

// One sentence as a line of text: address, then latitude, longitude, date and
// time, "-" for each that is missing.
std::string summary(const Sentence& s) {
  // A value that is present but empty would print as nothing, and so differs from a missing one.
  const auto value = [](const std::optional<std::string>& v) { return v ? *v : "-"s; };
  return s.talker + s.type + " " + value(s.latitude) + " " + value(s.longitude) + " " +
         value(s.date) + " " + value(s.time);
}

// Takes sentences until none is ready. An unfinished line stays in the framer, so this can be
// called again after more bytes are fed.
std::vector<std::string> drain(Framer& framer) {
  std::vector<std::string> out;
  while (auto sentence = framer.next()) out.push_back(summary(*sentence));
  return out;
}

std::vector<std::string> frame_whole(const std::string& bytes) {
  Framer framer;
  framer.feed(bytes);
  return drain(framer);
}

// Drains after each byte, so a sentence given out too early or twice shows up. The view points at
// the loop variable, which changes with the next byte, so the framer has to keep its own copy of
// what it needs.
std::vector<std::string> frame_bytewise(const std::string& bytes) {
  Framer framer;
  std::vector<std::string> out;
  for (char c : bytes) {
    framer.feed(std::string_view(&c, 1));
    for (auto& s : drain(framer)) out.push_back(std::move(s));
  }
  return out;
}

// 4807.038 is 48 degrees and 7.038 minutes: 7.038 / 60 = 0.1173, hence 48.11730. 01131.000 is 11 +
// 31 / 60 = 11.51667. The result has two more decimals than the minutes were sent with, here five
// for three.
const std::string munich = "GPRMC 48.11730 11.51667 1994-03-23 12:35:19";
// Ends in "*6A" and CR LF. Cases below cut two characters to lose the line end, or five to lose
// the checksum as well.
const std::string munich_rmc = rmc("123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W");

// `expected` has one summary for each sentence yielded, in order. A dropped line leaves no entry,
// while a sentence that is kept with bad fields leaves one with "-" in their place.
struct Case {
  std::string name;
  std::string input;
  std::vector<std::string> expected;
};

std::vector<Case> cases() {
  const std::string fix = "123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W";
  // The builders below change one value of a sound sentence and leave the rest, so a bad value
  // must go missing alone and the others still be read.
  const auto with_lat = [](std::string lat, std::string ns) {
    return rmc("123519,A," + lat + "," + ns + ",01131.000,E,022.4,084.4,230394,,");
  };
  const auto with_lon = [](std::string lon, std::string ew) {
    return rmc("123519,A,4807.038,N," + lon + "," + ew + ",022.4,084.4,230394,,");
  };
  // The fields for speed and course are left empty here and in the date builder, which must not
  // stop the rest from being read.
  const auto with_time = [](std::string time) {
    return rmc(time + ",A,4807.038,N,01131.000,E,,,230394,,");
  };
  const auto with_date = [](std::string date) {
    return rmc("123519,A,4807.038,N,01131.000,E,,," + date + ",,");
  };
  // The counterparts of the builders above: the summary expected when only the one value differs.
  // Pass "-" where it should be missing.
  const auto lat_of = [](std::string lat) {
    return "GPRMC " + lat + " 11.51667 1994-03-23 12:35:19";
  };
  const auto lon_of = [](std::string lon) {
    return "GPRMC 48.11730 " + lon + " 1994-03-23 12:35:19";
  };
  const auto time_of = [](std::string time) {
    return "GPRMC 48.11730 11.51667 1994-03-23 " + time;
  };
  // The two digits of the year are split between 68 and 69: 311268 is 2068-12-31 and 010169 is
  // 1969-01-01.
  const auto date_of = [](std::string date) {
    return "GPRMC 48.11730 11.51667 " + date + " 12:35:19";
  };
  // Has no checksum, which by itself would not get a line dropped, as another case shows.
  std::string no_line_end = "$GPTXT," + std::string(400, 'A');
  // The filler alone is as long as the bound, so the line is over it whatever its value. The
  // checksum is right, which leaves the length as the only ground for dropping it.
  std::string long_line = line("GPTXT," + std::string(Framer::max_line, 'A'));
  // "$", the body, "*hh": the bound exactly, and one byte more.
  const auto text_of_length = [](std::size_t length) {
    // The fixed parts take 10 characters and the filler makes up the rest, so for a length of 80
    // there are 70 of it. CR LF is not counted in the bound. `length` must be at least 10, or the
    // subtraction would wrap round.
    return line("GPTXT," + std::string(length - std::strlen("$GPTXT,*hh"), 'A'));
  };

  // A "$" inside a line starts a new sentence. What came before it is kept only if it already has
  // its checksum: two whole sentences run together give both, a start that breaks off gives none,
  // even with a fix in it. At a line end a sentence without a checksum is read. Minutes round to
  // nearest: 0.001 / 60 = 0.0000167 gives 0.00002. The latitude "4807,038" holds a comma, which
  // moves each later field on by one, so longitude and date go missing with it while the time
  // before it stays.
  return {
      // Framing.
      {"crlf_line", munich_rmc, {munich}},
      {"lf_only_and_cr_only",
       line("GPZDA,1") + "x" + munich_rmc.substr(0, munich_rmc.size() - 2) + "\r" +
           munich_rmc.substr(0, munich_rmc.size() - 2) + "\n",
       {"GPZDA - - - -", munich, munich}},
      {"junk_before_dollar", "\x01\xff garbage, more," + munich_rmc, {munich}},
      {"second_dollar_drops_the_broken_start", "$GPRMC,1235" + munich_rmc, {munich}},
      {"broken_start_with_its_own_fix_is_dropped",
       "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394" + munich_rmc,
       {munich}},
      {"two_sentences_run_together",
       munich_rmc.substr(0, munich_rmc.size() - 2) + munich_rmc,
       {munich, munich}},
      {"blank_lines_between", "\r\n\r\n" + munich_rmc + "\n\n" + munich_rmc, {munich, munich}},
      {"line_that_never_ends_is_dropped", no_line_end + "\r\n" + munich_rmc, {munich}},
      {"line_over_the_bound_is_dropped", long_line + munich_rmc, {munich}},
      {"line_of_exactly_the_bound_is_read", text_of_length(Framer::max_line), {"GPTXT - - - -"}},
      {"line_one_byte_over_the_bound_is_dropped",
       text_of_length(Framer::max_line + 1) + munich_rmc,
       {munich}},
      {"unfinished_last_line_waits", munich_rmc + munich_rmc.substr(0, 20), {munich}},
      // Checksums.
      {"no_checksum_is_read", "$" + munich_rmc.substr(1, munich_rmc.size() - 6) + "\r\n", {munich}},
      {"lower_case_checksum",
       "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6a\r\n",
       {munich}},
      {"wrong_checksum",
       "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6B\r\n",
       {}},
      {"corrupted_byte",
       "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,E*6A\r\n",
       {}},
      {"bare_star", "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*\r\n", {}},
      {"one_digit_checksum",
       "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6\r\n",
       {}},
      {"three_digit_checksum",
       "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A0\r\n",
       {}},
      {"non_hex_checksum",
       "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6G\r\n",
       {}},
      // Talkers and layouts.
      {"any_talker",
       line("GN" + ("RMC," + fix)) + line("GL" + ("RMC," + fix)) + line("GA" + ("RMC," + fix)) +
           line("GB" + ("RMC," + fix)) + line("BD" + ("RMC," + fix)) + line("GQ" + ("RMC," + fix)) +
           line("GI" + ("RMC," + fix)),
       {"GNRMC 48.11730 11.51667 1994-03-23 12:35:19",
        "GLRMC 48.11730 11.51667 1994-03-23 12:35:19",
        "GARMC 48.11730 11.51667 1994-03-23 12:35:19",
        "GBRMC 48.11730 11.51667 1994-03-23 12:35:19",
        "BDRMC 48.11730 11.51667 1994-03-23 12:35:19",
        "GQRMC 48.11730 11.51667 1994-03-23 12:35:19",
        "GIRMC 48.11730 11.51667 1994-03-23 12:35:19"}},
      {"rmc_nmea_2_3_and_4_1_and_extra_fields",
       rmc(fix + ",A") + rmc(fix + ",D,V") + rmc(fix + ",A,V,extra,7"),
       {munich, munich, munich}},
      {"rmc_cut_short_lacks_the_date",
       rmc("123519,A,4807.038,N,01131.000,E"),
       {"GPRMC 48.11730 11.51667 - 12:35:19"}},
      {"rmc_without_fix",
       rmc("095957.00,V,,,,,,,170524,,,N,V"),
       {"GPRMC - - 2024-05-17 09:59:57.00"}},
      {"gga_has_no_date",
       line("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"),
       {"GPGGA 48.11730 11.51667 - 12:35:19"}},
      {"gll_has_no_date",
       line("GPGLL,4916.45,N,12311.12,W,225444,A"),
       {"GPGLL 49.2742 -123.1853 - 22:54:44"}},
      {"zda_has_no_position",
       line("GPZDA,201530.00,04,07,2002,00,00"),
       {"GPZDA - - 2002-07-04 20:15:30.00"}},
      {"other_types_carry_nothing",
       line("GPGSV,1,1,01,05,42,289,31") + line("PUBX,00,123519"),
       {"GPGSV - - - -", "PUBX - - - -"}},
      // Latitude and longitude.
      {"south_and_west_are_negative",
       with_lat("3351.8310", "S") + with_lon("00030.000", "W"),
       {lat_of("-33.863850"), lon_of("-0.50000")}},
      {"receiver_precision_is_kept",
       with_lat("4807.03812345", "N") + with_lat("4807", "N"),
       {lat_of("48.1173020575"), lat_of("48.12")}},
      {"minutes_round_to_nearest",
       with_lat("0000.001", "N") + with_lat("0000.002", "N"),
       {lat_of("0.00002"), lat_of("0.00003")}},
      {"zero_south_has_no_sign", with_lat("0000.000", "S"), {lat_of("0.00000")}},
      {"poles_and_antimeridian",
       with_lat("9000.000", "S") + with_lon("18000.0000", "E"),
       {lat_of("-90.00000"), lon_of("180.000000")}},
      {"beyond_90_or_180_is_missing",
       with_lat("9000.001", "N") + with_lat("9100.000", "N") + with_lon("18000.001", "W") +
           with_lon("18100.000", "E"),
       {lat_of("-"), lat_of("-"), lon_of("-"), lon_of("-")}},
      {"sixty_minutes_is_missing",
       with_lat("4860.000", "N") + with_lon("01160.000", "E"),
       {lat_of("-"), lon_of("-")}},
      {"bad_hemisphere_is_missing",
       with_lat("4807.038", "n") + with_lat("4807.038", "E") + with_lat("4807.038", "") +
           with_lon("01131.000", "N") + with_lon("01131.000", "EW"),
       {lat_of("-"), lat_of("-"), lat_of("-"), lon_of("-"), lon_of("-")}},
      {"non_digits_are_missing",
       with_lat("48O7.038", "N") + with_lat("4807.03a", "N") + with_lat("-4807.038", "N") +
           with_lat("4807.", "N") + with_lat("4807,038", "N") + with_lat("4807.0 8", "N") +
           with_lat("4807.0381234567891", "N"),
       {lat_of("-"), lat_of("-"), lat_of("-"), lat_of("-"), "GPRMC - - - 12:35:19", lat_of("-"),
        lat_of("-")}},
      {"wrong_degree_width_is_missing",
       with_lat("04807.038", "N") + with_lon("1131.000", "E"),
       {lat_of("-"), lon_of("-")}},
      {"empty_position_is_missing",
       with_lat("", "") + with_lon("", ""),
       {lat_of("-"), lon_of("-")}},
      // Time and date.
      {"time_fraction_as_sent",
       with_time("123519.25") + with_time("000000.250"),
       {time_of("12:35:19.25"), time_of("00:00:00.250")}},
      {"leap_second", with_time("235960"), {time_of("23:59:60")}},
      {"impossible_time_is_missing",
       with_time("243519") + with_time("126019") + with_time("123561") + with_time("12351") +
           with_time("123519.") + with_time("123519.2x") + with_time("12:351"),
       {time_of("-"), time_of("-"), time_of("-"), time_of("-"), time_of("-"), time_of("-"),
        time_of("-")}},
      {"two_digit_years",
       with_date("010169") + with_date("311299") + with_date("010100") + with_date("311268"),
       {date_of("1969-01-01"), date_of("1999-12-31"), date_of("2000-01-01"),
        date_of("2068-12-31")}},
      {"leap_day",
       with_date("290224") + with_date("290200") + with_date("290223"),
       {date_of("2024-02-29"), date_of("2000-02-29"), date_of("-")}},
      {"impossible_date_is_missing",
       with_date("320124") + with_date("310424") + with_date("001324") + with_date("000124") +
           with_date("010024") + with_date("1224") + with_date("01012024"),
       {date_of("-"), date_of("-"), date_of("-"), date_of("-"), date_of("-"), date_of("-"),
        date_of("-")}},
      // Malformed input of every kind.
      {"markup_never_reaches_a_value",
       rmc("<b>,A,<kml>,N,01131.000,E,,,230394,,") + rmc("123519,A,4807.038,N,&amp;,E,,,2303<4,,"),
       {"GPRMC - 11.51667 1994-03-23 -", "GPRMC 48.11730 - - 12:35:19"}},
      {"binary_byte_inside_is_dropped",
       "$GPRMC,123519,A,4807.038,N,01131\x80.000,E,022.4,084.4,230394,003.1,W\r\n" + munich_rmc,
       {munich}},
      {"nul_padding",
       std::string(64, '\0') + munich_rmc + std::string(3, '\0') + munich_rmc,
       {munich, munich}},
      {"nul_inside_is_dropped", "$GPRMC,123519\0,A\r\n"s + munich_rmc, {munich}},
      {"terminal_escapes",
       "\x1b[2J\x1b]0;title\x07" + munich_rmc +
           "$GPRMC,\x1b[31m123519,A,4807.038,N,01131.000,E,,,230394,,\r\n",
       {munich}},
      {"reserved_characters_are_dropped",
       line("GPTXT,01,01,02,a!b") + line("GPTXT,a\\b") + line("GPTXT,a~b") + line("GPTXT,a^21b"),
       {"GPTXT - - - -"}},
      {"bad_address_is_dropped",
       line("gprmc,1") + line("GP,1") + line("GPRMCX,1") + line("12RMC,1") + line("") + "$\r\n" +
           line("GPR-C,1") + line("PABCDEFGHI,1"),
       {}},
      {"address_without_fields", line("GPRMC"), {"GPRMC - - - -"}},
  };
}

// GoogleTest finds this by argument lookup and prints the name in failures, in place of the raw
// bytes of the input.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class Framing : public ::testing::TestWithParam<Case> {};

// Each case runs both ways against the same list, so the result may not depend on where a read
// ends.
TEST_P(Framing, YieldsTheSentencesWholeOrByteByByte) {
  const Case& c = GetParam();
  EXPECT_EQ(frame_whole(c.input), c.expected);
  EXPECT_EQ(frame_bytewise(c.input), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Reader, Framing, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           // GoogleTest needs names that are unique and made of letters, digits
                           // and underscores, so the names in the table must keep to that.
                           return info.param.name;
                         });

// A receiver's cold start and first fixes, as serial reads hand them over: at
// every split into two reads, the same sentences come out.
TEST(ReceiverStream, SameSentencesAtEverySplit) {
  const std::string stream = testing::golden("receiver.nmea");
  // With an empty stream the comparisons of split reads further down would hold without testing
  // anything.
  ASSERT_FALSE(stream.empty());
  const std::vector<std::string> whole = frame_whole(stream);

  std::vector<std::string> fixes;
  for (const std::string& s : whole) {
    // A missing latitude, longitude or date stands as a lone "-" between spaces. The minus of a
    // western longitude has a digit after it, so such fixes are kept.
    if (s.find(" - ") == std::string::npos && s.starts_with("GNRMC")) fixes.push_back(s);
  }
  // Counts all the sentences, not just the fixes, so one lost or doubled in any other type is
  // noticed too.
  EXPECT_EQ(whole.size(), 32u);
  EXPECT_EQ(fixes, (std::vector<std::string>{
                       "GNRMC 51.5129003 -0.0872652 2024-05-17 09:59:59.00",
                       "GNRMC 51.5129025 -0.0872670 2024-05-17 10:00:00.00",
                       "GNRMC 51.5129052 -0.0872692 2024-05-17 10:00:01.00",
                   }));

  // Both ends are included: at 0 and at the full size one of the two reads is empty, which must
  // change nothing.
  for (std::size_t split = 0; split <= stream.size(); ++split) {
    // A new framer for each split, so nothing left over from the one before can complete a
    // sentence.
    Framer framer;
    framer.feed(std::string_view(stream).substr(0, split));
    std::vector<std::string> got = drain(framer);
    framer.feed(std::string_view(stream).substr(split));
    for (auto& s : drain(framer)) got.push_back(std::move(s));
    // Stops at the first split that fails, since a fault in joining reads would otherwise be
    // reported again and again.
    ASSERT_EQ(got, whole) << "split at byte " << split;
  }
  EXPECT_EQ(frame_bytewise(stream), whole);
}

// `date` is what the receiver sent, `not_before` the floor, the earliest day it can really be.
struct Rollover {
  std::string date, not_before, expected;
};

// Dates before and after the floor, one and two rollovers behind, the last
// two rollovers' own days.
TEST(WeekRollover, MovesDatesBeforeTheFloorOnBy1024Weeks) {
  // 1024 weeks are 7168 days, and they are added until the date is no longer before the floor.
  // 2007-05-03 becomes 2026-12-17 in one step. 2007-04-16 becomes 2026-11-30, still a day short of
  // the floor, so a second step takes it to 2046-07-16. A date on the floor or after it stays as
  // it is, however far ahead.
  const std::vector<Rollover> table = {
      {"2026-12-17", "2026-12-01", "2026-12-17"},  // after the floor
      {"2026-12-01", "2026-12-01", "2026-12-01"},  // on it
      {"2030-01-01", "2026-12-01", "2030-01-01"},
      {"2007-05-03", "2026-12-01", "2026-12-17"},  // one rollover behind
      {"2007-04-17", "2026-12-01", "2026-12-01"},
      {"2007-04-16", "2026-12-01", "2046-07-16"},  // a day before the floor, once moved
      {"1988-01-01", "2026-12-01", "2027-04-02"},  // two behind
      {"1980-01-06", "2019-04-07", "2019-04-07"},  // the last rollover's day
      {"1980-01-06", "1999-08-22", "1999-08-22"},  // the one before
      {"1999-08-21", "1999-08-22", "2019-04-06"},
      {"2000-02-29", "2019-04-07", "2019-10-15"},  // from a leap day
      {"2024-02-29", "2019-04-07", "2024-02-29"},
  };
  for (const Rollover& r : table)
    EXPECT_EQ(after_week_rollovers(r.date, r.not_before), r.expected)
        << r.date << " not before " << r.not_before;
}

// RMC's two-digit year and ZDA's four-digit one alike.
TEST(WeekRollover, AppliesToTheDatesOfRmcAndZda) {
  // Both sentences say 3 May 2007, RMC as 030507 and ZDA with the year in full, and both must
  // reach the same corrected day.
  for (const std::string& sentence :
       {rmc("123519,A,4807.038,N,01131.000,E,022.4,084.4,030507,003.1,W"),
        line("GPZDA,123519.00,03,05,2007,00,00")}) {
    // parse_sentence gets the line without its end, so the CR LF that the helper adds is cut off.
    const auto parsed = parse_sentence(sentence.substr(0, sentence.size() - 2));
    // Checks the sentence before its date, and both before the date is dereferenced below.
    ASSERT_TRUE(parsed && parsed->date) << sentence;
    EXPECT_EQ(after_week_rollovers(*parsed->date, "2026-12-01"), "2026-12-17") << sentence;
  }
}

}  // namespace
}  // namespace tarnwick::nmea
