// catconv-import: dates and times of day as catalogues write them (ISO 8601, a bulletin's DATE
// and TIME, separate fields), checked against the Gregorian calendar, and the carry of a second
// that would print as 60.00 through minute, hour, day, month and year.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace catconv::import {

/// Whether `year` of the Gregorian calendar is a leap year (2000 is, 1900 is not).
bool is_leap_year(int year) noexcept;

/// The days of `month` (1-12) of `year`; 0 for a month outside 1-12.
int days_in_month(int year, int month) noexcept;

/// A date. `year_digits` is how many digits the source wrote for the year: 1 or 2 is a
/// two-digit year, whose century the caller has to choose.
struct date_parts {
    int year = 0;
    int month = 0;
    int day = 0;
    int year_digits = 4;
};

/// A time of day: the hour, the minute and the second as the source wrote it.
struct time_parts {
    int hour = 0;
    int minute = 0;
    std::string_view second;
};

/// Reads "YYYY-MM-DD", "YYYY/MM/DD", "YYYYMMDD" or the forms with a two-digit year
/// ("YY-MM-DD", "YY/MM/DD"). The numbers are not checked against the calendar here.
bool parse_date(std::string_view s, date_parts& d) noexcept;

/// Reads "hh:mm:ss[.fff]" (or "hhmmss[.fff]"), then an optional zone: "Z", or an offset of zero
/// ("+00:00", "-0000", "+00"). `zone_ok` is false for any other offset.
bool parse_time_of_day(std::string_view s, time_parts& t, bool& zone_ok) noexcept;

/// Reads an ISO 8601 date and time: a date, "T" or a blank, a time of day and its zone.
bool parse_date_time(std::string_view s, date_parts& d, time_parts& t, bool& zone_ok) noexcept;

/// An event's date and time as fort.10 gets it: whole numbers, and the second as a text.
struct civil_time {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    std::string second;
};

/// What is wrong with a date and time, in words ("1900-02-29 is not a date"); empty when it is
/// one: month 1-12, a day of that month, hour 0-23, minute 0-59, a second text from 0 below 61.
std::string calendar_fault(const civil_time& t);

/// Whether the second text is plainly below 59 ("05.678", "7", "58.99"): neither a fault nor a
/// carry, and no need to read it further.
inline bool plainly_below_59(std::string_view s) noexcept {
    const auto digit = [](char c) { return static_cast<unsigned>(c - '0') <= 9U; };
    if (s.empty() || !digit(s[0])) return false;
    if (s.size() == 1 || !digit(s[1])) return s.size() == 1 || s[1] == '.';
    return (s[0] - '0') * 10 + (s[1] - '0') < 59 && (s.size() == 2 || s[2] == '.');
}

/// Whether calendar_fault finds nothing: the common case told at once.
inline bool in_calendar(const civil_time& t) {
    if (t.month < 1 || t.month > 12 || t.day < 1 || t.hour < 0 || t.hour > 23 || t.minute < 0 || t.minute > 59) {
        return false;
    }
    if (t.day > 28 && t.day > days_in_month(t.year, t.month)) return false;
    // A second of one or two digits below 59 and a plain fraction needs no closer look (the
    // readers have checked that it is a number).
    return plainly_below_59(t.second) || calendar_fault(t).empty();
}

/// When the second rounds to 60.00 or more at two decimals (a rounding, or a leap second),
/// makes it its hundredths minus 60 s and adds one minute, carried through the calendar; true
/// when it did. The time must be free of calendar_fault.
bool carry_sixty_seconds(civil_time& t);

/// "YYYY-MM-DD hh:mm:ss" with the second's text, for messages.
std::string to_text(const civil_time& t);

}  // namespace catconv::import
