// Judging a converted event: the line catconv writes for it, made by catconv's own derivation
// and editors, against what the catalogue's text says: lines merged into it, fields inherited,
// values the line cannot show, integers that single precision or rounding changed, dates the
// calendar does not have, and a decimal year that disagrees with the date.
#include "catalogue_check.hpp"
#include "conversion.hpp"
#include "decimal_line.hpp"
#include "output_format.hpp"
#include "record_grammar.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace catconv {

namespace {

// The column offsets of the printed line.
constexpr std::array<std::size_t, line_items + 1> column_offsets = [] {
    std::array<std::size_t, line_items + 1> at{};
    for (std::size_t c = 0; c < line_items; ++c) at[c + 1] = at[c] + static_cast<std::size_t>(output_layout[c].width);
    return at;
}();

constexpr std::size_t second_column = 5;
constexpr std::size_t latitude_column = 6;
static_assert(output_sources[second_column].value == field::second &&
              output_sources[latitude_column].value == field::latitude);

// The whole part of an F field as printed in text[0, n), n its digits before the point: blanks,
// a sign, digits.
int printed_whole(const char* text, std::size_t n) noexcept {
    int v = 0;
    bool negative = false;
    for (std::size_t k = 0; k < n; ++k) {
        if (text[k] == '-') negative = true;
        if (text[k] >= '0' && text[k] <= '9') v = v * 10 + (text[k] - '0');
    }
    return negative ? -v : v;
}

constexpr std::size_t whole_width(std::size_t c) {
    const edit_descriptor& d = output_layout[c];
    return static_cast<std::size_t>(d.width - d.decimals - 1);
}

// The field of column c as printed, without its leading blanks.
std::string shown(const char* text, std::size_t c) {
    const char* field = text + column_offsets[c];
    auto width = static_cast<std::size_t>(output_layout[c].width);
    while (width > 0 && *field == ' ') {
        ++field;
        --width;
    }
    return {field, width};
}

// The Gregorian calendar.
bool leap_year(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int days_in_month(std::int64_t y, int m) {
    static constexpr int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap_year(y) ? 29 : days[m - 1];
}
constexpr const char* month_names[12] = {"January", "February", "March",     "April",   "May",      "June",
                                         "July",    "August",   "September", "October", "November", "December"};

// The shortest text that reads back as the float.
std::string float_text(float v) {
    char text[32];
    const auto r = std::to_chars(text, text + sizeof text, v);
    return {text, static_cast<std::size_t>(r.ptr - text)};
}

// Whether a plain value's text has a non-zero digit after its point.
bool has_fraction(std::string_view text) {
    const std::size_t point = text.find('.');
    return point != std::string_view::npos && text.find_first_of("123456789", point) != std::string_view::npos;
}

}  // namespace

void catalogue_checker::converted(const read_result& r, const record_place& at) {
    ++summary_.converted;
    warned_ = 0;
    if (at.last_line > at.first_line) {
        emit(finding_code::spanning, {at.first_line, 1},
             "record spans lines " + std::to_string(at.first_line) + "-" + std::to_string(at.last_line) +
                 ": its first line holds " + std::to_string(r.first_line_fields) +
                 " of 10 values and takes the rest from the lines after it; an event on those lines is merged "
                 "into this one and lost",
             -1, at.last_line);
    }
    const auto inherited = static_cast<std::uint16_t>(all_fields & ~r.stored);
    if (inherited != 0) {
        const std::string how = r.ended_by_slash ? "a slash ends the record early" : "null values";
        emit(finding_code::inherited, {at.first_line, 1},
             "fields kept from earlier records (" + how + "): " + inherited_from(inherited));
    }
    judge_printed_line(r, at);
    if (r.trailing_text && !r.ended_by_slash) {
        const position where{line_ + r.at_line, r.at - r.at_line_start + 1};
        if (second_event(r, at)) {
            ++summary_.second_events;
            emit(finding_code::second_event, where,
                 "ten more values after the tenth on the same line: a second event, which catconv ignores and loses");
        } else {
            emit(finding_code::trailing_text, where, "text after the tenth value is ignored (are the values shifted?)");
        }
    }
    if (warned_ > 0) ++summary_.changed;
}

// The line catconv writes for this event, edited by catconv's own code (from its digits where the
// converter does so), and the integers catconv's derivation gives.
void catalogue_checker::judge_printed_line(const read_result& r, const record_place& at) {
    char text[output_record_size + decimal_line_slack];
    edit_event(text, r, reader_, fields_);
    reader_.settle(fields_);
    const derived_integers d = derive(fields_);
    const auto place = [&](int f) {
        return (r.stored >> f & 1U) != 0 ? place_of(values_.at[f], r, at) : position{at.first_line, 1};
    };
    // Most lines show every value: no asterisks, no inf.
    if (std::memchr(text, '*', output_line_width) != nullptr || std::memchr(text, 'f', output_line_width) != nullptr) {
        for (std::size_t c = 0; c < line_items; ++c) {
            const auto width = static_cast<std::size_t>(output_layout[c].width);
            const char* const field = text + column_offsets[c];
            const int f = output_sources[c].value;
            // Columns are named after their fields; the first is the year cut from the decimal year.
            const std::string name(c == 0 ? "year" : field_names[f]);
            if (field[0] == '*') {  // a field too narrow for its value is all asterisks
                emit(finding_code::asterisks, place(f),
                     name + " does not fit its " + std::to_string(width) + " columns and prints as asterisks", f);
            } else if (field[width - 1] == 'f') {  // "inf", right-justified
                emit(finding_code::inf, place(f), name + " is infinite and prints as " + shown(text, c), f);
            }
        }
    }
    judge_time_fields(r, at, d);
    judge_date(r, at, d, text);
    const char* const latitude = text + column_offsets[latitude_column];
    const int whole = std::abs(printed_whole(latitude, whole_width(latitude_column)));
    const auto width = static_cast<std::size_t>(output_layout[latitude_column].width);
    if (latitude[0] != '*' && latitude[width - 1] != 'f' &&
        (whole > 90 || (whole == 90 && std::string_view(latitude, width).find_first_of("123456789", width - 4) !=
                                           std::string_view::npos))) {
        emit(finding_code::latitude, place(field::latitude),
             "latitude " + shown(text, latitude_column) + " is beyond +-90", field::latitude);
    }
}

// Single precision and the rounding against the value's text, in exact decimal: the year is the
// decimal year's whole part, month, day, hour and minute its value rounded half away from zero.
void catalogue_checker::judge_time_fields(const read_result& r, const record_place& at, const derived_integers& d) {
    static constexpr int time_fields[] = {field::decimal_year, field::month, field::day, field::hour, field::minute};
    const std::int32_t printed[] = {d.year, d.imonth, d.iday, d.ihour, d.iminute};
    // A rounded fraction is worth telling where the calendar has the integer it gives; elsewhere
    // the calendar finding tells of it.
    static constexpr std::int32_t low[] = {0, 1, 1, 0, 0};
    static constexpr std::int32_t high[] = {0, 12, 31, 23, 59};
    for (std::size_t k = 0; k < std::size(time_fields); ++k) {
        const int f = time_fields[k];
        if ((r.stored >> f & 1U) == 0 || printed[k] == out_of_range_integer) continue;
        const std::string_view text = text_at(values_.at[f], values_.length[f], at);
        decimal_facts facts;
        if ((values_.facts_known >> f & 1U) != 0) {
            facts = values_.facts[f];
        } else if (has_fraction(text)) {
            facts = read_value_facts(text.data(), text.size());  // a plain value: its text is at hand
        } else {
            continue;  // a plain integer of at most 7 digits, which a float holds exactly
        }
        if (facts.fraction == decimal_facts::fraction_part::none) continue;
        const float stored = fields_.*read_order[f];
        const std::string name(field_names[f]);
        const std::string said =
            text.empty() || text.size() > 40 ? "(as stored " + float_text(stored) + ")" : std::string(text);
        const std::int64_t exact = f == field::decimal_year ? facts.truncated() : facts.rounded();
        const std::string item = f == field::decimal_year ? "year " : "";
        if (exact != printed[k]) {
            emit(finding_code::rounding, place_of(values_.at[f], r, at),
                 name + " " + said + " is stored as " + float_text(stored) + " and prints as " + item +
                     std::to_string(printed[k]) + ", not " + std::to_string(exact),
                 f);
        } else if (f != field::decimal_year && printed[k] >= low[k] && printed[k] <= high[k]) {
            emit(finding_code::fraction, place_of(values_.at[f], r, at),
                 name + " " + said + " prints as " + std::to_string(printed[k]), f);
        }
    }
}

// The printed date and time against the calendar, and the decimal year against them.
void catalogue_checker::judge_date(const read_result& r, const record_place& at, const derived_integers& d,
                                   const char* text) {
    const auto place = [&](int f) {
        return (r.stored >> f & 1U) != 0 ? place_of(values_.at[f], r, at) : position{at.first_line, 1};
    };
    bool valid = text[0] != '*';
    const auto out_of = [&](std::int32_t v, int low, int high, int f, std::size_t c) {
        if (text[column_offsets[c]] == '*') {  // told as asterisks
            valid = false;
            return;
        }
        if (v >= low && v <= high) return;
        valid = false;
        emit(finding_code::calendar, place(f),
             std::string(field_names[f]) + " rounds to " + std::to_string(v) + ", which the calendar does not have", f);
    };
    out_of(d.imonth, 1, 12, field::month, 1);
    out_of(d.iday, 1, 31, field::day, 2);
    out_of(d.ihour, 0, 23, field::hour, 3);
    out_of(d.iminute, 0, 59, field::minute, 4);
    if (valid && d.iday > days_in_month(d.year, d.imonth)) {
        valid = false;
        emit(finding_code::calendar, place(field::day),
             "day " + std::to_string(d.iday) + " of " + month_names[d.imonth - 1] + " " + std::to_string(d.year) +
                 " is no date: that month has " + std::to_string(days_in_month(d.year, d.imonth)) + " days",
             field::day);
    }
    const char* const second = text + column_offsets[second_column];
    if (second[0] == '*' || second[output_layout[second_column].width - 1] == 'f') {
        valid = false;
    } else if (std::memchr(second, '-', static_cast<std::size_t>(output_layout[second_column].width)) != nullptr) {
        valid = false;
        emit(finding_code::calendar, place(field::second),
             "second prints as " + shown(text, second_column) + ", which is negative", field::second);
    } else if (printed_whole(second, whole_width(second_column)) >= 60) {
        // 60 printed whole seconds and more are no second of a minute.
        valid = false;
        emit(finding_code::calendar, place(field::second),
             "second prints as " + shown(text, second_column) + ", which the calendar does not have", field::second);
    }
    // A decimal year with a fraction says the instant itself: more than two days from the date and
    // time of the line, a column is likely shifted. An integer decimal year beside a date is usual.
    const float decimal_year = fields_.decimal_year;
    if (!valid || !std::isfinite(decimal_year) || decimal_year == std::trunc(decimal_year)) return;
    const double days_in_year = leap_year(d.year) ? 366.0 : 365.0;
    double day_of_year = d.iday - 1;
    for (int m = 1; m < d.imonth; ++m) day_of_year += days_in_month(d.year, m);
    day_of_year += (d.ihour + d.iminute / 60.0 + static_cast<double>(fields_.second) / 3600.0) / 24.0;
    const double apart = (static_cast<double>(decimal_year) - d.year) * days_in_year - day_of_year;
    if (std::fabs(apart) <= 2.0) return;
    char days[32];
    std::snprintf(days, sizeof days, "%.1f", std::fabs(apart));
    char date[64];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d %02d:%02d", static_cast<int>(d.year), static_cast<int>(d.imonth),
                  static_cast<int>(d.iday), static_cast<int>(d.ihour), static_cast<int>(d.iminute));
    emit(finding_code::decimal_year, place(field::decimal_year),
         "decimal_year " + float_text(decimal_year) + " lies " + days + " days " + (apart > 0 ? "after " : "before ") +
             date + ", the date and time of the line (a shifted column?)",
         field::decimal_year);
}

}  // namespace catconv
