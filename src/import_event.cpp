/*
 * Checks a raw event and writes it as one output line, or reports why not. add has time_of settle
 * the date and time, then fills or refuses missing values, converts the depth, carries the
 * seconds, and copies the line straight into space claimed from the output sink. Numbers are
 * checked while they are copied, so a bad one gives the claimed space back. The members time_,
 * depth_km_ and line_ are work space reused from event to event.
 */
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
        // The cast turns characters below '0' into large values, so one comparison covers both
        // ends of the range.
        if (static_cast<unsigned>(c - '0') > 9U) return false;
    }
    return true;
}

// Keeps messages short: a text of 45 bytes shows its first 40 and "...".
std::string quoted(std::string_view s) {
    constexpr std::size_t shown = 40;
    std::string q = "'";
    q.append(s.substr(0, shown));
    if (s.size() > shown) q += "...";
    return q + "'";
}

}  // namespace

// The cast relies on field_names being in the order of the enumerators.
std::optional<field> field_named(std::string_view name) noexcept {
    for (std::size_t i = 0; i < field_count; ++i) {
        if (same_name(name, field_names[i])) return static_cast<field>(i);
    }
    return std::nullopt;
}

// The options are copied, but the report and the sink are held by reference and must outlive the
// builder.
event_builder::event_builder(const build_options& options, import_report& report, output_sink& out)
    : options_(options), report_(report), out_(out) {}

// For lines that a reader rejects before there is an event to add; they count as not written, as
// refused events do.
void event_builder::not_an_event(std::uint64_t line, const std::string& why) {
    report_.tell(line, finding::not_an_event, "no event written: " + why);
    report_.event_not_written();
}

// Takes the first form that fits: a time without a date is a full date and time; a date goes with
// a time of day or with hour, minute and second; otherwise all the parts are needed. Fields
// outside the chosen form are ignored.
bool event_builder::time_of(const raw_event& e, civil_time& t) {
    // Tells the reason but does not count the event; add does that when time_of returns false.
    const auto refuse = [&](finding f, const std::string& why) {
        report_.tell(e.line, f, "event not written: " + why);
        return false;
    };
    const std::string_view time = e[field::time];
    const std::string_view date = e[field::date];
    date_parts d;
    time_parts tp;
    // Starts true so that a time given in parts, which carries no zone, passes the check below.
    bool zone_ok = true;
    std::string missing;
    // Gathers the names of all empty fields, so that one message can say "no hour, second".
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
        // Tells an event without any time, reported as "no time", from one that lacks some parts,
        // which are listed.
        for (field f :
             {field::year, field::decimal_year, field::month, field::day, field::hour, field::minute, field::second}) {
            any = any || !trim(e[f]).empty();
        }
        if (!any) return refuse(finding::missing, "no time");
        // Either kind of year will do; when both are given, the year column is used.
        if (year.empty() && decimal_year.empty()) missing = "year";
        const std::string_view month = need(field::month), day = need(field::day), hour = need(field::hour),
                               minute = need(field::minute);
        tp.second = need(field::second);
        if (!missing.empty()) return refuse(finding::missing, "no " + missing);
        std::optional<int> y;
        if (!year.empty()) {
            y = whole_number(year);
            // Judged by the text, not the value: "85" needs a century, while "0085" counts as four
            // digits and does not.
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
    // The second stays text so that it is written with the decimals the source gave; hence it is
    // checked here and not converted.
    if (!is_number_text_inline(tp.second))
        return refuse(finding::invalid, "second " + quoted(tp.second) + " is not a number");
    t.year = d.year;
    t.month = d.month;
    t.day = d.day;
    t.hour = tp.hour;
    t.minute = tp.minute;
    t.second.assign(tp.second);
    if (d.year_digits <= 2) {
        // Without a pivot the century is not guessed and the event is refused.
        if (!options_.century_pivot) {
            return refuse(finding::two_digit_year,
                          "the year " + std::to_string(d.year) + " has two digits (give its century with --century)");
        }
        const int two = t.year;
        // With a pivot of 50, 75 becomes 1975 and 12 becomes 2012; the pivot itself falls in the
        // 1900s.
        t.year += two >= *options_.century_pivot ? 1900 : 2000;
        report_.tell(e.line, finding::century,
                     "two-digit year " + std::string(two < 10 ? "0" : "") + std::to_string(two) + " taken as " +
                         std::to_string(t.year));
    }
    // Must follow the century step, because 29 February exists in 2000 but not in 1900.
    if (!in_calendar(t)) return refuse(finding::invalid, calendar_fault(t));
    return true;
}

namespace {

// Copies `piece` to `at`, saying whether it is a number (is_number_text): the common shape, a
// sign and digits with at most one point, is checked in the same pass.
bool copy_number(std::string_view piece, char*& at) {
    // Writes exactly piece.size() bytes whatever the verdict, which the size computed in add
    // depends on. "-12.5" passes in the loop, a lone "-" fails for want of digits, and "1e3" is
    // left to is_number_text because of its 'e'.
    std::size_t k = 0;
    if (!piece.empty() && (piece[0] == '-' || piece[0] == '+')) *at++ = piece[k++];
    bool digits = false, point = false, plain = true;
    for (; k < piece.size(); ++k) {
        const char c = piece[k];
        *at++ = c;
        if (static_cast<unsigned>(c - '0') <= 9U) {
            digits = true;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            plain = false;
        }
    }
    return plain ? digits : is_number_text(piece);
}

void copy_text(std::string_view piece, char*& at) {
    for (char c : piece) *at++ = c;  // short texts: a loop, not a call
}

}  // namespace

// Returns true for a refused event as well, so that the reader goes on to the next row.
bool event_builder::add(const raw_event& e) {
    if (!time_of(e, time_)) {
        report_.event_not_written();
        return true;
    }
    const auto refuse = [&](finding f, const std::string& why) {
        report_.tell(e.line, f, "event not written: " + why);
        report_.event_not_written();
        return true;
    };
    // The place, depth and magnitude: copied as written; a missing one filled or refused.
    constexpr field values[] = {field::longitude, field::latitude, field::depth, field::magnitude};
    // Indexed in the order of values: 0 longitude, 1 latitude, 2 depth, 3 magnitude. The code
    // below uses 2 and 3 directly.
    std::string_view text[4];
    std::string missing;
    for (std::size_t i = 0; i < 4; ++i) {
        text[i] = e[values[i]];
        if (text[i].empty()) {
            missing += (missing.empty() ? "" : ", ") + std::string(field_names[static_cast<std::size_t>(values[i])]);
            // A view of the string in options_, which lives as long as the builder.
            if (options_.missing) text[i] = *options_.missing;
        }
    }
    if (!missing.empty() && !options_.missing) return refuse(finding::missing, "no " + missing);
    // Tests the source's own text, so a depth filled from --missing is not converted and has to be
    // in kilometres already.
    if (e.depth_in_metres && !e[field::depth].empty()) {
        if (!is_number_text(text[2])) return refuse(finding::invalid, "depth " + quoted(text[2]) + " is not a number");
        // Moving the point three places makes 12300 m into 12.3 km without a change to floating
        // point. The result is kept in a member, since text[2] views it until the line is copied.
        if (!shift_point(text[2], -3, depth_km_)) {
            return refuse(finding::invalid, "depth " + quoted(text[2]) + " out of range");
        }
        text[2] = depth_km_;
    }
    // The carry is told once the event is known to be written.
    std::string second_before;
    bool carried = false;
    // Most seconds need no closer look, and this quick test spares them the copy of the old text.
    if (!plainly_below_59(time_.second)) {
        second_before = time_.second;
        // Has to come before the integers are gathered, since a carry can change the minute and
        // everything above it.
        carried = carry_sixty_seconds(time_);
    }
    // longitude latitude year month day magnitude depth hour minute second, one blank apart.
    char numbers[5][16];
    std::size_t lengths[5];
    const int integers[5] = {time_.year, time_.month, time_.day, time_.hour, time_.minute};
    for (std::size_t i = 0; i < 5; ++i) {
        const int v = integers[i];
        // For 7 the digits are '0' and '7'; the second is moved to the front and the length set to
        // 1.
        if (v >= 0 && v < 100) {  // month, day, hour, minute: one or two digits, no call
            numbers[i][0] = static_cast<char>('0' + v / 10);
            numbers[i][1] = static_cast<char>('0' + v % 10);
            lengths[i] = 2;
            if (v < 10) {
                numbers[i][0] = numbers[i][1];
                lengths[i] = 1;
            }
        } else {
            // Sixteen bytes hold any 32-bit int with its sign, so to_chars does not run out of
            // room.
            lengths[i] = static_cast<std::size_t>(std::to_chars(numbers[i], numbers[i] + 16, v).ptr - numbers[i]);
        }
    }
    // Ten fields have nine blanks between them, and the line feed makes ten.
    std::size_t size = 10;  // the blanks and the line feed
    for (const std::string_view& t : text) size += t.size();
    for (std::size_t length : lengths) size += length;
    size += time_.second.size();
    // The claim is for the exact length, so a change to the line's layout must change the sum
    // above with it.
    char* at = out_.claim(size);
    const bool apart = at == nullptr;  // longer than the output buffer: built apart, written in pieces
    if (apart) {
        line_.resize(size);
        at = line_.data();
    }
    bool numbers_ok = copy_number(text[0], at);
    *at++ = ' ';
    // The copy stands left of && so that it runs even after an earlier number failed; the other
    // way round, the bytes would be skipped.
    numbers_ok = copy_number(text[1], at) && numbers_ok;
    for (std::size_t i = 0; i < 3; ++i) {
        *at++ = ' ';
        copy_text({numbers[i], lengths[i]}, at);
    }
    *at++ = ' ';
    // The magnitude is written before the depth, the reverse of their order in text.
    numbers_ok = copy_number(text[3], at) && numbers_ok;
    *at++ = ' ';
    numbers_ok = copy_number(text[2], at) && numbers_ok;
    for (std::size_t i = 3; i < 5; ++i) {
        *at++ = ' ';
        copy_text({numbers[i], lengths[i]}, at);
    }
    *at++ = ' ';
    copy_text(time_.second, at);
    *at = '\n';
    if (!numbers_ok) {
        // Takes back the whole line; one built apart has not reached the sink yet.
        if (!apart) out_.unclaim(size);
        for (std::size_t i = 0; i < 4; ++i) {
            // Looks for the value to name in the message. A filler from --missing is checked like
            // the source's own values.
            if (!is_number_text(text[i])) {
                return refuse(finding::invalid, std::string(field_names[static_cast<std::size_t>(values[i])]) + " " +
                                                    quoted(text[i]) + " is not a number");
            }
        }
    }
    // Told this late so that a refused event does not also report a fill.
    if (!missing.empty()) report_.tell(e.line, finding::fill, missing + " missing: filled with " + *options_.missing);
    if (carried) {
        report_.tell(e.line, finding::carry,
                     "second " + second_before + " is 60.00 or more at two decimals: carried into the next minute, " +
                         "written as " + to_text(time_));
    }
    report_.event_written(carried, !missing.empty());
    return apart ? out_.write(line_) : out_.ok();
}

}  // namespace catconv::import
