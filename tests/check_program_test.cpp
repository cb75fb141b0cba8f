// The catalogue check, end to end: the built catconv-check on small catalogues, each with its
// exact report, summary and status; its options, standard input, its JSON form parsed back, and
// files it cannot read. And the check against the converter on the same catalogues.
#include "check_report.hpp"
#include "process_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <iconv.h>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <thread>
#include <variant>

namespace catconv::test {
namespace {

// A catalogue and all that the check must say about it. The table is used twice: for the exact
// reports, and to compare the number of events with the lines that catconv itself writes.
struct catalogue_case {
    const char* name;
    // A string and not a pointer, because the gzip and ELF cases hold zero bytes and give their
    // length explicitly; a C string would end at the first of them.
    std::string fort10;
    // The exact report, in the order the check prints its findings. That order is not by column:
    // in the precision case second comes first, at column 42, then latitude at 4 and magnitude at
    // 27.
    std::string report;
    // One line with its line feed. Losses are broken down in brackets by their cause, and parts
    // such as headers or text lines appear when there are some.
    std::string summary;
    // 0 for a catalogue without findings, else 1: under the default gate a warning fails it as an
    // error does. No case here ends with 2, which is for files that cannot be read and bad usage.
    int status;
};

// A trace of the short line that merges: "1 2 3 4 5" gives five values, and the next line's first
// five complete the record. They take ten columns, so the values thrown away start at column 11,
// hence 2:11 and "leaves 5 values". The event counts as lost and the merged one as changed. A
// catalogue added here must also be one that catconv ends with status 0, as
// CountsTheEventsTheConverterWrites runs it too.
const catalogue_case catalogues[] = {
    {"a clean catalogue", "1 2 3 4 5 6 7 8 9 10\n-116.5 33.9 2009.5321 7 14 3.2 10.5 5 30 12.34\n", "",
     "fort.10: 2 lines, 2 events converted, 0 lost, 0 changed\n", 0},
    {"a header line", "lon lat year\n1 2 3 4 5 6 7 8 9 10\n",
     "fort.10:1:1: warning: a header line, likely: skipped [header]\n",
     "fort.10: 2 lines, 1 event converted, 0 lost, 0 changed, 1 header\n", 1},
    {"a short line merges with the next", "1 2 3 4 5\n1 2 3 4 5 6 7 8 9 10\n",
     "fort.10:2:11: error: record spans lines 1-2 and leaves 5 values on line 2 after its tenth, which are thrown "
     "away: an event on those lines is merged into this one and lost [merged]\n",
     "fort.10: 2 lines, 1 event converted, 1 lost (1 merged), 1 changed\n", 1},
    {"one value left over", "1 2 3 4 5 6 7 8 9\n10 11\n",
     "fort.10:2:4: error: record spans lines 1-2 and leaves 1 value on line 2 after its tenth, which are thrown "
     "away: an event on those lines is merged into this one and lost [merged]\n",
     "fort.10: 2 lines, 1 event converted, 1 lost (1 merged), 1 changed\n", 1},
    {"a record over three lines and a blank one", "1 2 3\n\n4 5 6\n7 8 9 10\n1 2 3 4 5 6 7 8 9 10\n",
     "fort.10:1:1: warning: record spans lines 1-4: its first line holds 3 of 10 values, the lines after it the rest "
     "[spanning]\n",
     "fort.10: 5 lines, 2 events converted, 0 lost, 1 changed\n", 1},
    {"a record wrapped exactly", "-116.5 -33.9 2009.5 7 2\n3.0 5.0 12 0 1\n",
     "fort.10:1:1: warning: record spans lines 1-2: its first line holds 5 of 10 values, the lines after it the rest "
     "[spanning]\n",
     "fort.10: 2 lines, 1 event converted, 0 lost, 1 changed\n", 1},
    {"a wrapped record and a comment after it", "1 2 3 4 5\n6 7 8 9 10 # end\n",
     "fort.10:1:1: warning: record spans lines 1-2: its first line holds 5 of 10 values, the lines after it the rest "
     "[spanning]\nfort.10:2:12: warning: text after the tenth value is ignored (are the values shifted?) "
     "[trailing-text]\n",
     "fort.10: 2 lines, 1 event converted, 0 lost, 1 changed\n", 1},
    {"comments, a title and a second header",
     "# relocated 2019\n1 2 2009 4 5 6 7 8 9 10\nEVENT CATALOGUE 2009\n  lon lat\n",
     "fort.10:1:1: warning: a line of text, not a record (a comment, a title?): skipped [text-line]\nfort.10:3:1: "
     "warning: a line of text, not a record (a comment, a title?): skipped [text-line]\nfort.10:4:3: warning: a line "
     "of text, not a record (a comment, a title?): skipped [text-line]\n",
     "fort.10: 4 lines, 1 event converted, 0 lost, 0 changed, 3 text lines\n", 1},
    {"a blank line of a CRLF file", "1 2 3 4 5 6 7 8 9 10\r\n\r\n1 2 3 4 5 6 7 8 9 10\r\n",
     "fort.10:2:1: warning: a line that holds only a carriage return (CRLF line ends): skipped [text-line]\n",
     "fort.10: 3 lines, 2 events converted, 0 lost, 0 changed, 1 text line\n", 1},
    {"a value that fails after a sign, on a line of its own", "1 2 3 4 5 6 7 8 9 10\n-x\n",
     "fort.10:2:2: warning: a line of text, not a record (a comment, a title?): skipped [text-line]\n",
     "fort.10: 2 lines, 1 event converted, 0 lost, 0 changed, 1 text line\n", 1},
    {"an empty CSV cell", "1,2,3,4,5,6,7,8,9,10\n1,2,3,,5,6,7,8,9,10\n",
     "fort.10:2:7: warning: fields kept from earlier records (null values): month (from line 1) "
     "[inherited]\nfort.10:1:1: "
     "note: month was last stored here\n",
     "fort.10: 2 lines, 2 events converted, 0 lost, 1 changed\n", 1},
    {"nulls on a later line, and a slash", "1 2 3 4 5 6 7 8 9 10\n1 2 3 4 5\n,,6 7 8\n1 2 3 4 5 6 7 8 /\n",
     "fort.10:2:1: warning: record spans lines 2-3: its first line holds 5 of 10 values, the lines after it the rest "
     "[spanning]\nfort.10:3:1: warning: fields kept from earlier records (null values): magnitude (from line 1), depth "
     "(from line 1) [inherited]\nfort.10:1:1: note: magnitude, depth were last stored here\nfort.10:4:17: warning: "
     "fields kept from earlier records (a slash ends the record early): minute (from line 2), second (from line 2) "
     "[inherited]\nfort.10:2:1: note: minute, second were last stored here\n",
     "fort.10: 4 lines, 3 events converted, 0 lost, 2 changed\n", 1},
    {"a field no record stored", ",2,3,4,5,6,7,8,9,10\n",
     "fort.10:1:1: warning: fields kept from earlier records (null values): longitude (never stored: reads as 0) "
     "[inherited]\n",
     "fort.10: 1 line, 1 event converted, 0 lost, 1 changed\n", 1},
    {"a letter in a record", "1 2 3 4 5 6 7 8 9 10\n1 2 x 4 5 6 7 8 9 10\n",
     "fort.10:2:5: error: record skipped: a letter 'x' where a number was expected; the values it stored stay for "
     "later records: longitude, latitude [skipped]\n",
     "fort.10: 2 lines, 1 event converted, 1 lost (1 skipped), 0 changed\n", 1},
    {"an exponent too large", "1 2e100000000 3 4 5 6 7 8 9 10\n1 2 3 4 5 6 7 8 9 10\n",
     "fort.10:1:14: error: record skipped: an exponent beyond 99999999; the values it stored stay for later records: "
     "longitude [skipped]\n",
     "fort.10: 2 lines, 1 event converted, 1 lost (1 skipped), 0 changed\n", 1},
    {"a CRLF line in mid-record", "1 2 3\r\n4 5 6 7 8 9 10\n",
     "fort.10:1:6: error: record skipped: a carriage return where the record had to go on (CRLF line ends?); the "
     "values it stored stay for later records: longitude, latitude, decimal_year [skipped]\nfort.10:2:1: error: the "
     "file ends after 7 of 10 values: the last record is dropped [incomplete]\nfort.10:1:1: error: no record converts: "
     "catconv would leave fort.11 untouched [nothing-converted]\n",
     "fort.10: 2 lines, 0 events converted, 2 lost (1 skipped, 1 dropped at the end), 0 changed\n", 1},
    {"text after the tenth value", "1 2 3 4 5 6 7 8 9 10 11\n",
     "fort.10:1:22: warning: text after the tenth value is ignored (are the values shifted?) [trailing-text]\n",
     "fort.10: 1 line, 1 event converted, 0 lost, 1 changed\n", 1},
    {"three events on one line", "1 2 3 4 5 6 7 8 9 10 1 2 3 4 5 6 7 8 9 10 1 2 3 4 5 6 7 8 9 10\n",
     "fort.10:1:22: error: 20 more values after the tenth on the same line: 2 more events, which catconv ignores and "
     "loses [second-event]\n",
     "fort.10: 1 line, 1 event converted, 2 lost (2 second events on a line), 0 changed\n", 1},
    {"five events on one line",
     "1 2 3 4 5 6 7 8 9 10 1 2 3 4 5 6 7 8 9 10 1 2 3 4 5 6 7 8 9 10 1 2 3 4 5 6 7 8 9 10 1 2 3 4 5 6 7 8 9 10\n",
     "fort.10:1:22: error: 40 more values after the tenth on the same line: 4 more events, which catconv ignores and "
     "loses [second-event]\n",
     "fort.10: 1 line, 1 event converted, 4 lost (4 second events on a line), 0 changed\n", 1},
    {"columns that touch", "-116.5000-33.9000 2009.0 7 2 3.0 5.0 12 0 0\n1 2 2009 7 2 3.0 10.5-3 12 0 0\n",
     "fort.10:1:1: warning: longitude -116.5000-33 has an exponent with a sign and no letter: it is read as "
     "-1.16500001e-31 and prints as 0.0000 (two columns that touch?) [sign-exponent]\nfort.10:2:18: warning: depth "
     "10.5-3 has an exponent with a sign and no letter: it is read as 0.0104999999 and prints as 0.01 (two columns "
     "that touch?) [sign-exponent]\n",
     "fort.10: 2 lines, 2 events converted, 0 lost, 2 changed\n", 1},
    {"exponents with their letters", "1 2 2009 7 2 3.0 1.05e1 12 0 0\n1 2 2009 7 2 3.0 1.05D+1 12 0 0\n", "",
     "fort.10: 2 lines, 2 events converted, 0 lost, 0 changed\n", 0},
    {"single precision moves a printed decimal",
     "10 -71.00004999 2009 6 30 6.995 5.0 12 0 45.995\n10 -71.00004999 2009 6 30 6.995 5.0 12 0 1*45.995\n",
     "fort.10:1:42: warning: second 45.995 is stored as 45.9949989 and prints as 45.99, not 46.00 "
     "[precision]\nfort.10:1:4: warning: latitude -71.00004999 is stored as -71.0000534 and prints as -71.0001, not "
     "-71.0000 [precision]\nfort.10:1:27: warning: magnitude 6.995 is stored as 6.99499989 and prints as 6.99, not "
     "7.00 [precision]\nfort.10:2:42: warning: second 1*45.995 is stored as 45.9949989 and prints as 45.99, not 46.00 "
     "[precision]\nfort.10:2:4: warning: latitude -71.00004999 is stored as -71.0000534 and prints as -71.0001, not "
     "-71.0000 [precision]\nfort.10:2:27: warning: magnitude 6.995 is stored as 6.99499989 and prints as 6.99, not "
     "7.00 [precision]\n",
     "fort.10: 2 lines, 2 events converted, 0 lost, 2 changed\n", 1},
    {"decimals single precision keeps",
     "10 -71.00004 2009 6 30 6.985 5.0 12 0 45.985\n10 -71.00005 2009 6 30 6.985 5.0 12 0 1*45.985\n"
     "-179.99995 89.123456 2009 6 30 -0.004 99.985 12 0 0.125\n",
     "", "fort.10: 3 lines, 3 events converted, 0 lost, 0 changed\n", 0},
    {"two events on one line",
     "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20\n1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19\n",
     "fort.10:1:22: error: ten more values after the tenth on the same line: a second event, which catconv ignores and "
     "loses [second-event]\nfort.10:2:22: warning: text after the tenth value is ignored (are the values shifted?) "
     "[trailing-text]\n",
     "fort.10: 2 lines, 2 events converted, 1 lost (1 second event on a line), 1 changed\n", 1},
    {"text after the tenth value at the end of the file", "1 2 3 4 5 6 7 8 9 10\n1 2 3 4 5 6 7 8 9 10 x",
     "fort.10:2:22: error: text after the tenth value on the last line, which has no line feed: the last record is "
     "dropped [incomplete]\n",
     "fort.10: 2 lines, 1 event converted, 1 lost (1 dropped at the end), 0 changed\n", 1},
    {"an incomplete last record", "1 2 3 4 5 6 7 8 9 10\n1 2 3",
     "fort.10:2:1: error: the file ends after 3 of 10 values: the last record is dropped [incomplete]\n",
     "fort.10: 2 lines, 1 event converted, 1 lost (1 dropped at the end), 0 changed\n", 1},
    {"a carriage return ends the file", "1 2 3 4 5 6 7 8 9 10\r\n1 2 3 4 5 6 7 8 9 10\r",
     "fort.10:2:21: error: a carriage return after the tenth value on the last line, which has no line feed (CRLF line "
     "ends): the last record is dropped [incomplete]\n",
     "fort.10: 2 lines, 1 event converted, 1 lost (1 dropped at the end), 0 changed\n", 1},
    {"a comma ends the file", "1 2 3 4 5 6 7 8 9 10\n1 2 3 4 5 6 7 8 9 10,",
     "fort.10:2:21: error: a comma after the tenth value on the last line, which has no line feed: the last record is "
     "dropped [incomplete]\n",
     "fort.10: 2 lines, 1 event converted, 1 lost (1 dropped at the end), 0 changed\n", 1},
    {"repeated copies end the file", "1 2 3 4 5 6 7 8 9 10\n1 2 3 4 5 6 7 8 3*9",
     "fort.10:2:1: error: the file ends within the copies of a repeated value: the last record is dropped "
     "[incomplete]\n",
     "fort.10: 2 lines, 1 event converted, 1 lost (1 dropped at the end), 0 changed\n", 1},
    {"values the output cannot show", "1 95 1e39 13 32 1e7 1 24 59.5 59.999\n",
     "fort.10:1:6: warning: year does not fit its 4 columns and prints as asterisks [asterisks]\nfort.10:1:17: "
     "warning: magnitude does not fit its 6 columns and prints as asterisks [asterisks]\nfort.10:1:11: warning: month "
     "rounds to 13, which the calendar does not have [calendar]\nfort.10:1:14: warning: day rounds to 32, which the "
     "calendar does not have [calendar]\nfort.10:1:23: warning: hour rounds to 24, which the calendar does not have "
     "[calendar]\nfort.10:1:26: warning: minute rounds to 60, which the calendar does not have "
     "[calendar]\nfort.10:1:31: warning: second prints as 60.00, which the calendar does not have "
     "[calendar]\nfort.10:1:3: warning: latitude 95.0000 is beyond +-90 [latitude]\n",
     "fort.10: 1 line, 1 event converted, 0 lost, 1 changed\n", 1},
    {"a second of 60 alone", "1 2 2009.5 7 2 5.5 10 12 0 60\n",
     "fort.10:1:28: warning: second prints as 60.00, which the calendar does not have [calendar]\n",
     "fort.10: 1 line, 1 event converted, 0 lost, 1 changed\n", 1},
    {"a latitude just beyond 90", "1 90.0001 3 4 5 6 7 8 9 10\n1 -90.0000 3 4 5 6 7 8 9 10\n",
     "fort.10:1:3: warning: latitude 90.0001 is beyond +-90 [latitude]\n",
     "fort.10: 2 lines, 2 events converted, 0 lost, 1 changed\n", 1},
    {"the year rolls over in single precision",
     "-116.5 33.9 2009.99994 12 31 3.2 10.5 5 30 12.34\n-116.5 33.9 2009.9999 12 31 3.2 10.5 5 30 12.34\n",
     "fort.10:1:13: warning: decimal_year 2009.99994 is stored as 2010 and prints as year 2010, not 2009 [rounding]\n",
     "fort.10: 2 lines, 2 events converted, 0 lost, 1 changed\n", 1},
    {"rounding in single precision", "1 2 3 0.49999997 5 6 7 8 30.4999999 10\n1 2 3 0.4999999 5 6 7 8 30.49 10\n",
     "fort.10:1:7: warning: month 0.49999997 is stored as 0.49999997 and prints as 1, not 0 [rounding]\nfort.10:1:26: "
     "warning: minute 30.4999999 is stored as 30.5 and prints as 31, not 30 [rounding]\nfort.10:2:25: warning: minute "
     "30.49 prints as 30 [fraction]\nfort.10:2:7: warning: month rounds to 0, which the calendar does not have "
     "[calendar]\n",
     "fort.10: 2 lines, 2 events converted, 0 lost, 2 changed\n", 1},
    {"fractions rounded", "1 2 3 4 14.5 6 7 8.25 30.5 10\n1 2 3 4.0 5.00 6 7 8 9 10\n",
     "fort.10:1:9: warning: day 14.5 prints as 15 [fraction]\nfort.10:1:18: warning: hour 8.25 prints as 8 "
     "[fraction]\nfort.10:1:23: warning: minute 30.5 prints as 31 [fraction]\n",
     "fort.10: 2 lines, 2 events converted, 0 lost, 1 changed\n", 1},
    {"dates the calendar does not have",
     "1 2 2009 2 29 6 7 8 9 10\n1 2 1900 2 29 6 7 8 9 10\n1 2 2009 4 31 6 7 8 9 10\n1 2 2009 2 30 6 7 8 9 10\n1 2 2009 "
     "0 0 6 7 -1 -1 -0.5\n",
     "fort.10:1:12: warning: day 29 of February 2009 is no date: that month has 28 days [calendar]\nfort.10:2:12: "
     "warning: day 29 of February 1900 is no date: that month has 28 days [calendar]\nfort.10:3:12: warning: day 31 of "
     "April 2009 is no date: that month has 30 days [calendar]\nfort.10:4:12: warning: day 30 of February 2009 is no "
     "date: that month has 28 days [calendar]\nfort.10:5:10: warning: month rounds to 0, which the calendar does not "
     "have [calendar]\nfort.10:5:12: warning: day rounds to 0, which the calendar does not have "
     "[calendar]\nfort.10:5:18: warning: hour rounds to -1, which the calendar does not have [calendar]\nfort.10:5:21: "
     "warning: minute rounds to -1, which the calendar does not have [calendar]\nfort.10:5:24: warning: second prints "
     "as -0.50, which is negative [calendar]\n",
     "fort.10: 5 lines, 5 events converted, 0 lost, 5 changed\n", 1},
    {"dates the calendar has", "1 2 2008 2 29 6 7 8 9 10\n1 2 2000 2 29 6 7 8 9 10\n1 2 2009 12 31 6 7 23 59 59.99\n",
     "", "fort.10: 3 lines, 3 events converted, 0 lost, 0 changed\n", 0},
    {"a decimal year that disagrees with the date",
     "-116.5 33.9 2009.5 7 14 3.2 10.5 5 30 12.34\n-116.5 33.9 2009 7 14 3.2 10.5 5 30 12.34\n-116.5 33.9 2009.535 7 "
     "14 3.2 10.5 5 30 12.34\n",
     "fort.10:1:13: warning: decimal_year 2009.5 lies 11.7 days before 2009-07-14 05:30, the date and time of the line "
     "(a shifted column?) [decimal-year]\n",
     "fort.10: 3 lines, 3 events converted, 0 lost, 1 changed\n", 1},
    {"a decimal year a year from its date", "1 2 2017.0001 12 31 3 4 5 6 7\n1 2 2009.5321 7 14 3.2 10.5 5 30 12.34\n",
     "fort.10:1:5: warning: decimal_year 2017.0001 lies 364.2 days before 2017-12-31 05:06, the date and time of the "
     "line (is the printed year wrong?) [year-off]\n",
     "fort.10: 2 lines, 2 events converted, 0 lost, 1 changed\n", 1},
    {"a whole year late in December among fractions",
     "1 2 2016.5 6 30 3 4 12 0 0\n1 2 2016 12 31 3 4 5 6 7\n1 2 2016 12 23 3 4 5 6 7\n",
     "fort.10:2:5: warning: decimal_year 2016 is a whole year on December 31, among decimal years with fractions: a "
     "year rounded up? the event prints in 2016 [rounded-year]\n",
     "fort.10: 3 lines, 3 events converted, 0 lost, 1 changed\n", 1},
    {"whole years only", "1 2 2016 12 31 3 4 5 6 7\n1 2 2016 12 30 3 4 5 6 7\n", "",
     "fort.10: 2 lines, 2 events converted, 0 lost, 0 changed\n", 0},
    {"a depth in metres", "1 2 2016 6 30 3 900.5 12 0 0\n1 2 2016 6 30 3 800 12 0 0\n1 2 2016 6 30 3 -900 12 0 0\n",
     "fort.10:1:17: warning: depth 900.50 is deeper than any earthquake (over 800 km): metres? [depth]\n",
     "fort.10: 3 lines, 3 events converted, 0 lost, 1 changed\n", 1},
    {"an event service's CSV", "time,latitude,longitude,depth,mag\n2009-07-14T05:30:12.340Z,33.9,-116.5,10.5,3.2\n",
     "fort.10:1:1: warning: a header line, likely: skipped [header]\nfort.10:2:11: error: record skipped: a letter 'T' "
     "where a number was expected; the values it stored stay for later records: longitude, latitude "
     "[skipped]\nfort.10:1:1: warning: this looks like a table with ISO 8601 times (2009-07-14T05:30:12), not "
     "catconv's ten numbers a record: catconv-import converts it [known-format]\nfort.10:1:1: error: no record "
     "converts: catconv would leave fort.11 untouched [nothing-converted]\n",
     "fort.10: 2 lines, 0 events converted, 1 lost (1 skipped), 0 changed, 1 header\n", 1},
    {"an event service's text", "#EventID|Time|Latitude|Longitude|Depth/km|Author\n",
     "fort.10:1:1: warning: a header line, likely: skipped [header]\nfort.10:1:1: warning: this looks like an event "
     "service's text, its columns separated by '|', not catconv's ten numbers a record: catconv-import converts it "
     "[known-format]\nfort.10:1:1: error: no record converts: catconv would leave fort.11 untouched "
     "[nothing-converted]\n",
     "fort.10: 1 line, 0 events converted, 0 lost, 0 changed, 1 header\n", 1},
    {"an XML document", "<?xml version=\"1.0\"?>\n",
     "fort.10:1:1: warning: a line of text, not a record (a comment, a title?): skipped [text-line]\nfort.10:1:1: "
     "warning: this looks like an XML document (QuakeML?), not catconv's ten numbers a record: catconv-import "
     "converts it [known-format]\nfort.10:1:1: error: no record converts: catconv would leave fort.11 untouched "
     "[nothing-converted]\n",
     "fort.10: 1 line, 0 events converted, 0 lost, 0 changed, 1 text line\n", 1},
    {"a gzip file", std::string("\x1f\x8b\x08\x00", 4) + "abc",
     "fort.10:1:1: warning: a line of text, not a record (a comment, a title?): skipped [text-line]\nfort.10:1:1: "
     "error: no record converts: catconv would leave fort.11 untouched (the file is gzip-compressed: gunzip it first) "
     "[nothing-converted]\n",
     "fort.10: 1 line, 0 events converted, 0 lost, 0 changed, 1 text line\n", 1},
    {"a program",
     std::string("\x7f"
                 "ELF\x02\x01\x00\x00",
                 8),
     "fort.10:1:1: warning: a header line, likely: skipped [header]\nfort.10:1:1: error: no record converts: catconv "
     "would leave fort.11 untouched (the file is a program (ELF), not a catalogue) [nothing-converted]\n",
     "fort.10: 1 line, 0 events converted, 0 lost, 0 changed, 1 header\n", 1},
    {"a byte-order mark",
     "\xEF"
     "\xBB"
     "\xBF"
     "1 2 3 4 5 6 7 8 9 10\n",
     "fort.10:1:1: error: record skipped: the file starts with a UTF-8 byte-order mark (bytes EF BB BF), which catconv "
     "reads as text [skipped]\nfort.10:1:1: error: no record converts: catconv would leave fort.11 untouched (the file "
     "starts with a UTF-8 byte-order mark) [nothing-converted]\n",
     "fort.10: 1 line, 0 events converted, 1 lost (1 skipped), 0 changed\n", 1},
    {"a byte-order mark before records that convert",
     "\xEF"
     "\xBB"
     "\xBF"
     "1 2 3 4 5 6 7 8 9 10\n1 2 3 4 5 6 7 8 9 10\n",
     "fort.10:1:1: error: record skipped: the file starts with a UTF-8 byte-order mark (bytes EF BB BF), which catconv "
     "reads as text [skipped]\n",
     "fort.10: 2 lines, 1 event converted, 1 lost (1 skipped), 0 changed\n", 1},
    {"semicolons", "1;2;3;4;5;6;7;8;9;10\n",
     "fort.10:1:2: error: record skipped: ';' where a number was expected; the values it stored stay for later "
     "records: longitude [skipped]\nfort.10:1:1: error: no record converts: catconv would leave fort.11 untouched "
     "(values are separated by semicolons) [nothing-converted]\n",
     "fort.10: 1 line, 0 events converted, 1 lost (1 skipped), 0 changed\n", 1},
    {"decimal commas", "1,5 2,5 3,5\n",
     "fort.10:1:1: error: the file ends after 6 of 10 values: the last record is dropped [incomplete]\nfort.10:1:1: "
     "error: no record converts: catconv would leave fort.11 untouched (decimal commas, likely) [nothing-converted]\n",
     "fort.10: 1 line, 0 events converted, 1 lost (1 dropped at the end), 0 changed\n", 1},
    {"carriage returns only", "1 2 3 4 5 6 7 8 9 10\r1 2 3 4 5 6 7 8 9 10\r",
     "fort.10:1:22: error: text after the tenth value on the last line, which has no line feed: the last record is "
     "dropped [incomplete]\nfort.10:1:1: error: no record converts: catconv would leave fort.11 untouched (lines end "
     "in carriage returns only) [nothing-converted]\n",
     "fort.10: 1 line, 0 events converted, 1 lost (1 dropped at the end), 0 changed\n", 1},
    {"an empty file", "",
     "fort.10:1:1: error: no record converts: catconv would leave fort.11 untouched (the file is empty) "
     "[nothing-converted]\n",
     "fort.10: 0 lines, 0 events converted, 0 lost, 0 changed\n", 1},
};

// Report, summary and status are compared whole, so a change to any message's wording has to be
// made in the table as well.
TEST(CheckProgram, ReportsEachCatalogueExactly) {
    for (const auto& c : catalogues) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        write_file(dir.file("fort.10"), c.fort10);
        // Without arguments the check reads fort.10 in the directory it runs in.
        const checked r = run_check(dir);
        EXPECT_EQ(c.status, r.o.exit_code);
        EXPECT_EQ(c.report, r.report);
        EXPECT_EQ(c.summary, r.o.error_text);
        // It writes no file: fort.10 as it was, no fort.11.
        EXPECT_EQ(std::optional<std::string>(c.fort10), read_file(dir.file("fort.10")));
        // The converter writes fort.11 in this directory when it runs; the check goes through the
        // same input and must leave none.
        EXPECT_FALSE(fs::exists(dir.file("fort.11")));
    }
}

// The check's events are the converter's lines, on every catalogue of the table and on the
// converter's own test inputs.
// The sample faulty catalogue gives the report shipped beside it (standard output, then the
// summary), as the README shows.
TEST(CheckProgram, SampleFaultyCatalogueGivesItsReport) {
    temp_dir dir;
    // The copy lets the check run with the bare file name, which is the name that the shipped
    // report prints before each finding.
    fs::copy_file(fs::path(CATCONV_EXAMPLES_DIR) / "faulty-catalogue.txt", dir.file("faulty-catalogue.txt"));
    const checked r = run_check(dir, {.args = {"faulty-catalogue.txt"}});
    EXPECT_EQ(1, r.o.exit_code);
    // If the shipped report is missing, read_file gives an empty optional, which equals no string,
    // so the test fails and does not pass by comparing nothing.
    EXPECT_EQ(read_file(std::string(CATCONV_EXAMPLES_DIR) + "/faulty-catalogue.check"), r.report + r.o.error_text);
}

TEST(CheckProgram, CountsTheEventsTheConverterWrites) {
    std::vector<std::string> inputs;
    for (const auto& c : catalogues) inputs.push_back(c.fort10);
    // A long random catalogue followed by the awkward ends: a record over two lines, a header, a
    // line of null values, and a last line that has text after its values and no line feed.
    inputs.push_back(varied_records(3000, 5) + "1 2 3\n4 5 6 7 8 9 10\nheader\n,,,,\n1 2 3 4 5 6 7 8 9 10 x");
    for (const std::string& input : inputs) {
        // The first 60 characters are enough to tell which input failed; whole catalogues of
        // thousands of lines would bury the message.
        SCOPED_TRACE(input.substr(0, 60));
        temp_dir dir;
        write_file(dir.file("fort.10"), input);
        // The status is left untested, since these inputs differ in it. What counts is that quiet
        // leaves the summary on the error text, where the number is read from below.
        const checked r = run_check(dir, {.args = {"--quiet"}});
        ASSERT_EQ("", r.report);
        // The converter ends with 0 even where no record converts, as with the empty file of the
        // table.
        ASSERT_EQ(0, run_catconv(dir).exit_code);
        // Where nothing converts there may be no fort.11 at all. It is then read as empty, which
        // gives 0 lines, the number the summary must show too.
        const std::size_t lines = read_file(dir.file("fort.11")).value_or("").size() / output_record_size;
        std::smatch m;
        // The s is optional because the summary says "1 event" but "0 events". The comma and space
        // before the digits keep the match from starting within another number, and the ASSERT
        // guards m[1] below.
        ASSERT_TRUE(std::regex_search(r.o.error_text, m, std::regex(", ([0-9]+) events? converted, ")))
            << r.o.error_text;
        EXPECT_EQ(std::to_string(lines), m[1].str()) << r.o.error_text;
    }
}

// A finding's column is right whatever the length of its line: a value that starts after the
// buffer's first window, on a line longer than the buffer.
TEST(CheckProgram, ColumnsBeyondTheBuffer) {
    temp_dir dir;
    // Five digits with their spaces take columns 1 to 10, so the sixth value, the magnitude,
    // starts in column 11. Its 300,000 nines are far beyond what single precision holds, so it
    // becomes infinite, and its end lies far from its start.
    write_file(dir.file("fort.10"), "1 2 3 4 5 " + std::string(300000, '9') + " 7 8 9 10\n");
    // --no-source keeps the report to the finding itself; with source lines the whole
    // 300,000-digit line would come into it.
    const checked text = run_check(dir, {.args = {"--no-source"}});
    EXPECT_EQ("fort.10:1:11: warning: magnitude is infinite and prints as inf [inf]\n", text.report);
    const checked json = run_check(dir, {.args = {"--json"}});
    // The position is tested in the JSON form as well. The comparison covers the start of the
    // object, up to the column, and leaves the rest of its members open.
    EXPECT_EQ(0U, json.report.find("{\"file\":\"fort.10\",\"line\":1,\"column\":11,")) << json.report;
}

// Under a limit on its address space the check ends with a message and status 2, never by a
// signal, and leaves no page or temporary file.
TEST(CheckProgram, EndsWithStatusTwoWhenMemoryRunsOut) {
#if defined(CATCONV_SANITIZED)
    GTEST_SKIP() << "a sanitizer's run time does not start under a small address-space limit";
#else
    // One directory serves all three limits, so each round must leave it as the next one expects
    // it: with cat.txt alone.
    temp_dir dir;
    write_file(dir.file("cat.txt"), records_1_to_10(2000));
    // The values are in KiB and are shifted to bytes below: 8000 becomes 8,192,000.
    for (const rlim_t kib : {8000, 12000, 16000}) {
        SCOPED_TRACE(kib);
        // The page is asked for as well, so that memory can run out at any stage, including while
        // the page is being made.
        const outcome o = run_catconv(dir, {.address_space_limit = kib << 10,
                                            .program = "catconv-check",
                                            .args = {"-q", "--report=page.html", "cat.txt"}});
        EXPECT_EQ(0, o.signal) << o.error_text;
        // Whether a limit is enough depends on the machine and its libraries, so both ends are
        // accepted: out of memory with its message, or a complete run. A signal is not, whichever
        // way it goes.
        if (o.exit_code == 2) {
            EXPECT_NE(std::string::npos, o.error_text.find("catconv-check: out of memory\n")) << o.error_text;
            std::vector<std::string> names;
            for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
            // The listing is compared whole, because the name of a temporary file is not known
            // here: anything beside the catalogue fails.
            EXPECT_EQ(std::vector<std::string>({"cat.txt"}), names);
        } else {
            EXPECT_EQ(0, o.exit_code) << o.error_text;
            // A page left from this round would be in the next round's listing and look like
            // something an out-of-memory run had left behind.
            fs::remove(dir.file("page.html"));
        }
    }
#endif
}

TEST(CheckProgram, ReadsAFileOrStandardInput) {
    temp_dir dir;
    const std::string bad = "1 2 3 4 5 6 7 8 9 10\n1 x\n";
    write_file(dir.file("catalogue.txt"), bad);
    const std::string expected =
        ":2:3: error: record skipped: a letter 'x' where a number was expected; the "
        "values it stored stay for later records: longitude [skipped]\n";
    const checked named = run_check(dir, {.args = {"catalogue.txt"}});
    EXPECT_EQ(1, named.o.exit_code);
    EXPECT_EQ("catalogue.txt" + expected, named.report);
    // A lone hyphen stands for standard input, which here comes from the same file as before, so
    // that only the name in the output may differ.
    const checked piped = run_check(dir, {.args = {"-"}, .stdin_path = dir.file("catalogue.txt")});
    EXPECT_EQ(1, piped.o.exit_code);
    EXPECT_EQ("<stdin>" + expected, piped.report);
    EXPECT_EQ("<stdin>: 2 lines, 1 event converted, 1 lost (1 skipped), 0 changed\n", piped.o.error_text);
    const checked quiet = run_check(dir, {.args = {"-q", "catalogue.txt"}});
    EXPECT_EQ(1, quiet.o.exit_code);
    EXPECT_EQ("", quiet.report);
    // Quiet takes away the findings alone: status and summary stay as in the run without it.
    EXPECT_EQ(named.o.error_text, quiet.o.error_text);
}

// Whether s is well-formed UTF-8, as glibc's own converter judges it.
bool valid_utf8(std::string_view s) {
    // Converting UTF-8 to UTF-8 changes nothing in valid text, but iconv has to decode each
    // character to do it and stops at the first byte that does not fit.
    iconv_t cd = ::iconv_open("UTF-8", "UTF-8");
    // iconv_open reports failure by this cast value, not by a null pointer. Without a converter
    // the text is called invalid, so the JSON tests fail and do not pass unjudged.
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    // iconv takes a pointer to non-const characters, which a string_view cannot give.
    std::string in(s);
    // The output is as long as the input, so this is more room than needed and a full buffer
    // cannot be mistaken for bad text. The 4 keeps the buffer from being empty for an empty
    // string.
    std::string out(4 * s.size() + 4, '\0');
    char* from = in.data();
    char* to = out.data();
    std::size_t from_left = in.size();
    std::size_t to_left = out.size();
    // A bad sequence and a character cut off at the end both return -1. The bytes left are tested
    // too, so that the answer is true just when the whole text was taken.
    const bool ok = ::iconv(cd, &from, &from_left, &to, &to_left) != static_cast<std::size_t>(-1) && from_left == 0;
    ::iconv_close(cd);
    return ok;
}

// A strict JSON reader for the objects the check prints: strings, integers and objects. A line
// that is not UTF-8, a raw control character in a string or an unknown escape is no JSON.
struct json_object;
using json_value = std::variant<std::string, long long, std::shared_ptr<json_object>>;
using json_members = std::map<std::string, json_value>;
// The struct closes the circle of the types: a value can be an object, whose members are values
// again. The variant holds a shared_ptr to it, which may be declared while the struct is still
// incomplete.
struct json_object {
    json_members members;
};

// A recursive-descent reader in which i_ moves forward over the text and string and object leave
// it after what they have read. It takes what the check prints and no more: there is no code for
// blanks between tokens, arrays, fractions, true, false or null, so a line with one of them is
// refused. Syntax errors come back as false or null; the number conversions can throw, which
// GoogleTest reports as a failure.
class json_reader {
public:
    // The one way in. It returns the members of the outer object, or nothing if the line is not
    // exactly one object.
    static std::optional<json_members> parse(std::string_view s) {
        // The encoding is judged for the whole line at once, so the rest can work on bytes and
        // copy those of longer characters as they are.
        if (!valid_utf8(s)) return std::nullopt;
        json_reader r{s};
        const std::shared_ptr<json_object> o = r.object();
        // Text left after the closing brace makes the line invalid, such as a second object on the
        // same line.
        if (o == nullptr || r.i_ != s.size()) return std::nullopt;
        return o->members;
    }

private:
    explicit json_reader(std::string_view s) : s_(s) {}
    // False at the end of the text, so callers can ask for a character without testing the bound
    // themselves.
    bool at(char c) const { return i_ < s_.size() && s_[i_] == c; }
    // Reads a string from its opening quote, appends the decoded text to out and leaves i_ after
    // the closing quote. On false, out may hold the part read so far, which the callers drop.
    bool string(std::string& out) {
        if (!at('"')) return false;
        for (++i_; i_ < s_.size() && s_[i_] != '"'; ++i_) {
            // JSON wants control characters escaped. The cast matters: where char is signed, the
            // bytes of non-ASCII characters are negative and would count as less than 0x20.
            if (static_cast<unsigned char>(s_[i_]) < 0x20) return false;
            if (s_[i_] != '\\') {
                out += s_[i_];
                continue;
            }
            // A backslash that ends the text escapes nothing. This test also guards the s_[i_]
            // that follows.
            if (++i_ >= s_.size()) return false;
            // The two views run in parallel: the character after the backslash is looked up in the
            // first, and the one at the same place in the second is what it means. An n is at
            // index 5, where the second view has the line feed. A new escape must be added to both
            // at the same place.
            const std::string_view simple = "\"\\/bfnrt";
            const std::string_view meant = "\"\\/\b\f\n\r\t";
            if (const std::size_t k = simple.find(s_[i_]); k != std::string_view::npos) {
                out += meant[k];
            } else if (s_[i_] == 'u' && i_ + 4 < s_.size()) {
                // Four digits must follow, which the condition above has made sure of. If they do
                // not start as a hexadecimal number, stoul throws and the test fails.
                const unsigned long u = std::stoul(std::string(s_.substr(i_ + 1, 4)), nullptr, 16);
                if (u >= 0xD800 && u <= 0xDFFF) return false;  // the check never needs a surrogate pair
                if (u < 0x80) {
                    out += static_cast<char>(u);
                } else if (u < 0x800) {
                    // Two bytes, the first with the upper five bits and the second with the lower
                    // six. U+00E9 gives 0xC0 | 3 and 0x80 | 0x29, the bytes C3 A9. The shift binds
                    // more tightly than the |, so it needs no brackets.
                    out += static_cast<char>(0xC0 | u >> 6);
                    out += static_cast<char>(0x80 | (u & 0x3F));
                } else {
                    // Three bytes, with four, six and six bits. U+FFFD gives EF BF BD: F from the
                    // top four bits, then 3F and 3D. Four digits cannot exceed FFFF, so no fourth
                    // byte is needed.
                    out += static_cast<char>(0xE0 | u >> 12);
                    out += static_cast<char>(0x80 | (u >> 6 & 0x3F));
                    out += static_cast<char>(0x80 | (u & 0x3F));
                }
                // This goes from the u to the last of its four digits; the loop's own step then
                // moves on to the next character.
                i_ += 4;
            } else {
                return false;
            }
        }
        // The loop ends at the closing quote or at the end of the text. At the quote this is true
        // and steps over it; at the end it is false, as the string was never closed.
        return i_++ < s_.size();
    }
    // Reads an object from its opening brace and leaves i_ after the closing one; null means a
    // syntax error. It calls itself for an object within an object, as the summary has with its
    // codes.
    std::shared_ptr<json_object> object() {
        if (!at('{')) return nullptr;
        ++i_;
        auto o = std::make_shared<json_object>();
        // An empty object has to be taken here, since the loop below starts by demanding a key.
        if (at('}')) {
            ++i_;
            return o;
        }
        // One round reads one member and then the comma or brace after it. A comma leads back to
        // the demand for a key, so a comma before the closing brace is refused.
        for (;;) {
            std::string key;
            if (!string(key) || !at(':')) return nullptr;
            ++i_;
            if (at('"')) {
                std::string value;
                if (!string(value)) return nullptr;
                // If a key comes twice, the later value replaces the earlier one.
                o->members[key] = value;
            } else if (at('{')) {
                auto inner = object();
                if (inner == nullptr) return nullptr;
                o->members[key] = inner;
            } else {
                std::size_t used = 0;
                // The first character is tested before stoll sees it, because stoll would skip
                // leading blanks and accept a plus sign, neither of which this form allows.
                if (i_ >= s_.size() || (s_[i_] != '-' && !std::isdigit(static_cast<unsigned char>(s_[i_])))) {
                    return nullptr;
                }
                // stoll needs a string of its own and tells in used how many characters it took.
                // It stops at the first that is no digit: of 1.5 it takes the 1, and the point
                // then fails the test for a comma or brace.
                o->members[key] = std::stoll(std::string(s_.substr(i_)), &used);
                i_ += used;
            }
            if (at(',')) {
                ++i_;
                continue;
            }
            if (!at('}')) return nullptr;
            ++i_;
            return o;
        }
    }
    // A view of the caller's text, not a copy. The reader lives only within parse, where the text
    // is still there.
    std::string_view s_;
    // The index of the next character to read. It does not go back, so nothing is read twice.
    std::size_t i_ = 0;
};

std::optional<json_members> parse_object(std::string_view s) { return json_reader::parse(s); }

// Each JSON object says what the text form says, with the field a finding is about and the last
// line of a record that spans lines; the last line is the summary, with the counts of the text.
TEST(CheckProgram, JsonFindingsParseBack) {
    temp_dir dir;
    write_file(dir.file("fort.10"),
               "1 2 3 4 5\n6 7 8 9 10\n1 2 \"x\\\n1 2 3 4 14.5 6 7 8 9 10\n1 2 3 4 5 6 7 8 9 10 11\n");
    const checked text = run_check(dir);
    const checked json = run_check(dir, {.args = {"--json"}});
    EXPECT_EQ(1, json.o.exit_code);
    // The form of the report does not touch the summary on the error text.
    EXPECT_EQ(text.o.error_text, json.o.error_text);
    std::istringstream text_lines(text.report);
    std::istringstream json_lines(json.report);
    std::vector<std::string> objects;
    for (std::string j; std::getline(json_lines, j);) objects.push_back(j);
    // Four findings and the summary. The ASSERT also makes objects.back() and the size minus one
    // below meaningful.
    ASSERT_EQ(5U, objects.size());
    std::string t;
    std::map<std::string, int> codes;
    // The last object is the summary and has no line in the text form, so the loop stops before
    // it.
    for (std::size_t n = 0; n + 1 < objects.size(); ++n) {
        ASSERT_TRUE(std::getline(text_lines, t));
        SCOPED_TRACE(objects[n]);
        const auto object = parse_object(objects[n]);
        ASSERT_TRUE(object.has_value()) << "not a JSON object";
        const auto& m = *object;
        // Both helpers throw if the key is missing or its value has another type, which fails the
        // test. The numbers are returned as text so that the line of the text form can be put
        // together from them.
        const auto str = [&](const char* k) { return std::get<std::string>(m.at(k)); };
        const auto num = [&](const char* k) { return std::to_string(std::get<long long>(m.at(k))); };
        // The codes are counted here from the findings themselves, to be held against the
        // summary's own count at the end.
        ++codes[str("code")];
        // The same finding as the text form says.
        EXPECT_EQ(t, str("file") + ":" + num("line") + ":" + num("column") + ": " + str("kind") + ": " +
                         str("message") + " [" + str("code") + "]");
        // The member must be there for a record over several lines and absent for the other codes,
        // so the test goes both ways.
        EXPECT_EQ(str("code") == "spanning", m.count("end_line") == 1);
        if (str("code") == "spanning") {
            EXPECT_EQ("2", num("end_line"));
        }
        // Of the four findings, the rounded day is the one about a single field.
        EXPECT_EQ(str("code") == "fraction", m.count("field") == 1);
        if (str("code") == "fraction") {
            EXPECT_EQ("day", str("field"));
        }
    }
    // The text form must be used up as well: a finding that JSON left out would remain here.
    EXPECT_FALSE(std::getline(text_lines, t));
    const auto summary = parse_object(objects.back());
    ASSERT_TRUE(summary.has_value()) << objects.back();
    EXPECT_EQ("fort.10", std::get<std::string>(summary->at("file")));
    // The counts are one level down, under "summary", and the codes another level below them.
    const json_members& counts = std::get<std::shared_ptr<json_object>>(summary->at("summary"))->members;
    const auto count = [&](const char* k) { return std::get<long long>(counts.at(k)); };
    EXPECT_EQ(5, count("lines"));
    EXPECT_EQ(3, count("converted"));
    EXPECT_EQ(1, count("lost"));
    EXPECT_EQ(1, count("skipped"));
    EXPECT_EQ(0, count("merged"));
    EXPECT_EQ(0, count("dropped"));
    EXPECT_EQ(0, count("second_events"));
    // All three converted events count as changed: the one over two lines, the one with the
    // rounded day and the one with text after it.
    EXPECT_EQ(3, count("changed"));
    EXPECT_EQ(0, count("headers"));
    const json_members& by_code = std::get<std::shared_ptr<json_object>>(counts.at("codes"))->members;
    // The same number of codes, and each of them found with its count, means that the summary
    // names no code without a finding.
    EXPECT_EQ(codes.size(), by_code.size());
    for (const auto& [code, n] : codes) EXPECT_EQ(n, std::get<long long>(by_code.at(code))) << code;
    EXPECT_EQ("fort.10: 5 lines, 3 events converted, 1 lost (1 skipped), 3 changed\n", text.o.error_text);
}

// A systematic finding does not bury the rest: 20 warnings of a code, then one line for the
// others; --all shows every one, errors are always shown, --statistics counts each code.
TEST(CheckProgram, CapsWarningsOfOneCode) {
    temp_dir dir;
    std::string catalogue;
    // One more value after the tenth on each line, which is trailing text and not a second event.
    // There are 23, three above the cap of 20.
    for (int i = 0; i < 23; ++i) catalogue += "1 2 3 4 5 6 7 8 9 10 " + std::to_string(1000 + i) + "\n";
    // Errors above the cap too, so that the test shows they are not held back.
    for (int i = 0; i < 22; ++i) catalogue += "1 2 x\n";
    write_file(dir.file("fort.10"), catalogue);
    // Counts the places where the text occurs. The search goes on one character after the last
    // hit, so it ends even if hits were to overlap.
    const auto count = [](const std::string& report, const std::string& what) {
        std::size_t n = 0;
        for (std::size_t at = report.find(what); at != std::string::npos; at = report.find(what, at + 1)) ++n;
        return n;
    };
    const checked capped = run_check(dir);
    EXPECT_EQ(20U, count(capped.report, "[trailing-text]\n"));
    EXPECT_EQ(22U, count(capped.report, "[skipped]\n"));
    EXPECT_EQ(0U, capped.report.find("fort.10:1:22: warning: text after the tenth value is ignored"));
    // The line that stands for the rest has no line or column, as it is about several places: 23
    // found less 20 shown gives the 3.
    EXPECT_NE(std::string::npos,
              capped.report.find("\nfort.10: warning: 3 more [trailing-text] findings not shown (--all shows them)\n"));
    // The cap concerns what is printed. The summary still counts all 23 changed events.
    EXPECT_EQ("fort.10: 45 lines, 23 events converted, 22 lost (22 skipped), 23 changed\n", capped.o.error_text);
    const checked all = run_check(dir, {.args = {"--all"}});
    EXPECT_EQ(23U, count(all.report, "[trailing-text]\n"));
    // With nothing held back there must be no line about more findings either.
    EXPECT_EQ(std::string::npos, all.report.find("more ["));
    // The statistics are printed even when --quiet leaves out the findings, and their counts are
    // the full ones, not the capped.
    const checked statistics = run_check(dir, {.args = {"--quiet", "--statistics"}});
    EXPECT_EQ("        23  trailing-text      warning\n        22  skipped            error\n", statistics.report);
    // The helper that sets commas between groups of three digits is called directly here, at a
    // number with two groups to split off and at the largest with none.
    EXPECT_EQ("1,234,567", with_separators(1234567));
    EXPECT_EQ("999", with_separators(999));
}

// A file name is any bytes: the JSON form stays valid UTF-8 JSON (a byte that is no character as
// U+FFFD), and the text form quotes a name with a control character as the shell reads it back,
// so that a line feed in it splits no finding.
TEST(CheckProgram, FileNamesOfAnyBytes) {
    temp_dir dir;
    // The name has two bytes that cannot occur in UTF-8, a line feed, a quote and a control
    // character: one of each kind that the text or the JSON form must treat specially.
    const std::string name = "odd\xff\xfe\n'name\x01.txt";
    write_file(dir.file(name), "1 2 3 4 5 6 7 8 9 10 11\n");
    // In pieces: the plain part with its raw bytes in single quotes, the line feed as $'\\n', the
    // quote as a backslash and a quote outside any quotes, name in quotes, the control character
    // as $'\\001', and .txt in quotes. A shell joins them into the one name again.
    const std::string quoted = "'odd\xff\xfe'$'\\n'\\''name'$'\\001''.txt'";
    const checked text = run_check(dir, {.args = {name}});
    EXPECT_EQ(1, text.o.exit_code);
    EXPECT_EQ(
        quoted + ":1:22: warning: text after the tenth value is ignored (are the values shifted?) [trailing-text]\n",
        text.report);
    EXPECT_EQ(0U, text.o.error_text.find(quoted + ": 1 line, "));
    const checked json = run_check(dir, {.args = {"--json", name}});
    EXPECT_EQ(1, json.o.exit_code);
    ASSERT_FALSE(json.report.empty());
    // The first line feed ends the first object, because the one in the file name is escaped. If
    // it were written raw, the object would be cut here and fail to parse.
    const auto object = parse_object(json.report.substr(0, json.report.find('\n')));
    ASSERT_TRUE(object.has_value()) << "not JSON: " << json.report;
    // The two bad bytes become one U+FFFD each. The line feed and the control character are valid
    // in a JSON string once escaped, so they come back unchanged.
    EXPECT_EQ("odd\uFFFD\uFFFD\n'name\x01.txt", std::get<std::string>(object->at("file")));
    // Names are quoted in error messages too, so that a message stays on one line even for a file
    // that does not exist.
    const checked missing = run_check(dir, {.args = {"no\nsuch"}});
    EXPECT_EQ(2, missing.o.exit_code);
    EXPECT_EQ("catconv-check: 'no'$'\\n''such': No such file or directory\n", missing.o.error_text);
}

// Standard output that fails (a pipe whose reader has gone, with SIGPIPE ignored; a full disk)
// ends the check at its first failed write, with status 2, even on endless input.
TEST(CheckProgram, StopsAtTheFirstFailedWriteToStandardOutput) {
    // The true at the end of the pipe exits at once and so closes the reading side; /dev/full
    // refuses each write with "no space left". PIPESTATUS[1] is the status of the second command,
    // the check, where the pipeline's own status would be that of its last. The error text of yes
    // is dropped, as it would mix with the message tested.
    const struct {
        const char* name;
        const char* script;
        std::string message;
    } cases[] = {
        {"a closed pipe", "yes '1 2 3 x' 2>/dev/null | \"$1\" - | true; exit \"${PIPESTATUS[1]}\"",
         "catconv-check: standard output: Broken pipe\n"},
        {"a full disk", "yes '1 2 3 x' 2>/dev/null | \"$1\" - >/dev/full; exit \"${PIPESTATUS[1]}\"",
         "catconv-check: standard output: No space left on device\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        // The wrapper is bash because PIPESTATUS is not in plain sh. With SIGPIPE at its default
        // the check would be killed in the first case, before it could report the broken pipe and
        // return 2.
        const outcome o = run_catconv(
            dir,
            {.ignored_signals = {SIGPIPE}, .wrapper = {"bash", "-c", c.script, "bash"}, .program = "catconv-check"});
        // yes does not stop by itself, so a check that read on after the failed write would run
        // into the time limit.
        EXPECT_FALSE(o.timed_out);
        EXPECT_EQ(2, o.exit_code);
        // The message is the whole error text: no summary follows for a catalogue that was not
        // read to its end.
        EXPECT_EQ(c.message, o.error_text);
    }
}

TEST(CheckProgram, FilesItCannotReadAndBadUsage) {
    const struct {
        const char* name;
        // It prepares the directory after it has been made and before the check runs, and is empty
        // for cases that need no file.
        std::function<void(const temp_dir&)> setup;
        run_options options;
        std::string message;
    } cases[] = {
        {"no fort.10", [](const temp_dir&) {}, {}, "catconv-check: fort.10: No such file or directory\n"},
        {"a missing file",
         [](const temp_dir&) {},
         {.args = {"nothing.txt"}},
         "catconv-check: nothing.txt: No such file or directory\n"},
        {"a directory",
         [](const temp_dir& d) { fs::create_directory(d.file("fort.10")); },
         {},
         "catconv-check: fort.10: Is a directory\n"},
        {"an unreadable file",
         [](const temp_dir& d) {
             // The check runs without root's rights in this case, perhaps as a user who does not
             // own the directory. Opening it to all makes sure that it is the file, not the
             // directory, that refuses.
             fs::permissions(d.path(), fs::perms::all);
             write_file(d.file("fort.10"), "1 2 3 4 5 6 7 8 9 10\n");
             // No permission for anyone. Root could still read the file, which is why the case
             // also asks for the privileges to be dropped.
             fs::permissions(d.file("fort.10"), fs::perms::none);
         },
         {.drop_privileges = true},
         "catconv-check: fort.10: Permission denied\n"},
        {"an unknown option",
         [](const temp_dir&) {},
         {.args = {"--fix"}},
         "catconv-check: unknown option '--fix'\nTry 'catconv-check --help'.\n"},
        {"standard input twice",
         [](const temp_dir&) {},
         {.args = {"-", "-"}},
         "catconv-check: standard input (-) may be given once\nTry 'catconv-check --help'.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        c.setup(dir);
        run_options options = c.options;
        const checked r = run_check(dir, options);
        // Problems with files and with arguments share status 2, so a script can tell them from a
        // catalogue with findings, which gives 1.
        EXPECT_EQ(2, r.o.exit_code);
        EXPECT_EQ(c.message, r.o.error_text);
        // Nothing may come on standard output, so a program reading it cannot take an error
        // message for a finding.
        EXPECT_EQ("", r.report);
        EXPECT_FALSE(fs::exists(dir.file("fort.11")));
        if (std::string(c.name) == "no fort.10") {
            // Opening a file in a way that creates it when it is missing would leave an empty
            // fort.10 behind, and the next run would then report an empty catalogue.
            EXPECT_FALSE(fs::exists(dir.file("fort.10"))) << "created";
        }
    }
}

TEST(CheckProgram, HelpAndVersion) {
    temp_dir dir;
    const checked help = run_check(dir, {.args = {"--help"}});
    EXPECT_EQ(0, help.o.exit_code);
    // The first line of the help is fixed and the rest is free to change.
    EXPECT_EQ(0U, help.report.find("Usage: catconv-check [OPTION]... [FILE]...\n"));
    const checked version = run_check(dir, {.args = {"--version"}});
    EXPECT_EQ(0, version.o.exit_code);
    // CATCONV_VERSION is a string literal given from outside, which the compiler joins with the
    // two beside it.
    EXPECT_EQ("catconv-check (catconv) " CATCONV_VERSION "\n", version.report);
}

// Every F column that prints other than its text's own rounding (halves up or to even) is told,
// and no other: random values of every length on plain lines (most judged by their shape alone)
// and on lines of the general grammar (a repeat count), against the digits of the text rounded
// here and the line catconv's editors print.
TEST(CheckJudgement, FixedColumnsThatDifferFromTheirTextsAreTold) {
    // A fixed seed, so the same 4000 lines are judged in each run and a failure can be repeated.
    std::mt19937_64 rng(7);
    // The F columns' fields, decimals and the widest whole part that fits.
    const struct {
        // The place of the value in the record, counted from 0. It is used as an index into the
        // values of a line and into field_names.
        int field;
        // The place of the value in the output line, an index into the layout's offsets and
        // widths. The output has its own order, so it is kept apart from the field's.
        std::size_t column;
        int decimals;
        // The most digits before the point that the values made below may have. They must fit
        // their column with the sign, because a column of asterisks has no digits to compare.
        int whole_digits;
    } columns[] = {{field::second, column::second, 2, 2},
                   {field::latitude, column::latitude, 4, 2},
                   {field::longitude, column::longitude, 4, 3},
                   {field::depth, column::depth, 2, 2},
                   {field::magnitude, column::magnitude, 2, 1}};
    // Text i's digits rounded to d decimals, halves up and to even, as the digits of the units.
    const auto rounded = [](const std::string& whole, const std::string& fraction, int d, bool even) {
        // The number is handled as digits without a point, so that no binary rounding enters the
        // expected value: whole part, then d decimals, filled up with zeros. For 45.995 and two
        // decimals this is 4599, and rest is 5.
        std::string digits = whole + (fraction + std::string(static_cast<std::size_t>(d), '0')).substr(0, d);
        const std::string rest = fraction.size() > static_cast<std::size_t>(d) ? fraction.substr(d) : "";
        bool up = !rest.empty() && rest[0] >= '5';
        // A tie is a 5 followed by nothing but zeros. Halves up then adds one; halves to even does
        // so only after an odd digit. 45.995 gives 4600 both ways, 45.985 gives 4599 or 4598.
        if (!rest.empty() && rest[0] == '5' && rest.find_first_not_of('0', 1) == std::string::npos) {
            up = !even || (digits.back() - '0') % 2 == 1;  // a tie
        }
        // As a whole number of units the carry takes care of itself: 4599 + 1 is 4600, which
        // stands for 46.00.
        std::uint64_t units = std::stoull(digits);
        return units + (up ? 1 : 0);
    };
    std::string catalogue;
    std::vector<std::array<bool, 5>> expected_moved;  // per line, per column: told
    // For each line and column the two results that count as right, halves up and halves to even.
    // They are the same unless the text is a tie.
    std::vector<std::array<std::pair<std::uint64_t, std::uint64_t>, 5>> allowed;
    for (int line = 0; line < 4000; ++line) {
        // A valid record to start from. The five F columns are replaced below; the date, hour and
        // minute stay as they are.
        std::array<std::string, record_values> text{"1", "2", "2009", "7", "14", "3", "10", "5", "30", "12"};
        std::array<std::pair<std::uint64_t, std::uint64_t>, 5> ok{};
        for (std::size_t k = 0; k < std::size(columns); ++k) {
            const auto& c = columns[k];
            std::string whole = std::to_string(rng() % 10);
            // Adds from none to whole_digits - 1 digits to the first one, so the longest whole
            // part just reaches the limit.
            for (int n = static_cast<int>(rng() % static_cast<unsigned>(c.whole_digits)); n > 0; --n) {
                whole += static_cast<char>('0' + rng() % 10);
            }
            // Leading zeros go, but the last digit stays: 007 becomes 7 and 000 becomes 0. For all
            // zeros the search finds nothing and returns the largest size, which min brings down
            // to the index of the last digit.
            whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size() - 1));
            std::string fraction;
            // Ties and near-ties are where single precision moves a digit: a 5 often ends it.
            for (int n = static_cast<int>(rng() % 8); n > 0; --n) fraction += static_cast<char>('0' + rng() % 10);
            // In about a third of the values the fraction is cut or filled to the printed decimals
            // and a 5 is put after them, which is an exact tie in the text: with two decimals 9
            // becomes 905. Single precision often stores such a value a little to one side.
            if (rng() % 3 == 0) fraction = (fraction + "0000").substr(0, static_cast<std::size_t>(c.decimals)) + "5";
            // Seconds stay positive, as a negative second is a calendar finding of its own.
            const bool negative = c.field != field::second && rng() % 2 == 0;
            text[static_cast<std::size_t>(c.field)] =
                (negative ? "-" : "") + whole + (fraction.empty() ? "" : "." + fraction);
            // The sign is left out of the expected units. Both roundings work on the digits alone,
            // and the printed field is compared without its sign as well.
            ok[k] = {rounded(whole, fraction, c.decimals, false), rounded(whole, fraction, c.decimals, true)};
        }
        std::string record;
        for (std::size_t f = 0; f < text.size(); ++f) {
            // On odd lines the tenth value, the second, gets the repeat count 1*. It changes no
            // value but takes the line out of the plain form, so both ways of reading are tested
            // with the same kinds of numbers.
            record += (f == 0 ? "" : " ") + std::string(f == 9 && line % 2 == 1 ? "1*" : "") + text[f];
        }
        catalogue += record + "\n";
        allowed.push_back(ok);
    }
    // The lines catconv prints, and the checker's findings, from the same run.
    const std::string padded = catalogue + std::string(plain_record_padding, '\0');
    std::vector<std::string> lines;
    std::vector<std::pair<std::uint64_t, std::string>> precision;  // line, field
    // The first callback collects the findings and the second the printed lines, so both come from
    // one pass over the same stored values and cannot disagree about what was read.
    catalogue_checker checker(
        [&](const finding& f) {
            // A second of 60 and more is a calendar finding besides.
            if (f.code == "precision") precision.emplace_back(f.line, f.field);
        },
        [&](const converted_event& e) { lines.emplace_back(e.record, output_line_width); });
    // The source gets the length of the catalogue without the padding, so the zero bytes after it
    // are not part of the text. The padded string has to stay alive while the check reads from it.
    memory_source in(padded, catalogue.size(), catalogue.size() + 1, 0);
    check_all(in, checker, [] { return false; });
    // All lines must convert, one output line for each. Only then does index n mean input line n +
    // 1 below, for allowed as well as for told.
    ASSERT_EQ(allowed.size(), lines.size());
    // Starts all false: a column without a finding counts as not told.
    std::vector<std::array<bool, 5>> told(lines.size());
    for (const auto& [line, name] : precision) {
        for (std::size_t k = 0; k < std::size(columns); ++k) {
            // A finding gives its line, counted from 1, and the name of its field. The name is
            // turned back into the index of the column, so that told lines up with allowed.
            if (name == field_names[static_cast<std::size_t>(columns[k].field)]) told[line - 1][k] = true;
        }
    }
    std::size_t moved = 0;
    for (std::size_t n = 0; n < lines.size(); ++n) {
        for (std::size_t k = 0; k < std::size(columns); ++k) {
            // The column is cut out of the line by its offset and width, blanks and sign included.
            const std::string field = lines[n].substr(column_offsets[columns[k].column],
                                                      static_cast<std::size_t>(output_layout[columns[k].column].width));
            // Asterisks would leave no digits for stoull, which would throw. An ASSERT stops with
            // the field in the message instead.
            ASSERT_EQ(std::string::npos, field.find('*')) << field;
            std::string digits;
            for (const char ch : field) {
                // Without blanks, sign and point the field is a number of units like the expected
                // ones: -71.0001 becomes 710001.
                if (ch >= '0' && ch <= '9') digits += ch;
            }
            const std::uint64_t printed = std::stoull(digits);
            // A column differs when it matches neither rounding. For 45.995, stored as 45.9949989
            // and printed as 45.99, this is 4599 against 4600 and 4600; a tie that prints either
            // way is accepted.
            const bool differs = printed != allowed[n][k].first && printed != allowed[n][k].second;
            moved += differs ? 1 : 0;
            // Both directions at once: a moved digit without a finding fails, and so does a
            // finding where the digits are right.
            EXPECT_EQ(differs, told[n][k]) << "line " << n + 1 << ": " << lines[n];
        }
    }
    // Without this the test would also pass if no value moved a digit and no finding came. It
    // makes sure that the random values still reach the case being tested when the generator's
    // code is changed.
    EXPECT_GT(moved, 20U);  // the table holds such values, on both paths
}

// The page never replaces what is read nor what is not a regular file: the FILE itself, through
// a hard or a symbolic link, a device, a FIFO, a directory are refused before anything is read,
// with status 2, and stay as they were. A symbolic link to a page is followed: the page is
// replaced, the link stays. "-" writes the page to standard output. A replaced page keeps its
// mode.
TEST(CheckProgram, ReportReplacesOnlyARegularFileItDoesNotRead) {
    const std::string catalogue = "1 2 3 4 5 6 7 8 9 10\n";
    const struct {
        const char* name;
        // The page's path as given to --report, relative to the directory of the run.
        const char* target;
        std::function<void(const temp_dir&)> setup;
        // The exact refusal. The empty string decides which half of the loop below a case goes
        // through.
        std::string message;  // empty: the page is written
    } cases[] = {
        {"the catalogue itself", "cat.txt", [](const temp_dir&) {},
         "catconv-check: --report: cat.txt: the same file as cat.txt, which is read\n"},
        {"a hard link to it", "hard.txt",
         [](const temp_dir& d) { fs::create_hard_link(d.file("cat.txt"), d.file("hard.txt")); },
         "catconv-check: --report: hard.txt: the same file as cat.txt, which is read\n"},
        {"a symbolic link to it", "link.txt",
         [](const temp_dir& d) { fs::create_symlink("cat.txt", d.file("link.txt")); },
         "catconv-check: --report: link.txt: the same file as cat.txt, which is read\n"},
        {"a FIFO", "fifo", [](const temp_dir& d) { ASSERT_EQ(0, ::mkfifo(d.file("fifo").c_str(), 0600)); },
         "catconv-check: --report: fifo: not a regular file\n"},
        {"a directory", "dir", [](const temp_dir& d) { fs::create_directory(d.file("dir")); },
         "catconv-check: --report: dir: not a regular file\n"},
        {"a device node of its own", "null",
         [](const temp_dir& d) {
             // Only root makes one; a symbolic link to the system's stands in for it elsewhere.
             if (::mknod(d.file("null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) != 0) {
                 // The link is followed when the target is judged, so the refusal and its message
                 // are the same as for a device node in the directory itself.
                 fs::create_symlink("/dev/null", d.file("null"));
             }
         },
         "catconv-check: --report: null: not a regular file\n"},
        {"a symbolic link to a page", "link.html",
         [](const temp_dir& d) {
             // Two names: the page to be replaced and the link through which it is given. Both are
             // looked at after the run.
             write_file(d.file("page.html"), "old page");
             fs::create_symlink("page.html", d.file("link.html"));
         },
         ""},
        {"a new page", "new.html", [](const temp_dir&) {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        write_file(dir.file("cat.txt"), catalogue);
        c.setup(dir);
        // lstat and not stat, so that a link is seen as a link and not as what it points to. 0
        // means that nothing has this name.
        const auto kind = [&](const char* name) {
            struct stat st {};
            return ::lstat(dir.file(name).c_str(), &st) == 0 ? st.st_mode & S_IFMT : mode_t{0};
        };
        // Taken after the setup and before the run, since the run is what might change it.
        const auto before = kind(c.target);
        const checked r = run_check(dir, {.args = {"-q", std::string("--report=") + c.target, "cat.txt"}});
        // Holds for refused and written pages alike: whatever the target, the catalogue keeps its
        // bytes.
        EXPECT_EQ(std::optional<std::string>(catalogue), read_file(dir.file("cat.txt")));
        if (!c.message.empty()) {
            EXPECT_EQ(2, r.o.exit_code);
            EXPECT_EQ(c.message, r.o.error_text);
            // A FIFO, a device, a directory or a link that was refused must still be what it was,
            // not a regular file put in its place.
            EXPECT_EQ(before, kind(c.target));
            continue;
        }
        EXPECT_EQ(0, r.o.exit_code) << r.o.error_text;
        // Through a link the page has to appear in the file behind it, so that file is read by its
        // own name.
        const std::string page = before == S_IFLNK ? "page.html" : c.target;
        EXPECT_EQ(0U, read_file(dir.file(page)).value_or("").find("<!DOCTYPE html>"));
        // A new page had nothing there before, so there is no kind to compare. For the link this
        // shows that the new file was put in the place of page.html and not of the link.
        if (before != 0) {
            EXPECT_EQ(before, kind(c.target));  // a link stays a link
        }
    }
    // Standard output.
    temp_dir dir;
    write_file(dir.file("cat.txt"), catalogue);
    const checked out = run_check(dir, {.args = {"-q", "--report=-", "cat.txt"}});
    EXPECT_EQ(0, out.o.exit_code);
    // The page starts at the first byte of standard output, so it can be redirected to a file as
    // it is; -q keeps the findings out of it.
    EXPECT_EQ(0U, out.report.find("<!DOCTYPE html>"));
    EXPECT_NE(std::string::npos, out.report.find("</html>\n"));
    // No file named - may appear, nor a temporary one. The lambda is called on the spot and sorts
    // the names because a directory is listed in no fixed order.
    EXPECT_EQ(std::vector<std::string>({"cat.txt"}), [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }());
    // A replaced page keeps its mode; a new one has the usual mode under the umask.
    write_file(dir.file("page.html"), "old page");
    // Read and write for the owner and read for the group, 0640. A new file under the common umask
    // of 022 would be 0644, so a mode that was not carried over shows.
    fs::permissions(dir.file("page.html"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_EQ(0, run_check(dir, {.args = {"-q", "--report=page.html", "cat.txt"}}).o.exit_code);
    EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read,
              fs::status(dir.file("page.html")).permissions());
}

// A page whose writing fails or is cut short leaves no temporary file, and an older page stays
// byte for byte: a file-size limit (a failed write, status 2), and SIGINT, SIGTERM and SIGHUP
// while the page is being written (the check ends by the signal).
TEST(CheckProgram, AnInterruptedPageLeavesTheOldOneWhole) {
    const std::string old_page = "an older page\n";
    // Sorted, because the order of a directory listing is unspecified and the result is compared
    // as a whole.
    const auto names = [](const temp_dir& dir) {
        std::vector<std::string> n;
        for (const auto& e : fs::directory_iterator(dir.path())) n.push_back(e.path().filename().string());
        std::sort(n.begin(), n.end());
        return n;
    };
    {
        SCOPED_TRACE("a file-size limit");
        temp_dir dir;
        write_file(dir.file("cat.txt"), records_1_to_10(10));
        write_file(dir.file("page.html"), old_page);
        // The page is larger than 4096 bytes, so its writing fails midway. Over the limit the
        // system also sends SIGXFSZ, which would end the process by default; the signal of 0
        // tested below shows that the check gets to report the error itself.
        const outcome o = run_catconv(
            dir,
            {.file_size_limit = 4096, .program = "catconv-check", .args = {"-q", "--report=page.html", "cat.txt"}});
        EXPECT_EQ(0, o.signal);
        EXPECT_EQ(2, o.exit_code);
        // Other text may come before the message, so the comparison starts where the message does.
        // It runs to the end of the text, so nothing may follow it.
        EXPECT_EQ("catconv-check: page.html: File too large\n",
                  o.error_text.substr(o.error_text.find("catconv-check: page.html")));
        EXPECT_EQ(std::optional<std::string>(old_page), read_file(dir.file("page.html")));
        // Two names and no third: the temporary file that the page was being written to is gone.
        EXPECT_EQ(std::vector<std::string>({"cat.txt", "page.html"}), names(dir));
    }
#if defined(CATCONV_SANITIZED)
    GTEST_SKIP() << "the preloaded library that holds the write does not go with a sanitizer's run time";
#else
    // Waiting for the right moment needs a look at the system call in which the child is blocked,
    // which not every environment allows.
    SKIP_WITHOUT_SYSTEM_CALL_VIEW();
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        temp_dir dir;
        write_file(dir.file("cat.txt"), records_1_to_10(10));
        write_file(dir.file("page.html"), old_page);
        // The preloaded library makes fsync pause instead of returning, so the check stands still
        // at a known point and the signal does not have to hit it by chance.
        child c(dir, {.environment = {"LD_PRELOAD=" CATCONV_FAULT_PRELOAD, "CATCONV_FAULT_FSYNC=pause"},
                      .program = "catconv-check",
                      .args = {"-q", "--report=page.html", "cat.txt"}});
        // Held before its fsync: the temporary file is there, whole but not yet renamed.
        bool held = false;
        // Up to 20,000 tries with a pause of one millisecond, so at least 20 seconds on a slow
        // machine before the test gives up.
        for (int polls = 0; polls < 20000 && !held; ++polls) {
            // Both must hold: the child sits in the pause call, and the directory has three names,
            // the catalogue, the old page and the temporary file. Only then is there something
            // that the signal could leave behind.
            held = blocked_in(c.pid()) == SYS_pause && names(dir).size() == 3;
            if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // A signal sent before that point would find no temporary file, and the tests below would
        // pass without having shown anything.
        ASSERT_TRUE(held) << "the check never reached its fsync";
        ::kill(c.pid(), sig);
        const outcome o = c.wait();
        // The check removes its file and still ends by the signal itself, not with an exit status,
        // so that a shell or script sees that it was interrupted.
        EXPECT_EQ(sig, o.signal);
        EXPECT_EQ(std::optional<std::string>(old_page), read_file(dir.file("page.html")));
        // The old page was not touched, since the new one is written under another name and takes
        // its place by a rename that never came.
        EXPECT_EQ(std::vector<std::string>({"cat.txt", "page.html"}), names(dir));
    }
#endif
}

// With the page, the JSON summary carries its completeness magnitude and b-value, or why they
// are left out; the page names the codes --ignore leaves out.
TEST(CheckProgram, PageEstimatesInTheJsonSummaryAndIgnoredCodesOnThePage) {
    temp_dir dir;
    // Magnitudes that fall off by a factor of ten a unit above 2.0: b near 1.
    std::string catalogue;
    std::mt19937_64 rng(3);
    for (int n = 0; n < 3000; ++n) {
        // The shift leaves the upper 53 bits, as many as a double holds exactly, and the factor
        // 2^-53 brings them into the range from 0 up to but not including 1.
        const double u = static_cast<double>(rng() >> 11) * 0x1p-53;
        // As u stays below 1, the logarithm is not taken of 0. A u of 0.9 gives 3.0 and one of
        // 0.99 gives 4.0: a tenth of the events reach one unit higher, which is what b = 1 means.
        const double m = 2.0 - std::log10(1 - u);  // exponential above 2.0, b = 1
        char line[96];
        // One decimal, as catalogues commonly give it. The ID after the tenth value makes a
        // trailing-text warning on each line, which the run below ignores.
        std::snprintf(line, sizeof line, "1 2 2009 7 14 %.1f 10 5 30 12 ID\n", m);
        catalogue += line;
    }
    write_file(dir.file("cat.txt"), catalogue);
    // The status of 0 shows that the ignored code was the only one found; any other warning would
    // fail the catalogue.
    const checked r = run_check(dir, {.args = {"--json", "--ignore=trailing-text", "--report=page.html", "cat.txt"}});
    EXPECT_EQ(0, r.o.exit_code) << r.o.error_text;
    // The summary is the last object printed, so the search goes from the end.
    const std::string summary = r.report.substr(r.report.rfind("{\"file\""));
    std::smatch m;
    // Read by a pattern, as json_reader takes whole numbers and these have fractions. The ASSERT
    // guards the two matches used below.
    ASSERT_TRUE(std::regex_search(summary, m, std::regex("\"b_value\":\\{\"b\":([0-9.]+),\"error\":([0-9.]+)")))
        << summary;
    // Three times the error that the check itself states, and 0.05 more to leave room for the
    // effect of magnitudes rounded to one decimal.
    EXPECT_NEAR(1.0, std::stod(m[1].str()), 3 * std::stod(m[2].str()) + 0.05);
    EXPECT_NE(std::string::npos, summary.find("\"completeness\":{\"magnitude\":"));
    const std::string page = read_file(dir.file("page.html")).value_or("");
    // A reader of the page must be able to see that findings were left out, because the page
    // itself would otherwise look as if there had been none.
    EXPECT_NE(std::string::npos, page.find("trailing-text")) << "the page does not name the ignored code";
    // Too few events: the b-value is left out, saying why.
    write_file(dir.file("few.txt"), records_1_to_10(5));
    const checked few = run_check(dir, {.args = {"--json", "--report=few.html", "few.txt"}});
    // Five events are too few for an estimate. The member stays in the summary with the reason in
    // it, so that a program reading the JSON finds the key in both cases.
    EXPECT_NE(std::string::npos, few.report.find("\"b_value\":{\"left_out\":")) << few.report;
}

}  // namespace
}  // namespace catconv::test
