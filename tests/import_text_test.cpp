// catconv-import's texts, dates and layouts: the helpers every reader uses, as tables of cases.
#include "import_text.hpp"
#include "import_delimited.hpp"
#include "import_detect.hpp"
#include "import_fixed.hpp"
#include "import_time.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace catconv::import {
namespace {

TEST(ImportText, NumberTextsAreWhatCatconvReadsAsWritten) {
    for (const char* yes : {"0", "-1", "+2.5", ".5", "5.", "1.5e3", "1.5E-03", "-0.0000", "123456789.123456789"}) {
        SCOPED_TRACE(yes);
        EXPECT_TRUE(is_number_text(yes));
    }
    for (const char* no : {"", "-", ".", "+.", "1e", "1e+", "1.5d3", "1.5-3", "nan", "inf", "1 2", "1,5", "0x10",
                           "1e12345", "--1", "1.2.3"}) {
        SCOPED_TRACE(no);
        EXPECT_FALSE(is_number_text(no));
    }
}

TEST(ImportText, WholeNumbersAllowOnlyAFractionOfZeros) {
    struct row {
        const char* text;
        std::optional<int> value;
    };
    for (const row& r : std::vector<row>{{"7", 7},
                                         {"07", 7},
                                         {"-3", -3},
                                         {"7.0", 7},
                                         {"7.", 7},
                                         {"7.5", std::nullopt},
                                         {"1e1", std::nullopt},
                                         {".0", std::nullopt},
                                         {"999999999", 999999999},
                                         {"1000000000", std::nullopt}}) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(r.value, whole_number(r.text));
    }
}

TEST(ImportText, ShiftingThePointKeepsEveryDigit) {
    struct row {
        const char* text;
        int places;
        const char* shifted;
    };
    for (const row& r : std::vector<row>{{"10500", -3, "10.500"},
                                         {"5", -3, "0.005"},
                                         {"0.5", -3, "0.0005"},
                                         {"-1200", -3, "-1.200"},
                                         {"1.5e3", -3, "1.5"},
                                         {"123456.789", -3, "123.456789"},
                                         {"0", -3, "0.000"},
                                         {"007.25", 0, "7.25"},
                                         {"59.995", 2, "5999.5"},
                                         {"1e-2", 2, "1"},
                                         {"+2.5E+1", 0, "25"}}) {
        SCOPED_TRACE(r.text);
        std::string out;
        ASSERT_TRUE(shift_point(r.text, r.places, out));
        EXPECT_EQ(r.shifted, out);
    }
    std::string out;
    EXPECT_FALSE(shift_point("1e9999", 0, out));
    EXPECT_FALSE(shift_point("abc", 0, out));
}

TEST(ImportText, HundredthsRoundHalfUpInDecimal) {
    struct row {
        const char* text;
        std::optional<long> value;
    };
    for (const row& r : std::vector<row>{{"59.994", 5999},
                                         {"59.99499999", 5999},
                                         {"59.995", 6000},
                                         {"59.999", 6000},
                                         {"60", 6000},
                                         {"60.5", 6050},
                                         {"0.005", 1},
                                         {"5.9995e1", 6000},
                                         {"-0.1", std::nullopt},
                                         {"x", std::nullopt}}) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(r.value, hundredths(r.text));
    }
}

TEST(ImportTime, GregorianLeapYears) {
    EXPECT_TRUE(is_leap_year(2000));
    EXPECT_TRUE(is_leap_year(2016));
    EXPECT_FALSE(is_leap_year(1900));
    EXPECT_FALSE(is_leap_year(2100));
    EXPECT_FALSE(is_leap_year(2015));
    EXPECT_EQ(29, days_in_month(2000, 2));
    EXPECT_EQ(28, days_in_month(1900, 2));
    EXPECT_EQ(30, days_in_month(2015, 4));
    EXPECT_EQ(31, days_in_month(2015, 12));
    EXPECT_EQ(0, days_in_month(2015, 13));
}

TEST(ImportTime, ReadsIsoDatesAndTimesWithAZeroOffsetOnly) {
    struct row {
        const char* text;
        bool parses;
        bool zone_ok;
        int year, month, day, hour, minute;
        const char* second;
    };
    for (const row& r : std::vector<row>{
             {"2016-12-31T23:59:59.995Z", true, true, 2016, 12, 31, 23, 59, "59.995"},
             {"2016-12-31T23:59:59.995", true, true, 2016, 12, 31, 23, 59, "59.995"},
             {"2016-12-31 23:59:59", true, true, 2016, 12, 31, 23, 59, "59"},
             {"2016-12-31T23:59:59+00:00", true, true, 2016, 12, 31, 23, 59, "59"},
             {"2016-12-31T23:59:59-0000", true, true, 2016, 12, 31, 23, 59, "59"},
             {"2016-12-31T23:59:59+00", true, true, 2016, 12, 31, 23, 59, "59"},
             {"2016-12-31T23:59:59+01:00", true, false, 2016, 12, 31, 23, 59, "59"},
             {"2016-12-31T23:59:59-00:30", true, false, 2016, 12, 31, 23, 59, "59"},
             {"20161231T235959.5Z", true, true, 2016, 12, 31, 23, 59, "59.5"},
             {"2016-12-31T23:59Z", false, true, 0, 0, 0, 0, 0, ""},
             {"2016-12-31", false, true, 0, 0, 0, 0, 0, ""},
             {"16-12-31T23:59:59Z", false, true, 0, 0, 0, 0, 0, ""},
             {"2016-12-31T23:59:59.5.5Z", false, true, 0, 0, 0, 0, 0, ""},
             {"2016-12-31T23:59:59 UTC", false, true, 0, 0, 0, 0, 0, ""},
         }) {
        SCOPED_TRACE(r.text);
        date_parts d;
        time_parts t;
        bool zone_ok = true;
        ASSERT_EQ(r.parses, parse_date_time(r.text, d, t, zone_ok));
        if (!r.parses) continue;
        EXPECT_EQ(r.zone_ok, zone_ok);
        EXPECT_EQ(r.year, d.year);
        EXPECT_EQ(r.month, d.month);
        EXPECT_EQ(r.day, d.day);
        EXPECT_EQ(r.hour, t.hour);
        EXPECT_EQ(r.minute, t.minute);
        EXPECT_EQ(r.second, t.second);
    }
}

TEST(ImportTime, DatesWithTwoDigitYearsSayHowManyDigits) {
    date_parts d;
    ASSERT_TRUE(parse_date("96/02/29", d));
    EXPECT_EQ(2, d.year_digits);
    EXPECT_EQ(96, d.year);
    ASSERT_TRUE(parse_date("2013/07/01", d));
    EXPECT_EQ(4, d.year_digits);
    ASSERT_TRUE(parse_date("19960229", d));
    EXPECT_EQ(1996, d.year);
    EXPECT_FALSE(parse_date("2013-07/01", d));
    EXPECT_FALSE(parse_date("2013-7-1", d));
}

TEST(ImportTime, CalendarFaultsAreNamed) {
    struct row {
        civil_time t;
        const char* fault;
    };
    for (const row& r : std::vector<row>{
             {{1900, 2, 29, 0, 0, "0"}, "1900-02-29 is not a date (1900 is not a leap year)"},
             {{2000, 2, 29, 0, 0, "0"}, ""},
             {{2015, 4, 31, 0, 0, "0"}, "2015-04-31 is not a date"},
             {{2015, 13, 1, 0, 0, "0"}, "month 13 is not a month"},
             {{2015, 1, 0, 0, 0, "0"}, "2015-01-00 is not a date"},
             {{2015, 1, 1, 24, 0, "0"}, "hour 24 is not an hour of a day"},
             {{2015, 1, 1, 0, 60, "0"}, "minute 60 is not a minute of an hour"},
             {{2015, 1, 1, 0, 0, "60.99"}, ""},
             {{2015, 1, 1, 0, 0, "60.995"}, "second 60.995 is not a second of a minute"},
             {{2015, 1, 1, 0, 0, "-1"}, "second -1 is not a second of a minute"},
         }) {
        SCOPED_TRACE(r.fault);
        EXPECT_EQ(r.fault, calendar_fault(r.t));
    }
}

TEST(ImportTime, SixtySecondsCarryThroughTheCalendar) {
    struct row {
        civil_time before;
        bool carried;
        const char* after;
    };
    for (const row& r : std::vector<row>{
             {{2016, 12, 31, 23, 59, "59.995"}, true, "2017-01-01 00:00:00.00"},
             {{2016, 12, 31, 23, 59, "59.999"}, true, "2017-01-01 00:00:00.00"},
             {{2016, 12, 31, 23, 59, "59.994"}, false, "2016-12-31 23:59:59.994"},
             {{2016, 2, 28, 23, 59, "59.995"}, true, "2016-02-29 00:00:00.00"},
             {{2015, 2, 28, 23, 59, "59.995"}, true, "2015-03-01 00:00:00.00"},
             {{1900, 2, 28, 23, 59, "59.995"}, true, "1900-03-01 00:00:00.00"},
             {{2000, 2, 28, 23, 59, "59.995"}, true, "2000-02-29 00:00:00.00"},
             {{2016, 4, 30, 23, 59, "59.995"}, true, "2016-05-01 00:00:00.00"},
             {{2016, 4, 30, 22, 59, "59.995"}, true, "2016-04-30 23:00:00.00"},
             {{2016, 4, 30, 22, 58, "59.995"}, true, "2016-04-30 22:59:00.00"},
             {{1999, 12, 31, 23, 59, "60.5"}, true, "2000-01-01 00:00:00.50"},
             {{1999, 12, 31, 23, 59, "60.004"}, true, "2000-01-01 00:00:00.00"},
         }) {
        civil_time t = r.before;
        SCOPED_TRACE(to_text(t));
        EXPECT_EQ(r.carried, carry_sixty_seconds(t));
        EXPECT_EQ(r.after, to_text(t));
    }
}

TEST(ImportLayout, CellsFollowRfc4180Quoting) {
    struct row {
        const char* record;
        std::vector<std::string> cells;
    };
    for (const row& r : std::vector<row>{
             {"a,b,c", {"a", "b", "c"}},
             {" a , b ,c ", {"a", "b", "c"}},
             {"a,,c", {"a", "", "c"}},
             {"\"a, b\",c", {"a, b", "c"}},
             {"\"say \"\"hi\"\"\",x", {"say \"hi\"", "x"}},
             {"\"two\nlines\",x", {"two\nlines", "x"}},
             {"\"\",x", {"", "x"}},
             {"a,", {"a", ""}},
         }) {
        SCOPED_TRACE(r.record);
        std::vector<std::string_view> cells;
        std::string scratch;
        split_cells(r.record, ',', true, static_cast<std::size_t>(-1), cells, scratch);
        EXPECT_EQ(r.cells, std::vector<std::string>(cells.begin(), cells.end()));
    }
}

TEST(ImportLayout, HeaderNamesAreMatchedWithoutCaseOrPadding) {
    EXPECT_EQ(field::latitude, column_field("  LAT  "));
    EXPECT_EQ(field::longitude, column_field("Longitude"));
    EXPECT_EQ(field::depth, column_field("Depth/km"));
    EXPECT_EQ(field::magnitude, column_field("MAG"));
    EXPECT_EQ(field::time, column_field("time"));
    EXPECT_EQ(field::date, column_field("DATE      "));
    EXPECT_EQ(field::decimal_year, column_field("decimal_year"));
    EXPECT_EQ(std::nullopt, column_field("magType"));
    EXPECT_EQ(std::nullopt, column_field("depthError"));
}

TEST(ImportLayout, FortranFormatsAndRangesGiveTheColumns) {
    std::vector<fixed_field> fields;
    std::string error;
    ASSERT_TRUE(parse_fixed("(I4,4I3,F6.2,F9.4,F10.4,F7.2,F6.2)", fields, error)) << error;
    ASSERT_EQ(10U, fields.size());
    EXPECT_EQ(field::year, fields[0].name);
    EXPECT_EQ(field::second, fields[5].name);
    EXPECT_EQ(16U, fields[5].begin);
    EXPECT_EQ(22U, fields[5].end);
    EXPECT_EQ(2, fields[5].implied_decimals);
    EXPECT_EQ(field::magnitude, fields[9].name);
    EXPECT_EQ(48U, fields[9].begin);

    ASSERT_TRUE(parse_fixed("(A5,1X,F8.4,2X,F9.4):-,latitude,longitude", fields, error)) << error;
    ASSERT_EQ(2U, fields.size());
    EXPECT_EQ(6U, fields[0].begin);
    EXPECT_EQ(16U, fields[1].begin);

    ASSERT_TRUE(parse_fixed("latitude=1-8,longitude=9-17.4", fields, error)) << error;
    EXPECT_EQ(0U, fields[0].begin);
    EXPECT_EQ(8U, fields[0].end);
    EXPECT_EQ(-1, fields[0].implied_decimals);
    EXPECT_EQ(4, fields[1].implied_decimals);

    for (const char* bad : {"(I4,F6.2)", "(I4,Q3)", "(I4", "latitude=0-3,longitude=4-5", "latitude=5-3,longitude=6",
                            "height=1-2,latitude=3-4,longitude=5-6", "(F8.4,F9.4):latitude",
                            "(F8.4,F9.4):latitude,longitude,depth", "depth=1-4"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parse_fixed(bad, fields, error));
        EXPECT_NE("", error);
    }
}

TEST(ImportLayout, ImpliedDecimalsAsFortranReadsThem) {
    const fixed_field f{field::depth, 0, 6, 2};
    std::string scratch;
    struct row {
        const char* field_text;
        const char* value;
    };
    for (const row& r : std::vector<row>{{"  1234", "12.34"},
                                         {"   -5", "-0.05"},
                                         {" 12.5", "12.5"},
                                         {"      ", ""},
                                         {"   7", "0.07"},
                                         {"12e3", "0.12e3"}}) {
        SCOPED_TRACE(r.field_text);
        EXPECT_EQ(r.value, fixed_text(r.field_text, f, scratch));
    }
}

TEST(ImportDetect, RecognisesEachFormatFromItsFirstLines) {
    struct row {
        const char* head;
        std::optional<source_format> format;
    };
    for (const row& r : std::vector<row>{
             {"<?xml version=\"1.0\"?>\n<q:quakeml>", source_format::quakeml},
             {"<q:quakeml xmlns:q=\"x\">", source_format::quakeml},
             {"<pre>\nDATA_TYPE EVENT_CATALOGUE\n  EVENTID,TYPE,DATE,TIME,LAT,LON,DEPTH,MAG\n1,ke,2016-01-01,",
              source_format::csv},
             {"time,latitude,longitude,depth,mag\n", source_format::csv},
             {"\xEF\xBB\xBFtime,latitude,longitude\n", source_format::csv},
             {"#EventID|Time|Latitude|Longitude|Depth/km|MagType|Magnitude\n", source_format::fdsn_text},
             {"1 2 3 4\n", std::nullopt},
             {"latitude,longitude\n", std::nullopt},
         }) {
        SCOPED_TRACE(r.head);
        std::string why;
        EXPECT_EQ(r.format, recognise(r.head, false, false, why));
    }
    std::string why;
    EXPECT_EQ(source_format::columns, recognise("1 2 3\n", true, false, why));
    EXPECT_EQ(source_format::fixed, recognise("1 2 3\n", false, true, why));
}

}  // namespace
}  // namespace catconv::import
