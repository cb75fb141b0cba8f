#include "import_event.hpp"

#include "import_output.hpp"
#include "import_text.hpp"

#include <charconv>
#include <cstring>

namespace catconv::import {

namespace {

// A two-digit year: one or two digits, nothing else.
bool two_digit_year_text(std::string_view s) {
    if (s.empty() || s.size() > 2) return false;
    for (char c : s) {
        if (static_cast<unsigned>(c - '0') > 9U) return false;
    }
    return true;
}

std::string quoted(std::string_view s) {
    constexpr std::size_t shown = 40;
    std::string q = "'";
    q.append(s.substr(0, shown));
    if (s.size() > shown) q += "...";
    return q + "'";
}

}  // namespace

std::optional<field> field_named(std::string_view name) noexcept {
    for (std::size_t i = 0; i < field_count; ++i) {
        if (same_name(name, field_names[i])) return static_cast<field>(i);
    }
    return std::nullopt;
}

event_builder::event_builder(const build_options& options, import_report& report, output_sink& out)
    : options_(options), report_(report), out_(out) {}

void event_builder::not_an_event(std::uint64_t line, const std::string& why) {
    report_.tell(line, finding::not_an_event, "no event written: " + why);
    report_.event_not_written();
}

bool event_builder::time_of(const raw_event& e, civil_time& t) {
    const auto refuse = [&](finding f, const std::string& why) {
        report_.tell(e.line, f, "event not written: " + why);
        return false;
    };
    const std::string_view time = trim(e[field::time]);
    const std::string_view date = trim(e[field::date]);
    date_parts d;
    time_parts tp;
    bool zone_ok = true;
    std::string missing;
    const auto need = [&](field f) {
        const std::string_view text = trim(e[f]);
        if (text.empty())
            missing += (missing.empty() ? "" : ", ") + std::string(field_names[static_cast<std::size_t>(f)]);
        return text;
    };
    if (date.empty() && !time.empty()) {
        if (!parse_date_time(time, d, tp, zone_ok)) {
            return refuse(finding::invalid, "time " + quoted(time) + " is not an ISO 8601 date and time");
        }
    } else if (!date.empty()) {
        if (!parse_date(date, d)) return refuse(finding::invalid, "date " + quoted(date) + " is not a date");
        if (!time.empty()) {
            if (!parse_time_of_day(time, tp, zone_ok)) {
                return refuse(finding::invalid, "time " + quoted(time) + " is not a time of day");
            }
        } else {
            const std::string_view hour = need(field::hour), minute = need(field::minute);
            tp.second = need(field::second);
            if (!missing.empty()) return refuse(finding::missing, "no " + missing);
            const std::optional<int> h = whole_number(hour), m = whole_number(minute);
            if (!h || !m)
                return refuse(finding::invalid,
                              "hour " + quoted(hour) + " or minute " + quoted(minute) + " is not a whole number");
            tp.hour = *h;
            tp.minute = *m;
        }
    } else {
        std::string_view year = trim(e[field::year]);
        const std::string_view decimal_year = trim(e[field::decimal_year]);
        bool any = false;
        for (field f :
             {field::year, field::decimal_year, field::month, field::day, field::hour, field::minute, field::second}) {
            any = any || !trim(e[f]).empty();
        }
        if (!any) return refuse(finding::missing, "no time");
        if (year.empty() && decimal_year.empty()) missing = "year";
        const std::string_view month = need(field::month), day = need(field::day), hour = need(field::hour),
                               minute = need(field::minute);
        tp.second = need(field::second);
        if (!missing.empty()) return refuse(finding::missing, "no " + missing);
        std::optional<int> y;
        if (!year.empty()) {
            y = whole_number(year);
            d.year_digits = two_digit_year_text(year) ? 2 : 4;
        } else {
            // The decimal year's whole part is the year; its fraction never reaches fort.11.
            y = whole_part(decimal_year);
            if (!y) return refuse(finding::invalid, "decimal_year " + quoted(decimal_year) + " is not a number");
        }
        const std::optional<int> mo = whole_number(month), da = whole_number(day), h = whole_number(hour),
                                 mi = whole_number(minute);
        if (!y) return refuse(finding::invalid, "year " + quoted(year) + " is not a whole number");
        if (!mo || !da || !h || !mi) {
            return refuse(finding::invalid, "month, day, hour or minute is not a whole number (" + quoted(month) +
                                                ", " + quoted(day) + ", " + quoted(hour) + ", " + quoted(minute) + ")");
        }
        d.year = *y;
        d.month = *mo;
        d.day = *da;
        tp.hour = *h;
        tp.minute = *mi;
    }
    if (!zone_ok) return refuse(finding::offset, "time " + quoted(time) + " is not in UTC (an offset from it)");
    if (!is_number_text_inline(tp.second))
        return refuse(finding::invalid, "second " + quoted(tp.second) + " is not a number");
    t.year = d.year;
    t.month = d.month;
    t.day = d.day;
    t.hour = tp.hour;
    t.minute = tp.minute;
    t.second.assign(tp.second);
    if (d.year_digits <= 2) {
        if (!options_.century_pivot) {
            return refuse(finding::two_digit_year,
                          "the year " + std::to_string(d.year) + " has two digits (give its century with --century)");
        }
        const int two = t.year;
        t.year += two >= *options_.century_pivot ? 1900 : 2000;
        report_.tell(e.line, finding::century,
                     "two-digit year " + std::string(two < 10 ? "0" : "") + std::to_string(two) + " taken as " +
                         std::to_string(t.year));
    }
    if (!in_calendar(t)) return refuse(finding::invalid, calendar_fault(t));
    return true;
}

bool event_builder::add(const raw_event& e) {
    if (!time_of(e, time_)) {
        report_.event_not_written();
        return true;
    }
    // The place, depth and magnitude: copied as written; a missing one filled or refused.
    constexpr field values[] = {field::longitude, field::latitude, field::depth, field::magnitude};
    std::string_view text[4];
    std::string missing;
    for (std::size_t i = 0; i < 4; ++i) {
        text[i] = trim(e[values[i]]);
        const std::string_view name = field_names[static_cast<std::size_t>(values[i])];
        if (text[i].empty()) {
            missing += (missing.empty() ? "" : ", ") + std::string(name);
            if (options_.missing) text[i] = *options_.missing;
        } else if (!is_number_text_inline(text[i])) {
            report_.tell(e.line, finding::invalid,
                         "event not written: " + std::string(name) + " " + quoted(text[i]) + " is not a number");
            report_.event_not_written();
            return true;
        }
    }
    if (!missing.empty() && !options_.missing) {
        report_.tell(e.line, finding::missing, "event not written: no " + missing);
        report_.event_not_written();
        return true;
    }
    if (!missing.empty()) report_.tell(e.line, finding::fill, missing + " missing: filled with " + *options_.missing);
    if (e.depth_in_metres && !trim(e[field::depth]).empty()) {
        if (!shift_point(text[2], -3, depth_km_)) {
            report_.tell(e.line, finding::invalid, "event not written: depth " + quoted(text[2]) + " out of range");
            report_.event_not_written();
            return true;
        }
        text[2] = depth_km_;
    }
    bool carried = false;
    if (!plainly_below_59(time_.second)) {
        const std::string second = time_.second;
        if (carry_sixty_seconds(time_)) {
            carried = true;
            report_.tell(e.line, finding::carry,
                         "second " + second + " is 60.00 or more at two decimals: carried into the next minute, " +
                             "written as " + to_text(time_));
        }
    }
    // longitude latitude year month day magnitude depth hour minute second, one blank apart.
    char numbers[5][16];
    std::size_t lengths[5];
    const int integers[5] = {time_.year, time_.month, time_.day, time_.hour, time_.minute};
    for (std::size_t i = 0; i < 5; ++i) {
        const int v = integers[i];
        if (v >= 0 && v < 100) {  // month, day, hour, minute: one or two digits, no call
            numbers[i][0] = static_cast<char>('0' + v / 10);
            numbers[i][1] = static_cast<char>('0' + v % 10);
            lengths[i] = 2;
            if (v < 10) {
                numbers[i][0] = numbers[i][1];
                lengths[i] = 1;
            }
        } else {
            lengths[i] = static_cast<std::size_t>(std::to_chars(numbers[i], numbers[i] + 16, v).ptr - numbers[i]);
        }
    }
    const std::string_view pieces[10] = {
        text[0], text[1], {numbers[0], lengths[0]}, {numbers[1], lengths[1]}, {numbers[2], lengths[2]},
        text[3], text[2], {numbers[3], lengths[3]}, {numbers[4], lengths[4]}, time_.second};
    std::size_t size = 0;
    for (const std::string_view& piece : pieces) size += piece.size() + 1;
    char* at = out_.claim(size);
    if (at == nullptr) {
        // Longer than the output buffer: built apart, written in pieces.
        line_.resize(size);
        at = line_.data();
    }
    char* const line = at;
    for (const std::string_view& piece : pieces) {
        for (char c : piece) *at++ = c;  // short texts: a loop, not a call
        *at++ = ' ';
    }
    at[-1] = '\n';
    if (line == line_.data()) {
        report_.event_written(carried, !missing.empty());
        return out_.write(line_);
    }
    report_.event_written(carried, !missing.empty());
    return out_.ok();
}

}  // namespace catconv::import
