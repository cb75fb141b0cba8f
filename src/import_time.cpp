/*
 * Reads catalogue dates and times into whole numbers, keeps the second as the text it was written
 * in, and judges the result against the Gregorian calendar. The parsers check only the shape of a
 * text, so month 13 or hour 25 passes them and is caught by calendar_fault. A parsed second is a
 * view into the source text, whereas civil_time owns its string. carry_sixty_seconds relies on a
 * time that calendar_fault has already accepted.
 */
#include "import_time.hpp"

#include "import_text.hpp"

#include <cstdio>

namespace catconv::import {

namespace {

bool is_digit(char c) noexcept { return static_cast<unsigned>(c - '0') <= 9U; }

// `n` digits at `s`, as a number; false when they are not all digits.
bool digits(std::string_view s, std::size_t at, std::size_t n, int& value) noexcept {
    if (at + n > s.size()) return false;
    // Written even when the read fails: "12x4" leaves 12 here, so outputs count only after a true
    // return.
    value = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (!is_digit(s[i])) return false;
        value = value * 10 + (s[i] - '0');
    }
    return true;
}

// Whether `zone` is empty, "Z" or an offset of zero hours and minutes.
bool zero_zone(std::string_view zone) noexcept {
    if (zone.empty() || zone == "Z" || zone == "z") return true;
    if (zone[0] != '+' && zone[0] != '-') return false;
    zone.remove_prefix(1);
    if (zone != "00" && zone != "0000" && zone != "00:00") return false;
    return true;
}

}  // namespace

bool is_leap_year(int year) noexcept { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int days_in_month(int year, int month) noexcept {
    static constexpr int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Guards the table index, and the 0 makes every day from 1 up too large.
    if (month < 1 || month > 12) return 0;
    return month == 2 && is_leap_year(year) ? 29 : days[month - 1];
}

bool parse_date(std::string_view s, date_parts& d) noexcept {
    // "24-02-29" has eight characters too; it fails at the first dash, and the separator form
    // below overwrites the year.
    if (s.size() == 8 && digits(s, 0, 4, d.year) && digits(s, 4, 2, d.month) && digits(s, 6, 2, d.day)) {
        d.year_digits = 4;
        return true;
    }
    const std::size_t first = s.find_first_of("-/");
    if (first == std::string_view::npos || (first != 4 && first != 2)) return false;
    const char separator = s[first];
    // The length test comes first because it keeps first + 3 inside the text. Mixed separators, as
    // in "2024-02/29", are refused.
    if (s.size() != first + 6 || s[first + 3] != separator) return false;
    d.year_digits = static_cast<int>(first);
    return digits(s, 0, first, d.year) && digits(s, first + 1, 2, d.month) && digits(s, first + 4, 2, d.day);
}

bool parse_time_of_day(std::string_view s, time_parts& t, bool& zone_ok) noexcept {
    std::size_t i = 0;
    if (!digits(s, 0, 2, t.hour)) return false;
    // The first colon settles the form for the whole text: "12:3456" and "1234:56" both fail.
    const bool colons = s.size() > 2 && s[2] == ':';
    i = colons ? 3 : 2;
    if (!digits(s, i, 2, t.minute)) return false;
    i += 2;
    if (colons) {
        if (i >= s.size() || s[i] != ':') return false;
        ++i;
    }
    // The second: digits and a fraction, up to the zone.
    const std::size_t second_begin = i;
    while (i < s.size() && (is_digit(s[i]) || s[i] == '.')) ++i;
    t.second = s.substr(second_begin, i - second_begin);
    // The scan above accepts repeated points, so "05.1.2" is stopped by the number check. A second
    // of three digits passes here and is left to the range check.
    if (t.second.size() < 2 || !is_digit(t.second[0]) || !is_digit(t.second[1]) || !is_number_text_inline(t.second)) {
        return false;
    }
    // An offset such as "+01:00" still returns true with zone_ok false, so callers must test both.
    zone_ok = zero_zone(s.substr(i));
    const std::string_view zone = s.substr(i);
    // Anything after the second must at least look like a zone.
    if (!zone.empty() && zone[0] != 'Z' && zone[0] != 'z' && zone[0] != '+' && zone[0] != '-') return false;
    return true;
}

bool parse_date_time(std::string_view s, date_parts& d, time_parts& t, bool& zone_ok) noexcept {
    // The common shape, "YYYY-MM-DDThh:mm:ss...", read in place.
    if (s.size() >= 19 && s[4] == '-' && s[7] == '-' && s[10] == 'T' && s[13] == ':' && s[16] == ':' &&
        digits(s, 0, 4, d.year) && digits(s, 5, 2, d.month) && digits(s, 8, 2, d.day)) {
        d.year_digits = 4;
        // And "hh:mm:ss[.fff]Z" or nothing after the second: the rest only by the general way.
        int whole_second = 0;
        if (digits(s, 11, 2, t.hour) && digits(s, 14, 2, t.minute) && digits(s, 17, 2, whole_second)) {
            std::size_t end = 19;
            if (end < s.size() && s[end] == '.') {
                ++end;
                while (end < s.size() && is_digit(s[end])) ++end;
            }
            if (end == s.size() || (end + 1 == s.size() && (s[end] == 'Z' || s[end] == 'z'))) {
                t.second = s.substr(17, end - 17);
                zone_ok = true;
                return true;
            }
        }
        // Reads the time again from the hour, overwriting whatever the attempt above stored;
        // "+00:00" zones come this way.
        return parse_time_of_day(s.substr(11), t, zone_ok);
    }
    const std::size_t split = s.find_first_of("Tt ");
    if (split == std::string_view::npos) return false;
    // The date must be parsed before year_digits is tested, which turns away two-digit years.
    return parse_date(s.substr(0, split), d) && d.year_digits == 4 &&
           parse_time_of_day(trim(s.substr(split + 1)), t, zone_ok);
}

std::string calendar_fault(const civil_time& t) {
    char text[160];
    // Month goes first, since the day limit means nothing without a valid one.
    if (t.month < 1 || t.month > 12) {
        std::snprintf(text, sizeof text, "month %d is not a month", t.month);
    } else if (t.day < 1 || t.day > days_in_month(t.year, t.month)) {
        if (t.month == 2 && t.day == 29) {
            std::snprintf(text, sizeof text, "%04d-02-29 is not a date (%d is not a leap year)", t.year, t.year);
        } else {
            std::snprintf(text, sizeof text, "%04d-%02d-%02d is not a date", t.year, t.month, t.day);
        }
    } else if (t.hour < 0 || t.hour > 23) {
        std::snprintf(text, sizeof text, "hour %d is not an hour of a day", t.hour);
    } else if (t.minute < 0 || t.minute > 59) {
        std::snprintf(text, sizeof text, "minute %d is not a minute of an hour", t.minute);
    } else {
        // plainly_below_59 looks at three characters at most, so "05.x" needs the number check as
        // well.
        if (plainly_below_59(t.second) && is_number_text_inline(t.second)) return {};
        const std::optional<long> h = hundredths(t.second);
        // Up to 60.99 is accepted, leaving room for a leap second; "60.995" rounds to 6100 and is
        // a fault.
        if (h && *h < 6100) return {};
        std::snprintf(text, sizeof text, "second %.40s is not a second of a minute", t.second.c_str());
    }
    return text;
}

bool carry_sixty_seconds(civil_time& t) {
    if (plainly_below_59(t.second)) return false;
    const std::optional<long> h = hundredths(t.second);
    if (!h || *h < 6000) return false;
    const long rest = *h - 6000;  // 0-99 hundredths
    char text[32];
    // "59.995" gives 6000 and becomes "0.00"; "60.25" becomes "0.25".
    std::snprintf(text, sizeof text, "%ld.%02ld", rest / 100, rest % 100);
    t.second = text;
    // Each unit stops the carry once it stays within its limit. 2023-12-31 23:59:59.995 runs
    // through them all to 2024-01-01 00:00.
    if (++t.minute < 60) return true;
    t.minute = 0;
    if (++t.hour < 24) return true;
    t.hour = 0;
    if (++t.day <= days_in_month(t.year, t.month)) return true;
    t.day = 1;
    if (++t.month <= 12) return true;
    t.month = 1;
    ++t.year;
    return true;
}

std::string to_text(const civil_time& t) {
    char text[96];
    // Pads "7.5" to "07.5", and likewise the "0.00" a carry leaves.
    const bool one_digit = t.second.size() < 2 || !is_digit(t.second[1]);
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%s%.40s", t.year, t.month, t.day, t.hour, t.minute,
                  one_digit ? "0" : "", t.second.c_str());
    return text;
}

}  // namespace catconv::import
