// Judging a converted event: the line catconv writes for it, made by catconv's own derivation
// and editors, against what the catalogue's text says: lines merged into it, fields inherited,
// values the line cannot show, integers that single precision or rounding changed, dates the
// calendar does not have, and a decimal year that disagrees with the date.
#include "catalogue_check.hpp"
#include "line_edit.hpp"
#include "output_format.hpp"
#include "printed_values.hpp"
#include "record_grammar.hpp"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace catconv {

using namespace printed;

namespace {

// The Gregorian calendar.
bool leap_year(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int days_in_month(std::int64_t y, int m) {
    static constexpr int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap_year(y) ? 29 : days[m - 1];
}
constexpr const char* month_names[12] = {"January", "February", "March",     "April",   "May",      "June",
                                         "July",    "August",   "September", "October", "November", "December"};

// How many days the instant of a decimal year lies after the date and time given (month 1-12).
double days_apart(double decimal_year, std::int64_t y, int month, int day, int hour, int minute, double second) {
    static constexpr int days_before[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    const bool leap = leap_year(y);
    const double day_of_year = days_before[month - 1] + (leap && month > 2 ? 1 : 0) + day - 1 +
                               (hour + minute / 60.0 + second / 3600.0) / 24.0;
    return (decimal_year - static_cast<double>(y)) * (leap ? 366.0 : 365.0) - day_of_year;
}
constexpr double days_allowed = 2.0;
// Further than this from its date, a decimal year puts the year wrong, not its fraction.
constexpr double about_a_year = 300.0;
// The deepest earthquakes lie some 700 km down: a depth beyond this is in metres, likely.
constexpr int deepest_quake = 800;
// From this day of December on, a decimal year rounded to a whole one is the next year.
constexpr int late_december = 24;

// Whether the float's whole part could differ from that of any text it was read from: a text
// lies within one unit in the last place of its float, so only when the floats next to it have
// other whole parts.
bool whole_part_uncertain(float v) noexcept {
    const float a = std::fabs(v);
    if (!(a < 0x1p23f)) return true;  // an integer (or no number): its neighbours are other integers
    if (a == 0.0f) return false;
    // The neighbours of a positive float are the floats whose bit patterns are one apart.
    const auto bits = std::bit_cast<std::uint32_t>(a);
    const auto below = static_cast<std::int32_t>(std::bit_cast<float>(bits - 1));
    const auto above = static_cast<std::int32_t>(std::bit_cast<float>(bits + 1));
    return below != above;
}

// Whether the 54 characters of a printed line hold an asterisk or the f of inf, or a minus
// among their first `minus_until`.
bool shows_unusual_bytes(const char* text, std::size_t minus_until) noexcept {
#if defined(__SSE2__)
    // Four loads of 16 bytes, the last one overlapping, cover the line and nothing after it.
    static_assert(output_line_width > 48 && output_line_width <= 64);
    const __m128i star = _mm_set1_epi8('*');
    const __m128i f = _mm_set1_epi8('f');
    const __m128i minus = _mm_set1_epi8('-');
    const auto load = [&](int at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at)); };
    __m128i any = _mm_setzero_si128();
    for (const int at : {0, 16, 32, output_line_width - 16}) {
        const __m128i v = load(at);
        any = _mm_or_si128(any, _mm_or_si128(_mm_cmpeq_epi8(v, star), _mm_cmpeq_epi8(v, f)));
    }
    if (_mm_movemask_epi8(any) != 0) return true;
    const auto minuses = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(load(0), minus))) |
                         static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(load(16), minus))) << 16;
    return (minuses & ((std::uint32_t{1} << minus_until) - 1)) != 0;
#else
    return std::memchr(text, '*', output_line_width) != nullptr ||
           std::memchr(text, 'f', output_line_width) != nullptr || std::memchr(text, '-', minus_until) != nullptr;
#endif
}

// The digits of text[0, n) as one number, blanks and signs aside: an I field, or an F field's
// whole part, of a line that shows no minus there.
[[gnu::always_inline]] inline int unsigned_digits(const char* text, std::size_t n) noexcept {
    int v = 0;
#pragma GCC unroll 4
    for (std::size_t k = 0; k < n; ++k) {
        const auto d = static_cast<unsigned>(text[k] - '0');
        v = d <= 9 ? v * 10 + static_cast<int>(d) : v;
    }
    return v;
}

// The date and time a line prints in its first 16 columns (I4 and four I3, right-justified, no
// asterisks): blanks and a sign count as no digit.
static_assert(column_offsets[column::iminute + 1] == 16);
[[gnu::always_inline]] inline void printed_integers(const char* text, int& year, int& month, int& day, int& hour,
                                                    int& minute) noexcept {
    std::uint8_t d[16];
#if defined(__SSE2__)
    const __m128i v = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text)), _mm_set1_epi8('0'));
    const __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(9)), v);  // 0..9 as unsigned bytes
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_and_si128(v, digit));
#else
    for (int k = 0; k < 16; ++k) d[k] = is_digit(text[k]) ? static_cast<std::uint8_t>(text[k] - '0') : 0;
#endif
    year = d[0] * 1000 + d[1] * 100 + d[2] * 10 + d[3];
    month = d[4] * 100 + d[5] * 10 + d[6];
    day = d[7] * 100 + d[8] * 10 + d[9];
    hour = d[10] * 100 + d[11] * 10 + d[12];
    minute = d[13] * 100 + d[14] * 10 + d[15];
}

// Whether value i of a plain line has a non-zero digit after its point.
[[gnu::always_inline]] inline bool has_fraction(const plain_line& line, int i) noexcept {
    const int length = line.length[i];
    if (line.point[i] + 1 >= length) return false;  // no digit after a point: most integers
    const char* const digits = line.text + line.from[i];
    for (int k = line.point[i] + 1; k < length; ++k) {
        if (digits[k] != '0') return true;
    }
    return false;
}

}  // namespace

void catalogue_checker::converted(const read_result& r, const record_place& at, const char* text) {
    ++summary_.converted;
    summary_.event_lines += value_lines(r);
    warned_ = 0;
    const std::uint64_t merged_before = summary_.merged;
    std::uint64_t lost = 0;  // events lost with this one
    const bool spans = at.last_line > at.first_line;
    bool trailing = r.account.trailing_text && !r.account.ended_by_slash;
    if (spans) {
        // Values after the tenth on the last line of a record that spans lines are the event of
        // that line, merged into this one; a record whose values end where its lines end loses
        // nothing.
        if (const std::uint64_t left = trailing ? values_left_over(r, at) : 0; left > 0) {
            trailing = false;
            ++summary_.merged;
            ++lost;
            emit(finding_code::merged, flaw_place(r.account), [&] {
                return "record spans lines " + std::to_string(at.first_line) + "-" + std::to_string(at.last_line) +
                       " and leaves " + (left == 1 ? std::string("1 value") : std::to_string(left) + " values") +
                       " on line " + std::to_string(at.last_line) +
                       " after its tenth, which are thrown away: an event on those lines is merged into this one "
                       "and lost";
            });
        } else {
            emit(
                finding_code::spanning, {at.first_line, 1},
                [&] {
                    return "record spans lines " + std::to_string(at.first_line) + "-" + std::to_string(at.last_line) +
                           ": its first line holds " + std::to_string(r.account.first_line_fields) +
                           " of 10 values, the lines after it the rest";
                },
                -1, at.last_line);
        }
    }
    const auto inherited = static_cast<std::uint16_t>(all_fields & ~r.stored);
    if (inherited != 0) {
        // At the null (or slash) of the first field kept, with the lines they were stored on as
        // notes.
        const int first = std::countr_zero(inherited);
        if (message_wanted(finding_code::inherited)) notes_ = inherited_notes(inherited);
        emit(
            finding_code::inherited, [&] { return value_place(r, first); },
            [&] {
                const std::string how = r.account.ended_by_slash ? "a slash ends the record early" : "null values";
                return "fields kept from earlier records (" + how + "): " + inherited_from(inherited);
            },
            std::has_single_bit(inherited) ? first : -1);
        notes_.clear();
    }
    if (summary_.judged) {
        // Most lines pass the first look; a few have only their decimal year to weigh.
        decimal_year_look seen{};
        const first_look look = worth_a_look(r, text, seen);
        if (look == first_look::decimal_year) {
            judge_decimal_year_alone(r, at, text, seen);
        } else if (look == first_look::everything) {
            judge_printed_line(r, at, text);
        }
    }
    if (trailing) {
        const position where = flaw_place(r.account);
        if (const std::uint64_t more = spans ? 0 : further_events(r, at); more > 0) {
            summary_.second_events += more;
            lost += more;
            emit(finding_code::second_event, where, [&] {
                if (more == 1) {
                    return std::string(
                        "ten more values after the tenth on the same line: a second event, which catconv ignores and "
                        "loses");
                }
                return std::to_string(more * 10) +
                       " more values after the tenth on the same line: " + std::to_string(more) +
                       " more events, which catconv ignores and loses";
            });
        } else {
            emit(finding_code::trailing_text, where,
                 [] { return std::string("text after the tenth value is ignored (are the values shifted?)"); });
        }
    }
    // An event that takes values of another line is changed, whether or not its finding counts.
    const bool changed = warned_ > 0 || summary_.merged > merged_before;
    if (changed) ++summary_.changed;
    if (events_) events_({summary_.converted, at.first_line, at.last_line, text, changed, lost});
}

// The line catconv writes for this event, edited by catconv's own code (from its digits where the
// converter does so), and the integers catconv's derivation gives.
catalogue_checker::value_span catalogue_checker::span_of(const read_result& r, int f) const noexcept {
    if (r.pending == nullptr) return {values_.at[f], values_.length[f]};
    // A plain line: its sign stands just before the value's digits.
    const plain_line& line = *r.pending;
    const std::size_t from = line.from[f];
    const std::size_t sign = from > 0 && is_sign(line.text[from - 1]) ? 1 : 0;
    return {r.account.start + from - sign, line.length[f] + sign};
}

// Where the text of the value stored into field f begins: known whatever the length of its line.
catalogue_checker::position catalogue_checker::value_place(const read_result& r, int f) const noexcept {
    if (r.pending != nullptr) {
        const value_span span = span_of(r, f);  // on the record's one line, which starts it
        return {line_ + r.account.line_feeds_before_start, span.at - r.account.start + 1};
    }
    return {line_ + values_.line_feeds_before[f], values_.at[f] - values_.line_start[f] + 1};
}

bool catalogue_checker::text_has_fraction(const read_result& r, int f) const noexcept {
    if (r.pending != nullptr) return has_fraction(*r.pending, f);
    return (values_.facts_known >> f & 1U) != 0 && values_.facts[f].fraction != decimal_facts::fraction_part::none;
}

// The quick look that most lines pass: nothing the full judgement tells of can be in them. It
// reads the printed line and the texts, not the fields, which a plain line has not stored yet.
[[gnu::always_inline]] inline catalogue_checker::first_look catalogue_checker::worth_a_look(
    const read_result& r, const char* text, decimal_year_look& seen) noexcept {
    // Asterisks, inf, or a minus in the date, the time or the second: for the full judgement.
    constexpr std::size_t signed_until = column_offsets[column::second + 1];
    if (shows_unusual_bytes(text, signed_until)) return first_look::everything;
    static_assert(output_layout[0].width == 4 && output_layout[1].width == 3 && output_layout[2].width == 3 &&
                  output_layout[3].width == 3 && output_layout[4].width == 3);
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    printed_integers(text, year, month, day, hour, minute);
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59)
        return first_look::everything;
    const char* const second = text + column_offsets[column::second];
    const auto second_width = static_cast<std::size_t>(output_layout[column::second].width);
    const int whole_second = unsigned_digits(second, whole_width(column::second));
    if (whole_second >= 60) return first_look::everything;
    if (unsigned_digits(text + column_offsets[column::latitude], whole_width(column::latitude)) >= 90)
        return first_look::everything;
    if (unsigned_digits(text + column_offsets[column::depth], whole_width(column::depth)) > deepest_quake) {
        return first_look::everything;
    }
    if (!values_show_their_texts(r, text)) return first_look::everything;
    if (r.pending != nullptr) {
        const plain_line& line = *r.pending;  // all ten values are its own
        if (has_fraction(line, field::month) || has_fraction(line, field::day) || has_fraction(line, field::hour) ||
            has_fraction(line, field::minute)) {
            return first_look::everything;
        }
    } else {
        for (const int f : {field::month, field::day, field::hour, field::minute}) {
            if ((r.stored >> f & 1U) != 0 && text_has_fraction(r, f)) return first_look::everything;
        }
    }
    const float decimal_year =
        r.pending != nullptr ? plain_line_value(*r.pending, field::decimal_year) : fields_.decimal_year;
    if ((r.stored >> field::decimal_year & 1U) != 0 && whole_part_uncertain(decimal_year))
        return first_look::everything;
    if (decimal_year == std::trunc(decimal_year)) {
        // A whole year late in December, among decimal years with fractions: for the judgement.
        if (month == 12 && day >= late_december && fractional_years_ > whole_years_) return first_look::everything;
        ++whole_years_;
        return first_look::nothing;
    }
    ++fractional_years_;
    // The second as printed, to its hundredths: a margin covers what it leaves out.
    const double printed_second =
        whole_second + (second[second_width - 2] - '0') / 10.0 + (second[second_width - 1] - '0') / 100.0;
    const double apart = days_apart(decimal_year, year, month, day, hour, minute, printed_second);
    seen = {decimal_year, apart};
    return std::fabs(apart) > days_allowed - 0.001 ? first_look::decimal_year : first_look::nothing;
}

static_assert(output_layout[column::second].kind == edit_kind::fixed && column::second + 5 == line_items);

// Whether every F column shows its value's text rounded to its decimals, and no value was read
// with a sign exponent and no letter. Most plain values are short enough to print as they are.
[[gnu::always_inline]] inline bool catalogue_checker::values_show_their_texts(const read_result& r,
                                                                              const char* text) const noexcept {
    if (r.pending != nullptr) {
        const plain_line& line = *r.pending;
        if (plain_values_show_their_texts(line)) return true;  // most lines, all at once
        for (std::size_t c = column::second; c < line_items; ++c) {
            const int f = output_sources[c].value;
            const int decimals = output_layout[c].decimals;
            if (plain_value_shows_its_text(line, f, decimals)) continue;
            const std::string_view value = plain_value_text(line, f);
            if (!shows_its_text(read_value_facts(value.data(), value.size(), decimals), text, c)) return false;
        }
        return true;
    }
    if ((values_.letterless_exponent & r.stored) != 0) return false;
    for (std::size_t c = column::second; c < line_items; ++c) {
        const int f = output_sources[c].value;
        if (((r.stored & values_.facts_known) >> f & 1U) != 0 && !shows_its_text(values_.scaled[f], text, c)) {
            return false;
        }
    }
    return true;
}

// A line whose only doubt is its decimal year, against the date and time it prints: told
// without settling or deriving its fields (the printed integers are the derived ones). Where the
// printed second leaves no doubt, the exact one is needed only for the message.
void catalogue_checker::judge_decimal_year_alone(const read_result& r, const record_place& at, const char* text,
                                                 const decimal_year_look& seen) {
    printed_date when{};
    printed_integers(text, when.year, when.month, when.day, when.hour, when.minute);
    const auto apart = [&] {
        const float second = r.pending != nullptr ? plain_line_value(*r.pending, field::second) : fields_.second;
        return days_apart(seen.decimal_year, when.year, when.month, when.day, when.hour, when.minute, second);
    };
    if (std::fabs(seen.apart) > days_allowed + 0.001) {
        tell_decimal_year(r, at, seen.decimal_year, when, seen.apart, apart);
    } else if (const double exact = apart(); std::fabs(exact) > days_allowed) {
        tell_decimal_year(r, at, seen.decimal_year, when, exact, [exact] { return exact; });
    }
}

// A decimal year with a fraction says the instant itself: more than two days from the date and
// time of the line (`apart()` days), a column is likely shifted.
template <class apart_t>
void catalogue_checker::tell_decimal_year(const read_result& r, const record_place& at, float decimal_year,
                                          const printed_date& when, double roughly, const apart_t& apart) {
    const auto place = [&] {
        return (r.stored >> field::decimal_year & 1U) != 0 ? value_place(r, field::decimal_year)
                                                           : position{at.first_line, 1};
    };
    // About a year off: the printed year is wrong; a few days or months: the fraction or a column.
    const bool year_off = std::fabs(roughly) > about_a_year;
    emit(
        year_off ? finding_code::year_off : finding_code::decimal_year, place,
        [&] {
            const double days_after = apart();
            char days[32];
            const char* const days_end =
                std::to_chars(days, days + sizeof days, std::fabs(days_after), std::chars_format::fixed, 1).ptr;
            // YYYY-MM-DD hh:mm, of a valid date and time.
            char date[] = "0000-00-00 00:00";
            const auto two = [&](int where, int v) {
                date[where] = static_cast<char>('0' + v / 10);
                date[where + 1] = static_cast<char>('0' + v % 10);
            };
            two(0, when.year / 100);
            two(2, when.year % 100);
            two(5, when.month);
            two(8, when.day);
            two(11, when.hour);
            two(14, when.minute);
            std::string message = "decimal_year ";
            message.reserve(120);
            message += float_text(decimal_year);
            message += " lies ";
            message.append(days, static_cast<std::size_t>(days_end - days));
            message += days_after > 0 ? " days after " : " days before ";
            message += date;
            message += year_off ? ", the date and time of the line (is the printed year wrong?)"
                                : ", the date and time of the line (a shifted column?)";
            return message;
        },
        field::decimal_year);
}

void catalogue_checker::judge_printed_line(const read_result& r, const record_place& at, const char* text) {
    reader_.settle(fields_);
    const derived_integers d = derive(fields_);
    const auto place = [&](int f) {
        return (r.stored >> f & 1U) != 0 ? value_place(r, f) : position{at.first_line, 1};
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
                emit(
                    finding_code::asterisks, [&] { return place(f); },
                    [&] {
                        return std::string(name + " does not fit its " + std::to_string(width) +
                                           " columns and prints as asterisks");
                    },
                    f);
            } else if (field[width - 1] == 'f') {  // "inf", right-justified
                emit(
                    finding_code::inf, [&] { return place(f); },
                    [&] { return std::string(name + " is infinite and prints as " + shown(text, c)); }, f);
            }
        }
    }
    judge_time_fields(r, at, d);
    judge_date(r, at, d, text);
    const char* const latitude = text + column_offsets[column::latitude];
    const int whole = std::abs(printed_whole(latitude, whole_width(column::latitude)));
    const auto width = static_cast<std::size_t>(output_layout[column::latitude].width);
    if (latitude[0] != '*' && latitude[width - 1] != 'f' &&
        (whole > 90 || (whole == 90 && std::string_view(latitude, width).find_first_of("123456789", width - 4) !=
                                           std::string_view::npos))) {
        emit(
            finding_code::latitude, [&] { return place(field::latitude); },
            [&] { return std::string("latitude " + shown(text, column::latitude) + " is beyond +-90"); },
            field::latitude);
    }
    const char* const depth = text + column_offsets[column::depth];
    const auto depth_width = static_cast<std::size_t>(output_layout[column::depth].width);
    if (depth[0] != '*' && depth[depth_width - 1] != 'f' &&
        printed_whole(depth, whole_width(column::depth)) > deepest_quake) {
        emit(
            finding_code::depth, [&] { return place(field::depth); },
            [&] {
                return "depth " + shown(text, column::depth) + " is deeper than any earthquake (over " +
                       std::to_string(deepest_quake) + " km): metres?";
            },
            field::depth);
    }
    judge_values_against_texts(r, at, text);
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
        const float stored = fields_.*read_order[f];
        // A text without a fraction is a plain integer of at most 7 digits, which a float holds
        // exactly; a decimal year's whole part is changed only next to an integer.
        if (!text_has_fraction(r, f) || (f == field::decimal_year && !whole_part_uncertain(stored))) continue;
        const value_span span = span_of(r, f);
        const std::string_view text = text_at(span.at, span.length, at);
        // A plain value's text is at hand; the general grammar told what its text says.
        const decimal_facts facts =
            r.pending != nullptr ? read_value_facts(text.data(), text.size()) : values_.facts[f];
        const std::string name(field_names[f]);
        const std::string said =
            text.empty() || text.size() > 40 ? "(as stored " + float_text(stored) + ")" : std::string(text);
        const std::int64_t exact = f == field::decimal_year ? facts.truncated() : facts.rounded();
        const std::string item = f == field::decimal_year ? "year " : "";
        if (exact != printed[k]) {
            emit(
                finding_code::rounding, [&] { return value_place(r, f); },
                [&] {
                    return std::string(name + " " + said + " is stored as " + float_text(stored) + " and prints as " +
                                       item + std::to_string(printed[k]) + ", not " + std::to_string(exact));
                },
                f);
        } else if (f != field::decimal_year && printed[k] >= low[k] && printed[k] <= high[k]) {
            emit(
                finding_code::fraction, [&] { return value_place(r, f); },
                [&] { return std::string(name + " " + said + " prints as " + std::to_string(printed[k])); }, f);
        }
    }
}

// The printed date and time against the calendar, and the decimal year against them.
void catalogue_checker::judge_date(const read_result& r, const record_place& at, const derived_integers& d,
                                   const char* text) {
    const auto place = [&](int f) {
        return (r.stored >> f & 1U) != 0 ? value_place(r, f) : position{at.first_line, 1};
    };
    bool valid = text[0] != '*';
    const auto out_of = [&](std::int32_t v, int low, int high, int f, std::size_t c) {
        if (text[column_offsets[c]] == '*') {  // told as asterisks
            valid = false;
            return;
        }
        if (v >= low && v <= high) return;
        valid = false;
        emit(
            finding_code::calendar, [&] { return place(f); },
            [&] {
                return std::string(std::string(field_names[f]) + " rounds to " + std::to_string(v) +
                                   ", which the calendar does not have");
            },
            f);
    };
    out_of(d.imonth, 1, 12, field::month, 1);
    out_of(d.iday, 1, 31, field::day, 2);
    out_of(d.ihour, 0, 23, field::hour, 3);
    out_of(d.iminute, 0, 59, field::minute, 4);
    if (valid && d.iday > days_in_month(d.year, d.imonth)) {
        valid = false;
        emit(
            finding_code::calendar, [&] { return place(field::day); },
            [&] {
                return std::string("day " + std::to_string(d.iday) + " of " + month_names[d.imonth - 1] + " " +
                                   std::to_string(d.year) + " is no date: that month has " +
                                   std::to_string(days_in_month(d.year, d.imonth)) + " days");
            },
            field::day);
    }
    const char* const second = text + column_offsets[column::second];
    if (second[0] == '*' || second[output_layout[column::second].width - 1] == 'f') {
        valid = false;
    } else if (std::memchr(second, '-', static_cast<std::size_t>(output_layout[column::second].width)) != nullptr) {
        valid = false;
        emit(
            finding_code::calendar, [&] { return place(field::second); },
            [&] { return std::string("second prints as " + shown(text, column::second) + ", which is negative"); },
            field::second);
    } else if (printed_whole(second, whole_width(column::second)) >= 60) {
        // 60 printed whole seconds and more are no second of a minute.
        valid = false;
        emit(
            finding_code::calendar, [&] { return place(field::second); },
            [&] {
                return std::string("second prints as " + shown(text, column::second) +
                                   ", which the calendar does not have");
            },
            field::second);
    }
    // An integer decimal year beside a date is usual, but not late in December among decimal years
    // with fractions: it was likely rounded up into the next year, in which the event prints.
    const float decimal_year = fields_.decimal_year;
    if (!valid || !std::isfinite(decimal_year)) return;
    if (decimal_year == std::trunc(decimal_year)) {
        if (d.imonth == 12 && d.iday >= late_december && fractional_years_ > whole_years_ &&
            (r.stored >> field::decimal_year & 1U) != 0) {
            emit(
                finding_code::rounded_year, [&] { return value_place(r, field::decimal_year); },
                [&] {
                    return "decimal_year " + float_text(decimal_year) + " is a whole year on December " +
                           std::to_string(d.iday) + ", among decimal years with fractions: a year rounded up? the " +
                           "event prints in " + std::to_string(d.year);
                },
                field::decimal_year);
        }
        ++whole_years_;
        return;
    }
    ++fractional_years_;
    const printed_date when{d.year, d.imonth, d.iday, d.ihour, d.iminute};
    const double apart =
        days_apart(decimal_year, when.year, when.month, when.day, when.hour, when.minute, fields_.second);
    if (std::fabs(apart) > days_allowed) {
        tell_decimal_year(r, at, decimal_year, when, apart, [apart] { return apart; });
    }
}

}  // namespace catconv
